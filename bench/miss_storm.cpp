// miss-storm [CLIENTS] [MIB] [SERVERS]: a storm of clients asking a cache for one file it does not
// hold yet, the relay against Squid.
//
// A parent relay (`kvrrelay -d` of this build, ../src/kvrrelay beside this program) holds action 12,
// whose download 1 is a file of MIB MiB (default 100) of pseudo-random bytes, in its cache. Each
// server under test reaches it through a forwarder of this program that counts the bytes the parent
// sends ("fetched upstream") and notes the first line of every request made of it:
//   relay   a child relay with an empty cache whose parent ("__Relay_Control_Server1") is that
//           parent; clients ask it for /vtmirror/downloads/12/1, as agents do;
//   squid   Squid 5 (Debian's package) in the foreground (`squid -N`, one process), a caching proxy
//           with collapsed_forwarding on, a 2 GiB ufs cache made empty for the run (`squid -z`),
//           objects up to 1 GiB, and any file it holds fresh for an hour (refresh_pattern); clients
//           ask it for the parent's URL of the same file.
// CLIENTS clients (default 1000) then ask at once, each on a connection of its own (HTTP/1.0, as an
// agent asks the relay), and keep asking until each holds the whole file: an answer other than 200,
// a connection refused or cut, or a short body is asked again after a back-off of 1 to 1.5 s (a
// real agent asks again after the relay's ping or its own back-off; nothing pings these clients). A
// client holds the file once it has read as many bytes as the file has, which its Content-Length
// must say too; every 100th client also checks the body's SHA-1. The clients read with epoll on
// four threads, with a receive buffer of 256 KiB each (so that 1,000 connections keep at most some
// 256 MiB in the kernel's buffers on this side).
//
// Printed for each server: the time from the first request until every client holds the file (and
// until the first one did), the answers other than 200 and the connections asked again, the bytes
// fetched upstream and the requests the parent saw, and the peak resident memory (VmHWM) of the
// server's process (the child relay; Squid's one process); then the ratios relay / squid. SERVERS
// is "relay", "squid" or "relay,squid" (the default). MISS_STORM_TIME_LIMIT (seconds, default 1200)
// bounds each storm: clients still without the file then count as failed. Loopback only. Exits 1
// when a client did not get the file whole or a checked SHA-1 differs, 2 on a failure to set up.

#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "bench_relay.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr const char* kTarget = "/vtmirror/downloads/12/1";
constexpr int kClientThreads = 4;
constexpr int kClientReceiveBuffer = 256 * 1024;
constexpr int kSha1CheckedEvery = 100;
constexpr auto kBackOff = std::chrono::milliseconds(1000);
constexpr int kBackOffJitterMs = 500;
constexpr std::size_t kHeadLimit = 64 * 1024;
constexpr const char* kSquidProgram = "/usr/sbin/squid";

double Seconds(Clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

// Pseudo-random bytes, the same for every run.
std::string Content(std::uint64_t size) {
    std::string bytes(size, '\0');
    std::mt19937_64 random(58);
    for (std::uint64_t at = 0; at + 8 <= size; at += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + at, &word, 8);
    }
    return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) Fail("cannot write " + path);
}

// Peak resident memory of a process in MiB.
double PeakResidentMiB(pid_t process) {
    return ProcessStatusNumber(process, "VmHWM") / 1024;
}

// A loopback listener that passes every connection on to the upstream port and counts the bytes that
// come back from upstream; it notes the first line of each request passed up. Each connection is
// pumped by two threads (one per direction), which the destructor ends and joins.
class CountingForwarder {
  public:
    explicit CountingForwarder(std::uint16_t upstream) : m_upstream(upstream) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = LoopbackAddress(0);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 64) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            Fail("the forwarder cannot listen");
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { Accept(); });
    }
    ~CountingForwarder() {
        m_stopping = true;
        m_acceptor.join();
        {
            std::lock_guard lock(m_mutex);
            for (int socket : m_sockets) ::shutdown(socket, SHUT_RDWR);
        }
        for (std::thread& pump : m_pumps) pump.join();
        for (int socket : m_sockets) ::close(socket);
        ::close(m_listener);
    }
    CountingForwarder(const CountingForwarder&) = delete;
    CountingForwarder& operator=(const CountingForwarder&) = delete;

    std::uint16_t Port() const { return m_port; }
    std::uint64_t BytesFromUpstream() const { return m_fromUpstream; }
    // How often each request line was passed up.
    std::map<std::string, int> Requests() const {
        std::lock_guard lock(m_mutex);
        std::map<std::string, int> counts;
        for (const std::string& line : m_requestLines) ++counts[line];
        return counts;
    }

  private:
    void Accept() {
        while (!m_stopping) {
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            const int downstream = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (downstream < 0) continue;
            const int upstream = Connect(m_upstream);
            std::lock_guard lock(m_mutex);
            m_sockets.push_back(downstream);
            if (upstream < 0) {
                ::shutdown(downstream, SHUT_RDWR);
                continue;
            }
            m_sockets.push_back(upstream);
            m_requestLines.emplace_back();
            const std::size_t line = m_requestLines.size() - 1;
            m_pumps.emplace_back([this, downstream, upstream, line] { Pump(downstream, upstream, line); });
            m_pumps.emplace_back([this, downstream, upstream] { Pump(upstream, downstream, std::nullopt); });
        }
    }

    // Copies from one socket to the other until the first ends; `requestLine`: upstream-bound, whose
    // first line is noted there.
    void Pump(int from, int to, std::optional<std::size_t> requestLine) {
        std::vector<char> buffer(256 * 1024);
        std::string head;
        for (ssize_t got; (got = ::recv(from, buffer.data(), buffer.size(), 0)) > 0;) {
            if (requestLine && head.size() < 4096) {
                head.append(buffer.data(), std::min<std::size_t>(got, 4096));
                std::lock_guard lock(m_mutex);
                m_requestLines[*requestLine] = head.substr(0, head.find("\r\n"));
            }
            if (!requestLine) m_fromUpstream += static_cast<std::uint64_t>(got);
            if (!SendAll(to, std::string(buffer.data(), static_cast<std::size_t>(got)))) break;
        }
        ::shutdown(to, SHUT_WR);
    }

    std::uint16_t m_upstream;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_fromUpstream{0};
    mutable std::mutex m_mutex;
    std::vector<int> m_sockets;
    std::vector<std::string> m_requestLines;
    std::vector<std::thread> m_pumps;
    std::thread m_acceptor;
};

// Squid as a caching proxy in the foreground in a folder of its own, its cache made empty first;
// stopped with SIGTERM when the object goes. Run as root it becomes the "proxy" user, which must own
// its folder.
class CachingSquid {
  public:
    CachingSquid() : m_folder(MakeBenchFolder()), m_port(FreePort()) {
        const std::string configuration = m_folder + "/squid.conf";
        std::ofstream(configuration)
            << "http_port 127.0.0.1:" << m_port << "\n"
            << (::geteuid() == 0 ? "cache_effective_user proxy\n" : "")
            << "http_access allow all\n"
               "collapsed_forwarding on\n"
               "cache_dir ufs " << m_folder << "/cache 2048 16 256\n"
               "maximum_object_size 1 GB\n"
               "refresh_pattern . 60 20% 4320\n"
               "pid_filename " << m_folder << "/squid.pid\n"
               "cache_log " << m_folder << "/cache.log\n"
               "access_log " << m_folder << "/access.log\n"
               "coredump_dir " << m_folder << "\n"
               "netdb_filename none\n"
               "pinger_enable off\n"
               "shutdown_lifetime 0 seconds\n"
               "logfile_rotate 0\n"
               "max_filedescriptors 8192\n";
        std::filesystem::create_directories(m_folder + "/cache");
        if (::geteuid() == 0) {
            passwd* proxy = ::getpwnam("proxy");
            if (!proxy) Fail("no \"proxy\" user for Squid");
            for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder))
                if (::chown(entry.path().c_str(), proxy->pw_uid, proxy->pw_gid) != 0) Fail("cannot chown for Squid");
            if (::chown(m_folder.c_str(), proxy->pw_uid, proxy->pw_gid) != 0) Fail("cannot chown for Squid");
        }
        ::chmod(m_folder.c_str(), 0755);
        if (!MakeCache(configuration) || !std::filesystem::exists(m_folder + "/cache/00"))
            Fail("squid -z made no cache:\n" + CacheLog());
        m_process = std::make_unique<ServerProcess>(kSquidProgram, std::vector<std::string>{"-N", "-f", configuration},
                                                    m_folder + "/registry");
        for (int i = 0; i < 600; ++i) {
            const int probe = Connect(m_port);
            if (probe >= 0) {
                ::close(probe);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Fail("squid does not listen:\n" + CacheLog());
    }
    ~CachingSquid() {
        m_process.reset();
        std::filesystem::remove_all(m_folder);
    }
    CachingSquid(const CachingSquid&) = delete;
    CachingSquid& operator=(const CachingSquid&) = delete;

    std::uint16_t Port() const { return m_port; }
    pid_t Pid() const { return m_process->Id(); }
    // Squid's access log, one line per request: how often each result code (TCP_MISS, TCP_CF_MISS for
    // a request that joined another's fetch, TCP_HIT, ...) and status came. Squid writes a line once it
    // sees the client's close, so this waits up to 5 s for `requests` lines.
    std::map<std::string, int> ResultCodes(int requests) const {
        std::map<std::string, int> counts;
        for (int attempt = 0; attempt < 50; ++attempt) {
            counts.clear();
            int lines = 0;
            std::ifstream log(m_folder + "/access.log");
            for (std::string line; std::getline(log, line); ++lines) {
                std::istringstream fields(line);
                std::string time, elapsed, client, code;
                fields >> time >> elapsed >> client >> code;
                ++counts[code];
            }
            if (lines >= requests) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return counts;
    }

  private:
    // `squid -z`: makes the cache's folders and ends.
    static bool MakeCache(const std::string& configuration) {
        const char* argv[] = {kSquidProgram, "-N", "-z", "-f", configuration.c_str(), nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&quiet, 1, 2);
        pid_t process = 0;
        const int failed = ::posix_spawn(&process, kSquidProgram, &quiet, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (failed != 0) return false;
        int status = 0;
        return ::waitpid(process, &status, 0) == process && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string CacheLog() const {
        std::ifstream log(m_folder + "/cache.log");
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    }

    std::string m_folder;
    std::uint16_t m_port;
    std::unique_ptr<ServerProcess> m_process;
};

struct StormResult {
    double allSeconds = -1;    // until every client held the file; -1: some never did
    double firstSeconds = -1;  // until the first one did
    int whole = 0;             // clients that hold the file
    int sha1Checked = 0;
    int sha1Wrong = 0;
    int wrongLength = 0;     // a 200 whose Content-Length is not the file's
    int cut = 0;             // a 200 whose body ended short
    int notFound = 0;        // answers 404
    int otherAnswers = 0;    // other statuses
    int connectionFailures = 0;
};

// One client of the storm: its connection and where it is in the request, or when it asks again.
struct StormClient {
    enum class Phase { Waiting, Connecting, Head, Body, Done };
    Phase phase = Phase::Waiting;
    int socket = -1;
    Clock::time_point askAt;
    std::string head;
    int status = 0;
    std::uint64_t contentLength = 0;
    std::uint64_t bodyBytes = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha1{nullptr, EVP_MD_CTX_free};
};

// The clients of one thread, driven by one epoll set until each holds the file or the deadline.
class StormThread {
  public:
    StormThread(std::uint16_t port, const std::string& request, std::uint64_t size, const std::string& sha1,
                std::vector<int> indexes, Clock::time_point start, Clock::time_point deadline)
        : m_port(port), m_request(request), m_size(size), m_sha1(sha1), m_indexes(std::move(indexes)),
          m_start(start), m_deadline(deadline), m_clients(m_indexes.size()), m_random(m_indexes.front()) {
        for (StormClient& client : m_clients) client.askAt = start;
    }

    // Runs the clients; answers the times (since the start) at which each came to hold the file.
    std::vector<double> Run(StormResult& result) {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        std::vector<char> buffer(1024 * 1024);
        std::vector<double> finished;
        std::vector<epoll_event> events(256);
        while (static_cast<int>(finished.size()) < static_cast<int>(m_clients.size()) && Clock::now() < m_deadline) {
            const auto now = Clock::now();
            for (std::size_t i = 0; i < m_clients.size(); ++i)
                if (m_clients[i].phase == StormClient::Phase::Waiting && m_clients[i].askAt <= now) Ask(i, result);
            const int count = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 10);
            for (int e = 0; e < count; ++e) {
                const std::size_t i = events[e].data.u64;
                StormClient& client = m_clients[i];
                if (client.phase == StormClient::Phase::Connecting) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    ::getsockopt(client.socket, SOL_SOCKET, SO_ERROR, &error, &length);
                    if (error != 0 || !SendAll(client.socket, m_request)) {
                        ++result.connectionFailures;
                        AskAgainLater(i);
                        continue;
                    }
                    client.phase = StormClient::Phase::Head;
                    epoll_event interest{EPOLLIN, {.u64 = i}};
                    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, client.socket, &interest);
                    continue;
                }
                if (Read(i, buffer, result)) finished.push_back(Seconds(Clock::now() - m_start));
            }
        }
        for (std::size_t i = 0; i < m_clients.size(); ++i)
            if (m_clients[i].socket >= 0) ::close(m_clients[i].socket);
        ::close(m_epoll);
        return finished;
    }

  private:
    void Ask(std::size_t i, StormResult& result) {
        StormClient& client = m_clients[i];
        client = StormClient{};
        client.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::setsockopt(client.socket, SOL_SOCKET, SO_RCVBUF, &kClientReceiveBuffer, sizeof kClientReceiveBuffer);
        sockaddr_in address = LoopbackAddress(m_port);
        if (::connect(client.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS) {
            ++result.connectionFailures;
            AskAgainLater(i);
            return;
        }
        client.phase = StormClient::Phase::Connecting;
        if (m_indexes[i] % kSha1CheckedEvery == 0) {
            client.sha1.reset(EVP_MD_CTX_new());
            EVP_DigestInit_ex(client.sha1.get(), EVP_sha1(), nullptr);
        }
        epoll_event interest{EPOLLOUT, {.u64 = i}};
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, client.socket, &interest);
    }

    void AskAgainLater(std::size_t i) {
        StormClient& client = m_clients[i];
        if (client.socket >= 0) ::close(client.socket);
        client.socket = -1;
        client.phase = StormClient::Phase::Waiting;
        client.askAt = Clock::now() + kBackOff + std::chrono::milliseconds(m_random() % kBackOffJitterMs);
    }

    // Reads what the socket has; true when the client came to hold the whole file.
    bool Read(std::size_t i, std::vector<char>& buffer, StormResult& result) {
        StormClient& client = m_clients[i];
        for (;;) {
            const ssize_t got = ::recv(client.socket, buffer.data(), buffer.size(), 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            if (got <= 0) return Ended(i, result);
            const char* bytes = buffer.data();
            std::size_t length = static_cast<std::size_t>(got);
            if (client.phase == StormClient::Phase::Head) {
                client.head.append(bytes, length);
                const std::size_t end = client.head.find("\r\n\r\n");
                if (end == std::string::npos) {
                    if (client.head.size() > kHeadLimit) return Ended(i, result);
                    continue;
                }
                ParseHead(client);
                client.phase = StormClient::Phase::Body;
                const std::string rest = client.head.substr(end + 4);
                Body(client, rest.data(), rest.size());
            } else {
                Body(client, bytes, length);
            }
            if (client.status == 200 && client.bodyBytes >= m_size) return Ended(i, result);
        }
    }

    void ParseHead(StormClient& client) {
        std::sscanf(client.head.c_str(), "HTTP/%*d.%*d %d", &client.status);
        std::string lower = client.head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::size_t field = lower.find("\r\ncontent-length:");
        if (field != std::string::npos) client.contentLength = std::strtoull(lower.c_str() + field + 17, nullptr, 10);
    }

    void Body(StormClient& client, const char* bytes, std::size_t length) {
        client.bodyBytes += length;
        if (client.sha1 && client.status == 200) EVP_DigestUpdate(client.sha1.get(), bytes, length);
    }

    // The answer is over (the file read whole, the connection ended, or a head too long): true when
    // the client now holds the file, else it asks again later.
    bool Ended(std::size_t i, StormResult& result) {
        StormClient& client = m_clients[i];
        if (client.status == 200 && client.bodyBytes == m_size && client.contentLength == m_size) {
            if (client.sha1) {
                unsigned char digest[EVP_MAX_MD_SIZE];
                unsigned int digestLength = 0;
                EVP_DigestFinal_ex(client.sha1.get(), digest, &digestLength);
                char text[2 * EVP_MAX_MD_SIZE + 1] = {};
                for (unsigned int b = 0; b < digestLength; ++b) std::snprintf(text + 2 * b, 3, "%02x", digest[b]);
                ++result.sha1Checked;
                if (m_sha1 != text) ++result.sha1Wrong;
            }
            ::close(client.socket);
            client.socket = -1;
            client.phase = StormClient::Phase::Done;
            ++result.whole;
            return true;
        }
        if (client.status == 200 && client.contentLength != m_size) ++result.wrongLength;
        else if (client.status == 200) ++result.cut;
        else if (client.status == 404) ++result.notFound;
        else if (client.status != 0) ++result.otherAnswers;
        else ++result.connectionFailures;
        AskAgainLater(i);
        return false;
    }

    std::uint16_t m_port;
    const std::string& m_request;
    std::uint64_t m_size;
    const std::string& m_sha1;
    std::vector<int> m_indexes;
    Clock::time_point m_start;
    Clock::time_point m_deadline;
    std::vector<StormClient> m_clients;
    std::minstd_rand m_random;
    int m_epoll = -1;
};

StormResult Storm(std::uint16_t port, const std::string& request, int clients, std::uint64_t size,
                  const std::string& sha1, std::chrono::seconds limit) {
    const auto start = Clock::now();
    const auto deadline = start + limit;
    std::vector<StormResult> results(kClientThreads);
    std::vector<std::vector<double>> finished(kClientThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kClientThreads; ++t) {
        std::vector<int> indexes;
        for (int i = t; i < clients; i += kClientThreads) indexes.push_back(i);
        if (indexes.empty()) continue;
        threads.emplace_back([&, t, indexes]() mutable {
            StormThread thread(port, request, size, sha1, std::move(indexes), start, deadline);
            finished[t] = thread.Run(results[t]);
        });
    }
    for (std::thread& thread : threads) thread.join();
    StormResult total;
    std::vector<double> times;
    for (int t = 0; t < kClientThreads; ++t) {
        const StormResult& part = results[t];
        total.whole += part.whole;
        total.sha1Checked += part.sha1Checked;
        total.sha1Wrong += part.sha1Wrong;
        total.wrongLength += part.wrongLength;
        total.cut += part.cut;
        total.notFound += part.notFound;
        total.otherAnswers += part.otherAnswers;
        total.connectionFailures += part.connectionFailures;
        times.insert(times.end(), finished[t].begin(), finished[t].end());
    }
    if (!times.empty()) total.firstSeconds = *std::min_element(times.begin(), times.end());
    if (total.whole == clients) total.allSeconds = *std::max_element(times.begin(), times.end());
    return total;
}

struct ServerFigures {
    StormResult storm;
    std::uint64_t upstreamBytes = 0;
    double peakMiB = 0;
};

void Print(const char* name, const ServerFigures& figures, int clients, const std::string& upstreamRequests) {
    const StormResult& s = figures.storm;
    char all[32] = "(never)";
    if (s.allSeconds >= 0) std::snprintf(all, sizeof all, "%.2f", s.allSeconds);
    std::printf("%-5s all %d clients hold the file after %s s (the first after %.2f s); %d of %d whole, SHA-1 checked "
                "%d (%d wrong); answers 404 %d, other %d, 200 of a wrong length %d, cut %d, connections failed %d; "
                "fetched upstream %.1f MB (%s); peak resident memory %.1f MiB\n",
                name, clients, all, s.firstSeconds,
                s.whole, clients, s.sha1Checked, s.sha1Wrong, s.notFound, s.otherAnswers, s.wrongLength, s.cut,
                s.connectionFailures, figures.upstreamBytes / 1e6, upstreamRequests.c_str(), figures.peakMiB);
}

std::string RequestsText(const std::map<std::string, int>& requests) {
    std::string text;
    for (const auto& [line, count] : requests) text += (text.empty() ? "" : ", ") + std::to_string(count) + "x " + line;
    return text;
}

bool Whole(const ServerFigures& figures, int clients) {
    return figures.storm.whole == clients && figures.storm.sha1Wrong == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
    const std::string servers = argc > 3 ? argv[3] : "relay,squid";
    const char* limitText = std::getenv("MISS_STORM_TIME_LIMIT");
    const std::chrono::seconds limit(limitText ? std::atoi(limitText) : 1200);
    if (clients <= 0 || mib == 0 || limit.count() <= 0) {
        std::fprintf(stderr, "usage: miss-storm [CLIENTS] [MIB] [relay|squid|relay,squid]\n");
        return 2;
    }
    RaiseDescriptorLimit(2 * clients + 64);
    ::signal(SIGPIPE, SIG_IGN);

    const std::string content = Content(mib * kMiB);
    const std::string sha1 = Sha1Text(content);
    BenchRelay parent({});
    const std::string downloads = parent.Folder() + "/wwwroot/vtmirror/downloads/";
    WriteFile(downloads + "sha1/" + sha1, content);
    const std::string list =
        "+\n12\nhttp://site.invalid/1.bin\nsize:" + std::to_string(content.size()) + "\nsha1:" + sha1 + "\n";
    WriteFile(parent.Folder() + "/list.tmp", list);
    std::filesystem::create_directories(parent.Folder() + "/storage/Mirror Server/inbox");
    std::filesystem::rename(parent.Folder() + "/list.tmp", parent.Folder() + "/storage/Mirror Server/inbox/dl_12");
    for (int i = 0; i < 1200 && !std::filesystem::exists(downloads + "ActionURLs/dl_12"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (Exchange(parent.Port(), std::string("GET ") + kTarget + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
            .rfind("HTTP/1.0 200 ", 0) != 0)
        Fail("the parent does not serve the file");
    std::printf("%d clients, one file of %llu MiB (SHA-1 %s), back-off 1 to 1.5 s, %d client threads\n", clients,
                static_cast<unsigned long long>(mib), sha1.c_str(), kClientThreads);
    std::fflush(stdout);

    std::optional<ServerFigures> relay, squid;
    if (servers.find("relay") != std::string::npos) {
        CountingForwarder upstream(parent.Port());
        BenchRelay child({{"__Relay_Control_Server1", "http://127.0.0.1:" + std::to_string(upstream.Port())}});
        const std::string request = std::string("GET ") + kTarget + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        relay.emplace();
        relay->storm = Storm(child.Port(), request, clients, content.size(), sha1, limit);
        relay->upstreamBytes = upstream.BytesFromUpstream();
        relay->peakMiB = PeakResidentMiB(child.Pid());
        Print("relay", *relay, clients, RequestsText(upstream.Requests()));
        std::fflush(stdout);
    }
    if (servers.find("squid") != std::string::npos) {
        CountingForwarder upstream(parent.Port());
        CachingSquid proxy;
        const std::string origin = "127.0.0.1:" + std::to_string(upstream.Port());
        const std::string request =
            "GET http://" + origin + kTarget + " HTTP/1.0\r\nHost: " + origin + "\r\n\r\n";
        squid.emplace();
        squid->storm = Storm(proxy.Port(), request, clients, content.size(), sha1, limit);
        squid->upstreamBytes = upstream.BytesFromUpstream();
        squid->peakMiB = PeakResidentMiB(proxy.Pid());
        Print("squid", *squid, clients, RequestsText(upstream.Requests()));
        std::string codes;
        for (const auto& [code, count] : proxy.ResultCodes(clients + 1)) codes += " " + code + " " + std::to_string(count);
        std::printf("squid result codes:%s\n", codes.c_str());
    }
    if (relay && squid)
        std::printf("ratios relay / squid: time until all hold the file %.2f, bytes fetched upstream %.2f, peak "
                    "resident memory %.2f\n",
                    relay->storm.allSeconds > 0 && squid->storm.allSeconds > 0
                        ? relay->storm.allSeconds / squid->storm.allSeconds
                        : 0.0,
                    squid->upstreamBytes ? double(relay->upstreamBytes) / squid->upstreamBytes : 0.0,
                    squid->peakMiB > 0 ? relay->peakMiB / squid->peakMiB : 0.0);
    return (!relay || Whole(*relay, clients)) && (!squid || Whole(*squid, clients)) ? 0 : 1;
}
