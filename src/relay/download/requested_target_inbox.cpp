#include "relay/download/requested_target_inbox.h"

#include <string>
#include <utility>

std::size_t RequestedTargetInbox::Add(const std::vector<DownloadRequestTarget>& targets) {
    std::size_t added = 0;
    std::string record;
    for (const DownloadRequestTarget& target : targets) {
        PackedTargetList::Pack(target, record);
        if (!m_taken.Contains(record) && m_waiting.Insert(record)) ++added;
    }
    return added;
}

// The sets are replaced rather than emptied, so that the room a large list took goes with it.
PackedTargetList RequestedTargetInbox::Take() {
    m_taken = std::exchange(m_waiting, PackedTargetSet());
    return m_taken.List();
}

void RequestedTargetInbox::ReleaseTaken() {
    m_taken = PackedTargetSet();
}

void RequestedTargetInbox::Clear() {
    m_waiting = PackedTargetSet();
    m_taken = PackedTargetSet();
}
