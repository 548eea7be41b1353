// Whole site gathers, from the directory request to the outcome the gather state records, against a
// parent that publishes signed sites.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "relay/gather/gathering/site_gather_run_fixture.h"
#include "relay/gather/state/gather_cache.h"
#include "relay/gather/state/mirror_directory_lock.h"
#include "support/file_bytes.h"

namespace {

using namespace std::chrono_literals;

// Reads top-level names only; comparing the counts before and after shows whether a gather made a
// new folder.
std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Names starting with "__" are left out, so the relay's lists and archives drop away and only site
// content is compared: "a.txt" is kept, "__fullsite" is not.
std::map<std::string, std::string> ContentOf(const std::string& folder) {
    std::map<std::string, std::string> content;
    for (const SiteFile& file : ReadSiteTree(folder))
        if (!file.name.starts_with("__")) content[file.name] = file.content;
    return content;
}

std::map<std::string, std::string> ContentOf(const std::vector<SiteFile>& files) {
    std::map<std::string, std::string> content;
    for (const SiteFile& file : files) content[file.name] = file.content;
    return content;
}

using SiteGatherRun = SiteGatherRunTest;

// The first gather has nothing to build on and fetches the full site; the second reaches version 2
// by difference, which the zero full-site requests for version 2 confirm.
TEST_F(SiteGatherRun, AFirstGatherCommitsTheVersionAndTheNextComesByDifference) {
    m_sites.PublishVersion(kDemoSiteURL, 1, kSiteVersion1, DemoSiteSigner());
    Gather(kDemoSiteURL);
    const std::string first = SiteFolder(kDemoSiteURL, 1);
    EXPECT_EQ(State().GetCommittedLocation(kDemoSiteURL), first);
    EXPECT_EQ(State().GetStatus(kDemoSiteURL).message, "Site available.");
    EXPECT_EQ(ContentOf(first), ContentOf(kSiteVersion1));
    for (const char* served : {"__sdirlist", "__sdirlistc", "__fullsite"})
        EXPECT_TRUE(std::filesystem::exists(first + "/" + served)) << served;

    m_sites.PublishVersion(kDemoSiteURL, 2, kSiteVersion2, DemoSiteSigner(), {{1, kSiteVersion1}});
    Gather(kDemoSiteURL);
    EXPECT_EQ(State().GetCommittedVersion(kDemoSiteURL), 2u);
    EXPECT_EQ(ContentOf(SiteFolder(kDemoSiteURL, 2)), ContentOf(kSiteVersion2));
    EXPECT_EQ(m_parent.RequestsFor(SiteParent::VersionPath(kDemoSiteURL, 2) + "__fullsite"), 0u);
    const std::vector<std::string> requests = m_parent.Requests();
    // Searching from the end finds the second gather's directory request, whose header shows that
    // it told the parent it held version 1.
    const auto lastDirectoryRequest = std::find_if(requests.rbegin(), requests.rend(), [](const std::string& request) {
        return ScriptedParent::PathOf(request) == kParentGatherPath;
    });
    ASSERT_NE(lastDirectoryRequest, requests.rend());
    EXPECT_NE(lastDirectoryRequest->find("x_veltra_client_site_version: 1\r\n"), std::string::npos);
}

// How a gather ends without a new version, each from a site that holds version 2.
// The parent marks the earlier versions it has a difference from ("sitedifflist": the character at
// position i stands for version V - 1 - i) and offers no "__alldiffs": the relay takes the
// difference of the marked version it holds, and no other file.
TEST_F(SiteGatherRun, AnUpdateTakesTheDifferenceOfTheMarkedVersionItHolds) {
    const std::vector<SiteFile> version4 = {{"a.txt", "four", 350}, {"b.txt", "unchanged", 200}};
    m_sites.PublishVersion(kDemoSiteURL, 3, kSiteVersion1, DemoSiteSigner());
    Gather(kDemoSiteURL);
    ASSERT_EQ(State().GetCommittedVersion(kDemoSiteURL), 3u);

    // At V = 5, positions 0 and 1 of the list stand for versions 4 and 3 (5 - 1 - 0 and 5 - 1 -
    // 1). Only version 3 is held, so "__diffsite3" is the only difference fetched.
    m_sites.PublishVersion(kDemoSiteURL, 5, kSiteVersion2, DemoSiteSigner(), {{3, kSiteVersion1}, {4, version4}}, false);
    Gather(kDemoSiteURL);
    EXPECT_EQ(State().GetCommittedVersion(kDemoSiteURL), 5u);
    EXPECT_EQ(ContentOf(SiteFolder(kDemoSiteURL, 5)), ContentOf(kSiteVersion2));
    const std::string published = SiteParent::VersionPath(kDemoSiteURL, 5);
    EXPECT_EQ(m_parent.RequestsFor(published + "__diffsite3"), 1u);
    EXPECT_EQ(m_parent.RequestsFor(published + "__diffsite4"), 0u);
    EXPECT_EQ(m_parent.RequestsFor(published + "__fullsite"), 0u);
}

// Three gathers follow the first, and none of them may change the committed folder or add a
// folder, as the planted file and the folder count check.
TEST_F(SiteGatherRun, EndingsWithoutANewVersion) {
    m_sites.PublishVersion(kDemoSiteURL, 2, kSiteVersion2, DemoSiteSigner());
    Gather(kDemoSiteURL);
    const std::string committed = SiteFolder(kDemoSiteURL, 2);
    WriteFileBytes(committed + "/planted", "untouched");
    const std::size_t foldersBefore = FolderNames(MirrorSites()).size();

    // The parent answers an empty body: the relay's version is its own.
    Gather(kDemoSiteURL);
    // The parent is behind the relay.
    m_sites.PublishVersion(kDemoSiteURL, 1, kSiteVersion1, DemoSiteSigner());
    Gather(kDemoSiteURL);
    // A request made before the relay held version 2 finds it committed.
    m_sites.PublishVersion(kDemoSiteURL, 2, kSiteVersion2, DemoSiteSigner());
    // The local version is reset to 0, so the parent's version 2 looks new to this request, yet
    // the gather finds that version already committed and stops early.
    SiteGatherParams early = Queued(kDemoSiteURL);
    early.localVersion = 0;
    Process(early);

    // Counted over the whole test: three debug lines report the latest version held, and one
    // reports the early finish naming the committed folder.
    EXPECT_EQ(Logged("debug", ": Already have latest version of site.").size(), 3u);
    EXPECT_EQ(Logged("debug", ": GatherFinishedEarly.  Site location already committed: " + committed).size(), 1u);
    EXPECT_EQ(State().GetStatus(kDemoSiteURL).message, "Site available.");
    EXPECT_EQ(FolderNames(MirrorSites()).size(), foldersBefore);
    EXPECT_EQ(ReadFileBytes(committed + "/planted"), "untouched");
}

TEST_F(SiteGatherRun, AVersionDirectoryBeingWrittenIsTriedAgainLater) {
    m_sites.PublishVersion(kDemoSiteURL, 1, kSiteVersion1, DemoSiteSigner());
    const SiteGatherParams request = Queued(kDemoSiteURL);
    // The lock taken on version 1's folder stands for another writer. The gather records the
    // in-use text and puts the request back on the queue with no expected version.
    MirrorDirectoryLockToken installing;
    installing.AcquireLock(SiteFolder(kDemoSiteURL, 1));
    Process(request);
    EXPECT_EQ(State().GetSiteRecord(SiteID(kDemoSiteURL)).errorText,
              std::to_string(SiteID(kDemoSiteURL)) + ": Files in use by some other process.  Will try again later.");
    EXPECT_EQ(TakeQueue(), std::vector<std::string>{std::string(kDemoSiteURL) + " (no expected version)"});
}

TEST_F(SiteGatherRun, AListTheSitesMastheadDoesNotAcceptFailsTheGather) {
    // The list is signed with the action site's signer, which the demo site's masthead does not
    // accept, so the status is a gather error naming NoAuthorizedSignature and no version folder
    // is made.
    m_sites.PublishVersion(kDemoSiteURL, 1, kSiteVersion1, ActionSiteSigner());
    Gather(kDemoSiteURL);
    const SiteGatherStatus status = State().GetStatus(kDemoSiteURL);
    EXPECT_EQ(status.code, SiteGatherStatusCode::kGatherError);
    EXPECT_NE(status.message.find("NoAuthorizedSignature"), std::string::npos) << status.message;
    EXPECT_FALSE(std::filesystem::exists(SiteFolder(kDemoSiteURL, 1)));
}

// Test labels: SiteGatherRun.AStopDuringAFetchCancelsTheGatherAtOnce tsan
TEST_F(SiteGatherRun, AStopDuringAFetchCancelsTheGatherAtOnce) {
    m_sites.PublishVersion(kDemoSiteURL, 1, kSiteVersion1, DemoSiteSigner());
    const std::string fullSite = SiteParent::VersionPath(kDemoSiteURL, 1) + "__fullsite";
    // Hold keeps the full-site request open and AwaitArrivals waits until that request has reached
    // the parent, so the stop falls while the fetch is in flight.
    m_parent.Hold(fullSite);
    const SiteGatherParams request = Queued(kDemoSiteURL);
    std::thread gather([&] { Process(request); });
    ASSERT_TRUE(m_parent.AwaitArrivals(fullSite, 1));
    const auto stopped = std::chrono::steady_clock::now();
    m_stop.Set();
    gather.join();
    // The gather thread must end within a second of the stop and record the cancellation text for
    // the site.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_EQ(State().GetSiteRecord(SiteID(kDemoSiteURL)).errorText,
              std::to_string(SiteID(kDemoSiteURL)) + ": Gather cancelled by stop request.");
}

// An archive committed version 10 while a request made at version 7 was waiting; the parent's
// version 8 is gathered, but version 10 stays committed and its folder stays.
TEST_F(SiteGatherRun, TheCommittedCopyOutlivesTheWindowOfAnOlderGather) {
    SetClientSetting("_KVRGather_Download_NumVersionsToServe", "2");
    m_sites.PublishVersion(kDemoSiteURL, 7, kSiteVersion1, DemoSiteSigner());
    Gather(kDemoSiteURL);
    const SiteGatherParams waiting = Queued(kDemoSiteURL);
    std::filesystem::create_directories(SiteFolder(kDemoSiteURL, 10));
    // Records version 10 as committed directly, after the waiting request was queued while the
    // state held version 7.
    State().SuccessfulSiteGather(SiteID(kDemoSiteURL), "", 10, ManyVersionList{}, SiteVersion(),
                                 SiteFolder(kDemoSiteURL, 10));

    m_sites.PublishVersion(kDemoSiteURL, 8, kSiteVersion2, DemoSiteSigner());
    // Processing the older request gathers version 8, yet the committed location stays at version
    // 10 and none of the folders for 7, 8 and 10 is removed.
    Process(waiting);
    EXPECT_EQ(State().GetCommittedLocation(kDemoSiteURL), SiteFolder(kDemoSiteURL, 10));
    EXPECT_TRUE(std::filesystem::exists(SiteFolder(kDemoSiteURL, 10)));
    EXPECT_TRUE(std::filesystem::exists(SiteFolder(kDemoSiteURL, 8)));
    EXPECT_TRUE(std::filesystem::exists(SiteFolder(kDemoSiteURL, 7)));
}

// With no versions to serve, the version just gathered is the one left: it is the committed one.
TEST_F(SiteGatherRun, WithNoVersionsToServeOnlyTheCommittedVersionStays) {
    SetClientSetting("_KVRGather_Download_NumVersionsToServe", "0");
    m_sites.PublishVersion(kDemoSiteURL, 1, kSiteVersion1, DemoSiteSigner());
    Gather(kDemoSiteURL);
    EXPECT_TRUE(std::filesystem::exists(SiteFolder(kDemoSiteURL, 1)));
    m_sites.PublishVersion(kDemoSiteURL, 2, kSiteVersion2, DemoSiteSigner(), {{1, kSiteVersion1}});
    Gather(kDemoSiteURL);
    // With zero versions to serve, version 1's folder goes once version 2 is gathered, leaving
    // only the committed folder.
    EXPECT_FALSE(std::filesystem::exists(SiteFolder(kDemoSiteURL, 1)));
    EXPECT_EQ(ContentOf(SiteFolder(kDemoSiteURL, 2)), ContentOf(kSiteVersion2));
    EXPECT_EQ(State().GetCommittedLocation(kDemoSiteURL), SiteFolder(kDemoSiteURL, 2));
}

TEST_F(SiteGatherRun, AManyVersionSiteFillsItsFolderTheCacheAndItsLists) {
    m_sites.PublishManyVersion(kOperatorSiteURL, 4, "5,8", kSiteVersion1, ActionSiteSigner());
    Gather(kOperatorSiteURL);
    // The many-version folder is named by the CRC of "5,8" and the lists and full site by its
    // digest; each file's content lands in the cache under its SHA-1 hex plus ".sha1".
    const std::string folder = ManyFolder(kOperatorSiteURL, 4, "5,8");
    EXPECT_EQ(State().GetCommittedLocation(kOperatorSiteURL), folder);
    EXPECT_EQ(ContentOf(folder), ContentOf(kSiteVersion1));
    const std::string digest = ManyVersionDigestText(ManyVersionFromText("5,8"));
    for (const std::string& name : {"__mdirlist_" + digest, "__mdirlistc_" + digest, "__fullsite_" + digest})
        EXPECT_TRUE(std::filesystem::exists(DirLists(kOperatorSiteURL) + "/" + name)) << name;
    for (const SiteFile& file : kSiteVersion1)
        EXPECT_TRUE(std::filesystem::exists(MirrorSites() + "/gathercache/" + Sha1Hex(file.content) + ".sha1"));

    // Entry by entry: (5, 9) held against (5, 8) offered is nothing new, though (5, 8) is newer than
    // (4, 9) and would be gathered.
    SiteGatherParams ahead = Queued(kOperatorSiteURL);
    ahead.localManyVersion = ManyVersionFromText("5,9");
    Process(ahead);
    // Only the request holding "5,9" logs this line; the first gather fetched the site.
    EXPECT_EQ(Logged("debug", ": Already have latest version of site.").size(), 1u);
}

TEST_F(SiteGatherRun, AManyVersionSiteWhoseSingleListNamesAnotherVersionFails) {
    m_sites.PublishManyVersion(kOperatorSiteURL, 4, "5,8", kSiteVersion1, ActionSiteSigner());
    // The single list is replaced by one signed for version 5 while the many-version list is at
    // version 4, so the gather stops on the version-equality requirement and its status carries
    // that requirement's text.
    m_parent.Serve(SiteParent::ManyVersionPath(kOperatorSiteURL, 4) + "single/__sdirlistc",
                   SiteParent::SignedListBytes(5, kSiteVersion1, ActionSiteSigner()));
    Gather(kOperatorSiteURL);
    EXPECT_EQ(State().GetStatus(kOperatorSiteURL).message,
              std::to_string(SiteID(kOperatorSiteURL)) +
                  ": Requirement failure at ProcessSiteGather:198 ( fileList.GetVersion() == "
                  "singleFileList.GetVersion() )");
}

// A reset of the action-site epoch while a many-version gather ran dropped the site: the gather
// reports nothing and leaves nothing behind.
TEST_F(SiteGatherRun, AManyVersionGatherFromBeforeAnEpochResetLeavesNothing) {
    m_sites.PublishManyVersion(kOperatorSiteURL, 4, "5,8", kSiteVersion1, ActionSiteSigner());
    const std::uint32_t actionSite = Map().GetOrCreateGatherID("http://relay.example:52311/cgi-bin/bfgather.exe/actionsite");
    State().SetActionSiteEpoch(actionSite, CalendarTime(1'700'000'000'000'000, TimeZoneOffset()));
    const SiteGatherParams request = Queued(kOperatorSiteURL);
    const std::string folder = ManyFolder(kOperatorSiteURL, 4, "5,8");
    const std::string dirLists = DirLists(kOperatorSiteURL);
    // The action site's epoch is moved later after the request was queued, and the call returning
    // true shows the change was taken.
    ASSERT_TRUE(State().SetActionSiteEpoch(actionSite, CalendarTime(1'800'000'000'000'000, TimeZoneOffset())));

    Process(request);
    // Neither the many-version folder nor its list folder exists, no success is logged, and no
    // critical line names an unknown site id.
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(std::filesystem::exists(dirLists));
    EXPECT_TRUE(Logged("debug", ": Gather successful.").empty());
    EXPECT_TRUE(Logged("critical", "unknown site id").empty());
}

// Two many-version sites gathered at once, version after version, while the gather cache's clean-up
// runs again and again (each reading a long list of another site, so that gathers run while it
// reads): every version committed has every file of its list in the cache.
TEST_F(SiteGatherRun, CacheCleanUpsNeverTakeWhatConcurrentGathersCommit) {
    const std::string sites[] = {kOperatorSiteURL, "http://relay.example:52311/cgi-bin/bfgather.exe/opsite2"};
    std::vector<SiteFile> otherSite;
    // Four thousand entries make each clean-up's read of this list take long enough for gathers to
    // commit while it runs.
    for (int i = 0; i < 4'000; ++i)
        otherSite.push_back({"file" + std::to_string(i), "content " + std::to_string(i), 0});
    WriteFile(MirrorSites() + "/manydirlists_99/__mdirlist_other",
              FileListForFiles(otherSite, {.sourceVersions = "1"}));
    for (const std::string& site : sites) Map().GetOrCreateGatherID(site);
    SetClientSetting("_KVRGather_Download_NumVersionsToServe", "1");

    // Set to false only after both gather threads are joined, so clean-ups run through every
    // gather.
    std::atomic<bool> gathering = true;
    std::thread cleanUps([this, &gathering] {
        const FileLocation cache((MirrorSites() + "/gathercache").c_str());
        while (gathering) {
            try {
                // Any failure is swallowed and the loop sleeps 1 ms before the next round, so one
                // failed round does not end the clean-ups.
                DeleteUnreferencedCacheFiles(FileLocation(MirrorSites().c_str()), cache);
            } catch (...) {
                // a list that a site's own clean-up deleted while this one read the folder: the next
                // round reads again
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto gatherVersions = [this](const std::string& site, const std::string& otherSite) {
        // Both threads share the queue; skipping the other site's id makes each thread pop only
        // its own request.
        const std::set<std::uint32_t> skipped = {SiteID(otherSite)};
        for (std::uint32_t version = 1; version <= 6; ++version) {
            const std::vector<SiteFile> files = {{"a.txt", site + " " + std::to_string(version), 100},
                                                 {"b.txt", "unchanged", 200}};
            // The first entry follows the version and the second stays 1: version 3 gives "3,1".
            const std::string manyVersion = std::to_string(version) + ",1";
            m_sites.PublishManyVersion(site, version, manyVersion, files, ActionSiteSigner());
            State().QueueSiteGatherRequest(site, SiteVersion());
            const std::optional<SiteGatherParams> request = State().PopQueuedRequest(skipped);
            ASSERT_TRUE(request.has_value());
            Process(*request);
            // An ASSERT here ends only this thread's loop, and shows the site's status message.
            ASSERT_EQ(State().GetCommittedManyVersion(site), ManyVersionFromText(manyVersion))
                << State().GetStatus(site).message;
            // Checked right after each commit, while clean-ups are still running.
            for (const SiteFile& file : files)
                EXPECT_TRUE(std::filesystem::exists(MirrorSites() + "/gathercache/" + Sha1Hex(file.content) + ".sha1"))
                    << site << " version " << version << ": " << file.name;
        }
    };
    std::thread first([&] { gatherVersions(sites[0], sites[1]); });
    std::thread second([&] { gatherVersions(sites[1], sites[0]); });
    first.join();
    second.join();
    gathering = false;
    cleanUps.join();
}

}  // namespace
