#include "relay/download/store/directory_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "relay/download/download_files.h"
#include "relay/download/download_test_support.h"
#include "support/captured_log.h"
#include "support/temporary_folder.h"
#include "support/temporary_registry.h"

namespace {

constexpr std::int64_t kDay = kMicrosecondsPerDay;

// A file of `size` bytes whose last write lies `age` microseconds back.
void WriteAgedFile(const std::string& path, std::size_t size, std::int64_t age) {
    ::WriteAgedFile(path, std::string(size, 'x'), age);
}

class DirectoryCacheTest : public ::testing::Test {
  protected:
    TemporaryFolder m_folder;
    DirectoryCache m_cache{Location(m_folder / "cache")};
};

TEST_F(DirectoryCacheTest, MakesItsFolderAndRefusesAnUnsetOne) {
    EXPECT_TRUE(std::filesystem::is_directory(m_folder / "cache"));
    EXPECT_NO_THROW(DirectoryCache{Location(m_folder / "cache")});
    EXPECT_THROW(DirectoryCache{FileLocation()}, EmptyFileLocationError);
}

TEST_F(DirectoryCacheTest, NamesAFileBySha1InLowerCaseHex) {
    std::string hex;
    for (int i = 0; i < 20; ++i) hex += "ab";
    EXPECT_EQ(DirectoryCache::NameForSHA1(FilledDigest(0xAB)).ToString(), hex);
}

TEST_F(DirectoryCacheTest, MovesInReplacingAnEntryOfTheSameName) {
    WriteWholeFile(m_folder / "cache/f", "old");
    WriteWholeFile(m_folder / "new", "new");
    m_cache.MoveIn(Location(m_folder / "new"), FileName("f"));
    EXPECT_EQ(ReadWholeFile(m_folder / "cache/f"), "new");
    EXPECT_FALSE(std::filesystem::exists(m_folder / "new"));
    EXPECT_TRUE(m_cache.Contains(FileName("f")));
    EXPECT_FALSE(m_cache.Contains(FileName("g")));
}

// The whole download cache removed behind the relay's back: a cache over a folder the process made
// sure of before finds nothing; a move in makes its folder again, with the folders above; a cache
// built after the purge let the folders go makes its own at once.
TEST(DirectoryCacheRemovedTest, AFolderRemovedWithItsParentIsMadeAgain) {
    TemporaryFolder folder;
    const FileLocation sha1 = Location(folder / "downloads/sha1");
    DirectoryCache{sha1};
    std::filesystem::remove_all(folder / "downloads");
    const DirectoryCache cache(sha1);
    EXPECT_FALSE(cache.Find(FileName("f")));
    WriteWholeFile(folder / "new", "new");
    cache.MoveIn(Location(folder / "new"), FileName("f"));
    EXPECT_EQ(ReadWholeFile(folder / "downloads/sha1/f"), "new");

    std::filesystem::remove_all(folder / "downloads");
    DirectoryCache::ForgetFoldersMadeSureOf();
    DirectoryCache{sha1};
    EXPECT_TRUE(std::filesystem::is_directory(folder / "downloads/sha1"));
}

// An entry touched within the last minute keeps its time; any other is touched, one ahead of the
// clock too.
TEST_F(DirectoryCacheTest, FindTouchesTheEntryUnlessItWasTouchedWithinAMinute) {
    constexpr std::int64_t kSecond = kMicrosecondsPerSecond;
    const struct {
        const char* what;
        std::int64_t age;
        bool touched;
    } cases[] = {
        {"three days old", 3 * kDay, true},
        {"a minute and five seconds old", DirectoryCache::kTouchInterval + 5 * kSecond, true},
        {"half a minute old", 30 * kSecond, false},
        {"a day ahead of the clock", -kDay, true},
    };
    for (const auto& test : cases) {
        WriteAgedFile(m_folder / "cache/f", 1, test.age);
        const std::optional<FileLocation> found = m_cache.Find(FileName("f"));
        ASSERT_TRUE(found) << test.what;
        EXPECT_EQ(found->GetPathString(), m_folder / "cache/f");
        const std::int64_t age = GetCurrentUTCTime() - FileItem(*found).GetLastWriteTime();
        if (test.touched) {
            EXPECT_TRUE(age >= 0 && age < 10 * kSecond) << test.what << ": " << age;
        } else {
            EXPECT_GE(age, 30 * kSecond) << test.what;
        }
    }
    EXPECT_FALSE(m_cache.Find(FileName("g")));
}

TEST_F(DirectoryCacheTest, ATouchThatFailsIsLoggedAndNotRaised) {
    CapturedLog log;
    DirectoryCache::Touch(Location(m_folder / "cache/missing"));
    EXPECT_EQ(log.LinesStartingWith("debug: DirectoryCache: Unable to set modification time for file: " +
                                    m_folder / "cache/missing")
                  .size(),
              1u);
}

// The sha1 and active-downloads folders of a cache, filled with aged files.
class PurgeTest : public ::testing::Test {
  protected:
    std::string Sha1(const std::string& name) const { return m_folder / "sha1/" + name; }
    std::string Active(const std::string& name) const { return m_folder / "active/" + name; }
    void Purge(std::uint64_t limit) {
        PurgeDirectoryCaches(Location(m_folder / "sha1"), Location(m_folder / "active"), limit, kDay);
    }

    TemporaryFolder m_folder;
    DirectoryCache m_sha1{Location(m_folder / "sha1")};
    DirectoryCache m_active{Location(m_folder / "active")};
};

// 1,500 units over a 1,024-unit limit (bytes for megabytes): the oldest go until 1,024 or less remain.
TEST_F(PurgeTest, DeletesTheOldestFilesDownToTheLimit) {
    for (int i = 0; i < 15; ++i) WriteAgedFile(Sha1("f" + std::to_string(i)), 100, (2 + i) * kDay);
    Purge(1024);
    std::set<std::string> kept;
    for (int i = 0; i < 10; ++i) kept.insert("f" + std::to_string(i));
    EXPECT_EQ(Names(m_folder / "sha1"), kept);
}

TEST_F(PurgeTest, KeepsEveryFileTouchedWithinTheMinimumAge) {
    for (int i = 0; i < 15; ++i)
        WriteAgedFile(Sha1("f" + std::to_string(i)), 100, kDay - 3600 * kMicrosecondsPerSecond);
    Purge(1024);
    EXPECT_EQ(Names(m_folder / "sha1").size(), 15u);
}

// A file last served a moment less than a day ago may carry a time up to a minute older, as Find
// leaves a recent time alone: it stays all the same.
TEST_F(PurgeTest, SparesAFileServedWithinTheMinimumAgeWhoseTimeFindLeftBehind) {
    WriteAgedFile(Sha1("served"), 100, kDay + 30 * kMicrosecondsPerSecond);
    WriteAgedFile(Sha1("unused"), 100, kDay + 2 * DirectoryCache::kTouchInterval);
    Purge(0);
    EXPECT_EQ(Names(m_folder / "sha1"), std::set<std::string>{"served"});
}

TEST_F(PurgeTest, StopsAtTheFirstFileYoungerThanTheMinimumAge) {
    WriteAgedFile(Sha1("old"), 100, 2 * kDay);
    WriteAgedFile(Sha1("young"), 100, kDay / 2);
    WriteAgedFile(Sha1("older"), 100, 3 * kDay);
    Purge(0);
    EXPECT_EQ(Names(m_folder / "sha1"), std::set<std::string>{"young"});
}

TEST_F(PurgeTest, CountsBothFoldersAsOneCacheAndLeavesSubfoldersAlone) {
    WriteAgedFile(Sha1("a"), 600, 4 * kDay);
    WriteAgedFile(Active("b"), 600, 3 * kDay);
    WriteAgedFile(Sha1("c"), 600, 2 * kDay);
    std::filesystem::create_directory(m_folder / "sha1/sub");
    WriteAgedFile(Sha1("sub/d"), 5000, 9 * kDay);
    Purge(1024);
    // 1,800 bytes in the two folders; the subfolder's file counts for nothing and stays.
    EXPECT_EQ(Names(m_folder / "sha1"), (std::set<std::string>{"c", "sub"}));
    EXPECT_TRUE(Names(m_folder / "active").empty());
    EXPECT_TRUE(std::filesystem::exists(Sha1("sub/d")));
}

}  // namespace
