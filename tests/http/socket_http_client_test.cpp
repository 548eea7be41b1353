#include "http/socket_http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "formats/base64_codec.h"
#include "foundation/event.h"
#include "foundation/interruptor.h"
#include "http/http_client_errors.h"
#include "http/http_client_test_support.h"
#include "http/http_client_session.h"
#include "http/raw_http_exchange.h"
#include "http/response_head_parser.h"
#include "net/arrival_time.h"
#include "net/started_socket_system.h"
#include "support/gssapi_acceptor.h"
#include "support/loopback_sockets.h"
#include "support/scripted_http_server.h"

namespace {

constexpr std::uint64_t kTimeOut = 10'000'000;

using Reply = ScriptedHTTPServer::Reply;

std::string URLOf(const ScriptedHTTPServer& server, const std::string& path = "/file") {
    return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
}

// A session whose proxy is the scripted server.
HTTPClientSession ProxiedSession(const ScriptedHTTPServer& proxy, const std::string& user = "proxyuser") {
    return HTTPClientSession(user, "proxypass", "", "Aladdin", "open sesame", "127.0.0.1", proxy.Port(),
                             false, 3);
}

std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

bool HasField(const std::string& request, const std::string& field) {
    return request.find("\r\n" + field + "\r\n") != std::string::npos;
}

TEST(PerformHTTPRequest, DeliversTheResponseToTheHandlerInOrder) {
    StartedSocketSystem();
    ScriptedHTTPServer server([](const std::string&) {
        // Bytes beyond the Content-Length are never handed out.
        return Reply{MakeHTTPReply("hello", "Server: Test\r\nX-Folded: a\r\n b\r\n") + "EXTRA"};
    });
    RecordingHttpHandler handler(URLOf(server, "/a/b?c=d#fragment"));
    handler.requestFields = {{"User-Agent", "KVRRelay"}};
    HTTPClientSession session;
    PerformHTTPRequest(handler, session, kTimeOut);

    EXPECT_EQ(handler.body, "hello");
    EXPECT_EQ(handler.head, "http/1.0 200 ok\rserver: test\rx-folded: a\r b\rcontent-length: 5\r");
    EXPECT_EQ(handler.calls,
              (std::vector<std::string>{"progress Looking up server", "progress Connecting to server",
                                        "progress Sending request", "status 200", "length 5", "head",
                                        "end head", "begin", "end"}));
    auto exchanges = server.Exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].request,
              "GET /a/b?c=d HTTP/1.0\r\nConnection: Keep-Alive\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
              "User-Agent: KVRRelay\r\n\r\n");
}

TEST(PerformHTTPRequest, ABodyWithoutLengthRunsToTheEndAndAnEmptyOneStillBeginsAndEnds) {
    StartedSocketSystem();
    ScriptedHTTPServer server([](const std::string& request) {
        if (request.find("/empty") != std::string::npos) return Reply{MakeHTTPReply("")};
        return Reply{"HTTP/1.0 200 OK\r\n\r\nto the end", false, true};
    });
    RecordingHttpHandler toTheEnd(URLOf(server));
    HTTPClientSession session;
    PerformHTTPRequest(toTheEnd, session, kTimeOut);
    EXPECT_EQ(toTheEnd.body, "to the end");

    RecordingHttpHandler empty(URLOf(server, "/empty"));
    PerformHTTPRequest(empty, session, kTimeOut);
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(std::vector<std::string>(empty.calls.end() - 2, empty.calls.end()),
              (std::vector<std::string>{"begin", "end"}));
}

TEST(PerformHTTPRequest, AResponseCutShortIsAShortResponse) {
    StartedSocketSystem();
    const std::string replies[] = {
        "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly fifty bytes",
        "HTTP/1.0 200 OK\r\nContent-Le",
        "",
    };
    for (const std::string& reply : replies) {
        ScriptedHTTPServer server([&](const std::string&) { return Reply{reply, false, true}; });
        RecordingHttpHandler handler(URLOf(server));
        HTTPClientSession session;
        EXPECT_THROW(PerformHTTPRequest(handler, session, kTimeOut), Http_err_SHORT_RESPONSE) << reply;
    }
}

TEST(PerformHTTPRequest, BadResponsesGiveTheirErrors) {
    StartedSocketSystem();
    ScriptedHTTPServer chunked([](const std::string&) {
        return Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"};
    });
    RecordingHttpHandler handler(URLOf(chunked));
    HTTPClientSession session;
    EXPECT_THROW(PerformHTTPRequest(handler, session, kTimeOut), Http_err_CHUNKED_TRANSFER);

    ScriptedHTTPServer endless([](const std::string&) {
        return Reply{"HTTP/1.0 200 OK\r\n" + std::string(70'000, 'x') + "\r\n\r\n", false, true};
    });
    RecordingHttpHandler endlessHandler(URLOf(endless));
    EXPECT_THROW(PerformHTTPRequest(endlessHandler, session, kTimeOut), ResponseHeadTooLarge);
    EXPECT_EQ(std::count(endlessHandler.calls.begin(), endlessHandler.calls.end(), "head"), 0);
}

TEST(PerformHTTPRequest, URLsItCannotUse) {
    StartedSocketSystem();
    HTTPClientSession session;
    RecordingHttpHandler ftp("ftp://h/");
    EXPECT_THROW(PerformHTTPRequest(ftp, session, kTimeOut), Http_err_PROTOCOL);
    RecordingHttpHandler noHost("http:///x");
    EXPECT_THROW(PerformHTTPRequest(noHost, session, kTimeOut), Http_err_BAD_SERVERNAME);
    RecordingHttpHandler unknown("http://no-such-host.invalid/x");
    EXPECT_THROW(PerformHTTPRequest(unknown, session, kTimeOut), Http_err_BAD_SERVERNAME);

    std::string closedURL;
    {
        ScriptedHTTPServer closed([](const std::string&) { return Reply{}; });
        closedURL = URLOf(closed);
    }
    RecordingHttpHandler refused(closedURL);
    EXPECT_THROW(PerformHTTPRequest(refused, session, kTimeOut), Http_err_SOCKET_CONNECT);
}

TEST(PerformHTTPRequest, RefusesRequestFieldsThatWouldSplitTheRequest) {
    StartedSocketSystem();
    ScriptedHTTPServer server([](const std::string&) { return Reply{MakeHTTPReply("x")}; });
    for (const auto& field :
         std::vector<std::pair<std::string, std::string>>{{"X-Value", "a\r\nX-Injected: 1"},
                                                          {"X-Value", std::string("a\0b", 3)},
                                                          {"X-Bad\r\nName", "v"}}) {
        RecordingHttpHandler handler(URLOf(server));
        handler.requestFields = {field};
        HTTPClientSession session;
        EXPECT_THROW(PerformHTTPRequest(handler, session, kTimeOut), UnsafeHeaderText);
    }
    RecordingHttpHandler target("http://127.0.0.1:" + std::to_string(server.Port()) + "/a\r\nX-Injected: 1");
    HTTPClientSession session;
    EXPECT_THROW(PerformHTTPRequest(target, session, kTimeOut), UnsafeHeaderText);
    EXPECT_TRUE(server.Exchanges().empty());
}

// A server that asks for credentials once with `challenge` and then answers 200, or 401 again when
// `always` is set.
ScriptedHTTPServer::Responder Challenging(std::string challenge, bool always = false) {
    return [challenge, always](const std::string& request) {
        if (!always && request.find("\r\nAuthorization: ") != std::string::npos)
            return Reply{MakeHTTPReply("secret")};
        return Reply{
            MakeHTTPReply("denied", "WWW-Authenticate: " + challenge + "\r\n", "HTTP/1.0 401 Unauthorized")};
    };
}

TEST(PerformHTTPRequest, AnswersA401WithTheServerCredentials) {
    StartedSocketSystem();
    ScriptedHTTPServer server(Challenging("Basic realm=\"r\""));
    RecordingHttpHandler handler(URLOf(server));
    HTTPClientSession session("", "", "", "Aladdin", "open sesame", "", 0, false, 0);
    PerformHTTPRequest(handler, session, kTimeOut);
    EXPECT_EQ(handler.body, "secret");
    EXPECT_EQ(std::count(handler.calls.begin(), handler.calls.end(), "head"), 1);  // the 401 is not delivered
    auto exchanges = server.Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_TRUE(HasField(exchanges[1].request, "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="));

    ScriptedHTTPServer digest(Challenging("Digest realm=\"r\", nonce=\"abc\", qop=\"auth\""));
    RecordingHttpHandler digestHandler(URLOf(digest, "/x?y=1"));
    PerformHTTPRequest(digestHandler, session, kTimeOut);
    ASSERT_EQ(digest.Exchanges().size(), 2u);
    EXPECT_NE(digest.Exchanges()[1].request.find("Authorization: Digest username=\"Aladdin\", realm=\"r\", "
                                                 "uri=\"/x?y=1\", nonce=\"abc\", qop=auth, nc="),
              std::string::npos);
}

TEST(PerformHTTPRequest, ASecond401AfterAnAnswerFailsTheAuthentication) {
    StartedSocketSystem();
    for (const char* challenge : {"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"abc\""}) {
        ScriptedHTTPServer server(Challenging(challenge, true));
        RecordingHttpHandler handler(URLOf(server));
        HTTPClientSession session("", "", "", "Aladdin", "open sesame", "", 0, false, 0);
        EXPECT_THROW(PerformHTTPRequest(handler, session, kTimeOut), Http_err_AuthenticationFailed)
            << challenge;
        EXPECT_EQ(server.Exchanges().size(), 2u);
    }
}

// The proxy's credentials go only to the proxy: a server reached directly that asks for them with a
// 407 never sees them.
TEST(PerformHTTPRequest, AServerAskingWithA407NeverGetsTheProxyCredentials) {
    StartedSocketSystem();
    ScriptedHTTPServer server([](const std::string&) {
        return Reply{MakeHTTPReply("denied", "Proxy-Authenticate: Basic realm=\"p\"\r\n",
                                   "HTTP/1.0 407 Proxy Authentication Required")};
    });
    RecordingHttpHandler handler(URLOf(server));  // 127.0.0.1 is never reached through the proxy
    HTTPClientSession session = ProxiedSession(server);
    EXPECT_THROW(PerformHTTPRequest(handler, session, kTimeOut), Http_err_AuthenticationFailed);
    auto exchanges = server.Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(RequestLine(exchanges[1].request), "GET /file HTTP/1.0");
    EXPECT_EQ(exchanges[1].request.find("Proxy-Authorization"), std::string::npos) << exchanges[1].request;
}

TEST(PerformHTTPRequest, GoesThroughTheProxyInTheAbsoluteForm) {
    StartedSocketSystem();
    ScriptedHTTPServer proxy([](const std::string&) { return Reply{MakeHTTPReply("via proxy")}; });
    HTTPClientSession session = ProxiedSession(proxy);
    RecordingHttpHandler handler("http://origin.invalid:8080/x");
    PerformHTTPRequest(handler, session, kTimeOut);
    EXPECT_EQ(handler.body, "via proxy");
    ASSERT_EQ(proxy.Exchanges().size(), 1u);
    EXPECT_EQ(RequestLine(proxy.Exchanges()[0].request), "GET http://origin.invalid:8080/x HTTP/1.0");
    EXPECT_TRUE(HasField(proxy.Exchanges()[0].request, "Proxy-Connection: Keep-Alive"));
    EXPECT_TRUE(HasField(proxy.Exchanges()[0].request, "Host: origin.invalid"));

    // A loopback target never goes through the proxy.
    ScriptedHTTPServer origin([](const std::string&) { return Reply{MakeHTTPReply("direct")}; });
    RecordingHttpHandler direct(URLOf(origin));
    PerformHTTPRequest(direct, session, kTimeOut);
    EXPECT_EQ(direct.body, "direct");
    EXPECT_EQ(proxy.Exchanges().size(), 1u);
}

// A proxy that asks for credentials with a chunked 407 on a kept connection, then relays.
ScriptedHTTPServer::Responder ChallengingProxy() {
    return [](const std::string& request) {
        if (request.find("\r\nProxy-Authorization: Basic ") != std::string::npos)
            return Reply{MakeHTTPReply("relayed")};
        return Reply{
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
            "Proxy-Authenticate: NTLM\r\nProxy-Connection: keep-alive\r\n"
            "Transfer-Encoding: chunked\r\n\r\n6\r\ndenied\r\n0\r\n\r\n",
            true};
    };
}

TEST(PerformHTTPRequest, AnswersAChunked407OnTheKeptConnectionAndKeepsTheBasicValue) {
    StartedSocketSystem();
    ScriptedHTTPServer proxy(ChallengingProxy());
    HTTPClientSession session = ProxiedSession(proxy);
    RecordingHttpHandler handler("http://origin.invalid/x");
    PerformHTTPRequest(handler, session, kTimeOut);
    EXPECT_EQ(handler.body, "relayed");
    ASSERT_EQ(proxy.Exchanges().size(), 2u);
    EXPECT_TRUE(proxy.WaitForClosedConnections(1));
    EXPECT_EQ(session.StoredProxyAuthorization(), "Basic cHJveHl1c2VyOnByb3h5cGFzcw==");

    // The next request sends the kept value before it is challenged.
    RecordingHttpHandler next("http://origin.invalid/y");
    PerformHTTPRequest(next, session, kTimeOut);
    ASSERT_EQ(proxy.Exchanges().size(), 3u);
    EXPECT_TRUE(
        HasField(proxy.Exchanges()[2].request, "Proxy-Authorization: Basic cHJveHl1c2VyOnByb3h5cGFzcw=="));

    // A loopback host bypasses the proxy: it never sees the proxy's credentials, and its 404 leaves the
    // kept value alone.
    ScriptedHTTPServer origin([](const std::string&) { return Reply{MakeHTTPReply("none", "", "HTTP/1.0 404 Not Found")}; });
    RecordingHttpHandler local(URLOf(origin));
    PerformHTTPRequest(local, session, kTimeOut);
    ASSERT_EQ(origin.Exchanges().size(), 1u);
    EXPECT_EQ(origin.Exchanges()[0].request.find("Proxy-Authorization"), std::string::npos);
    EXPECT_EQ(session.StoredProxyAuthorization(), "Basic cHJveHl1c2VyOnByb3h5cGFzcw==");
}

TEST(PerformHTTPRequest, HttpsThroughAProxyOpensATunnelFirst) {
    StartedSocketSystem();
    ScriptedHTTPServer proxy([](const std::string& request) {
        if (request.find("\r\nProxy-Authorization: ") == std::string::npos)
            return Reply{MakeHTTPReply("", "Proxy-Authenticate: Basic realm=\"p\"\r\n",
                                       "HTTP/1.0 407 Proxy Authentication Required")};
        return Reply{MakeHTTPReply("", "", "HTTP/1.0 403 Forbidden")};
    });
    HTTPClientSession session = ProxiedSession(proxy);
    RecordingHttpHandler handler("https://origin.invalid/x");
    EXPECT_THROW(PerformHTTPRequest(handler, session, kTimeOut), Http_err_PROXY_CONNECT);
    auto exchanges = proxy.Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(RequestLine(exchanges[0].request), "CONNECT origin.invalid:443 HTTP/1.0");
    EXPECT_TRUE(HasField(exchanges[1].request, "Proxy-Authorization: Basic cHJveHl1c2VyOnByb3h5cGFzcw=="));
    EXPECT_EQ(std::count(handler.calls.begin(), handler.calls.end(), "head"), 0);
    EXPECT_TRUE(session.StoredProxyAuthorization().empty());
}

}  // namespace

namespace {

// The arrival reports of a back channel, as the server reads them.
class RecordedArrivals : public ArrivalTimeReceiver {
  public:
    void ReceiveArrival(std::uint64_t offset, std::uint64_t bytes, std::uint64_t arrivalTime) override {
        EXPECT_EQ(offset, total);
        EXPECT_GE(arrivalTime, lastTime);
        total += bytes;
        lastTime = arrivalTime;
        ++records;
    }

    std::uint64_t total = 0;
    std::uint64_t lastTime = 0;
    int records = 0;
};

TEST(PerformHTTPRequest, ALargeBodyArrivesWholeAndItsArrivalIsReportedWhenAsked) {
    StartedSocketSystem();
    const std::string body = TenMebibytes();
    ScriptedHTTPServer server([&](const std::string& request) {
        std::string extra =
            request.find("/reported") != std::string::npos ? "x-kvr-sendbackchannel: 1\r\n" : "";
        return Reply{MakeHTTPReply(body, extra)};
    });
    HTTPClientSession session;
    RecordingHttpHandler plain(URLOf(server, "/plain"));
    PerformHTTPRequest(plain, session, kTimeOut);
    EXPECT_TRUE(plain.body == body);
    EXPECT_FALSE(plain.IsBackChannel());

    RecordingHttpHandler reported(URLOf(server, "/reported"));
    PerformHTTPRequest(reported, session, kTimeOut);
    EXPECT_TRUE(reported.body == body);
    ASSERT_TRUE(server.WaitForClosedConnections(2));
    auto exchanges = server.Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_TRUE(exchanges[0].afterReply.empty());

    // Records of the bytes received since the last one, which account for every byte after the
    // receive that completed the head.
    RecordedArrivals arrivals;
    ArrivalTimeReader reader(arrivals);
    ReceiveComplete(reader, ConstData(exchanges[1].afterReply));
    EXPECT_GT(arrivals.records, 1);
    std::uint64_t reportedBytes = arrivals.total;
    std::size_t replyLength = MakeHTTPReply(body, "x-kvr-sendbackchannel: 1\r\n").size();
    EXPECT_LE(reportedBytes, replyLength);
    EXPECT_GT(reportedBytes, replyLength - 4096);
}

}  // namespace

namespace {

// A proxy that authenticates with NTLM or Negotiate through a GSSAPI acceptor and gss-ntlmssp's user
// file, answering each leg with "Connection: keep-alive" as Squid does, and relaying once satisfied.
// A request without credentials starts a new handshake; a refused one is answered with the bare
// challenge again.
class SecurityProxy {
  public:
    SecurityProxy(const char* word, GSSAPIAcceptor::Mechanism mechanism)
        : m_word(word),
          m_mechanism(mechanism),
          m_server([this](const std::string& request) { return Answer(request); }) {}

    ScriptedHTTPServer& Server() { return m_server; }

  private:
    Reply Answer(const std::string& request) {
        std::lock_guard<std::mutex> guard(m_lock);
        const std::string field = "\r\nProxy-Authorization: " + m_word + " ";
        std::size_t at = request.find(field);
        if (at == std::string::npos) {
            m_acceptor = std::make_unique<GSSAPIAcceptor>(m_mechanism);
            return Challenge("");
        }
        std::size_t tokenStart = at + field.size();
        std::string token = Base64DecodeText(
            ConstData(request.substr(tokenStart, request.find("\r\n", tokenStart) - tokenStart)));
        std::string reply;
        switch (m_acceptor->Accept(token, reply)) {
            case GSSAPIAcceptor::State::Continue:
                return Challenge(" " + Base64EncodeText(ConstData(reply)));
            case GSSAPIAcceptor::State::Complete:
                return Reply{MakeHTTPReply("relayed for " + m_acceptor->InitiatorName())};
            case GSSAPIAcceptor::State::Failed:
                break;
        }
        return Challenge("");
    }

    Reply Challenge(const std::string& token) {
        return Reply{MakeHTTPReply("denied",
                                   "Proxy-Authenticate: " + m_word + token + "\r\nConnection: keep-alive\r\n",
                                   "HTTP/1.1 407 Proxy Authentication Required"),
                     true};
    }

    std::string m_word;
    GSSAPIAcceptor::Mechanism m_mechanism;
    std::mutex m_lock;
    std::unique_ptr<GSSAPIAcceptor> m_acceptor;
    ScriptedHTTPServer m_server;
};

class ThroughASecurityProxy : public testing::Test {
  protected:
    void SetUp() override {
        std::string missing = MissingNTLMSupport();
        if (!missing.empty()) GTEST_SKIP() << missing;
        StartedSocketSystem();
    }

    static HTTPClientSession Session(const ScriptedHTTPServer& proxy, const std::string& password) {
        return HTTPClientSession("relay", password, "KVRTEST", "", "", "127.0.0.1", proxy.Port(), false, 3);
    }

    NTLMUserFile m_users{"KVRTEST:relay:s3cret pass\n"};
};

TEST_F(ThroughASecurityProxy, TheLegsShareOneConnectionAndEveryRequestAuthenticatesAgain) {
    for (auto [word, mechanism] : {std::pair{"NTLM", GSSAPIAcceptor::Mechanism::NTLM},
                                   std::pair{"Negotiate", GSSAPIAcceptor::Mechanism::SPNEGO}}) {
        SCOPED_TRACE(word);
        SecurityProxy proxy(word, mechanism);
        HTTPClientSession session = Session(proxy.Server(), "s3cret pass");
        for (std::size_t request = 1; request <= 2; ++request) {
            RecordingHttpHandler handler("http://origin.invalid/x");
            PerformHTTPRequest(handler, session, kTimeOut);
            EXPECT_EQ(handler.body, "relayed for KVRTEST\\relay");
            EXPECT_EQ(session.AuthenticationScheme(), word);
            EXPECT_EQ(proxy.Server().AcceptedConnections(), request);
        }
        auto exchanges = proxy.Server().Exchanges();
        // Per request: the bare request, then the client's first and last messages (NTLM inside
        // SPNEGO takes as many).
        ASSERT_EQ(exchanges.size(), 6u);
        for (std::size_t first : {0, 3}) {
            EXPECT_EQ(exchanges[first].request.find("Proxy-Authorization"), std::string::npos);
            EXPECT_NE(
                exchanges[first + 1].request.find("\r\nProxy-Authorization: " + std::string(word) + " "),
                std::string::npos);
        }
        EXPECT_TRUE(session.StoredProxyAuthorization().empty());
    }
}

TEST_F(ThroughASecurityProxy, AWrongPasswordFailsAfterTheThirdMessage) {
    SecurityProxy proxy("NTLM", GSSAPIAcceptor::Mechanism::NTLM);
    HTTPClientSession session = Session(proxy.Server(), "wrong pass");
    RecordingHttpHandler handler("http://origin.invalid/x");
    EXPECT_THROW(PerformHTTPRequest(handler, session, kTimeOut), Http_err_AuthenticationFailed);
    EXPECT_EQ(proxy.Server().Exchanges().size(), 3u);
    EXPECT_TRUE(handler.body.empty());
}

}  // namespace

namespace {

// The stop event breaks off a request whose server never answers, at once rather than at the time-out.
TEST(PerformHTTPRequest, AStopEventBreaksOffAWaitingRequest) {
    StartedSocketSystem();
    SilentTCPListener silent;
    RecordingHttpHandler handler("http://127.0.0.1:" + std::to_string(silent.Port()) + "/hang");
    HTTPClientSession session;
    Event stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.Set();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(PerformHTTPRequest(handler, session, kTimeOut, stop), StopRequest);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    stopper.join();
}

TEST(PerformHTTPRequest, AnUnsetStopEventLetsTheRequestFinish) {
    StartedSocketSystem();
    ScriptedHTTPServer server([](const std::string&) { return Reply{MakeHTTPReply("hello")}; });
    RecordingHttpHandler handler(URLOf(server));
    HTTPClientSession session;
    Event stop;
    PerformHTTPRequest(handler, session, kTimeOut, stop);
    EXPECT_EQ(handler.body, "hello");
}

}  // namespace
