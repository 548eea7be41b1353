/*
 * Caches DownloadState::GetSHA1 results. All of them are dropped when the state's change record or
 * its everything number differs, and each one is dropped when its action's number moves.
 */
#include "relay/download/store/kept_indexed_sha1s.h"

std::optional<DigestRecord> KeptIndexedSha1s::GetSHA1(DownloadState& state, std::uint32_t actionID,
                                                      std::uint32_t index) {
    const DownloadStateChanges& changes = state.Changes();
    const std::uint64_t everything = changes.EverythingChangeNumber();
    if (&changes != m_changes || everything != m_everythingChangeNumber) {
        m_kept.clear();
        m_changes = &changes;
        m_everythingChangeNumber = everything;
    }
    // For example, action 5 with index 3 gives the key 0x0000000500000003.
    const std::uint64_t key = static_cast<std::uint64_t>(actionID) << 32 | index;
    // Taken before the read below, so a change during that read leaves the kept number behind and
    // the value is read again next time.
    const std::uint64_t actionChangeNumber = changes.ActionChangeNumber(actionID);
    if (const auto kept = m_kept.find(key);
        kept != m_kept.end() && kept->second.actionChangeNumber == actionChangeNumber)
        return kept->second.sha1;
    std::optional<DigestRecord> sha1 = state.GetSHA1(actionID, index);
    if (sha1) {
        m_kept[key] = Kept{*sha1, actionChangeNumber};
    } else {
        m_kept.erase(key);
    }
    return sha1;
}
