#include "relay/download/store/download_state_changes.h"

#include <map>
#include <string>

// The records live as long as the process: a DownloadState of a file may be opened at any time, and
// its record must be the one the readers of that file hold.
std::shared_ptr<DownloadStateChanges> DownloadStateChanges::Of(const FileLocation& database) {
    static std::mutex lock;
    static auto* records = new std::map<std::string, std::shared_ptr<DownloadStateChanges>>;
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<DownloadStateChanges>& record = (*records)[database.GetPathString()];
    if (!record) record = std::make_shared<DownloadStateChanges>();
    return record;
}

std::uint64_t DownloadStateChanges::ActionChangeNumber(std::uint32_t actionID) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto action = m_actions.find(actionID);
    return action == m_actions.end() ? m_everything : action->second;
}

std::uint64_t DownloadStateChanges::EverythingChangeNumber() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_everything;
}

void DownloadStateChanges::NoteActionChanged(std::uint32_t actionID) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_lastNumber;
    if (m_actions.size() >= kMostActionsNoted && !m_actions.contains(actionID)) {
        m_everything = m_lastNumber;
        ForgetActions();
        return;
    }
    m_actions[actionID] = m_lastNumber;
}

// Every action's number becomes this one, so their own entries can go.
void DownloadStateChanges::NoteEverythingChanged() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_everything = ++m_lastNumber;
    ForgetActions();
}

// The table's room goes with its entries (clear would keep it).
void DownloadStateChanges::ForgetActions() {
    std::unordered_map<std::uint32_t, std::uint64_t>().swap(m_actions);
}
