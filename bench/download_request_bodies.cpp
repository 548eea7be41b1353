// download-request-bodies [ROUNDS] [SETTLE_SECONDS]: what large DownloadRequest bodies posted at once
// cost a running relay in memory, and whether it answers each of them and goes on serving.
//
// Each round starts a fresh relay of this build (`kvrrelay -d`, bench_relay.h) whose parent
// ("__Relay_Control_Server1") is a parent scripted in this program: it answers every DownloadRequest
// post 200 with an empty list ("0") and counts the targets posted to it, and how many of them it had
// seen before. Then N clients (ROUNDS, default "1,4,16,64") at once each post a body just under
// 16 MiB: 322,559 action-only targets ("aid=<7 digits>,index=null,sha1=null,size=null,url=null",
// the shortest line an ordinary child writes), the version line included 16,773,070 bytes. Client k
// posts body k mod 27, each body its own 322,559 actions (27 bodies use up the 7-digit action ids),
// so up to 27 clients post different bodies and the rest repeat one. Every client sends while it
// reads, so an answer that comes before the body was read is taken as it comes.
//
// Printed per round: the answers (200 with every target answered in order, 503, anything else),
// the time until the last answer, the relay's resident memory at the start, its peak growth over the
// round (VmHWM, read at its end: the posts and what the relay then does with them, its exchange with
// the parent included), its memory 1 s and SETTLE_SECONDS (30) after the last answer, the relay's
// answer to a probe GET afterwards, the targets its parent had been asked for by then (and of them repeats), the
// time the relay then takes to stop (SIGTERM until it ended; killed after 300 s), and the load average
// before and after. The relay's working folders are removed at the end. Exits 1 when an answer is
// neither a whole 200 nor a 503, when the relay stops serving or when it had to be killed.
//
// DOWNLOAD_REQUEST_BODIES_MEMORY_LIMIT_MIB (default 12288) is the address space the relays may take
// (RLIMIT_AS, inherited): a relay that would take more fails its allocations rather than the
// machine, which other people share.

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench_relay.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTargetsPerBody = 322'559;
constexpr std::uint32_t kFirstAction = 1'000'000;
constexpr int kDistinctBodies = 27;  // 1,000,000 + 27 * 322,559 - 1 is the largest 7-digit id used
constexpr const char* kPath = "/cgi-bin/DownloadRequest";
// A relay that has not stopped this long after SIGTERM is killed.
constexpr std::chrono::seconds kStopLimit{300};

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

std::uint32_t ActionOf(int body, std::size_t target) {
    return kFirstAction + static_cast<std::uint32_t>(body % kDistinctBodies * kTargetsPerBody + target);
}

std::string Body(int body) {
    std::string text = "0\n";
    text.reserve(2 + kTargetsPerBody * 52);
    for (std::size_t target = 0; target < kTargetsPerBody; ++target)
        text += "aid=" + std::to_string(ActionOf(body, target)) + ",index=null,sha1=null,size=null,url=null\n";
    return text;
}

double StatusNumber(pid_t process, const char* name) { return ProcessStatusNumber(process, name) / 1024; }

double LoadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// The parent: a scripted server (loopback_bench.h) that counts the target lines of each body posted
// to it and answers 200 with an empty response list.
class CountingParent {
  public:
    CountingParent() : m_server([this](const std::string& request) { return Answer(request); }) {}
    CountingParent(const CountingParent&) = delete;
    CountingParent& operator=(const CountingParent&) = delete;

    std::string URL() const { return m_server.Base() + "/"; }
    // Targets posted so far, and of them those posted before.
    std::pair<std::uint64_t, std::uint64_t> Counts() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return {m_targets, m_repeats};
    }

  private:
    std::string Answer(const std::string& request) {
        std::istringstream lines(request.substr(request.find("\r\n\r\n") + 4));
        std::string line;
        std::getline(lines, line);  // the version
        std::lock_guard<std::mutex> lock(m_lock);
        while (std::getline(lines, line)) {
            if (line.empty()) continue;
            ++m_targets;
            if (!m_seen.insert(std::hash<std::string>()(line)).second) ++m_repeats;
        }
        return "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n0\n";
    }

    mutable std::mutex m_lock;
    std::uint64_t m_targets = 0;
    std::uint64_t m_repeats = 0;
    std::unordered_set<std::size_t> m_seen;
    ScriptedServer m_server;  // last: it goes first, with the threads that answer
};

// Sends the request while it reads what comes back, until the relay closes; the reply.
std::string PostWhileReading(std::uint16_t port, const std::string& head, const std::string& body) {
    const int client = Connect(port);
    if (client < 0) return "";
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    std::string reply;
    std::size_t sent = 0;
    const std::size_t total = head.size() + body.size();
    char buffer[65536];
    for (;;) {
        pollfd entry{client, static_cast<short>(POLLIN | (sent < total ? POLLOUT : 0)), 0};
        if (::poll(&entry, 1, 600'000) != 1) break;
        if (entry.revents & POLLOUT) {
            const std::string& part = sent < head.size() ? head : body;
            const std::size_t offset = sent < head.size() ? sent : sent - head.size();
            const ssize_t count = ::send(client, part.data() + offset, part.size() - offset, MSG_NOSIGNAL);
            if (count > 0)
                sent += static_cast<std::size_t>(count);
            else if (errno != EAGAIN)
                sent = total;  // the relay no longer reads: only its answer is left to take
        }
        if (entry.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got > 0)
                reply.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EAGAIN)
                break;
        }
    }
    ::close(client);
    return reply;
}

// A 200 whose body answers every target of the body, in order (the relay holds none of the actions,
// so each is InProcess).
bool AnswersEveryTargetInOrder(const std::string& reply, int body) {
    const std::size_t start = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.1 200 ", 0) != 0 || start == std::string::npos) return false;
    std::size_t position = start + 4;
    if (reply.compare(position, 2, "0\n") != 0) return false;
    position += 2;
    for (std::size_t target = 0; target < kTargetsPerBody; ++target) {
        const std::string line =
            "aid=" + std::to_string(ActionOf(body, target)) + ",index=null,hash=null,status=InProcess\n";
        if (reply.compare(position, line.size(), line) != 0) return false;
        position += line.size();
    }
    return position == reply.size();
}

// An answer other than a whole 200 or a 503, in a line: its status line and what its body holds.
std::string Describe(const std::string& reply) {
    if (reply.empty()) return "no answer";
    const std::size_t start = reply.find("\r\n\r\n");
    const std::string status = reply.substr(0, reply.find("\r\n"));
    if (start == std::string::npos) return status + " (cut in its head)";
    const std::string body = reply.substr(start + 4);
    if (reply.rfind("HTTP/1.1 200 ", 0) == 0)
        return status + ", " + std::to_string(std::count(body.begin(), body.end(), '\n') - 1) + " of " +
               std::to_string(kTargetsPerBody) + " targets answered";
    return status + ": " + body.substr(0, 80);
}

struct Round {
    int bodies = 0;
    int whole = 0;
    int busy = 0;
    std::vector<std::string> others;
    double lastAnswerSeconds = 0;
    double startMiB = 0;
    double peakMiB = 0;
    double afterOneSecondMiB = 0;
    double settledMiB = 0;
    bool servesAfter = false;
    double stopSeconds = 0;
    bool stoppedByItself = true;
    std::pair<std::uint64_t, std::uint64_t> parentTargets;
    double loadBefore = 0;
    double loadAfter = 0;
};

Round RunRound(int bodies, const std::vector<std::string>& texts, int settleSeconds) {
    Round round;
    round.bodies = bodies;
    round.loadBefore = LoadAverage();
    CountingParent parent;
    auto owned = std::make_unique<BenchRelay>(std::vector<std::pair<std::string, std::string>>{
        {"__Relay_Control_Server1", parent.URL()}});
    const BenchRelay& relay = *owned;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    round.startMiB = StatusNumber(relay.Pid(), "VmRSS");

    std::vector<std::string> replies(static_cast<std::size_t>(bodies));
    std::vector<std::thread> clients;
    const Clock::time_point start = Clock::now();
    for (int client = 0; client < bodies; ++client) {
        clients.emplace_back([&, client] {
            const std::string& body = texts[static_cast<std::size_t>(client % kDistinctBodies)];
            const std::string head = std::string("POST ") + kPath + " HTTP/1.0\r\nHost: bench\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n";
            replies[static_cast<std::size_t>(client)] = PostWhileReading(relay.Port(), head, body);
        });
    }
    for (std::thread& client : clients) client.join();
    round.lastAnswerSeconds = Seconds(Clock::now() - start);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    round.afterOneSecondMiB = StatusNumber(relay.Pid(), "VmRSS");
    std::this_thread::sleep_for(std::chrono::seconds(settleSeconds - 1));
    round.settledMiB = StatusNumber(relay.Pid(), "VmRSS");
    round.peakMiB = StatusNumber(relay.Pid(), "VmHWM");
    round.servesAfter = Exchange(relay.Port(), BenchRelay::kProbe).rfind("HTTP/1.0 200 ", 0) == 0;
    round.parentTargets = parent.Counts();
    round.loadAfter = LoadAverage();
    const Clock::time_point stopping = Clock::now();
    round.stoppedByItself = owned->Stop(kStopLimit);
    round.stopSeconds = Seconds(Clock::now() - stopping);
    owned.reset();

    for (int client = 0; client < bodies; ++client) {
        const std::string& reply = replies[static_cast<std::size_t>(client)];
        if (AnswersEveryTargetInOrder(reply, client))
            ++round.whole;
        else if (reply.rfind("HTTP/1.1 503 ", 0) == 0)
            ++round.busy;
        else
            round.others.push_back(Describe(reply));
    }
    return round;
}

void Print(const Round& round) {
    std::printf("%3d | %3d | %3d | %3zu | %7.1f s | %7.1f | %+8.1f | %+8.1f | %+8.1f | %s | %.1f s%s | %llu (%llu repeats) | "
                "%.1f, %.1f\n",
                round.bodies, round.whole, round.busy, round.others.size(), round.lastAnswerSeconds, round.startMiB,
                round.peakMiB - round.startMiB, round.afterOneSecondMiB - round.startMiB,
                round.settledMiB - round.startMiB, round.servesAfter ? "yes" : "NO", round.stopSeconds,
                round.stoppedByItself ? "" : ", killed",
                static_cast<unsigned long long>(round.parentTargets.first),
                static_cast<unsigned long long>(round.parentTargets.second), round.loadBefore, round.loadAfter);
    std::map<std::string, int> kinds;
    for (const std::string& other : round.others) ++kinds[other];
    for (const auto& [other, count] : kinds) std::printf("    %d x %s\n", count, other.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> rounds;
    std::istringstream list(argc > 1 ? argv[1] : "1,4,16,64");
    for (std::string item; std::getline(list, item, ',');) rounds.push_back(std::atoi(item.c_str()));
    const int settleSeconds = argc > 2 ? std::atoi(argv[2]) : 30;
    if (rounds.empty() || settleSeconds < 1 ||
        std::any_of(rounds.begin(), rounds.end(), [](int bodies) { return bodies <= 0; })) {
        std::fprintf(stderr, "usage: download-request-bodies [ROUNDS, e.g. 1,4,16,64] [SETTLE_SECONDS]\n");
        return 2;
    }
    const char* limitSetting = std::getenv("DOWNLOAD_REQUEST_BODIES_MEMORY_LIMIT_MIB");
    const rlim_t limitMiB = limitSetting ? std::strtoull(limitSetting, nullptr, 10) : 12'288;
    const rlimit addressSpace{limitMiB << 20, limitMiB << 20};
    ::setrlimit(RLIMIT_AS, &addressSpace);
    RaiseDescriptorLimit(256);

    std::vector<std::string> texts;
    for (int body = 0; body < kDistinctBodies; ++body) texts.push_back(Body(body));
    std::printf("bodies of %zu targets, %zu bytes; relays limited to %llu MiB of address space\n", kTargetsPerBody,
                texts.front().size(), static_cast<unsigned long long>(limitMiB));
    std::printf("at once | 200 whole | 503 | other | last answer | start MiB | peak growth | after 1 s | after %d s "
                "| serves after | stopped in | parent asked for | load\n",
                settleSeconds);
    bool failed = false;
    for (int bodies : rounds) {
        const Round round = RunRound(bodies, texts, settleSeconds);
        Print(round);
        failed = failed || !round.others.empty() || !round.servesAfter || !round.stoppedByItself;
    }
    return failed ? 1 : 0;
}
