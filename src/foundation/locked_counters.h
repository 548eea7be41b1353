// LockedCounters: the numbers of a buffer directory (its entries, their total size, and the entries
// whose names begin with "_"), counted at most once every five seconds, and the answer whether the
// directory is over its limits. The post-results plug-in refuses new posts while it is; the
// post-file plug-in takes room in its upload folders before it writes (TryReserve); the diagnostics
// page shows the numbers.
//
// Room taken by TryReserve counts from that moment, so writers that start within one five-second
// window cannot together pass the limits: a recount adds the room still held, and the room taken
// while it ran, to what it finds on the disk (bytes partly written are so counted twice until the
// next recount, never not at all). Room given back counts on until a recount finds its bytes.
//
// Shared by many threads: only one of them counts at a time, and the others answer from the last
// count instead of waiting for it (all but the first count: until one is done there is nothing to
// answer from, and they wait). Every member may be called from any thread; a Reservation may be
// given back on any thread and must not outlive its counters.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/file_location.h"
#include "foundation/critical_section.h"
#include "foundation/stopwatch.h"

class LockedCounters {
  public:
    static constexpr std::uint64_t kRefreshPeriod = 5'000'000;  // microseconds

    // A directory counted: its own entries, files and subdirectories alike (a subdirectory by its
    // own size, not its content); or, as a whole tree, every file in it and below it, the folders
    // themselves (and links to folders) not counted. A missing directory counts as empty.
    struct CountedDirectory {
        FileLocation location;
        bool wholeTree = false;
    };
    using CountedDirectories = std::vector<CountedDirectory>;

    // Room for files and bytes about to be written into the counted directories, held until it is
    // destroyed.
    class Reservation {
      public:
        Reservation(LockedCounters& owner, std::uint64_t files, std::uint64_t bytes)
            : m_owner(&owner), m_files(files), m_bytes(bytes) {}
        Reservation(Reservation&& other) noexcept
            : m_owner(other.m_owner), m_files(other.m_files), m_bytes(other.m_bytes) {
            other.m_owner = nullptr;
        }
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation();

      private:
        LockedCounters* m_owner;
        std::uint64_t m_files;
        std::uint64_t m_bytes;
    };

    // Nothing counted yet: the first IsOverLimits or TryReserve counts.
    LockedCounters() = default;
    LockedCounters(const LockedCounters&) = delete;
    LockedCounters& operator=(const LockedCounters&) = delete;

    std::uint64_t GetFileCount();
    std::uint64_t GetTotalBytes();
    std::uint64_t GetUnderscoreCount();

    // Whether the directory holds more than maxCount entries or more than maxBytes bytes, counting
    // afresh when the last count is older than kRefreshPeriod.
    bool IsOverLimits(const FileLocation& directory, std::uint64_t maxCount, std::uint64_t maxBytes);
    // The same over the entries of several directories together.
    bool IsOverLimits(const CountedDirectories& directories, std::uint64_t maxCount, std::uint64_t maxBytes);
    // Room for `files` more entries and `bytes` more bytes, while with them the directories hold no
    // more than maxCount entries and maxBytes bytes; none otherwise. Only a number that grows is
    // held to its limit: more bytes for entries already there are taken while the entries are over
    // theirs. Counts afresh as IsOverLimits.
    std::optional<Reservation> TryReserve(const CountedDirectories& directories, std::uint64_t maxCount,
                                          std::uint64_t maxBytes, std::uint64_t files, std::uint64_t bytes);

  private:
    struct Counts {
        std::uint64_t files = 0;
        std::uint64_t bytes = 0;
        std::uint64_t underscored = 0;

        // Saturating.
        Counts& operator+=(const Counts& more);
    };

    void Refresh(const CountedDirectories& directories);
    static void CountEntries(const CountedDirectory& directory, Counts& counts);
    void GiveBack(std::uint64_t files, std::uint64_t bytes);

    CriticalSection m_refreshLock;  // held by the one thread that counts
    Stopwatch m_sinceRefresh;       // under m_refreshLock
    CriticalSection m_counterLock;  // guards the members below
    bool m_counted = false;
    Counts m_counts;            // the last count, with the room taken since it began
    Counts m_held;              // room taken and not given back
    Counts m_takenDuringCount;  // room taken since the running (or last) count began
};
