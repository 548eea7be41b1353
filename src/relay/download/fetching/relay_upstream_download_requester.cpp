#include "relay/download/fetching/relay_upstream_download_requester.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <numeric>

#include "http/get_stop_functor.h"
#include "relay/download/fetching/download_request_posting.h"
#include "relay/download/fetching/download_response.h"
#include "relay/service/parent_relay_configuration.h"

namespace {

// Stops a post once the manager's interruptor or the stop event is set; asked from any thread.
class RequestStop : public GetStopFunctor {
  public:
    RequestStop(ThreadInterruptor& interruptor, Event& stopEvent) : m_interruptor(interruptor), m_stopEvent(stopEvent) {}

    bool ShouldStop() override { return m_stopEvent.IsSetWithoutWaiting() || m_interruptor.IsStopFlagSet(); }

  private:
    ThreadInterruptor& m_interruptor;
    Event& m_stopEvent;
};

// The response the parent gives a target whose file it has, made of the target's own fields.
DownloadResponseFields AvailableFields(const DownloadRequestTarget& target) {
    return {target.GetSha1(), target.GetActionID(), target.GetIndex(), DownloadResponseStatus::Available};
}

// The targets of an exchange by the response that says the parent has one: the first target of each
// response, taken once. A sorted index of the targets (four bytes each, where a map would copy each
// target into a node with its response), compared through the targets' own fields: a long list's
// sort makes no response for each of its comparisons.
class AwaitedTargets {
  public:
    explicit AwaitedTargets(const std::vector<DownloadRequestTarget>& targets)
        : m_targets(targets), m_order(targets.size()), m_taken(targets.size()) {
        std::iota(m_order.begin(), m_order.end(), 0);
        std::stable_sort(m_order.begin(), m_order.end(), [this](std::uint32_t a, std::uint32_t b) {
            return DownloadResponseLess()(AvailableFields(m_targets[a]), AvailableFields(m_targets[b]));
        });
    }

    // The target the response answers, unless none does or it was taken before.
    const DownloadRequestTarget* Take(const DownloadResponse& response) {
        const DownloadResponseFields key = FieldsOf(response);
        const auto first =
            std::lower_bound(m_order.begin(), m_order.end(), key,
                             [this](std::uint32_t position, const DownloadResponseFields& sought) {
                                 return DownloadResponseLess()(AvailableFields(m_targets[position]), sought);
                             });
        if (first == m_order.end() || DownloadResponseLess()(key, AvailableFields(m_targets[*first])) ||
            m_taken[*first])
            return nullptr;
        m_taken[*first] = true;
        return &m_targets[*first];
    }

  private:
    const std::vector<DownloadRequestTarget>& m_targets;
    std::vector<std::uint32_t> m_order;
    std::vector<bool> m_taken;
};

}  // namespace

RelayUpstreamDownloadRequester::RelayUpstreamDownloadRequester(DownloadInbox& inbox, Event& stopEvent,
                                                               FreedMemoryHandBack& freedMemory)
    : m_inbox(inbox), m_stopEvent(stopEvent), m_freedMemory(freedMemory) {}

// The room of the list is noted once the exchange is over: the targets are gone by then, handed into
// the worker and dropped when it returns, with their index and the parent's responses. The targets'
// own size stands for all of it; the hand-back counts only long lists.
void RelayUpstreamDownloadRequester::RequestDownloads(std::vector<DownloadRequestTarget> targets,
                                                      ThreadGroup& threads, ThreadInterruptor& interruptor) {
    threads.Start([this, targets = std::move(targets), &interruptor]() mutable {
        const std::uint64_t listBytes = targets.size() * sizeof(DownloadRequestTarget);
        RequestWorker(std::move(targets), interruptor);
        m_freedMemory.NoteFreed(listBytes);
    });
}

// The thread group drops what leaves a worker: a failure is logged here or not at all. A stop or a
// reset that ends the exchange (AbortAll) empties the inbox, or ends the relay: what an interrupted
// exchange got is not handed back, the targets are indexed only once the parent has answered, and the
// answers are matched a batch at a time, so that a stop waits for no long list.
void RelayUpstreamDownloadRequester::RequestWorker(std::vector<DownloadRequestTarget> targets,
                                                   ThreadInterruptor& interruptor) {
    RequestStop stop(interruptor, m_stopEvent);
    std::vector<DownloadResponse> responses;
    try {
        const ParentRelayConfiguration parent;
        const std::string url = UpstreamDownloadRequestURL(parent.GetAgentServer());
        responses = PostDownloadRequests(targets, url, parent, kDownloadRequestTimeLimit, stop);
    } catch (...) {
        LockObject(m_failures)->LogCurrentException();
        return;
    }
    if (stop.ShouldStop()) return;
    AwaitedTargets awaited(targets);
    std::vector<DownloadRequestTarget> available;
    for (std::size_t answered = 0; answered < responses.size(); ++answered) {
        if (answered % kMostTargetsPerPost == 0 && stop.ShouldStop()) return;
        const DownloadResponse& response = responses[answered];
        if (response.status != DownloadResponseStatus::Available) continue;
        if (const DownloadRequestTarget* target = awaited.Take(response)) available.push_back(*target);
    }
    m_inbox.AddDownloads(available, false);
}
