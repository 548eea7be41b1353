// Completing a single-version site directory against a scripted parent, over both transports.
#include "relay/gather/gathering/single_version_completion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "crypto/site_archive_unpacker.h"
#include "formats/file_list_reader.h"
#include "formats/site_archive_extraction.h"
#include "relay/gather/gathering/gather_fetch.h"
#include "relay/gather/gathering/site_content_check.h"
#include "relay/gather/gathering/site_gather_fixture.h"
#include "relay/gather/state/mirror_folder_names.h"
#include "support/exception_text.h"
#include "support/site_content.h"

namespace {

// The two versions share b.txt with the same content and third field, while version 2 changes
// a.txt and adds c.txt, so a difference from version 1 to version 2 has to rewrite a.txt and
// create c.txt.
const std::vector<SiteFile> kVersion1 = {{"a.txt", "one", 100}, {"b.txt", "unchanged", 200}};
const std::vector<SiteFile> kVersion2 = {{"a.txt", "one and two", 300}, {"b.txt", "unchanged", 200}, {"c.txt", "new", 400}};
// Where the parent keeps version 2, and the root's URLs that the list names.
constexpr const char* kParentFolder = "/vtmirror/vtsites/daruravidumirror_3_2/";
// UseList builds the list's "fullsiteurl" and "sitediffbaseurl" headers from this prefix, for
// example the root's "__fullsite" URL.
constexpr const char* kRootSite = "http://root.example.test/Updates/";

// Maps each file name found under the folder to its content, so that a whole folder can be
// compared with an expected file list; a repeated name keeps its last content.
std::map<std::string, std::string> TreeOf(const std::string& folder) {
    std::map<std::string, std::string> tree;
    for (const SiteFile& file : ReadSiteTree(folder)) tree[file.name] = file.content;
    return tree;
}

std::map<std::string, std::string> TreeOf(const std::vector<SiteFile>& files) {
    std::map<std::string, std::string> tree;
    for (const SiteFile& file : files) tree[file.name] = file.content;
    return tree;
}

// Each test starts from the version-2 list the constructor builds. A test that needs another
// version calls UseList again before Complete, which also changes SiteDirectory(), since that
// folder's name comes from the list's version.
class SingleVersionCompletionTest : public SiteGatherTest {
  protected:
    SingleVersionCompletionTest() { UseList(kVersion2, 2, "1"); }  // a difference from version 1

    // The list of the version being gathered, whose site directory is made.
    void UseList(const std::vector<SiteFile>& files, std::uint32_t version, const std::string& differenceList) {
        // Parses the generated list text into m_list, replacing any earlier list. In
        // "sitedifflist" the character at position i stands for version V - 1 - i, so "1" at
        // version 2 marks version 1, and "11" at version 3 marks versions 2 and 1.
        FileListOptions options;
        options.version = version;
        options.extraHeaders = {{"fullsiteurl", std::string(kRootSite) + "__fullsite"},
                                {"sitediffbaseurl", std::string(kRootSite) + "__diffsite"},
                                {"sitedifflist", differenceList}};
        const std::string text = FileListForFiles(files, options);
        ReadFileListBytes(ConstData(std::string_view(text)), 0, m_list);
        // The new version's folder is made here so that the completion has somewhere to write; a
        // second call leaves the first version's folder in place.
        std::filesystem::create_directories(SiteDirectory());
    }

    // The site id part is fixed at 3, matching the kSiteID the fixture's workers use; for the
    // default list this gives MirrorSites() + "/daruravidumirror_3_2".
    std::string SiteDirectory() const { return MirrorSites() + "/daruravidumirror_3_" + std::to_string(m_list.GetVersion()); }
    std::string InSite(const std::string& name) const { return SiteDirectory() + "/" + name; }
    // A parent that keeps the version in its own folder and names that as its local address.
    std::unique_ptr<SiteGatherWorker> RelayParentWorker() {
        // The advertised address ends in kParentFolder, so the files the worker fetches are
        // exactly those ServeFromParentFolder scripts, and request counts are taken under that
        // path.
        return AnsweredWorker("x-kvr-http-local-addr: http://internal" + std::string(kParentFolder) + "\r\n");
    }
    void ServeFromParentFolder(const std::string& name, const std::string& bytes) {
        m_parent.Serve(kParentFolder + name, bytes);
    }
    // The worker must be pointed at the list's folder before completion starts. Completion runs on
    // this thread and reports failure by throwing, which ErrorOf and EXPECT_THROW rely on.
    void Complete(SiteGatherWorker& worker) {
        worker.SetSiteDirectory(FileLocation(SiteDirectory().c_str()));
        CompleteSingleVersionSite(worker.CompletionContext(), m_list);
    }
    // What the relay's own "__fullsite" holds, unpacked against the list.
    std::map<std::string, std::string> ServedFullSite() {
        const std::string unpacked = m_folder / "unpacked";
        std::filesystem::create_directories(unpacked);
        UnpackFullSiteArchive(FileLocation(InSite("__fullsite").c_str()), FileLocation(unpacked.c_str()), m_list);
        return TreeOf(unpacked);
    }
    // The content of each difference site of the version, as the parent's "__alldiffs" holds them.
    static std::string AllDiffs(const std::vector<ArchiveMember>& differenceSites) {
        return SiteArchiveBytes(differenceSites);
    }
    // Packs the update from kVersion1 to kVersion2 as "__diffsite1"; the rebuilt-archive test also
    // uses its data as the exact bytes the relay must produce.
    static ArchiveMember DifferenceSite1() {
        return {"__diffsite1", SiteArchiveContent(UpdateArchiveMembers(kVersion1, kVersion2)), 0};
    }

    STDFileList m_list;
};

// With version 1 held and the parent's "__alldiffs" carrying its difference site, version 2 is
// reached without the parent's full site. erase returns 1 only when the name was present, so the
// relay's three own files are checked and removed before the rest is compared with kVersion2.
TEST_P(SingleVersionCompletionTest, TheAllDiffsArchiveAndTheEarlierVersionComplete) {
    WriteSiteTree(MirrorSites() + "/daruravidumirror_3_1", kVersion1);
    ServeFromParentFolder("__alldiffs", AllDiffs({DifferenceSite1()}));
    Complete(*RelayParentWorker());

    std::map<std::string, std::string> tree = TreeOf(SiteDirectory());
    for (const char* name : {"__alldiffs", "__diffsite1", "__fullsite"}) EXPECT_EQ(tree.erase(name), 1u) << name;
    EXPECT_EQ(tree, TreeOf(kVersion2));
    EXPECT_EQ(ServedFullSite(), TreeOf(kVersion2));
    EXPECT_EQ(m_parent.RequestsFor(std::string(kParentFolder) + "__fullsite"), 0u);
}

// The newest earlier version goes first; one whose difference site does not apply is logged and the
// next is tried.
TEST_P(SingleVersionCompletionTest, EarlierVersionsAreTriedNewestFirst) {
    // Version 3 with "11" marks versions 2 and 1. The bytes given for "__diffsite2" are no
    // archive, so the attempt from version 2 fails and is logged once, and version 1's difference
    // then completes the site.
    const std::vector<SiteFile> version3 = {{"a.txt", "three", 500}, {"b.txt", "unchanged", 200}};
    UseList(version3, 3, "11");
    WriteSiteTree(MirrorSites() + "/daruravidumirror_3_1", kVersion1);
    WriteSiteTree(MirrorSites() + "/daruravidumirror_3_2", kVersion2);
    ServeFromParentFolder("__alldiffs",
                          AllDiffs({{"__diffsite1", SiteArchiveContent(UpdateArchiveMembers(kVersion1, version3)), 0},
                                    {"__diffsite2", "no archive", 0}}));
    Complete(*RelayParentWorker());

    EXPECT_EQ(Logged("critical", "Unable to apply diffsite ").size(), 1u);
    EXPECT_TRUE(SiteDirectoryPassesCheck(FileLocation(SiteDirectory().c_str()), m_list));
    EXPECT_EQ(m_parent.RequestsFor(std::string(kParentFolder) + "__fullsite"), 0u);
}

// Without the parent's "__alldiffs" the relay builds its own from the difference sites it fetches.
TEST_P(SingleVersionCompletionTest, AMissingAllDiffsIsBuiltFromTheDifferenceSites) {
    WriteSiteTree(MirrorSites() + "/daruravidumirror_3_1", kVersion1);
    // The parent's "__alldiffs" cannot be read, so the relay has to fetch "__diffsite1" itself and
    // pack it into a new "__alldiffs".
    ServeFromParentFolder("__alldiffs", "not an archive");
    ServeFromParentFolder("__diffsite1", UpdateArchiveBytes(kVersion1, kVersion2));
    Complete(*RelayParentWorker());

    const std::string extracted = m_folder / "extracted";
    std::filesystem::create_directories(extracted);
    // Every member name is accepted here, so the extracted tree shows everything the rebuilt
    // archive holds: one member whose bytes equal DifferenceSite1's data.
    ExtractSiteArchive(FileLocation(InSite("__alldiffs").c_str()), FileLocation(extracted.c_str()),
                       [](std::string_view) { return true; }, false);
    EXPECT_EQ(TreeOf(extracted), (std::map<std::string, std::string>{{"__diffsite1", DifferenceSite1().data}}));
    EXPECT_TRUE(SiteDirectoryPassesCheck(FileLocation(SiteDirectory().c_str()), m_list));
    EXPECT_EQ(m_parent.RequestsFor(std::string(kParentFolder) + "__fullsite"), 0u);
}

// With the parent's single-full-site URL every name is resolved against it; the full site it names
// is kept as the served one.
TEST_P(SingleVersionCompletionTest, TheFullSiteCompletesWhatTheDifferencesCannot) {
    // Nothing is scripted at "/single/__alldiffs" or "/single/__diffsite1", so each is asked for
    // once and fails; the full site is then fetched and stored byte for byte.
    WriteSiteTree(MirrorSites() + "/daruravidumirror_3_1", kVersion1);
    const std::string fullSite = FullSiteArchiveBytes(kVersion2);
    m_parent.Serve("/single/__fullsite", fullSite);
    std::unique_ptr<SiteGatherWorker> worker =
        AnsweredWorker("x-kvrgather-single-fullsite-url: http://internal/single/__fullsite\r\n");
    Complete(*worker);

    EXPECT_EQ(ReadFileBytes(InSite("__fullsite")), fullSite);
    EXPECT_TRUE(SiteDirectoryPassesCheck(FileLocation(SiteDirectory().c_str()), m_list));
    EXPECT_EQ(m_parent.RequestsFor("/single/__alldiffs"), 1u);
    EXPECT_EQ(m_parent.RequestsFor("/single/__diffsite1"), 1u);
    EXPECT_EQ(m_parent.RequestsFor("/single/__fullsite"), 1u);
}

TEST_P(SingleVersionCompletionTest, ContentAlreadyInPlaceNeedsNoFullSite) {
    // The version's files are already in the site directory, so completion needs neither the
    // parent's full site nor any difference, and it still produces a served "__fullsite" holding
    // them.
    WriteSiteTree(SiteDirectory(), kVersion2);
    Complete(*RelayParentWorker());
    EXPECT_EQ(m_parent.RequestsFor(std::string(kParentFolder) + "__fullsite"), 0u);
    EXPECT_EQ(ServedFullSite(), TreeOf(kVersion2));
}

// An all-diffs archive carries difference sites only: a member named like one of the relay's own
// files, or any other name, is never written.
TEST_P(SingleVersionCompletionTest, APlantedAllDiffsMemberWritesNothing) {
    WriteSiteTree(SiteDirectory(), kVersion2);
    WriteFileBytes(InSite("__sdirlist"), "the relay's own list");
    // After the relay's three own files are removed, the check below finds only kVersion2 in the
    // site directory, and "__sdirlist" still holds the relay's text rather than "planted". The
    // names tried include an upper-case name, a nested path and a longer diffsite name.
    ServeFromParentFolder("__alldiffs", AllDiffs({{"__sdirlist", "planted"},
                                                  {"__fullsite", "planted"},
                                                  {"__ALLDIFFS", "planted"},
                                                  {"dir/__mdirlist_ab", "planted"},
                                                  {"a.txt", "planted"},
                                                  {"__diffsite1x", "planted"},
                                                  {"../__diffsite", "planted"}}));
    Complete(*RelayParentWorker());

    std::map<std::string, std::string> tree = TreeOf(SiteDirectory());
    EXPECT_EQ(tree["__sdirlist"], "the relay's own list");
    for (const char* name : {"__sdirlist", "__alldiffs", "__fullsite"}) EXPECT_EQ(tree.erase(name), 1u) << name;
    EXPECT_EQ(tree, TreeOf(kVersion2));
    EXPECT_EQ(ServedFullSite(), TreeOf(kVersion2));
}

TEST_P(SingleVersionCompletionTest, ContentOfAnotherSHA1FailsTheCheck) {
    // One letter of a.txt is changed and the name kept. With no earlier version held, the full
    // site is the only route, so the completion must throw the hash-check text and leave no a.txt
    // behind.
    std::vector<SiteFile> tampered = kVersion2;
    tampered[0].content = "one and TWO";
    ServeFromParentFolder("__fullsite", FullSiteArchiveBytes(tampered));
    std::unique_ptr<SiteGatherWorker> worker = RelayParentWorker();
    EXPECT_EQ(ErrorOf([&] { Complete(*worker); }), "Unable to get site content (failed to pass sha1 hash value checks).");
    EXPECT_FALSE(std::filesystem::exists(InSite("a.txt")));
}

// Nothing is scripted at the parent's full site, so the fetch gets 404. The expected text joins
// the transport failure line and the status line with "\r\n", and both transports must produce it.
TEST_P(SingleVersionCompletionTest, AFullSiteThatCannotBeFetchedEndsWithTheFetchsText) {
    std::unique_ptr<SiteGatherWorker> worker = RelayParentWorker();
    const std::string url = m_parent.URL(std::string(kParentFolder) + "__fullsite");
    EXPECT_EQ(ErrorOf([&] { Complete(*worker); }),
              "GetURL failure on " + url + ": General transport failure.\r\n'" + url + "' http failure code 404");
}

// Hang keeps the full-site request open and the stop is set 300 ms later from another thread. The
// three-second bound shows that completion leaves the hung fetch on stop instead of waiting for
// it.
TEST_P(SingleVersionCompletionTest, AStopDuringAHungFetchEndsTheChain) {
    m_parent.Hang(std::string(kParentFolder) + "__fullsite");
    std::unique_ptr<SiteGatherWorker> worker = RelayParentWorker();
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m_stop.Set();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Complete(*worker), GatherCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    stopper.join();
}

// Each test runs twice: true selects the libcurl transport and false the socket client, named
// "URLMoniker" and "Socket" by TransportName.
INSTANTIATE_TEST_SUITE_P(BothTransports, SingleVersionCompletionTest, ::testing::Bool(), TransportName);

}  // namespace
