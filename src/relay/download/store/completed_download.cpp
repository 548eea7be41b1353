/*
 * Checks a finished download and moves it into the cache. A URL request must read as its action's
 * request file, and it goes into the ActionURLs folder under its request file name. Any other
 * download is hashed and sized, compared with what is expected of it, and moved into the sha1
 * folder under its SHA-1's name. A file that fails a check is deleted before the exception leaves.
 */
#include "relay/download/store/completed_download.h"

#include <string>

#include "crypto/openssl_hash.h"
#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "relay/download/store/directory_cache.h"
#include "relay/download/store/download_request_file.h"

DownloadSHA1Failure::DownloadSHA1Failure(const DigestRecord& expected, const DigestRecord& actual)
    : ExceptionPL("Requested SHA1 " + expected.ToHex() + " does not match actual SHA1 " + actual.ToHex()) {}

DownloadSizeFailure::DownloadSizeFailure(std::uint64_t expected, std::uint64_t actual)
    : ExceptionPL("Requested size " + std::to_string(expected) + " does not match actual size " +
                  std::to_string(actual)) {}

DownloadedFileFacts VerifyDownloadedFile(const FileLocation& file,
                                         const std::optional<DigestRecord>& expectedSha1,
                                         std::optional<std::uint64_t> expectedSize) {
    // Both facts are taken before any comparison, so when both are wrong, the SHA-1 mismatch is
    // the one reported.
    DownloadedFileFacts facts{HashFile(file, ContentHashDigest()), FileItem(file).GetSize()};
    if (expectedSha1 && !DigestRecordsEqual(*expectedSha1, facts.sha1)) {
        DeleteIgnoringErrors(file);
        throw DownloadSHA1Failure(*expectedSha1, facts.sha1);
    }
    if (expectedSize && *expectedSize != facts.size) {
        DeleteIgnoringErrors(file);
        throw DownloadSizeFailure(*expectedSize, facts.size);
    }
    return facts;
}

void StoreCompletedDownload(const DownloadRequestTarget& target, const FileLocation& file,
                            const DownloadSettingsProvider& settings, DownloadState& state) {
    const std::uint32_t actionID = *target.GetActionID();
    if (target.IsURLRequest()) {
        try {
            ReadDownloadRequestFileOfAction(file, actionID);
        } catch (...) {
            DeleteIgnoringErrors(file);
            throw;
        }
        DirectoryCache(settings.GetActionURLsFolder())
            .MoveIn(file, settings.GetDownloadRequestFileName(actionID));
        return;
    }
    std::optional<DigestRecord> expectedSha1 = target.GetSha1();
    std::optional<std::uint64_t> expectedSize = target.GetSize();
    if (target.IsIndexed()) {
        // An indexed download is checked against the store, not the target. With nothing stored
        // for its index, that value is not checked.
        expectedSha1 = state.GetSHA1(actionID, *target.GetIndex());
        expectedSize = state.GetSize(actionID, *target.GetIndex());
    }
    const DownloadedFileFacts facts = VerifyDownloadedFile(file, expectedSha1, expectedSize);
    if (target.IsIndexed()) {
        // The actual hash and size are stored, so the first download of an index sets what later
        // ones must match.
        state.SetSHA1(actionID, *target.GetIndex(), facts.sha1);
        state.SetSize(actionID, *target.GetIndex(), facts.size);
    }
    DirectoryCache(settings.GetSha1Folder()).MoveIn(file, DirectoryCache::NameForSHA1(facts.sha1));
}
