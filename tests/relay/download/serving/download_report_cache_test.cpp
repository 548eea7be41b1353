/*
 * Tests DownloadReportCache, which holds a report built by a callback and dates it by a clock
 * callback. The first request builds in the caller and passes a failure of that build on. Later
 * requests within the interval reuse the report, and once it is due a single rebuild runs on
 * another thread while the older report is still served. A failed rebuild is logged as critical
 * and the old report kept. Destroying the cache waits for a running rebuild. The fixture's builder
 * counts builds, advances the test clock by the build time, may block on m_release and may throw.
 * Its fields are atomic because rebuilds read and change them from another thread.
 */
#include "relay/download/serving/download_report_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/event.h"
#include "support/captured_log.h"

using namespace std::chrono_literals;

namespace {

using Form = DownloadReportCache::Form;

// Clock values are in microseconds, so this is one second.
constexpr std::int64_t kSecond = 1'000'000;

// Waits up to five seconds for the condition.
bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Polls every 2 ms until the condition holds or the deadline passes.
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Test labels: DownloadReportCacheTest tsan
// A cache over a builder that counts its builds ("report <n>", compressed "z<n>") on a clock of the
// test's own; a build may take clock time, wait for a release or fail.
class DownloadReportCacheTest : public ::testing::Test {
  protected:
    // Both callbacks capture this fixture, so m_cache is declared last and is destroyed before the
    // fields the callbacks use.
    DownloadReportCacheTest() {
        m_cache = std::make_unique<DownloadReportCache>([this] { return Build(); },
                                                        [this] { return m_now.load(); });
    }

    XMLDownloadReport Build() {
        const int build = ++m_builds;
        // Only rebuilds wait for the release: build 1 runs inside the first request, and blocking
        // it would hang the test thread.
        if (m_holdRebuilds && build > 1) m_release.Wait(kWaitWithoutLimit);
        // Moving the clock inside the build lets the cache see how long the build took, which
        // ALongBuildStretchesTheInterval relies on.
        m_now += m_buildTime;
        if (m_failures > 0) {
            --m_failures;
            // A failing build still counts in m_builds, so the next successful one is "report 2",
            // not "report 1".
            throw std::runtime_error("disk full");
        }
        // The plain and the compressed text of one build share its number, so "z2" shows the
        // compressed form came from build 2.
        return {"report " + std::to_string(build), "z" + std::to_string(build)};
    }

    std::string Plain() { return m_cache->Text(Form::Plain); }

    std::atomic<std::int64_t> m_now{1000 * kSecond};
    std::atomic<std::int64_t> m_buildTime{0};
    std::atomic<int> m_builds{0};
    std::atomic<int> m_failures{0};
    std::atomic<bool> m_holdRebuilds{false};
    Event m_release;
    std::unique_ptr<DownloadReportCache> m_cache;
};

}  // namespace

// Five seconds later is still within the interval: both forms come from build 1.
TEST_F(DownloadReportCacheTest, RequestsWithinTheIntervalShareOneBuild) {
    EXPECT_EQ(Plain(), "report 1");
    m_now += 5 * kSecond;
    EXPECT_EQ(m_cache->Text(Form::Compressed), "z1");
    EXPECT_EQ(Plain(), "report 1");
    EXPECT_EQ(m_builds.load(), 1);
}

TEST_F(DownloadReportCacheTest, AnOlderReportIsServedWhileOneRebuildRuns) {
    m_holdRebuilds = true;
    EXPECT_EQ(Plain(), "report 1");
    // One microsecond past five seconds makes the report due; the request still returns report 1
    // at once, as the rebuild runs elsewhere.
    m_now += 5 * kSecond + 1;
    EXPECT_EQ(Plain(), "report 1");
    // Waits until the rebuild is blocked on m_release, so the request below comes while it runs.
    ASSERT_TRUE(Eventually([this] { return m_builds == 2; }));
    EXPECT_EQ(Plain(), "report 1");
    EXPECT_EQ(m_builds.load(), 2) << "a second rebuild while one runs";

    m_release.Set();
    EXPECT_TRUE(Eventually([this] { return Plain() == "report 2"; }));
    EXPECT_EQ(m_cache->Text(Form::Compressed), "z2");
    EXPECT_EQ(m_builds.load(), 2);
}

// A build that took 6 seconds makes the report last 12.
TEST_F(DownloadReportCacheTest, ALongBuildStretchesTheInterval) {
    // The first build ends with the clock at 1006 s; the 11 s below stay inside the stretched
    // interval, the 2 s after pass it.
    m_buildTime = 6 * kSecond;
    EXPECT_EQ(Plain(), "report 1");
    m_now += 11 * kSecond;
    EXPECT_EQ(Plain(), "report 1");
    // Gives a wrongly started rebuild time to show up in m_builds before the count is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(m_builds.load(), 1);

    m_now += 2 * kSecond;
    // This request only starts the rebuild and returns report 1; the loop then waits for report 2.
    Plain();
    EXPECT_TRUE(Eventually([this] { return Plain() == "report 2"; }));
}

TEST_F(DownloadReportCacheTest, AFailedFirstBuildFailsTheRequestAndIsTriedAgain) {
    // The first build has no older report to fall back on, so its exception reaches the caller.
    m_failures = 1;
    EXPECT_THROW(Plain(), std::runtime_error);
    EXPECT_EQ(Plain(), "report 2");
}

TEST_F(DownloadReportCacheTest, AFailedRebuildIsLoggedAndTheReportKept) {
    CapturedLog log;
    EXPECT_EQ(Plain(), "report 1");
    m_failures = 1;
    // Six seconds passes the five-second interval, so this request starts a rebuild that throws.
    m_now += 6 * kSecond;
    Plain();
    ASSERT_TRUE(Eventually(
        [&] { return !log.LinesStartingWith("critical: Download report rebuild failed: ").empty(); }));
    EXPECT_EQ(log.LinesStartingWith("critical: Download report rebuild failed: "),
              std::vector<std::string>{"critical: Download report rebuild failed: disk full"});
    EXPECT_EQ(Plain(), "report 1");
    // The failed rebuild no longer counts as running: the next due request starts another.
    EXPECT_TRUE(Eventually([this] { return Plain() == "report 3"; }));
}

TEST_F(DownloadReportCacheTest, TheCacheWaitsForItsRebuildWhenItGoes) {
    m_holdRebuilds = true;
    Plain();
    m_now += 6 * kSecond;
    Plain();
    ASSERT_TRUE(Eventually([this] { return m_builds == 2; }));
    // Releases the held rebuild only after reset has begun, so reset must wait for it.
    std::thread release([this] {
        std::this_thread::sleep_for(100ms);
        m_release.Set();
    });
    m_cache.reset();
    // Wait(0) returns at once: if reset had returned without waiting for the rebuild, the event
    // would still be unset.
    EXPECT_TRUE(m_release.Wait(0)) << "the cache went before its rebuild ended";
    release.join();
}
