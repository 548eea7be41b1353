// Crash consistency, road by road: a relay killed with SIGKILL at random moments while clients work
// through it (e2e/crash_consistency.h), its parent (scripted, or a relay of its own) alive throughout
// and counting what arrived. After every kill the state files the relay left are read with the
// relay's own readers, and the relay must start again on them; at the end nothing it acknowledged is
// missing, duplicates came only from a kill between two copies, and nobody was handed a file whose
// SHA-1 differs from the one it was promised.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/file_location.h"
#include "crypto/revocation_list_file.h"
#include "e2e/crash_consistency.h"
#include "e2e/download_relays.h"
#include "e2e/gathering_relay.h"
#include "e2e/post_file_client.h"
#include "e2e/relay_process.h"
#include "foundation/whole_file.h"
#include "relay/gather/state/gather_map_file.h"
#include "relay/gather/state/gather_state_file.h"
#include "relay/register/registration_list_file.h"
#include "relay/register/replication_server_list.h"
#include "support/eventually.h"
#include "support/loopback_sockets.h"
#include "support/port_reservation.h"
#include "support/result_archives.h"
#include "support/scripted_http_server.h"
#include "support/scripted_parent.h"
#include "support/site_content.h"
#include "support/site_parent.h"
#include "support/temporary_registry.h"
#include "support/upload_parent.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kRegisterPath = "/cgi-bin/vtdaruravidu/ClientRegister.exe";
constexpr const char* kPostResultsPath = "/cgi-bin/vtdaruravidu/PostResults.exe";
constexpr const char* kClientAddress = "127.0.0.2";
constexpr auto kShortestPause = 300ms;
constexpr auto kLongestPause = 1500ms;

std::string GetRequest(const std::string& target) {
    return "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string PostRequest(const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

bool IsStatus200(const std::string& reply) { return reply.starts_with("HTTP/1.0 200") || reply.starts_with("HTTP/1.1 200"); }

std::string BodyOfReply(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

// The files below the folder whose name is `name`, wherever they lie.
std::vector<fs::path> FilesNamed(const std::string& folder, const std::string& name) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename() == name) found.push_back(it->path());
    return found;
}

// The plain files in a folder (none when it is missing).
std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file()) files.push_back(it->path());
    return files;
}

// The bytes of a file listed a moment ago, or none when it has gone since: a relay still running (at
// the end, or a child never killed) removes what it has passed on or evicted while it is looked at.
std::optional<std::string> BytesIfStillThere(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Content of its own for each seed.
std::string SeededBytes(std::uint64_t seed, std::size_t size) {
    return PatternBytes(size, static_cast<std::uint32_t>(seed));
}

// The road's summary line, and its faults as the test's failure.
void Conclude(CrashTally& tally, std::size_t acknowledged) {
    tally.acknowledged = acknowledged;
    PublishSummary(tally);
    EXPECT_GT(acknowledged, 0u) << "nothing was acknowledged: the road went untried";
    EXPECT_TRUE(tally.Clean()) << FindingsText(tally);
}

// ----- registration -----

// The root grants every RegisterMe a computer ID of its own, counting up from 1000.
class GrantingRoot {
  public:
    std::string URL() const {
        return "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/cgi-bin/vtdaruravidu/clientregister.exe";
    }

  private:
    ScriptedHTTPServer::Reply Grant() {
        const std::string id = std::to_string(m_next++);
        return {MakeHTTPReply("Success\r\n" + id + "\r\n3\r\n52311\r\n9.2.0.0\r\n0\r\n0\r\n0\r\n",
                              "x-veltra-itclient-computerid: " + id + ",3,52311,0,0,0\r\n")};
    }

    std::atomic<std::uint64_t> m_next{1000};
    ScriptedHTTPServer m_server{[this](const std::string&) { return Grant(); }};
};

// The IDs in the registration list file as the relay reads it; a torn file (a line that does not
// read, or a file the reader refuses) is a finding.
std::set<std::uint64_t> RegistrationListIDs(const std::string& path, CrashTally& tally, const std::string& when) {
    std::set<std::uint64_t> ids;
    if (!fs::exists(path)) return ids;
    ClientRegistrationLineReceiver receiver([&](const ClientRegistrationListItem& item) { ids.insert(item.clientID); });
    try {
        ReadFileLines(FileLocation(path.c_str()), receiver);
        if (receiver.CorruptLineCount() != 0)
            tally.Fault(&CrashTally::tornFiles, when + ": the registration list has " +
                                                    std::to_string(receiver.CorruptLineCount()) + " corrupt lines");
    } catch (const std::exception& error) {
        tally.Fault(&CrashTally::tornFiles, when + ": the registration list does not read: " + error.what());
    }
    return ids;
}

// A list of replication servers as a root posts it with TriggerReplicate: `count` servers, none of
// which answers.
std::string ReplicationServers(std::uint64_t number, std::uint16_t closedPort) {
    std::string list = "<ReplicationServerList>";
    for (std::uint64_t server = 0; server <= number % 3; ++server)
        list += "<Server ServerID=\"" + std::to_string(number * 3 + server + 1) + "\" ServerName=\"127.0.0.1\" "
                "ServerPort=\"" + std::to_string(closedPort) + "\" Connected=\"Yes\" />";
    return list + "</ReplicationServerList>";
}

// ----- result posting -----

// The root takes every batch and keeps it with the run of the relay that sent it.
class CountingRoot {
  public:
    explicit CountingRoot(const RelayRuns& runs) : m_runs(runs) {}
    std::string URL() const { return "http://127.0.0.1:" + std::to_string(m_server.Port()) + kPostResultsPath; }

    struct Batch {
        int run;
        std::string body;
    };
    std::vector<Batch> Batches() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_batches;
    }

  private:
    ScriptedHTTPServer::Reply Take(const std::string& request) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_batches.push_back({m_runs.Current(), request.substr(request.find("\r\n\r\n") + 4)});
        return {MakeHTTPReply("", "x-veltra-itclient-status: 1\r\n")};
    }

    const RelayRuns& m_runs;
    mutable std::mutex m_lock;
    std::vector<Batch> m_batches;
    ScriptedHTTPServer m_server{[this](const std::string& request) { return Take(request); }};
};

// The reports of a buffered archive of the relay's ("##SC001" around an archive of reports); throws
// when it does not read.
std::vector<std::string> ReportsOfBufferedArchive(const std::string& bytes) { return SectionsOf(Inflated(bytes)); }

// ----- downloads -----

struct DownloadAction {
    std::uint32_t action;
    std::vector<DownloadFile> files;
};

// ----- site gathering -----

// The demo site's version `version`: a file of its own each time, one that never changes, and a third
// that comes and goes.
std::vector<SiteFile> SiteVersionFiles(std::uint32_t version) {
    std::vector<SiteFile> files = {{"a.txt", SeededBytes(version, 2000 + version * 131 % 40000), 100 + version},
                                   {"b.txt", "unchanged", 200}};
    if (version % 3 != 0) files.push_back({"c.txt", SeededBytes(version + 7, 5000), 300 + version});
    return files;
}

// The committed version of the demo site in the gather state file, read with the relay's reader; 0
// when none is committed. A file that does not read is a finding.
std::uint32_t CommittedDemoVersion(const RelayProcess& relay, CrashTally& tally, const std::string& when) {
    const std::string path = GatherStateFile(relay);
    if (!fs::exists(path)) {
        tally.Fault(&CrashTally::tornFiles, when + ": GatherState.xml is gone");
        return 0;
    }
    try {
        const std::string bytes = ReadWholeFile(path);
        const GatherStateContents contents = ReadGatherStateDocument(ConstData(std::string_view(bytes)));
        const auto found = contents.records.find(1);
        return found == contents.records.end() ? 0 : found->second.committedVersion;
    } catch (const std::exception& error) {
        tally.Fault(&CrashTally::tornFiles, when + ": GatherState.xml does not read: " + error.what());
        return 0;
    }
}

// The site ids of "vtemapfile.xml", read with the relay's reader.
void CheckGatherMap(const RelayProcess& relay, CrashTally& tally, const std::string& when) {
    const std::string path = GatherInbox(relay) + "/vtemapfile.xml";
    try {
        const std::string bytes = ReadWholeFile(path);
        const GatherMapContents contents = ReadGatherMapDocument(ConstData(std::string_view(bytes)));
        std::set<std::uint32_t> ids;
        for (const auto& [url, id] : contents.ids) ids.insert(id);
        if (!ids.count(1) || !ids.count(2))
            tally.Fault(&CrashTally::lost, when + ": vtemapfile.xml lost a site's id");
    } catch (const std::exception& error) {
        tally.Fault(&CrashTally::tornFiles, when + ": vtemapfile.xml does not read: " + error.what());
    }
}

// "RevocationList.pem", when a gather kept CRLs, loads as the next start loads it.
void CheckRevocationList(const RelayProcess& relay, CrashTally& tally, const std::string& when) {
    for (const fs::path& file : FilesNamed(relay.Folder(), "RevocationList.pem")) {
        try {
            RevocationStore store;
            LoadRevocationStore(FileLocation(file.c_str()), store);
        } catch (const std::exception& error) {
            tally.Fault(&CrashTally::tornFiles, when + ": RevocationList.pem does not load: " + error.what());
        }
    }
}

}  // namespace

// A road's run: its schedule of kills (seeded by the test's name), its tally and the relay's runs.
class CrashConsistencyTest : public ::testing::Test {
  protected:
    CrashConsistencyTest() : m_schedule(RoadName()), m_tally(RoadName(), m_schedule.Seed()) {}

    static std::string RoadName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    CrashSchedule m_schedule;
    CrashTally m_tally;
    RelayRuns m_runs;
};

// Clients register through the relay, which forwards each RegisterMe to the root and writes its list
// at most once per write period (1 s here): a kill may lose the registrations of the last period,
// never older ones, and the list file always reads whole. The root's lists of replication servers,
// installed as they come, read whole too.
TEST_F(CrashConsistencyTest, Registration) {
    constexpr std::uint32_t kWritePeriod = 1;
    // The list is written by the first request more than the period (counted in whole seconds) after
    // the last write; a registration is on disk at most this long after its answer.
    const auto bound = std::chrono::seconds(kWritePeriod + 3);
    GrantingRoot root;
    RelayProcess relay;
    relay.SetClientSetting("_Daruravidu Server_ClientRegister_ParentRelayURL", root.URL());
    relay.SetClientSetting("_Daruravidu Server_ClientRegister_RegistrationListWritePeriod", std::to_string(kWritePeriod));
    relay.Start();
    ASSERT_TRUE(relay.AwaitProbe()) << relay.Console() << relay.Log();
    const std::string list = relay.Folder() + "/registrationlist.txt";

    std::mutex lock;
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> acknowledged;  // by computer ID
    ClientCrowd clients(4, [&](int client) {
        const std::string reply =
            ExchangeFrom(("127.0.0." + std::to_string(10 + client)).c_str(), relay.Port(),
                         GetRequest(std::string(kRegisterPath) + "?RequestType=RegisterMe&ClientVersion=9.2.0.0"));
        std::smatch id;
        if (IsStatus200(reply) && std::regex_search(reply, id, std::regex("\r\nx-veltra-itclient-computerid: ([0-9]+),"))) {
            std::lock_guard<std::mutex> guard(lock);
            acknowledged[std::stoull(id[1])] = std::chrono::steady_clock::now();
        } else {
            std::this_thread::sleep_for(50ms);
        }
    });

    // Now and then the root posts a new list of replication servers; the relay installs it
    // ("ReplicationServerList.xml") before it answers. After a kill the file reads whole and holds the
    // last list answered or one sent after it.
    const std::uint16_t closedPort = ClosedLoopbackPort();
    const std::string serverList = relay.Folder() + "/ReplicationServerList.xml";
    std::atomic<std::uint64_t> listsSent{0};
    std::atomic<std::uint64_t> listsAnswered{0};
    ClientCrowd replicationRoot(1, [&](int) {
        const std::uint64_t number = ++listsSent;
        const std::string reply = ExchangeFrom(
            "127.0.0.1", relay.Port(),
            PostRequest(std::string(kRegisterPath) + "?RequestType=TriggerReplicate", ReplicationServers(number, closedPort)));
        if (IsStatus200(reply) && BodyOfReply(reply).empty()) listsAnswered = number;
        std::this_thread::sleep_for(200ms);
    });
    auto checkServerList = [&](const std::string& when) {
        const std::uint64_t answered = listsAnswered;
        if (!fs::exists(serverList)) {
            if (answered != 0) m_tally.Fault(&CrashTally::lost, when + ": ReplicationServerList.xml is gone");
            return;
        }
        try {
            ReplicationServerList servers;
            servers.Load(FileLocation(serverList.c_str()));
        } catch (const std::exception& error) {
            m_tally.Fault(&CrashTally::tornFiles, when + ": ReplicationServerList.xml does not read: " + error.what());
            return;
        }
        const std::string held = ReadWholeFile(serverList);
        bool known = false;
        for (std::uint64_t number = std::max<std::uint64_t>(answered, 1); number <= listsSent && !known; ++number)
            known = held == ReplicationServers(number, closedPort);
        if (!known)
            m_tally.Fault(&CrashTally::lost, when + ": ReplicationServerList.xml holds none of the lists from the last one "
                                                  "answered (" + std::to_string(answered) + ") on");
    };

    std::set<std::uint64_t> lostAtKills;
    // Runs long enough for the list to be written now and then.
    KillRepeatedly(relay, m_schedule, m_runs, m_tally, 500ms, 4000ms, [&](int kill) {
        const auto killed = std::chrono::steady_clock::now();
        const std::string when = "kill " + std::to_string(kill + 1);
        checkServerList(when);
        const std::set<std::uint64_t> kept = RegistrationListIDs(list, m_tally, when);
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [id, answered] : acknowledged) {
            if (kept.count(id) || lostAtKills.count(id)) continue;
            lostAtKills.insert(id);
            if (killed - answered <= bound)
                ++m_tally.registrationsLost;
            else
                m_tally.Fault(&CrashTally::registrationsBeyondBound,
                            when + ": registration " + std::to_string(id) + " acknowledged " +
                                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(killed - answered).count()) +
                                " ms before the kill is not in the list");
        }
    });
    clients.Stop();
    replicationRoot.Stop();
    EXPECT_EQ(relay.Stop(), 0) << relay.Log();
    checkServerList("the end");
    const std::set<std::uint64_t> kept = RegistrationListIDs(list, m_tally, "the end");
    for (const auto& [id, answered] : acknowledged)
        if (!kept.count(id) && !lostAtKills.count(id))
            m_tally.Fault(&CrashTally::lost, "registration " + std::to_string(id) + " is not in the list at the end");
    EXPECT_GT(listsAnswered, 0u);
    Conclude(m_tally, acknowledged.size());
}

// Clients post reports; the relay acknowledges each once it holds it and forwards batches to the
// root. Every acknowledged report reaches the root; a second copy only from a later run of the relay
// (sent again after a kill came between posting and deleting); buffered archives always read.
TEST_F(CrashConsistencyTest, ResultPosting) {
    CountingRoot root(m_runs);
    RelayProcess relay;
    relay.SetClientSetting("_KVRRelay_PostResults_ParentRelayURL", root.URL());
    relay.SetClientSetting("_KVRRelay_PostResults_ResultTimeLimit", "1");
    relay.Start();
    ASSERT_TRUE(relay.AwaitProbe()) << relay.Console() << relay.Log();

    std::mutex lock;
    std::map<std::string, int> acknowledged;  // the report, and the run that acknowledged it
    std::atomic<std::uint64_t> next{0};
    ClientCrowd clients(4, [&](int client) {
        const std::string report = "report " + std::to_string(client) + "-" + std::to_string(next++);
        const int run = m_runs.Current();
        const std::string reply = ExchangeFrom(kClientAddress, relay.Port(), PostRequest(kPostResultsPath, report));
        if (IsStatus200(reply) && reply.find("\r\nx-veltra-itclient-status: 1\r\n") != std::string::npos) {
            std::lock_guard<std::mutex> guard(lock);
            acknowledged.emplace(report, run);
        } else {
            std::this_thread::sleep_for(50ms);
        }
    });
    // What the relay holds but has not sent must read back: its buffered archives.
    auto checkBuffers = [&](const std::string& when) {
        for (const fs::path& folder : FilesNamed(relay.Folder(), "ForwardingBufferDir"))
            for (const fs::path& file : FilesIn(folder)) {
                try {
                    ReportsOfBufferedArchive(ReadWholeFile(file.string()));
                } catch (const std::exception& error) {
                    m_tally.Fault(&CrashTally::tornFiles, when + ": buffered archive " + file.string() +
                                                            " does not read: " + error.what());
                }
            }
    };
    KillRepeatedly(relay, m_schedule, m_runs, m_tally, kShortestPause, kLongestPause,
                   [&](int kill) { checkBuffers("kill " + std::to_string(kill + 1)); });
    clients.Stop();

    // Every acknowledged report arrives; then the copies are counted.
    std::map<std::string, std::vector<int>> runsOfCopies;
    auto arrived = [&] {
        runsOfCopies.clear();
        std::size_t unreadable = 0;
        for (const CountingRoot::Batch& batch : root.Batches()) {
            try {
                for (const std::string& report : ReportsOfStoredBatch(batch.body)) runsOfCopies[report].push_back(batch.run);
            } catch (const std::exception&) {
                ++unreadable;
            }
        }
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [report, run] : acknowledged)
            if (!runsOfCopies.count(report)) return false;
        return unreadable == 0;
    };
    Eventually(arrived, 90s);
    std::this_thread::sleep_for(2s);
    arrived();
    for (const CountingRoot::Batch& batch : root.Batches()) {
        try {
            ReportsOfStoredBatch(batch.body);
        } catch (const std::exception& error) {
            m_tally.Fault(&CrashTally::tornFiles, std::string("a batch at the root does not read: ") + error.what());
        }
    }
    for (const fs::path& folder : FilesNamed(relay.Folder(), "RejectedDir"))
        for (const fs::path& file : FilesIn(folder))
            m_tally.Fault(&CrashTally::tornFiles, "the relay rejected its own buffered file " + file.string());
    for (const auto& [report, run] : acknowledged)
        if (!runsOfCopies.count(report)) m_tally.Fault(&CrashTally::lost, "\"" + report + "\" never reached the root");
    for (const auto& [report, copies] : runsOfCopies) {
        std::set<int> distinct(copies.begin(), copies.end());
        m_tally.duplicates += copies.size() - 1;
        // A kill after a copy was made or sent and before the report was let go: a later run sends it
        // again (a kill while the buffer is compacted puts it into two archives, sent in one batch).
        const auto found = acknowledged.find(report);
        if (copies.size() > 1 && found != acknowledged.end() && *distinct.rbegin() <= found->second)
            m_tally.Fault(&CrashTally::duplicatesOutsideWindow,
                        "\"" + report + "\" reached the root " + std::to_string(copies.size()) +
                            " times, with no kill since it was acknowledged");
    }
    EXPECT_EQ(relay.Stop(), 0) << relay.Log();
    Conclude(m_tally, acknowledged.size());
}

// Clients upload files in ranges to the relay, whose upload manager carries each on to the parent.
// Every upload the relay acknowledged whole reaches the parent whole; the parent is never given a
// whole file whose SHA-1 differs from its name; what the relay buffers is a true part of the upload.
TEST_F(CrashConsistencyTest, FileUploads) {
    UploadParent parent;
    // Ranges that start before the bytes the parent holds were sent again: counted, and allowed when
    // a later run of the relay sends them than the one that sent them first.
    std::map<std::string, std::pair<std::uint64_t, int>> reached;  // the end received, and the run
    parent.Answer([&](const UploadParent::Range& range) -> std::optional<std::string> {
        auto& [end, run] = reached[range.sha1];
        if (range.first < end) {
            m_tally.Count(&CrashTally::duplicates);
            if (m_runs.Current() <= run)
                m_tally.Fault(&CrashTally::duplicatesOutsideWindow,
                            "upload " + range.sha1 + ": range from " + std::to_string(range.first) +
                                " sent again by the same run of the relay");
        }
        if (range.first <= end && range.last + 1 > end) {
            end = range.last + 1;
            run = m_runs.Current();
        }
        return std::nullopt;
    });
    RelayProcess relay;
    relay.SetClientSetting("_KVRRelay_UploadManager_ParentRelayHost", parent.Host());
    // The manager paces its ranges (100 ms at least between two): a file goes up in two, its first
    // 200 bytes and the rest, and the clients upload no faster than it carries the files on.
    relay.SetClientSetting("_KVRRelay_UploadManager_ChunkSize", std::to_string(1024 * 1024));
    relay.Start();
    ASSERT_TRUE(relay.AwaitProbe()) << relay.Console() << relay.Log();
    const std::string buffer = relay.Folder() + "/storage/UploadManagerData/BufferDir";

    std::mutex lock;
    std::map<std::string, std::string> sent;  // by SHA-1
    std::set<std::string> acknowledged;
    std::atomic<std::uint64_t> next{0};
    ClientCrowd clients(2, [&](int) {
        const std::uint64_t number = next++;
        const std::string content = SeededBytes(number, 16 * 1024 + number * 7919 % (128 * 1024));
        const std::string sha1 = Sha1Hex(content);
        {
            std::lock_guard<std::mutex> guard(lock);
            sent[sha1] = content;
        }
        std::uint64_t held = 0;
        if (UploadHeld(Upload(relay, "sha1=" + sha1, content, 64 * 1024), held) && held == content.size()) {
            std::lock_guard<std::mutex> guard(lock);
            acknowledged.insert(sha1);
        }
        std::this_thread::sleep_for(300ms);
    });
    // A whole buffered upload is named by its SHA-1; a partial one ("Temp/_<SHA-1>") is the start of
    // what the client sent.
    auto checkBuffer = [&](const std::string& when) {
        std::lock_guard<std::mutex> guard(lock);
        for (const fs::path& file : FilesIn(buffer + "/sha1")) {
            const std::optional<std::string> bytes = BytesIfStillThere(file);
            if (bytes && Sha1Hex(*bytes) != file.filename().string())
                m_tally.Fault(&CrashTally::tornFiles, when + ": buffered upload " + file.string() + " has " +
                                                          std::to_string(bytes->size()) +
                                                          " bytes of another SHA-1");
        }
        for (const fs::path& file : FilesIn(buffer + "/Temp")) {
            const std::string name = file.filename().string();
            if (!name.starts_with("_") || !sent.count(name.substr(1))) continue;
            const std::string bytes = BytesIfStillThere(file).value_or("");
            if (!sent[name.substr(1)].starts_with(bytes))
                m_tally.Fault(&CrashTally::tornFiles, when + ": partial upload " + file.string() + " (" +
                                                        std::to_string(bytes.size()) + " bytes) is not what was sent");
        }
    };
    KillRepeatedly(relay, m_schedule, m_runs, m_tally, kShortestPause, kLongestPause,
                   [&](int kill) { checkBuffer("kill " + std::to_string(kill + 1)); });
    // On a loaded machine every run may have been cut short before an upload was whole: the last run
    // goes on until one is, so that the road is tried.
    Eventually(
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            return !acknowledged.empty();
        },
        120s);
    clients.Stop();
    Eventually(
        [&] {
            for (const std::string& sha1 : acknowledged)
                if (parent.Held(sha1) != sent[sha1]) return false;
            return true;
        },
        120s);
    checkBuffer("the end");
    for (const auto& [sha1, content] : sent) {
        const std::string held = parent.Held(sha1);
        if (held.size() >= content.size() && held != content)
            m_tally.Fault(&CrashTally::wrongHashes, "the parent holds " + std::to_string(held.size()) +
                                                      " bytes of SHA-1 " + Sha1Hex(held) + " for upload " + sha1);
        else if (acknowledged.count(sha1) && held != content)
            m_tally.Fault(&CrashTally::lost, "upload " + sha1 + " acknowledged whole; the parent holds " +
                                               std::to_string(held.size()) + " of " + std::to_string(content.size()) +
                                               " bytes");
    }
    EXPECT_EQ(relay.Stop(), 0) << relay.Log();
    Conclude(m_tally, acknowledged.size());
}

// Clients ask the relay and a child relay of its for the files of several actions, which the relay
// fetches from its parent (a relay of its own, never killed), verifies and caches. Every reply of 200
// holds the file of the list's SHA-1; a file once handed out stays in the cache across a kill; every
// cached file, the child's too, has the SHA-1 of its name; the download state databases pass their
// integrity check.
TEST_F(CrashConsistencyTest, Downloads) {
    std::vector<DownloadAction> actions;
    for (std::uint32_t action = 20; action < 60; ++action) {
        DownloadAction seeded{action, {}};
        for (std::uint64_t index = 0; index < 5; ++index) {
            const std::string bytes = SeededBytes(action * 100 + index, 24 * 1024 + (action * 31 + index * 17) % 64 * 1024);
            seeded.files.push_back({bytes, Sha1Hex(bytes)});
        }
        actions.push_back(seeded);
    }
    RelayProcess parent;
    for (const DownloadAction& action : actions) SeedAction(parent, action.action, action.files);
    parent.Start();
    ASSERT_TRUE(parent.AwaitProbe()) << parent.Console() << parent.Log();
    for (const DownloadAction& action : actions) ASSERT_TRUE(AwaitActionTaken(parent, action.action)) << parent.Log();

    RelayProcess relay;
    UseParent(relay, LoopbackURL(parent.Port()));
    relay.Start();
    ASSERT_TRUE(relay.AwaitProbe()) << relay.Console() << relay.Log();
    // A child relay of the killed one, never killed itself: what it fetches is cut off by the kills,
    // and it tries again at once.
    RelayProcess child;
    UseParent(child, LoopbackURL(relay.Port()));
    child.SetClientSetting("_KVRGather_Download_RetryMinutes", "0");
    child.Start();
    ASSERT_TRUE(child.AwaitProbe()) << child.Console() << child.Log();

    std::mutex lock;
    std::map<std::string, int> handedOut;  // by the killed relay: SHA-1, and the run that handed it out first
    std::size_t handedOutByChild = 0;
    // Each client draws its files from a generator of its own, so that the kills' moments stay those
    // of the seed.
    std::vector<std::mt19937_64> draws;
    for (int client = 0; client < 4; ++client) draws.emplace_back(m_schedule.Seed() + client);
    // A client asks for an action's list now and then (a relay fetches a file of an action only once
    // it holds the action's list), otherwise for one of its files; half the clients ask the child.
    ClientCrowd clients(4, [&](int client) {
        const RelayProcess& asked = client % 2 == 0 ? relay : child;
        const DownloadAction& action = actions[draws[client]() % actions.size()];
        const std::size_t index = draws[client]() % (action.files.size() + 1);
        const bool list = index == action.files.size();
        const std::string path = "/vtmirror/downloads/" + std::to_string(action.action) + "/" +
                                 (list ? "dl_" + std::to_string(action.action) : std::to_string(index + 1));
        const int run = m_runs.Current();
        const std::string reply = ExchangeFrom("127.0.0.1", asked.Port(), GetRequest(path));
        if (!IsStatus200(reply)) {
            std::this_thread::sleep_for(100ms);
            return;
        }
        const std::string body = BodyOfReply(reply);
        const std::string expected = list ? DownloadList(action.action, action.files) : action.files[index].bytes;
        const std::string who = &asked == &relay ? "the killed relay" : "its child";
        std::lock_guard<std::mutex> guard(lock);
        if (body != expected && body.size() >= expected.size())
            m_tally.Fault(&CrashTally::wrongHashes, "a client of " + who + " was handed " + std::to_string(body.size()) +
                                                        " bytes of SHA-1 " + Sha1Hex(body) + " for " + path +
                                                        " (SHA-1 " + Sha1Hex(expected) + ")");
        else if (!list && body == expected && &asked == &relay)
            handedOut.emplace(action.files[index].sha1, run);
        else if (!list && body == expected)
            ++handedOutByChild;
    });
    // The caches of both relays: the child's holds what the killed relay handed it.
    auto checkCache = [&](const std::string& when) {
        for (const RelayProcess* cache : {&relay, &child})
            for (const fs::path& file : FilesIn(DownloadsFolder(*cache, "sha1"))) {
                const std::optional<std::string> bytes = BytesIfStillThere(file);
                if (bytes && Sha1Hex(*bytes) != file.filename().string())
                    m_tally.Fault(cache == &relay ? &CrashTally::tornFiles : &CrashTally::wrongHashes,
                                  when + ": " + (cache == &relay ? "cached" : "the child's cached") +
                                      " file " + file.filename().string() + " has " +
                                      std::to_string(bytes->size()) + " bytes of another SHA-1");
            }
        for (const std::string name : {"DownloadState.db", "DownloadPlugins.db"})
            for (const fs::path& database : FilesNamed(relay.Folder(), name))
                if (const std::string answer = DatabaseIntegrity(database.string()); answer != "ok")
                    m_tally.Fault(&CrashTally::tornFiles, when + ": " + database.string() + ": " + answer);
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [sha1, run] : handedOut)
            if (!fs::exists(DownloadsFolder(relay, "sha1/" + sha1)))
                m_tally.Fault(&CrashTally::lost, when + ": " + sha1 + ", handed out, is no longer in the cache");
    };
    // Runs long enough for a list and its files to come from the parent.
    KillRepeatedly(relay, m_schedule, m_runs, m_tally, 500ms, 4000ms,
                   [&](int kill) { checkCache("kill " + std::to_string(kill + 1)); });
    // A relay's download passes are seconds apart, so on a loaded machine every run may have been cut
    // short before a file came down: the last run goes on until one has, so that the road is tried.
    Eventually(
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            return !handedOut.empty();
        },
        120s);
    clients.Stop();
    EXPECT_EQ(child.Stop(), 0) << child.Log();
    EXPECT_EQ(relay.Stop(), 0) << relay.Log();
    checkCache("the end");
    EXPECT_EQ(parent.Stop(), 0) << parent.Log();
    std::cout << "crash " << m_tally.road << ": files handed out by the child relay: " << handedOutByChild << std::endl;
    Conclude(m_tally, handedOut.size());
}

// The parent publishes a new version of the demo site again and again and announces it; the relay
// gathers, commits and serves it while clients ask for the files of recent versions. Every reply of
// 200 holds the file as published in that version; the committed version never goes back across a
// kill (what was committed stays committed) and its folder holds the version whole; the gather state
// and the map of site ids always read.
TEST_F(CrashConsistencyTest, SiteGathering) {
    ScriptedParent parent;
    SiteParent sites(parent);
    PortReservation clientPort;
    UDPReceiver client("127.0.0.10", clientPort.Port());
    ASSERT_TRUE(client.IsBound());
    RelayProcess relay;
    PrepareGatheringRelay(relay, sites, clientPort.Port());
    relay.SetClientSetting("_KVRGather_Download_NumVersionsToServe", "2");
    sites.PublishVersion(kDemoSiteURL, 1, SiteVersionFiles(1), DemoSiteSigner());
    relay.Start();
    ASSERT_TRUE(relay.AwaitProbe()) << relay.Console() << relay.Log();

    std::atomic<std::uint32_t> published{1};
    // The publisher: a new version (with the difference from the one before) whenever the last one
    // was announced; an announcement the relay did not take is made again.
    ClientCrowd publisher(1, [&](int) {
        if (AnnounceSiteVersion(relay, kDemoSiteURL, published)) {
            const std::uint32_t next = published + 1;
            sites.PublishVersion(kDemoSiteURL, next, SiteVersionFiles(next), DemoSiteSigner(),
                                 {{next - 1, SiteVersionFiles(next - 1)}});
            published = next;
        }
        std::this_thread::sleep_for(400ms);
    });
    std::mutex lock;
    std::size_t served = 0;
    std::vector<std::mt19937_64> draws;
    for (int reader = 0; reader < 3; ++reader) draws.emplace_back(m_schedule.Seed() + reader);
    ClientCrowd readers(3, [&](int reader) {
        const std::uint32_t newest = published;
        const std::uint32_t version = newest - std::min<std::uint32_t>(newest - 1, draws[reader]() % 3);
        const std::vector<SiteFile> files = SiteVersionFiles(version);
        const SiteFile& file = files[draws[reader]() % files.size()];
        const std::string reply = ExchangeFrom(
            "127.0.0.10", relay.Port(),
            GetRequest("/vtmirror/vtsites/daruravidumirror_1_" + std::to_string(version) + "/" + file.name));
        if (!IsStatus200(reply)) {
            std::this_thread::sleep_for(100ms);
            return;
        }
        const std::string body = BodyOfReply(reply);
        std::lock_guard<std::mutex> guard(lock);
        ++served;
        if (body != file.content && body.size() >= file.content.size())
            m_tally.Fault(&CrashTally::wrongHashes, "a client was handed " + file.name + " of version " +
                                                      std::to_string(version) + " with SHA-1 " + Sha1Hex(body) +
                                                      " instead of " + Sha1Hex(file.content));
    });

    std::uint32_t committed = 0;
    std::set<std::uint32_t> committedVersions;
    auto checkState = [&](const std::string& when) {
        CheckGatherMap(relay, m_tally, when);
        CheckRevocationList(relay, m_tally, when);
        const std::uint32_t now = CommittedDemoVersion(relay, m_tally, when);
        if (now < committed)
            m_tally.Fault(&CrashTally::lost, when + ": the committed version went back from " + std::to_string(committed) +
                                               " to " + std::to_string(now));
        committed = std::max(committed, now);
        if (now == 0) return;
        committedVersions.insert(now);
        for (const SiteFile& file : SiteVersionFiles(now)) {
            const std::string path = DemoSiteFolder(relay, now) + "/" + file.name;
            if (!fs::exists(path))
                m_tally.Fault(&CrashTally::lost, when + ": committed version " + std::to_string(now) + " lacks " + file.name);
            else if (ReadWholeFile(path) != file.content)
                m_tally.Fault(&CrashTally::tornFiles, when + ": committed version " + std::to_string(now) + " has a torn " +
                                                        file.name);
        }
    };
    KillRepeatedly(relay, m_schedule, m_runs, m_tally, kShortestPause, kLongestPause,
                   [&](int kill) { checkState("kill " + std::to_string(kill + 1)); });
    readers.Stop();
    publisher.Stop();
    // The restarted relay still gathers: the last version announced gets committed.
    const std::uint32_t last = published;
    Eventually(
        [&] {
            AnnounceSiteVersion(relay, kDemoSiteURL, last);
            std::this_thread::sleep_for(500ms);
            return CommittedDemoVersion(relay, m_tally, "the end") == last;
        },
        90s);
    EXPECT_EQ(relay.Stop(), 0) << relay.Log();
    checkState("the end");
    if (committed != last)
        m_tally.Fault(&CrashTally::lost, "the relay no longer gathers: version " + std::to_string(last) +
                                           " announced, " + std::to_string(committed) + " committed");
    EXPECT_GT(served, 0u);
    Conclude(m_tally, committedVersions.size());
}
