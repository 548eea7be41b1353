#include "foundation/locked_counters.h"

#include <limits>

#include "foundation/directory_iterator.h"

namespace {

std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Whether `have` and `more` together pass `limit`, without overflowing.
bool Passes(std::uint64_t have, std::uint64_t more, std::uint64_t limit) {
    return more > limit || have > limit - more;
}

}  // namespace

LockedCounters::Counts& LockedCounters::Counts::operator+=(const Counts& more) {
    files = SaturatingSum(files, more.files);
    bytes = SaturatingSum(bytes, more.bytes);
    underscored = SaturatingSum(underscored, more.underscored);
    return *this;
}

LockedCounters::Reservation::~Reservation() {
    if (m_owner) m_owner->GiveBack(m_files, m_bytes);
}

std::uint64_t LockedCounters::GetFileCount() {
    CriticalSectionGuard guard(m_counterLock);
    return m_counts.files;
}

std::uint64_t LockedCounters::GetTotalBytes() {
    CriticalSectionGuard guard(m_counterLock);
    return m_counts.bytes;
}

std::uint64_t LockedCounters::GetUnderscoreCount() {
    CriticalSectionGuard guard(m_counterLock);
    return m_counts.underscored;
}

bool LockedCounters::IsOverLimits(const FileLocation& directory, std::uint64_t maxCount,
                                  std::uint64_t maxBytes) {
    return IsOverLimits(CountedDirectories{{directory}}, maxCount, maxBytes);
}

bool LockedCounters::IsOverLimits(const CountedDirectories& directories, std::uint64_t maxCount,
                                  std::uint64_t maxBytes) {
    Refresh(directories);
    CriticalSectionGuard guard(m_counterLock);
    return m_counts.files > maxCount || m_counts.bytes > maxBytes;
}

std::optional<LockedCounters::Reservation> LockedCounters::TryReserve(const CountedDirectories& directories,
                                                                      std::uint64_t maxCount, std::uint64_t maxBytes,
                                                                      std::uint64_t files, std::uint64_t bytes) {
    Refresh(directories);
    CriticalSectionGuard guard(m_counterLock);
    if ((files != 0 && Passes(m_counts.files, files, maxCount)) || (bytes != 0 && Passes(m_counts.bytes, bytes, maxBytes)))
        return std::nullopt;
    const Counts taken{.files = files, .bytes = bytes};
    m_counts += taken;
    m_held += taken;
    m_takenDuringCount += taken;
    return std::optional<Reservation>(std::in_place, *this, files, bytes);
}

// A caller that finds another one counting answers from the previous count rather than wait for a
// full listing of the directories; only before the first count is there nothing to answer from.
void LockedCounters::Refresh(const CountedDirectories& directories) {
    CriticalSectionLock refresh = TryLockCriticalSection(m_refreshLock);
    if (!refresh) {
        {
            CriticalSectionGuard guard(m_counterLock);
            if (m_counted) return;
        }
        refresh = LockCriticalSection(m_refreshLock);
    }
    Counts pending;
    {
        CriticalSectionGuard guard(m_counterLock);
        if (m_counted && m_sinceRefresh.GetElapsed() <= kRefreshPeriod) return;
        pending = m_held;
        m_takenDuringCount = Counts();
    }
    Counts counts;
    for (const CountedDirectory& directory : directories) CountEntries(directory, counts);
    CriticalSectionGuard guard(m_counterLock);
    // The room held when the listing began may not be on the disk yet, and the room taken while it
    // ran may have been missed by it.
    pending += m_takenDuringCount;
    counts += pending;
    m_counts = counts;
    m_sinceRefresh.Reset();
    m_sinceRefresh.Start();
    m_counted = true;
}

void LockedCounters::CountEntries(const CountedDirectory& directory, Counts& counts) {
    for (DirectoryScan scan(directory.location); scan.IsValid(); scan.Next()) {
        const DirectoryEntry& entry = scan.Current();
        if (directory.wholeTree && entry.IsDirectory()) {
            if (!entry.IsReparsePoint()) CountEntries({entry.GetLocation(), true}, counts);
            continue;
        }
        counts += Counts{.files = 1,
                         .bytes = entry.GetSize(),
                         .underscored = entry.GetFileName().StartsWith("_", false) ? 1u : 0u};
    }
}

void LockedCounters::GiveBack(std::uint64_t files, std::uint64_t bytes) {
    CriticalSectionGuard guard(m_counterLock);
    m_held.files -= files;
    m_held.bytes -= bytes;
}
