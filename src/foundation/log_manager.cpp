#include "foundation/log_manager.h"

#include <algorithm>
#include <utility>

#include "base/time_value.h"
#include "foundation/clocks.h"

namespace {

// The texts are moved out from `next` on, up to kBatchBytes of them (at least one message).
std::vector<std::string> TakeBatch(std::vector<std::string>& messages, std::size_t& next) {
    std::vector<std::string> batch;
    std::size_t bytes = 0;
    while (next < messages.size() &&
           (batch.empty() || bytes + messages[next].size() <= LogManager::kBatchBytes)) {
        bytes += messages[next].size();
        batch.push_back(std::move(messages[next]));
        ++next;
    }
    return batch;
}

std::string DroppedNote(std::uint64_t count, bool late) {
    const std::string reason =
        late ? "not written within " + std::to_string(LogManager::kFinalWriteTime / kMicrosecondsPerSecond) +
                   " seconds of the log's end"
             : "posted faster than the log could write them";
    return "LogManager: " + std::to_string(count) + " log lines were dropped, " + reason;
}

}  // namespace

LogManager& LogManager::Instance() {
    static LogManager* const manager = new LogManager;
    return *manager;
}

LogManager::~LogManager() {
    try {
        Stop();
    } catch (...) {
    }
}

void LogManager::Start() {
    CriticalSectionGuard run(m_runLock);
    if (!m_thread.IsEmpty() && !IsStopped()) return;
    // A thread left from an earlier run has ended (Stop waited for it); the handle is closed by the
    // assignment below.
    {
        CriticalSectionGuard guard(m_lock);
        m_stopDeadline = kNoDeadline;
    }
    m_flushSoon.Reset();
    m_stopEvent.Reset();
    try {
        m_thread = StartCallableThread(*this);
    } catch (...) {
        m_stopEvent.Set();
        throw;
    }
    CriticalSectionGuard guard(m_lock);
    m_previousCriticalSink = InstallCriticalLogSink(this);
}

// The deadline is set with the event: a flush under way sees it at its next batch.
void LogManager::Stop() {
    CriticalSectionGuard run(m_runLock);
    {
        CriticalSectionGuard guard(m_lock);
        if (!IsStopped()) {
            InstallCriticalLogSink(m_previousCriticalSink);
            m_stopDeadline = GetMonotonicTime() + kFinalWriteTime;
        }
        // Set under the lock, so that a Post either queues before the thread's last flush or sees
        // the manager stopped: nothing is left queued behind a stopped thread.
        m_stopEvent.Set();
    }
    WaitAndCloseThreadHandle(m_thread);
}

void LogManager::AddWriter(LogWriter* writer) {
    CriticalSectionGuard guard(m_lock);
    if (std::find(m_writers.begin(), m_writers.end(), writer) != m_writers.end()) return;
    m_writers.push_back(writer);
    RebuildWriterMap();
}

// The writer leaves the map at once, so that nothing more is queued for it while it waits for a flush
// under way; that flush keeps to the writer's deadline as well. No flush is writing to the writer
// when it goes: the write lock is taken before its queue.
void LogManager::RemoveWriter(LogWriter* writer) {
    {
        CriticalSectionGuard guard(m_lock);
        m_writers.erase(std::remove(m_writers.begin(), m_writers.end(), writer), m_writers.end());
        RebuildWriterMap();
        m_removalDeadlines[writer] = GetMonotonicTime() + kFinalWriteTime;
    }
    CriticalSectionGuard writing(m_writeLock);
    Queue queue;
    {
        CriticalSectionGuard guard(m_lock);
        if (auto found = m_queues.find(writer); found != m_queues.end()) {
            queue = std::move(found->second);
            m_queues.erase(found);
        }
    }
    WriteQueue(writer, queue, true);
    CriticalSectionGuard guard(m_lock);
    m_removalDeadlines.erase(writer);
}

bool LogManager::IsCategoryEnabled(const std::string& category) {
    // The zero-time wait first: a stopped manager answers without taking the lock.
    try {
        if (IsStopped()) return false;
        CriticalSectionGuard guard(m_lock);
        NoteCategory(category);
        auto writers = m_categoryMap.find(category);
        return writers != m_categoryMap.end() && !writers->second.empty();
    } catch (...) {
        return false;
    }
}

void LogManager::Post(const std::string& category, const std::string& text) {
    try {
        CriticalSectionGuard guard(m_lock);
        if (IsStopped()) return;
        // A category posted without being asked for first is still mapped, so its message is not lost.
        NoteCategory(category);
        auto writers = m_categoryMap.find(category);
        if (writers == m_categoryMap.end()) return;
        for (LogWriter* writer : writers->second) {
            try {
                Enqueue(writer, category, text);
            } catch (...) {
            }
        }
    } catch (...) {
        // Logging never throws into its caller; the message is lost.
    }
}

// The message is formatted even for a full queue: a writer may act as it formats (the debugger
// writer sends the text at once). A queue's bytes count each text with its string, so that a flood of
// empty messages is bounded too. Past kEarlyFlushBytes the thread is woken, so that a burst is
// written while it comes rather than a second later.
void LogManager::Enqueue(LogWriter* writer, const std::string& category, const std::string& text) {
    std::string message = writer->FormatMessage(category, text);
    Queue& queue = m_queues[writer];
    const std::size_t size = message.size() + sizeof(std::string);
    const std::size_t room =
        category == "critical" ? kMostQueuedBytes + kCriticalReserveBytes : kMostQueuedBytes;
    if (queue.bytes + size > room) {
        ++queue.dropped;
        return;
    }
    queue.messages.push_back(std::move(message));
    queue.bytes += size;
    if (queue.bytes >= kEarlyFlushBytes && !m_flushSoon.IsSetWithoutWaiting()) m_flushSoon.Set();
}

// The queues are taken under the manager's lock and written without it: a writer that waits for
// its disk keeps no posting thread waiting. The write lock keeps the batches in posting order.
void LogManager::Flush() {
    CriticalSectionGuard writing(m_writeLock);
    const bool last = IsStopped();
    std::map<LogWriter*, Queue> queues;
    {
        CriticalSectionGuard guard(m_lock);
        queues.swap(m_queues);
    }
    for (auto& [writer, queue] : queues) WriteQueue(writer, queue, last);
}

// A batch at a time while the writer's deadline has not passed; a failing writer does not keep the
// others from their messages. What is left at the deadline is dropped. When this is not the writer's
// last flush (a stop or removal came while it ran), the count goes back to the writer's queue, so
// that the last one says in one line all that was dropped.
void LogManager::WriteQueue(LogWriter* writer, Queue& queue, bool last) {
    std::size_t next = 0;
    while (next < queue.messages.size() && GetMonotonicTime() < DeadlineOf(writer)) {
        std::vector<std::string> batch = TakeBatch(queue.messages, next);
        try {
            writer->WriteMessages(batch);
        } catch (...) {
        }
    }
    if (next < queue.messages.size()) {
        queue.dropped += queue.messages.size() - next;
        queue.late = true;
        if (!last) {
            CriticalSectionGuard guard(m_lock);
            Queue& pending = m_queues[writer];
            pending.dropped += queue.dropped;
            pending.late = true;
            return;
        }
    }
    if (queue.dropped != 0) WriteDroppedNote(writer, queue);
}

void LogManager::WriteDroppedNote(LogWriter* writer, const Queue& queue) {
    try {
        std::vector<std::string> note;
        {
            CriticalSectionGuard guard(m_lock);
            note.push_back(writer->FormatMessage("critical", DroppedNote(queue.dropped, queue.late)));
        }
        writer->WriteMessages(note);
    } catch (...) {
    }
}

std::int64_t LogManager::DeadlineOf(LogWriter* writer) {
    CriticalSectionGuard guard(m_lock);
    const auto removal = m_removalDeadlines.find(writer);
    return removal == m_removalDeadlines.end() ? m_stopDeadline : std::min(m_stopDeadline, removal->second);
}

void LogManager::Run() {
    for (;;) {
        // A wait that fails counts as the stop: a thread spinning on a broken event would be worse
        // than a log that is written only at the next start.
        bool stopped = true;
        try {
            m_stopEvent.WaitWithHandle(m_flushSoon.Descriptor(), kFlushPeriod);
            stopped = IsStopped();
            if (!stopped) {
                m_flushSoon.Reset();
                Flush();
                // Writers whose acceptance changed (the verbose switch) are asked again.
                CriticalSectionGuard guard(m_lock);
                RebuildWriterMap();
            }
        } catch (...) {
        }
        if (stopped) break;
    }
    try {
        Flush();
    } catch (...) {
    }
}

void LogManager::NoteCategory(const std::string& category) {
    if (m_knownCategories.insert(category).second) RebuildWriterMap();
}

void LogManager::RebuildWriterMap() {
    std::map<std::string, std::vector<LogWriter*>> map;
    for (const std::string& category : m_knownCategories) {
        std::vector<LogWriter*>& writers = map[category];
        for (LogWriter* writer : m_writers)
            if (writer->AcceptsCategory(category)) writers.push_back(writer);
    }
    m_categoryMap.swap(map);
}

bool IsLogCategoryEnabled(const std::string& category) {
    return LogManager::Instance().IsCategoryEnabled(category);
}

void StartLogging() {
    LogManager::Instance().Start();
}

void StopLogging() {
    LogManager::Instance().Stop();
}

LogStream::~LogStream() {
    try {
        LogManager::Instance().Post(m_category, m_stream.str());
    } catch (...) {
        // The text could not be taken out of the stream; the message is lost, the caller goes on.
    }
}

LogWriterRegistration::LogWriterRegistration(LogManager& manager, std::unique_ptr<LogWriter> writer)
    : m_manager(manager), m_writer(std::move(writer)) {
    m_manager.AddWriter(m_writer.get());
}

LogWriterRegistration::~LogWriterRegistration() {
    m_manager.RemoveWriter(m_writer.get());
}
