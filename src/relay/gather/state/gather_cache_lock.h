// GatherCacheLock: how the gathers of many-version sites and the gather cache's clean-up
// (gather_cache.h) keep out of each other's way. A gather shares the cache from the fill of its
// version to the report of its outcome, possibly for hours; the clean-up runs alone, so that it never
// takes a file that a gather wrote, or found there, after the clean-up read which lists refer to what.
//
// The clean-up never waits for gathers. Asked for while one shares the cache, it is left owed, and
// the next ask that finds the cache free runs it (RunOwedCleanUp, which the gather loop calls in every
// pass). Gathers that overlap without a break would put it off for ever while the cache grows, so a
// share asked for once a clean-up has been owed for kMostCleanUpDelay waits until the gathers sharing
// the cache have ended, and runs the clean-up before it shares. The cache therefore holds files no
// list needs for at most kMostCleanUpDelay and the rest of the longest gather running by then.
//
// The relay has one lock (Process()); tests make their own on a clock of theirs. Thread-safety:
// every member from any thread. A thread that holds a share must not take another nor run a clean-up.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "foundation/clocks.h"

class GatherCacheLock {
  public:
    // Monotonic microseconds.
    using Clock = std::function<std::int64_t()>;
    using CleanUp = std::function<void()>;

    // Long enough that gathers which merely overlap now and then never wait; short enough that the
    // cache cannot grow by more than about an hour of gathers past what its lists need.
    static constexpr std::int64_t kMostCleanUpDelay = 3'600'000'000;

    explicit GatherCacheLock(Clock monotonicClock = GetMonotonicTime) : m_clock(std::move(monotonicClock)) {}
    GatherCacheLock(const GatherCacheLock&) = delete;
    GatherCacheLock& operator=(const GatherCacheLock&) = delete;

    // The relay's one lock, over its one gather cache.
    static GatherCacheLock& Process();

    // A gather's share, held until the returned lock goes. Waits only for a clean-up that runs, or
    // (a clean-up owed for kMostCleanUpDelay) for the gathers that share the cache, then runs
    // `cleanUp` first; its exceptions pass on, and nothing is owed any more.
    [[nodiscard]] std::shared_lock<std::shared_mutex> Share(const CleanUp& cleanUp);
    // Runs `cleanUp` alone, at once, and returns true; when a gather shares the cache, leaves it owed
    // and returns false. A clean-up that runs is no longer owed, also when `cleanUp` throws (the
    // exception passes on).
    bool CleanUpUnlessShared(const CleanUp& cleanUp);
    // CleanUpUnlessShared when a clean-up is owed; false when none is or the cache is still shared.
    bool RunOwedCleanUp(const CleanUp& cleanUp);

  private:
    bool IsOverdue();
    void MarkOwed();
    // True when a clean-up was owed; it no longer is.
    bool TakeOwed();

    Clock m_clock;
    std::shared_mutex m_cache;
    std::mutex m_owedLock;                    // guards m_owedSince
    std::optional<std::int64_t> m_owedSince;  // when the owed clean-up was first put off
};
