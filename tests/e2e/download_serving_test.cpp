// Download paths through a running relay: files laid into its cache ("wwwroot/vtmirror/downloads")
// and rows into its state database (with the sqlite3 shell), as earlier downloads leave them; the
// relay serves them by SHA-1, by action and index, as an action's list and as the ready marker, and
// asks its download manager for what it lacks.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "e2e/download_state_shell.h"
#include "e2e/relay_process.h"
#include "support/eventually.h"
#include "support/temporary_registry.h"

using namespace std::chrono_literals;

namespace {

const std::string kContent = "the first download of action 12";
const std::string kContentSha1 = "d3e19e0266c1588305c51bfacb6d8543b4897729";
const std::string kList = "+\n12\nhttp://site/1\nsha1:" + kContentSha1 + "\n";

std::string BodyOf(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::string StatusOf(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

const std::string kAgentEpochKey = "HKEY_LOCAL_MACHINE\\Software\\Veltra\\DaruraviduClient\\GlobalOptions";
const std::string kRelayEpochKey = "HKEY_LOCAL_MACHINE\\Software\\Veltra\\KVRRelay\\GlobalOptions";

class RelayProcessDownloads : public ::testing::Test {
  protected:
    void SetUp() override {
        // The agent's action site and the relay's stored actions share an epoch.
        for (const std::string& key : {kAgentEpochKey, kRelayEpochKey})
            m_relay.Import("[" + key + "]\n\"ActionSiteEpoch\"=\"epoch 1\"\n");
        m_relay.Start();
        ASSERT_TRUE(m_relay.AwaitProbe()) << m_relay.Console() << m_relay.Log();
    }
    void TearDown() override { EXPECT_EQ(m_relay.Stop(), 0); }

    std::string Downloads(const std::string& path) const {
        return m_relay.Folder() + "/wwwroot/vtmirror/downloads/" + path;
    }
    void Lay(const std::string& path, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(Downloads(path)).parent_path());
        WriteWholeFile(Downloads(path), content);
    }
    // Action 12 downloaded whole: its list, its one file and their COMPLETED rows.
    void LayCompleteAction() {
        Lay("sha1/" + kContentSha1, kContent);
        Lay("ActionURLs/dl_12", kList);
        Sqlite3(DownloadStateDatabaseOf(m_relay),
                "insert into URL_REQUESTS values (12, 3, strftime('%s'), 0, NULL, NULL); "
                "insert into INDEXED_DOWNLOADS values (12, 1, 'http://site/1', '" + kContentSha1 + "', " +
                    std::to_string(kContent.size()) + ", NULL, 3, strftime('%s'), 0, NULL, NULL);");
    }

    RelayProcess m_relay;
};

}  // namespace

TEST_F(RelayProcessDownloads, ServesACachedActionByEveryKindOfPath) {
    LayCompleteAction();
    const struct {
        std::string path;
        std::string body;
    } cases[] = {
        {"/vtmirror/downloads/sha1/" + kContentSha1, kContent},
        {"/vtmirror/downloads/12/1", kContent},
        {"/vtmirror/downloads/12/dl_12", kList},
        {"/vtmirror/downloads/12/dl_12_anything", kList},
        {"/vtmirror/downloads/12/0", "A"},
    };
    for (const auto& test : cases) {
        const std::string reply = m_relay.Get(test.path);
        EXPECT_EQ(StatusOf(reply), "HTTP/1.0 200 OK") << test.path;
        EXPECT_EQ(BodyOf(reply), test.body) << test.path;
    }
}

// A miss is answered 404 and leaves the relay a row to work on; an action's folder (what fetched its
// downloads left for the relay to take) is not served, its "0" marker least of all.
TEST_F(RelayProcessDownloads, AMissIsNotFoundAndIsAskedForAndActionFoldersAreNotServed) {
    EXPECT_EQ(StatusOf(m_relay.Get("/vtmirror/downloads/13/1")), "HTTP/1.0 404 Not Found");
    const std::string database = DownloadStateDatabaseOf(m_relay);
    EXPECT_TRUE(Eventually([&] { return !Sqlite3(database, "select ActionID from URL_REQUESTS;").empty(); }, 30s));
    EXPECT_EQ(Sqlite3(database, "select ActionID from URL_REQUESTS;"), "13\n");

    Lay("14/0", "");
    Lay("14/dl_14", "+\n14\n");
    for (const char* path : {"/vtmirror/downloads/14/0", "/vtmirror/downloads/14/dl_14", "/vtmirror/downloads/14/0;x"})
        EXPECT_EQ(StatusOf(m_relay.Get(path)), "HTTP/1.0 404 Not Found") << path;
}

// What the relay reads at every request, changed behind its back between two requests that it
// answered: the next request sees each change. The machine hive edited by hand: the agent's epoch
// (the request sets the action reset going, which empties the action URLs folder and stores the new
// epoch) and the live access-log folder (the request is logged there); a cached file removed.
TEST_F(RelayProcessDownloads, ChangesBehindTheRelaysBackAreSeenByTheNextRequest) {
    LayCompleteAction();
    const std::string hive = m_relay.RegistryFolder() + "/HKLM.reg";
    const auto editHiveByHand = [&](const std::function<std::string(std::string)>& edit) {
        WriteWholeFile(hive, edit(ReadWholeFile(hive)));
    };
    const auto answeredTwice = [&](const std::string& path) {
        return StatusOf(m_relay.Get(path)) == "HTTP/1.0 200 OK" &&
               StatusOf(m_relay.Get(path)) == "HTTP/1.0 200 OK";
    };
    const std::string byIndex = "/vtmirror/downloads/12/1";
    ASSERT_TRUE(answeredTwice(byIndex));

    editHiveByHand([](std::string text) {
        const std::string before = "\"ActionSiteEpoch\"=\"epoch 1\"";
        return text.replace(text.find(before, text.find("[" + kAgentEpochKey + "]")), before.size(),
                            "\"ActionSiteEpoch\"=\"epoch 2\"");
    });
    m_relay.Get("/vtmirror/downloads/0");
    EXPECT_TRUE(Eventually([&] { return m_relay.Read(kRelayEpochKey, "ActionSiteEpoch") == "epoch 2"; }, 30s))
        << m_relay.Log();
    EXPECT_FALSE(std::filesystem::exists(Downloads("ActionURLs/dl_12")));

    Lay("sha1/" + kContentSha1, kContent);
    ASSERT_TRUE(answeredTwice("/vtmirror/downloads/sha1/" + kContentSha1));
    const std::string accessLogs = m_relay.Folder() + "/access logs";
    std::filesystem::create_directory(accessLogs);
    editHiveByHand([&](const std::string& text) {
        return text +
               "\n[HKEY_LOCAL_MACHINE\\Software\\Veltra\\DaruraviduClient\\Settings\\Client\\"
               "_KVRRelay_HTTPServer_HttpLogDirectoryPath]\n\"value\"=\"" +
               accessLogs + "\"\n";
    });
    m_relay.Get("/logged/after/the/change");
    std::string logged;
    for (const auto& day : std::filesystem::directory_iterator(accessLogs))
        logged += ReadWholeFile(day.path());
    EXPECT_NE(logged.find("GET /logged/after/the/change"), std::string::npos) << logged;

    Sqlite3(DownloadStateDatabaseOf(m_relay),
            "insert into INDEXED_DOWNLOADS values (12, 1, 'http://site/1', '" + kContentSha1 + "', " +
                std::to_string(kContent.size()) + ", NULL, 3, strftime('%s'), 0, NULL, NULL);");
    ASSERT_TRUE(answeredTwice(byIndex));
    std::filesystem::remove(Downloads("sha1/" + kContentSha1));
    EXPECT_EQ(StatusOf(m_relay.Get(byIndex)), "HTTP/1.0 404 Not Found");
    EXPECT_EQ(StatusOf(m_relay.Get("/vtmirror/downloads/sha1/" + kContentSha1)), "HTTP/1.0 404 Not Found");
}
