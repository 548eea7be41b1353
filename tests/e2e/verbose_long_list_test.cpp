// A relay logging verbosely ("_KVRRelay_Log_Verbose" 1, what a support case asks for) takes a child
// relay's list of 300,000 targets: its log gives the list a few lines, not a line per target, and
// SIGTERM stops it within 10 s with the list in hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

#include "e2e/download_relays.h"
#include "e2e/relay_process.h"
#include "support/scoped_environment_variable.h"
#include "support/scripted_parent.h"

using namespace std::chrono_literals;

namespace {

constexpr int kTargets = 300'000;
constexpr std::uint32_t kFirstAction = 1'000'000;

// A child relay's list: the download lists of actions kFirstAction on.
std::string LongList() {
    std::string body = "0\n";
    for (int target = 0; target < kTargets; ++target)
        body += "aid=" + std::to_string(kFirstAction + target) + ",index=null,sha1=null,size=null,url=null\n";
    return body;
}

// The parent's answer to a DownloadRequest: it has every list it is asked for.
ScriptedHTTPServer::Reply EveryListAvailable(const std::string& request) {
    std::istringstream lines(request.substr(request.find("\r\n\r\n") + 4));
    std::string body = "0\n";
    std::string line;
    std::getline(lines, line);  // the version line
    while (std::getline(lines, line))
        if (line.starts_with("aid="))
            body += line.substr(0, line.find(',')) + ",index=null,hash=null,status=Available\n";
    return {MakeHTTPReply(body)};
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The sum of the counts the lines give for a kind of change ("<n> from no state to REQUEST_SUBMITTED").
std::size_t CountedChanges(const std::string& log, const std::string& kind) {
    std::size_t sum = 0;
    const std::regex counted("(\\d+) " + kind);
    for (std::sregex_iterator match(log.begin(), log.end(), counted), end; match != end; ++match)
        sum += std::stoul((*match)[1]);
    return sum;
}

}  // namespace

// The parent has every list the relay asks it for, and answers a fetch of any of them with 404; at
// most 100 downloads run at once (by default there is no limit, and each list the parent has would
// start at once). The stop comes while the relay queues what the parent has, once the request's
// lines, the parent's answers and the first queued targets are in the log. The stop is timed without
// the sanitizer's leak check at exit, which scans the whole heap and is no part of the relay.
TEST(VerboseLongListTest, AListOf300000TargetsCostsTheLogAFewLinesAndTheStopWaitsForNone) {
    ScriptedParent parent;
    parent.Respond("/DownloadRequest", EveryListAvailable);
    RelayProcess relay;
    relay.SetClientSetting("_KVRRelay_Log_Verbose", "1");
    relay.SetClientSetting("_KVRGather_Download_MaxDownloadJobs", "100");
    UseParent(relay, parent.Base());
    {
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        ScopedEnvironmentVariable options("ASAN_OPTIONS",
                                          std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0");
        relay.Start();
    }
    ASSERT_TRUE(relay.AwaitProbe()) << relay.Console() << relay.Log();

    const std::string reply = relay.Post("/cgi-bin/DownloadRequest", LongList(), 600s);
    ASSERT_EQ(StatusLineOf(reply), "HTTP/1.1 200 OK") << reply.substr(0, 300);
    ASSERT_TRUE(relay.AwaitLogLine("Queueing download: {aid=", 600s)) << relay.Log().substr(0, 20'000);

    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(relay.Stop(60s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s);

    const std::string log = relay.Log();
    EXPECT_EQ(CountOf(log, "KVR Relay shutting down"), 1u);
    EXPECT_EQ(CountOf(log, "Processing download request: {aid="), 5u);
    EXPECT_EQ(
        CountOf(log,
                "Processing download request: 300000 targets, 0 available, 300000 in process, 0 failed;"),
        1u);
    // The manager takes the list as the plug-in hands it over, a thousand targets at a time, in one or
    // more passes (the last may wait behind the queueing when the stop comes); the parent's answers
    // come an exchange at a time. Each pass logs its first five changes of a kind and counts them all.
    const std::size_t marked = CountedChanges(log, "from no state to REQUEST_SUBMITTED");
    EXPECT_GT(marked, 0u);
    EXPECT_LE(marked, 300'000u);
    for (const char* perTarget :
         {"} changed from no state to REQUEST_SUBMITTED", "} changed from REQUEST_SUBMITTED to QUEUED",
          "} changed from QUEUED to SUSPENDED", "Queueing download: {aid="})
        EXPECT_LT(CountOf(log, perTarget), 50u) << perTarget;
    EXPECT_LT(CountOf(log, "\r\n"), 10'000u);
}
