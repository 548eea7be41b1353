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

// Room is granted unless the directories, with the room held and without the asker's own entries,
// are already over a limit, as IsOverLimits compares; once granted it counts at once, before
// anything is written and without waiting for the next count, and may pass the limits.
TEST_F(BufferDirectory, RoomIsGrantedUnlessOverTheLimitsAndCountsAtOnce) {
    AddFile("held", 40);
    const LockedCounters::CountedDirectories directories{{Location()}};
    const struct {
        std::uint64_t maxCount;
        std::uint64_t maxBytes;
        LockedCounters::Room own;
        bool granted;
    } cases[] = {
        {1, 40, {}, true},
        {1, 39, {}, false},
        {0, 100, {}, false},
        // The asker's own entry is not held against it.
        {0, 39, {1, 40}, true},
        {0, 38, {1, 1}, false},
    };
    for (const auto& c : cases) {
        LockedCounters counters;
        EXPECT_EQ(
            counters.ReserveUnlessOver(directories, c.maxCount, c.maxBytes, {1, 1000}, c.own).has_value(),
            c.granted)
            << c.maxCount << " " << c.maxBytes << " " << c.own.files << " " << c.own.bytes;
    }
    LockedCounters counters;
    const auto first = counters.ReserveUnlessOver(directories, 2, 100, {1, 60});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(counters.GetTotalBytes(), 100u);
    EXPECT_EQ(counters.GetFileCount(), 2u);
    const auto second = counters.ReserveUnlessOver(directories, 2, 100, {1, 500});
    ASSERT_TRUE(second.has_value()) << "with 2 entries and 100 bytes the directory is not over its limits";
    EXPECT_FALSE(counters.ReserveUnlessOver(directories, 2, 100, {0, 1}).has_value());
    EXPECT_EQ(counters.GetTotalBytes(), 600u);
}

// A writer keeps its reservation at what it has still to write. What it gives back so is on the
// disk, and counts on until a count finds it; what a reservation holds when it goes was never
// written and stops counting at once. A count adds the room still held to what it finds, never
// the bytes written twice.
TEST_F(BufferDirectory, ReservationsFollowWhatIsStillToBeWritten) {
    const LockedCounters::CountedDirectories directories{{Location()}};
    LockedCounters counters;
    std::optional<LockedCounters::Reservation> writing =
        counters.ReserveUnlessOver(directories, 10, 100, {1, 60});
    std::optional<LockedCounters::Reservation> abandoned =
        counters.ReserveUnlessOver(directories, 10, 100, {1, 30});
    ASSERT_TRUE(writing && abandoned);
    AddFile("_writing", 50);
    writing->ResizeTo({0, 10});
    EXPECT_EQ(counters.GetTotalBytes(), 90u);
    EXPECT_EQ(counters.GetFileCount(), 2u);
    abandoned.reset();
    EXPECT_EQ(counters.GetTotalBytes(), 60u);
    EXPECT_EQ(counters.GetFileCount(), 1u);

    std::this_thread::sleep_for(std::chrono::microseconds(LockedCounters::kRefreshPeriod + 100'000));
    const auto next = counters.ReserveUnlessOver(directories, 10, 60, {1, 0});
    EXPECT_TRUE(next.has_value()) << "50 bytes on the disk and 10 still to come are not over 60";
    EXPECT_EQ(counters.GetTotalBytes(), 60u);
    EXPECT_EQ(counters.GetFileCount(), 2u);
    writing->ResizeTo({0, 40});
    EXPECT_EQ(counters.GetTotalBytes(), 90u) << "a reservation that grows counts at once";
}

}  // namespace
