// The names of site version folders and of the mirror files of a site.
#include <gtest/gtest.h>

#include "crypto/openssl_startup.h"
#include "relay/gather/many_version_list.h"
#include "relay/gather/state/mirror_file_names.h"
#include "relay/gather/state/mirror_folder_names.h"

namespace {

// Starts OpenSSL once for the suite, before any test computes a list's CRC or digest.
class MirrorNamesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { InitializeOpenSSL(false); }
};

TEST_F(MirrorNamesTest, ASiteVersionFolderIsNamedByItsListWhenItHasOne) {
    // An empty list names the folder by site and version alone, while a non-empty list gives
    // another prefix followed by its CRC.
    EXPECT_EQ(SiteVersionFolderName(5, 12, ManyVersionList{}), "daruravidumirror_5_12");
    const ManyVersionList list = ManyVersionFromText("5,3");
    const std::string name = "manymirror_5_12_" + std::to_string(ManyVersionCRC(list));
    EXPECT_EQ(SiteVersionFolderName(5, 12, list), name);
    // Trailing zeros leave the CRC unchanged, so the folder name is the same.
    EXPECT_EQ(SiteVersionFolderName(5, 12, ManyVersionFromText("5,3,0,0")), name) << "trailing zeros count for nothing";
    // The directory is the sites location joined to the folder name with a slash.
    EXPECT_EQ(SiteVersionDirectory(FileLocation("/w/vtsites"), 5, 12, list).ToString(), "/w/vtsites/" + name);
    // Parsing the name back recovers the folder kind and the site id.
    const MirrorFolderName parsed = ParseMirrorFolderName(name);
    EXPECT_EQ(parsed.kind, MirrorFolderKind::ManyMirror);
    EXPECT_EQ(parsed.siteID, 5u);
    EXPECT_EQ(ManyDirListsFolderName(5), "manydirlists_5");
}

TEST_F(MirrorNamesTest, DirListFilesAreNamedByTheListsSHA1Text) {
    const ManyVersionList list = ManyVersionFromText("5,3");
    const std::string sha1 = ManyVersionDigestText(list);
    // Each of these names is its prefix followed by the list's SHA-1 text. The list with a
    // trailing zero yields the same digest as the list without it.
    EXPECT_EQ(ManyDirListFileName(kManyDirListPrefix, list), "__mdirlist_" + sha1);
    EXPECT_EQ(ManyDirListFileName(kCompressedManyDirListPrefix, ManyVersionFromText("5,3,0")), "__mdirlistc_" + sha1);
    EXPECT_EQ(ManyDirListFileName(kManyFullSitePrefix, list), "__fullsite_" + sha1);
    EXPECT_EQ(ManyDirListFileName(kManyAllDiffsPrefix, list), "__alldiffs_" + sha1);
    // A diff site joins the source text and the target digest with "_to_", while a single diff is
    // named by its number alone.
    EXPECT_EQ(ManyDiffSiteName("ab", sha1), "__diffsite_ab_to_" + sha1);
    EXPECT_EQ(SingleDiffSiteName(9), "__diffsite9");
}

}  // namespace
