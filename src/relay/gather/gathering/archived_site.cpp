/*
 * Installs a site from an archive file. The archive is extracted into a temporary directory under
 * the mirror sites folder, its Manifest is read, the site is given a gather ID, and the tree is
 * verified when it carries a signed file list. Then, holding the lock of the target version
 * directory, the tree is installed only when it is newer than the committed copy, and the gather
 * state is told of success or failure. An unverified install is logged as critical, after which
 * older versions of the site are deleted.
 */
#include "relay/gather/gathering/archived_site.h"

#include <string>

#include "crypto/signed_file_list.h"
#include "formats/entry_archive.h"
#include "foundation/directory_iterator.h"
#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "foundation/log_manager.h"
#include "foundation/temporary_files.h"
#include "relay/gather/gathering/manifest_receiver.h"
#include "relay/gather/gathering/site_content_check.h"
#include "relay/gather/state/gather_state.h"
#include "relay/gather/state/mirror_directory_lock.h"
#include "relay/gather/state/mirror_file_names.h"
#include "relay/gather/state/mirror_folder_names.h"
#include "relay/gather/state/site_version_window.h"
#include "relay/gather/state/url_to_gather_id_map.h"
#include "relay/service/gather_options_manager.h"

namespace {

constexpr const char* kManifestName = "Manifest";

// The archive makers' spelling may differ from ours: the name is matched ignoring ASCII case.
FileLocation FindManifest(const FileLocation& tree) {
    DirectoryScan scan(tree, kManifestName);
    // No match, or a directory under that name, refuses the archive.
    if (!scan.IsValid() || scan.Current().IsDirectory())
        throw ArchivedSiteRefused("The archive holds no " + std::string(kManifestName));
    return scan.Current().GetLocation();
}

// True when the tree carries the site's signed list and passed its check; false when it has none.
bool VerifyArchivedSite(const FileLocation& tree, const SiteManifest& manifest, const GatherOptionsManager& options) {
    const FileLocation listFile = tree.MakeChild(kSingleDirListName);
    // A missing list is not a refusal: the caller installs the site anyway and logs that it was
    // not verified.
    if (!FileAttributes(listFile).Exists()) return false;
    STDFileList list;
    try {
        ReadSiteFileList(ConstData(std::string_view(manifest.siteURL)), listFile, list, 0, options);
    } catch (const std::exception& error) {
        throw ArchivedSiteRefused("The archive's " + std::string(kSingleDirListName) +
                                  " does not verify: " + error.what());
    }
    // A list that verifies but names another version refuses the archive, for example list version
    // 8 with manifest version 9.
    if (list.GetVersion() != manifest.version)
        throw ArchivedSiteRefused("The archive's " + std::string(kSingleDirListName) + " names version " +
                                  std::to_string(list.GetVersion()) + ", its manifest version " +
                                  std::to_string(manifest.version));
    if (!SiteDirectoryPassesCheck(tree, list))
        throw ArchivedSiteRefused("The archive's files do not match the SHA-1 values of its " +
                                  std::string(kSingleDirListName));
    return true;
}

bool IsNewerThanCommitted(GatherState& gatherState, const SiteManifest& manifest) {
    // With committed version 7, a manifest version of 7 gives false and nothing is installed;
    // version 8 gives true.
    return !gatherState.HasCommittedLocation(manifest.siteURL) ||
           gatherState.GetCommittedVersion(manifest.siteURL) < manifest.version;
}

void Install(const FileLocation& tree, const FileLocation& siteDirectory, std::uint32_t siteID,
             const SiteManifest& manifest, GatherState& gatherState) {
    gatherState.PrepareArchiveLoad(siteID);
    try {
        PrepareSiteVersionDirectory(siteDirectory);
        CopyDirectoryTree(tree, siteDirectory, ExistingFiles::Replace);
        gatherState.SuccessfulSiteGather(siteID, "Successfully unpacked archived site.", manifest.version,
                                         manifest.manyVersion, manifest.expectedVersion, siteDirectory.ToString());
    } catch (...) {
        gatherState.FailedSiteGather(siteID, manifest.expectedVersion, CurrentExceptionText());
        throw;
    }
}

}  // namespace

bool UnpackArchivedSite(const FileLocation& archive, GatherOptionsManager& options, GatherState& gatherState,
                        URLToGatherIDMap& gatherMap) {
    const FileLocation mirrorSites = options.GetMirrorSitesFolder();
    CreateDirectoryTree(mirrorSites);
    const TemporaryDirectoryLocation tree(mirrorSites);
    ExtractArchiveFile(archive, tree.GetLocation(), 0);
    SiteManifest manifest;
    ReadManifestFile(FindManifest(tree.GetLocation()), manifest);
    const std::uint32_t siteID = gatherMap.GetOrCreateGatherID(manifest.siteURL);
    // 0 is taken as no ID.
    if (siteID == 0) throw UnableToGenerateSiteID();
    // Verified before the lock, so a refused archive throws without touching the site's version
    // directory or the gather state.
    const bool verified = VerifyArchivedSite(tree.GetLocation(), manifest, options);

    const FileLocation siteDirectory = SiteVersionDirectory(mirrorSites, siteID, manifest.version, ManyVersionList{});
    {
        MirrorDirectoryLockToken token;
        // The newer-than check and the install run under this one lock, so the check still holds
        // when the copy is made.
        token.AcquireLock(siteDirectory.ToString());
        if (!IsNewerThanCommitted(gatherState, manifest)) return false;
        Install(tree.GetLocation(), siteDirectory, siteID, manifest, gatherState);
    }
    if (!verified)
        KVR_LOG("critical") << "Installed the archived site " << manifest.siteURL << " version " << manifest.version
                            << " from " << archive.ToString() << " without verification: it holds no "
                            << kSingleDirListName;
    // Pruning runs only after an install, with the number of versions to serve and the committed
    // copy passed to it.
    DeleteOlderSiteVersions(mirrorSites, siteID, manifest.version, options.GetNumVersionsToServe(),
                            CommittedCopyOf(gatherState, siteID));
    return true;
}
