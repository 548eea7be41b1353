#include "foundation/thread_group.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/event.h"

namespace {

using Clock = std::chrono::steady_clock;

// The threads of this process right now.
int ThreadCount() {
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(tasks);
    }
    return count;
}

template <class Predicate>
void WaitUntil(Predicate done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

// Test labels: ThreadGroup tsan
// Test labels: ThreadGroup.HundredWaitersWakeOnOneSetAndAreJoined timed
TEST(ThreadGroup, HundredWaitersWakeOnOneSetAndAreJoined) {
    constexpr int kWorkers = 100;
    // A sanitizer runtime starts a helper thread of its own with the first thread; count after it.
    std::thread([] {}).join();
    const int threadsBefore = ThreadCount();
    Event stop;
    std::atomic<int> waiting{0};
    std::atomic<int> returned{0};
    std::vector<Clock::time_point> wokeAt(kWorkers);
    Clock::time_point setAt;
    {
        ThreadGroup group;
        for (int i = 0; i < kWorkers; ++i)
            group.Start([&, i] {
                ++waiting;
                if (stop.Wait(kWaitWithoutLimit)) wokeAt[i] = Clock::now();
                ++returned;
            });
        WaitUntil([&] { return waiting == kWorkers; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let them block in their waits
        EXPECT_EQ(returned, 0);
        EXPECT_EQ(ThreadCount(), threadsBefore + kWorkers);
        setAt = Clock::now();
        stop.Set();
    }
    EXPECT_EQ(returned, kWorkers);
    EXPECT_EQ(ThreadCount(), threadsBefore) << "a thread outlived its group";
    // How soon the waiters wake depends on the scheduler as much as on the event, so the bound is
    // checked only where the test runs alone: scripts/test-tsan sets KVR_TIMED_TESTS for that run.
    auto latest = *std::max_element(wokeAt.begin(), wokeAt.end());
    if (std::getenv("KVR_TIMED_TESTS") != nullptr) {
        EXPECT_LT(latest - setAt, std::chrono::milliseconds(50));
    }
}

TEST(ThreadGroup, StartDropsFinishedEntriesAndKeepsRunningOnes) {
    Event releaseSlow;
    auto fastToken = std::make_shared<int>(0), slowToken = std::make_shared<int>(0);
    std::weak_ptr<int> fastSeen = fastToken, slowSeen = slowToken;
    std::atomic<bool> fastDone{false};
    ThreadGroup group;
    group.Start([&, token = std::move(slowToken)] { releaseSlow.Wait(kWaitWithoutLimit); });
    group.Start([&, token = std::move(fastToken)] { fastDone = true; });
    WaitUntil([&] { return fastDone.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(fastSeen.expired()) << "a finished call stays until the next Start";

    // The fast thread ends a moment after its call returns; each Start drops it once it has.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!fastSeen.expired() && Clock::now() < deadline) {
        group.Start([] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(fastSeen.expired()) << "the finished entry was dropped with its call";
    EXPECT_FALSE(slowSeen.expired()) << "the running entry was kept";
    releaseSlow.Set();
    group.JoinAll();
    EXPECT_TRUE(slowSeen.expired());
}

TEST(ThreadGroup, JoinAllOnAnEmptyGroupAndTwiceReturnsAtOnce) {
    ThreadGroup group;
    group.JoinAll();
    group.Start([] {});
    group.JoinAll();
    group.JoinAll();
}

TEST(ThreadGroup, ThrowingCallLeavesNoTrace) {
    ThreadGroup group;
    std::atomic<int> ran{0};
    group.Start([&] {
        ++ran;
        throw std::runtime_error("lost");
    });
    group.Start([&] { ++ran; });
    group.JoinAll();
    EXPECT_EQ(ran, 2);
}
