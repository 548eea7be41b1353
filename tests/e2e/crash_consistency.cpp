/*
 * Supports the crash-consistency runs: a seeded schedule chooses when the relay is killed, client
 * threads keep sending requests, and a tally gathers what was lost, duplicated or damaged. The
 * seed comes from KVR_CRASH_SEED or random_device and is mixed with the road name, so each road
 * gets its own reproducible stream of pauses. KillRepeatedly kills and restarts the relay as often
 * as KVR_CRASH_KILLS asks. ExchangeFrom sends requests from a chosen local address, and
 * DatabaseIntegrity reads SQLite's integrity check. The tally is shared by the threads and locked
 * on each update, and the summary goes to stdout and optionally to a file.
 */
#include "e2e/crash_consistency.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

std::uint64_t SeedFromEnvironment() {
    // A non-empty variable is read in base 10; an empty one counts as unset.
    if (const char* text = std::getenv("KVR_CRASH_SEED"); text && *text) return std::strtoull(text, nullptr, 10);
    // Two 32-bit random_device draws make up the high and low halves of a 64-bit seed.
    return std::random_device()() * 0x100000000ull + std::random_device()();
}

int KillsFromEnvironment() {
    if (const char* text = std::getenv("KVR_CRASH_KILLS"); text && *text) return std::atoi(text);
    return 4;
}

// The road's own stream of moments: the seed mixed with the road's name.
std::uint64_t RoadSeed(std::uint64_t seed, const std::string& road) {
    std::uint64_t mixed = seed;
    // A multiply-then-xor step over each byte of the name, so two roads with the same seed get
    // different streams.
    for (char c : road) mixed = mixed * 1099511628211ull ^ static_cast<unsigned char>(c);
    return mixed;
}

}  // namespace

void CrashTally::Fault(std::size_t CrashTally::*counter, const std::string& finding) {
    std::lock_guard<std::mutex> guard(lock);
    ++(this->*counter);
    // Each fault is counted, but only the first 50 findings are kept as text, which bounds the
    // report.
    if (findings.size() < 50) findings.push_back(finding);
}

void CrashTally::Count(std::size_t CrashTally::*counter) {
    std::lock_guard<std::mutex> guard(lock);
    ++(this->*counter);
}

bool CrashTally::Clean() const {
    // Plain duplicates and lost registrations are tolerated; only those outside the window or
    // beyond the bound, and lost, torn or wrong results, make a run unclean.
    return lost == 0 && duplicatesOutsideWindow == 0 && registrationsBeyondBound == 0 && tornFiles == 0 &&
           wrongHashes == 0;
}

std::string SummaryLine(const CrashTally& tally) {
    std::ostringstream line;
    line << "crash " << tally.road << ": seed " << tally.seed << ", kills " << tally.kills << ", acknowledged "
         << tally.acknowledged << ", lost " << tally.lost << ", duplicates " << tally.duplicates
         << " (outside window " << tally.duplicatesOutsideWindow << "), registrations lost "
         << tally.registrationsLost << " (beyond write period " << tally.registrationsBeyondBound
         << "), torn files " << tally.tornFiles << ", wrong SHA-1 hand-outs " << tally.wrongHashes;
    return line.str();
}

void PublishSummary(const CrashTally& tally) {
    const std::string line = SummaryLine(tally);
    std::cout << line << std::endl;
    // The line is appended, so several roads can write to one summary file.
    if (const char* file = std::getenv("KVR_CRASH_SUMMARY"); file && *file) std::ofstream(file, std::ios::app) << line << "\n";
}

std::string FindingsText(const CrashTally& tally) {
    std::string text = SummaryLine(tally) + "\n";
    for (const std::string& finding : tally.findings) text += "  " + finding + "\n";
    return text;
}

CrashSchedule::CrashSchedule(const std::string& road)
    : m_seed(SeedFromEnvironment()), m_kills(KillsFromEnvironment()), m_random(RoadSeed(m_seed, road)) {
    // The seed is printed so that setting KVR_CRASH_SEED to it replays the same schedule.
    std::cout << "crash " << road << ": seed " << m_seed << " (KVR_CRASH_SEED=" << m_seed << " replays it), "
              << m_kills << " kills" << std::endl;
}

std::chrono::milliseconds CrashSchedule::Pause(std::chrono::milliseconds shortest, std::chrono::milliseconds longest) {
    // The generator is shared between threads, so each draw is taken under the lock.
    std::lock_guard<std::mutex> lock(m_lock);
    // Both bounds are inclusive, in whole milliseconds.
    return std::chrono::milliseconds(
        std::uniform_int_distribution<std::int64_t>(shortest.count(), longest.count())(m_random));
}

ClientCrowd::ClientCrowd(int count, std::function<void(int client)> work) {
    // Each thread calls work with its own index again and again until Stop sets the flag.
    for (int client = 0; client < count; ++client)
        m_threads.emplace_back([this, client, work] {
            while (!m_stop) work(client);
        });
}

// Stop must run before the crowd's threads are destroyed, since it is the only place they are
// joined.
void ClientCrowd::Stop() {
    m_stop = true;
    for (std::thread& thread : m_threads)
        if (thread.joinable()) thread.join();
}

bool KillRepeatedly(RelayProcess& relay, CrashSchedule& schedule, RelayRuns& runs, CrashTally& tally,
                    std::chrono::milliseconds shortest, std::chrono::milliseconds longest,
                    const std::function<void(int kill)>& afterKill) {
    for (int kill = 0; kill < schedule.Kills(); ++kill) {
        // The wait before each kill is random, so the kill lands at a different point of the
        // client traffic.
        std::this_thread::sleep_for(schedule.Pause(shortest, longest));
        relay.Kill();
        ++tally.kills;
        // afterKill runs while the relay is down, before runs.Next and the restart.
        afterKill(kill);
        runs.Next();
        relay.Start();
        if (!relay.AwaitProbe()) {
            // A relay that does not answer its probe after a restart ends the series; its console
            // and log go into the finding.
            tally.Fault(&CrashTally::tornFiles, "the relay did not start again after kill " + std::to_string(kill + 1) +
                                                    ":\n" + relay.Console() + relay.Log());
            return false;
        }
    }
    // One more pause lets clients work against the last run before the caller checks the results.
    std::this_thread::sleep_for(schedule.Pause(shortest, longest));
    return true;
}

std::string ExchangeFrom(const char* from, std::uint16_t port, const std::string& request,
                         std::chrono::milliseconds limit) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return "";
    timeval timeout{};
    // 2500 ms becomes tv_sec 2 and tv_usec 500000; the same timeout applies to sending and
    // receiving.
    timeout.tv_sec = static_cast<time_t>(limit.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    // Binding to `from` before connecting makes the request arrive from that loopback address; if
    // either step fails the reply stays empty.
    if (::bind(socket, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
        ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        bool sent = true;
        for (std::size_t done = 0; done < request.size();) {
            // MSG_NOSIGNAL makes a closed peer show up as a failed send rather than raising
            // SIGPIPE.
            const ssize_t n = ::send(socket, request.data() + done, request.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                sent = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        char buffer[16384];
        if (sent)
            for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, got);
    }
    ::close(socket);
    return reply;
}

std::string DatabaseIntegrity(const std::string& path) {
    sqlite3* database = nullptr;
    // The file is opened read-write without create, so a missing database is reported as an error
    // instead of being made.
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // When open fails, the handle may still be set and carries the message; it is closed
        // either way.
        const std::string error = database ? sqlite3_errmsg(database) : "cannot open";
        sqlite3_close(database);
        return error;
    }
    std::string answer;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK) {
        answer = sqlite3_errmsg(database);
    } else {
        // Every row of the check is joined with "; "; a sound database gives the single row "ok".
        for (int step; (step = sqlite3_step(statement)) == SQLITE_ROW;) {
            if (!answer.empty()) answer += "; ";
            answer += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return answer;
}
