/*
 * Prunes a many-version site's stored files to a serving window. CleanUpManyVersionSite reads each
 * many-version list file in the dir-list folder, mapping its many-version to its version with the
 * oldest first. It keeps the lists and mirror-folder names of the newest numVersionsToServe
 * entries, plus the lists of the committed copy. It deletes every other file there, cleans the
 * cache if any file was a candidate, and then passes the kept folder names to
 * DeleteOldManyMirrorDirectories to drop the site's remaining mirror folders.
 */
#include "relay/gather/state/many_version_cleanup.h"

#include <map>
#include <vector>

#include "formats/file_list_reader.h"
#include "foundation/directory_iterator.h"
#include "foundation/file_operations.h"
#include "foundation/log_manager.h"
#include "relay/gather/many_version_list.h"
#include "relay/gather/state/gather_cache.h"
#include "relay/gather/state/mirror_file_names.h"
#include "relay/gather/state/mirror_folder_names.h"

namespace {

struct ManyVersionOrder {
    // Orders a before b when b is newer, so iterating the map runs from oldest to newest.
    bool operator()(const ManyVersionList& a, const ManyVersionList& b) const { return IsManyVersionNewer(b, a); }
};
// The site's many-versions, oldest first, with the version of each.
using SiteVersions = std::map<ManyVersionList, std::uint32_t, ManyVersionOrder>;

// Each failure is logged at debug and skipped, so one stuck file does not stop the rest.
void RemoveEachFile(const FileLocation& folder, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const FileLocation file = folder.MakeChild(name.c_str());
        try {
            RemoveFileOrEmptyDirectory(file);
        } catch (...) {
            KVR_LOG("debug") << "Cleanup: error deleting " << file.ToString() << ": " << CurrentExceptionText();
        }
    }
}

}  // namespace

void CleanUpManyVersionSite(const FileLocation& siteDirListFolder, const FileLocation& mirrorSitesFolder,
                            const FileLocation& cacheFolder, std::uint32_t siteID, std::uint32_t numVersionsToServe,
                            const CommittedSiteQuery& committed) {
    std::vector<std::string> names;
    SiteVersions versions;
    for (DirectoryScan scan(siteDirListFolder); scan.IsValid(); scan.Next()) {
        // Every non-directory file, list or not, starts as a deletion candidate; only the names
        // removed from names below survive.
        if (scan.Current().IsDirectory()) continue;
        std::string name = scan.Current().GetFileName().ToString();
        if (name.find(kManyDirListPrefix) != std::string::npos) {
            STDFileList list;
            ReadFileList(scan.Current().GetLocation(), 0, list);
            versions[list.GetManyVersion()] = list.GetVersion();
        }
        names.push_back(std::move(name));
    }
    FolderNameSet keep;
    // Spares any candidate whose name contains the many-version's digest text.
    const auto keepFilesOf = [&names](const ManyVersionList& manyVersion) {
        const std::string digest = ManyVersionDigestText(manyVersion);
        std::erase_if(names, [&digest](const std::string& name) { return name.find(digest) != std::string::npos; });
    };
    std::uint32_t kept = 0;
    // Walks from newest to oldest. With versions v1 < v2 < v3 and a window of 2, v3 and v2 are
    // kept and v1's files go. A window of 0 keeps none.
    for (auto version = versions.rbegin(); version != versions.rend() && kept < numVersionsToServe; ++version, ++kept) {
        keep.insert(SiteVersionFolderName(siteID, version->second, version->first));
        keepFilesOf(version->first);
    }
    // The served copy needs its lists whatever the window: a client told of it fetches them.
    const ManyVersionList committedManyVersion = committed().manyVersion;
    if (!IsManyVersionEmpty(committedManyVersion)) keepFilesOf(committedManyVersion);
    RemoveEachFile(siteDirListFolder, names);
    // The cache is cleaned only when some file was a deletion candidate, even if its removal
    // failed.
    if (!names.empty()) {
        try {
            DeleteUnreferencedCacheFiles(mirrorSitesFolder, cacheFolder);
        } catch (...) {
            KVR_LOG("debug") << "DeleteUnreferencedCacheFiles error: " << CurrentExceptionText();
        }
    }
    DeleteOldManyMirrorDirectories(mirrorSitesFolder, siteID, keep, committed);
}

void DeleteOldManyMirrorDirectories(const FileLocation& mirrorSitesFolder, std::uint32_t siteID,
                                    const FolderNameSet& keep, const CommittedSiteQuery& committed) {
    // For site 3 the prefix ends in "3_", and the underscore keeps site 31's folders from
    // matching.
    const std::string prefix = std::string(kManyMirrorFolderPrefix) + std::to_string(siteID) + "_";
    std::vector<FileLocation> doomed;
    for (DirectoryScan scan(mirrorSitesFolder); scan.IsValid(); scan.Next()) {
        const DirectoryEntry& entry = scan.Current();
        const std::string name = entry.GetFileName().ToString();
        // The prefix is matched ignoring case, while the keep set is checked with the exact folder
        // name.
        if (!entry.IsDirectory() || name.size() < prefix.size() ||
            !Ascii::EqualIgnoringCase(std::string_view(name).substr(0, prefix.size()), prefix) || keep.contains(name))
            continue;
        doomed.push_back(entry.GetLocation());
    }
    // Folders are removed only after the scan finishes, so the folder is not changed while it is
    // being listed. Each failure is logged and the loop continues.
    for (const FileLocation& directory : doomed) {
        try {
            RemoveUncommittedSiteDirectory(directory, committed);
        } catch (...) {
            KVR_LOG("debug") << "DeleteOldManyMirrorDirectories: error deleting " << directory.ToString() << ": "
                             << CurrentExceptionText();
        }
    }
}
