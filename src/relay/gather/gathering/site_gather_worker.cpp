#include "relay/gather/gathering/site_gather_worker.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "base/character_classes.h"
#include "crypto/signed_file_list.h"
#include "formats/compressed_file.h"
#include "foundation/directory_iterator.h"
#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "foundation/log_manager.h"
#include "net/url_text.h"
#include "relay/gather/gathering/directory_header_handler.h"
#include "relay/gather/gathering/gather_fetch.h"
#include "relay/gather/gathering/many_version_completion.h"
#include "relay/gather/gathering/single_version_completion.h"
#include "relay/gather/gathering/site_directory_request.h"
#include "relay/gather/many_version_list.h"
#include "relay/gather/state/gather_cache.h"
#include "relay/gather/state/gather_state.h"
#include "relay/gather/state/many_version_cleanup.h"
#include "relay/gather/state/mirror_directory_lock.h"
#include "relay/gather/state/mirror_file_names.h"
#include "relay/gather/state/mirror_folder_names.h"
#include "relay/gather/state/site_version_window.h"
#include "relay/service/gather_options_manager.h"

namespace {

// A fresh relay has no mirror sites folder until its first gather makes it.
FileLocation MadeMirrorSitesFolder(const GatherOptionsManager& options) {
    FileLocation folder = options.GetMirrorSitesFolder();
    CreateDirectoryTree(folder);
    return folder;
}

}  // namespace

SiteGatherWorker::SiteGatherWorker(SiteGatherParams params, GatherOptionsManager& options, Event& stop,
                                   GatherState& gatherState)
    : m_params(std::move(params)),
      m_options(options),
      m_stop(stop),
      m_gatherState(gatherState),
      m_siteDirListFolder(MadeMirrorSitesFolder(options).MakeChild(ManyDirListsFolderName(m_params.siteID).c_str())),
      m_gatherCacheFolder(options.GetGatherCacheFolder()) {}

std::uint64_t SiteGatherWorker::RequestSiteDirectory() {
    DirectoryHeaderHandler handler(DirectoryHeaderHandler::kMirrorServerDate,
                                   static_cast<std::int32_t>(m_params.localVersion), true);
    const std::string requestURL = SiteDirectoryRequestURL(m_options.GetParentRelayURL(), m_params);
    const std::string sent = FetchSiteDirectory(requestURL, GetReplyFile(), handler, m_options, m_stop);
    m_localAddress = handler.GetLocalAddress(sent);
    m_fullSiteURL = handler.GetFullSiteURL(sent);
    m_mdirListURL = handler.GetMDirListURL(sent);
    m_allDiffsURL = handler.GetAllDiffsURL(sent);
    m_singleFullSiteURL = handler.GetSingleFullSiteURL(sent);
    return handler.GetContentLength();
}

// The parent's local address is where a relay parent keeps the files of the version, so a
// single-version site's files are taken from there; a parent that names a single-full-site URL
// (a many-version site) has every URL right already.
void SiteGatherWorker::FetchContent(std::string_view url, const FileLocation& destination) {
    const std::string_view localAddress = m_singleFullSiteURL.empty() ? std::string_view(m_localAddress) : "";
    GatherGetURL(url, destination, localAddress, m_options, m_stop);
}

SiteCompletionContext SiteGatherWorker::CompletionContext() {
    return {
        .siteID = m_params.siteID,
        .mirrorSitesFolder = m_options.GetMirrorSitesFolder(),
        .siteDirectory = m_siteDirectory,
        .siteDirListFolder = m_siteDirListFolder,
        .gatherCacheFolder = m_gatherCacheFolder,
        .fullSiteURL = m_fullSiteURL,
        .allDiffsURL = m_allDiffsURL,
        .singleFullSiteURL = m_singleFullSiteURL,
        .fetch = [this](std::string_view url, const FileLocation& destination) { FetchContent(url, destination); },
    };
}

// The gather, in this order:
//  1. The site directory request to the parent; an empty reply (the parent has nothing newer) ends
//     the gather with GatherFinishedEarly.
//  2. The reply read as the site's signed file list (crypto/signed_file_list.h, ReadSiteFileList:
//     the policy follows the site's masthead); a list that does not verify fails the gather with the
//     verifier's text.
//  3. The list's action-site epoch handed to the gather state: a reset ends the gather with
//     EpochReset, a rejected epoch with InvalidActionSiteEpoch.
//  4. Nothing new (GatherFinishedEarly): a single-version site whose local version is at least the
//     list's; a many-version site whose local list is at least the new one entry by entry.
//  5. The version's site directory (mirror_folder_names.h), locked for the rest of the run
//     (mirror_directory_lock.h; a directory locked by another activity is GatherFilesInUse).
//  6. GatherFinishedEarly when that directory is already the committed location; otherwise its
//     plain files are deleted (subdirectories stay), or it is created.
//  7. Filling it (a many-version site holds its share of the gather cache from here to its report,
//     gather_cache.h). Single-version site: the reply as "__sdirlistc" and expanded as "__sdirlist",
//     then single_version_completion.h. Many-version site: the reply as the dirlist folder's
//     "__mdirlistc_<sha1>" and expanded as "__mdirlist_<sha1>", many_version_completion.h, then the
//     version's single list: "__sdirlistc" fetched beside the single-full-site URL and expanded, or
//     when that fails "__sdirlist" fetched and compressed; read as in step 2, its version must be the
//     many-version list's (a RequirementFailure otherwise), and single_version_completion.h fills the
//     directory.
//  8. A many-version gather whose action-site epoch is no longer the gather state's (a reset dropped
//     the site while it ran) deletes its site directory and dirlist folder and ends with EpochReset.
//     The epoch compared is the request's, or for a request made before any epoch was known, the
//     one after step 3.
//  9. SuccessfulSiteGather "Gather successful." with the new version, many-version and directory.
// 10. With the lock released, the window of versions kept (site_version_window.h; for a many-version
//     site many_version_cleanup.h); its failures are logged under "critical", the outcome stands.
void SiteGatherWorker::Run() {
    STDFileList list;
    ReadDirectoryReply(list);
    FinishEarlyWhenNothingNew(list);
    m_siteDirectory = SiteVersionDirectory(m_options.GetMirrorSitesFolder(), m_params.siteID, list.GetVersion(),
                                           list.GetManyVersion());
    {
        MirrorDirectoryLockToken token;
        try {
            token.AcquireLock(m_siteDirectory.ToString());
        } catch (const ExceptionPL&) {
            throw GatherFilesInUse();
        }
        FinishEarlyWhenCommitted();
        PrepareSiteVersionDirectory(m_siteDirectory);
        std::shared_lock<std::shared_mutex> cacheShare;
        if (IsManyVersionEmpty(list.GetManyVersion())) {
            FillSingleVersionSite(list);
        } else {
            // What the fill puts into the gather cache, or finds there, stays until the outcome is
            // reported: another site's clean-up is put off meanwhile (gather_cache.h).
            cacheShare = ShareGatherCache(m_options.GetMirrorSitesFolder(), m_gatherCacheFolder);
            FillManyVersionSite(list);
            EndWhenEpochReset();
        }
        m_gatherState.SuccessfulSiteGather(m_params.siteID, "Gather successful.", list.GetVersion(),
                                           list.GetManyVersion(), m_params.expectedVersion, m_siteDirectory.ToString());
    }
    CleanUpVersions(list);
}

void SiteGatherWorker::ReadDirectoryReply(STDFileList& list) {
    if (RequestSiteDirectory() == 0 && FileItem(GetReplyFile()).GetSize() == 0) throw GatherFinishedEarly();
    ReadSiteFileList(ConstData(std::string_view(m_params.siteURL)), GetReplyFile(), list, m_params.localVersion,
                     m_options);
    if (const std::optional<CalendarTime> epoch = list.GetActionSiteEpoch()) {
        if (m_gatherState.SetActionSiteEpoch(m_params.siteID, *epoch)) throw EpochReset();
    }
    // A request made before any epoch was known counts from the one known now.
    m_requestEpoch = m_params.actionSiteEpoch.IsSameTime(CalendarTime()) ? m_gatherState.GetActionSiteEpoch()
                                                                        : m_params.actionSiteEpoch;
}

void SiteGatherWorker::FinishEarlyWhenNothingNew(const STDFileList& list) const {
    const ManyVersionList& offered = list.GetManyVersion();
    if (IsManyVersionEmpty(offered)) {
        if (m_params.localVersion >= list.GetVersion()) throw GatherFinishedEarly();
        return;
    }
    // Entry by entry: a list that is behind in one entry and ahead in another is still gathered.
    const ManyVersionList& held = m_params.localManyVersion;
    if (std::equal(held.begin(), held.end(), offered.begin(), std::greater_equal<>())) throw GatherFinishedEarly();
}

void SiteGatherWorker::FinishEarlyWhenCommitted() {
    std::string committed;
    try {
        committed = m_gatherState.GetCommittedLocation(m_params.siteID);
    } catch (const NoSiteIDMatchesURL&) {
        return;  // dropped by an epoch reset: step 8 ends the gather
    }
    if (!Ascii::EqualIgnoringCase(std::string_view(committed), std::string_view(m_siteDirectory.ToString()))) return;
    KVR_LOG("debug") << m_params.siteID << ": GatherFinishedEarly.  Site location already committed: " << committed;
    throw GatherFinishedEarly();
}

void SiteGatherWorker::FillSingleVersionSite(const STDFileList& list) {
    CopyPath(GetReplyFile(), m_siteDirectory.MakeChild(kCompressedSingleDirListName));
    ExpandFile(GetReplyFile(), m_siteDirectory.MakeChild(kSingleDirListName), 0);
    CompleteSingleVersionSite(CompletionContext(), list);
}

void SiteGatherWorker::FillManyVersionSite(const STDFileList& list) {
    CreateDirectoryTree(m_siteDirListFolder);
    const ManyVersionList& manyVersion = list.GetManyVersion();
    CopyPath(GetReplyFile(),
             m_siteDirListFolder.MakeChild(ManyDirListFileName(kCompressedManyDirListPrefix, manyVersion).c_str()));
    ExpandFile(GetReplyFile(), m_siteDirListFolder.MakeChild(ManyDirListFileName(kManyDirListPrefix, manyVersion).c_str()),
               0);
    CompleteManyVersionSite(CompletionContext(), list);

    FetchSingleDirList();
    STDFileList singleList;
    ReadSiteFileList(ConstData(std::string_view(m_params.siteURL)), m_siteDirectory.MakeChild(kSingleDirListName),
                     singleList, 0, m_options);
    // The place and text this failure has always been reported with.
    if (list.GetVersion() != singleList.GetVersion())
        RaiseRequirementFailure("ProcessSiteGather", 198, "fileList.GetVersion() == singleFileList.GetVersion()");
    CompleteSingleVersionSite(CompletionContext(), singleList);
}

// The parent keeps the single list of a many-version site compressed beside its single full site; a
// parent that has only the expanded one serves that.
void SiteGatherWorker::FetchSingleDirList() {
    const FileLocation compressed = m_siteDirectory.MakeChild(kCompressedSingleDirListName);
    const FileLocation expanded = m_siteDirectory.MakeChild(kSingleDirListName);
    try {
        FetchContent(ResolveURLText(std::string_view(m_singleFullSiteURL), kCompressedSingleDirListName), compressed);
        ExpandFile(compressed, expanded, 0);
        return;
    } catch (const GatherCancelled&) {
        throw;
    } catch (...) {
        KVR_LOG("debug") << m_params.siteID << ": fetching " << kSingleDirListName
                         << " instead: " << CurrentExceptionText();
    }
    FetchContent(ResolveURLText(std::string_view(m_singleFullSiteURL), kSingleDirListName), expanded);
    CompressFile(expanded, compressed);
}

void SiteGatherWorker::EndWhenEpochReset() {
    if (m_gatherState.IsActionSiteEpoch(m_requestEpoch)) return;
    for (const FileLocation& folder : {m_siteDirectory, m_siteDirListFolder}) {
        try {
            if (FileAttributes(folder).Exists()) RemoveDirectoryTree(folder);
        } catch (...) {
            KVR_LOG("critical") << "Unable to delete " << folder.ToString() << ": " << CurrentExceptionText();
        }
    }
    throw EpochReset();
}

void SiteGatherWorker::CleanUpVersions(const STDFileList& list) {
    const FileLocation mirrorSites = m_options.GetMirrorSitesFolder();
    const CommittedSiteQuery committed = CommittedCopyOf(m_gatherState, m_params.siteID);
    try {
        if (IsManyVersionEmpty(list.GetManyVersion()))
            DeleteOlderSiteVersions(mirrorSites, m_params.siteID, list.GetVersion(), m_options.GetNumVersionsToServe(),
                                    committed);
        else
            CleanUpManyVersionSite(m_siteDirListFolder, mirrorSites, m_gatherCacheFolder, m_params.siteID,
                                   m_options.GetNumVersionsToServe(), committed);
    } catch (...) {
        KVR_LOG("critical") << m_params.siteID << ": cleaning up the versions kept failed: " << CurrentExceptionText();
    }
}
