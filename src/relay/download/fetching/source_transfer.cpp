/*
 * Makes one transfer of a target from one URL into its progress file. If the server refuses to
 * resume, it decides between success and a restart from byte 0. TransferFromSource wraps the
 * caller's interruptor together with the stop event, and GetRest runs one GET with a fresh
 * handler. The transport is chosen from the settings.
 */
#include "relay/download/fetching/source_transfer.h"

#include <optional>

#include "formats/http_reason_phrases.h"
#include "foundation/file_operations.h"
#include "http/handler_requests.h"
#include "http/http_client_session.h"
#include "http/socket_http_client.h"
#include "relay/download/fetching/relay_download_http_handler.h"

namespace {

// The HTTP status "Range Not Satisfiable".
constexpr int kRangeNotSatisfiable = 416;

// The worker's interruptor, and the stop event for the libcurl transport, which asks only the former.
class TransferInterruptor : public Interruptor {
  public:
    TransferInterruptor(Interruptor& worker, Event& stopEvent) : m_worker(worker), m_stopEvent(stopEvent) {}

    // The stop event is checked first, so a stop throws StopRequest whatever the worker's
    // interruptor would do.
    void CheckForInterruption() override {
        if (m_stopEvent.IsSetWithoutWaiting()) throw StopRequest();
        m_worker.CheckForInterruption();
    }

  private:
    Interruptor& m_worker;
    Event& m_stopEvent;
};

void RunGet(RelayDownloadHttpHandler& handler, const SourceTransfer& transfer) {
    // The session comes from the parent configuration, so both transports use its settings.
    HTTPClientSession session = transfer.parent.MakeHTTPClientSession();
    if (transfer.settings.UseUrlMoniker()) {
        RunHandlerRequest(handler, session);
    } else {
        // The settings' inactivity time-out is passed on as an unsigned 64-bit value.
        PerformHTTPRequest(handler, session, static_cast<std::uint64_t>(transfer.settings.GetInactivityTimeout()),
                           transfer.stopEvent);
    }
}

// One GET from the progress file's current size: none when the file is whole; the offset when the
// server refused a range that starts after byte 0.
std::optional<std::uint64_t> GetRest(const SourceTransfer& transfer, Interruptor& interruptor) {
    RelayDownloadHttpHandler handler(transfer.target, transfer.url, transfer.progressFile,
                                     transfer.settings.GetThrottleSettings(), transfer.state, interruptor);
    // Taken before the request, so that a 416 can be matched against the size the file had when
    // this request started.
    const std::uint64_t offset = handler.GetResumeOffset();
    try {
        RunGet(handler, transfer);
    } catch (const UnexpectedHTTPResponse& refused) {
        // Any other status, or a 416 for a request from byte 0, is a real failure and leaves as it
        // came.
        if (refused.Code() != kRangeNotSatisfiable || offset == 0) throw;
        return offset;
    }
    return std::nullopt;
}

}  // namespace

void TransferFromSource(const SourceTransfer& transfer) {
    TransferInterruptor interruptor(transfer.interruptor, transfer.stopEvent);
    // For example, with an expected size of 1000 and a 1000-byte file refused with 416, the
    // transfer has succeeded. A 600-byte file refused the same way is removed instead.
    const std::optional<std::uint64_t> refused = GetRest(transfer, interruptor);
    if (!refused || transfer.state.GetExpectedSize(transfer.target) == *refused) return;
    RemoveFile(transfer.progressFile);
    // This GET starts at byte 0, so a 416 from it is rethrown rather than returned, and its result
    // needs no check.
    GetRest(transfer, interruptor);
}
