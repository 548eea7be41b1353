// DownloadStateChanges: which actions' rows of one download state database changed, and when, for
// a reader that keeps what it read from the database between requests (the loop thread's SHA-1s of
// indexed downloads, download_path_serving.h) and must drop a value once its rows change.
//
// Every change gets a number, growing across the record. ActionChangeNumber gives the number of the
// action's last change: it moves whenever a row of the action changes, and whenever every row may
// have (a reset, the interrupted downloads set back at start-up, or NoteEverythingChanged). A reader
// takes the action's number before it reads the database and keeps the value with it; while the
// number stays, the value still holds.
//
// The actions are remembered one by one up to kMostActionsNoted since the last change of everything;
// a change of one more is noted as a change of everything, and the record starts afresh. So a child
// relay that asks for a great many actions costs the readers one reading of everything again, not
// the process a record that grows with every action it ever named.
//
// DownloadState notes its own writes here once they are committed (download_state.h), so a change
// made through any connection of the process is noted; a change made by another process (the
// sqlite3 shell in an administrator's hands) is not, and a reader sees it only after the next change
// of the action or of everything: at the latest the download cache's next purge, which notes
// everything.
//
// One record per database file for the process, shared by every DownloadState of it: Of gives it
// by the file's path as the settings name it. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/file_location.h"

class DownloadStateChanges {
  public:
    static constexpr std::size_t kMostActionsNoted = 65'536;

    static std::shared_ptr<DownloadStateChanges> Of(const FileLocation& database);

    std::uint64_t ActionChangeNumber(std::uint32_t actionID) const;
    // The number of the last change of every row; every action's number is at least this.
    std::uint64_t EverythingChangeNumber() const;

    void NoteActionChanged(std::uint32_t actionID);
    void NoteEverythingChanged();

  private:
    void ForgetActions();

    mutable std::mutex m_lock;
    std::uint64_t m_lastNumber = 0;
    std::uint64_t m_everything = 0;
    std::unordered_map<std::uint32_t, std::uint64_t> m_actions;  // changed since m_everything
};
