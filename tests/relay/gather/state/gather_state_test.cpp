/*
 * Tests the gather state store through its fixture. Each test writes a site-id map and/or a state
 * file, gets the GatherState from State(), and checks what it answers per URL or site id, what it
 * logs and what it writes back. Restart() is followed by reading the saved file, so the saving
 * tests depend on it. The cases cover loading records, refusing unknown sites, the reset on a
 * corrupt file, id choice after the map is lost, queue order, mirror file naming, upstream-check
 * timing, and saves cut short by a killed process.
 */
#include "relay/gather/state/gather_state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "foundation/time_text.h"
#include "relay/gather/many_version_list.h"
#include "relay/gather/state/gather_state_fixture.h"

namespace {

// The action-site epoch that the loaded state must report in the first test, in the text form
// FormatCalendarTime gives.
const std::string kEpoch = "Tue, 05 Mar 2024 10:00:00 +0000";

// Builds one SiteStatus line of the state file from the id, the caller's raw attribute text and an
// optional body, ending in CRLF. For example, Site(3, "Status=\"GatherError\"") gives <SiteStatus
// SiteID="3" Status="GatherError"></SiteStatus>. Attribute text is pasted in as given.
std::string Site(std::uint32_t id, const std::string& attributes, const std::string& text = "") {
    return "<SiteStatus SiteID=\"" + std::to_string(id) + "\" " + attributes + ">" + text + "</SiteStatus>\r\n";
}

}  // namespace

TEST_F(GatherStateTest, StartsFromTheStateFileAndSavesAtTheEnd) {
    WriteMap({{1, kUpdates}, {2, kActionSite}, {3, kCustomSite}});
    WriteStateFile(Site(1, "CommittedLocation=\"/w/daruravidumirror_1_42\" CommittedVersion=\"42\" "
                           "Status=\"GatherComplete\" ExpectedVersion=\"43\"") +
                   Site(2, "CommittedLocation=\"/w/manymirror_2_9_1\" CommittedVersion=\"9\" "
                           "CommittedManyVersion=\"3,0,17\" Status=\"GatherPending\"",
                        "2: stopped") +
                   Site(3, "Status=\"GatherError\"", "3: http failure code 404"));
    GatherState& state = State();

    // The lookup ignores the query string, so kUpdates + "?x=1" still maps to id 1.
    EXPECT_EQ(state.GetSiteIDForURL(kUpdates + "?x=1"), 1u);
    EXPECT_EQ(state.GetCommittedVersion(kUpdates), 42u);
    EXPECT_EQ(state.GetCommittedLocation(kUpdates), "/w/daruravidumirror_1_42");
    EXPECT_EQ(state.GetCommittedLocation(2u), "/w/manymirror_2_9_1");
    EXPECT_EQ(state.GetCommittedManyVersion(kActionSite), ManyVersionFromText("3,0,17"));
    EXPECT_EQ(state.GetCommittedVersionCRC(kActionSite), ManyVersionCRC(ManyVersionFromText("3,0,17")));
    EXPECT_EQ(FormatCalendarTime(state.GetActionSiteEpoch()).View(), kEpoch);
    EXPECT_TRUE(state.HasCommittedLocation(kUpdates));
    // Site 3 has a record but no CommittedLocation, so it has no committed copy. A URL missing
    // from the map answers false rather than throwing.
    EXPECT_FALSE(state.HasCommittedLocation(kCustomSite));
    EXPECT_FALSE(state.HasCommittedLocation(kGatherURL + "Unknown"));

    // Clients hear of the sites with a committed copy; an integral site has no CRC to tell.
    const std::map<std::string, ExpectedVersionPair> expected{
        {kUpdates, {43, 0}}, {kActionSite, {9, ManyVersionCRC(ManyVersionFromText("3,0,17"))}}};
    // Site 1 reports its ExpectedVersion of 43. Site 2 has no ExpectedVersion and falls back to
    // its CommittedVersion of 9. Site 3, with nothing committed, is left out.
    EXPECT_EQ(state.GetExpectedVersionPairs(), expected);
    EXPECT_EQ(state.GetExpectedVersions(), (std::map<std::string, std::uint32_t>{{kUpdates, 43}, {kActionSite, 9}}));
    const std::vector<GatheredSiteVersion> listed = state.ListSiteVersions();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].siteURL, kUpdates);
    EXPECT_EQ(listed[0].version, 43u);
    EXPECT_EQ(listed[0].manyVersion, 0u);
    EXPECT_EQ(listed[1].manyVersion, expected.at(kActionSite).crc);

    // A record loaded as GatherPending comes back as Error, with a shutdown note appended to its
    // text after a space.
    const SiteStatusRecord interrupted = state.GetSiteRecord(2);
    EXPECT_EQ(interrupted.status, GatherStatus::Error);
    EXPECT_EQ(interrupted.errorText, "2: stopped (Relay/RootServer shutdown while in GatherPending state.)");

    // The saved file keeps site 2's committed fields under its new GatherError status and drops
    // ExpectedVersion, while the committed version still reloads as 42.
    Restart();
    const std::string saved = ReadWholeFile(StateFile());
    EXPECT_NE(saved.find("SiteID=\"2\" CommittedLocation=\"/w/manymirror_2_9_1\" CommittedVersion=\"9\" "
                         "CommittedManyVersion=\"3,0,17\" Status=\"GatherError\""),
              std::string::npos)
        << saved;
    EXPECT_EQ(saved.find("ExpectedVersion"), std::string::npos);
    EXPECT_EQ(State().GetCommittedVersion(kUpdates), 42u);
}

TEST_F(GatherStateTest, UnknownSitesAreRefusedAndLogged) {
    WriteMap({{1, kUpdates}});
    GatherState& state = State();
    // A URL absent from the map throws and logs one critical line naming the URL.
    EXPECT_THROW(state.GetCommittedVersion(kCustomSite), NoSiteIDMatchesURL);
    EXPECT_EQ(Logged("critical", "Unable to find site id for URL: "),
              std::vector<std::string>{"Unable to find site id for URL: " + kCustomSite});
    // With no state file, id 1 is in the map but has no status record, and that also throws
    // NoSiteIDMatchesURL.
    EXPECT_THROW(state.GetSiteIDForURL(kUpdates), NoSiteIDMatchesURL);
    EXPECT_EQ(Logged("critical", "Unable to find site status"),
              std::vector<std::string>{"Unable to find site status for site id: 1"});
    EXPECT_THROW(state.GetSiteRecord(7), NoSiteIDMatchesURL);
    // Starting without a state file is only a debug message, not an error.
    EXPECT_EQ(Logged("debug", "No GatherState"),
              std::vector<std::string>{"No GatherState XML file found.  Starting with no state."});
}

TEST_F(GatherStateTest, ACorruptStateFileResetsEveryRecordAndTheEpoch) {
    WriteMap({{1, kUpdates}});
    // Two records with the same SiteID count as corruption.
    WriteStateFile(Site(1, "Status=\"GatherComplete\"") + Site(1, "Status=\"GatherError\""));
    GatherState& state = State();
    EXPECT_EQ(Logged("critical", "corrupted"),
              std::vector<std::string>{"GatherState XML file corrupted.  Resetting all gather state."});
    // Corruption drops every record and sets the epoch back to 1970, while the map still gives id
    // 1.
    EXPECT_THROW(state.GetSiteRecord(1), NoSiteIDMatchesURL);
    EXPECT_EQ(state.GetActionSiteEpoch().date.year, 1970u);
    EXPECT_EQ(Map().GetGatherID(kUpdates), 1u);
}

// The map file is lost, the state file and the mirror folders are not: a new site gets an id that
// none of them names.
TEST_F(GatherStateTest, ALostMapReusesNoId) {
    // No map is written, so the state file names id 5 and the mirror folder names id 4. The new
    // site gets 6, one past the highest.
    WriteStateFile(Site(5, "Status=\"GatherComplete\" CommittedLocation=\"/w/daruravidumirror_5_1\""));
    MakeMirrorFolder("daruravidumirror_4_1");
    State().QueueSiteGatherRequest(kUpdates, SiteVersion());
    EXPECT_EQ(State().GetSiteIDForURL(kUpdates), 6u);

    Restart();
    // Removing the map again forces ids to be worked out anew. The new folder names 9, the highest
    // id anywhere, so the next site gets 10.
    std::filesystem::remove(Inbox() + "/vtemapfile.xml");
    MakeMirrorFolder("manymirror_9_1_77");
    State().QueueSiteGatherRequest(kCustomSite, SiteVersion());
    EXPECT_EQ(State().GetSiteIDForURL(kCustomSite), 10u);
}

TEST_F(GatherStateTest, PopsRequestsOldestFirst) {
    GatherState& state = State();
    // An empty queue gives an empty optional.
    EXPECT_FALSE(state.PopQueuedRequest());
    state.QueueSiteGatherRequest(kUpdates, SiteVersion::Integral(5));
    state.QueueSiteGatherRequest(kActionSite, SiteVersion::CRC(77));
    const std::optional<SiteGatherParams> first = state.PopQueuedRequest();
    ASSERT_TRUE(first);
    // Ids follow request order, so the first URL queued gets id 1.
    EXPECT_EQ(first->siteID, 1u);
    EXPECT_EQ(first->siteURL, kUpdates);
    EXPECT_TRUE(SiteVersion::Equals(first->expectedVersion, SiteVersion::Integral(5)));
    EXPECT_EQ(first->reserved, 0u);
    // The request still queued is reported by URL, with its CRC expected version in brackets.
    EXPECT_EQ(TakeQueue(), std::vector<std::string>{kActionSite + " (CRC: 77)"});
}

TEST_F(GatherStateTest, NamesTheMirrorFilesOfTheCommittedCopy) {
    WriteMap({{4, kActionSite}});
    WriteStateFile(Site(4, "CommittedLocation=\"/w/manymirror_4_9_1\" CommittedManyVersion=\"1,2\" "
                           "Status=\"GatherComplete\""));
    GatherState& state = State();
    const std::string digest = ManyVersionDigestText(ManyVersionFromText("1,2"));
    const std::string folder = MirrorSites() + "/manydirlists_4";
    // The per-site folder is manydirlists_<id> under the mirror sites, and asking for it creates
    // it.
    EXPECT_EQ(state.GetManyDirListFolder(kActionSite).ToString(), folder);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Multi-version files live in that folder and end in the digest of the committed many-version
    // "1,2". Single-version files live in the committed location itself.
    EXPECT_EQ(state.GetMultiDirListFile(kActionSite, false).ToString(), folder + "/__mdirlist_" + digest);
    EXPECT_EQ(state.GetMultiDirListFile(kActionSite, true).ToString(), folder + "/__mdirlistc_" + digest);
    EXPECT_EQ(state.GetAllDiffsFile(kActionSite).ToString(), folder + "/__alldiffs_" + digest);
    EXPECT_EQ(state.GetFullSiteFile(kActionSite).ToString(), folder + "/__fullsite_" + digest);
    // A diff name carries the source digest given by the caller, then the committed digest.
    EXPECT_EQ(state.GetDiffSiteFile(kActionSite, "abc").ToString(), folder + "/__diffsite_abc_to_" + digest);
    EXPECT_EQ(state.GetSingleDirListFile(kActionSite, false).ToString(), "/w/manymirror_4_9_1/__sdirlist");
    EXPECT_EQ(state.GetSingleDirListFile(kActionSite, true).ToString(), "/w/manymirror_4_9_1/__sdirlistc");
    EXPECT_EQ(state.GetSingleFullSiteFile(kActionSite).ToString(), "/w/manymirror_4_9_1/__fullsite");
    EXPECT_THROW(state.GetFullSiteFile(kUpdates), NoSiteIDMatchesURL);
}

TEST_F(GatherStateTest, AnUpstreamCheckIsDueLongAfterTheLastGather) {
    GatherState& state = State();
    state.QueueSiteGatherRequest(kUpdates, SiteVersion());
    // A site that has never completed a gather is due for a check.
    EXPECT_TRUE(state.IsUpstreamCheckDue(kUpdates));  // never completed
    // Recording a gather of the same version counts as a completion for id 1, so the check is no
    // longer due.
    state.GatheredSameVersion(1, SiteVersion(), "");
    EXPECT_FALSE(state.IsUpstreamCheckDue(kUpdates));
    SetClientSetting("_KVRRelay_GatherMirror_UpstreamCheckPeriodMinutes", "0");
    EXPECT_FALSE(state.IsUpstreamCheckDue(kUpdates)) << "the period is read once";
}

// Every save replaces the whole file at once: a relay killed while saving leaves a state file that
// reads, so nothing is reset at the next start.
TEST_F(GatherStateTest, AKilledSaveLeavesAReadableStateFile) {
    State().QueueSiteGatherRequest(kUpdates, SiteVersion());
    // The first save commits version 1 before any child runs, so a readable file always exists.
    State().SuccessfulSiteGather(1, "", 1, {}, SiteVersion(), "/w/daruravidumirror_1");
    for (int delayMilliseconds : {3, 9, 20}) {
        // The child saves in an endless loop with rising versions until SIGKILL ends it. Each
        // delay of 3, 9 or 20 ms stops it at a different point of a save.
        const pid_t gatherer = fork();
        ASSERT_GE(gatherer, 0);
        if (gatherer == 0) {
            for (std::uint32_t version = 2;; ++version)
                State().SuccessfulSiteGather(1, "", version, {}, SiteVersion(), "/w/daruravidumirror_1");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMilliseconds));
        kill(gatherer, SIGKILL);
        waitpid(gatherer, nullptr, 0);

        // Whatever moment the kill hit, the file must parse and still hold record 1 with a
        // committed version above 0.
        const GatherStateContents read = ReadGatherStateDocument(ConstData(std::string_view(ReadWholeFile(StateFile()))));
        ASSERT_EQ(read.records.count(1), 1u) << delayMilliseconds;
        EXPECT_GT(read.records.at(1).committedVersion, 0u);
    }
}
