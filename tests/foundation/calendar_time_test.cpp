/*
 * Checks the calendar conversions against std::chrono and hand-worked values. CalendarDate maps
 * year, month and day to a day number that counts 1 January of year 0 as day 0. CalendarTime joins
 * a date, a TimeOfDay and a TimeZoneOffset, and converts to and from a TimeValue in microseconds
 * since 1970. The tests cover leap years, weekdays with Sunday as 0, truncation of negative times,
 * zone shifts and carries between clock and date.
 */
#include "foundation/calendar_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// 1970 years of 365 days make 719050 days. The 478 leap days in years 0 to 1969 (493 multiples of
// 4, less the 15 centuries not divisible by 400) bring the total to 719528.
constexpr std::int64_t kDayNumberOf1970 = 719'528;

CalendarDate Date(int year, unsigned month, unsigned day) {
    return CalendarDate{static_cast<std::uint8_t>(day), month, static_cast<std::uint32_t>(year)};
}

}  // namespace

TEST(CalendarTime, EveryDayOfYears1To9999MatchesStdChrono) {
    using namespace std::chrono;
    const sys_days first = year_month_day{year{1}, January, day{1}};
    const sys_days last = year_month_day{year{9999}, December, day{31}};
    for (sys_days d = first; d <= last; d += days{1}) {
        const year_month_day expected{d};
        // sys_days counts days from 1970, so adding the 1970 day number rebases it to the year-0
        // count. The loop checks about 3.65 million days both ways.
        const std::int64_t dayNumber = d.time_since_epoch().count() + kDayNumberOf1970;
        CalendarDate date;
        date.SetFromDayNumber(dayNumber);
        ASSERT_EQ(date.year, static_cast<std::uint32_t>(int(expected.year()))) << dayNumber;
        ASSERT_EQ(date.month, unsigned(expected.month())) << dayNumber;
        ASSERT_EQ(date.day, unsigned(expected.day())) << dayNumber;
        ASSERT_EQ(date.DayNumber(), dayNumber);
        ASSERT_EQ(date.DayOfWeek(), int(weekday{d}.c_encoding())) << dayNumber;
        ASSERT_TRUE(date.IsValid());
    }
}

TEST(CalendarTime, DayNumbersAroundYearZero) {
    EXPECT_EQ(Date(0, 1, 1).DayNumber(), 0);
    EXPECT_EQ(Date(0, 12, 31).DayNumber(), 365) << "year 0 is a leap year";
    EXPECT_EQ(Date(1, 1, 1).DayNumber(), 366);
    EXPECT_EQ(Date(1970, 1, 1).DayNumber(), kDayNumberOf1970);
    // Year 0 is a leap year, so 59 is 29 February and 60 is 1 March, while 365 is its last day and
    // 366 opens year 1.
    for (std::int64_t n : {0, 59, 60, 365, 366}) {
        CalendarDate date;
        date.SetFromDayNumber(n);
        EXPECT_EQ(date.DayNumber(), n);
        EXPECT_EQ(date.year, n < 366 ? 0u : 1u);
    }
}

TEST(CalendarTime, DateRules) {
    EXPECT_TRUE(Date(2000, 2, 29).IsValid());
    EXPECT_FALSE(Date(1900, 2, 29).IsValid());
    EXPECT_TRUE(Date(2004, 2, 29).IsValid());
    EXPECT_FALSE(Date(2010, 4, 31).IsValid());
    EXPECT_FALSE(Date(2010, 13, 1).IsValid());
    EXPECT_FALSE(Date(2010, 0, 1).IsValid());
    EXPECT_FALSE(Date(2010, 1, 0).IsValid());
    EXPECT_EQ(Date(2000, 1, 1).DayOfWeek(), 6);
    EXPECT_EQ(Date(1970, 1, 1).DayOfWeek(), 4);
    EXPECT_EQ(Date(2000, 3, 1).DaysSince(Date(2000, 2, 1)), 29);
    CalendarDate date = Date(1999, 12, 31);
    // Adding 60 days goes 1 day to 1 January, 31 more to 1 February and 28 more to 29 February.
    date.AddDays(60);
    EXPECT_EQ(date.DayNumber(), Date(2000, 2, 29).DayNumber());
    // Day of year counts from zero: day 59 is 29 February in a leap year but 1 March otherwise,
    // and 60 before March is 31 plus 29.
    EXPECT_EQ(Date(2000, 12, 31).DayOfYear(), 365u);
    EXPECT_EQ(MonthOfDayOfYear(59, true), 2u);
    EXPECT_EQ(MonthOfDayOfYear(59, false), 3u);
    EXPECT_EQ(DaysBeforeMonth(3, true), 60u);
    EXPECT_EQ(DaysInMonth(2, true), 29u);
}

// Values are microseconds and zones are seconds. -1 and -999999 stay at 1970 midnight rather than
// falling back a second, and -1000000 is exactly one second before. A zone of -18000 is five hours
// behind and 19800 is five and a half ahead.
TEST(CalendarTime, FromTimeValueTruncatesTowardZero) {
    const struct {
        std::int64_t value;
        std::int32_t zone;
        int year;
        unsigned month, day, hour, minute, second;
    } cases[] = {
        {0, 0, 1970, 1, 1, 0, 0, 0},
        {-1, 0, 1970, 1, 1, 0, 0, 0},
        {-999'999, 0, 1970, 1, 1, 0, 0, 0},
        {-1'000'000, 0, 1969, 12, 31, 23, 59, 59},
        {86'399'999'999, 0, 1970, 1, 1, 23, 59, 59},
        {0, -18'000, 1969, 12, 31, 19, 0, 0},
        {0, 19'800, 1970, 1, 1, 5, 30, 0},
        {951'782'400'000'000, 0, 2000, 2, 29, 0, 0, 0},
        {253'402'300'799'000'000, 0, 9999, 12, 31, 23, 59, 59},
    };
    for (const auto& c : cases) {
        CalendarTime t(c.value, TimeZoneOffset(c.zone));
        EXPECT_EQ(t.date.year, static_cast<std::uint32_t>(c.year)) << c.value;
        EXPECT_EQ(t.date.month, c.month) << c.value;
        EXPECT_EQ(t.date.day, c.day) << c.value;
        EXPECT_EQ(t.time.hour, c.hour) << c.value;
        EXPECT_EQ(t.time.minute, c.minute) << c.value;
        EXPECT_EQ(t.time.second, c.second) << c.value;
        EXPECT_EQ(t.zone.seconds, c.zone);
        EXPECT_EQ(t.zone.microseconds, c.zone * 1'000'000LL);
        // The calendar keeps whole seconds only, so only values with no microsecond remainder can
        // come back unchanged.
        if (c.value % 1'000'000 == 0) {
            EXPECT_EQ(TimeValue().SetFromCalendar(t), c.value) << "round trip of " << c.value;
        }
    }
}

TEST(CalendarTime, SetFromCalendarSubtractsTheZone) {
    // Local midnight of 2 January at one hour ahead is 23:00 on 1 January in UTC, which is 82800
    // seconds.
    CalendarTime t(Date(1970, 1, 2), TimeOfDay{0, 0, 0}, TimeZoneOffset(3600));
    EXPECT_EQ(TimeValue().SetFromCalendar(t), 82'800'000'000);
}

TEST(CalendarTime, AddSecondsCarriesIntoTheDate) {
    CalendarTime t(Date(1999, 12, 31), TimeOfDay{23, 59, 30}, TimeZoneOffset());
    t.AddSeconds(30);
    EXPECT_EQ(t.date.DayNumber(), Date(2000, 1, 1).DayNumber());
    EXPECT_EQ(t.time.SecondsOfDay(), 0);
    t.AddSeconds(-1);
    EXPECT_EQ(t.date.DayNumber(), Date(1999, 12, 31).DayNumber());
    EXPECT_EQ(t.time.SecondsOfDay(), 86'399);
    // First 86399 seconds reach 31 December 1999 00:00, then 365 days, with 1999 not a leap year,
    // reach 31 December 1998.
    t.AddSeconds(-86'400 * 365 - 86'399);
    EXPECT_EQ(t.date.DayNumber(), Date(1998, 12, 31).DayNumber());
    EXPECT_EQ(t.time.SecondsOfDay(), 0);

    TimeOfDay clock{23, 0, 0};
    // A lone TimeOfDay wraps within one day: 23:00 plus three hours is 2:00, and stepping back one
    // second further gives 22:59:59.
    clock.AddSeconds(3 * 3600);
    EXPECT_EQ(clock.hour, 2);
    clock.AddSeconds(-3 * 3600 - 1);
    EXPECT_EQ(clock.SecondsOfDay(), 23 * 3600 - 1);
}

TEST(CalendarTime, ComparisonIgnoresTheZoneOfExpression) {
    CalendarTime utc(Date(2010, 1, 1), TimeOfDay{12, 0, 0}, TimeZoneOffset());
    CalendarTime newYork(Date(2010, 1, 1), TimeOfDay{7, 0, 0}, TimeZoneOffset(-18'000));
    CalendarTime later(Date(2010, 1, 1), TimeOfDay{7, 0, 1}, TimeZoneOffset(-18'000));
    EXPECT_TRUE(utc.IsSameTime(newYork));
    EXPECT_TRUE(newYork.IsSameTime(utc));
    EXPECT_FALSE(utc.IsEarlierThan(newYork));
    EXPECT_TRUE(utc.IsEarlierThan(later));
    EXPECT_FALSE(later.IsEarlierThan(utc));
    // A default CalendarTime is the same instant as time value 0, whatever zone that value is
    // expressed in.
    EXPECT_TRUE(CalendarTime().IsSameTime(CalendarTime(0, TimeZoneOffset(3600))));
}

TEST(CalendarTime, TimeOfDayRules) {
    EXPECT_TRUE((TimeOfDay{23, 59, 59}.IsValid()));
    EXPECT_FALSE((TimeOfDay{24, 0, 0}.IsValid()));
    EXPECT_FALSE((TimeOfDay{0, 60, 0}.IsValid()));
    EXPECT_FALSE((TimeOfDay{0, 0, 60}.IsValid()));
}
