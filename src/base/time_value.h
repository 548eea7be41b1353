// TimeValue: the one representation of time in the relay, a signed 64-bit count of microseconds
// since 1970-01-01 00:00:00 UTC. Durations and time-outs are signed 64-bit microsecond counts of
// the same unit (1'000'000 is one second), so a TimeValue converts to and from std::int64_t freely.
//
// TimeZoneOffset: how far a zone lies east of UTC, in seconds and in microseconds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

constexpr std::int64_t kMicrosecondsPerMillisecond = 1'000;
constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;
constexpr std::int64_t kMicrosecondsPerMinute = 60 * kMicrosecondsPerSecond;
constexpr std::int64_t kMicrosecondsPerHour = 60 * kMicrosecondsPerMinute;
constexpr std::int64_t kSecondsPerDay = 86'400;

// The next wait of a back-off that doubles after each failure: twice `wait`, brought within
// `shortest` .. `longest` (any one unit). The doubling never wraps: past half the largest count it
// gives the largest.
constexpr std::int64_t DoubledWait(std::int64_t wait, std::int64_t shortest = 0,
                                   std::int64_t longest = std::numeric_limits<std::int64_t>::max()) {
    const std::int64_t doubled = wait > std::numeric_limits<std::int64_t>::max() / 2
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : 2 * wait;
    return std::clamp(doubled, shortest, longest);
}

struct CalendarTime;

class TimeValue {
  public:
    constexpr TimeValue(std::int64_t microseconds = 0) : m_microseconds(microseconds) {}
    constexpr operator std::int64_t() const { return m_microseconds; }

    // Becomes the instant that the calendar time names in its zone, and returns itself. Defined with
    // CalendarTime (calendar_time.h).
    TimeValue& SetFromCalendar(const CalendarTime& calendar);

  private:
    std::int64_t m_microseconds;
};

struct TimeZoneOffset {
    constexpr TimeZoneOffset() = default;
    constexpr explicit TimeZoneOffset(std::int32_t eastSeconds)
        : seconds(eastSeconds), microseconds(eastSeconds * kMicrosecondsPerSecond) {}

    std::int32_t seconds = 0;
    std::int64_t microseconds = 0;
};
