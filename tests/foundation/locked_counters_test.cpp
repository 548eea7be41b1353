#include "foundation/locked_counters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "foundation/file_item.h"
#include "support/temporary_folder.h"
#include "support/temporary_registry.h"

namespace {

class BufferDirectory : public ::testing::Test {
  protected:
    FileLocation Location() const { return FileLocation(m_folder.Path().c_str()); }
    void AddFile(const std::string& name, std::size_t size) {
        WriteWholeFile(m_folder / name, std::string(size, 'x'));
    }

    TemporaryFolder m_folder;
};

TEST_F(BufferDirectory, CountsEntriesTheirSizesAndUnderscoredNames) {
    AddFile("a.txt", 100);
    AddFile("_pending", 20);
    AddFile("Index.txt", 3);
    std::filesystem::create_directory(m_folder / "_sub");
    // A subdirectory counts by its own size, whatever it holds.
    const std::uint64_t folderSize = FileItem(FileLocation((m_folder / "_sub").c_str())).GetSize();
    LockedCounters counters;
    EXPECT_FALSE(counters.IsOverLimits(Location(), 4, 1'000'000));
    EXPECT_EQ(counters.GetFileCount(), 4u);
    EXPECT_EQ(counters.GetTotalBytes(), 123u + folderSize);
    EXPECT_EQ(counters.GetUnderscoreCount(), 2u);
}

TEST_F(BufferDirectory, TheLimitsAreExceededOnlyWhenPassed) {
    for (int file = 0; file < 3; ++file) AddFile("f" + std::to_string(file), 10);
    const struct {
        std::uint64_t maxCount;
        std::uint64_t maxBytes;
        bool over;
    } cases[] = {{3, 30, false}, {2, 30, true}, {3, 29, true}, {10'000, 3'145'728, false}};
    for (const auto& c : cases) {
        LockedCounters counters;
        EXPECT_EQ(counters.IsOverLimits(Location(), c.maxCount, c.maxBytes), c.over)
            << c.maxCount << " " << c.maxBytes;
    }
}

TEST_F(BufferDirectory, ASecondDirectoryCountsIntoTheSameTotals) {
    TemporaryFolder second;
    AddFile("one", 5);
    WriteWholeFile(second / "_two", "xx");
    LockedCounters counters;
    EXPECT_TRUE(counters.IsOverLimits({{Location()}, {FileLocation(second.Path().c_str())}}, 1, 100));
    EXPECT_EQ(counters.GetFileCount(), 2u);
    EXPECT_EQ(counters.GetTotalBytes(), 7u);
    EXPECT_EQ(counters.GetUnderscoreCount(), 1u);
}

TEST_F(BufferDirectory, AMissingDirectoryCountsAsEmpty) {
    LockedCounters counters;
    EXPECT_FALSE(counters.IsOverLimits(FileLocation((m_folder / "missing").c_str()), 0, 0));
    EXPECT_EQ(counters.GetFileCount(), 0u);
}

TEST_F(BufferDirectory, CountsAtMostOnceEveryFiveSeconds) {
    AddFile("first", 1);
    LockedCounters counters;
    EXPECT_FALSE(counters.IsOverLimits(Location(), 1, 100));
    AddFile("second", 1);
    EXPECT_FALSE(counters.IsOverLimits(Location(), 1, 100)) << "counted again within five seconds";
    EXPECT_EQ(counters.GetFileCount(), 1u);
    std::this_thread::sleep_for(std::chrono::microseconds(LockedCounters::kRefreshPeriod + 100'000));
    EXPECT_TRUE(counters.IsOverLimits(Location(), 1, 100));
    EXPECT_EQ(counters.GetFileCount(), 2u);
}

// A whole tree counts every file below it, however deep, and not its folders.
TEST_F(BufferDirectory, AWholeTreeCountsTheFilesBelowIt) {
    AddFile("_top", 1);
    std::filesystem::create_directories(m_folder / "a/b");
    AddFile("a/two", 20);
    AddFile("a/b/three", 300);
    std::filesystem::create_directory_symlink(m_folder / "a", m_folder / "link");
    LockedCounters counters;
    EXPECT_FALSE(counters.IsOverLimits({{Location(), true}}, 3, 321));
    EXPECT_EQ(counters.GetFileCount(), 3u);
    EXPECT_EQ(counters.GetTotalBytes(), 321u);
    EXPECT_EQ(counters.GetUnderscoreCount(), 1u);
}

// Room is taken only while, with it, the directories stay within both limits; room taken counts at
// once, before anything is written and without waiting for the next count.
TEST_F(BufferDirectory, RoomIsTakenWithinTheLimitsAndCountsAtOnce) {
    AddFile("held", 40);
    const LockedCounters::CountedDirectories directories{{Location()}};
    const struct {
        std::uint64_t maxCount;
        std::uint64_t files;
        std::uint64_t bytes;
        bool taken;
    } cases[] = {
        {2, 1, 60, true}, {2, 0, 61, false}, {2, 2, 0, false}, {2, 1, 0, true}, {2, 0, ~0ull, false},
        // The entries are over their limit, but bytes for them do not add one.
        {0, 0, 60, true}, {0, 1, 0, false},
    };
    for (const auto& c : cases) {
        LockedCounters counters;
        EXPECT_EQ(counters.TryReserve(directories, c.maxCount, 100, c.files, c.bytes).has_value(), c.taken)
            << c.maxCount << " " << c.files << " " << c.bytes;
    }
    LockedCounters counters;
    const auto first = counters.TryReserve(directories, 2, 100, 1, 50);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(counters.TryReserve(directories, 2, 100, 0, 11).has_value());
    EXPECT_TRUE(counters.TryReserve(directories, 2, 100, 0, 10).has_value());
    EXPECT_EQ(counters.GetTotalBytes(), 100u);
}

// A count made while room is held adds that room to what it finds, since its bytes may not be on
// the disk yet; room given back counts until a count finds its bytes.
TEST_F(BufferDirectory, ACountKeepsTheRoomStillHeld) {
    const LockedCounters::CountedDirectories directories{{Location()}};
    LockedCounters counters;
    std::optional<LockedCounters::Reservation> writing = counters.TryReserve(directories, 10, 100, 1, 60);
    std::optional<LockedCounters::Reservation> written = counters.TryReserve(directories, 10, 100, 1, 30);
    ASSERT_TRUE(writing && written);
    AddFile("written", 30);
    written.reset();
    EXPECT_EQ(counters.GetTotalBytes(), 90u);
    std::this_thread::sleep_for(std::chrono::microseconds(LockedCounters::kRefreshPeriod + 100'000));
    EXPECT_FALSE(counters.TryReserve(directories, 10, 100, 0, 11).has_value());
    EXPECT_EQ(counters.GetTotalBytes(), 90u);
    EXPECT_EQ(counters.GetFileCount(), 2u);
}

}  // namespace
