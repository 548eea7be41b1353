#include "relay/gather/state/gather_cache_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "relay/gather/state/sharing_gather.h"

// Test labels: GatherCacheLock tsan

// Gathers that overlap without a break cannot put a clean-up off for ever: before kMostCleanUpDelay
// a new gather shares the cache at once beside the others; after it, a new gather waits for the
// gathers that share the cache and runs the clean-up before it shares.
TEST(GatherCacheLock, AShareAskedForOnceACleanUpIsOverdueRunsItWhenTheCacheIsFree) {
    std::atomic<std::int64_t> now = 1'000;
    GatherCacheLock lock([&now] { return now.load(); });
    SharingGather first([&lock] { return lock.Share([] { ADD_FAILURE() << "no clean-up is owed yet"; }); });
    std::atomic<int> cleanUps = 0;
    std::atomic<bool> ranBesideAShare = false;
    const GatherCacheLock::CleanUp cleanUp = [&] {
        ++cleanUps;
        if (first.holds) ranBesideAShare = true;
    };

    first.AwaitShare();
    EXPECT_FALSE(lock.CleanUpUnlessShared(cleanUp));
    now += 1'000;
    EXPECT_FALSE(lock.CleanUpUnlessShared(cleanUp)) << "put off again, it is still as old as its first ask";

    now = 1'000 + GatherCacheLock::kMostCleanUpDelay - 1;
    SharingGather beside([&] { return lock.Share(cleanUp); });
    beside.AwaitShare();
    beside.End();
    EXPECT_EQ(cleanUps, 0);

    now = 1'000 + GatherCacheLock::kMostCleanUpDelay;
    SharingGather next([&] { return lock.Share(cleanUp); });
    first.End();
    next.AwaitShare();
    EXPECT_EQ(cleanUps, 1);
    EXPECT_FALSE(ranBesideAShare);
    next.End();
    EXPECT_FALSE(lock.RunOwedCleanUp(cleanUp)) << "nothing is owed any more";
}

// An owed clean-up that fails (a list that does not read) is not owed any more: the loop does not
// try it again at every pass.
TEST(GatherCacheLock, AnOwedCleanUpThatFailsIsNoLongerOwed) {
    GatherCacheLock lock([] { return std::int64_t{0}; });
    const GatherCacheLock::CleanUp failing = [] { throw std::runtime_error("a list does not read"); };
    SharingGather gather([&] { return lock.Share(failing); });
    gather.AwaitShare();
    EXPECT_FALSE(lock.CleanUpUnlessShared(failing));
    gather.End();
    EXPECT_THROW(lock.RunOwedCleanUp(failing), std::runtime_error);
    EXPECT_FALSE(lock.RunOwedCleanUp(failing));
}
