// SiteGatherWorker: one site gather, one per gather thread, owned by the thread's frame
// (site_gather_threads.h runs it and reports how it ended). Run asks the parent for the site's
// directory (site_directory_request.h), reads and checks the site's signed file list, fills the new
// version's site directory in the mirror sites folder under its mirror directory lock
// (single_version_completion.h, many_version_completion.h), reports the success to the gather state
// and trims the versions the relay keeps (site_version_window.h, many_version_cleanup.h). Its steps,
// and where each may end the gather early, are told beside Run in site_gather_worker.cpp.
//
// The worker holds the request, the collaborators handed to the thread (options, stop event, gather
// state: not owned, they outlive every gather thread) and what the gather learns on its way.
//
// One thread; nothing here is shared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/exceptions.h"
#include "base/file_location.h"
#include "formats/std_file_list.h"
#include "foundation/temporary_files.h"
#include "relay/gather/gathering/site_completion_context.h"
#include "relay/gather/site_gather_params.h"

class Event;
class GatherOptionsManager;
class GatherState;

// The parent has nothing newer than the relay holds.
class GatherFinishedEarly : public DebuggableException, public NonDumpableException {};
// Another activity is writing the version's site directory.
class GatherFilesInUse : public DebuggableException, public NonDumpableException {};
// An action-site epoch reset dropped the site; the gather state has dealt with it.
class EpochReset : public DebuggableException, public NonDumpableException {};

class SiteGatherWorker {
  public:
    // Makes the mirror sites folder and its gather cache folder when they are missing.
    // EmptyFileLocationError when the folders are not configured.
    SiteGatherWorker(SiteGatherParams params, GatherOptionsManager& options, Event& stop, GatherState& gatherState);
    SiteGatherWorker(const SiteGatherWorker&) = delete;
    SiteGatherWorker& operator=(const SiteGatherWorker&) = delete;

    // The gather: returns after reporting success, or throws how it ended (above, the gather state's
    // InvalidActionSiteEpoch, GatherCancelled, or any failure with its text).
    void Run();

    // The site directory request to the parent ("_KVRGather_Comm_ParentRelayURL"): the body goes to
    // the reply file, the reply's URLs and local address into the worker. Answers the reply's
    // Content-Length (0 when the parent has nothing newer, or gave none).
    std::uint64_t RequestSiteDirectory();

    // A content fetch into `destination`: GatherCancelled on a stop, GatherFetchFailure on any other
    // failure (gather_fetch.h). When the reply gave a local address but no single-full-site URL, the
    // file is taken from the local address instead (GatherGetURL).
    void FetchContent(std::string_view url, const FileLocation& destination);

    // What a completion of the version takes (site_completion_context.h); its fetch is FetchContent,
    // so the context must not outlive the worker.
    SiteCompletionContext CompletionContext();

    // The parent's answer to the site directory request: a temporary file of the system's temporary
    // folder, deleted with the worker.
    const FileLocation& GetReplyFile() const { return m_reply.GetLocation(); }
    // The reply's "x-kvr-http-local-addr" and "x-kvrgather-*" URLs, rebuilt on the address the
    // request went to (directory_header_handler.h); empty when the reply had none.
    const std::string& GetLocalAddress() const { return m_localAddress; }
    const std::string& GetFullSiteURL() const { return m_fullSiteURL; }
    const std::string& GetMDirListURL() const { return m_mdirListURL; }
    const std::string& GetAllDiffsURL() const { return m_allDiffsURL; }
    const std::string& GetSingleFullSiteURL() const { return m_singleFullSiteURL; }
    // The version's site directory (mirror_folder_names.h), which Run chooses from the list.
    void SetSiteDirectory(FileLocation siteDirectory) { m_siteDirectory = std::move(siteDirectory); }

  private:
    void ReadDirectoryReply(STDFileList& list);
    void FinishEarlyWhenNothingNew(const STDFileList& list) const;
    void FinishEarlyWhenCommitted();
    void FillSingleVersionSite(const STDFileList& list);
    void FillManyVersionSite(const STDFileList& list);
    void FetchSingleDirList();
    void EndWhenEpochReset();
    void CleanUpVersions(const STDFileList& list);

    SiteGatherParams m_params;
    GatherOptionsManager& m_options;
    Event& m_stop;
    GatherState& m_gatherState;
    FileLocation m_siteDirectory;
    std::string m_localAddress;
    std::string m_fullSiteURL;
    std::string m_mdirListURL;
    std::string m_allDiffsURL;
    std::string m_singleFullSiteURL;
    // The site's "manydirlists_<id>" in the mirror sites folder, made when a many-version gather first
    // writes into it. Built before the cache folder: building it makes the mirror sites folder.
    FileLocation m_siteDirListFolder;
    FileLocation m_gatherCacheFolder;
    TemporaryFileLocation m_reply;
    // The epoch the request was made in (site_gather_worker.cpp, step 8).
    CalendarTime m_requestEpoch;
};
