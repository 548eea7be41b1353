/*
 * Tests the arithmetic that turns a server's throttle settings and a connection's request into the
 * limits for that connection. ShareServerThrottle converts KiB-per-second settings to bytes and
 * splits them among the writing connections. CombineThrottle merges that share with the request
 * and the request's group. ConfigureThrottle then loads the result into the policy of an
 * ArrivalTimeMaker.
 */
#include "net/throttle_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

ThrottleRequest RequestOf(std::uint64_t rate, std::string_view group = {},
                          DynamicThrottleRequest dynamic = {}) {
    return ThrottleRequest(rate, ConstData(group), dynamic);
}

// The percentage is capped at 100, even for values far past 32 bits such as 2^40.
TEST(ThrottleRequest, PercentagesAboveNinetyNineMeanTheWholeLink) {
    EXPECT_EQ(DynamicThrottleRequest(true, 0, 0, 99).percentage, 99);
    EXPECT_EQ(DynamicThrottleRequest(true, 0, 0, 100).percentage, 100);
    EXPECT_EQ(DynamicThrottleRequest(true, 0, 0, 250).percentage, 100);
    EXPECT_EQ(DynamicThrottleRequest(true, 0, 0, 1ull << 40).percentage, 100);
}

TEST(ShareServerThrottle, DividesEachLimitAmongTheWritingConnections) {
    // 256 KiB/s is 256 × 1024 = 262,144 bytes. With zero writing connections nothing is divided.
    ServerThrottleShares alone = ShareServerThrottle(256, 1000, 10, 0.5, 0);
    EXPECT_EQ(alone.rate, 262'144u);
    EXPECT_EQ(alone.maximum, 1'024'000u);
    EXPECT_EQ(alone.minimum, 10'240u);
    EXPECT_DOUBLE_EQ(alone.fraction, 0.5);

    // Four writers each get a quarter: 262,144 / 4 = 65,536, the 1 KiB minimum becomes 256 bytes,
    // and the 0.5 fraction becomes 0.125. A maximum of 0 stays 0.
    ServerThrottleShares four = ShareServerThrottle(256, 0, 1, 0.5, 4);
    EXPECT_EQ(four.rate, 65'536u);
    EXPECT_EQ(four.maximum, 0u);
    EXPECT_EQ(four.minimum, 256u);
    EXPECT_DOUBLE_EQ(four.fraction, 0.125);

    // 1024 bytes shared by 5000 writers is under one byte each.
    EXPECT_EQ(ShareServerThrottle(1, 0, 0, 0, 5000).rate, 1u);  // never below 1 byte per second
}

TEST(CombineThrottle, TheStricterOfServerAndRequestWins) {
    ServerThrottleShares server{100'000, 0, 0, 0};
    ThrottleGroupCounts noGroups;
    struct Case {
        std::uint64_t serverRate, requested, combined;
    };
    // A rate of 0 on one side sets no limit there, so the other side's rate applies; when both are
    // set, the smaller wins.
    for (const Case& test : {Case{100'000, 0, 100'000}, Case{100'000, 50'000, 50'000},
                             Case{100'000, 200'000, 100'000}, Case{0, 200'000, 200'000}, Case{0, 0, 0}}) {
        server.rate = test.serverRate;
        EXPECT_EQ(CombineThrottle(RequestOf(test.requested), server, noGroups).rate, test.combined)
            << test.serverRate << " " << test.requested;
    }
}

TEST(CombineThrottle, ConnectionsOfOneGroupShareItsRate) {
    ThrottleGroupCounts groups{{"site-a", 2}, {"site-b", 1}};
    ServerThrottleShares server;
    // site-a has 2 connections, so its 300,000 is halved. A group with 1 connection, an unlisted
    // group, or no group leaves the requested rate whole.
    EXPECT_EQ(CombineThrottle(RequestOf(300'000, "site-a"), server, groups).rate, 150'000u);
    EXPECT_EQ(CombineThrottle(RequestOf(300'000, "site-b"), server, groups).rate, 300'000u);
    EXPECT_EQ(CombineThrottle(RequestOf(300'000, "unknown"), server, groups).rate, 300'000u);
    EXPECT_EQ(CombineThrottle(RequestOf(300'000), server, groups).rate, 300'000u);
}

TEST(CombineThrottle, DynamicLimitsAndTheLinkShare) {
    ThrottleGroupCounts groups;
    ServerThrottleShares server{0, 500'000, 1000, 0.5};
    ConnectionThrottle combined =
        CombineThrottle(RequestOf(0, {}, DynamicThrottleRequest(true, 100'000, 5000, 25)), server, groups);
    // The maximum is the request's 100,000 under the server's 500,000. The minimum comes out as
    // the server's 1000, not the request's 5000. The request's 25% against the server's 0.5 gives
    // 0.25.
    EXPECT_EQ(combined.maximum, 100'000u);
    EXPECT_EQ(combined.minimum, 1000u);
    EXPECT_DOUBLE_EQ(combined.fraction, 0.25);

    // A larger share than the server's, or none, leaves the server's.
    EXPECT_DOUBLE_EQ(
        CombineThrottle(RequestOf(0, {}, DynamicThrottleRequest(true, 0, 0, 80)), server, groups).fraction,
        0.5);
    EXPECT_DOUBLE_EQ(CombineThrottle(RequestOf(0), server, groups).fraction, 0.5);
    // With the server fraction at 0 the request's 80% is used instead.
    server.fraction = 0;
    EXPECT_DOUBLE_EQ(
        CombineThrottle(RequestOf(0, {}, DynamicThrottleRequest(true, 0, 0, 80)), server, groups).fraction,
        0.8);
}

TEST(ConfigureThrottle, SetsThePolicyForPlainAndDynamicConnections) {
    ArrivalTimeMaker maker;
    ConfigureThrottle(maker, {262'144, 0, 0, 0}, false);
    // Rates are loaded as bytes per microsecond: 262,144 / 1e6 = 0.262144. A rate of 0 becomes the
    // largest 64-bit count over 1e6.
    EXPECT_DOUBLE_EQ(maker.GetPolicy().GetMaximumRate(), 0.262144);
    ConfigureThrottle(maker, {0, 0, 0, 0}, false);
    EXPECT_DOUBLE_EQ(maker.GetPolicy().GetMaximumRate(), 18446744073709551615.0 / 1e6);

    // For a dynamic connection, the maximum rate comes from the maximum field (1,000,000 / 1e6 =
    // 1.0) and the rate factor from the fraction. A fraction of 0 gives a factor of 1.
    ConfigureThrottle(maker, {262'144, 1'000'000, 0, 0.25}, true);
    EXPECT_DOUBLE_EQ(maker.GetPolicy().GetMaximumRate(), 1.0);
    EXPECT_DOUBLE_EQ(maker.GetPolicy().GetRateFactor(), 0.25);
    ConfigureThrottle(maker, {0, 1'000'000, 0, 0}, true);
    EXPECT_DOUBLE_EQ(maker.GetPolicy().GetRateFactor(), 1.0);
}

// A limit too large for 64 bits once in bytes is the largest count, not a wrapped small one.
TEST(BytesPerSecondOfKBPS, KiBBecomeBytesWithoutWrapping) {
    // kLargest / 1024 is the largest count that multiplies back exactly; one more would overflow,
    // and that row expects the largest count.
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::uint64_t kibPerSecond, bytesPerSecond;
    } cases[] = {
        {0, 0}, {10, 10'240}, {kLargest / 1024, kLargest / 1024 * 1024}, {kLargest / 1024 + 1, kLargest}};
    for (const auto& c : cases)
        EXPECT_EQ(BytesPerSecondOfKBPS(c.kibPerSecond), c.bytesPerSecond) << c.kibPerSecond;
}

}  // namespace
