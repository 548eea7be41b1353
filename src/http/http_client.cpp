/*
 * Runs GetHTTP, PostHTTP and TransferHTTP. RunTransfer checks the URL and builds one HTTPTransfer.
 * Its Run drives the authentication rounds of RunRounds. Each round's Attempt first opens a
 * CONNECT tunnel when the route needs one and the connection is closed, then hands a
 * TransferRequest to RunAttemptOnWorker. m_result keeps the code of the last attempt and becomes
 * the answer when the rounds end neither Final nor Unanswered.
 */
#include "http/http_client.h"

#include <memory>
#include <optional>
#include <utility>

#include "http/authentication_rounds.h"
#include "http/get_stop_functor.h"
#include "http/header_handler.h"
#include "http/http_client_protocol.h"
#include "http/http_client_session.h"
#include "http/http_client_worker.h"
#include "http/request_url.h"

using namespace TransferResult;

namespace {

// The one status that counts as a success, both for a CONNECT and for settling the proxy's stored
// authorization.
constexpr unsigned kOK = 200;

// One GetHTTP, PostHTTP or TransferHTTP call; each attempt runs on a worker (http_client_worker.h).
class HTTPTransfer : public ClientRequest {
  public:
    HTTPTransfer(ClientRequestMode mode, RequestURL url, HTTPClientSession& session,
                 const FileLocation& postFile, const FileLocation& bodyFile, HeaderHandler& handler,
                 std::uint64_t timeOut, const TransferProgress& progress, GetStopFunctor& stop,
                 std::uint64_t bodyLimit)
        : ClientRequest(std::move(url), session, std::make_shared<ClientConnection>(timeOut)),
          m_mode(mode),
          m_postFile(postFile),
          m_bodyFile(bodyFile),
          m_handler(handler),
          m_progress(progress),
          m_stop(stop),
          m_timeOut(timeOut),
          m_bodyLimit(bodyLimit) {}
    // The connection is also handed to each attempt's worker, so this closes it for that worker
    // too.
    ~HTTPTransfer() override { m_connection->Close(); }

    // Status is written on every path: 0 when no response came.
    int Run(int& status) {
        unsigned finalStatus = 0;
        int result = RunTransferRounds(m_mode, finalStatus);
        status = static_cast<int>(finalStatus);
        return result;
    }

  private:
    int RunTransferRounds(ClientRequestMode mode, unsigned& status);
    RoundResponse Attempt(ClientRequestMode mode, const HTTPRequestHead& head) override;
    // Opens the tunnel of an https request through the proxy: the CONNECT rounds; false with
    // m_result set when it fails.
    bool OpenTunnel(unsigned& status);
    TransferRequest MakeRequest(ClientRequestMode mode, const HTTPRequestHead& head) const;

    const ClientRequestMode m_mode;
    // These are references to the caller's locations, so they must outlive the transfer;
    // RunTransfer's temporary transfer ends within the caller's call.
    const FileLocation& m_postFile;
    const FileLocation& m_bodyFile;
    HeaderHandler& m_handler;
    const TransferProgress& m_progress;
    GetStopFunctor& m_stop;
    const std::uint64_t m_timeOut;
    const std::uint64_t m_bodyLimit;
    // The result code of the last attempt.
    int m_result = kSuccess;
};

// The session's stored proxy authorization follows the rounds that talk to the proxy, never those
// inside a tunnel.
int HTTPTransfer::RunTransferRounds(ClientRequestMode mode, unsigned& status) {
    bool toProxy = m_route.SendsToProxy(mode);
    AuthenticationRounds rounds(m_session, toProxy, m_route.URL().host);
    RoundsEnd end = RunRounds(mode, rounds, status);
    // Final gives kSuccess and Unanswered (a challenge left unanswered) gives kStopped. Any other
    // end returns the last attempt's code: a round whose connect failed yields kConnectFailed.
    int result = end == RoundsEnd::Final ? kSuccess : end == RoundsEnd::Unanswered ? kStopped : m_result;
    // The stored proxy authorization is kept as good only for a successful transfer with status
    // 200. A final 407, for example, passes false.
    if (toProxy) rounds.Finish(result == kSuccess && status == kOK);
    return result;
}

// The tunnel is made again whenever a round has closed the connection.
RoundResponse HTTPTransfer::Attempt(ClientRequestMode mode, const HTTPRequestHead& head) {
    RoundResponse response;
    // Marked failed first, so each early return below reports a failure.
    response.failed = true;
    // OpenTunnel writes the CONNECT's status into the response, so the caller sees the proxy's
    // status when the tunnel fails.
    if (m_route.NeedsTunnel(mode) && !m_connection->IsOpen() && !OpenTunnel(response.status)) return response;
    // A progress callback that answers false stops the attempt as kStopped with status 0, before
    // the worker starts.
    if (m_progress && !m_progress("Looking up server")) {
        m_result = kStopped;
        response.status = 0;
        return response;
    }
    AttemptOutcome outcome = RunAttemptOnWorker(MakeRequest(mode, head), m_connection, m_stop);
    m_result = outcome.result;
    response.failed = outcome.result != kSuccess;
    response.status = outcome.status;
    response.serverChallenges = std::move(outcome.serverChallenges);
    response.proxyChallenges = std::move(outcome.proxyChallenges);
    return response;
}

bool HTTPTransfer::OpenTunnel(unsigned& status) {
    int tunnel = RunTransferRounds(ClientRequestMode::Connect, status);
    // The stop is checked first, so a CONNECT cut short by a stop gives kStopped rather than
    // kProxyTunnelFailed. A CONNECT that completes with, say, 403 gives kProxyTunnelFailed.
    if (tunnel != kSuccess && m_stop.ShouldStop())
        m_result = kStopped;
    else if (tunnel != kSuccess || status != kOK)
        m_result = kProxyTunnelFailed;
    else
        return true;
    return false;
}

TransferRequest HTTPTransfer::MakeRequest(ClientRequestMode mode, const HTTPRequestHead& head) const {
    TransferRequest request(mode, head, m_route);
    request.familyChoice = m_session.AddressFamilyChoice();
    request.timeOut = m_timeOut;
    // Only a POST carries the post file. A CONNECT gets no body file, so the tunnel's response
    // never touches the caller's body file.
    if (mode == ClientRequestMode::Post) request.postFile = m_postFile;
    if (mode != ClientRequestMode::Connect) request.bodyFile = m_bodyFile;
    request.bodyLimit = m_bodyLimit;
    request.handler = &m_handler;
    request.progress = &m_progress;
    return request;
}

int RunTransfer(ClientRequestMode mode, std::string_view url, HTTPClientSession& session,
                const FileLocation& postFile, const FileLocation& bodyFile, HeaderHandler& handler,
                int& status, std::uint64_t timeOut, const TransferProgress& progress, GetStopFunctor& stop,
                std::uint64_t bodyLimit = 0) {
    // Reset first, so the URL failures below leave status 0.
    status = 0;
    if (url.empty()) return kEmptyURL;
    std::optional<RequestURL> parsed = ParseRequestURL(ByteString(ConstData(url)));
    // A URL that parses but has no authority is refused like one that doesn't parse.
    if (!parsed || !parsed->hasAuthority) return kBadURL;
    return HTTPTransfer(mode, std::move(*parsed), session, postFile, bodyFile, handler, timeOut, progress,
                        stop, bodyLimit)
        .Run(status);
}

}  // namespace

int GetHTTP(std::string_view url, HTTPClientSession& session, const FileLocation& bodyFile,
            HeaderHandler& handler, int& status, std::uint64_t timeOutMicroseconds,
            const TransferProgress& progress, GetStopFunctor& stop) {
    // A GET has no post file and no body limit, since bodyLimit defaults to 0.
    return RunTransfer(ClientRequestMode::Get, url, session, FileLocation(), bodyFile, handler, status,
                       timeOutMicroseconds, progress, stop);
}

int PostHTTP(std::string_view url, HTTPClientSession& session, const FileLocation& postFile,
             const FileLocation& bodyFile, HeaderHandler& handler, int& status,
             std::uint64_t timeOutMicroseconds, const TransferProgress& progress, GetStopFunctor& stop) {
    return RunTransfer(ClientRequestMode::Post, url, session, postFile, bodyFile, handler, status,
                       timeOutMicroseconds, progress, stop);
}

int TransferHTTP(std::string_view url, const FileLocation& postFile, const FileLocation& bodyFile,
                 const std::string& wantedHeader, std::string* wantedValue, int& status,
                 std::uint64_t timeOutMicroseconds, GetStopFunctor& stop, HTTPClientSession& session,
                 std::uint64_t bodyLimit) {
    // Everything in here, including building the handler, is caught, so any exception becomes
    // kException.
    try {
        ReplaceRequestHeaderHandler handler("", wantedHeader);
        int result = RunTransfer(ClientRequestMode::Post, url, session, postFile, bodyFile, handler, status,
                                 timeOutMicroseconds, TransferProgress(), stop, bodyLimit);
        // The wanted value is copied whenever the transfer returns, even with a failure code.
        if (wantedValue) *wantedValue = handler.GetWantedHeaderValue();
        return result;
    } catch (...) {
        return kException;
    }
}
