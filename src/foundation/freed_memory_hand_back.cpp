#include "foundation/freed_memory_hand_back.h"

#include <limits>
#include <utility>

#include "foundation/clocks.h"

bool FreedMemorySchedule::Count(std::uint64_t freedBytes) {
    if (freedBytes < kLeastCountedBytes) return false;
    const bool wasDue = m_counted >= kTrimAfterBytes;
    m_counted += freedBytes;
    return !wasDue && m_counted >= kTrimAfterBytes;
}

std::optional<std::int64_t> FreedMemorySchedule::NextTrim() const {
    if (m_counted < kTrimAfterBytes) return std::nullopt;
    if (!m_lastTrim) return std::numeric_limits<std::int64_t>::min();
    return *m_lastTrim + kLeastMicrosecondsBetweenTrims;
}

bool FreedMemorySchedule::TakeTrim(std::int64_t now) {
    const std::optional<std::int64_t> due = NextTrim();
    if (!due || now < *due) return false;
    m_counted = 0;
    m_lastTrim = now;
    return true;
}

FreedMemoryHandBack::FreedMemoryHandBack(Event& stopEvent, std::function<void()> trim)
    : m_stopEvent(stopEvent), m_trim(std::move(trim)) {
    m_thread.Start([this] { Run(); });
}

FreedMemoryHandBack::~FreedMemoryHandBack() {
    m_ending = true;
    m_wake.Set();
    m_thread.JoinAll();
}

// Only the note that makes a trim due wakes the thread; the rest only count.
void FreedMemoryHandBack::NoteFreed(std::uint64_t bytes) {
    if (LockObject(m_schedule)->Count(bytes)) m_wake.Set();
}

// Sleeps until a trim is due (without limit while none is), the stop or the end. The wake is cleared
// before the schedule is read again, so a trim that becomes due meanwhile wakes the next wait.
void FreedMemoryHandBack::Run() {
    for (;;) {
        const std::optional<std::int64_t> due = LockObject(m_schedule)->NextTrim();
        const std::int64_t now = GetMonotonicTime();
        const std::int64_t wait = !due ? kWaitWithoutLimit : *due <= now ? 0 : *due - now;
        if (m_stopEvent.WaitWithHandle(m_wake.Descriptor(), wait)) {
            if (m_stopEvent.IsSetWithoutWaiting() || m_ending) return;
            m_wake.Reset();
            continue;
        }
        if (LockObject(m_schedule)->TakeTrim(GetMonotonicTime())) m_trim();
    }
}
