// Every road through one relay tree (e2e/relay_tree.h: a scripted root, a parent relay and a child
// relay on loopback), driven as clients drive it. The tree is started once for the suite and the
// cases run in order, each road leaving what the next one builds on: the registration makes the
// client known to the child, whose pings the later roads await; the last case stops both relays,
// starts them again and finds everything the earlier roads left. A case run alone lacks what the
// ones before it left; CTest runs the suite as one test (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/download_relays.h"
#include "e2e/download_state_shell.h"
#include "e2e/post_file_client.h"
#include "e2e/relay_tree.h"
#include "e2e/site_requests.h"
#include "support/eventually.h"
#include "support/file_bytes.h"
#include "support/program_runner.h"
#include "support/reply_fields.h"
#include "support/test_download_program.h"
#include "support/test_pki.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kRegisterPath = "/cgi-bin/vtdaruravidu/ClientRegister.exe";
constexpr const char* kMirrorRequestPath = "/cgi-bin/vtdaruravidu/KVRMirrorRequest.exe";
constexpr const char* kGatherStatusPath = "/cgi-bin/vtdaruravidu/KVRGatherMirrorNew.exe";
constexpr const char* kDiagnosticsPath = "/cgi-bin/vtdaruravidu/RelayDiagnostics.exe";
constexpr const char* kPostResultsPath = "/cgi-bin/vtdaruravidu/PostResults.exe";
// Action 12: two files the root holds; 13 and 14: one file each, which the root first serves damaged
// and cut short; 15: a file of the test download program's protocol.
constexpr std::uint32_t kAction = 12;
constexpr std::uint32_t kDamagedAction = 13;
constexpr std::uint32_t kShortAction = 14;
constexpr std::uint32_t kProgramAction = 15;
constexpr std::uint32_t kDynamicAction = 30;
constexpr std::uint32_t kDownloadAvailablePing = 8;
constexpr std::uint32_t kDynamicDownloadPing = 21;
constexpr std::uint32_t kGatherHashPing = 9;
const std::string kProgramURL = "test://origin/tool.bin";
const std::string kProgramContent = "fetched by the child's plug-in";
const std::vector<SiteFile> kVersion1 = {{"a.txt", "one", 100}, {"b.txt", "unchanged", 200}};
const std::vector<SiteFile> kVersion2 = {{"a.txt", "one and two", 300}, {"b.txt", "unchanged", 200}};

std::string ActionPath(std::uint32_t action, const std::string& file) {
    return "/vtmirror/downloads/" + std::to_string(action) + "/" + file;
}
std::string Sha1Path(const std::string& sha1) {
    return "/vtmirror/downloads/sha1/" + sha1;
}

std::uint32_t BigEndianAt(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

// "200" of "HTTP/1.1 200 OK".
std::string StatusCode(const std::string& reply) {
    return reply.size() < 12 ? "" : reply.substr(9, 3);
}

std::string ReadIfThere(const std::string& path) {
    return std::filesystem::exists(path) ? ReadWholeFile(path) : "";
}

std::string InboxOf(const RelayProcess& relay) {
    return relay.Folder() + "/storage/Mirror Server/inbox";
}
std::string RevocationListOf(const RelayProcess& relay) {
    return relay.Folder() + "/storage/Mirror Server/RevocationList/RevocationList.pem";
}
std::string UploadBufferOf(const RelayProcess& relay) {
    return relay.Folder() + "/storage/UploadManagerData/BufferDir";
}

// The revocation list a relay kept at an earlier stop: one CRL of the test PKI.
std::string KeptRevocationList() {
    const std::string crl = ReadTestPKIFile("registrar-old.crl.der");
    return std::string{'\xA1', '\x82', static_cast<char>(crl.size() >> 8),
                       static_cast<char>(crl.size() & 0xFF)} +
           crl;
}

// A file put into a relay's inbox whole (written beside it, dated `age` back, renamed in).
void DropIntoInbox(const RelayProcess& relay, const std::string& name, const std::string& bytes,
                   std::chrono::seconds age) {
    const std::string staging = relay.Folder() + "/staging-" + name;
    WriteFileBytes(staging, bytes);
    std::filesystem::last_write_time(staging, std::filesystem::file_time_type::clock::now() - age);
    std::filesystem::create_directories(InboxOf(relay));
    std::filesystem::rename(staging, InboxOf(relay) + "/" + name);
}

// "index|status" of each of the relay's downloads of the action.
std::string DownloadRows(const RelayProcess& relay, std::uint32_t action) {
    return Sqlite3(DownloadStateDatabaseOf(relay),
                   "select DownloadIndex, Status from INDEXED_DOWNLOADS where ActionID = " +
                       std::to_string(action) + " order by DownloadIndex;");
}

// How many of the action's downloads failed with their retries spent (the parent's limit, 5).
std::string RetriesSpent(const RelayProcess& relay, std::uint32_t action) {
    return Sqlite3(
        DownloadStateDatabaseOf(relay),
        "select count(*) from INDEXED_DOWNLOADS where Status = 4 and RetryCount >= 5 and ActionID = " +
            std::to_string(action) + ";");
}

std::string CommittedVersionIn(const std::string& stateFile) {
    const std::string state = ReadIfThere(stateFile);
    const std::size_t site = state.find("SiteID=\"1\"");
    if (site == std::string::npos) return "";
    const std::size_t start = state.find("CommittedVersion=\"", site) + 18;
    return state.substr(start, state.find('"', start) - start);
}

class RelayTree : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_tree = std::make_unique<RelayTreeProcesses>();
        RelayTreeProcesses& tree = *s_tree;
        tree.ServeDownload(ActionPath(kAction, "dl_" + std::to_string(kAction)),
                           DownloadList(kAction, ActionFiles()));
        tree.ServeDownload(ActionPath(kAction, "1"), Files()[0].bytes);
        tree.ServeDownload(ActionPath(kAction, "2"), Files()[1].bytes);
        for (const FlawedAction& flawed : FlawedActions()) {
            tree.ServeDownload(ActionPath(flawed.action, "dl_" + std::to_string(flawed.action)),
                               DownloadList(flawed.action, {flawed.file}));
            tree.ServeDownload(ActionPath(flawed.action, "1"), flawed.served);
        }
        tree.ServeDownload(ActionPath(kProgramAction, "dl_" + std::to_string(kProgramAction)),
                           "+\n" + std::to_string(kProgramAction) + "\n" + kProgramURL +
                               "\nsize:" + std::to_string(kProgramContent.size()) +
                               "\nsha1:" + Sha1Hex(kProgramContent) + "\n");
        tree.ServeDownload(Sha1Path(Files()[3].sha1), Files()[3].bytes);
        std::filesystem::create_directories(
            std::filesystem::path(RevocationListOf(tree.child)).parent_path());
        WriteWholeFile(RevocationListOf(tree.child), KeptRevocationList());
        s_started = tree.Start();
    }
    static void TearDownTestSuite() { s_tree.reset(); }

    void SetUp() override {
        ASSERT_TRUE(s_started) << "the tree did not start";
        ASSERT_TRUE(Tree().client.IsBound());
    }

    static RelayTreeProcesses& Tree() { return *s_tree; }
    static RelayProcess& Parent() { return s_tree->parent; }
    static RelayProcess& Child() { return s_tree->child; }

    // Five files of 200 KiB: action 12's two, action 13's, a file asked for by its SHA-1 alone and action
    // 14's.
    static const std::vector<DownloadFile>& Files() {
        static const std::vector<DownloadFile> files = MakeDownloadFiles(5, 200 * 1024);
        return files;
    }
    // The file a client uploads to the child.
    static std::string UploadedContent() { return PatternBytes(1024 * 1024); }
    static std::vector<DownloadFile> ActionFiles() { return {Files()[0], Files()[1]}; }
    // An action whose one file the root first serves flawed, and the relay's refusal of it.
    struct FlawedAction {
        std::uint32_t action;
        DownloadFile file;
        std::string served;
        std::string refusal;
    };
    static std::vector<FlawedAction> FlawedActions() {
        const DownloadFile& damaged = Files()[2];
        std::string damagedBytes = damaged.bytes;
        damagedBytes[damagedBytes.size() / 2] ^= 0x55;
        const DownloadFile& cut = Files()[4];
        const std::string cutBytes = cut.bytes.substr(0, cut.bytes.size() - 1000);
        return {
            {kDamagedAction, damaged, damagedBytes,
             "Requested SHA1 " + damaged.sha1 + " does not match actual SHA1"},
            {kShortAction, cut, cutBytes,
             "Requested size " + std::to_string(cut.bytes.size()) + " does not match actual size " +
                 std::to_string(cutBytes.size())},
        };
    }
    static std::string RetryCommand(std::uint32_t action) { return "-retry?id=" + std::to_string(action); }

    // curl from the client's address, as an agent asks.
    static std::string ClientRequest(const RelayProcess& relay, const std::string& target,
                                     const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments = {"-s", "-i",          "--http1.0",       "--max-time",
                                              "60", "--interface", kTreeClientAddress};
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.push_back(LoopbackURL(relay.Port()) + target);
        const ProgramRun curl = RunProgram("curl", arguments);
        EXPECT_EQ(curl.exitStatus, 0) << curl.err;
        return curl.out;
    }
    static std::string MirrorRequest(const RelayProcess& relay, const std::string& command) {
        return relay.Get(kMirrorRequestPath + ("/" + command));
    }

    // The root asks the parent to notify all clients (ForceRefresh, type 4, with the argument); whether
    // the client hears it, which only the child pings.
    static ::testing::AssertionResult NotifyFromTheRoot(std::uint32_t argument) {
        const std::string reply = Parent().Get(
            kRegisterPath + std::string("?RequestType=NotifyAllClients&Body=ForceRefresh&Argument=") +
            std::to_string(argument));
        if (!BodyOf(reply).starts_with("Success\r\n")) return ::testing::AssertionFailure() << reply;
        return AwaitPing(4, argument, 30s);
    }

    // Whether the relay's XML download report comes to show the action in the state. The report is
    // rebuilt a while after a request finds it older than its refresh interval.
    static ::testing::AssertionResult AwaitReportedState(const RelayProcess& relay, std::uint32_t action,
                                                         const std::string& state) {
        const std::string actionElement = "<ActionID>" + std::to_string(action) + "</ActionID>";
        std::string report;
        const bool shown = Eventually(
            [&] {
                report = BodyOf(MirrorRequest(relay, "-textreport"));
                const std::size_t at = report.find(actionElement);
                if (at != std::string::npos &&
                    report.find("<State>" + state + "</State>", at) == report.find("<State>", at))
                    return true;
                std::this_thread::sleep_for(500ms);
                return false;
            },
            60s);
        if (shown) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "action " << action << " not " << state << ":\n" << report;
    }

    // A ping of the type (with the argument, when one is given) at the client within the limit.
    static ::testing::AssertionResult AwaitPing(std::uint32_t type, std::optional<std::uint32_t> argument,
                                                std::chrono::milliseconds limit = 90s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string packet = Tree().AwaitClientPacket("KVR1", 1s);
            if (packet.size() >= 21 && BigEndianAt(packet, 9) == type &&
                (!argument || BigEndianAt(packet, 13) == *argument))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no ping of type " << type;
    }

    static std::unique_ptr<RelayTreeProcesses> s_tree;
    static bool s_started;
};

std::unique_ptr<RelayTreeProcesses> RelayTree::s_tree;
bool RelayTree::s_started = false;

}  // namespace

// Both relays log the start-up lines in their order, with a parent each; every plug-in answers on
// its path, the diagnostics page only where its "Enable" setting is not 0.
TEST_F(RelayTree, StartUpLogsInOrderAndRegistersThePlugIns) {
    for (const RelayProcess* relay : {&Parent(), &Child()}) {
        // The log is written a moment after the lines are logged.
        ASSERT_TRUE(relay->AwaitLogLine("No GatherState XML file found.")) << relay->Log();
        const std::string log = relay->Log();
        std::size_t previous = 0;
        for (const char* line :
             {"KVR Relay version 8.0.627.0 starting", "Running without an agent action-site masthead",
              "OpenSSL Initialized (Non-FIPS Mode)", "No GatherState XML file found."}) {
            const std::size_t at = log.find(line, previous);
            EXPECT_NE(at, std::string::npos) << line << "\n" << log;
            if (at != std::string::npos) previous = at;
        }
        EXPECT_EQ(log.find("Running without a parent"), std::string::npos) << log;
    }
    const struct {
        std::string path;
        std::string childStatus;
        std::string parentStatus;
    } plugIns[] = {
        {kRegisterPath + std::string("?RequestType=Version"), "200", "200"},
        {kMirrorRequestPath + std::string("/-textreport"), "200", "200"},
        {kGatherStatusPath + std::string("/-report"), "200", "200"},
        {kDiagnosticsPath, "200", "404"},
    };
    for (const auto& plugIn : plugIns) {
        EXPECT_EQ(StatusCode(Child().Get(plugIn.path)), plugIn.childStatus) << plugIn.path;
        EXPECT_EQ(StatusCode(Parent().Get(plugIn.path)), plugIn.parentStatus) << plugIn.path;
    }
}

// The client registers at the child; the registration travels through the parent to the root and
// the root's answer comes back with the child's UDP port. A notification the root asks of the parent
// reaches the client from the child.
TEST_F(RelayTree, ARegistrationReachesTheRootAndANotificationReachesTheClient) {
    const std::string reply = ClientRequest(
        Child(), kRegisterPath + std::string("?RequestType=RegisterMe&ClientVersion=9.2.0.0&AdapterInfo="
                                             "00-1a-2b-3c-4d-5e_127.0.0.0/8_127.0.0.10_1"));
    EXPECT_EQ(ReplyHeaderValue(reply, "x-veltra-itclient-computerid"),
              "4711,3," + std::to_string(Tree().clientPort.Port()) + ",0,0,0")
        << reply;
    EXPECT_EQ(BodyOf(reply).substr(0, 15), "Success\r\n4711\r\n") << reply;
    const std::vector<std::string> registrations = [] {
        std::vector<std::string> found;
        for (const std::string& request : Tree().root.Requests())
            if (ScriptedParent::PathOf(request) == "/cgi-bin/vtdaruravidu/clientregister.exe")
                found.push_back(request);
        return found;
    }();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_NE(registrations[0].find("ParentID=" + std::to_string(kTreeChildID)), std::string::npos)
        << registrations[0];
    EXPECT_NE(registrations[0].find("User-Agent: KVRRelay\r\n"), std::string::npos) << registrations[0];
    for (const RelayProcess* relay : {&Parent(), &Child()})
        EXPECT_EQ(
            BodyOf(relay->Get(kRegisterPath + std::string("?RequestType=IsDescendant&ComputerID=4711"))),
            "Success\r\ntrue\r\n")
            << relay->Port();

    EXPECT_TRUE(NotifyFromTheRoot(7)) << Parent().Log() << Child().Log();
}

// A miss at the child for action 12 reaches its download manager; the child fetches from the parent,
// which fetches from the root with ranged, throttled GETs; both verify and cache the files, and the
// child pings its client, whose next requests are hits by action and index, by action and file and
// by SHA-1.
TEST_F(RelayTree, AnActionsDownloadsComeDownTheTreeAndTheClientIsPinged) {
    EXPECT_EQ(StatusLineOf(Child().Get(ActionPath(kAction, "1"))), "HTTP/1.0 404 Not Found");
    EXPECT_EQ(AwaitServed(Child(), ActionPath(kAction, "1"), 120s), Files()[0].bytes) << Child().Log();
    EXPECT_EQ(AwaitServed(Child(), ActionPath(kAction, "2"), 120s), Files()[1].bytes);
    EXPECT_TRUE(AwaitPing(kDownloadAvailablePing, kAction)) << Child().Log();
    EXPECT_EQ(BodyOf(Child().Get(ActionPath(kAction, "dl_" + std::to_string(kAction)))),
              DownloadList(kAction, ActionFiles()));
    EXPECT_EQ(BodyOf(Child().Get(Sha1Path(Files()[1].sha1))), Files()[1].bytes);
    for (const RelayProcess* relay : {&Parent(), &Child()}) {
        EXPECT_TRUE(Eventually([&] { return DownloadRows(*relay, kAction) == "1|3\n2|3\n"; }, 30s))
            << DownloadRows(*relay, kAction);
        EXPECT_TRUE(AwaitReportedState(*relay, kAction, "Ready"));
    }

    for (const char* file : {"1", "2"}) {
        EXPECT_EQ(Tree().root.RequestsFor(ActionPath(kAction, file)), 1u) << file;
        EXPECT_GE(CountRequests(Parent(), "GET", ActionPath(kAction, file)), 1u) << file;
    }
    for (const std::string& request : Tree().root.Requests()) {
        if (ScriptedParent::PathOf(request) != ActionPath(kAction, "1")) continue;
        EXPECT_NE(request.find("\r\nRange: bytes=0-"), std::string::npos) << request;
        EXPECT_NE(
            request.find("\r\nx-kvr-download-bytespersecond: " + std::to_string(kTreeParentBytesPerSecond)),
            std::string::npos)
            << request;
    }
}

// A file known by its SHA-1 alone, asked of the child through its DownloadRequest plug-in: the child
// asks the parent's, the parent asks the root's, and the file comes down; the client hears a ping and
// then finds it Available.
TEST_F(RelayTree, ADynamicDownloadIsAskedUpTheTreeAndComesDown) {
    const DownloadFile& file = Files()[3];
    const std::string target = "aid=" + std::to_string(kDynamicAction) + ",index=null,sha1=" + file.sha1 +
                               ",size=" + std::to_string(file.bytes.size()) +
                               ",url=http%3A%2F%2Fsite.invalid%2Fdynamic.bin";
    const std::string answer =
        "0\naid=" + std::to_string(kDynamicAction) + ",index=null,hash=" + file.sha1 + ",status=";
    EXPECT_EQ(BodyOf(Child().Post("/cgi-bin/DownloadRequest", "0\n" + target + "\n")),
              answer + "InProcess\n");
    EXPECT_TRUE(AwaitPing(kDynamicDownloadPing, std::nullopt)) << Child().Log() << Parent().Log();
    EXPECT_EQ(AwaitServed(Child(), Sha1Path(file.sha1), 60s), file.bytes);
    EXPECT_EQ(BodyOf(Child().Post("/cgi-bin/DownloadRequest", "0\n" + target + "\n")),
              answer + "Available\n");
    EXPECT_GE(CountRequests(Parent(), "POST", "/DownloadRequest"), 1u);
    EXPECT_GE(Tree().root.RequestsFor("/DownloadRequest"), 1u);
    EXPECT_EQ(Tree().root.RequestsFor(Sha1Path(file.sha1)), 1u);
}

// An action whose file is of the protocol of the child's download program: the list comes down the
// tree, the file from the program; the parent is never asked for it.
TEST_F(RelayTree, ADownloadOfAnotherSchemeIsFetchedByTheChildsDownloadProgram) {
    TestDownloadProgram program(Child().Folder() + "/plugin-test");
    program.Configure(TestDownloadProgram::Behaviour::Succeed, {{kProgramURL, kProgramContent}});
    DropIntoInbox(Child(), "plugin_add_test", program.AddMessage("test"), 0s);
    ASSERT_TRUE(Child().AwaitLogLine("DownloadPluginManager: Adding plugin for protocol: \"test\"", 30s))
        << Child().Log();

    EXPECT_EQ(StatusLineOf(Child().Get(ActionPath(kProgramAction, "1"))), "HTTP/1.0 404 Not Found");
    EXPECT_EQ(AwaitServed(Child(), ActionPath(kProgramAction, "1"), 90s), kProgramContent) << Child().Log();
    EXPECT_GE(program.Runs().size(), 1u);
    EXPECT_TRUE(Eventually([&] { return DownloadRows(Child(), kProgramAction) == "1|3\n"; }, 30s))
        << DownloadRows(Child(), kProgramAction);
    EXPECT_EQ(CountRequests(Parent(), "GET", ActionPath(kProgramAction, "1")), 0u);
}

// Actions 13 and 14 come from the root with a file that is not the listed one, of another SHA-1 and
// of another size. Asked for by a client of the parent, the parent refuses each file at every try
// until its retries are spent, and its reports show the actions failed. Once the root has the sound
// files, a retry at the parent brings each in, and a client of the child gets it through the child.
TEST_F(RelayTree, FailedActionsAreReportedAndARetryBringsThemDown) {
    for (const FlawedAction& flawed : FlawedActions()) {
        SCOPED_TRACE(flawed.action);
        EXPECT_EQ(StatusLineOf(Parent().Get(ActionPath(flawed.action, "1"))), "HTTP/1.0 404 Not Found");
    }
    for (const FlawedAction& flawed : FlawedActions()) {
        SCOPED_TRACE(flawed.action);
        EXPECT_TRUE(Eventually([&] { return RetriesSpent(Parent(), flawed.action) == "1\n"; }, 120s))
            << DownloadRows(Parent(), flawed.action) << Parent().Log();
        EXPECT_TRUE(Parent().AwaitLogLine(flawed.refusal));
        EXPECT_FALSE(std::filesystem::exists(DownloadsFolder(Parent(), "sha1/" + flawed.file.sha1)));
        EXPECT_TRUE(AwaitReportedState(Parent(), flawed.action, "Failed"));
        const std::string page = MirrorRequest(Parent(), "");
        EXPECT_NE(BodyOf(page).find(RetryCommand(flawed.action)), std::string::npos) << page;
    }

    for (const FlawedAction& flawed : FlawedActions()) {
        SCOPED_TRACE(flawed.action);
        const std::string path = ActionPath(flawed.action, "1");
        Tree().ServeDownload(path, flawed.file.bytes);
        EXPECT_NE(BodyOf(MirrorRequest(Parent(), RetryCommand(flawed.action))).find("Request retry started."),
                  std::string::npos);
        EXPECT_TRUE(Eventually([&] { return DownloadRows(Parent(), flawed.action) == "1|3\n"; }, 60s))
            << DownloadRows(Parent(), flawed.action);
        EXPECT_EQ(StatusLineOf(Child().Get(path)), "HTTP/1.0 404 Not Found");
        EXPECT_EQ(AwaitServed(Child(), path, 90s), flawed.file.bytes) << Child().Log();
    }
}

// A report posted at the child reaches the root (once: counted again after the restart below).
TEST_F(RelayTree, AReportPostedAtTheChildReachesTheRoot) {
    const std::string reply = ClientRequest(Child(), kPostResultsPath, {"--data-binary", "tree report"});
    EXPECT_EQ(StatusCode(reply), "200") << reply;
    EXPECT_EQ(ReplyHeaderValue(reply, "x-veltra-itclient-status"), "1") << reply;
    EXPECT_TRUE(Eventually([] { return !Tree().Reports().empty(); }, 60s)) << Child().Log() << Parent().Log();
    EXPECT_EQ(Tree().Reports(), std::vector<std::string>{"tree report"});
}

// A file sent to the child in ranges is assembled there and carried on whole to the parent by the
// child's upload manager.
TEST_F(RelayTree, AnUploadAssembledAtTheChildIsPostedOnToTheParent) {
    const std::string content = UploadedContent();
    const std::string sha1 = Sha1Hex(content);
    EXPECT_NE(Upload(Child(), "sha1=" + sha1, content).find("Success: 1048576,0,0\r\n"),
              std::string::npos);
    const std::string atParent = UploadBufferOf(Parent()) + "/sha1/" + sha1;
    EXPECT_TRUE(Eventually(
        [&] {
            return ReadIfThere(atParent).size() == content.size() &&
                   !std::filesystem::exists(UploadBufferOf(Child()) + "/sha1/" + sha1);
        },
        120s))
        << Child().Log();
    EXPECT_EQ(Sha1Hex(ReadIfThere(atParent)), sha1);
}

// A client's request for a site the child lacks queues a gather; the child gathers from the parent,
// which gathers from the root; the child commits, pings its client and reports the site ready. Then
// an archive of the next version, dropped into the child's inbox, is installed.
TEST_F(RelayTree, ASiteIsGatheredDownTheTreeAndAnInboxArchiveInstalled) {
    Tree().sites.PublishVersion(kDemoSiteURL, 1, kVersion1, DemoSiteSigner());
    const std::string first = AskForSite(Child());
    EXPECT_EQ(StatusLineOf(first), "HTTP/1.1 404") << first;
    EXPECT_EQ(ReplyHeaderValue(first, "x-kvr-gather-mirror-status"), "19");

    const std::string served = AwaitServedSite(Child());
    ASSERT_EQ(StatusLineOf(served), "HTTP/1.1 200") << served << Child().Log() << Parent().Log();
    EXPECT_EQ(ReplyHeaderValue(served, "x-kvr-gather-mirror-status"), "1,1");
    EXPECT_EQ(BodyOf(Child().Get(TargetOf(ReplyHeaderValue(served, "x-kvr-http-local-addr")) + "a.txt")),
              "one");
    EXPECT_TRUE(AwaitPing(kGatherHashPing, 1, 30s)) << Child().Log();
    EXPECT_EQ(ReplyHeaderValue(AskForSite(Parent()), "x-kvr-gather-mirror-status"), "1,1");
    EXPECT_GE(Tree().sites.DirectoryRequestsFor(kDemoSiteURL), 1u);
    std::string report;
    EXPECT_TRUE(Eventually(
        [&] {
            report = Child().Get(kGatherStatusPath + std::string("/-report"));
            const std::size_t site =
                report.find("\tVersion: 1\r\nUrl: " + std::string(kDemoSiteURL) + "\r\n");
            return report.find("Ready:</b>") < site && site < report.find("In Process:</b>");
        },
        60s))
        << report;

    // The root publishes version 2 too, so that neither relay takes the archive's version for stale.
    Tree().sites.PublishVersion(kDemoSiteURL, 2, kVersion2, DemoSiteSigner(), {{1, kVersion1}});
    Tree().SetSiteVersion(2);
    DropIntoInbox(Child(), "archive_demosite", ArchivedSiteBytes(kDemoSiteURL, 2, kVersion2), 60s);
    EXPECT_TRUE(
        Eventually([] { return CommittedVersionIn(InboxOf(Child()) + "/GatherState.xml") == "2"; }, 60s))
        << Child().Log();
    EXPECT_EQ(ReplyHeaderValue(AskForSite(Child()), "x-kvr-gather-mirror-status"), "1,2");
}

// Both relays stop with their stop lines, writing the revocation list and the gather state; started
// again, they hold everything the roads above left, and the root has each report once.
TEST_F(RelayTree, StoppedAndStartedAgainTheTreeLosesNothing) {
    std::filesystem::remove(RevocationListOf(Child()));
    const std::size_t parentAskedForFiles = CountRequests(Parent(), "GET", ActionPath(kAction, "1"));
    EXPECT_EQ(Tree().Stop(), std::make_pair(0, 0));
    for (const RelayProcess* relay : {&Parent(), &Child()}) {
        const std::string log = relay->Log();
        const std::size_t stop = log.rfind("KVR Relay received stop request");
        EXPECT_NE(stop, std::string::npos) << log;
        EXPECT_NE(log.find("KVR Relay shutting down", stop), std::string::npos) << log;
        EXPECT_NE(ReadIfThere(InboxOf(*relay) + "/GatherState.xml").find("<GatherStatus"), std::string::npos)
            << relay->Folder();
    }
    EXPECT_EQ(ReadIfThere(RevocationListOf(Child())), KeptRevocationList());
    EXPECT_EQ(CommittedVersionIn(InboxOf(Child()) + "/GatherState.xml"), "2");

    ASSERT_TRUE(Tree().Start());
    for (const RelayProcess* relay : {&Parent(), &Child()})
        EXPECT_EQ(
            BodyOf(relay->Get(kRegisterPath + std::string("?RequestType=IsDescendant&ComputerID=4711"))),
            "Success\r\ntrue\r\n")
            << relay->Port();
    const struct {
        std::string path;
        std::string bytes;
    } downloads[] = {
        {ActionPath(kAction, "1"), Files()[0].bytes},
        {ActionPath(kAction, "2"), Files()[1].bytes},
        {ActionPath(kDamagedAction, "1"), Files()[2].bytes},
        {ActionPath(kShortAction, "1"), Files()[4].bytes},
        {Sha1Path(Files()[3].sha1), Files()[3].bytes},
        {ActionPath(kProgramAction, "1"), kProgramContent},
    };
    for (const auto& download : downloads) {
        const std::string reply = Child().Get(download.path);
        EXPECT_EQ(StatusLineOf(reply), "HTTP/1.0 200 OK") << download.path;
        EXPECT_EQ(BodyOf(reply), download.bytes) << download.path;
    }
    EXPECT_EQ(CountRequests(Parent(), "GET", ActionPath(kAction, "1")), parentAskedForFiles);
    EXPECT_EQ(ReplyHeaderValue(AskForSite(Child()), "x-kvr-gather-mirror-status"), "1,2");
    EXPECT_TRUE(AwaitReportedState(Child(), kAction, "Ready"));
    EXPECT_EQ(Tree().Reports(), std::vector<std::string>{"tree report"});
    EXPECT_EQ(ReadIfThere(UploadBufferOf(Parent()) + "/sha1/" + Sha1Hex(UploadedContent())),
              UploadedContent());
    // The child still knows its client.
    EXPECT_TRUE(NotifyFromTheRoot(8)) << Parent().Log() << Child().Log();
}
