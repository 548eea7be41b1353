// RequestedTargetInbox: the download manager's inbox of the targets that child relays asked this
// relay for and that it must in turn ask its parent for (DownloadInbox::AddRequestedTargets). The
// targets are kept packed (packed_target_list.h), and each of them once: from the moment it is added,
// while it waits and while the manager's work pass that took it is busy with it. One asked for again
// meanwhile, by the same child or another, adds nothing; after the pass its row in the download state
// (REQUEST_SUBMITTED, with the retry time) says whether it is asked for again. So a child that posts
// the same list over and over costs neither memory nor look-ups, and the parent hears it once.
//
//   Add           appends the targets neither waiting nor taken, in their order; the number added
//   CountWaiting  the targets added and not yet taken
//   Take          hands over every waiting target, in order: they are taken and wait no more
//   ReleaseTaken  the pass that took them is done with them
//   RemoveIf      drops the waiting targets a predicate names
//   Clear         drops every target, waiting or taken
//
// One Take at a time: the taker releases what it took before it takes again. Not thread-safe: the
// manager keeps it under its inbox lock.
#pragma once

#include <cstddef>
#include <vector>

#include "relay/download/packed_target_list.h"
#include "relay/service/download_request_target.h"

class RequestedTargetInbox {
  public:
    std::size_t Add(const std::vector<DownloadRequestTarget>& targets);
    std::size_t CountWaiting() const { return m_waiting.size(); }
    PackedTargetList Take();
    void ReleaseTaken();
    // The predicate: (const DownloadRequestTarget&) -> bool.
    template <class Predicate>
    void RemoveIf(Predicate drop) {
        m_waiting.RemoveIf(drop);
    }
    void Clear();

  private:
    PackedTargetSet m_waiting;
    PackedTargetSet m_taken;
};
