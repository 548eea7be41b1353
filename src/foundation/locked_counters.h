// LockedCounters: the numbers of a buffer directory (its entries, their total size, and the entries
// whose names begin with "_"), counted at most once every five seconds, and the answer whether the
// directory is over its limits. The post-results plug-in refuses new posts while it is; the
// post-file plug-in admits an upload only while its folders are not, and then reserves the room the
// upload is still to fill (ReserveUnlessOver); the diagnostics page shows the numbers.
//
// Room reserved counts from that moment, so writers admitted within one five-second window are
// each counted at once: a recount adds the room still held, and the room taken while it ran, to
// what it finds on the disk. A writer keeps its reservation equal to what it has still to write
// (Reservation::ResizeTo after each write), so no byte counts twice for longer than it takes to write
// it and recount; room it gives back so is taken to be on the disk and counts on until a recount
// finds it. Room still held when a reservation goes was never written and stops counting at once.
//
// Shared by many threads: only one of them counts at a time, and the others answer from the last
// count instead of waiting for it (all but the first count: until one is done there is nothing to
// answer from, and they wait). Every member may be called from any thread; a Reservation may be
// resized or given back on any thread and must not outlive its counters.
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

    // Entries and bytes (Room{} is none).
    struct Room {
        std::uint64_t files;
        std::uint64_t bytes;
    };

    // Room held for files and bytes still to be written into the counted directories.
    class Reservation {
      public:
        Reservation(LockedCounters& owner, Room room) : m_owner(&owner), m_room(room) {}
        Reservation(Reservation&& other) noexcept : m_owner(other.m_owner), m_room(other.m_room) {
            other.m_owner = nullptr;
        }
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        Reservation& operator=(Reservation&&) = delete;
        // Gives back what is still held: it was never written, and stops counting at once.
        ~Reservation();

        const Room& Held() const { return m_room; }
        // Holds `room` from now on, whatever the limits: what this gives back has been written and
        // counts on until the next count; what it adds counts at once. Not on one moved from.
        void ResizeTo(Room room);

      private:
        LockedCounters* m_owner;
        Room m_room;
    };

    // Nothing counted yet: the first IsOverLimits or ReserveUnlessOver counts.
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
    // Room for `wanted`, unless the directories, with all room held and leaving out `own` (entries
    // and bytes there that belong to the one asking), hold more than maxCount entries or more than
    // maxBytes bytes, as IsOverLimits compares; none then. Room once granted may take the
    // directories past their limits: the next asker is refused. Counts afresh as IsOverLimits.
    std::optional<Reservation> ReserveUnlessOver(const CountedDirectories& directories,
                                                 std::uint64_t maxCount, std::uint64_t maxBytes, Room wanted,
                                                 Room own = {});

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
    // Under m_counterLock.
    void Take(const Counts& room);
    void Resize(const Room& from, const Room& to);
    void Withdraw(const Room& room);

    CriticalSection m_refreshLock;  // held by the one thread that counts
    Stopwatch m_sinceRefresh;       // under m_refreshLock
    CriticalSection m_counterLock;  // guards the members below
    bool m_counted = false;
    Counts m_counts;            // the last count, with the room taken since it began and written since
    Counts m_held;              // room taken and not given back
    Counts m_takenDuringCount;  // room taken since the running (or last) count began
};
