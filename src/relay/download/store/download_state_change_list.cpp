/*
 * Counts a store's changes of state by their old and new state and, when some lines were left out,
 * closes with one line giving the counts.
 */
#include "relay/download/store/download_state_change_list.h"

#include "foundation/log_manager.h"

// A destructor must not throw: a closing line that cannot be composed is lost.
DownloadStateChangeList::~DownloadStateChangeList() {
    // When no change was left out, every change already has its own line.
    if (!m_changes.LeftItemsOut()) return;
    try {
        std::string kinds;
        for (const auto& [change, count] : m_kinds) {
            if (!kinds.empty()) kinds += ", ";
            kinds += std::to_string(count) + " from " +
                     (change.first ? DownloadStateName(*change.first) : "no state") + " to " +
                     DownloadStateName(change.second);
        }
        KVR_LOG("debug") << "DownloadState: " << m_changes.Items() << " downloads changed state, the first "
                         << LongListLog::kItemsLoggedOneByOne << " logged one by one: " << kinds;
    } catch (...) {
    }
}

bool DownloadStateChangeList::LogsChange(std::optional<DownloadStateStatus> from, DownloadStateStatus to) {
    // Each change is counted whether or not its line is written, so the closing counts include the
    // changes already logged.
    ++m_kinds[{from, to}];
    return m_changes.LogsItem();
}
