#include "relay/post/upload_admissions.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/const_data.h"
#include "foundation/clocks.h"
#include "foundation/file_operations.h"

namespace {

using Room = LockedCounters::Room;

}  // namespace

UploadAdmissions::Claim::~Claim() {
    if (m_owner) m_owner->Release(m_key, m_partial);
}

UploadAdmissions::Admission UploadAdmissions::Claim::Admit(const Limits& limits, std::uint64_t total) {
    return m_owner->Admit(m_key, m_partial, limits, total);
}

UploadAdmissions::UploadAdmissions(std::int64_t timeout, Clock clock, FreeSpaceReader freeSpace)
    : m_timeout(timeout),
      m_clock(clock ? std::move(clock) : Clock(GetMonotonicTime)),
      m_freeSpace(freeSpace ? std::move(freeSpace) : FreeSpaceReader(GetAvailableDiskSpace)) {}

// The key and the claim's own copy of the file are made before the claim is marked, so that nothing
// can fail between marking it and handing it out: a mark without a claim would keep the upload out
// for good.
std::optional<UploadAdmissions::Claim> UploadAdmissions::TryClaim(const PartialUploadFile& partial) {
    std::string key = partial.Location().GetPathString();
    PartialUploadFile copy = partial;
    std::lock_guard<std::mutex> guard(m_lock);
    Entry& entry = m_entries[key];
    if (entry.claimed) return std::nullopt;
    std::optional<Claim> claim(std::in_place, *this, std::move(key), std::move(copy));
    entry.claimed = true;
    entry.claim = ++m_claims;
    return claim;
}

void UploadAdmissions::Forget(const FileLocation& partial) {
    const std::string key = partial.GetPathString();
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_entries.find(key);
    if (found == m_entries.end() || found->second.claimed) return;
    EndLocked(found->second);
    m_entries.erase(found);
}

void UploadAdmissions::EndAbandoned() {
    const std::int64_t now = m_clock();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        EndExpiredLocked(now);
    }
    EndGone();
}

std::uint64_t UploadAdmissions::ReservedBytes() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_toCome;
}

UploadAdmissions::Seen UploadAdmissions::Look(const PartialUploadFile& partial) {
    return {.exists = partial.Exists(), .size = partial.Size()};
}

// What an upload still lacks: its bytes, and its file while it has none.
Room UploadAdmissions::StillToCome(const Seen& seen, std::uint64_t total) {
    return {.files = seen.exists ? 0u : 1u, .bytes = SaturatingSubtract64(total, seen.size)};
}

// The file and the free space are looked at, and the folders counted, outside the lock. What a new
// upload will reserve is added to m_toCome before the counters are asked, so that two uploads
// admitted at once cannot both take the same free space.
//
// Only what cannot fit even alone is refused as WillNotFit, which a client takes as final: room the
// others hold comes free as they finish or lapse, so an upload that needs it is told to come back
// (Overloaded). An upload let in is not stopped part-way for room the others hold either: a grown
// total is held to the free space alone.
UploadAdmissions::Admission UploadAdmissions::Admit(const std::string& key, const PartialUploadFile& partial,
                                                    const Limits& limits, std::uint64_t total) {
    const Seen seen = Look(partial);
    const Room wanted = StillToCome(seen, total);
    const std::uint64_t freeSpace = m_freeSpace(partial.Location().GetParent());
    const std::int64_t now = m_clock();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Entry& entry = m_entries.at(key);
        if (entry.admitted && ExpiredLocked(*entry.admitted, now)) EndLocked(entry);
        if (entry.admitted) {
            Admitted& admitted = *entry.admitted;
            if (wanted.bytes > admitted.room.Held().bytes && !FitsAlone(freeSpace, wanted.bytes))
                return Admission::WillNotFit;
            ResizeLocked(admitted, wanted);
            admitted.total = total;
            return Admission::Admitted;
        }
        if (!FitsAlone(freeSpace, wanted.bytes)) return Admission::WillNotFit;
        EndExpiredLocked(now);
        if (!FitsLocked(freeSpace, wanted.bytes)) return Admission::Overloaded;
        m_toCome += wanted.bytes;
    }
    std::optional<LockedCounters::Reservation> room = [&] {
        try {
            return limits.counters.ReserveUnlessOver(limits.folders, limits.maxCount, limits.maxBytes, wanted,
                                                     {.files = seen.exists ? 1u : 0u, .bytes = seen.size});
        } catch (...) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_toCome -= wanted.bytes;
            throw;
        }
    }();
    std::lock_guard<std::mutex> guard(m_lock);
    if (!room) {
        m_toCome -= wanted.bytes;
        return Admission::Overloaded;
    }
    m_entries.at(key).admitted.emplace(
        Admitted{.total = total, .size = seen.size, .lastProgress = now, .room = std::move(*room)});
    return Admission::Admitted;
}

// A file gone as its claim ends was finished and moved on, or failed and was deleted: either way what
// its reservation still held is given back as written, to count until the folders are counted again.
// A file that could not be looked at keeps its admission as it was, until it expires. While the claim
// is held nobody else changes the entry, so the file is looked at outside the lock.
void UploadAdmissions::Release(const std::string& key, const PartialUploadFile& partial) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_entries.find(key);
        if (found == m_entries.end()) return;
        if (!found->second.admitted) {
            m_entries.erase(found);
            return;
        }
    }
    std::optional<Seen> seen;
    try {
        seen = Look(partial);
    } catch (...) {
    }
    const std::int64_t now = m_clock();
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_entries.find(key);
    Entry& entry = found->second;
    entry.claimed = false;
    if (seen && !seen->exists) {
        ResizeLocked(*entry.admitted, {});
        EndLocked(entry);
        m_entries.erase(found);
    } else if (seen) {
        Admitted& admitted = *entry.admitted;
        const Room held = admitted.room.Held();
        const Room toCome = StillToCome(*seen, admitted.total);
        ResizeLocked(admitted, {.files = std::min(toCome.files, held.files),
                                .bytes = std::min(toCome.bytes, held.bytes)});
        if (seen->size > admitted.size) admitted.lastProgress = now;
        admitted.size = seen->size;
    }
}

bool UploadAdmissions::FitsAlone(std::uint64_t freeSpace, std::uint64_t bytes) {
    return SaturatingAdd64(bytes, kFreeSpaceMargin) <= freeSpace;
}

bool UploadAdmissions::FitsLocked(std::uint64_t freeSpace, std::uint64_t more) const {
    return SaturatingAdd64(SaturatingAdd64(m_toCome, more), kFreeSpaceMargin) <= freeSpace;
}

void UploadAdmissions::ResizeLocked(Admitted& admitted, Room room) {
    m_toCome = SaturatingAdd64(SaturatingSubtract64(m_toCome, admitted.room.Held().bytes), room.bytes);
    admitted.room.ResizeTo(room);
}

void UploadAdmissions::EndLocked(Entry& entry) {
    if (!entry.admitted) return;
    m_toCome = SaturatingSubtract64(m_toCome, entry.admitted->room.Held().bytes);
    entry.admitted.reset();
}

bool UploadAdmissions::ExpiredLocked(const Admitted& admitted, std::int64_t now) const {
    return m_timeout != 0 && now - admitted.lastProgress > m_timeout;
}

void UploadAdmissions::EndExpiredLocked(std::int64_t now) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Entry& entry = it->second;
        if (!entry.claimed && entry.admitted && ExpiredLocked(*entry.admitted, now)) EndLocked(entry);
        it = entry.claimed || entry.admitted ? std::next(it) : m_entries.erase(it);
    }
}

// A partial file removed by hand ends no claim and tells nobody: without this look its admission
// would hold the room until the time-out, and for good where there is none. The files are looked at
// outside the lock. A request that claimed the upload meanwhile may have written its file again, so
// only an upload that no claim has taken since (its claim number unchanged) loses its admission.
void UploadAdmissions::EndGone() {
    std::vector<std::pair<std::string, std::uint64_t>> unclaimed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& [key, entry] : m_entries)
            if (!entry.claimed && entry.admitted) unclaimed.emplace_back(key, entry.claim);
    }
    std::erase_if(unclaimed, [](const auto& upload) {
        return PartialUploadFile(FileLocation(upload.first.c_str())).Exists();
    });
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& [key, claim] : unclaimed) {
        const auto found = m_entries.find(key);
        if (found == m_entries.end() || found->second.claimed || found->second.claim != claim) continue;
        EndLocked(found->second);
        m_entries.erase(found);
    }
}
