// The main HTTP client against scripted Python origins on loopback, a real Squid and TLS origins.
#include "http/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/event.h"
#include "http/get_stop_functor.h"
#include "http/header_handler.h"
#include "http/http_client_test_support.h"
#include "http/http_client_session.h"
#include "http/tls_client.h"
#include "net/started_socket_system.h"
#include "settings/registry_functions.h"
#include "support/python_origin.h"
#include "support/scripted_http_server.h"
#include "support/squid_proxy.h"
#include "support/temporary_registry.h"

namespace {

using namespace TransferResult;

// Passed as the timeout of every transfer in these tests; it is large enough that only a hang or a
// stop ends a transfer early.
constexpr std::uint64_t kTimeOut = 30'000'000;
// Each transfer starts with the body file holding this text, so a failed or stopped transfer is
// detected by the file still holding it afterwards.
constexpr const char* kOldContent = "the body file as it was";

// A loopback port whose listener takes no connection: its accept queue is full, so the kernel drops
// further SYNs and a connect to it hangs until it is given up.
class UnresponsiveListener {
  public:
    // The listener is bound first so that its kernel-chosen port can be read back and the two
    // fillers can connect to it; with a backlog of zero their pending handshakes take the queue.
    UnresponsiveListener() {
        m_listener = Listen();
        sockaddr_in address = Address();
        // Non-blocking sockets let each connect return at once instead of waiting for a handshake
        // that may never complete.
        for (int& filler : m_fillers) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        // Let the fillers' handshakes fill the queue before the test connects.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Closing the fillers releases their queue entries before the listener itself goes away.
    ~UnresponsiveListener() {
        for (int filler : m_fillers) ::close(filler);
        ::close(m_listener);
    }
    // The port is read back from the socket on every call rather than stored.
    std::uint16_t Port() const { return ntohs(Address().sin_port); }

  private:
    // Binding loopback with a zero port lets the kernel pick a free one. A failed bind or listen
    // is only recorded as a test failure; the descriptor is still returned.
    static int Listen() {
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener, 0), 0);
        return listener;
    }
    // The address comes from getsockname, so it reflects the port the kernel assigned at bind
    // time.
    sockaddr_in Address() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        return address;
    }

    int m_listener = -1;
    int m_fillers[2] = {-1, -1};
};

// The progress texts of one transfer, a run of "Sending data" or "Receiving data" counted as one.
class ProgressRecorder {
  public:
    // A text is appended unless it repeats the last one and that last one is "Sending data" or
    // "Receiving data". For example, "Receiving data" twice gives one entry, but "Connecting to
    // server" twice gives two. The callback always returns true, so recording never stops a
    // transfer. It captures this, so the recorder must outlive the transfer.
    TransferProgress Callback() {
        return [this](const char* text) {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_texts.empty() || m_texts.back() != text ||
                (m_texts.back() != "Sending data" && m_texts.back() != "Receiving data"))
                m_texts.emplace_back(text);
            return true;
        };
    }
    // Returns a copy taken under the lock, so the caller can read it while callbacks may still be
    // appending.
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_texts;
    }

  private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};

class HTTPClientTest : public testing::Test {
  protected:
    // The origin serves a.txt from its folder as /files/a.txt, and the body file is seeded with
    // the old content before every test.
    void SetUp() override {
        StartedSocketSystem();
        WriteWholeFile(m_origin.Folder() + "/a.txt", "the file's content");
        WriteWholeFile(BodyPath(), kOldContent);
    }
    // TLS tests change the process-wide trusted certificate file; resetting it here keeps one
    // test's setting from reaching the next.
    void TearDown() override { SetTrustedCertificateFile(""); }

    std::string BodyPath() const { return m_folder / "body"; }
    FileLocation Body() const { return FileLocation(BodyPath().c_str()); }

    // A plain GetStopFunctor serves as the never-stopping functor; the response status lands in
    // m_status for the test to check.
    int Get(const std::string& url, HTTPClientSession& session, HeaderHandler& handler,
            const TransferProgress& progress = {}) {
        GetStopFunctor never;
        return GetHTTP(url, session, Body(), handler, m_status, kTimeOut, progress, never);
    }
    // Builds a fresh HeaderHandler on each call, so no handler state carries over between
    // requests.
    int Get(const std::string& url, HTTPClientSession& session) {
        HeaderHandler handler(nullptr, "Veltra Lumeroft");
        return Get(url, session, handler);
    }
    std::string BodyFile() const { return ReadWholeFile(BodyPath()); }

    TemporaryRegistry m_registry;
    TemporaryFolder m_folder;
    PythonOrigin m_origin;
    // Starts at -1 so a transfer that never records a status stays distinguishable from any real
    // one.
    int m_status = -1;
};

// Test labels: HTTPClientTest tsan
TEST_F(HTTPClientTest, ResultCodesAndBodyFile) {
    struct Case {
        const char* path;
        bool serverCredentials;
        int result;
        int status;
        const char* body;  // the body file afterwards
    };
    // A 404 still counts as kSuccess and writes its body. A 401 that cannot be answered stops the
    // transfer, and a chunked reply is refused with kChunkedBody even though its status was 200.
    const Case cases[] = {
        {"/files/a.txt", false, kSuccess, 200, "the file's content"},
        {"/files/missing.txt", false, kSuccess, 404, "not found"},
        // The 401's own body never reaches the file: only the final response's does.
        {"/basic", true, kSuccess, 200, "authorized"},
        {"/basic", false, kStopped, 401, kOldContent},
        {"/chunked", false, kChunkedBody, 200, kOldContent},
        // Fewer bytes than the Content-Length: a failure, and the body file stays as it was.
        {"/short", false, kReceiveFailed, 200, kOldContent},
    };
    // Each case reseeds the body file and builds its own session, so no authentication state leaks
    // between cases; only the cases with serverCredentials pass the origin's user and password.
    for (const Case& c : cases) {
        WriteWholeFile(BodyPath(), kOldContent);
        HTTPClientSession session("", "", "", c.serverCredentials ? PythonOrigin::kUser : "",
                                  c.serverCredentials ? PythonOrigin::kPassword : "", "", 0, false, 0);
        // The path is streamed into each failure message so the failing case can be identified.
        EXPECT_EQ(Get(m_origin.URL(c.path), session), c.result) << c.path;
        EXPECT_EQ(m_status, c.status) << c.path;
        EXPECT_EQ(BodyFile(), c.body) << c.path;
    }
    // No temporary file is left beside the body file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.Path()), {}), 1);
}

// The cases are an unsupported scheme, a scheme without "//", an empty URL (its own result code),
// and a missing colon. No case may touch the body file.
TEST_F(HTTPClientTest, URLsThatCannotBeRequested) {
    for (const auto& [url, result] : std::vector<std::pair<std::string, int>>{
             {"ftp://h/x", kBadURL}, {"http:x", kBadURL}, {"", kEmptyURL}, {"https//h/x", kBadURL}}) {
        HTTPClientSession session;
        EXPECT_EQ(Get(url, session), result) << url;
    }
    EXPECT_EQ(BodyFile(), kOldContent);
}

// The first round answers a Basic challenge. The second round reads the request back from
// /headers, which echoes the request head as its body.
TEST_F(HTTPClientTest, BothChallengeLinesReachTheAnswerAndTheUserAgentNamesTheClient) {
    // The origin offers an unknown scheme first and Basic second: only the second can be answered.
    HTTPClientSession session("", "", "", PythonOrigin::kUser, PythonOrigin::kPassword, "", 0, false, 0);
    ASSERT_EQ(Get(m_origin.URL("/basic"), session), kSuccess);
    // The scheme name is reported in lower case.
    EXPECT_EQ(session.AuthenticationScheme(), "basic");

    HeaderHandler handler(nullptr, "Veltra Lumeroft");
    // The per-second download figure set on the handler reappears as the
    // x-kvr-download-bytespersecond request field checked below.
    handler.m_downloadBytesPerSecond = 5000;
    ASSERT_EQ(Get(m_origin.URL("/headers"), session, handler), kSuccess);
    std::string head = BodyFile();
    // rfind with position 0 checks only whether the head starts with the request line; the
    // HTTP/1.0 request line is expected at offset 0.
    EXPECT_EQ(head.rfind("GET /headers HTTP/1.0\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: (Veltra Lumeroft 8.0.627.0)\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nx-kvr-download-bytespersecond: 5000\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nConnection: Keep-Alive\r\n"), std::string::npos) << head;
    EXPECT_EQ(handler.GetStatusCode(), 200);
    // The Content-Length the handler recorded must equal the echoed head's size, so the handler
    // saw the response's length field.
    EXPECT_EQ(handler.GetContentLength(), head.size());

    ASSERT_TRUE(WriteRegistryString(RegistryRoot::CurrentUser,
                                    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                    "User Agent", "Mozilla/4.0 (compatible; MSIE 8.0)"));
    ASSERT_EQ(Get(m_origin.URL("/headers"), session), kSuccess);
    EXPECT_NE(
        BodyFile().find("\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Veltra Lumeroft 8.0.627.0)\r\n"),
        std::string::npos);
}

TEST_F(HTTPClientTest, AChunked407IsDrainedAndAnsweredOnTheSameConnection) {
    // The origin plays the proxy; "localhost" is not a local name that bypasses it.
    HTTPClientSession session(PythonOrigin::kProxyUser, PythonOrigin::kProxyPassword, "", "", "", "127.0.0.1",
                              m_origin.Port(), false, 0);
    // The handler captures the value of the x-connection-request response field. Per the test
    // name, "2" marks the answered request as the second on one connection after the chunked 407
    // was drained.
    ReplaceRequestHeaderHandler handler("", "x-connection-request:");
    // Port 1 on localhost is never contacted directly; the request goes to the proxy address given
    // in the session.
    EXPECT_EQ(Get("http://localhost:1/proxy-chunked-407", session, handler), kSuccess);
    EXPECT_EQ(m_status, 200);
    EXPECT_EQ(BodyFile(), "through the proxy");
    EXPECT_EQ(handler.GetWantedHeaderValue(), "2");
    // Basic proxy credentials are kept for the next request.
    EXPECT_EQ(session.StoredProxyAuthorization().rfind("Basic ", 0), 0u);

    // A local host never goes through the proxy, and never gets the proxy's credentials.
    ASSERT_EQ(Get(m_origin.URL("/headers"), session), kSuccess);
    // Through a proxy the request line would carry the absolute URL, so a request line starting
    // "GET /headers" shows the request went straight to the origin.
    EXPECT_EQ(BodyFile().rfind("GET /headers HTTP/1.0\r\n", 0), 0u);
    EXPECT_EQ(BodyFile().find("Proxy-Authorization"), std::string::npos);
}

TEST_F(HTTPClientTest, ProgressTextsComeInOrder) {
    HTTPClientSession session;
    HeaderHandler handler(nullptr, "Veltra Lumeroft");
    ProgressRecorder getProgress;
    // A GET reports lookup, connect, send, then one collapsed run of "Receiving data".
    ASSERT_EQ(Get(m_origin.URL("/files/a.txt"), session, handler, getProgress.Callback()), kSuccess);
    EXPECT_EQ(getProgress.Texts(), (std::vector<std::string>{"Looking up server", "Connecting to server",
                                                             "Sending request", "Receiving data"}));

    // 300,000 bytes is enough to produce many "Sending data" texts, which the recorder collapses
    // to one entry.
    std::string posted(300'000, 'p');
    WriteWholeFile(m_folder / "post", posted);
    ProgressRecorder postProgress;
    GetStopFunctor never;
    ASSERT_EQ(PostHTTP(m_origin.URL("/echo"), session, FileLocation((m_folder / "post").c_str()), Body(),
                       handler, m_status, kTimeOut, postProgress.Callback(), never),
              kSuccess);
    // For the POST the exact list ends at "Waiting for response"; no "Receiving data" entry is
    // expected after it.
    EXPECT_EQ(postProgress.Texts(),
              (std::vector<std::string>{"Looking up server", "Connecting to server", "Sending request",
                                        "Sending data", "Waiting for response"}));
    EXPECT_EQ(BodyFile(), posted);

    // False from the callback stops the transfer.
    WriteWholeFile(BodyPath(), kOldContent);
    // ++calls < 3 is true for the first and second texts and false for the third, "Sending
    // request", so the transfer stops there, before any body arrives.
    int calls = 0;
    EXPECT_EQ(
        Get(m_origin.URL("/files/a.txt"), session, handler, [&calls](const char*) { return ++calls < 3; }),
        kStopped);
    EXPECT_EQ(BodyFile(), kOldContent);
}

TEST_F(HTTPClientTest, TransferHTTPPostsAndCapturesTheWantedField) {
    WriteWholeFile(m_folder / "post", "result lines");
    HTTPClientSession session;
    GetStopFunctor never;
    std::string server;
    // Besides posting, TransferHTTP copies the value of the named response field into the given
    // string.
    EXPECT_EQ(TransferHTTP(m_origin.URL("/echo"), FileLocation((m_folder / "post").c_str()), Body(),
                           "server:", &server, m_status, kTimeOut, never, session),
              kSuccess);
    EXPECT_EQ(m_status, 200);
    EXPECT_EQ(BodyFile(), "result lines");
    // The Python origin's Server value is expected here in lower case, beginning with "basehttp/".
    EXPECT_EQ(server.rfind("basehttp/", 0), 0u) << server;

    // A post file that cannot be opened fails before anything is sent; a null pointer is passed
    // since no field is captured.
    EXPECT_EQ(TransferHTTP(m_origin.URL("/echo"), FileLocation((m_folder / "missing").c_str()), Body(),
                           "server:", nullptr, m_status, kTimeOut, never, session),
              kPostFileNotOpened);
}

// A peer that sends more than the caller takes, with a Content-Length or until it closes, ends the
// transfer there: the body file stays as it was and nothing is left beside it.
TEST_F(HTTPClientTest, ABodyPastTheCallersLimitFailsTheTransfer) {
    // The body is 100 bytes long. A limit of 100 passes, 99 fails with or without a
    // Content-Length, and 0 (the "no limit" case) passes.
    const std::string body(100, 'b');
    WriteWholeFile(m_folder / "post", "x");
    const struct {
        const char* name;
        std::string reply;
        std::uint64_t limit;
        int result;
    } cases[] = {
        {"at the limit", MakeHTTPReply(body), body.size(), kSuccess},
        {"one byte past it", MakeHTTPReply(body), body.size() - 1, kBodyTooLarge},
        {"no length, one byte past it", "HTTP/1.0 200 OK\r\n\r\n" + body, body.size() - 1, kBodyTooLarge},
        {"no limit", MakeHTTPReply(body), 0, kSuccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(BodyPath(), kOldContent);
        // A fresh scripted server per case sends that case's reply to any request and goes away at
        // the end of the iteration.
        ScriptedHTTPServer server([&c](const std::string&) { return ScriptedHTTPServer::Reply{c.reply}; });
        HTTPClientSession session;
        GetStopFunctor never;
        EXPECT_EQ(TransferHTTP("http://127.0.0.1:" + std::to_string(server.Port()) + "/",
                               FileLocation((m_folder / "post").c_str()), Body(), "", nullptr, m_status,
                               kTimeOut, never, session, c.limit),
                  c.result);
        // Only a successful case replaces the body file; every failure leaves the old content in
        // place.
        EXPECT_EQ(BodyFile(), c.result == kSuccess ? body : kOldContent);
        // The folder should hold just the post and body files; a third entry would be a leftover
        // temporary file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.Path()), {}), 2);
    }
}

TEST_F(HTTPClientTest, ABodyFileThatCannotBeWrittenFailsAGetButNotAPost) {
    HTTPClientSession session;
    HeaderHandler handler(nullptr, "Veltra Lumeroft");
    GetStopFunctor never;
    // The body path sits inside a folder that does not exist, so the body file can never be
    // created.
    FileLocation nowhere((m_folder / "no folder/body").c_str());
    EXPECT_EQ(GetHTTP(m_origin.URL("/files/a.txt"), session, nowhere, handler, m_status, kTimeOut, {}, never),
              kFileFailed);
    WriteWholeFile(m_folder / "post", "x");
    // The same unwritable body location is given to a POST, which still reports kSuccess and a 200
    // status.
    EXPECT_EQ(PostHTTP(m_origin.URL("/echo"), session, FileLocation((m_folder / "post").c_str()), nowhere,
                       handler, m_status, kTimeOut, {}, never),
              kSuccess);
    EXPECT_EQ(m_status, 200);
}

TEST_F(HTTPClientTest, AHeadBeyondItsLimitIsAReceiveFailure) {
    // A single header line of 70 × 1024 = 71,680 bytes makes the head exceed the client's limit,
    // so the reply is refused before its body is read.
    ScriptedHTTPServer server([](const std::string&) {
        return ScriptedHTTPServer::Reply{"HTTP/1.0 200 OK\r\nX-Long: " + std::string(70 * 1024, 'x') +
                                         "\r\n\r\nbody"};
    });
    HTTPClientSession session;
    EXPECT_EQ(Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/", session), kReceiveFailed);
    EXPECT_EQ(BodyFile(), kOldContent);
}

// A stop functor that a test (or a progress text) switches on and off.
class SwitchedStop : public GetStopFunctor {
  public:
    bool ShouldStop() override { return m_on.load(); }
    void Set(bool on) { m_on = on; }

  private:
    std::atomic<bool> m_on{false};
};

// Each case hangs at a different step: the full-queue listener never completes the connect, and
// the /hang path is stopped once "Sending request" is reported.
TEST_F(HTTPClientTest, AStopReturnsPromptlyWhileAConnectOrAReceiveHangs) {
    UnresponsiveListener listener;
    struct Case {
        std::string url;
        const char* stopAt;  // the progress text at which the stop comes
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(listener.Port()) + "/", "Connecting to server"},
        {m_origin.URL("/hang"), "Sending request"},
    };
    for (const Case& c : cases) {
        // Each case gets its own event, so a stop set in one case cannot reach the next.
        Event stopEvent;
        EventStopFunctor stop(stopEvent);
        std::chrono::steady_clock::time_point stoppedAt;
        // The callback records when the stop was raised and sets the event the stop functor
        // watches.
        TransferProgress progress = [&](const char* text) {
            if (std::string(text) == c.stopAt) {
                stoppedAt = std::chrono::steady_clock::now();
                stopEvent.Set();
            }
            return true;
        };
        HTTPClientSession session;
        HeaderHandler handler(nullptr, "Veltra Lumeroft");
        EXPECT_EQ(GetHTTP(c.url, session, Body(), handler, m_status, kTimeOut, progress, stop), kStopped)
            << c.url;
        // Typically a few milliseconds; the bound leaves room for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(1)) << c.url;
        EXPECT_EQ(BodyFile(), kOldContent);
    }
}

// The event is set before the call, so the stop is already pending when the transfer starts.
TEST_F(HTTPClientTest, AStopDuringTheLookUpLeavesTheWorkerBehind) {
    Event stopEvent;
    stopEvent.Set();
    EventStopFunctor stop(stopEvent);
    ProgressRecorder progress;
    HTTPClientSession session;
    HeaderHandler handler(nullptr, "Veltra Lumeroft");
    EXPECT_EQ(GetHTTP(m_origin.URL("/files/a.txt"), session, Body(), handler, m_status, kTimeOut,
                      progress.Callback(), stop),
              kStopped);
    // Only the lookup text is recorded, so the transfer returned without reaching the connect
    // step.
    EXPECT_EQ(progress.Texts(), std::vector<std::string>{"Looking up server"});
    EXPECT_EQ(BodyFile(), kOldContent);
}

TEST_F(HTTPClientTest, AStopThatHasGoneWhenTheWorkerEndsBreaksTheTransferOff) {
    // Stop is asked for once the request is sent, and withdrawn as soon as the caller has seen it.
    class OnceStop : public GetStopFunctor {
      public:
        // exchange(false) clears the flag as it reads it, so once armed exactly one ShouldStop
        // call sees true and every later call sees false.
        bool ShouldStop() override { return m_armed.exchange(false); }
        std::atomic<bool> m_armed{false};
    } stop;
    TransferProgress progress = [&stop](const char* text) {
        if (std::string(text) == "Sending request") stop.m_armed = true;
        return true;
    };
    HTTPClientSession session;
    HeaderHandler handler(nullptr, "Veltra Lumeroft");
    // Because the stop has been withdrawn by the time it is checked again, the result is
    // kBrokenOff rather than kStopped.
    EXPECT_EQ(GetHTTP(m_origin.URL("/hang"), session, Body(), handler, m_status, kTimeOut, progress, stop),
              kBrokenOff);
    EXPECT_EQ(BodyFile(), kOldContent);
}

// Adds a TLS origin beside the plain one inherited from HTTPClientTest.
class HTTPClientTLSTest : public HTTPClientTest {
  protected:
    PythonOrigin m_tlsOrigin{PythonOrigin::Transport::TLS};
};

// Test labels: HTTPClientTLSTest tsan
TEST_F(HTTPClientTLSTest, FetchesOverTLSVerifyingOnlyWithATrustedFile) {
    WriteWholeFile(m_tlsOrigin.Folder() + "/a.txt", "over TLS");
    HTTPClientSession session;
    // Before any trusted file is set, the fetch succeeds against the test origin's certificate.
    EXPECT_EQ(Get(m_tlsOrigin.URL("/files/a.txt", "localhost"), session), kSuccess);
    EXPECT_EQ(BodyFile(), "over TLS");

    // With the origin's own certificate trusted, the fetch still succeeds.
    SetTrustedCertificateFile(m_tlsOrigin.CertificateFile());
    WriteWholeFile(BodyPath(), kOldContent);
    EXPECT_EQ(Get(m_tlsOrigin.URL("/files/a.txt", "localhost"), session), kSuccess);
    EXPECT_EQ(BodyFile(), "over TLS");

    // Another origin's certificate is not trusted.
    PythonOrigin other(PythonOrigin::Transport::TLS);
    SetTrustedCertificateFile(other.CertificateFile());
    // Trusting a different origin's certificate makes verification fail in the handshake.
    EXPECT_EQ(Get(m_tlsOrigin.URL("/files/a.txt", "localhost"), session), kTLSHandshakeFailed);
    // A trusted file that does not exist fails earlier, when the TLS context is set up, giving a
    // distinct code.
    SetTrustedCertificateFile(m_folder / "missing.pem");
    EXPECT_EQ(Get(m_tlsOrigin.URL("/files/a.txt", "localhost"), session), kTLSContextFailed);
}

// Over TLS 1.3 the server's session tickets arrive after the handshake, so the socket is readable
// before any answer: the body must still go out whole.
TEST_F(HTTPClientTLSTest, PostsOverTLS) {
    std::string posted(300'000, 't');
    WriteWholeFile(m_folder / "post", posted);
    HTTPClientSession session;
    HeaderHandler handler(nullptr, "Veltra Lumeroft");
    GetStopFunctor never;
    ASSERT_EQ(PostHTTP(m_tlsOrigin.URL("/echo", "localhost"), session, FileLocation((m_folder / "post").c_str()),
                       Body(), handler, m_status, kTimeOut, {}, never),
              kSuccess);
    EXPECT_EQ(m_status, 200);
    // EXPECT_TRUE on the comparison avoids printing both 300,000-byte strings if they differ.
    EXPECT_TRUE(BodyFile() == posted);
}

TEST_F(HTTPClientTLSTest, AHandshakeThatEndsWithoutAnswerFails) {
    // A server that takes the connection and closes it at once: the handshake sees the end of the
    // stream, which OpenSSL reports as 0, never as 1.
    HTTPClientSession session;
    // The listener binds a zero port so the kernel picks one, read back through getsockname for
    // the URL.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The thread accepts exactly one connection and closes it without writing, so the client's
    // handshake meets an immediate end of stream.
    std::thread closer([listener] {
        int connection = ::accept(listener, nullptr, nullptr);
        ::close(connection);
    });
    EXPECT_EQ(Get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", session),
              kTLSHandshakeFailed);
    // The join can return only after the client's connection has been accepted.
    closer.join();
    ::close(listener);
    EXPECT_EQ(BodyFile(), kOldContent);
}

// GET and POST of 10 MiB, and https through a CONNECT tunnel, through Squid asking for Basic or
// Digest.
class HTTPClientThroughSquid : public testing::TestWithParam<SquidProxy::Scheme> {
  protected:
    // Both origins serve the same 10 MiB file as /files/big, one over plain HTTP and one over TLS.
    void SetUp() override {
        StartedSocketSystem();
        WriteWholeFile(m_origin.Folder() + "/big", TenMebibytes());
        WriteWholeFile(m_tlsOrigin.Folder() + "/big", TenMebibytes());
    }
    void TearDown() override { SetTrustedCertificateFile(""); }

    // Every session built here sends Squid's credentials to the proxy for the current scheme
    // parameter.
    HTTPClientSession Session() const {
        return HTTPClientSession(SquidProxy::kUser, SquidProxy::kPassword, "", "", "", "127.0.0.1",
                                 SharedSquidProxy(GetParam()).Port(), false, 0);
    }
    FileLocation File(const char* name) const { return FileLocation((m_folder / name).c_str()); }

    TemporaryRegistry m_registry;
    TemporaryFolder m_folder;
    PythonOrigin m_origin;
    PythonOrigin m_tlsOrigin{PythonOrigin::Transport::TLS};
    GetStopFunctor m_never;
    // Receives the response status of each transfer.
    int m_status = 0;
};

TEST_P(HTTPClientThroughSquid, GetAndPostTenMebibytes) {
    HTTPClientSession session = Session();
    HeaderHandler handler(nullptr, "Veltra Lumeroft");
    ASSERT_EQ(GetHTTP(m_origin.URL("/files/big", "localhost"), session, File("got"), handler, m_status,
                      kTimeOut, {}, m_never),
              kSuccess);
    EXPECT_EQ(m_status, 200);
    EXPECT_TRUE(ReadWholeFile(m_folder / "got") == TenMebibytes());
    // The scheme the session used to answer Squid must match the parameter: "basic" or "digest".
    EXPECT_EQ(session.AuthenticationScheme(), GetParam() == SquidProxy::Scheme::Basic ? "basic" : "digest");

    WriteWholeFile(m_folder / "post", TenMebibytes());
    ASSERT_EQ(PostHTTP(m_origin.URL("/echo", "localhost"), session, File("post"), File("echoed"), handler,
                       m_status, kTimeOut, {}, m_never),
              kSuccess);
    EXPECT_EQ(m_status, 200);
    EXPECT_TRUE(ReadWholeFile(m_folder / "echoed") == TenMebibytes());

    WriteWholeFile(m_folder / "small", "small post");
    // A small TransferHTTP POST through the proxy, whose echoed answer must equal the posted text.
    ASSERT_EQ(TransferHTTP(m_origin.URL("/echo", "localhost"), File("small"), File("answer"), "", nullptr,
                           m_status, kTimeOut, m_never, session),
              kSuccess);
    EXPECT_EQ(ReadWholeFile(m_folder / "answer"), "small post");
}

TEST_P(HTTPClientThroughSquid, HttpsGoesThroughACONNECTTunnel) {
    // Trusting the TLS origin's certificate means the handshake inside the tunnel is verified.
    SetTrustedCertificateFile(m_tlsOrigin.CertificateFile());
    HTTPClientSession session = Session();
    HeaderHandler handler(nullptr, "Veltra Lumeroft");
    ASSERT_EQ(GetHTTP(m_tlsOrigin.URL("/files/big", "localhost"), session, File("got"), handler, m_status,
                      kTimeOut, {}, m_never),
              kSuccess);
    EXPECT_EQ(m_status, 200);
    EXPECT_TRUE(ReadWholeFile(m_folder / "got") == TenMebibytes());

    // Inside the tunnel the request reaches the origin, which never sees the proxy's credentials.
    ASSERT_EQ(GetHTTP(m_tlsOrigin.URL("/headers", "localhost"), session, File("head"), handler, m_status,
                      kTimeOut, {}, m_never),
              kSuccess);
    // The proxy's credentials stay on the CONNECT and must not appear in the request sent inside
    // the tunnel.
    EXPECT_EQ(ReadWholeFile(m_folder / "head").find("Proxy-Authorization"), std::string::npos);

    // The origin's 401 closes the connection: the next round opens a new tunnel.
    HTTPClientSession withServerCredentials(SquidProxy::kUser, SquidProxy::kPassword, "", PythonOrigin::kUser,
                                            PythonOrigin::kPassword, "127.0.0.1",
                                            SharedSquidProxy(GetParam()).Port(), false, 0);
    ASSERT_EQ(GetHTTP(m_tlsOrigin.URL("/basic", "localhost"), withServerCredentials, File("got"), handler,
                      m_status, kTimeOut, {}, m_never),
              kSuccess);
    EXPECT_EQ(m_status, 200);
    EXPECT_EQ(ReadWholeFile(m_folder / "got"), "authorized");

    // A wrong proxy password makes the CONNECT fail. The proxy's 407 status is still recorded in
    // m_status.
    HTTPClientSession wrong(SquidProxy::kUser, "wrong password", "", "", "", "127.0.0.1",
                            SharedSquidProxy(GetParam()).Port(), false, 0);
    EXPECT_EQ(GetHTTP(m_tlsOrigin.URL("/files/big", "localhost"), wrong, File("other"), handler, m_status,
                      kTimeOut, {}, m_never),
              kProxyTunnelFailed);
    EXPECT_EQ(m_status, 407);
}

// Runs every Squid test once per scheme; the name generator labels the instances "Basic" and
// "Digest" in test names.
INSTANTIATE_TEST_SUITE_P(Schemes, HTTPClientThroughSquid,
                         testing::Values(SquidProxy::Scheme::Basic, SquidProxy::Scheme::Digest),
                         [](const testing::TestParamInfo<SquidProxy::Scheme>& info) {
                             return info.param == SquidProxy::Scheme::Basic ? "Basic" : "Digest";
                         });

}  // namespace
