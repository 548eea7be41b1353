/*
 * Keeps one shared, lock-guarded entry per upload key; Create and Lock mark it in use, stamp its
 * last use and hand out a LockedHashSet sharing that entry. The hold feeds bytes into the entry's
 * hash outside the lock, then either releases it (inUse cleared) or calls End, which takes it out
 * of the map through Finish.
 */
#include "relay/post/upload_hash_sets.h"

#include <iterator>

#include "foundation/clocks.h"
#include "relay/post/post_file_options_manager.h"

// An empty clock falls back to GetMonotonicTime.
HashSetMap::HashSetMap(Clock clock) : m_clock(clock ? std::move(clock) : Clock(GetMonotonicTime)) {}

// A client that starts an upload over at offset 0 gets a fresh hash; but while another request still
// feeds the old one, dropping it would let two requests write one upload at once.
std::unique_ptr<LockedHashSet> HashSetMap::Create(const std::string& key) {
    CriticalSectionGuard guard(m_lock);
    auto found = m_entries.find(key);
    if (found != m_entries.end() && found->second->inUse) throw LockedHashSetInUse();
    auto info = std::make_shared<HashSetInfo>();
    info->inUse = true;
    info->lastUse = m_clock();
    // Replaces any unheld earlier entry; a former hold still owns its own pointer, so its release
    // touches only the dropped entry.
    m_entries[key] = info;
    return std::make_unique<LockedHashSet>(*this, key, std::move(info));
}

std::unique_ptr<LockedHashSet> HashSetMap::Lock(const std::string& key) {
    CriticalSectionGuard guard(m_lock);
    auto found = m_entries.find(key);
    if (found == m_entries.end()) throw GUIDNotInHashMap();
    HashSetInfo& info = *found->second;
    if (info.inUse) throw LockedHashSetInUse();
    info.inUse = true;
    info.lastUse = m_clock();
    return std::make_unique<LockedHashSet>(*this, key, found->second);
}

DigestRecord HashSetMap::Finish(const std::string& key) {
    std::shared_ptr<HashSetInfo> info;
    {
        CriticalSectionGuard guard(m_lock);
        auto found = m_entries.find(key);
        if (found == m_entries.end()) throw GUIDNotInHashMap();
        // The moved pointer keeps the entry alive after the erase, so the digest is read outside
        // the lock.
        info = std::move(found->second);
        m_entries.erase(found);
        RemoveStaleEntries();
    }
    return info->hashes.GetContentHash()->GetDigest();
}

std::size_t HashSetMap::Count() {
    CriticalSectionGuard guard(m_lock);
    return m_entries.size();
}

// A hold releases its own entry, never whatever the key names by then.
void HashSetMap::Release(const std::shared_ptr<HashSetInfo>& info) {
    CriticalSectionGuard guard(m_lock);
    info->inUse = false;
}

void HashSetMap::RemoveStale() {
    CriticalSectionGuard guard(m_lock);
    RemoveStaleEntries();
}

void HashSetMap::RemoveStaleEntries() {
    const std::int64_t now = m_clock();
    const std::int64_t age = GetCleanupInterval();
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        const HashSetInfo& info = *entry->second;
        // Strictly older: with an interval of 10 and lastUse 5, the entry stays at now 15 and goes
        // at 16.
        entry = !info.inUse && info.lastUse + age < now ? m_entries.erase(entry) : std::next(entry);
    }
}

LockedHashSet::~LockedHashSet() {
    // After End the entry is already out of the map; only an unfinished hold clears inUse.
    if (!m_finished) m_map.Release(m_info);
}

void LockedHashSet::End() {
    m_info->tee->End();
    // If Finish throws, m_finished stays false and the destructor releases the entry.
    m_digest = m_map.Finish(m_key);
    m_finished = true;
}

const DigestRecord& LockedHashSet::GetDigest() const {
    if (!m_finished) throw HashCalculationNotFinished();
    return m_digest;
}
