/*
 * Tests the KVRGatherMirror plug-in inside a running HTTP server, over a gather state whose only
 * site has a committed copy with no list file. The fixture shortens the idle loop delay, turns off
 * the parent and internet checks, writes the map and state files, then builds the plug-in with a
 * CountingLoopWork in place of real download work and registers it before the server starts.
 * Teardown stops the server before dropping the plug-in. The tests cover its names, its replies
 * and 500 errors through the server, and that the gather loop started by StartPlugIns ends when
 * the plug-in is destroyed.
 */
#include "relay/gather/serving/kvr_gather_mirror_plugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "../../../http/http_test_support.h"
#include "relay/gather/state/gather_state_fixture.h"
#include "support/eventually.h"

namespace {

const std::string kPluginPath = "/cgi-bin/vtdaruravidu/KVRGatherMirror.exe";

// Download work that only counts DoWork calls; the counter is atomic because the gather loop calls
// it on its own thread while the test reads it.
class CountingLoopWork : public GatherLoopDownloadWork {
  public:
    void ServeDownloadPrograms(const FileLocation&) override {}
    void DoWork() override { ++passes; }
    bool HasDownloadsInProgress() override { return false; }

    std::atomic<int> passes{0};
};

// The plug-in in a running server, over a gather state of the test's own that holds a committed copy
// of the updates site whose list file is missing.
class KVRGatherMirrorPlugInTest : public GatherStateTest {
  protected:
    KVRGatherMirrorPlugInTest() {
        // A 10 ms idle delay, so loop passes add up quickly enough for the loop test.
        SetClientSetting("_KVRGather_Mirror_InactiveLoopDelayMilliseconds", "10");
        SetClientSetting("_KVRGather_Download_CheckParentFlag", "0");
        SetClientSetting("_KVRGather_Download_CheckInternetFlag", "0");
        // Site 1 is committed at version 42 in "daruravidumirror_1_42", and no list file is
        // written there; the 500 case depends on that.
        WriteMap({{1, kUpdates}});
        WriteStateFile(
            "<SiteStatus SiteID=\"1\" CommittedLocation=\"" + MirrorSites() +
            "/daruravidumirror_1_42\" CommittedVersion=\"42\" Status=\"GatherComplete\"></SiteStatus>\r\n");
        m_plugIn = std::make_unique<KVRGatherMirrorPlugIn>(GatherServiceComponents{
            .options = m_options,
            .stop = m_stop,
            .gatherMap = Map(),
            .gatherState = State(),
            .downloads = m_work,
        });
        RegisterPlugInNames(m_plugIns, *m_plugIn);
        m_server = std::make_unique<RunningServer>(m_serverSettings, m_plugIns);
    }
    ~KVRGatherMirrorPlugInTest() override {
        // The server goes first, since it serves through the plug-in registered in m_plugIns.
        m_server.reset();
        m_plugIn.reset();
    }

    std::string Request(const std::string& path, const std::string& headers = "") {
        return Exchange(m_server->Port(), "GET " + path + " HTTP/1.1\r\nHost: h\r\n" + headers + "\r\n");
    }

    CountingLoopWork m_work;
    std::unique_ptr<KVRGatherMirrorPlugIn> m_plugIn;
    PlugInPathTable m_plugIns;
    HTTPServerSettings m_serverSettings = TestServerSettings();
    std::unique_ptr<RunningServer> m_server;
};

}  // namespace

// Test labels: KVRGatherMirrorPlugInTest tsan
TEST_F(KVRGatherMirrorPlugInTest, IsNamedForItsPathAndRunsThreaded) {
    EXPECT_EQ(m_plugIn->Names(),
              (std::vector<std::string>{"KVRGatherMirror", "cgi-bin/vtdaruravidu/KVRGatherMirror.exe"}));
    EXPECT_TRUE(m_plugIn->IsThreaded());
}

TEST_F(KVRGatherMirrorPlugInTest, AnswersThroughTheServerAndFailuresWith500) {
    // The path is matched without regard to case; this version reply carries "(1)" after the
    // version.
    const std::string version = Request("/CGI-BIN/vtdaruravidu/kvrgathermirror.exe/-version");
    EXPECT_EQ(StatusLineOf(version), "HTTP/1.1 200");
    EXPECT_NE(version.find("KVRGather version 8.0.627.0(1)"), std::string::npos) << version;

    // The same command spelled "-Version" and sent with a client User-Agent is answered 404 with a
    // mirror status of 6 and no detail.
    const std::string unknown = Request(kPluginPath + "/-Version", "User-Agent: Veltra KVRClient\r\n");
    EXPECT_EQ(StatusLineOf(unknown), "HTTP/1.1 404");
    EXPECT_NE(unknown.find("x-kvr-gather-mirror-status: 6\r\n"), std::string::npos) << unknown;

    // The committed copy has no list: a plain 500 naming the failure, and nothing before it.
    const std::string missing = Request(kPluginPath + "?url=" + kUpdates);
    EXPECT_EQ(StatusLineOf(missing), "HTTP/1.1 500 Internal Error");
    EXPECT_EQ(missing.find("x-kvr-gather-mirror-status"), std::string::npos) << missing;
    EXPECT_NE(missing.find("daruravidumirror_1_42/__sdirlist\": System Error"), std::string::npos) << missing;

    const std::string unknownSite = Request(kPluginPath + "/-siteversion?url=" + kGatherURL + "Unknown");
    EXPECT_EQ(StatusLineOf(unknownSite), "HTTP/1.1 500 Internal Error");
    EXPECT_NE(unknownSite.find("NoSiteIDMatchesURL"), std::string::npos) << unknownSite;
}

TEST_F(KVRGatherMirrorPlugInTest, StartRunsTheGatherLoopUntilThePlugInGoes) {
    StartPlugIns(m_plugIns);
    // Waits up to 30 seconds for more than two loop passes.
    ASSERT_TRUE(Eventually([this] { return m_work.passes.load() > 2; }, std::chrono::seconds(30)));
    m_server.reset();
    m_plugIn.reset();
    // Destroying the plug-in has set the stop event.
    EXPECT_TRUE(m_stop.Wait(0));
    const int passes = m_work.passes.load();
    // The count still holds 100 ms later, so the loop thread has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_work.passes.load(), passes);
}
