// Archived sites dropped into the gather inbox, made by the test tool: installed when they verify and
// are newer, refused and set aside in "inbox/failed" otherwise, left alone while being written.
#include "relay/gather/gathering/inbox_archives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "relay/gather/gathering/site_gather_run_fixture.h"
#include "support/file_bytes.h"

namespace {

using namespace std::chrono_literals;

// Returns an empty set for a missing folder, so "inbox/failed" can be checked before any failure
// has created it. Only the names directly in the folder are listed.
std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Builds archives of the demo site into the inbox and runs one inbox pass over them against the
// run fixture's state and map.
class InboxArchivesTest : public SiteGatherRunTest {
  protected:
    // An archive of the demo site's version as an inbox file, written long enough ago to be settled.
    std::string Drop(const std::string& name, std::uint32_t version, const std::vector<SiteFile>& files,
                     const ArchivedSiteParts& parts = {}) {
        const std::string path = Inbox() + "/" + name;
        WriteFile(path, ArchivedSiteBytes(kDemoSiteURL, version, files, parts));
        // Backdated 60 seconds so the pass treats the file as settled. The copying test sets the
        // time back to now to get the opposite.
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - 60s);
        return path;
    }
    // One pass: each settled archive is installed, deleted or set aside, and anything still being
    // written stays for a later pass.
    void Process() { ProcessInboxArchives(FileLocation(Inbox().c_str()), m_options, State(), Map()); }
    std::string Failed() const { return Inbox() + "/failed"; }
};

TEST_F(InboxArchivesTest, ANewerVerifiedArchiveIsInstalledAndAnEqualOneIsOnlyDeleted) {
    // Mirror folders for versions 2 and 11 exist beforehand. The test expects both to be gone once
    // version 10 is installed.
    MakeMirrorFolder("daruravidumirror_1_2");
    MakeMirrorFolder("daruravidumirror_1_11");
    Drop("archive_10", 10, kSiteVersion2, {.manifestName = "MANIFEST"});
    Process();
    const std::string installed = SiteFolder(kDemoSiteURL, 10);
    EXPECT_EQ(State().GetCommittedLocation(kDemoSiteURL), installed);
    for (const SiteFile& file : kSiteVersion2) EXPECT_EQ(ReadFileBytes(installed + "/" + file.name), file.content);
    EXPECT_EQ(Logged("debug", ": Successfully unpacked archived site.").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(SiteFolder(kDemoSiteURL, 2)));  // outside the window of 7
    EXPECT_FALSE(std::filesystem::exists(SiteFolder(kDemoSiteURL, 11)));
    EXPECT_TRUE(Logged("critical", "without verification").empty());

    // An archive equal to the committed version is deleted from the inbox without being installed.
    // The log count stays at one, a.txt keeps version 2's content, and nothing is set aside.
    Drop("archive_again", 10, kSiteVersion1);
    Process();
    EXPECT_EQ(FolderNames(Inbox()).count("archive_again"), 0u);
    EXPECT_EQ(Logged("debug", ": Successfully unpacked archived site.").size(), 1u);
    EXPECT_EQ(ReadFileBytes(installed + "/a.txt"), "one and two");
    EXPECT_TRUE(FolderNames(Failed()).empty());
}

TEST_F(InboxArchivesTest, AnArchiveWithoutAListIsInstalledUnverified) {
    // With no file list there is nothing to verify against. The archive is still committed, with
    // one critical log line.
    Drop("archive_plain", 3, kSiteVersion1, {.withList = false});
    Process();
    EXPECT_EQ(State().GetCommittedVersion(kDemoSiteURL), 3u);
    EXPECT_EQ(Logged("critical", "without verification").size(), 1u);
}

TEST_F(InboxArchivesTest, AnArchiveThatFailsItsCheckIsSetAsideAndNothingIsInstalled) {
    struct Case {
        const char* name;
        ArchivedSiteParts parts;
    };
    // Each case breaks a single part: a changed file, the list's version, the signer, the
    // manifest's name or content, or a manifest with no site URL and no list.
    const Case cases[] = {
        {"archive_tampered", {.archivedFiles = std::vector<SiteFile>{{"a.txt", "changed"}, {"b.txt", "unchanged"}}}},
        {"archive_other_version", {.listVersion = 4}},
        {"archive_foreign_signer", {.signer = ActionSiteSigner()}},
        {"archive_no_manifest", {.manifestName = ""}},
        {"archive_bad_manifest", {.manifest = "1\r\nseven\r\nhttp://x/y\r\n"}},
        {"archive_no_site_id", {.manifest = "1\r\n3\r\nnot a url\r\n", .withList = false}},
    };
    // All six are dropped and handled in one pass. Each must be set aside on its own, with one log
    // line per archive, no site folder and no leftover "temp" folder.
    for (const Case& c : cases) Drop(c.name, 3, kSiteVersion1, c.parts);
    Process();
    std::set<std::string> names;
    for (const Case& c : cases) names.insert(c.name);
    EXPECT_EQ(FolderNames(Failed()), names);
    EXPECT_EQ(Logged("critical", "Failed to process archive_* file: ").size(), std::size(cases));
    EXPECT_FALSE(State().HasCommittedLocation(kDemoSiteURL));
    EXPECT_FALSE(std::filesystem::exists(SiteFolder(kDemoSiteURL, 3)));
    for (const std::string& name : FolderNames(MirrorSites())) EXPECT_FALSE(name.starts_with("temp")) << name;
}

TEST_F(InboxArchivesTest, OnlyTheNewestFailuresAreKept) {
    // Fills "failed" to exactly kFailedArchivesKept entries aged 1, 2 and onward hours, so the
    // entry with the highest index is the oldest.
    std::filesystem::create_directories(Failed());
    for (std::size_t i = 0; i < kFailedArchivesKept; ++i) {
        const std::string path = Failed() + "/archive_old" + std::to_string(i);
        WriteFileBytes(path, "failed before");
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1 + i));
    }
    // An empty manifest name makes the new archive fail. After it is set aside, the count stays at
    // the limit because the oldest entry, archive_old with index kFailedArchivesKept - 1, is
    // removed.
    Drop("archive_new", 3, kSiteVersion1, {.manifestName = ""});
    Process();
    std::set<std::string> kept = FolderNames(Failed());
    EXPECT_EQ(kept.size(), kFailedArchivesKept);
    EXPECT_EQ(kept.count("archive_new"), 1u);
    EXPECT_EQ(kept.count("archive_old" + std::to_string(kFailedArchivesKept - 1)), 0u);
}

// A file still being copied in is left for a later pass; a folder of that name is no archive.
TEST_F(InboxArchivesTest, AFileJustWrittenAndFoldersStay) {
    // The drop is then re-stamped to now so the file reads as just written.
    const std::string path = Drop("archive_copying", 3, kSiteVersion1);
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now());
    std::filesystem::create_directories(Inbox() + "/archive_folder");
    Process();
    EXPECT_EQ(FolderNames(Inbox()).count("archive_copying"), 1u);
    EXPECT_EQ(FolderNames(Inbox()).count("archive_folder"), 1u);
    EXPECT_FALSE(State().HasCommittedLocation(kDemoSiteURL));
}

}  // namespace
