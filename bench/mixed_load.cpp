// mixed-load [SECONDS] [INTERVAL]: whether two relays keep their memory flat under a steady, modest mix
// of clients on every road for a long run (default SECONDS 3600, a sample every INTERVAL 30 s).
//
// Starts, on loopback, a small scripted root in this program and two `kvrrelay -d` of this build
// (bench_relay.h): the parent, whose every road leads to the root, and the child, whose every road
// leads to the parent. The root answers a registration with a computer ID of its pool, takes every
// batch of results ("x-veltra-itclient-status: 1") and every range of an upload, and answers 404 to
// the rest (downloads and sites it does not have). The parent holds an action's download list with
// kActionFiles files and kSha1Files further files known by SHA-1 alone; the child holds kChildFiles
// files of its own. Then, for SECONDS, one thread per road sends its request every few seconds to the
// child (the diagnostics page to both relays), each on a connection of its own:
//   register         ClientRegister RegisterMe from one of 200 client addresses, forwarded to the root
//   sha1 hit         a file the child holds, by SHA-1
//   sha1 miss        a SHA-1 no relay holds
//   action/index     the action's files by index: a new index each turn (a miss the child fetches
//                    from the parent) and one asked before (a hit once fetched)
//   DownloadRequest  a file known by SHA-1 at the parent only, asked of the child's DownloadRequest
//   PostResults      a report of 2 KiB from one of 200 client addresses, carried up to the root
//   PostFile         an upload of 256 KiB of its own in ranges of 128 KiB, carried up to the root
//   gather           KVRGatherMirror for one of five sites (which the root does not have)
//   gather report    KVRGatherMirrorNew's "-report"
//   diagnostics      RelayDiagnostics of the child and of the parent
//   hostile          a few connections that send half a head slowly, read a large file slowly or
//                    shut their sending side after a request, each replaced when the relay closes it
//                    and after a minute
// Every INTERVAL seconds it prints, for both relays, the resident memory (VmRSS, and of it RssAnon,
// what no file backs: the files a relay maps count in VmRSS as the system reads them), threads, open
// descriptors and the size of the "storage" folder and of the whole folder; at the end a summary:
// the resident memory at 10% of the run and at its end, the growth between them in MiB and MiB/hour,
// and per road the requests answered as expected and the others. Exits 1 when either relay grew by
// more than kGrowthBoundMiB (MIXED_LOAD_BOUND_MIB sets it) over the last 90% of the run, or a road
// never got the answer it expects. Ctrl-C ends the run early, with the summary.
//
// MIXED_LOAD_ROADS, the names of roads separated by commas ("register,PostFile"), drives those alone,
// to find which road a growth comes with; MIXED_LOAD_ROOT_TRACE set prints each request head the root
// receives on standard error; MIXED_LOAD_SETTINGS, "name=value" pairs separated by ";", adds named
// client settings to both relays.
//
// Every client is on loopback, so the relays take each registration for one of their own agent's:
// each is forwarded as the agent's, and the relay points its parent settings at the agent's server
// ("__Relay_Control_Server1", here the relay's parent again) every time.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench_relay.h"
#include "hostile_connection.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr double kGrowthBoundMiB = 16;
constexpr int kActionNumber = 12;
constexpr int kActionFiles = 400;
constexpr int kSha1Files = 400;
constexpr int kChildFiles = 50;
constexpr std::size_t kFileBytes = 4096;
constexpr std::size_t kLargeFileBytes = 8 * 1024 * 1024;
constexpr std::size_t kUploadBytes = 256 * 1024;
constexpr std::size_t kUploadChunk = 128 * 1024;
constexpr std::size_t kReportBytes = 2048;
constexpr int kClientAddresses = 200;
constexpr int kHostilePerKind = 3;
constexpr seconds kReplyTimeOut{60};
constexpr seconds kHostileLifetime{60};
constexpr milliseconds kHostileStep{2000};
constexpr const char* kRegisterPath = "/cgi-bin/vtdaruravidu/ClientRegister.exe";
constexpr const char* kPostResultsPath = "/cgi-bin/vtdaruravidu/PostResults.exe";
constexpr const char* kPostFilePath = "/cgi-bin/vtdaruravidu/PostFile.exe";
constexpr const char* kGatherPath = "/cgi-bin/vtdaruravidu/KVRGatherMirror.exe";
constexpr const char* kGatherReportPath = "/cgi-bin/vtdaruravidu/KVRGatherMirrorNew.exe/-report";
constexpr const char* kDiagnosticsPath = "/cgi-bin/vtdaruravidu/RelayDiagnostics.exe";

std::atomic<bool> g_stop{false};
// The last reply this thread's Ask received, kept for the summary's example of an unexpected answer.
thread_local std::string t_lastReply;

void StopOnSignal(int) { g_stop = true; }

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

// Sleeps until the time or the end of the run; false once the run ends.
bool SleepUntil(Clock::time_point when) {
    while (!g_stop) {
        const auto now = Clock::now();
        if (now >= when) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(when - now, milliseconds(200)));
    }
    return false;
}

std::string Content(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        seed = seed * 1103515245 + 12345;
        byte = static_cast<char>('a' + (seed >> 24) % 26);
    }
    return bytes;
}

// "127.0.<block>.<1..kClientAddresses>" for the turn: a client machine of the site.
std::string ClientAddress(int block, std::uint64_t turn) {
    return "127.0." + std::to_string(block) + "." + std::to_string(1 + turn % kClientAddresses);
}

// A socket connected to the port from the source address ("" for the system's pick), with time-outs
// on both directions; -1 when the connect failed.
int ConnectFrom(std::uint16_t port, const std::string& source) {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return -1;
    if (!source.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        if (::bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(client);
            return -1;
        }
    }
    timeval limit{static_cast<time_t>(kReplyTimeOut.count()), 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address = LoopbackAddress(port);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        return -1;
    }
    return client;
}

// One request on a connection of its own and the whole reply until the server closed ("" when the
// connection failed or the reply did not end within the time-out).
std::string Ask(std::uint16_t port, const std::string& request, const std::string& source = "") {
    const int client = ConnectFrom(port, source);
    if (client < 0) return "";
    std::string reply;
    bool closed = false;
    if (SendAll(client, request)) {
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got > 0) {
                reply.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            closed = got == 0;
            break;
        }
    }
    ::close(client);
    t_lastReply = closed ? reply.substr(0, 300) : "(no whole reply: " + reply.substr(0, 200) + ")";
    return closed ? reply : "";
}

std::string Get(const std::string& target) { return "GET " + target + " HTTP/1.0\r\nHost: bench\r\n\r\n"; }

std::string Post(const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.0\r\nHost: bench\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The status code of a reply ("" when there is none).
std::string StatusOf(const std::string& reply) {
    if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12) return "";
    return reply.substr(9, 3);
}

std::string HTTPReply(const std::string& status, const std::string& headers, const std::string& body) {
    return "HTTP/1.0 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The root: the scripted server's answers to every road (loopback_bench.h).
class Root {
  public:
    Root() : m_server([this](const std::string& request) { return Answer(request); }) {}
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    std::string Base() const { return m_server.Base(); }

    // The requests answered so far, by kind.
    std::map<std::string, std::uint64_t> Counts() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_counts;
    }

  private:
    std::string Answer(const std::string& request) {
        const std::size_t targetStart = request.find(' ') + 1;
        const std::string target = request.substr(targetStart, request.find(' ', targetStart) - targetStart);
        std::string lower = target;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (std::getenv("MIXED_LOAD_ROOT_TRACE")) std::fprintf(stderr, "root: %s\n", request.substr(0, request.find("\r\n\r\n")).c_str());
        std::lock_guard<std::mutex> lock(m_lock);
        if (lower.find("clientregister.exe") != std::string::npos) {
            ++m_counts["registration"];
            const std::string id = std::to_string(1000 + m_counts["registration"] % kClientAddresses);
            return HTTPReply("200 OK", "x-veltra-itclient-computerid: " + id + ",3,52311,0,0,0\r\n",
                             "Success\r\n" + id + "\r\n3\r\n52311\r\n9.2.0.0\r\n0\r\n0\r\n0\r\n");
        }
        if (lower.find("postresults.exe") != std::string::npos) {
            ++m_counts["results batch"];
            return HTTPReply("200 OK", "x-veltra-itclient-status: 1\r\n", "");
        }
        static const std::regex range("[?&]sha1=([0-9a-f]+)&range=([0-9]+),([0-9]+),([0-9]+)");
        std::smatch numbers;
        if (request.rfind("POST ", 0) == 0 && std::regex_search(target, numbers, range)) {
            ++m_counts["upload range"];
            const std::string sha1 = numbers[1];
            const std::uint64_t first = std::stoull(numbers[2]), last = std::stoull(numbers[3]),
                                size = std::stoull(numbers[4]);
            std::uint64_t& held = m_uploads[sha1];
            if (first == held) held = last + 1;
            const std::string answer = std::to_string(held) + ",0," + std::to_string(kUploadChunk);
            if (held >= size) {
                ++m_counts["upload whole"];
                m_uploads.erase(sha1);
            }
            return HTTPReply("200 OK", "x-kvr-upload-result: Success=" + answer + "\r\n", "Success: " + answer + "\r\n");
        }
        ++m_counts["other (404)"];
        return HTTPReply("404 Not Found", "", "");
    }

    mutable std::mutex m_lock;
    std::map<std::string, std::uint64_t> m_counts;
    std::map<std::string, std::uint64_t> m_uploads;
    ScriptedServer m_server;  // last: it goes first, with the threads that answer
};

std::string ComputerIDKey(std::uint32_t id) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", id);
    return "[HKEY_LOCAL_MACHINE\\Software\\Veltra\\DaruraviduClient\\GlobalOptions]\n\"ComputerID\"=dword:" +
           std::string(hex) + "\n\n";
}

// The named client settings that send every road of a relay to the parent at `base`.
std::vector<std::pair<std::string, std::string>> RoadsTo(const std::string& base) {
    return {{"__Relay_Control_Server1", base},
            {"_Daruravidu Server_ClientRegister_ParentRelayURL", base + "/cgi-bin/vtdaruravidu/clientregister.exe"},
            {"_KVRRelay_PostResults_ParentRelayURL", base + kPostResultsPath},
            {"_KVRRelay_UploadManager_ParentRelayHost", base},
            {"_KVRGather_Comm_ParentRelayURL", base + kGatherPath},
            {"_Daruravidu Server_ClientRegister_UDPMessagePort", std::to_string(FreePort())}};
}

struct SeededFile {
    std::string bytes;
    std::string sha1;
};

std::vector<SeededFile> MakeFiles(int count, std::uint32_t seed) {
    std::vector<SeededFile> files;
    for (int i = 0; i < count; ++i) {
        files.push_back({Content(kFileBytes, seed + i), ""});
        files.back().sha1 = Sha1Text(files.back().bytes);
    }
    return files;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Sha1Folder(const BenchRelay& relay) { return relay.Folder() + "/wwwroot/vtmirror/downloads/sha1"; }

// ---- the roads -------------------------------------------------------------------------------------

struct Road {
    std::string name;
    milliseconds every;
    // One turn: true when the relay answered as expected.
    std::function<bool(std::uint64_t turn)> turn;
    std::atomic<std::uint64_t> ok{0};
    std::atomic<std::uint64_t> failed{0};
    std::mutex lock;
    std::string lastFailure;
};

// ---- the hostile clients ---------------------------------------------------------------------------

struct HostileClient {
    HostileConnection connection;
    Clock::time_point opened;
};

// kHostilePerKind clients of each kind (hostile_connection.h).
class HostileClients {
  public:
    HostileClients(std::uint16_t port, std::string largeTarget) : m_port(port), m_largeTarget(std::move(largeTarget)) {
        for (int i = 0; i < 3 * kHostilePerKind; ++i) m_clients.push_back({{static_cast<HostileKind>(i % 3)}, {}});
    }
    ~HostileClients() {
        for (HostileClient& client : m_clients)
            if (client.connection.socket >= 0) ::close(client.connection.socket);
    }

    // One step of every client: each acts; one the relay closed, or older than its lifetime, is
    // replaced. Answers the connections made and those that failed.
    std::pair<int, int> Step() {
        int made = 0, failed = 0;
        const auto now = Clock::now();
        for (HostileClient& client : m_clients) {
            if (client.connection.socket >= 0 && now - client.opened < kHostileLifetime && StepHostile(client.connection))
                continue;
            if (client.connection.socket >= 0) ::close(client.connection.socket);
            const bool opened = OpenHostile(client.connection, m_port, m_largeTarget);
            client.opened = now;
            (opened ? made : failed) += 1;
        }
        return {made, failed};
    }

  private:
    std::uint16_t m_port;
    std::string m_largeTarget;
    std::vector<HostileClient> m_clients;
};

// ---- the samples -----------------------------------------------------------------------------------

struct Sample {
    double at = 0;  // seconds since the start of the run
    double residentMiB = 0;
    double anonymousMiB = 0;  // of it, memory not backed by a file (the heaps, the stacks)
    int threads = 0;
    int descriptors = 0;
    double storageMiB = 0;
    double folderMiB = 0;
};

double FolderMiB(const std::string& folder) {
    std::error_code error;
    std::uintmax_t bytes = 0;
    for (std::filesystem::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code sizeError;
        if (entry->is_regular_file(sizeError)) {
            const auto size = entry->file_size(sizeError);
            if (!sizeError) bytes += size;
        }
    }
    return bytes / 1048576.0;
}

Sample Take(const BenchRelay& relay, double at) {
    return {at,
            ResidentMiB(relay.Pid()),
            ProcessStatusNumber(relay.Pid(), "RssAnon") / 1024,
            static_cast<int>(ProcessStatusNumber(relay.Pid(), "Threads")),
            OpenDescriptors(relay.Pid()),
            FolderMiB(relay.Folder() + "/storage"),
            FolderMiB(relay.Folder())};
}

std::string Describe(const Sample& sample) {
    char text[200];
    std::snprintf(text, sizeof text, "%6.1f MiB (%5.1f anon) %3d thr %4d fd %6.2f MiB storage %6.2f MiB folder",
                  sample.residentMiB, sample.anonymousMiB, sample.threads, sample.descriptors, sample.storageMiB, sample.folderMiB);
    return text;
}

// The sample nearest to the time.
const Sample& Nearest(const std::vector<Sample>& samples, double at) {
    return *std::min_element(samples.begin(), samples.end(), [at](const Sample& a, const Sample& b) {
        return std::fabs(a.at - at) < std::fabs(b.at - at);
    });
}

double LoadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

}  // namespace

int main(int argc, char** argv) {
    const int runSeconds = argc > 1 ? std::atoi(argv[1]) : 3600;
    const int interval = argc > 2 ? std::atoi(argv[2]) : 30;
    const char* boundSetting = std::getenv("MIXED_LOAD_BOUND_MIB");
    const double boundMiB = boundSetting != nullptr ? std::atof(boundSetting) : kGrowthBoundMiB;
    if (runSeconds <= 0 || interval <= 0) {
        std::fprintf(stderr, "usage: mixed-load [SECONDS] [INTERVAL]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    RaiseDescriptorLimit(512);
    struct sigaction action {};
    action.sa_handler = StopOnSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    // MIXED_LOAD_SETTINGS: further named client settings of both relays, "name=value" separated by ";".
    std::vector<std::pair<std::string, std::string>> more;
    if (const char* text = std::getenv("MIXED_LOAD_SETTINGS")) {
        std::string list = text;
        for (std::size_t at = 0; at < list.size();) {
            const std::size_t end = std::min(list.find(';', at), list.size());
            const std::string item = list.substr(at, end - at);
            const std::size_t equals = item.find('=');
            if (equals == std::string::npos) Fail("MIXED_LOAD_SETTINGS holds \"" + item + "\" without \"=\"");
            more.push_back({item.substr(0, equals), item.substr(equals + 1)});
            at = end + 1;
        }
    }
    Root root;
    auto parentSettings = RoadsTo(root.Base());
    parentSettings.insert(parentSettings.end(), more.begin(), more.end());
    BenchRelay parent(parentSettings, ComputerIDKey(101));
    auto childSettings = RoadsTo(parent.Host());
    childSettings.insert(childSettings.end(), more.begin(), more.end());
    BenchRelay child(childSettings, ComputerIDKey(102));

    // The parent's action list and files, its files known by SHA-1 alone; the child's own files.
    const std::vector<SeededFile> actionFiles = MakeFiles(kActionFiles, 1000);
    const std::vector<SeededFile> sha1Files = MakeFiles(kSha1Files, 5000);
    const std::vector<SeededFile> childFiles = MakeFiles(kChildFiles, 9000);
    std::string list = "+\n" + std::to_string(kActionNumber) + "\n";
    for (int index = 1; index <= kActionFiles; ++index) {
        const SeededFile& file = actionFiles[index - 1];
        WriteFile(Sha1Folder(parent) + "/" + file.sha1, file.bytes);
        list += "http://site.invalid/" + std::to_string(index) + ".bin\nsize:" + std::to_string(kFileBytes) +
                "\nsha1:" + file.sha1 + "\n";
    }
    for (const SeededFile& file : sha1Files) WriteFile(Sha1Folder(parent) + "/" + file.sha1, file.bytes);
    for (const SeededFile& file : childFiles) WriteFile(Sha1Folder(child) + "/" + file.sha1, file.bytes);
    const std::string large = Content(kLargeFileBytes, 77);
    const std::string largeSha1 = Sha1Text(large);
    WriteFile(Sha1Folder(child) + "/" + largeSha1, large);
    WriteFile(parent.Folder() + "/storage/Mirror Server/inbox/dl_" + std::to_string(kActionNumber), list);
    const std::string actionList =
        parent.Folder() + "/wwwroot/vtmirror/downloads/ActionURLs/dl_" + std::to_string(kActionNumber);
    for (int i = 0; i < 600 && !std::filesystem::exists(actionList); ++i) std::this_thread::sleep_for(milliseconds(100));
    if (!std::filesystem::exists(actionList)) Fail("the parent did not take the action's download list");

    const std::uint16_t port = child.Port();
    std::atomic<int> nextActionIndex{0};
    std::vector<std::unique_ptr<Road>> roads;
    auto add = [&roads](std::string name, milliseconds every, std::function<bool(std::uint64_t)> turn) {
        auto road = std::make_unique<Road>();
        road->name = std::move(name);
        road->every = every;
        road->turn = std::move(turn);
        roads.push_back(std::move(road));
    };
    add("register", milliseconds(500), [&](std::uint64_t turn) {
        const std::string reply =
            Ask(port, Get(std::string(kRegisterPath) + "?RequestType=RegisterMe&ClientVersion=9.2.0.0&AdapterInfo=" +
                          "00-11-22-33-44-" + std::to_string(10 + turn % 80) + "_127.0.0.0%2F8_" +
                          ClientAddress(1, turn) + "_0"),
                ClientAddress(1, turn));
        return StatusOf(reply) == "200" && reply.find("\r\n\r\nSuccess\r\n") != std::string::npos;
    });
    add("sha1 hit", milliseconds(250), [&](std::uint64_t turn) {
        const SeededFile& file = childFiles[turn % childFiles.size()];
        const std::string reply = Ask(port, Get("/vtmirror/downloads/sha1/" + file.sha1));
        return StatusOf(reply) == "200" && reply.size() > file.bytes.size() &&
               reply.compare(reply.size() - file.bytes.size(), file.bytes.size(), file.bytes) == 0;
    });
    add("sha1 miss", milliseconds(1000), [&](std::uint64_t turn) {
        const std::string missing = Sha1Text("missing " + std::to_string(turn));
        return StatusOf(Ask(port, Get("/vtmirror/downloads/sha1/" + missing))) == "404";
    });
    add("action/index", milliseconds(500), [&](std::uint64_t turn) {
        // Even turns: the next index (new to the child until every index was asked once); odd turns:
        // one asked before.
        int index = 0;
        if (turn % 2 == 0)
            index = 1 + nextActionIndex++ % kActionFiles;
        else
            index = 1 + static_cast<int>((turn * 7919) % std::max(1, std::min(nextActionIndex.load(), kActionFiles)));
        const std::string status =
            StatusOf(Ask(port, Get("/vtmirror/downloads/" + std::to_string(kActionNumber) + "/" + std::to_string(index))));
        return status == "200" || status == "404";
    });
    add("DownloadRequest", milliseconds(1000), [&](std::uint64_t turn) {
        const SeededFile& file = sha1Files[turn % sha1Files.size()];
        const std::string body = "0\naid=30,index=null,sha1=" + file.sha1 + ",size=" + std::to_string(kFileBytes) +
                                 ",url=http%3A%2F%2Fsite.invalid%2Fd" + std::to_string(turn % sha1Files.size()) +
                                 ".bin\n";
        const std::string reply = Ask(port, Post("/cgi-bin/DownloadRequest", body));
        return StatusOf(reply) == "200" && reply.find(",hash=" + file.sha1 + ",status=") != std::string::npos;
    });
    add("PostResults", milliseconds(500), [&](std::uint64_t turn) {
        const std::string report = "report " + std::to_string(turn) + "\n" + Content(kReportBytes, turn);
        const std::string reply = Ask(port, Post(kPostResultsPath, report), ClientAddress(2, turn));
        return StatusOf(reply) == "200" && reply.find("x-veltra-itclient-status: 1\r\n") != std::string::npos;
    });
    add("PostFile", milliseconds(5000), [&](std::uint64_t turn) {
        static const std::regex held("\r\nx-kvr-upload-result: Success=([0-9]+),");
        const std::string content = Content(kUploadBytes, 100000 + turn);
        const std::string sha1 = Sha1Text(content);
        std::uint64_t offset = 0;
        for (int ranges = 0; offset < content.size(); ++ranges) {
            if (ranges > 10) return false;
            const std::uint64_t last = std::min<std::uint64_t>(offset + kUploadChunk, content.size()) - 1;
            const std::string reply =
                Ask(port, Post(std::string(kPostFilePath) + "?sha1=" + sha1 + "&range=" + std::to_string(offset) + "," +
                                   std::to_string(last) + "," + std::to_string(content.size()),
                               content.substr(offset, last - offset + 1)));
            std::smatch numbers;
            if (!std::regex_search(reply, numbers, held)) return false;
            offset = std::stoull(numbers[1]);
        }
        return true;
    });
    add("gather", milliseconds(3000), [&](std::uint64_t turn) {
        const std::string site = "http%3A%2F%2Frelay.example%3A52311%2Fcgi-bin%2Fbfgather.exe%2Fsite" +
                                 std::to_string(turn % 5);
        return StatusOf(Ask(port, Get(std::string(kGatherPath) + "?url=" + site))) == "200";
    });
    add("gather report", milliseconds(5000), [&](std::uint64_t) {
        return StatusOf(Ask(port, Get(kGatherReportPath))) == "200";
    });
    add("diagnostics", milliseconds(5000), [&](std::uint64_t turn) {
        return StatusOf(Ask(turn % 2 == 0 ? port : parent.Port(), Get(kDiagnosticsPath))) == "200";
    });

    // MIXED_LOAD_ROADS: the names of the roads to drive, separated by commas (all of them without it).
    if (const char* chosen = std::getenv("MIXED_LOAD_ROADS")) {
        const std::string list = std::string(",") + chosen + ",";
        std::erase_if(roads, [&](const std::unique_ptr<Road>& road) {
            return list.find("," + road->name + ",") == std::string::npos;
        });
    }
    const bool hostileChosen = std::getenv("MIXED_LOAD_ROADS") == nullptr ||
                               (std::string(",") + std::getenv("MIXED_LOAD_ROADS") + ",").find(",hostile,") != std::string::npos;
    std::printf("mixed-load: %d s, a sample every %d s; root %s, parent %s (pid %d), child %s (pid %d); bound %.1f MiB\n",
                runSeconds, interval, root.Base().c_str(), parent.Host().c_str(), static_cast<int>(parent.Pid()),
                child.Host().c_str(), static_cast<int>(child.Pid()), boundMiB);
    const auto start = Clock::now();
    const auto end = start + seconds(runSeconds);
    std::vector<std::thread> drivers;
    for (auto& road : roads)
        drivers.emplace_back([&, road = road.get()] {
            for (std::uint64_t turn = 0; SleepUntil(start + road->every * turn) && Clock::now() < end; ++turn) {
                if (road->turn(turn)) {
                    ++road->ok;
                } else {
                    ++road->failed;
                    std::lock_guard<std::mutex> lock(road->lock);
                    road->lastFailure = t_lastReply;
                }
            }
        });
    Road hostileRoad;
    hostileRoad.name = "hostile";
    if (hostileChosen) drivers.emplace_back([&] {
        HostileClients hostile(port, "/vtmirror/downloads/sha1/" + largeSha1);
        for (std::uint64_t turn = 0; SleepUntil(start + kHostileStep * turn) && Clock::now() < end; ++turn) {
            const auto [made, failed] = hostile.Step();
            hostileRoad.ok += made;
            hostileRoad.failed += failed;
        }
    });

    std::vector<Sample> parentSamples, childSamples;
    for (int at = 0;; at += interval) {
        if (at > runSeconds) at = runSeconds;
        if (!SleepUntil(start + seconds(at))) break;
        const double now = Seconds(Clock::now() - start);
        childSamples.push_back(Take(child, now));
        parentSamples.push_back(Take(parent, now));
        std::uint64_t ok = hostileRoad.ok, failed = hostileRoad.failed;
        for (const auto& road : roads) ok += road->ok, failed += road->failed;
        std::printf("%6.0f s  child %s | parent %s | requests %llu, unexpected %llu, load %.2f\n", now,
                    Describe(childSamples.back()).c_str(), Describe(parentSamples.back()).c_str(),
                    static_cast<unsigned long long>(ok), static_cast<unsigned long long>(failed), LoadAverage());
        if (at >= runSeconds) break;
    }
    g_stop = true;
    for (std::thread& driver : drivers) driver.join();

    bool met = true;
    const double ran = childSamples.empty() ? 0 : childSamples.back().at;
    std::printf("\n| relay | RSS at 10%% (%.0f s) | RSS at the end (%.0f s) | growth | per hour | most | anonymous growth | "
                "threads | descriptors |\n|---|---|---|---|---|---|---|---|---|\n",
                ran / 10, ran);
    for (const auto& [name, samples] : {std::pair{"child", &childSamples}, std::pair{"parent", &parentSamples}}) {
        if (samples->size() < 2) continue;
        const Sample& early = Nearest(*samples, ran / 10);
        const Sample& last = samples->back();
        const double growth = last.residentMiB - early.residentMiB;
        const double hours = (last.at - early.at) / 3600;
        double most = 0;
        for (const Sample& sample : *samples) most = std::max(most, sample.residentMiB);
        std::printf("| %s | %.1f MiB | %.1f MiB | %+.1f MiB | %+.1f MiB/h | %.1f MiB | %.1f -> %.1f MiB | %d -> %d | %d -> %d |\n",
                    name, early.residentMiB, last.residentMiB, growth, hours > 0 ? growth / hours : 0.0, most,
                    early.anonymousMiB, last.anonymousMiB, early.threads, last.threads, early.descriptors,
                    last.descriptors);
        if (growth > boundMiB) met = false;
    }
    std::printf("\n| road | answered as expected | other |\n|---|---|---|\n");
    std::vector<Road*> all;
    for (auto& road : roads) all.push_back(road.get());
    if (hostileChosen) all.push_back(&hostileRoad);
    for (Road* road : all) {
        std::printf("| %s | %llu | %llu |\n", road->name.c_str(), static_cast<unsigned long long>(road->ok.load()),
                    static_cast<unsigned long long>(road->failed.load()));
        if (road->ok == 0) met = false;
    }
    for (Road* road : all)
        if (!road->lastFailure.empty())
            std::printf("\nThe last unexpected answer on %s:\n%s\n", road->name.c_str(), road->lastFailure.c_str());
    std::printf("\nThe root answered:");
    for (const auto& [kind, count] : root.Counts())
        std::printf(" %s %llu;", kind.c_str(), static_cast<unsigned long long>(count));
    std::printf("\nGoal (growth over the last 90%% at most %.1f MiB for each relay, every road answered): %s\n", boundMiB,
                met ? "met" : "MISSED");
    return met ? 0 : 1;
}
