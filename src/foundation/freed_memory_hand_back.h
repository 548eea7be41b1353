// FreedMemoryHandBack: gives the heap that large, passing work freed back to the system
// (platform/freed_memory.h), on a thread of its own and seldom, so that no request waits for it and
// no peer can make it run often.
//
// Whoever frees much at once says how much with NoteFreed: a request that read a long list, an
// exchange of a long list with the parent. A trim takes each heap's lock in turn, for milliseconds
// to a few hundred of them, while the threads that allocate from that heap wait; and what ordinary
// requests free, the requests after them use again. Hence FreedMemorySchedule's rule:
//
// - an amount under kLeastCountedBytes (1 MiB) is not counted;
// - a trim is due once kTrimAfterBytes (8 MiB) or more were counted since the last one began, but
//   not sooner than kLeastMicrosecondsBetweenTrims (5 s) after it began; the count starts again as a
//   trim begins.
//
// So trims run at most once every five seconds whoever notes what, and within five seconds of a burst
// of long lists. FreedMemorySchedule holds the rule with the time handed in (monotonic microseconds),
// one thread at a time; FreedMemoryHandBack runs it.
//
// Built once by the run routine before those who note and destroyed after them. Its thread ends when
// the stop event is set or the object goes, whichever comes first (a trim under way ends first).
// NoteFreed may be called from any thread, also after the stop, and never waits for a trim. The stop
// event must outlive the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "foundation/event.h"
#include "foundation/locked_object.h"
#include "foundation/thread_group.h"
#include "platform/freed_memory.h"

class FreedMemorySchedule {
  public:
    static constexpr std::uint64_t kLeastCountedBytes = 1024 * 1024;
    static constexpr std::uint64_t kTrimAfterBytes = 8 * 1024 * 1024;
    static constexpr std::int64_t kLeastMicrosecondsBetweenTrims = 5'000'000;

    // Counts the amount unless it is under kLeastCountedBytes; true when that made a trim due.
    bool Count(std::uint64_t freedBytes);
    // When the next trim is due, or none while less than kTrimAfterBytes is counted.
    std::optional<std::int64_t> NextTrim() const;
    // True when a trim is due at `now`: it begins then, and the count starts again.
    bool TakeTrim(std::int64_t now);

  private:
    std::uint64_t m_counted = 0;
    std::optional<std::int64_t> m_lastTrim;
};

class FreedMemoryHandBack {
  public:
    // `trim` gives the freed heap back; tests hand in their own.
    explicit FreedMemoryHandBack(Event& stopEvent,
                                 std::function<void()> trim = PosixPlatform::ReturnFreedMemoryToSystem);
    // Ends the thread (after a trim under way) without waiting for the stop event.
    ~FreedMemoryHandBack();
    FreedMemoryHandBack(const FreedMemoryHandBack&) = delete;
    FreedMemoryHandBack& operator=(const FreedMemoryHandBack&) = delete;

    // Tells that about this many bytes were freed just now.
    void NoteFreed(std::uint64_t bytes);

  private:
    void Run();

    Event& m_stopEvent;
    std::function<void()> m_trim;
    Guarded<FreedMemorySchedule> m_schedule;
    // Set when a trim became due, and when the object goes.
    Event m_wake;
    std::atomic<bool> m_ending{false};
    ThreadGroup m_thread;  // last: its thread ends before the rest goes
};
