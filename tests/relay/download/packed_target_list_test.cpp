/*
 * Tests PackedTargetList and PackedTargetSet. PackedTargetList stores each target as a compact
 * byte record and iterates them back as DownloadRequestTarget values. PackedTargetSet uses those
 * same records as keys. Record packs a single target through PackedTargetList::Pack, and the tests
 * compare targets through their text form. They check that order and contents survive copying and
 * clearing, that records stay small, and that a record tells every distinct target apart. For the
 * set they check that it keeps first-insertion order, refuses duplicates, removes by predicate and
 * still finds every entry once its table has grown.
 */
#include "relay/download/packed_target_list.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "relay/download/download_test_support.h"

namespace {

std::string Text(const DownloadRequestTarget& target) {
    return downloadRequestTargetText(target);
}

std::vector<std::string> Texts(const PackedTargetList& list) {
    std::vector<std::string> texts;
    for (const DownloadRequestTarget& target : list) texts.push_back(Text(target));
    return texts;
}

// The string starts empty, so it ends up holding exactly one target's record.
std::string Record(const DownloadRequestTarget& target) {
    std::string record;
    PackedTargetList::Pack(target, record);
    return record;
}

// Every shape, the extremes of each number, and URLs of every byte and of lengths on both sides of
// the length's first byte.
const std::vector<DownloadRequestTarget> kTargets = {
    DownloadRequestTarget::URLRequest(0),
    DownloadRequestTarget::URLRequest(std::numeric_limits<std::uint32_t>::max()),
    DownloadRequestTarget::Indexed(7, 0, ""),
    DownloadRequestTarget::Indexed(7, std::numeric_limits<std::uint32_t>::max(), std::string(127, 'u'),
                                   FilledDigest(0xff)),
    DownloadRequestTarget::Indexed(7, 1, std::string(128, 'u'), std::nullopt, 0),
    DownloadRequestTarget::Indexed(7, 2, std::string("a\0b,c=d\xff", 8), FilledDigest(0), 5000),
    DownloadRequestTarget::Dynamic(8, FilledDigest(1), std::numeric_limits<std::uint64_t>::max(),
                                   std::string(70'000, 'x')),
};

TEST(PackedTargetList, GivesBackEveryTargetAsItWasInItsOrder) {
    PackedTargetList list;
    EXPECT_TRUE(list.empty());
    std::vector<std::string> expected;
    for (const DownloadRequestTarget& target : kTargets) {
        list.push_back(target);
        expected.push_back(Text(target));
    }
    EXPECT_EQ(list.size(), kTargets.size());
    EXPECT_EQ(Texts(list), expected);
    // A copy of the list yields the same targets in the same order.
    EXPECT_EQ(Texts(PackedTargetList(list)), expected);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
}

// The reason for packing: a URL request in 5 bytes, an indexed download in its URL and 38 more.
TEST(PackedTargetList, TakesAFewBytesBeyondTheURL) {
    // The URL request's action 1'000'000 does not change its size: the record is 5 bytes whatever
    // the value.
    EXPECT_EQ(Record(DownloadRequestTarget::URLRequest(1'000'000)).size(), 5u);
    EXPECT_EQ(Record(DownloadRequestTarget::Indexed(12, 1, "http://site/a", FilledDigest(1), 100)).size(),
              1 + 4 + 4 + 20 + 8 + 1 + 13u);
}

// A record is its target's key: equal targets, equal records; targets that differ in one field only,
// present or absent included, differ.
TEST(PackedTargetList, EqualTargetsHaveEqualRecordsAndOthersDiffer) {
    // The Indexed factory and the five-argument constructor take their fields in a different
    // order, yet they must pack to the same bytes.
    EXPECT_EQ(Record(DownloadRequestTarget::Indexed(7, 2, "u", FilledDigest(3), 4)),
              Record(DownloadRequestTarget(7, 2, FilledDigest(3), 4, "u")));
    // Each entry differs from some other entry in one thing: a present or absent SHA-1 or size,
    // the index, the action, the URL, an empty URL, or the shape. The dynamic entry shares its
    // action, digest, size and URL with an indexed one, so the shape itself must reach the record.
    const std::vector<DownloadRequestTarget> differing = {
        DownloadRequestTarget::Indexed(7, 2, "u"),
        DownloadRequestTarget::Indexed(7, 2, "u", FilledDigest(3)),
        DownloadRequestTarget::Indexed(7, 2, "u", std::nullopt, 4),
        DownloadRequestTarget::Indexed(7, 2, "u", FilledDigest(3), 4),
        DownloadRequestTarget::Indexed(7, 3, "u", FilledDigest(3), 4),
        DownloadRequestTarget::Indexed(8, 2, "u", FilledDigest(3), 4),
        DownloadRequestTarget::Indexed(7, 2, "v", FilledDigest(3), 4),
        DownloadRequestTarget::Indexed(7, 2, "", FilledDigest(3), 4),
        DownloadRequestTarget::Dynamic(7, FilledDigest(3), 4, "u"),
        DownloadRequestTarget::URLRequest(7),
    };
    // Every pair with a < b is compared, which for these 10 entries is 45 pairs.
    for (std::size_t a = 0; a < differing.size(); ++a)
        for (std::size_t b = a + 1; b < differing.size(); ++b)
            EXPECT_NE(Record(differing[a]), Record(differing[b])) << Text(differing[a]) << " " << Text(differing[b]);
}

TEST(PackedTargetSet, HoldsEachTargetOnceInTheOrderFirstAdded) {
    PackedTargetSet set;
    EXPECT_FALSE(set.Contains(Record(kTargets[0])));
    // Insert returns true only for a record the set does not yet hold.
    for (const DownloadRequestTarget& target : kTargets) EXPECT_TRUE(set.Insert(Record(target)));
    for (const DownloadRequestTarget& target : kTargets) {
        EXPECT_FALSE(set.Insert(Record(target)));
        EXPECT_TRUE(set.Contains(Record(target)));
    }
    EXPECT_EQ(set.size(), kTargets.size());
    std::vector<std::string> expected;
    for (const DownloadRequestTarget& target : kTargets) expected.push_back(Text(target));
    EXPECT_EQ(Texts(set.List()), expected);

    // Action 7 covers kTargets[2] to kTargets[5], so entries 0, 1 and 6 remain, still in insertion
    // order.
    set.RemoveIf([](const DownloadRequestTarget& target) { return *target.GetActionID() == 7; });
    EXPECT_EQ(Texts(set.List()), (std::vector<std::string>{expected[0], expected[1], expected[6]}));
    EXPECT_FALSE(set.Contains(Record(kTargets[2])));
    // A removed record is no longer held, so inserting it again succeeds.
    EXPECT_TRUE(set.Insert(Record(kTargets[2])));
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.Contains(Record(kTargets[0])));
}

// Through many growths of its table, every target stays found and none is taken twice.
TEST(PackedTargetSet, FindsEveryTargetAfterGrowing) {
    PackedTargetSet set;
    constexpr std::uint32_t kCount = 20'000;
    for (std::uint32_t action = 0; action < kCount; ++action)
        ASSERT_TRUE(set.Insert(Record(DownloadRequestTarget::URLRequest(action))));
    for (std::uint32_t action = 0; action < kCount; ++action)
        ASSERT_FALSE(set.Insert(Record(DownloadRequestTarget::URLRequest(action))));
    EXPECT_FALSE(set.Contains(Record(DownloadRequestTarget::URLRequest(kCount))));
    EXPECT_EQ(set.size(), kCount);
    // Each URL-request record is 5 bytes, so 20,000 distinct actions take exactly 100,000 bytes:
    // no record was stored twice.
    EXPECT_EQ(set.List().ByteSize(), 5u * kCount);
}

}  // namespace
