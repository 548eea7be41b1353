// KeptIndexedSha1s: the SHA-1 stored for each indexed download (by action and index), as one thread
// last read it, kept until a row of its action changes, so that the server loop answers a cached
// download asked for by action and index without asking the database again.
//
// A value is kept with its action's change number, taken before the read (download_state_changes.h),
// and answered while that number stays. Only SHA-1s found are kept: a download without a row or
// without a SHA-1 asks the store every time. Every value goes when every row may have changed (an
// action reset, the download cache's purge), which also bounds them to what was asked for between
// two purges.
//
// Used by one thread, with the DownloadState of that thread.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "formats/digest_record.h"
#include "relay/download/store/download_state.h"

class KeptIndexedSha1s {
  public:
    // DownloadState::GetSHA1, or the value kept from it. Throws what the store throws.
    std::optional<DigestRecord> GetSHA1(DownloadState& state, std::uint32_t actionID, std::uint32_t index);

  private:
    struct Kept {
        DigestRecord sha1;
        std::uint64_t actionChangeNumber;
    };

    const DownloadStateChanges* m_changes = nullptr;  // the record the values go by
    std::uint64_t m_everythingChangeNumber = 0;       // its number when the values began
    std::unordered_map<std::uint64_t, Kept> m_kept;   // by action in the upper half, index in the lower
};
