/*
 * Installs archived sites dropped into the gather inbox. ProcessInboxArchives first lists the
 * settled archive files, then passes each one to ProcessArchive, which unpacks it and deletes it.
 * A failed archive is moved instead into the inbox's failed folder, and KeepNewestFailedArchives
 * trims that folder to its newest files.
 */
#include "relay/gather/gathering/inbox_archives.h"

#include <algorithm>
#include <vector>

#include "foundation/clocks.h"
#include "foundation/directory_iterator.h"
#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "foundation/guarded_step.h"
#include "foundation/interruptor.h"
#include "foundation/log_manager.h"
#include "relay/gather/gathering/archived_site.h"
#include "relay/service/gather_options_manager.h"

namespace {

// Passed to DirectoryScan as the name filter for the inbox.
constexpr const char* kArchivePattern = "archive_*";

// Only plain files count. With 12 files, they are sorted newest first and the two oldest are
// removed.
void KeepNewestFailedArchives(const FileLocation& failedFolder) {
    std::vector<DirectoryEntry> files;
    for (DirectoryScan scan(failedFolder); scan.IsValid(); scan.Next())
        if (!scan.Current().IsDirectory()) files.push_back(scan.Current());
    // At or under the limit, nothing is sorted or removed.
    if (files.size() <= kFailedArchivesKept) return;
    std::sort(files.begin(), files.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
        return a.GetLastWriteTime() > b.GetLastWriteTime();
    });
    for (auto old = files.begin() + kFailedArchivesKept; old != files.end(); ++old) RemoveFile(old->GetLocation());
}

// The time of the move is the file's time in the folder, so that the oldest failure goes first.
void SetAside(const FileLocation& archive, const FileLocation& inboxFolder) {
    const FileLocation failedFolder = inboxFolder.MakeChild(kFailedArchivesFolderName);
    CreateDirectoryIfMissing(failedFolder);
    // The target keeps the archive's name, so ReplacePath overwrites an earlier failure of the
    // same name.
    const FileLocation target(failedFolder, archive.GetName());
    ReplacePath(archive, target);
    FileItem(target).SetLastWriteTime(GetCurrentUTCTime());
    // The folder is trimmed after every move, so it never holds more than kFailedArchivesKept
    // files for longer than one move.
    KeepNewestFailedArchives(failedFolder);
}

void ProcessArchive(const FileLocation& archive, const FileLocation& inboxFolder, GatherOptionsManager& options,
                    GatherState& gatherState, URLToGatherIDMap& gatherMap) {
    // This check sits outside the try below. If the file is gone, the error reaches the barrier in
    // ProcessInboxArchives and nothing is set aside.
    FileItem(archive).RequireExists();
    try {
        UnpackArchivedSite(archive, options, gatherState, gatherMap);
    } catch (const StopRequest&) {
        return;
    } catch (...) {
        KVR_LOG("critical") << "Failed to process archive_* file: " << CurrentExceptionText();
        // SetAside has its own barrier, so a failed move is logged and the remaining archives are
        // still processed.
        RunGuardedStep("Unable to set aside a failed archive_* file: ", [&] { SetAside(archive, inboxFolder); });
        return;
    }
    try {
        // Deleting happens only after a successful unpack.
        RemovePath(archive);
    } catch (...) {
        // The relay holds the version now: the archive is installed and a later pass finds nothing newer.
    }
}

}  // namespace

void ProcessInboxArchives(const FileLocation& inboxFolder, GatherOptionsManager& options, GatherState& gatherState,
                          URLToGatherIDMap& gatherMap) {
    RunGuardedStep("Exception in archive_* processing loop: ", [&] {
        // The listing is completed before any archive is moved or deleted, so the scan never runs
        // over a folder that is changing under it.
        std::vector<FileLocation> archives;
        // A file newer than kArchiveSettleTime (10,000,000 microseconds, i.e. ten seconds) is
        // skipped until a later pass.
        for (DirectoryScan scan(inboxFolder, kArchivePattern); scan.IsValid(); scan.Next())
            if (!scan.Current().IsDirectory() && HasSettled(scan.Current(), kArchiveSettleTime))
                archives.push_back(scan.Current().GetLocation());
        for (const FileLocation& archive : archives) ProcessArchive(archive, inboxFolder, options, gatherState, gatherMap);
    });
}
