#include "base/time_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// A back-off starts at its shortest wait, doubles, stays at its longest, and never wraps.
TEST(DoubledWait, DoublesWithinItsBounds) {
    const struct {
        std::int64_t wait, shortest, longest, next;
    } cases[] = {
        {0, 1'000, 30'000, 1'000},        {1'000, 1'000, 30'000, 2'000}, {16'000, 1'000, 30'000, 30'000},
        {30'000, 1'000, 30'000, 30'000},  {3, 0, kLargest, 6},           {kLargest / 2, 0, kLargest, kLargest - 1},
        {kLargest / 2 + 1, 0, kLargest, kLargest},
    };
    for (const auto& c : cases) EXPECT_EQ(DoubledWait(c.wait, c.shortest, c.longest), c.next) << c.wait;
    EXPECT_EQ(DoubledWait(kLargest), kLargest);
}

}  // namespace
