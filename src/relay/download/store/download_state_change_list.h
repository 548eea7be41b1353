// DownloadStateChangeList: the "debug" lines of the changes a step makes to a long list of targets
// (the download manager marking a child's list REQUEST_SUBMITTED, queueing it or suspending it at a
// stop; an action's list made NEW), kept to a few (foundation/long_list_log.h). While the list is
// attached to a store (DownloadState::ListedChanges), the first kItemsLoggedOneByOne changes get their
// lines as ever and the others are counted by their old and new state; when the list goes, one line
// says how many there were, by kind:
//
//     DownloadState: 300000 downloads changed state, the first 5 logged one by one: 299990 from no
//     state to REQUEST_SUBMITTED, 10 from COMPLETED to REQUEST_SUBMITTED
//
// A value of the step that owns it, used on that step's thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <utility>

#include "foundation/long_list_log.h"
#include "relay/download/download_status.h"

class DownloadStateChangeList {
  public:
    DownloadStateChangeList() = default;
    // Writes the closing line when some change was left out.
    ~DownloadStateChangeList();
    DownloadStateChangeList(const DownloadStateChangeList&) = delete;
    DownloadStateChangeList& operator=(const DownloadStateChangeList&) = delete;

    // Counts a change (`from` none: the target had no row); true when its line is to be written.
    bool LogsChange(std::optional<DownloadStateStatus> from, DownloadStateStatus to);
    // Whether the next change's line is to be written.
    bool LogsNextChange() const { return m_changes.LogsNextItem(); }

  private:
    LongListLog m_changes;
    std::map<std::pair<std::optional<DownloadStateStatus>, DownloadStateStatus>, std::size_t> m_kinds;
};
