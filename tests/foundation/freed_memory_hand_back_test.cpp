#include "foundation/freed_memory_hand_back.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include "support/eventually.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::int64_t kSecond = 1'000'000;

// The rule on a stepped clock: each step notes an amount (or none) at a time, then asks whether a trim
// is taken then. Ordinary requests never add up to a trim; large ones do at once, and then no sooner
// than five seconds after the last trim began, however much is freed meanwhile.
TEST(FreedMemorySchedule, TrimsAfterMuchWasFreedAtMostOnceInFiveSeconds) {
    const struct {
        const char* name;
        std::int64_t at;
        int notes;
        std::uint64_t bytesEach;
        bool madeDue;
        bool trims;
    } steps[] = {
        {"a thousand ordinary requests of 150 KB count nothing", 0, 1000, 150'000, false, false},
        {"a list of 1 MiB counts, not enough yet", 1 * kSecond, 1, kMiB, false, false},
        {"and one of 7 MiB makes the first trim due at once", 1 * kSecond, 1, 7 * kMiB, true, true},
        {"16 MiB freed right after wait five seconds from that trim", 2 * kSecond, 4, 4 * kMiB, true, false},
        {"which are not over just before", 6 * kSecond - 1, 0, 0, false, false},
        {"and over then", 6 * kSecond, 0, 0, false, true},
        {"the count started again with that trim", 20 * kSecond, 1, 7 * kMiB, false, false},
        {"8 MiB counted long after make a trim due at once", 20 * kSecond, 1, kMiB, true, true},
    };
    FreedMemorySchedule schedule;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        bool madeDue = false;
        for (int note = 0; note < step.notes; ++note) madeDue = schedule.Count(step.bytesEach) || madeDue;
        EXPECT_EQ(madeDue, step.madeDue);
        EXPECT_EQ(schedule.TakeTrim(step.at), step.trims);
    }
    EXPECT_FALSE(schedule.NextTrim());
}

// Test labels: FreedMemoryHandBack tsan
// A large amount noted is trimmed on the hand-back's own thread, not on the thread that noted it.
TEST(FreedMemoryHandBack, TrimsOnItsOwnThread) {
    Event stop;
    std::atomic<int> trims{0};
    std::atomic<bool> onNotingThread{false};
    const std::thread::id noting = std::this_thread::get_id();
    FreedMemoryHandBack handBack(stop, [&] {
        if (std::this_thread::get_id() == noting) onNotingThread = true;
        ++trims;
    });
    handBack.NoteFreed(16 * kMiB);
    EXPECT_TRUE(Eventually([&] { return trims == 1; }));
    EXPECT_FALSE(onNotingThread);
}

// The thread ends on the stop event: a trim due after it never runs, and the object then goes at
// once.
TEST(FreedMemoryHandBack, EndsOnTheStopEvent) {
    Event stop;
    std::atomic<int> trims{0};
    std::optional<FreedMemoryHandBack> handBack(std::in_place, stop, [&] { ++trims; });
    stop.Set();
    handBack->NoteFreed(16 * kMiB);
    handBack.reset();
    EXPECT_EQ(trims, 0);
}

}  // namespace
