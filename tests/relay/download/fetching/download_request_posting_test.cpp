/*
 * Tests how download request targets are posted to the parent relay. UpstreamDownloadRequestURL
 * derives the post URL, and BatchDownloadRequests splits targets by a count of 1000 and by a body
 * size of kMostBytesPerPost. PostDownloadRequests posts each batch in order and returns the
 * responses up to the first batch that fails. A ScriptedHTTPServer stands in for the parent,
 * answering every posted target as Available and recording each exchange.
 */
#include "relay/download/fetching/download_request_posting.h"

#include <gtest/gtest.h>

#include <span>
#include <sstream>
#include <string>

#include "net/started_socket_system.h"
#include "relay/download/download_test_support.h"
#include "relay/download/fetching/versioned_object_list.h"
#include "support/captured_log.h"
#include "support/scripted_http_server.h"
#include "support/temporary_registry.h"

namespace {

using Reply = ScriptedHTTPServer::Reply;

DownloadRequestTarget Target(std::uint32_t index, std::size_t urlLength = 10) {
    // All targets share action 12; urlLength sets the number of 'u' characters and so each
    // target's line length in a body.
    return DownloadRequestTarget::Indexed(12, index, "http://site/" + std::string(urlLength, 'u'));
}

std::vector<DownloadRequestTarget> Targets(std::uint32_t count, std::size_t urlLength = 10) {
    std::vector<DownloadRequestTarget> targets;
    // Indexes run from 1 to count, so the target at position n has index n + 1.
    for (std::uint32_t index = 1; index <= count; ++index) targets.push_back(Target(index, urlLength));
    return targets;
}

// The body of a request as the scripted server received it.
std::string BodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// The parent's answer to a posted body: each target Available, in the order posted.
std::string AnswerAllAvailable(const std::string& request) {
    // The reply opens with a line "0", then gives one Available response per target in the posted
    // order.
    std::string reply = "0\n";
    std::istringstream lines(BodyOf(request));
    std::string line;
    // The body's first line is not a target, so it is skipped before parsing.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        const DownloadRequestTarget target = ParseDownloadRequestTarget(line);
        reply += FormatDownloadResponse({.hash = std::nullopt, .actionID = target.GetActionID(),
                                         .index = target.GetIndex(), .status = DownloadResponseStatus::Available}) +
                 "\n";
    }
    return reply;
}

TEST(UpstreamDownloadRequestURL, AppendsThePlugInNameToTheParentURL) {
    EXPECT_EQ(UpstreamDownloadRequestURL("http://parent:52311"), "http://parent:52311/DownloadRequest");
    // A trailing slash is not doubled.
    EXPECT_EQ(UpstreamDownloadRequestURL("http://parent:52311/"), "http://parent:52311/DownloadRequest");
    // An empty URL, one with no scheme and one with no host all throw NoParentRelayURL.
    for (const char* bad : {"", "parent", "http://"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(UpstreamDownloadRequestURL(bad), NoParentRelayURL);
    }
}

TEST(BatchDownloadRequests, CutsAtTheTargetCountAndTheBodySize) {
    const auto sizes = [](const std::vector<std::span<const DownloadRequestTarget>>& batches) {
        std::vector<std::size_t> counts;
        for (const auto& batch : batches) counts.push_back(batch.size());
        return counts;
    };
    // No targets give no batches.
    EXPECT_EQ(sizes(BatchDownloadRequests({})), std::vector<std::size_t>{});
    // The count limit alone: 2500 short targets give 1000, 1000 and 500.
    EXPECT_EQ(sizes(BatchDownloadRequests(Targets(2500))), (std::vector<std::size_t>{1000, 1000, 500}));
    // Lines of 1.5 MiB: two fit in 4 MiB, a third does not.
    EXPECT_EQ(sizes(BatchDownloadRequests(Targets(5, 1'500'000))), (std::vector<std::size_t>{2, 2, 1}));
    // A target longer than a whole batch goes alone.
    std::vector<DownloadRequestTarget> oversized = {Target(1), Target(2, 5'000'000), Target(3)};
    EXPECT_EQ(sizes(BatchDownloadRequests(oversized)), (std::vector<std::size_t>{1, 1, 1}));
    const std::vector<DownloadRequestTarget> longLines = Targets(3000, 1'000);
    // 3000 targets with 1000-character URLs are cut by count, about 1 MB per batch; each batch
    // body, written as it would be posted, stays within kMostBytesPerPost.
    for (const auto& batch : BatchDownloadRequests(longLines)) {
        std::string body;
        StringReceiver text(body);
        WriteDownloadRequestTargetList(batch, text);
        EXPECT_LE(body.size(), kMostBytesPerPost);
    }
}

// Test labels: PostDownloadRequestsTest tsan
class PostDownloadRequestsTest : public ::testing::Test {
  protected:
    // Started once for the whole suite before any test opens a socket.
    static void SetUpTestSuite() { StartedSocketSystem(); }

    // Posts to the scripted server's port with a default parent configuration, the standard time
    // limit and a stop functor that never asks to stop.
    std::vector<DownloadResponse> Post(const ScriptedHTTPServer& server, const std::vector<DownloadRequestTarget>& targets) {
        const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/DownloadRequest";
        const ParentRelayConfiguration parent;
        GetStopFunctor neverStop;
        return PostDownloadRequests(targets, url, parent, kDownloadRequestTimeLimit, neverStop);
    }

    TemporaryRegistry m_registry;
};

TEST_F(PostDownloadRequestsTest, PostsTheTargetsAndReadsTheParentsResponses) {
    ScriptedHTTPServer parent([](const std::string& request) { return Reply{MakeHTTPReply(AnswerAllAvailable(request))}; });
    const std::vector<DownloadResponse> responses = Post(parent, Targets(3));
    ASSERT_EQ(responses.size(), 3u);
    // Responses keep the posted order, so the third carries index 3.
    EXPECT_EQ(responses[2].index, 3u);
    const std::string request = parent.Exchanges().at(0).request;
    EXPECT_TRUE(request.starts_with("POST /DownloadRequest HTTP/1.")) << request;
    std::string expectedBody;
    StringReceiver text(expectedBody);
    WriteDownloadRequestTargetList(Targets(3), text);
    // The body posted is exactly the target list writer's output for the same targets.
    EXPECT_EQ(BodyOf(request), expectedBody);
}

TEST_F(PostDownloadRequestsTest, AnswersEveryBatchInOrderUpToTheFirstThatFails) {
    ScriptedHTTPServer parent([](const std::string& request) { return Reply{MakeHTTPReply(AnswerAllAvailable(request))}; });
    // 2500 targets are posted as three batches, and the responses are joined in batch order, so
    // response 1000 is the first of the second batch, index 1001.
    std::vector<DownloadResponse> responses = Post(parent, Targets(2500));
    ASSERT_EQ(responses.size(), 2500u);
    EXPECT_EQ(responses[1000].index, 1001u);
    EXPECT_EQ(parent.Exchanges().size(), 3u);

    const struct {
        const char* name;
        std::string reply;
    } failures[] = {
        {"a refusal", MakeHTTPReply("", "", "HTTP/1.0 500 Internal Server Error")},
        {"a reply that does not read", MakeHTTPReply("0\nnot a response\n")},
        {"a lost connection", ""},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        // posted counts the requests this server has answered; the second one gets the failing
        // reply.
        ScriptedHTTPServer failing([&, posted = 0](const std::string& request) mutable {
            return Reply{++posted == 2 ? failure.reply : MakeHTTPReply(AnswerAllAvailable(request))};
        });
        responses = Post(failing, Targets(2500));
        // Only the first batch's 1000 responses come back, and the third batch is never posted, so
        // there are just two exchanges.
        EXPECT_EQ(responses.size(), 1000u);
        EXPECT_EQ(failing.Exchanges().size(), 2u);
    }
}

// A reply larger than any answer to a batch could be is not taken in: the exchange ends there, as
// after a refusal, and the log says why.
TEST_F(PostDownloadRequestsTest, AReplyOverTheLimitEndsTheExchange) {
    CapturedLog log;
    ScriptedHTTPServer parent([posted = 0](const std::string& request) mutable {
        if (++posted == 1) return Reply{MakeHTTPReply(AnswerAllAvailable(request))};
        std::string reply = AnswerAllAvailable(request);
        // Pads the second answer with newlines to one byte over kMostDownloadResponseBytes, which
        // the log line shows as 4194304.
        reply.append(kMostDownloadResponseBytes + 1 - reply.size(), '\n');
        return Reply{MakeHTTPReply(reply)};
    });
    // The first batch's 1000 responses are kept; the oversized reply yields none and ends the
    // exchange before the third batch.
    EXPECT_EQ(Post(parent, Targets(2500)).size(), 1000u);
    EXPECT_EQ(parent.Exchanges().size(), 2u);
    EXPECT_EQ(
        log.LinesStartingWith("critical: DownloadRequest: the parent's reply is larger than the limit of "
                              "4194304 bytes")
            .size(),
        1u);
}

TEST_F(PostDownloadRequestsTest, AParentThatCannotBeReachedAnswersNothing) {
    const ParentRelayConfiguration parent;
    GetStopFunctor neverStop;
    // A loopback port with no listener, so the connection is refused.
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/DownloadRequest";
    // An unreachable parent yields an empty result instead of an exception.
    EXPECT_TRUE(PostDownloadRequests(Targets(3), url, parent, kDownloadRequestTimeLimit, neverStop).empty());
}

}  // namespace
