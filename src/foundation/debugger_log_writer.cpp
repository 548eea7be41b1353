/*
 * Turns each log message into one line and writes it at once, prefixed by the calling thread's id,
 * to the debugger channel; a static mutex and flag make sure the per-category writers are
 * registered only once per process.
 */
#include "foundation/debugger_log_writer.h"

#include <memory>
#include <mutex>

#include "foundation/log_line_text.h"
#include "platform/debugger_output.h"
#include "platform/native_thread.h"

std::string OutputDebugStringLogWriter::FormatMessage(const std::string& category, const std::string& text) {
    std::string message = OneLineLogText(WithoutTrailingLineEnds(text));
    if (!message.empty()) message += '\n';
    PosixPlatform::WriteDebuggerOutput(std::to_string(PosixPlatform::CurrentThreadId()) + " -- " + message);
    return message;
}

bool AddDebuggerLogWriters() {
    static std::mutex lock;
    static bool added = false;
    std::lock_guard<std::mutex> guard(lock);
    // Without a debugger this returns false, and a later call is free to look again.
    if (added || !PosixPlatform::IsDebuggerAttached()) return added;
    // Process-wide and never removed: the manager keeps pointers to them until the process ends.
    for (const char* category : {"debug", "critical", "performance"})
        LogManager::Instance().AddWriter(new OutputDebugStringLogWriter(category));
    added = true;
    return added;
}
