#include "foundation/locked_counters.h"

#include "base/const_data.h"
#include "foundation/directory_iterator.h"

LockedCounters::Counts& LockedCounters::Counts::operator+=(const Counts& more) {
    files = SaturatingAdd64(files, more.files);
    bytes = SaturatingAdd64(bytes, more.bytes);
    underscored = SaturatingAdd64(underscored, more.underscored);
    return *this;
}

LockedCounters::Reservation::~Reservation() {
    if (m_owner) m_owner->Withdraw(m_room);
}

void LockedCounters::Reservation::ResizeTo(Room room) {
    m_owner->Resize(m_room, room);
    m_room = room;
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

std::optional<LockedCounters::Reservation> LockedCounters::ReserveUnlessOver(
    const CountedDirectories& directories, std::uint64_t maxCount, std::uint64_t maxBytes, Room wanted,
    Room own) {
    Refresh(directories);
    CriticalSectionGuard guard(m_counterLock);
    if (SaturatingSubtract64(m_counts.files, own.files) > maxCount ||
        SaturatingSubtract64(m_counts.bytes, own.bytes) > maxBytes)
        return std::nullopt;
    Take({.files = wanted.files, .bytes = wanted.bytes});
    return std::optional<Reservation>(std::in_place, *this, wanted);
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

void LockedCounters::Take(const Counts& room) {
    m_counts += room;
    m_held += room;
    m_takenDuringCount += room;
}

// What a writer gives back it has written: the disk holds it now, though the last count may not, so
// it stays in the counts until the next one.
void LockedCounters::Resize(const Room& from, const Room& to) {
    CriticalSectionGuard guard(m_counterLock);
    Take({.files = SaturatingSubtract64(to.files, from.files),
          .bytes = SaturatingSubtract64(to.bytes, from.bytes)});
    m_held.files = SaturatingSubtract64(m_held.files, SaturatingSubtract64(from.files, to.files));
    m_held.bytes = SaturatingSubtract64(m_held.bytes, SaturatingSubtract64(from.bytes, to.bytes));
}

// Room never written: the counts hold it (since it was taken, or through the count that began while
// it was held), the disk does not.
void LockedCounters::Withdraw(const Room& room) {
    CriticalSectionGuard guard(m_counterLock);
    m_held.files = SaturatingSubtract64(m_held.files, room.files);
    m_held.bytes = SaturatingSubtract64(m_held.bytes, room.bytes);
    m_counts.files = SaturatingSubtract64(m_counts.files, room.files);
    m_counts.bytes = SaturatingSubtract64(m_counts.bytes, room.bytes);
}
