// Test helper: the process log started with a recording writer, for tests that check logged lines.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/log_manager.h"
#include "support/recording_log_writer.h"

// The process log started with a recording writer of the categories ("critical" and "debug" unless
// told).
class CapturedLog {
  public:
    explicit CapturedLog(std::set<std::string> categories = {"critical", "debug"})
        : m_writer(new RecordingLogWriter(std::move(categories))),
          m_registration(LogManager::Instance(), std::unique_ptr<LogWriter>(m_writer)) {
        StartLogging();
    }
    ~CapturedLog() { StopLogging(); }

    std::vector<std::string> Lines() {
        LogManager::Instance().Flush();
        return m_writer->Written();
    }
    // The lines that start with the text.
    std::vector<std::string> LinesStartingWith(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& line : Lines())
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }

  private:
    RecordingLogWriter* m_writer;
    LogWriterRegistration m_registration;
};
