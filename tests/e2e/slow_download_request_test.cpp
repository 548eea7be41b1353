// Child relays slow to send their download requests to the DownloadRequest plug-in of a running
// relay, or to take its replies: they must never keep other clients waiting.
//
// The runs are short, with a read time-out of 10 s (tests/e2e/slow_body_run.h) or a write time-out
// of 5 s.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "e2e/relay_process.h"
#include "e2e/slow_body_run.h"
#include "net/loopback_client.h"
#include "support/eventually.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kPath = "/cgi-bin/DownloadRequest";

// A request for `count` files known by their SHA-1 alone.
std::string DynamicTargets(int count) {
    std::string body = "0\n";
    for (int target = 0; target < count; ++target) {
        char sha1[41];
        std::snprintf(sha1, sizeof sha1, "%040x", target + 1);
        body += "aid=30,index=null,sha1=" + std::string(sha1) + ",size=100,url=http%3A%2F%2Fsite.invalid%2F" +
                std::to_string(target) + "\n";
    }
    return body;
}

std::string StatusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

void SendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ASSERT_GT(sent, 0) << "send failed";
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// What arrives until the relay ends the connection (its end or a reset); "(open)" is added when it
// has not ended within the limit.
std::string ReadUntilEnded(int socket, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string reply;
    char buffer[64 * 1024];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{socket, POLLIN, 0};
        if (::poll(&entry, 1, 100) != 1) continue;
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET)) return reply;
        if (got > 0) reply.append(buffer, static_cast<std::size_t>(got));
    }
    return reply + "(open)";
}

}  // namespace

// 500 relays send the head of a download request and nothing more, 500 send one byte every 5 s.
// Meanwhile the probe file is served within a second every second, the slow connections are closed
// without a reply, and a relay that posts 5,000 targets (about 540 KiB) at 20 KiB/s has each answered.
TEST(SlowDownloadRequestTest, SlowRequestsNeverKeepOtherClientsWaiting) {
    RelayProcess relay;
    relay.SetClientSetting("_KVRRelay_HTTPServer_ReadTimeOut", "10");
    relay.Start();
    ASSERT_TRUE(relay.AwaitProbe()) << relay.Console() << relay.Log();

    SlowBodyRunOptions options;
    options.slowTarget = kPath;
    options.duration = 30s;
    options.checkedTargets = {"/vtmirror/downloads/0"};
    options.steadyTarget = kPath;
    options.steadyBody = DynamicTargets(5000);
    const SlowBodyRunResult result = RunSlowBodies(relay, options);

    EXPECT_GE(result.checks, static_cast<int>(options.duration.count()));
    EXPECT_EQ(result.failedChecks, std::vector<std::string>());
    EXPECT_EQ(result.slowAnswered, 0);
    EXPECT_EQ(result.slowStillOpen, 0);
    EXPECT_TRUE(result.steadyReply.starts_with("HTTP/1.1 200 OK\r\n")) << result.steadyReply.substr(0, 300);
    EXPECT_NE(result.steadyReply.find(",status=InProcess\n", result.steadyReply.size() - 100), std::string::npos);
    EXPECT_EQ(relay.Stop(), 0);
}

// A child relay that posts a long list (80,000 targets: a 9 MB body, a 6.5 MB reply) and then reads
// nothing of its reply, with a 4 KiB receive buffer and the connection left open, holds the plug-in's
// one thread only until the write time-out: a request turned away with 503 while it held the thread
// is answered once it was cut, and the stalled relay's connection ends short of its reply.
TEST(SlowDownloadRequestTest, AReaderThatStopsIsCutAfterTheWriteTimeOutAndTheNextRequestIsServed) {
    constexpr int kStalledTargets = 80'000;
    RelayProcess relay;
    relay.SetClientSetting("_KVRRelay_HTTPServer_WriteTimeOut", "5");
    relay.SetClientSetting("_HTTPServer_ThreadLimit_DownloadRequest", "1");
    // The stalled list's targets, waiting for the manager, keep no later request out.
    relay.SetClientSetting("_KVRGather_Download_MaxWaitingTargets", "1000000");
    relay.Start();
    ASSERT_TRUE(relay.AwaitProbe()) << relay.Console() << relay.Log();

    const std::string body = DynamicTargets(kStalledTargets);
    SocketHandle stalled = ConnectTo("127.0.0.1", relay.Port(), 4096);
    SendAll(stalled.Get(), "POST " + std::string(kPath) + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(StatusLine(relay.Post(kPath, DynamicTargets(1))), "HTTP/1.1 503 Service Unavailable");

    std::string later;
    const bool served = Eventually(
        [&] {
            later = relay.Post(kPath, DynamicTargets(1));
            if (StatusLine(later) == "HTTP/1.1 200 OK") return true;
            std::this_thread::sleep_for(250ms);
            return false;
        },
        300s);
    EXPECT_TRUE(served) << StatusLine(later) << "\n" << relay.Log();
    EXPECT_NE(later.find("status=InProcess\n"), std::string::npos) << later;

    const std::string cut = ReadUntilEnded(stalled.Get(), 60s);
    EXPECT_TRUE(cut.starts_with("HTTP/1.1 200 OK\r\n")) << cut.substr(0, 300);
    EXPECT_FALSE(cut.ends_with("(open)"));
    char lastSha1[41];
    std::snprintf(lastSha1, sizeof lastSha1, "%040x", kStalledTargets);
    EXPECT_EQ(cut.find(lastSha1), std::string::npos) << "the whole reply came: " << cut.size() << " bytes";
    EXPECT_EQ(relay.Stop(), 0);
}
