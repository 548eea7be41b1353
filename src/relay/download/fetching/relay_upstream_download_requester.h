// RelayUpstreamDownloadRequester: the relay's own UpstreamDownloadRequester
// (upstream_download_requester.h), which asks the parent relay to make files available that clients
// or child relays asked this relay for.
//
// RequestDownloads starts one exchange on the manager's thread group and returns; each exchange is
// independent, with no queue of its own. The exchange posts the targets to the parent's
// "DownloadRequest" (download_request_posting.h: the agent's "Server1" with "DownloadRequest"
// appended, through the parent's proxy settings, 60 seconds per batch), and hands every target the
// parent answers Available back to the manager's inbox (AddDownloads, not forced), in the order of the
// parent's answer, each target once. Targets answered InProcess or not at all stay REQUEST_SUBMITTED
// and are asked for again when a child asks once more after the retry interval.
//
// A parent URL that is empty or does not read fails the exchange: that is logged at "critical" (at
// most once a minute), since the children meanwhile hear InProcess for files that never come.
// The manager's interruptor and the stop event end an exchange in progress; what it got from the
// parent so far is not handed back (the reset or stop that set them drops the inbox).
//
// When an exchange ends, the room its list took is noted to the hand-back of freed heap
// (freed_memory_hand_back.h), which gives what a long list leaves back to the system on its own thread.
//
// Built once at start-up; the inbox (the download manager's), the stop event and the hand-back must
// outlive it, and the manager joins the exchanges (AbortAll) before it goes.
#pragma once

#include <vector>

#include "foundation/event.h"
#include "foundation/freed_memory_hand_back.h"
#include "foundation/interruptor.h"
#include "foundation/locked_object.h"
#include "foundation/thread_group.h"
#include "foundation/worker_failure_log.h"
#include "relay/download/download_inbox.h"
#include "relay/download/upstream_download_requester.h"
#include "relay/service/download_request_target.h"

class RelayUpstreamDownloadRequester : public UpstreamDownloadRequester {
  public:
    RelayUpstreamDownloadRequester(DownloadInbox& inbox, Event& stopEvent, FreedMemoryHandBack& freedMemory);

    void RequestDownloads(std::vector<DownloadRequestTarget> targets, ThreadGroup& threads,
                          ThreadInterruptor& interruptor) override;

  private:
    void RequestWorker(std::vector<DownloadRequestTarget> targets, ThreadInterruptor& interruptor);

    DownloadInbox& m_inbox;
    Event& m_stopEvent;
    FreedMemoryHandBack& m_freedMemory;
    // Shared by the exchanges running at once.
    Guarded<WorkerFailureLog> m_failures{WorkerFailureLog("Download requests to the parent failed: "), {}};
};
