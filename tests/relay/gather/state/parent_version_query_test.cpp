/*
 * Tests how the relay asks its parent for a site's expected version, its CRC or the root version.
 * ParentVersionQueryURL builds the request from the Server1 base, the query kind, the escaped site
 * URL and the useCRC flag. GetExpectedVersionOfParent reads the x-kvr-siteversion header and
 * throws UnableToGetVersionFromParent, with one critical log line, when that header cannot be read
 * as a number. GatherState keeps each answer for a polling period and falls back to the state
 * file's values when a question fails. A stop ends a question to a parent that hangs. A
 * ScriptedParent plays the parent.
 */
#include "relay/gather/state/parent_version_query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "net/socket_system.h"
#include "relay/gather/many_version_list.h"
#include "relay/gather/serving/root_version.h"
#include "relay/gather/state/gather_state_fixture.h"
#include "support/scripted_parent.h"

namespace {

using namespace std::chrono_literals;

// The scripted parent matches requests on these paths; the query string follows them.
const std::string kSiteVersionPath = "/cgi-bin/vtdaruravidu/kvrgathermirror.exe/-siteversion";
const std::string kRootVersionPath = "/cgi-bin/vtdaruravidu/kvrgathermirror.exe/-rootversion";

// A relay whose agent reports to the scripted parent, and which holds a committed copy of the
// updates site (expected version 43) and of the action site (expected CRC that of "3,0,17"), both
// never asked about since the state file was read.
class ParentVersionQueryTest : public GatherStateTest {
  protected:
    // SocketSystem is started before any question can reach the scripted parent, and Server1
    // points the agent at that parent.
    ParentVersionQueryTest() {
        EXPECT_TRUE(SocketSystem::Instance().Start(0, 0, {}));
        SetClientSetting("__Relay_Control_Server1", m_parent.Base());
        WriteMap({{1, kUpdates}, {2, kActionSite}});
        WriteStateFile(
            "<SiteStatus SiteID=\"1\" CommittedLocation=\"/w/daruravidumirror_1_42\" CommittedVersion=\"42\" "
            "Status=\"GatherComplete\" ExpectedVersion=\"43\"></SiteStatus>\r\n"
            "<SiteStatus SiteID=\"2\" CommittedLocation=\"/w/manymirror_2_9_1\" CommittedVersion=\"9\" "
            "CommittedManyVersion=\"3,0,17\" Status=\"GatherComplete\"></SiteStatus>\r\n");
    }

    // The parent answers "-siteversion" with `version`, or with `crc` when asked with useCRC=1.
    void ParentHolds(std::uint32_t version, std::uint32_t crc = 0) {
        // The request line ends in "&useCRC=1 HTTP/1.0" when a CRC is wanted, so the trailing
        // space keeps useCRC=10 or similar from matching.
        m_parent.Respond(kSiteVersionPath, [version, crc](const std::string& request) {
            const bool useCRC = request.find("&useCRC=1 ") != std::string::npos;
            return ScriptedHTTPServer::Reply{
                MakeHTTPReply("", "x-kvr-siteversion: " + std::to_string(useCRC ? crc : version) + "\r\n")};
        });
    }
    // Counts the -siteversion requests the parent has recorded, which tells calls that asked apart
    // from calls that used the cache.
    std::size_t SiteVersionQueries() const { return m_parent.RequestsFor(kSiteVersionPath); }

    // The value the action site falls back to when no question succeeds. It is the CRC of the
    // committed list in the state file.
    const std::uint32_t m_cachedCRC = ManyVersionCRC(ManyVersionFromText("3,0,17"));
    ScriptedParent m_parent;
    NoParentLog m_noParentLog;
};

}  // namespace

TEST(ParentVersionQueryURL, NamesTheQueryAndEscapesTheSiteURL) {
    struct Case {
        std::string base;
        ParentVersionQuery query;
        std::string siteURL;
        bool useCRC;
        std::string url;
    };
    // The second case escapes a space, &, #, + and % in the site URL so the parent sees one url
    // parameter; the + becomes lowercase %2b. An empty base leaves a path-only URL.
    const Case cases[] = {
        {"http://parent:52311", ParentVersionQuery::SiteVersion, "http://s/cgi-bin/g.exe/Updates", false,
         "http://parent:52311/cgi-bin/vtdaruravidu/kvrgathermirror.exe/-siteversion?url=http://s/cgi-bin/"
         "g.exe/"
         "Updates&useCRC=0"},
        {"http://parent:52311", ParentVersionQuery::RootVersion, "http://s/a b&c=d#e+f%", true,
         "http://parent:52311/cgi-bin/vtdaruravidu/kvrgathermirror.exe/-rootversion?url=http://s/"
         "a%20b%26c=d%23e%2bf%25"
         "&useCRC=1"},
        {"", ParentVersionQuery::SiteVersion, "http://s/x", true,
         "/cgi-bin/vtdaruravidu/kvrgathermirror.exe/-siteversion?url=http://s/x&useCRC=1"},
    };
    for (const Case& c : cases) EXPECT_EQ(ParentVersionQueryURL(c.base, c.query, c.siteURL, c.useCRC), c.url);
}

TEST_F(ParentVersionQueryTest, TheParentsAnswerIsItsVersionHeader) {
    // Empty body: the header alone carries the answer.
    m_parent.Serve(kSiteVersionPath, "", "x-kvr-siteversion: 57\r\n");
    EXPECT_EQ(GetExpectedVersionOfParent(kUpdates, false, m_stop, m_noParentLog), 57u);
    ASSERT_EQ(m_parent.RequestLines().size(), 1u);
    // The request uses HTTP/1.0 and sends useCRC=0 because the caller passed false.
    EXPECT_EQ(m_parent.RequestLines()[0],
              "GET " + kSiteVersionPath + "?url=" + kUpdates + "&useCRC=0 HTTP/1.0");
}

TEST_F(ParentVersionQueryTest, AParentWithoutAVersionFailsTheQuestion) {
    struct Case {
        const char* name;
        std::function<void(ScriptedParent&)> script;
        std::string logged;
    };
    const std::string noVersion =
        "GetExpectedVersionOfParent: Parent response did not contain a site version.";
    // Each case makes the question fail: no header, a blank header, a non-numeric header, a 404
    // status, or a dropped connection, which logs a generic error instead of the no-version text.
    const Case cases[] = {
        {"no header", [](ScriptedParent& p) { p.Serve(kSiteVersionPath, "57"); }, noVersion},
        {"blank header", [](ScriptedParent& p) { p.Serve(kSiteVersionPath, "", "x-kvr-siteversion:  \r\n"); },
         noVersion},
        {"not a number",
         [](ScriptedParent& p) { p.Serve(kSiteVersionPath, "", "x-kvr-siteversion: 5x\r\n"); }, noVersion},
        {"not found", [](ScriptedParent& p) { p.ServeStatus(kSiteVersionPath, "HTTP/1.0 404 Not Found"); },
         noVersion},
        {"connection dropped", [](ScriptedParent& p) { p.Drop(kSiteVersionPath); }, "Error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script(m_parent);
        // Counting before and after each case checks that exactly one critical line is added per
        // failure, whatever earlier cases left in the log.
        const std::size_t loggedBefore = Logged("critical", c.logged).size();
        EXPECT_THROW(GetExpectedVersionOfParent(kUpdates, false, m_stop, m_noParentLog), UnableToGetVersionFromParent);
        EXPECT_EQ(Logged("critical", c.logged).size(), loggedBefore + 1);
    }
}

TEST_F(ParentVersionQueryTest, AnExpectedVersionIsAskedForOncePerPollingPeriod) {
    ParentHolds(44, 1234);
    GatherState& state = State();
    // With true as the second argument, the state file's expected version comes back and no
    // question is sent.
    EXPECT_EQ(state.GetExpectedVersion(kUpdates, true), 43u);
    EXPECT_EQ(SiteVersionQueries(), 0u);

    // The first call with false asks the parent; the second falls inside the polling period and
    // reuses 44.
    EXPECT_EQ(state.GetExpectedVersion(kUpdates, false), 44u);
    EXPECT_EQ(state.GetExpectedVersion(kUpdates, false), 44u);
    // Every mapped site is listed. The action site's version is asked for here, and the parent
    // answers 44 for it too.
    EXPECT_EQ(state.GetExpectedVersions(),
              (std::map<std::string, std::uint32_t>{{kUpdates, 44}, {kActionSite, 44}}));
    // A CRC is a separate value with a question of its own. That question sends useCRC=1, so the
    // parent answers 1234.
    EXPECT_EQ(state.GetExpectedVersionCRC(kActionSite, false), 1234u);
    // One question per value: the updates version, the action site's version and its CRC.
    EXPECT_EQ(SiteVersionQueries(), 3u);

    // Clients fetching their commands are told the parent's values.
    const std::vector<GatheredSiteVersion> listed = state.ListSiteVersions();
    ASSERT_EQ(listed.size(), 2u);
    // Listing reuses cached values: 44 for both sites, manyVersion 0 for the plain site and 1234
    // for the many-version site.
    EXPECT_EQ(listed[0].version, 44u);
    EXPECT_EQ(listed[0].manyVersion, 0u);
    EXPECT_EQ(listed[1].manyVersion, 1234u);
    EXPECT_EQ(SiteVersionQueries(), 3u);

    // A period of 0 makes every call ask.
    SetClientSetting("_KVRGather_Mirror_SiteVersionPollingPeriod", "0");
    ParentHolds(45);
    // With a period of 0 the cached 44 is stale at once, so this call asks and gets 45.
    EXPECT_EQ(state.GetExpectedVersion(kUpdates, false), 45u);
    EXPECT_EQ(SiteVersionQueries(), 4u);
}

TEST_F(ParentVersionQueryTest, AFailedQuestionKeepsTheCachedValueAndIsAskedAgain) {
    GatherState& state = State();
    // No route is scripted yet, so both questions fail and the state file's values, 43 and the
    // cached CRC, come back.
    EXPECT_EQ(state.GetExpectedVersion(kUpdates, false), 43u);
    EXPECT_EQ(state.GetExpectedVersionCRC(kActionSite, false), m_cachedCRC);
    ParentHolds(44);
    EXPECT_EQ(state.GetExpectedVersion(kUpdates, false), 44u);
    // Failures are not cached: once a route exists, the next call asks again. That makes three
    // questions in all.
    EXPECT_EQ(SiteVersionQueries(), 3u);

    // An unknown URL throws before any request, so the parent still holds three request lines.
    EXPECT_THROW(state.GetExpectedVersion(kGatherURL + "Unknown", false), NoSiteIDMatchesURL);
    EXPECT_EQ(m_parent.RequestLines().size(), 3u);
}

TEST_F(ParentVersionQueryTest, AStopEndsAQuestionToAHangingParent) {
    // The parent accepts the request and never answers.
    m_parent.Hang(kSiteVersionPath);
    GatherState& state = State();
    std::future<std::uint32_t> asking =
        std::async(std::launch::async, [&] { return state.GetExpectedVersion(kUpdates, false); });
    // Waits until the first question has arrived, so the call below overlaps it.
    ASSERT_TRUE(m_parent.AwaitArrivals(kSiteVersionPath, 1));

    // Meanwhile the value counts as asked for: another caller takes it without a question.
    EXPECT_EQ(state.GetExpectedVersion(kUpdates, false), 43u);
    // Still one arrival: the second caller sent no question of its own.
    EXPECT_EQ(m_parent.ArrivedFor(kSiteVersionPath), 1u);

    // Setting the stop ends the hanging question, and the call returns the state file's 43.
    m_stop.Set();
    // Far below the question's 60 seconds.
    ASSERT_EQ(asking.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(asking.get(), 43u);
}

TEST_F(ParentVersionQueryTest, TheRootVersionFallsBackToTheExpectedValue) {
    // The root answer comes from its own header, x-kvr-rootserver-siteversion.
    m_parent.Serve(kRootVersionPath, "", "x-kvr-rootserver-siteversion: 50\r\n");
    EXPECT_EQ(GetCurrentVersionFromRoot(kUpdates, false, State(), m_stop), 50u);
    EXPECT_NE(m_parent.RequestLines().back().find("-rootversion?url=" + kUpdates + "&useCRC=0 "),
              std::string::npos);

    // No root version: the relay's own expected value, which asks the parent in turn.
    m_parent.Serve(kRootVersionPath, "", "x-kvr-siteversion: 50\r\n");
    ParentHolds(44, 1234);
    // The root reply lacks the root header, so the relay uses its expected value: 44 from the
    // parent, or the CRC 1234 when asked for one. Each miss logs a critical line, two in all.
    EXPECT_EQ(GetCurrentVersionFromRoot(kUpdates, false, State(), m_stop), 44u);
    EXPECT_EQ(GetCurrentVersionFromRoot(kActionSite, true, State(), m_stop), 1234u);
    EXPECT_EQ(Logged("critical", "GetCurrentVersionFromRoot: Server response did not contain a site version.")
                  .size(),
              2u);
    // A dropped root question also falls back to 44, logging a generic error instead.
    m_parent.Drop(kRootVersionPath);
    EXPECT_EQ(GetCurrentVersionFromRoot(kUpdates, false, State(), m_stop), 44u);
    EXPECT_EQ(Logged("critical", "Error:").size(), 1u);
}

// Without "Server1" there is nobody to ask: every question fails at once, without a GET, and the
// relay says so once a minute, not once per site and request (failures are not cached).
TEST_F(ParentVersionQueryTest, NoParentToAskIsSaidOnceAMinute) {
    // An empty Server1 means nobody to ask, so every call returns the state file's value.
    SetClientSetting("__Relay_Control_Server1", "");
    const std::string noParent = "Error: No parent to ask for site versions: the agent's \"Server1\" is empty";
    GatherState& state = State();
    for (int request = 0; request < 3; ++request) {
        EXPECT_EQ(state.GetExpectedVersion(kUpdates, false), 43u);
        EXPECT_EQ(state.GetExpectedVersionCRC(kActionSite, false), m_cachedCRC);
        EXPECT_EQ(GetCurrentVersionFromRoot(kUpdates, false, state, m_stop), 43u);
    }
    // Nine failed questions across the three rounds produced a single error line.
    EXPECT_EQ(Logged("critical", "Error"), std::vector<std::string>{noParent});
    EXPECT_TRUE(m_parent.RequestLines().empty());

    // A parent that fails is still reported at every question.
    SetClientSetting("__Relay_Control_Server1", m_parent.Base());
    // A dropped connection is logged on each call, so two calls add two errors to the one already
    // logged.
    m_parent.Drop(kSiteVersionPath);
    EXPECT_EQ(state.GetExpectedVersion(kUpdates, false), 43u);
    EXPECT_EQ(state.GetExpectedVersion(kUpdates, false), 43u);
    EXPECT_EQ(Logged("critical", "Error: ").size(), 3u);
}
