// The gather fetcher over both transports, against a scripted loopback parent: the flag of
// SetUseUrlMoniker on (libcurl) and off (the socket client).
#include "relay/gather/gathering/url_fetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/event.h"
#include "http/get_stop_functor.h"
#include "http/header_handler.h"
#include "http/http_client_session.h"
#include "net/started_socket_system.h"
#include "support/python_origin.h"
#include "support/scripted_parent.h"
#include "support/temporary_folder.h"
#include "support/temporary_registry.h"

namespace {

// Each row pins one mapping from the socket client's result and status to a FetchResult;
// httpStatusKnown is set only when the client result is zero.
TEST(SocketFetchResult, MapsTheClientsResultsAndStatus) {
    struct Case {
        int clientResult;
        int httpStatus;
        std::int32_t code;
        std::string message;
    };
    // Code 24 is the common outcome, even with a 407 status. The exceptions are -100, which gives
    // 4 with no message; -20 and -2, which give 2; and -23, -27 and -14, which give 13. A zero
    // result with a non-200 status gives 24 and names the status.
    const Case cases[] = {
        {0, 200, 0, "http://p/x"},
        {0, 404, 24, "'http://p/x' http failure code 404"},
        {-1, 0, 24, "winsock error -1"},
        {-3, 0, 24, "winsock error -3"},
        {-13, 0, 24, "winsock error -13"},
        {-21, 407, 24, "winsock error -21"},
        {-101, 0, 24, "winsock error -101"},
        {-100, 0, 4, ""},
        {-20, 0, 2, "missing url"},
        {-2, 0, 2, "http://p/x"},
        {-23, 0, 13, "winsock error -23"},
        {-27, 0, 13, "winsock error -27"},
        {-14, 0, 13, "winsock error -14"},
    };
    for (const Case& c : cases) {
        const FetchResult result = SocketFetchResult("http://p/x", c.clientResult, c.httpStatus);
        EXPECT_EQ(result.resultCode, c.code) << c.clientResult;
        EXPECT_EQ(result.message, c.message) << c.clientResult;
        EXPECT_EQ(result.httpStatusKnown, c.clientResult == 0) << c.clientResult;
    }
}

class URLFetcherTest : public ::testing::TestWithParam<bool> {
  protected:
    // The parameter picks the transport: true for libcurl, false for the socket client.
    URLFetcherTest() {
        StartedSocketSystem();
        SetUseUrlMoniker(GetParam());
    }
    // Both settings are global, so they are reset here: later tests in the process see the moniker
    // flag on and no credentials.
    ~URLFetcherTest() override {
        SetUseUrlMoniker(true);
        SetUrlMonikerCredentials("", "");
    }

    // A fresh handler, session and fetcher on every call; only m_destination persists between
    // fetches.
    FetchResult Fetch(const std::string& url, GetStopFunctor& stop) {
        HeaderHandler handler(nullptr, "Veltra KVRGather");
        HTTPClientSession session;
        URLFetcher fetcher(url);
        return fetcher.GetURL(m_destination, handler, session, stop);
    }
    // m_never is a default GetStopFunctor, which these tests use as one that never asks to stop.
    FetchResult Fetch(const std::string& url) { return Fetch(url, m_never); }
    std::string Destination() const { return ReadWholeFile(m_destination.ToString()); }

    TemporaryRegistry m_registry;
    TemporaryFolder m_folder;
    // Built from m_folder, so it must stay declared after m_folder.
    FileLocation m_destination{(m_folder / "fetched").c_str()};
    GetStopFunctor m_never;
    ScriptedParent m_parent;
};

TEST_P(URLFetcherTest, A200LandsInTheDestination) {
    m_parent.Serve("/site/__fullsite", "the archive");
    const FetchResult result = Fetch(m_parent.URL("/site/__fullsite"));
    EXPECT_TRUE(result.IsSuccessful()) << result.FullText();
    EXPECT_EQ(result.message, m_parent.URL("/site/__fullsite"));
    EXPECT_EQ(Destination(), "the archive");
}

// The error page never takes the destination's place: a file whose presence counts would otherwise
// hold it.
TEST_P(URLFetcherTest, AnotherStatusIsAnHTTPFailureThatLeavesTheDestinationAsItWas) {
    // Seeded so the test can tell that a failed fetch leaves the earlier file untouched.
    WriteWholeFile(m_destination.ToString(), "earlier content");
    m_parent.ServeStatus("/site/moved", "HTTP/1.0 304 Not Modified");
    struct Case {
        std::string path;
        int status;
        std::string text;
    };
    const Case cases[] = {
        {"/site/missing", 404, "General transport failure."},
        {"/site/moved", 304, "HTTP 304 Error (Cache prevents delivery of new data)"},
    };
    for (const Case& c : cases) {
        const FetchResult result = Fetch(m_parent.URL(c.path));
        EXPECT_EQ(result.resultCode, 24) << c.path;
        // FullText joins a status-specific description to the message that names the URL and code,
        // separated by CRLF.
        EXPECT_EQ(result.FullText(),
                  c.text + "\r\n'" + m_parent.URL(c.path) + "' http failure code " + std::to_string(c.status));
        EXPECT_TRUE(result.httpStatusKnown);
        EXPECT_EQ(Destination(), "earlier content");
    }
    // The folder must hold exactly one entry, the seeded destination: no temporary download file
    // may outlive a failure.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.Path()), {}), 1) << "a temporary file left";
}

// The libcurl path tries a failed transfer three times in all; the socket path once.
TEST_P(URLFetcherTest, ATransportFailureIsCode24AfterItsAttempts) {
    // The parent closes each connection without answering, so every attempt is a transport
    // failure.
    m_parent.Drop("/site/dropped");
    const FetchResult result = Fetch(m_parent.URL("/site/dropped"));
    EXPECT_EQ(result.resultCode, 24) << result.FullText();
    EXPECT_FALSE(result.httpStatusKnown);
    EXPECT_FALSE(result.message.empty());
    // With the parameter true (libcurl) the parent accepts three connections; with the socket
    // client, one.
    EXPECT_EQ(m_parent.AcceptedConnections(), GetParam() ? 3u : 1u);
}

// Test labels: URLFetcherTest.AStopDuringAHungFetchReturnsPromptlyAsInterrupted tsan
TEST_P(URLFetcherTest, AStopDuringAHungFetchReturnsPromptlyAsInterrupted) {
    m_parent.Hang("/site/__fullsite");
    Event stopEvent;
    EventStopFunctor stop(stopEvent);
    // Sets the stop event after 200 ms, while the fetch is blocked on the hung response.
    std::thread stopper([&stopEvent] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stopEvent.Set();
    });
    const auto start = std::chrono::steady_clock::now();
    const FetchResult result = Fetch(m_parent.URL("/site/__fullsite"), stop);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_TRUE(result.IsInterrupted()) << result.FullText();
    // Two seconds bounds the return after a stop at 200 ms, so the fetch must notice the stop
    // rather than wait on the server.
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    // An interrupted fetch leaves no destination file behind.
    EXPECT_FALSE(std::filesystem::exists(m_destination.ToString()));
}

TEST_P(URLFetcherTest, ADestinationThatCannotBeWrittenIsALocalFileFailure) {
    m_parent.Serve("/site/a", "a");
    // The missing subfolder makes the destination unwritable.
    m_destination = FileLocation((m_folder / "missing/fetched").c_str());
    const FetchResult result = Fetch(m_parent.URL("/site/a"));
    EXPECT_EQ(result.resultCode, 23) << result.FullText();
    // The parent saw no request, so the destination is checked before any connection is made.
    EXPECT_EQ(m_parent.Requests().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, URLFetcherTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Names each instance after its transport, so each test shows up once
                             // as URLMoniker and once as Socket.
                             return info.param ? "URLMoniker" : "Socket";
                         });

// The URL-moniker credentials answer the server's challenge; the flag is read when a fetcher is made.
TEST(URLFetcher, TheURLMonikerCredentialsAnswerAServersChallenge) {
    TemporaryRegistry registry;
    TemporaryFolder folder;
    PythonOrigin origin;
    const FileLocation destination((folder / "body").c_str());
    GetStopFunctor never;
    // Each call builds a fresh handler and session, so the credentials set between the calls are
    // the only difference.
    const auto fetch = [&] {
        HeaderHandler handler(nullptr, "Veltra KVRGather");
        HTTPClientSession session;
        return FetchURLForGather(ByteString(ConstData(std::string_view(origin.URL("/basic")))), destination, handler,
                                 session, never);
    };
    SetUseUrlMoniker(true);
    // Without credentials, the origin's challenge comes back as a 401 status.
    EXPECT_EQ(fetch().httpStatus, 401);
    SetUrlMonikerCredentials(PythonOrigin::kUser, PythonOrigin::kPassword);
    const FetchResult result = fetch();
    // Cleared before the checks so no later test inherits the credentials.
    SetUrlMonikerCredentials("", "");
    EXPECT_TRUE(result.IsSuccessful()) << result.FullText();
    EXPECT_EQ(ReadWholeFile(destination.ToString()), "authorized");
}

}  // namespace
