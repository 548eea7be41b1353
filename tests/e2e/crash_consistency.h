// Crash consistency runs: a relay killed with SIGKILL at random moments while clients work through
// it, started again after each kill, and what it acknowledged checked afterwards. One run per road
// (crash_consistency_test.cpp); scripts/crash-consistency runs them with many kills.
//
// The moments come from a seeded generator: "KVR_CRASH_SEED" (a decimal number; a random one when
// unset) and the road's name give the same moments again, so a failing run can be replayed. The
// number of kills per road is "KVR_CRASH_KILLS" (4 when unset). Each road prints its seed when it
// starts and one summary line when it ends, to standard output and appended to the file
// "KVR_CRASH_SUMMARY" names (when set).
//
// "Acknowledged" is what the relay answered a client with success before the kill; what it had not
// acknowledged may be lost or arrive. A duplicate is allowed only in the at-least-once window: a kill
// came between the item's acknowledgement (or its first copy) and the later copy, which a later run
// of the relay sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/relay_process.h"

struct CrashTally {
    CrashTally(std::string roadName, std::uint64_t roadSeed) : road(std::move(roadName)), seed(roadSeed) {}

    std::string road;
    std::uint64_t seed = 0;
    int kills = 0;
    std::size_t acknowledged = 0;
    std::size_t lost = 0;                      // must stay 0
    std::size_t duplicates = 0;                // counted
    std::size_t duplicatesOutsideWindow = 0;   // must stay 0
    std::size_t registrationsLost = 0;         // within the write period: allowed
    std::size_t registrationsBeyondBound = 0;  // older than the write period: must stay 0
    std::size_t tornFiles = 0;                 // must stay 0
    std::size_t wrongHashes = 0;               // must stay 0
    std::vector<std::string> findings;         // a line for each fault, for the test's message

    // Counts, and keeps the finding; from any thread.
    void Fault(std::size_t CrashTally::*counter, const std::string& finding);
    // Counts what is no fault; from any thread.
    void Count(std::size_t CrashTally::*counter);
    bool Clean() const;

    std::mutex lock;
};

// "crash <road>: seed S, kills K, acknowledged A, lost L, duplicates D (outside window W),
// registrations lost R (beyond write period B), torn files T, wrong SHA-1 hand-outs H".
std::string SummaryLine(const CrashTally& tally);
// Prints the summary line and appends it to the "KVR_CRASH_SUMMARY" file.
void PublishSummary(const CrashTally& tally);
// The findings, one a line, for a failed expectation.
std::string FindingsText(const CrashTally& tally);

class CrashSchedule {
  public:
    // Reads the seed and the number of kills; prints the seed.
    explicit CrashSchedule(const std::string& road);

    std::uint64_t Seed() const { return m_seed; }
    int Kills() const { return m_kills; }
    // A pause drawn evenly from [shortest, longest].
    std::chrono::milliseconds Pause(std::chrono::milliseconds shortest, std::chrono::milliseconds longest);

  private:
    std::mutex m_lock;
    std::uint64_t m_seed;
    int m_kills;
    std::mt19937_64 m_random;
};

// Which run of the relay is under way: 0 until the first kill, then one more after each restart.
// Clients take the run with each request, so that a copy is known by the run that sent it.
class RelayRuns {
  public:
    int Current() const { return m_run.load(); }
    void Next() { ++m_run; }

  private:
    std::atomic<int> m_run{0};
};

// Clients working through a relay: `count` threads, each calling `work(client)` again and again until
// Stop (or destruction).
class ClientCrowd {
  public:
    ClientCrowd(int count, std::function<void(int client)> work);
    ~ClientCrowd() { Stop(); }
    ClientCrowd(const ClientCrowd&) = delete;
    ClientCrowd& operator=(const ClientCrowd&) = delete;
    void Stop();
    bool Stopping() const { return m_stop.load(); }

  private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The kills: for each, a pause drawn from [shortest, longest] while the clients work, SIGKILL,
// `afterKill(kill)` with the relay down (to read what it left on disk), a new start and its probe
// awaited; then one more pause, so that the last run works too. A relay that does not come back is a finding (in the tally's torn files, since its state
// no longer starts it) and ends the kills; false then.
bool KillRepeatedly(RelayProcess& relay, CrashSchedule& schedule, RelayRuns& runs, CrashTally& tally,
                    std::chrono::milliseconds shortest, std::chrono::milliseconds longest,
                    const std::function<void(int kill)>& afterKill);

// One HTTP exchange with the relay on 127.0.0.1 from the client address `from`, in 127.0.0.0/8 (one
// other than 127.0.0.1 where the relay must not take the client for its own agent): the whole reply,
// cut where a wait for more of it takes longer than `limit`; empty when nothing answered.
std::string ExchangeFrom(const char* from, std::uint16_t port, const std::string& request,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));

// The SQLite database answers "ok" to "PRAGMA integrity_check"; the answer otherwise. It is opened for
// writing, so that a journal a crash left is rolled back first, as the relay's next open does.
std::string DatabaseIntegrity(const std::string& path);
