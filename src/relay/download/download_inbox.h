// DownloadInbox: how the rest of the relay hands the download manager the targets it wants, the
// manager's inboxes of work. Each call appends to an inbox and returns at once; the manager decides
// what becomes of each target in its next work pass (service_download_manager.h), so a caller holding
// a DownloadInbox can only ask, never decide (and see how much already waits). Callable from any
// thread.
#pragma once

#include <cstddef>
#include <vector>

#include "relay/service/download_request_target.h"

class DownloadInbox {
  public:
    virtual ~DownloadInbox() = default;
    // Targets to fetch: cache misses, download pings, the parent's answers, an operator's retry. A
    // target already waiting is kept once, its force flags OR'ed; a forced one is fetched again even
    // when it failed lately.
    virtual void AddDownloads(const std::vector<DownloadRequestTarget>& targets, bool force) = 0;
    // Targets to ask the parent for, on behalf of child relays that asked this relay. A target already
    // waiting, or taken by the work pass under way, is not added again.
    virtual void AddRequestedTargets(const std::vector<DownloadRequestTarget>& targets) = 0;
    // The targets added by AddRequestedTargets that the manager has not taken yet.
    virtual std::size_t CountWaitingRequestedTargets() const = 0;
};
