/*
 * Tests DeleteOlderSiteVersions, which removes those version folders of one site that fall outside
 * the window of the newest versions up to the new version. The committed copy, given by a
 * callback, and any folder held by a MirrorDirectoryLockToken stay in place. Also tests
 * PrepareSiteVersionDirectory, which empties a left directory or creates a missing one. Every test
 * cuts site 3, with folders named by Version.
 */
#include "relay/gather/state/site_version_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "relay/gather/state/mirror_directory_lock.h"
#include "support/temporary_folder.h"

namespace {

// Lists only the direct entries of the folder. Collecting them in a set makes the comparison
// independent of directory order.
std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Folder name of site 3 at the given version.
std::string Version(std::uint32_t version) {
    return "daruravidumirror_3_" + std::to_string(version);
}

class SiteVersionWindowTest : public ::testing::Test {
  protected:
    void Make(const std::set<std::string>& names) {
        for (const std::string& name : names) std::filesystem::create_directories(m_sites / name);
    }
    // The window after `newVersion` while `committed` ("" for none) is the committed folder.
    void CutWindow(std::uint32_t newVersion, std::uint32_t numVersionsToServe, const std::string& committed = "") {
        // An empty committed name gives an empty location, so no folder is kept as committed.
        const CommittedSiteVersion copy{committed.empty() ? "" : m_sites / committed, {}};
        DeleteOlderSiteVersions(FileLocation(m_sites.Path().c_str()), 3, newVersion, numVersionsToServe,
                                [&copy] { return copy; });
    }

    TemporaryFolder m_sites;
};

TEST_F(SiteVersionWindowTest, TheNewestVersionsUpToTheNewOneStay) {
    struct Case {
        std::uint32_t newVersion;
        std::uint32_t numVersionsToServe;
        std::set<std::uint32_t> kept;
    };
    // With folders 0 to 11: new version 10 keeping 7 leaves 4 to 10 and removes 11, which is above
    // the new version. New version 2 keeps only 0 to 2, because nothing lower exists. Keeping 1
    // leaves 10 alone.
    const Case cases[] = {
        {10, 7, {4, 5, 6, 7, 8, 9, 10}},
        {2, 7, {0, 1, 2}},
        {10, 1, {10}},
    };
    for (const Case& c : cases) {
        TemporaryFolder sites;
        for (std::uint32_t version = 0; version <= 11; ++version)
            std::filesystem::create_directories(sites / Version(version));
        DeleteOlderSiteVersions(FileLocation(sites.Path().c_str()), 3, c.newVersion, c.numVersionsToServe,
                                [] { return CommittedSiteVersion{}; });
        std::set<std::string> expected;
        for (std::uint32_t version : c.kept) expected.insert(Version(version));
        EXPECT_EQ(FolderNames(sites.Path()), expected) << c.newVersion << " keeping " << c.numVersionsToServe;
    }
}

// Another site's folders, names that carry no version and plain files are no versions of the site.
TEST_F(SiteVersionWindowTest, OnlyTheSitesVersionFoldersGo) {
    // Only site 3's folders with a numeric version are candidates. Site 31, the x version, the
    // manymirror folder and gathercache all stay.
    Make({Version(1), Version(5), "daruravidumirror_31_1", "daruravidumirror_3_x", "manymirror_3_1_77", "gathercache"});
    // Version 1 holds a subfolder and is still removed whole.
    std::filesystem::create_directories(m_sites / (Version(1) + "/sub"));
    // A plain file bearing a version name stays.
    std::ofstream(m_sites / "daruravidumirror_3_2") << "a file";
    CutWindow(5, 1);
    EXPECT_EQ(FolderNames(m_sites.Path()), (std::set<std::string>{Version(5), "daruravidumirror_31_1",
                                                                  "daruravidumirror_3_x", "manymirror_3_1_77",
                                                                  "gathercache", "daruravidumirror_3_2"}));
}

// The copy served stays whatever the window says: a newer one an archive committed meanwhile, an
// older one, and with no versions to serve the new one itself when it is the committed one.
TEST_F(SiteVersionWindowTest, TheCommittedFolderAndOnesBeingWrittenStay) {
    Make({Version(1), Version(2), Version(8), Version(12)});
    // For new version 8 keeping 2, versions 1 and 2 go, while 12 stays as the committed copy
    // though it is newer.
    CutWindow(8, 2, Version(12));
    EXPECT_EQ(FolderNames(m_sites.Path()), (std::set<std::string>{Version(8), Version(12)}));

    // Keeping 0 versions would leave nothing, yet 12 stays because it is committed.
    CutWindow(12, 0, Version(12));
    EXPECT_EQ(FolderNames(m_sites.Path()), (std::set<std::string>{Version(12)}));

    Make({Version(13)});
    MirrorDirectoryLockToken writing;
    // Version 13 lies outside the window but stays while its path is locked for writing. After the
    // release, the next cut removes it.
    writing.AcquireLock(m_sites / Version(13));
    CutWindow(12, 1, Version(12));
    EXPECT_EQ(FolderNames(m_sites.Path()), (std::set<std::string>{Version(12), Version(13)}));
    writing.Release();
    CutWindow(12, 1, Version(12));
    EXPECT_EQ(FolderNames(m_sites.Path()), (std::set<std::string>{Version(12)}));
}

TEST(PrepareSiteVersionDirectory, EmptiesTheFilesOfALeftDirectoryAndKeepsItsFolders) {
    TemporaryFolder sites;
    const std::string directory = sites / "daruravidumirror_3_4";
    // A missing directory is created.
    PrepareSiteVersionDirectory(FileLocation(directory.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(directory));

    std::filesystem::create_directories(directory + "/sub");
    std::ofstream(directory + "/left") << "from a cancelled gather";
    std::ofstream(directory + "/sub/inner") << "kept";
    PrepareSiteVersionDirectory(FileLocation(directory.c_str()));
    // A second call empties the files but keeps the subfolders and their contents.
    EXPECT_EQ(FolderNames(directory), std::set<std::string>{"sub"});
    EXPECT_TRUE(std::filesystem::exists(directory + "/sub/inner"));
}

}  // namespace
