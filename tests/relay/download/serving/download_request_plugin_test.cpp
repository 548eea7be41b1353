#include "relay/download/serving/download_request_plugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "../../../http/http_test_support.h"
#include "net/started_socket_system.h"
#include "relay/download/download_manager_fixture.h"
#include "support/captured_log.h"
#include "support/eventually.h"

namespace {

constexpr const char* kPath = "/cgi-bin/DownloadRequest";

std::string PostHead(std::size_t bodyBytes) {
    return std::string("POST ") + kPath +
           " HTTP/1.0\r\nHost: relay\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n\r\n";
}

// A list of hundreds of thousands of targets is tested whole before the first byte of its reply: on
// a loaded machine under a sanitizer that takes minutes, so the reply is awaited for up to five.
std::string Post(std::uint16_t port, const std::string& body) {
    return Exchange(port, PostHead(body.size()) + body, 300'000);
}

std::string BodyOf(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::string Text(const DownloadRequestTarget& target) { return downloadRequestTargetText(target); }

// A body of URL requests for the actions, and the texts of those targets in target order.
std::string ActionsBody(const std::vector<std::uint32_t>& actions) {
    std::string body = "0\n";
    for (std::uint32_t action : actions) body += Text(DownloadRequestTarget::URLRequest(action)) + "\n";
    return body;
}
// `count` actions in a row from `first`.
std::vector<std::uint32_t> ActionsFrom(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint32_t> actions(count);
    std::iota(actions.begin(), actions.end(), first);
    return actions;
}
// The list padded with empty lines (which a reader skips) to `bytes`.
std::string Padded(std::string list, std::size_t bytes) {
    list.resize(bytes, '\n');
    return list;
}
std::vector<std::string> ActionTexts(const std::vector<std::uint32_t>& actions) {
    std::vector<std::string> texts;
    for (std::uint32_t action : actions) texts.push_back(Text(DownloadRequestTarget::URLRequest(action)));
    return texts;
}

// Test labels: DownloadRequestPlugInTest tsan
// The plug-in served over loopback, handing its targets to the fixture's manager.
class DownloadRequestPlugInTest : public DownloadManagerFixture {
  protected:
    static void SetUpTestSuite() {
        DownloadManagerFixture::SetUpTestSuite();
        StartedSocketSystem();
    }

    DownloadRequestPlugInTest() {
        RegisterPlugInNames(m_table, m_plugIn);
        m_server = std::make_unique<RunningServer>(m_serverSettings, m_table);
    }

    std::uint16_t Port() const { return m_server->Port(); }
    // The texts of the targets the manager asked the parent for, request after request.
    std::vector<std::vector<std::string>> AskedOfTheParent() {
        Manager().DoWork();
        return m_upstream.requests;
    }

    const std::string m_content = "cached bytes";
    const DownloadRequestTarget m_cached =
        DownloadRequestTarget::Dynamic(30, Sha1Of(m_content), m_content.size(), "http://site/cached");
    const DownloadRequestTarget m_missing = DownloadRequestTarget::Dynamic(31, FilledDigest(1), 5, "http://site/missing");
    HTTPServerSettings m_serverSettings = TestServerSettings();
    FreedMemoryHandBack m_freedMemory{m_stop};
    DownloadRequestPlugIn m_plugIn{m_settings, Manager(), m_freedMemory};
    PlugInPathTable m_table;
    std::unique_ptr<RunningServer> m_server;  // last: it goes first
};

TEST_F(DownloadRequestPlugInTest, IsNamedForItsPathAndRunsThreaded) {
    EXPECT_EQ(m_plugIn.Names(), (std::vector<std::string>{"DownloadRequest", "cgi-bin/DownloadRequest"}));
    EXPECT_TRUE(m_plugIn.IsThreaded());
}

TEST_F(DownloadRequestPlugInTest, AnswersOnlyPosts) {
    const std::string reply = Exchange(Port(), std::string("GET ") + kPath + " HTTP/1.0\r\nHost: relay\r\n\r\n");
    EXPECT_EQ(StatusLineOf(reply), "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(BodyOf(reply), "Error: this script only accepts POST operations\r\n\r\nDownloadRequestPlugIn\r\nVersion 8.0.627.0");
    const std::string posted = Post(Port(), "0\n");
    EXPECT_EQ(StatusLineOf(posted), "HTTP/1.1 200 OK");
    EXPECT_EQ(BodyOf(posted), "0\n");
}

// Each target is answered in the order posted: Available from the cache, InProcess otherwise; those
// go to the parent at every request, and a cached target without a row is recorded once.
TEST_F(DownloadRequestPlugInTest, AnswersEachTargetFromTheCacheAndAsksTheParentForTheRest) {
    InSha1Folder(m_content);
    WriteAgedFile(Downloads("ActionURLs/dl_32"), "+\n32\n", 0);
    const std::string body = "0\n" + Text(m_missing) + "\n" + Text(m_cached) + "\n" +
                             Text(DownloadRequestTarget::URLRequest(32)) + "\n";
    const std::string answer = "0\naid=31,index=null,hash=" + FilledDigest(1).ToHex() +
                               ",status=InProcess\naid=30,index=null,hash=" + Sha1Of(m_content).ToHex() +
                               ",status=Available\naid=32,index=null,hash=null,status=Available\n";
    EXPECT_EQ(BodyOf(Post(Port(), body)), answer);
    EXPECT_EQ(AskedOfTheParent(), std::vector<std::vector<std::string>>{{Text(m_missing)}});
    EXPECT_EQ(StateOf(m_cached), "COMPLETED");

    // Asked again, the missing target goes to the manager again; with no retry time it is due at once.
    WriteSettings({{"_KVRGather_Download_RetryMinutes", "0"}});
    m_upstream.requests.clear();
    EXPECT_EQ(BodyOf(Post(Port(), body)), answer);
    EXPECT_EQ(AskedOfTheParent(), std::vector<std::vector<std::string>>{{Text(m_missing)}});
}

TEST_F(DownloadRequestPlugInTest, ABodyThatIsNoTargetListIsRefusedWhole) {
    const struct {
        const char* name;
        std::string body;
        std::string answer;
    } cases[] = {
        {"no version line", "", "class InvalidObjectListVersion"},
        {"a line that is no target", "0\n" + Text(m_missing) + "\naid=7\n", "class NextValueException"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = Post(Port(), c.body);
        EXPECT_EQ(StatusLineOf(reply), "HTTP/1.1 500 Internal Error");
        EXPECT_EQ(BodyOf(reply), c.answer);
    }
    EXPECT_TRUE(AskedOfTheParent().empty());
}

// Refused before anything is looked up: a body over 16 MiB, by its length alone. Every target a body
// within that holds is answered, in order, however many there are: a child's list just under 16 MiB
// of the shortest targets, far more than may wait for the manager, comes in whole.
TEST_F(DownloadRequestPlugInTest, RefusesOnlyABodyOver16MiBWith413) {
    // The server holds the first 64 KiB of a body before the plug-in takes the request.
    const std::string head = std::string("POST ") + kPath + " HTTP/1.0\r\nHost: relay\r\nContent-Length: 16777217\r\n\r\n0\n";
    const std::string tooLong = Exchange(Port(), head + std::string(64 * 1024, '\n'));
    EXPECT_EQ(StatusLineOf(tooLong), "HTTP/1.1 413 Request Entity Too Large");
    EXPECT_TRUE(AskedOfTheParent().empty());

    constexpr std::uint32_t kTargets = 322'559;
    const std::vector<std::uint32_t> actions = ActionsFrom(1'000'000, kTargets);
    const std::string body = ActionsBody(actions);
    ASSERT_LT(body.size(), DownloadRequestPlugIn::kMostBodyBytes);
    std::string expected = "0\n";
    for (std::uint32_t action : actions) expected += "aid=" + std::to_string(action) + ",index=null,hash=null,status=InProcess\n";
    const std::string reply = Post(Port(), body);
    ASSERT_EQ(StatusLineOf(reply), "HTTP/1.1 200 OK");
    EXPECT_TRUE(BodyOf(reply) == expected) << BodyOf(reply).size() << " bytes, not " << expected.size();
    EXPECT_EQ(Manager().CountWaitingRequestedTargets(), kTargets);
}

// A child relay's list may hold hundreds of thousands of targets: the "performance" log names the
// first five, and a longer list gets one line more that counts its targets by their answer.
TEST_F(DownloadRequestPlugInTest, ALongListLogsItsFirstFiveTargetsAndOneLineThatCountsThemAll) {
    InSha1Folder(m_content);
    const struct {
        const char* name;
        std::uint32_t missing;
        std::vector<std::string> summary;
    } cases[] = {
        {"four and a cached one", 4, {}},
        {"twelve and a cached one",
         12,
         {"performance: Processing download request: 13 targets, 1 available, 12 in process, 0 failed; "
          "the first 5 logged one by one"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log({"critical", "performance"});
        std::vector<std::uint32_t> actions;
        for (std::uint32_t action = 1; action <= c.missing; ++action) actions.push_back(100 + action);
        const std::string body = ActionsBody(actions) + Text(m_cached) + "\n";
        EXPECT_EQ(StatusLineOf(Post(Port(), body)), "HTTP/1.1 200 OK");

        std::vector<std::string> expected;
        for (std::uint32_t line = 0; line < 5; ++line) {
            const std::string target =
                line < c.missing ? Text(DownloadRequestTarget::URLRequest(101 + line)) : Text(m_cached);
            expected.push_back("performance: Processing download request: {" + target + "}");
        }
        expected.insert(expected.end(), c.summary.begin(), c.summary.end());
        EXPECT_EQ(log.LinesStartingWith("performance: Processing download request: "), expected);
    }
}

// A child that posts its list again before the manager took it adds nothing: the state database and
// the parent see each target once, even with no retry time, when a second look would ask again.
TEST_F(DownloadRequestPlugInTest, ARepeatedListAddsNothingToTheManager) {
    WriteSettings({{"_KVRGather_Download_RetryMinutes", "0"}});
    CapturedLog log;
    const std::string body = ActionsBody({41, 40});
    EXPECT_EQ(StatusLineOf(Post(Port(), body)), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLineOf(Post(Port(), body)), "HTTP/1.1 200 OK");
    EXPECT_EQ(AskedOfTheParent(), std::vector<std::vector<std::string>>{ActionTexts({40, 41})});
    EXPECT_EQ(log.LinesStartingWith("debug: DownloadState: download {aid=40,"),
              std::vector<std::string>{"debug: DownloadState: download {aid=40,index=null,sha1=null,size=null,url=null} "
                                       "changed from no state to REQUEST_SUBMITTED"});
}

// While more targets than the bound wait for the manager, a body is answered 503 and none of its
// targets is taken; what was taken before is all asked of the parent. At the bound, one more list
// comes in whole.
TEST_F(DownloadRequestPlugInTest, ABodyThatComesWhileMoreThanTheBoundWaitsIsRefused) {
    WriteSettings({{"_KVRGather_Download_MaxWaitingTargets", "3"}});
    EXPECT_EQ(StatusLineOf(Post(Port(), ActionsBody({40, 41, 42}))), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLineOf(Post(Port(), ActionsBody({43, 44}))), "HTTP/1.1 200 OK");
    const std::string refused = Post(Port(), ActionsBody({45, 40}));
    EXPECT_EQ(StatusLineOf(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(BodyOf(refused),
              "Error: the relay is busy: more than 3 download targets wait to be asked of its parent; ask again later");
    EXPECT_EQ(AskedOfTheParent(), std::vector<std::vector<std::string>>{ActionTexts({40, 41, 42, 43, 44})});
    EXPECT_EQ(StateOf(DownloadRequestTarget::URLRequest(45)), "none");

    EXPECT_EQ(StatusLineOf(Post(Port(), ActionsBody({45}))), "HTTP/1.1 200 OK");
}

// Large bodies being read hold their length out of a budget of 256 MiB: past it a large body is
// answered 503 as soon as its head is in, before its body is read; a small one still comes in. Here
// the bodies hold it by sending their first 64 KiB (what the server takes before the plug-in does)
// and waiting. Once one of them goes, a large body comes in again.
TEST_F(DownloadRequestPlugInTest, ALargeBodyIsRefusedUnreadWhileTheBodiesInFlightFillTheBudget) {
    const std::string large = "0\n" + std::string(DownloadRequestPlugIn::kMostBodyBytes - 2, '\n');
    const std::string head = PostHead(large.size());
    std::vector<SocketHandle> reading;
    for (std::uint64_t held = 0; held < DownloadRequestAdmission::kMostBodyBytesInFlight; held += large.size()) {
        reading.push_back(ConnectTo("127.0.0.1", Port()));
        SendAll(reading.back().Get(), head + large.substr(0, 64 * 1024));
    }
    const auto running = [&] { return m_plugIn.RunningThreads() == static_cast<int>(reading.size()); };
    ASSERT_TRUE(Eventually(running));
    const std::string refused = Post(Port(), large);
    EXPECT_EQ(StatusLineOf(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(BodyOf(refused), "Error: the relay is busy reading other download requests; ask again later");
    EXPECT_EQ(StatusLineOf(Post(Port(), ActionsBody({40}))), "HTTP/1.1 200 OK");

    reading.pop_back();
    ASSERT_TRUE(Eventually(running));
    const std::string taken = Post(Port(), large);
    EXPECT_EQ(StatusLineOf(taken), "HTTP/1.1 200 OK");
    EXPECT_EQ(BodyOf(taken), "0\n");
}

// A client that posts a large list and then reads none of its answer (a small receive window, the
// connection left open) keeps no later list out: once its body is read and packed, it holds no share
// of the budget of bodies being read, and once its targets are handed over, none of the targets that
// may wait. Here its answer (8 MB) waits while fifteen other large bodies are being read, and one
// more large list with a target still comes in.
TEST_F(DownloadRequestPlugInTest, AClientThatReadsNoneOfItsAnswerKeepsNoLaterListOut) {
    constexpr std::uint32_t kTargets = 160'000;
    WriteSettings({{"_KVRGather_Download_MaxWaitingTargets", std::to_string(kTargets)}});
    const std::vector<std::uint32_t> actions = ActionsFrom(1'000'000, kTargets);
    const std::string stalledBody = Padded(ActionsBody(actions), DownloadRequestPlugIn::kMostBodyBytes - 1);
    SocketHandle stalled = ConnectTo("127.0.0.1", Port(), 4096);
    SendAll(stalled.Get(), PostHead(stalledBody.size()) + stalledBody);
    // Every target is handed over before the first byte of the answer.
    const auto handedOver = [&] { return Manager().CountWaitingRequestedTargets() == kTargets; };
    ASSERT_TRUE(Eventually(handedOver, std::chrono::minutes(5)));

    const std::string large = Padded("0\n", DownloadRequestPlugIn::kMostBodyBytes);
    std::vector<SocketHandle> reading;
    for (int body = 0; body < 15; ++body) {
        reading.push_back(ConnectTo("127.0.0.1", Port()));
        SendAll(reading.back().Get(), PostHead(large.size()) + large.substr(0, 64 * 1024));
    }
    ASSERT_TRUE(Eventually([&] { return m_plugIn.RunningThreads() == 16; }));
    const std::string taken = Post(Port(), Padded(ActionsBody({40}), DownloadRequestPlugIn::kMostBodyBytes));
    EXPECT_EQ(StatusLineOf(taken), "HTTP/1.1 200 OK");
    EXPECT_EQ(BodyOf(taken), "0\naid=40,index=null,hash=null,status=InProcess\n");
}

// A stop ends a long list's tests between two hand-overs to the manager: the relay's stop waits for
// no more of the list, and the request gets no reply.
TEST_F(DownloadRequestPlugInTest, AStopEndsALongListBetweenTwoHandOvers) {
    constexpr std::uint32_t kTargets = 160'000;
    WriteSettings({{"_KVRGather_Download_MaxWaitingTargets", std::to_string(kTargets)}});
    const std::vector<std::uint32_t> actions = ActionsFrom(1'000'000, kTargets);
    const std::string body = ActionsBody(actions);
    SocketHandle client = ConnectTo("127.0.0.1", Port());
    SendAll(client.Get(), PostHead(body.size()) + body);
    ASSERT_TRUE(
        Eventually([&] { return Manager().CountWaitingRequestedTargets() != 0; }, std::chrono::minutes(5)));

    m_server.reset();  // stops the server and waits for its plug-in threads
    EXPECT_LT(Manager().CountWaitingRequestedTargets(), kTargets);
    EXPECT_EQ(StatusLineOf(ReceiveUntilClosed(client.Get())), "");
}

}  // namespace
