/*
 * Checks the gather state's operations through the fixture's registry, files and captured log. It
 * covers queueing gather requests and the rules that skip or refuse them; committing, failing and
 * retrying gathers; status reports; the parent's new-version announcements; the action site epoch
 * and the reset it starts; archive loads; and the limits on sites and queue length. Most checks
 * read the debug or critical log lines, the queue drained by TakeQueue, or records from
 * GetSiteRecord. Site ids come from the map in the order URLs are first queued, starting at 1.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/checksum_receiver.h"
#include "foundation/clocks.h"
#include "foundation/interruptor.h"
#include "foundation/time_parser.h"
#include "foundation/time_text.h"
#include "relay/gather/many_version_list.h"
#include "relay/gather/state/gather_state.h"
#include "relay/gather/state/gather_state_fixture.h"

namespace {

// Twice this value is subtracted from the current UTC time to stamp a last request two days old,
// which is too old for an announcement to queue a gather.
constexpr std::int64_t kDay = 86'400'000'000;

// The hash announcements name a site by this checksum of its URL text, not by its id.
std::uint32_t URLChecksum(const std::string& url) {
    return ChecksumOfRange(ConstData(std::string_view(url)));
}

CalendarTime Epoch(const char* text) {
    return ParseTimeText(ConstData(std::string_view(text)));
}

class GatherOperationsTest : public GatherStateTest {
  protected:
    // The last line the queueing logged, without its common prefix.
    std::string LastQueueing() {
        const std::vector<std::string> lines = Logged("debug", "QueueSiteGatherRequestImplementation, ");
        // Strips the prefix shared by every queueing line, so steps compare only the outcome and
        // URL.
        return lines.empty() ? "" : lines.back().substr(std::string("QueueSiteGatherRequestImplementation, ").size());
    }
    // A site queued for the latest version and reported gathered at `version`.
    std::uint32_t Gathered(const std::string& url, std::uint32_t version, const char* manyVersion = "") {
        // Queues the latest version first so that the commit completes a pending request. It then
        // drains the queue so callers start with it empty.
        State().QueueSiteGatherRequest(url, SiteVersion());
        const std::uint32_t siteID = State().GetSiteIDForURL(url);
        State().SuccessfulSiteGather(siteID, "", version, ManyVersionFromText(manyVersion), SiteVersion(),
                                     "/w/mirror_" + std::to_string(siteID) + "_" + std::to_string(version));
        TakeQueue();
        return siteID;
    }
};

}  // namespace

TEST_F(GatherOperationsTest, QueueingSkipsWhatIsPendingOrQueuedAlready) {
    struct Step {
        std::string url;
        SiteVersion version;
        std::string logged;
    };
    // Each step queues a request and checks the logged outcome. A second request for a version
    // already pending is skipped, while another version of that site is queued. An integral
    // version for the action site is refused, since it is a many-version site. A URL with a query
    // is the same site as the bare URL, so the bare URL's CRC 9 request finds it pending, while
    // the queued request keeps the query.
    const Step steps[] = {
        {kUpdates, SiteVersion(), "Queued: " + kUpdates},
        {kUpdates, SiteVersion(), "Not Queued--Gather Pending: " + kUpdates + " (no expected version)"},
        {kUpdates, SiteVersion::Integral(5), "Queued: " + kUpdates},
        {kUpdates, SiteVersion::Integral(5), "Not Queued--Gather Pending: " + kUpdates + " (Integral: 5)"},
        {kActionSite, SiteVersion::Integral(5),
         "Not Queued--Ignore Integral Version Requests For ManyVersion Sites: " + kActionSite},
        {kActionSite, SiteVersion(), "Queued: " + kActionSite},
        {kCustomSite + "?x", SiteVersion::CRC(9), "Queued: " + kCustomSite + "?x"},
        {kCustomSite, SiteVersion::CRC(9), "Not Queued--Gather Pending: " + kCustomSite + " (CRC: 9)"},
    };
    for (const Step& step : steps) {
        State().QueueSiteGatherRequest(step.url, step.version);
        EXPECT_EQ(LastQueueing(), step.logged);
    }
    // Four requests remain, in the order they were queued.
    EXPECT_EQ(TakeQueue(), (std::vector<std::string>{kUpdates + " (no expected version)", kUpdates + " (Integral: 5)",
                                                     kActionSite + " (no expected version)",
                                                     kCustomSite + "?x (CRC: 9)"}));
    EXPECT_EQ(State().GetStatus(kUpdates).code, SiteGatherStatusCode::kGatherInProgress);

    // Failed while its request still waits: the site is no longer pending, its request still queued.
    const std::string fresh = kGatherURL + "Fresh";
    // After the failure the site is not pending, yet the new request is still skipped, because an
    // identical request is in the queue.
    State().QueueSiteGatherRequest(fresh, SiteVersion());
    State().FailedSiteGather(State().GetSiteIDForURL(fresh), SiteVersion(), "gone");
    State().QueueSiteGatherRequest(fresh, SiteVersion());
    EXPECT_EQ(LastQueueing(), "Not Queued--Already Queued: " + fresh + " (no expected version)");
}

// A popped request carries the committed version and list and the stored epoch. Queueing also
// stamps the last requested time and keeps the request as the site's lastRequest.
TEST_F(GatherOperationsTest, QueueingStampsTheRequestWithTheCommittedCopy) {
    Gathered(kActionSite, 9, "3,0,17");
    State().SetActionSiteEpoch(1, Epoch("Tue, 05 Mar 2024 10:00:00 +0000"));
    State().QueueSiteGatherRequest(kActionSite, SiteVersion::CRC(4));
    const std::optional<SiteGatherParams> request = State().PopQueuedRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->localVersion, 9u);
    EXPECT_EQ(request->localManyVersion, ManyVersionFromText("3,0,17"));
    EXPECT_EQ(FormatCalendarTime(request->actionSiteEpoch).View(), "Tue, 05 Mar 2024 10:00:00 +0000");
    EXPECT_GT(State().GetSiteRecord(1).lastRequestedTime, 0);
    EXPECT_EQ(State().GetSiteRecord(1).lastRequest.siteURL, kActionSite);
}

TEST_F(GatherOperationsTest, ANewerGatherIsCommittedSavedAndAnnounced) {
    // Gathered gives Updates id 1 and commits version 7 at /w/mirror_1_7, so every later check
    // refers to these values.
    const std::uint32_t siteID = Gathered(kUpdates, 7);
    const SiteStatusRecord committed = State().GetSiteRecord(siteID);
    EXPECT_EQ(committed.committedVersion, 7u);
    EXPECT_EQ(committed.committedLocation, "/w/mirror_1_7");
    EXPECT_EQ(committed.expectedVersion, 7u);
    EXPECT_EQ(committed.status, GatherStatus::Complete);
    EXPECT_TRUE(committed.pendingVersions.empty());
    // The commit saves the state file straight away.
    EXPECT_NE(ReadWholeFile(StateFile()).find("CommittedVersion=\"7\""), std::string::npos);
    EXPECT_EQ(Logged("debug", "SuccessfulSiteGather: "), std::vector<std::string>{"SuccessfulSiteGather: " + kUpdates});
    EXPECT_EQ(Logged("debug", "NotifyClients, "), std::vector<std::string>{"NotifyClients, GatherHash: " + kUpdates});
    // Nothing is connected to client notification here.
    EXPECT_EQ(Logged("critical", "NotifyClients: ").size(), 1u);

    // An older copy completes the request and nothing else: no commit, no save, no notification.
    std::filesystem::remove(StateFile());
    // With the file deleted, any save would create it again, so its absence at the end shows that
    // none happened.
    State().QueueSiteGatherRequest(kUpdates, SiteVersion::Integral(5));
    // Version 5, from a request for Integral 5, is older than the committed 7. The request is
    // completed and the text "older" is logged under the site id, and nothing else changes.
    State().SuccessfulSiteGather(siteID, "older", 5, {}, SiteVersion::Integral(5), "/w/elsewhere");
    const SiteStatusRecord after = State().GetSiteRecord(siteID);
    EXPECT_EQ(after.committedVersion, 7u);
    EXPECT_EQ(after.committedLocation, "/w/mirror_1_7");
    EXPECT_EQ(after.status, GatherStatus::Complete);
    EXPECT_TRUE(after.pendingVersions.empty());
    EXPECT_FALSE(std::filesystem::exists(StateFile()));
    EXPECT_EQ(Logged("debug", "NotifyClients, ").size(), 1u);
    EXPECT_EQ(Logged("debug", "1: older").size(), 1u);
}

// For a many-version site the list decides. 3,0,5 is older than 3,0,17 despite version 12,
// 3,0,17,0 is not committed either, and 3,1 is newer despite version 1. Only that last case
// commits, which together with the first commit makes two announcements.
TEST_F(GatherOperationsTest, AManyVersionSiteIsNewerByItsList) {
    const std::uint32_t siteID = Gathered(kActionSite, 9, "3,0,17");
    struct Case {
        const char* gathered;
        std::uint32_t version;
        const char* committedAfter;
    };
    const Case cases[] = {
        {"3,0,5", 12, "3,0,17"},  // an older list loses even with a larger version
        {"3,0,17,0", 10, "3,0,17"},
        {"3,1", 1, "3,1"},
    };
    for (const Case& c : cases) {
        State().SuccessfulSiteGather(siteID, "", c.version, ManyVersionFromText(c.gathered), SiteVersion(), "/w/x");
        const SiteStatusRecord record = State().GetSiteRecord(siteID);
        EXPECT_EQ(ManyVersionToText(record.committedManyVersion), c.committedAfter) << c.gathered;
        // In every case the committed and expected CRCs follow the committed list, whether or not
        // the gather was committed.
        EXPECT_EQ(record.committedCRC, ManyVersionCRC(record.committedManyVersion));
        EXPECT_EQ(record.expectedCRC, record.committedCRC);
    }
    EXPECT_EQ(Logged("debug", "NotifyClients, GatherAction: " + kActionSite).size(), 2u);
}

// Each outcome call with an id that has no record logs a critical line naming the call, and it
// queues nothing and saves no file.
TEST_F(GatherOperationsTest, OutcomesForAnUnknownSiteChangeNothing) {
    State().GatheredSameVersion(99, SiteVersion(), "");
    State().SuccessfulSiteGather(99, "", 1, {}, SiteVersion(), "/w/x");
    State().FailedSiteGather(99, SiteVersion(), "x");
    State().RetrySiteGather(99, SiteVersion(), "x");
    EXPECT_EQ(Logged("critical", "unknown site id"),
              (std::vector<std::string>{"Call to GatheredSameVersion with unknown site id: 99",
                                        "Call to SuccessfulSiteGather with unknown site id: 99",
                                        "Call to FailedSiteGather with unknown site id: 99",
                                        "Call to RetrySiteGather with unknown site id: 99"}));
    EXPECT_TRUE(TakeQueue().empty());
    EXPECT_FALSE(std::filesystem::exists(StateFile()));
}

// A first gather of a site that the parent does not have is expected: it is no critical line.
TEST_F(GatherOperationsTest, AFailureIsCriticalUnlessASiteNeverSeenIsNotFound) {
    struct Case {
        const char* text;
        SiteVersion requested;
        bool gatheredBefore;
        bool failedAsError;
        const char* category;
    };
    // Each case uses a new site URL, so ids and log lines do not mix. A 404 or a missing location
    // for a site never gathered, asked for the latest version or for Integral 0, logs as debug.
    // Any other text, a specific version, or a site gathered before logs as critical. With the
    // failed-as-error setting at 0, a failure logs as debug. In every case the record stores the
    // message prefixed with the site id.
    const Case cases[] = {
        {"fetch: http failure code 404", SiteVersion(), false, true, "debug"},
        {"The location does not exist.", SiteVersion(), false, true, "debug"},
        {"connection refused", SiteVersion(), false, true, "critical"},
        {"http failure code 404", SiteVersion::Integral(5), false, true, "critical"},
        {"http failure code 404", SiteVersion::Integral(0), false, true, "debug"},
        {"http failure code 404", SiteVersion(), true, true, "critical"},
        {"connection refused", SiteVersion(), false, false, "debug"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetClientSetting("_KVRGather_Log_GatherFailedAsError", c.failedAsError ? "1" : "0");
        const std::string url = kGatherURL + "Site" + std::to_string(++number);
        // A site gathered before comes from Gathered at version 3. Otherwise the comma operator
        // queues the request, which gives the site its id, and then yields that id.
        const std::uint32_t siteID = c.gatheredBefore ? Gathered(url, 3) : (State().QueueSiteGatherRequest(url, c.requested),
                                                                          State().GetSiteIDForURL(url));
        State().FailedSiteGather(siteID, c.requested, c.text);
        const std::string message = std::to_string(siteID) + ": " + c.text;
        EXPECT_EQ(Logged(c.category, message), std::vector<std::string>{message});
        const SiteStatusRecord record = State().GetSiteRecord(siteID);
        EXPECT_EQ(record.status, GatherStatus::Error);
        EXPECT_EQ(record.errorText, message);
        EXPECT_GT(record.errorTime, 0);
        EXPECT_FALSE(record.IsPending());
        const SiteGatherStatus status = State().GetStatus(url);
        EXPECT_EQ(status.code, SiteGatherStatusCode::kGatherError);
        EXPECT_EQ(status.message, message);
    }
}

// A retry puts the site's last request back on the queue as it was, keeps the site in progress and
// stores the message prefixed with the id.
TEST_F(GatherOperationsTest, ARetryQueuesTheLastRequestAgain) {
    State().QueueSiteGatherRequest(kUpdates, SiteVersion::Integral(4));
    ASSERT_EQ(TakeQueue().size(), 1u);
    State().RetrySiteGather(1, SiteVersion::Integral(4), "busy");
    EXPECT_EQ(Logged("debug", "1: busy"), std::vector<std::string>{"1: busy"});
    EXPECT_EQ(TakeQueue(), std::vector<std::string>{kUpdates + " (Integral: 4)"});
    EXPECT_EQ(State().GetSiteRecord(1).errorText, "1: busy");
    EXPECT_EQ(State().GetStatus(kUpdates).code, SiteGatherStatusCode::kGatherInProgress);
}

TEST_F(GatherOperationsTest, StatusOfEachState) {
    const std::uint32_t siteID = Gathered(kUpdates, 7);
    const SiteGatherStatus complete = State().GetStatus(kUpdates);
    EXPECT_EQ(complete.code, SiteGatherStatusCode::kSiteAvailable);
    EXPECT_EQ(complete.message, "Site available.");
    EXPECT_EQ(complete.committedVersion, 7u);
    // The time reported for a complete site is the record's completedTime.
    EXPECT_EQ(complete.time, State().GetSiteRecord(siteID).completedTime);

    State().QueueSiteGatherRequest(kUpdates, SiteVersion::Integral(8));
    const SiteGatherStatus pending = State().GetStatus(kUpdates);
    EXPECT_EQ(pending.code, SiteGatherStatusCode::kGatherInProgress);
    EXPECT_EQ(pending.message, "Gather in progress.");
    // Reporting the same version as requested ends the pending state, and the site is available
    // again.
    State().GatheredSameVersion(siteID, SiteVersion::Integral(8), "");
    EXPECT_EQ(State().GetStatus(kUpdates).code, SiteGatherStatusCode::kSiteAvailable);

    // A URL that was never queued has no id, and its status names the URL.
    const SiteGatherStatus unknown = State().GetStatus(kCustomSite);
    EXPECT_EQ(unknown.code, SiteGatherStatusCode::kNoSiteID);
    EXPECT_EQ(unknown.message, "GetStatus: Unable to find site id for URL: " + kCustomSite);
}

TEST_F(GatherOperationsTest, TheParentsNewVersionsQueueOnlySitesAskedForLately) {
    const std::string twoDaysAgo(FormatTimeText(GetCurrentUTCTime() - 2 * kDay, TimeZoneOffset()).View());
    WriteMap({{1, kUpdates}, {2, kActionSite}, {3, kCustomSite}});
    // Loaded from files, Updates and the action site were last asked for two days ago, and the
    // custom site was never asked for.
    WriteStateFile("<SiteStatus SiteID=\"1\" CommittedVersion=\"7\" Status=\"GatherComplete\" LastRequestedTime=\"" +
                   twoDaysAgo + "\"></SiteStatus><SiteStatus SiteID=\"2\" Status=\"GatherComplete\" LastRequestedTime=\"" +
                   twoDaysAgo + "\"></SiteStatus><SiteStatus SiteID=\"3\" Status=\"GatherComplete\"></SiteStatus>");
    GatherState& state = State();

    // An announcement for a site not asked for lately still records the expected version and
    // returns true to pass it on, but it queues nothing.
    EXPECT_TRUE(state.NewSiteVersionByHash(9, URLChecksum(kUpdates), false));
    EXPECT_EQ(state.GetSiteRecord(1).expectedVersion, 9u);
    EXPECT_EQ(Logged("debug", "NewSiteVersion, "),
              std::vector<std::string>{"NewSiteVersion, Not Queued Because Of elapsedTime, siteid = 1"});

    // Touching the last request time brings both sites back inside the window in which
    // announcements queue gathers.
    state.TouchLastRequested(kUpdates);
    state.TouchLastRequested(kActionSite);
    struct Step {
        bool action;  // else by the checksum of the URL
        std::string url;
        std::uint32_t version;
        bool isCRC;
        bool passOn;
        std::vector<std::string> queued;
    };
    // A step that queues returns false, since the queued request holds the announcement back. The
    // value already expected is passed on and queues nothing. An integral version for the action
    // site, a site never asked for, and a checksum no site has are all passed on without queueing.
    const Step steps[] = {
        {false, kUpdates, 10, false, false, {kUpdates + " (Integral: 10)"}},
        {false, kUpdates, 10, false, true, {}},  // the value it already expects
        {false, kUpdates, 11, true, false, {kUpdates + " (CRC: 11)"}},
        {true, kActionSite, 88, true, false, {kActionSite + " (CRC: 88)"}},
        {true, kActionSite, 88, true, true, {}},
        {true, kActionSite, 5, false, true, {}},  // ignored, so nothing holds the notification back
        {false, kCustomSite, 3, true, true, {}},  // never asked for
        {false, kGatherURL + "Unknown", 3, true, true, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.url + " " + std::to_string(step.version));
        const bool passOn = step.action ? state.NewActionSiteVersion(step.version, step.isCRC)
                                        : state.NewSiteVersionByHash(step.version, URLChecksum(step.url), step.isCRC);
        EXPECT_EQ(passOn, step.passOn);
        EXPECT_EQ(TakeQueue(), step.queued);
    }
    // The ignored integral announcement still set the action site's expected version to 5, and the
    // custom site, never asked for, still stored CRC 3.
    EXPECT_EQ(state.GetSiteRecord(2).expectedCRC, 88u);
    EXPECT_EQ(state.GetSiteRecord(2).expectedVersion, 5u);
    EXPECT_EQ(state.GetSiteRecord(3).expectedCRC, 3u);
}

TEST_F(GatherOperationsTest, TheFirstEpochIsStoredAndTheSameOneChangesNothing) {
    const CalendarTime epoch = Epoch("Tue, 05 Mar 2024 10:00:00 +0000");
    // The first epoch is logged as an initialization and saved; setting the same epoch again
    // writes nothing, as the deleted file stays absent.
    State().SetActionSiteEpoch(1, epoch);
    EXPECT_EQ(Logged("debug", "Initializing"),
              std::vector<std::string>{"Initializing ActionSite Epoch to 'Tue, 05 Mar 2024 10:00:00 +0000'."});
    EXPECT_NE(ReadWholeFile(StateFile()).find("ActionSiteEpoch=\"Tue, 05 Mar 2024 10:00:00 +0000\""),
              std::string::npos);
    std::filesystem::remove(StateFile());
    State().SetActionSiteEpoch(1, epoch);
    EXPECT_FALSE(std::filesystem::exists(StateFile()));

    // Only the action site may start a new epoch.
    Gathered(kUpdates, 3);
    // An epoch given with a site id other than the action site's throws InvalidActionSiteEpoch,
    // and the stored epoch keeps its value.
    EXPECT_THROW(State().SetActionSiteEpoch(State().GetSiteIDForURL(kUpdates), Epoch("Wed, 06 Mar 2024 10:00:00 +0000")),
                 InvalidActionSiteEpoch);
    EXPECT_EQ(FormatCalendarTime(State().GetActionSiteEpoch()).View(), "Tue, 05 Mar 2024 10:00:00 +0000");
}

TEST_F(GatherOperationsTest, ANewEpochRemovesEveryManyVersionSite) {
    WriteMap({{1, kUpdates}, {2, kActionSite}, {3, kCustomSite}, {4, kGatherURL + "Fixes"}});
    WriteStateFile("<SiteStatus SiteID=\"1\" Status=\"GatherComplete\"/><SiteStatus SiteID=\"2\" "
                   "Status=\"GatherComplete\"/><SiteStatus SiteID=\"3\" Status=\"GatherComplete\"/>"
                   "<SiteStatus SiteID=\"8\" Status=\"GatherComplete\"/>");
    // A mirror folder survives only when its id belongs to a site kept after the reset, 1 or 4,
    // with letter case ignored. Folders with unknown or unparsable ids, every many-version mirror
    // and list folder with an id, and the gather cache are removed. Names outside these patterns,
    // such as manydirlists_ without an id, are left alone.
    const std::vector<std::pair<std::string, bool>> folders = {
        {"daruravidumirror_1_42", true},
        {"DaruraviduMirror_4_2", true},
        {"daruravidumirror_2_9", false},
        {"daruravidumirror_3_1", false},
        {"daruravidumirror_7_1", false},  // no site has the id
        {"daruravidumirror_x_1", false},
        {"manymirror_2_9_55", false},
        {"manymirror_1_1_1", false},
        {"manydirlists_2", false},
        {"manydirlists_1", false},
        {"gathercache", false},
        {"manydirlists_", true},
        {"unrelated", true},
    };
    for (const auto& [name, kept] : folders) MakeMirrorFolder(name);
    WriteFile(MirrorSites() + "/manymirror_2_9_55/file", "x");
    WriteFile(MirrorSites() + "/gathercache/0123.sha1", "x");
    // A plain file named like a mirror folder of an unknown id is removed as well.
    WriteFile(MirrorSites() + "/daruravidumirror_9_1", "a file");
    GatherState& state = State();
    state.SetActionSiteEpoch(2, Epoch("Tue, 05 Mar 2024 10:00:00 +0000"));
    // This request, queued before the reset, stays in the queue although its site is dropped.
    state.QueueSiteGatherRequest(kCustomSite, SiteVersion());

    // A different epoch from the action site drops sites 2, 3 and 8 from the map and the records,
    // keeps Updates and Fixes, and saves the new epoch.
    state.SetActionSiteEpoch(2, Epoch("Wed, 06 Mar 2024 10:00:00 +0000"));
    EXPECT_EQ(Logged("debug", "Resetting"),
              std::vector<std::string>{"Resetting ActionSite Epoch (was 'Tue, 05 Mar 2024 10:00:00 +0000, now 'Wed, 06 "
                                       "Mar 2024 10:00:00 +0000').  All action sites and custom sites will be removed!"});
    for (const auto& [name, kept] : folders) EXPECT_EQ(MirrorFolderExists(name), kept) << name;
    EXPECT_FALSE(MirrorFolderExists("daruravidumirror_9_1"));
    std::size_t entries = 0;
    // Four entries remain: the two kept mirror folders, manydirlists_ and unrelated.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(MirrorSites())) ++entries;
    EXPECT_EQ(entries, 4u) << "what was set aside is gone";
    EXPECT_EQ(Map().CopyMap(), (GatherIDMap{{kUpdates, 1}, {kGatherURL + "Fixes", 4}}));
    EXPECT_NO_THROW(state.GetSiteRecord(1));
    for (std::uint32_t dropped : {2u, 3u, 8u}) EXPECT_THROW(state.GetSiteRecord(dropped), NoSiteIDMatchesURL);
    EXPECT_NE(ReadWholeFile(StateFile()).find("Wed, 06 Mar 2024"), std::string::npos);
    EXPECT_EQ(TakeQueue(), std::vector<std::string>{kCustomSite + " (no expected version)"});
}

// A reset deletes the many-version folders after it has released the gather state's lock: a request
// made while it deletes a large gather cache is answered before the deletion ends.
TEST_F(GatherOperationsTest, RequestsAreAnsweredWhileAResetDeletesALargeCache) {
    WriteMap({{1, kUpdates}, {2, kActionSite}});
    WriteStateFile("<SiteStatus SiteID=\"1\" Status=\"GatherComplete\"/>");
    const std::string content = MirrorSites() + "/gathercache/content";
    WriteFile(content, "x");
    // 30,000 hard links to one file make the gather cache slow to delete, which leaves the main
    // thread time to ask for a status meanwhile.
    for (int i = 0; i < 30'000; ++i) std::filesystem::create_hard_link(content, content + std::to_string(i));
    GatherState& state = State();
    state.SetActionSiteEpoch(2, Epoch("Tue, 05 Mar 2024 10:00:00 +0000"));
    // True while an entry whose name starts with "__setaside" is in the sites folder, which the
    // test takes as the reset deleting what it moved aside.
    const auto setAside = [this] {
        for (const auto& entry : std::filesystem::directory_iterator(MirrorSites()))
            if (entry.path().filename().string().starts_with("__setaside")) return true;
        return false;
    };

    std::atomic<bool> resetEnded = false;
    std::thread reset([&] {
        state.SetActionSiteEpoch(2, Epoch("Wed, 06 Mar 2024 10:00:00 +0000"));
        resetEnded = true;
    });
    while (!setAside() && !resetEnded) std::this_thread::yield();
    // The wait above also ends if the reset has already finished; in that case the check below
    // fails instead of the test hanging.
    EXPECT_EQ(state.GetStatus(kUpdates).message, "Site available.");
    EXPECT_FALSE(resetEnded) << "the request waited for the deletion";
    reset.join();
    EXPECT_FALSE(setAside());
    EXPECT_FALSE(MirrorFolderExists("gathercache"));
}

// For an id with no record, PrepareArchiveLoad creates one marked pending, with one pending
// version and no last request; a success or a failure then ends the pending state.
TEST_F(GatherOperationsTest, AnArchiveLoadMarksTheSitePendingUntilItsOutcome) {
    GatherState& state = State();
    state.PrepareArchiveLoad(5);  // no record yet
    EXPECT_TRUE(state.GetSiteRecord(5).IsPending());
    state.SuccessfulSiteGather(5, "", 3, {}, SiteVersion(), "/w/daruravidumirror_5_3");
    EXPECT_FALSE(state.GetSiteRecord(5).IsPending());
    EXPECT_EQ(state.GetSiteRecord(5).committedVersion, 3u);

    state.PrepareArchiveLoad(5);
    const SiteStatusRecord marked = state.GetSiteRecord(5);
    EXPECT_TRUE(marked.IsPending());
    EXPECT_EQ(marked.pendingVersions.size(), 1u);
    EXPECT_EQ(marked.lastRequest.siteID, 0u);
    state.FailedSiteGather(5, SiteVersion(), "bad archive");
    EXPECT_FALSE(state.GetSiteRecord(5).IsPending());
}

// While a queued request keeps the site pending, PrepareArchiveLoad waits. After 10 seconds it
// throws ArchiveLoadTimedOut and logs a critical line, and if the stop event is set during the
// wait it throws StopRequest instead.
TEST_F(GatherOperationsTest, AnArchiveLoadGivesUpOnASiteThatStaysPending) {
    State().QueueSiteGatherRequest(kUpdates, SiteVersion());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(State().PrepareArchiveLoad(1), ArchiveLoadTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(Logged("critical", "Unable to load archive"),
              std::vector<std::string>{"Unable to load archive for site id 1.  Unable to acquire lock after 10 seconds."});

    std::thread stopper([this] {
        // Sets the stop event 100 milliseconds into the second wait, well before its 10-second
        // limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_stop.Set();
    });
    EXPECT_THROW(State().PrepareArchiveLoad(1), StopRequest);
    stopper.join();
}

// Any client can name a URL to be gathered; only a site URL gets an id, and a refused one changes
// nothing.
TEST_F(GatherOperationsTest, QueueingRefusesWhatIsNoSiteURL) {
    // Each refused URL throws UnableToGenerateSiteID and is logged. The cases are a scheme other
    // than http or https, no host, nothing after the host, no scheme at all, one character over
    // kMaxSiteURLLength, and the empty text.
    const std::string refused[] = {
        "ftp://parent/cgi-bin/vtgather.exe/Updates",
        "javascript:alert(1)",
        "http:///cgi-bin/vtgather.exe/Updates",
        "http://parent:52311",
        "http://parent:52311/",
        "parent:52311/cgi-bin/vtgather.exe/Updates",
        kGatherURL + std::string(GatherState::kMaxSiteURLLength - kGatherURL.size() + 1, 'x'),
        "",
    };
    for (const std::string& url : refused) {
        EXPECT_THROW(State().QueueSiteGatherRequest(url, SiteVersion()), UnableToGenerateSiteID) << url;
        EXPECT_EQ(Logged("critical", "Unable to create site id for URL: ").back(), "Unable to create site id for URL: " + url);
    }
    const std::string longest = kGatherURL + std::string(GatherState::kMaxSiteURLLength - kGatherURL.size(), 'x');
    // The scheme's letter case is ignored, and a URL of exactly kMaxSiteURLLength characters is
    // accepted.
    for (const std::string& url : {std::string("HTTPS://parent/cgi-bin/vtgather.exe/Updates"), longest})
        EXPECT_NO_THROW(State().QueueSiteGatherRequest(url, SiteVersion())) << url;

    // Reloaded from files, the map holds only the two accepted URLs and its next id is 3, so the
    // refused URLs took no id.
    Restart();
    EXPECT_EQ(Map().CopyMap().size(), 2u);
    EXPECT_EQ(Map().GetNextID(), 3u);
}

class GatherLimitsTest : public GatherOperationsTest {
  protected:
    // Site names are numbered from 1, matching the ids written into the full map.
    static std::string Site(std::size_t number) { return kGatherURL + "Site" + std::to_string(number); }
    // As many sites as may have an id.
    void WriteFullMap() {
        // Fills the map file with kMaxGatheredSites sites, ids 1 upward, so no id is left to give.
        std::vector<std::pair<std::uint32_t, std::string>> pairs;
        for (std::size_t site = 1; site <= GatherState::kMaxGatheredSites; ++site)
            pairs.emplace_back(static_cast<std::uint32_t>(site), Site(site));
        WriteMap(pairs);
    }
};

TEST_F(GatherLimitsTest, OnceTheMostSitesHaveAnIDOnlyKnownSitesAreQueued) {
    // With every id taken, a new URL throws and gets no id in the map, while a site already in the
    // map still queues.
    WriteFullMap();
    const std::string oneMore = kGatherURL + "OneMore";
    EXPECT_THROW(State().QueueSiteGatherRequest(oneMore, SiteVersion()), UnableToGenerateSiteID);
    EXPECT_EQ(Map().GetGatherID(oneMore), 0u);

    State().QueueSiteGatherRequest(Site(1), SiteVersion());
    EXPECT_EQ(TakeQueue(), std::vector<std::string>{Site(1) + " (no expected version)"});
}

// A full queue takes nothing more and leaves the site as it was; a place freed takes the next one.
TEST_F(GatherLimitsTest, AFullQueueTakesNoMoreRequests) {
    WriteFullMap();
    const std::size_t sites = GatherState::kMaxGatheredSites;
    // Cycles through the sites, raising the version on each full pass; for example, with S sites,
    // i = S asks for Integral 2 of site 1. No request repeats a pending one, so each is queued
    // until the queue holds kMaxQueuedGatherRequests.
    for (std::size_t i = 0; i < GatherState::kMaxQueuedGatherRequests; ++i)
        State().QueueSiteGatherRequest(Site(i % sites + 1),
                                       SiteVersion::Integral(static_cast<std::uint32_t>(i / sites + 1)));
    ASSERT_EQ(LastQueueing().rfind("Queued: ", 0), 0u);

    const SiteVersion extra = SiteVersion::Integral(static_cast<std::uint32_t>(GatherState::kMaxQueuedGatherRequests));
    // The full queue refuses this request, and the refusal adds nothing to the site's pending
    // versions.
    State().QueueSiteGatherRequest(Site(1), extra);
    EXPECT_EQ(LastQueueing(), "Not Queued--Queue Full: " + Site(1));
    EXPECT_EQ(State().GetSiteRecord(1).pendingVersions.count(extra), 0u);

    // One pop frees a place, and the same request is then queued.
    ASSERT_TRUE(State().PopQueuedRequest());
    State().QueueSiteGatherRequest(Site(1), extra);
    EXPECT_EQ(LastQueueing(), "Queued: " + Site(1));
}
