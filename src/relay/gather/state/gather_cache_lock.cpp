#include "relay/gather/state/gather_cache_lock.h"

GatherCacheLock& GatherCacheLock::Process() {
    static GatherCacheLock lock;
    return lock;
}

// An overdue share takes the cache alone first. The system's lock lets new shares past a thread that
// waits to be alone, but every share asked for meanwhile finds the clean-up overdue too and waits in
// the same way, so the shares held drain; whichever waiter comes first runs the clean-up, and the
// others find nothing owed.
std::shared_lock<std::shared_mutex> GatherCacheLock::Share(const CleanUp& cleanUp) {
    if (IsOverdue()) {
        const std::unique_lock<std::shared_mutex> alone(m_cache);
        if (TakeOwed()) cleanUp();
    }
    return std::shared_lock<std::shared_mutex>(m_cache);
}

bool GatherCacheLock::CleanUpUnlessShared(const CleanUp& cleanUp) {
    const std::unique_lock<std::shared_mutex> alone(m_cache, std::try_to_lock);
    if (!alone.owns_lock()) {
        MarkOwed();
        return false;
    }
    TakeOwed();
    cleanUp();
    return true;
}

bool GatherCacheLock::RunOwedCleanUp(const CleanUp& cleanUp) {
    {
        const std::lock_guard<std::mutex> guard(m_owedLock);
        if (!m_owedSince) return false;
    }
    return CleanUpUnlessShared(cleanUp);
}

bool GatherCacheLock::IsOverdue() {
    const std::lock_guard<std::mutex> guard(m_owedLock);
    return m_owedSince && m_clock() - *m_owedSince >= kMostCleanUpDelay;
}

// The first time counts: a clean-up put off again and again is as old as its first ask.
void GatherCacheLock::MarkOwed() {
    const std::lock_guard<std::mutex> guard(m_owedLock);
    if (!m_owedSince) m_owedSince = m_clock();
}

bool GatherCacheLock::TakeOwed() {
    const std::lock_guard<std::mutex> guard(m_owedLock);
    const bool owed = m_owedSince.has_value();
    m_owedSince.reset();
    return owed;
}
