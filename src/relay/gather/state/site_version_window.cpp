/*
 * Manages the site-version directories of the mirror sites folder. PrepareSiteVersionDirectory
 * readies one for writing, and CommittedCopyOf gives a query that reads the committed copy from
 * the gather state at each call. DeleteOlderSiteVersions removes the site's "daruravidumirror_"
 * directories outside the served window through RemoveUncommittedSiteDirectory, which leaves a
 * directory that is locked for writing or is the committed one.
 */
#include "relay/gather/state/site_version_window.h"

#include <algorithm>
#include <vector>

#include "base/character_classes.h"
#include "base/numerals.h"
#include "foundation/directory_iterator.h"
#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "foundation/log_manager.h"
#include "relay/gather/state/gather_state.h"
#include "relay/gather/state/mirror_directory_lock.h"
#include "relay/gather/state/mirror_folder_names.h"

namespace {

// The version a "daruravidumirror_<id>_<version>" name of the site carries; none for another name.
std::optional<std::uint32_t> SiteVersionOfName(std::string_view name, std::string_view prefix) {
    // The name must be longer than the prefix and start with it, ignoring case; the text after the
    // prefix is read as the version.
    if (name.size() <= prefix.size() || !Ascii::EqualIgnoringCase(name.substr(0, prefix.size()), prefix))
        return std::nullopt;
    std::uint32_t version = 0;
    if (ParseDecimalUInt32(ConstData(name.substr(prefix.size())), version) != NumeralStatus::Success)
        return std::nullopt;
    return version;
}

}  // namespace

void PrepareSiteVersionDirectory(const FileLocation& directory) {
    if (!FileAttributes(directory).IsDirectory()) {
        CreateDirectoryChecked(directory);
        return;
    }
    // Files are collected first and removed after the scan, so the directory is not changed while
    // it is being read; subdirectories stay.
    std::vector<FileLocation> files;
    for (DirectoryScan scan(directory); scan.IsValid(); scan.Next())
        if (!scan.Current().IsDirectory()) files.push_back(scan.Current().GetLocation());
    for (const FileLocation& file : files) RemoveFile(file);
}

CommittedSiteQuery CommittedCopyOf(GatherState& state, std::uint32_t siteID) {
    // Captures the state by reference, so the state must outlive the query. Each call reads the
    // record anew, and a site id no longer known gives an empty committed copy.
    return [&state, siteID] {
        try {
            const SiteStatusRecord record = state.GetSiteRecord(siteID);
            return CommittedSiteVersion{record.committedLocation, record.committedManyVersion};
        } catch (const NoSiteIDMatchesURL&) {
            return CommittedSiteVersion{};
        }
    };
}

bool RemoveUncommittedSiteDirectory(const FileLocation& directory, const CommittedSiteQuery& committed) {
    MirrorDirectoryLockToken token;
    try {
        // The lock is held until the token is destroyed on return, so the committed check and the
        // removal cannot overlap a writer taking the same directory.
        token.AcquireLock(directory.ToString());
    } catch (const ExceptionPL&) {
        KVR_LOG("debug") << "Leaving " << directory.ToString() << ": it is being written";
        return false;
    }
    // Compared ignoring ASCII case like the lock register; the committed copy is read only after
    // the lock is taken.
    if (Ascii::EqualIgnoringCase(std::string_view(committed().location), std::string_view(directory.ToString())))
        return false;
    RemoveDirectoryTree(directory);
    return true;
}

void DeleteOlderSiteVersions(const FileLocation& mirrorSitesFolder, std::uint32_t siteID, std::uint32_t newVersion,
                             std::uint32_t numVersionsToServe, const CommittedSiteQuery& committed) {
    const std::int64_t newest = newVersion;
    // The window keeps numVersionsToServe versions ending at newVersion, in 64 bits so it cannot
    // underflow. Version 10 with 3 gives oldest 8. Version 1 with 5 gives min(2,5)=2, so oldest is
    // 0. With 0, oldest is newest+1, so every version falls outside, the new one too, and only the
    // committed skip keeps a copy.
    const std::int64_t oldest = newest - std::min<std::int64_t>(newest + 1, numVersionsToServe) + 1;
    // The trailing "_" keeps site 1 from matching the directories of site 12.
    const std::string prefix = std::string(kSiteMirrorFolderPrefix) + std::to_string(siteID) + "_";
    std::vector<FileLocation> outside;
    for (DirectoryScan scan(mirrorSitesFolder); scan.IsValid(); scan.Next()) {
        if (!scan.Current().IsDirectory()) continue;
        const std::optional<std::uint32_t> version = SiteVersionOfName(scan.Current().GetFileName().CString(), prefix);
        // Versions above newVersion go as well, and names whose version does not parse are left
        // alone.
        if (version && (*version > newest || *version < oldest)) outside.push_back(scan.Current().GetLocation());
    }
    // Deletion runs after the scan; each failure is logged and the remaining directories are still
    // tried.
    for (const FileLocation& directory : outside) {
        try {
            RemoveUncommittedSiteDirectory(directory, committed);
        } catch (...) {
            KVR_LOG("critical") << "Unable to delete " << directory.ToString() << ": " << CurrentExceptionText();
        }
    }
}
