// What completing a gathered site version (single_version_completion.h, many_version_completion.h)
// takes from its site gather: where the version's files go, the URLs of the parent's directory reply,
// and the gather's fetch. The site gather builds it once the version's site directory is chosen
// (SiteGatherWorker::CompletionContext); the completion only reads it, on the gather's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/file_location.h"

struct SiteCompletionContext {
    std::uint32_t siteID = 0;
    // The mirror sites folder, which holds the site's earlier version directories
    // (mirror_folder_names.h).
    FileLocation mirrorSitesFolder;
    // The directory of the version being completed.
    FileLocation siteDirectory;
    // A many-version site's "manydirlists_<id>" folder, and the gather cache (gather_cache.h).
    FileLocation siteDirListFolder;
    FileLocation gatherCacheFolder;
    // The reply's "x-kvrgather-fullsite-url", "x-kvrgather-alldiffs-url" and
    // "x-kvrgather-single-fullsite-url"; empty when it named none.
    std::string fullSiteURL;
    std::string allDiffsURL;
    std::string singleFullSiteURL;
    // A content fetch into the destination: GatherCancelled when the stop event ended it,
    // GatherFetchFailure for any other failure (gather_fetch.h).
    std::function<void(std::string_view url, const FileLocation& destination)> fetch;
};
