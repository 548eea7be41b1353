// The gather cache: the folder (GatherOptionsManager::GetGatherCacheFolder, the mirror sites
// folder's "gathercache") where the content of many-version sites is kept once per content, each
// file named by the SHA-1 of its bytes: 40 lower-case hexadecimal digits and ".sha1".
//
// The cache holds verified content only. A file enters it through WriteVerifiedCacheFile or
// CopyFilesIntoGatherCache, both of which write a temporary file in the cache folder and rename it to
// its name only once its bytes are complete and their SHA-1 is the one the name says; a name present
// is never written again. So neither a crash nor a bad source ever leaves a file under a name it does
// not deserve; the temporary file a crash leaves is deleted later (DeleteCacheLeftovers). Files leave
// it only through DeleteUnreferencedCacheFiles, which the cleanup of many_version_cleanup.h runs, and
// with the whole cache in an action-site epoch reset (gather_state.h).
//
// Threads: the cache is shared by the gather threads of all many-version sites. A file appears under
// its name whole, by one rename; two threads writing the same content write the same bytes. Gathers
// and the clean-up exclude each other through the process's one gather cache lock
// (gather_cache_lock.h): a many-version gather shares the cache (ShareGatherCache) from the fill of
// its version to the report of its outcome, and DeleteUnreferencedCacheFiles runs alone. So the
// clean-up never takes a file that a gather wrote, or found there, after the clean-up read which
// lists refer to what. The clean-up never waits for the gathers: while they share the cache it is
// owed, and RunOwedGatherCacheCleanUp (the gather loop, every pass) runs it once the cache is free.
// A thread that shares the cache must not run the clean-up; no other lock is taken under the cache
// lock but the gather state's (gather_state.h).
#pragma once

#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/data_pipeline.h"
#include "base/file_location.h"
#include "formats/digest_record.h"

// "<sha1 in lower-case hex>.sha1".
std::string GatherCacheFileName(const DigestRecord& sha1);
FileLocation GatherCacheFile(const FileLocation& cacheFolder, const DigestRecord& sha1);

// Puts the content that `produce` writes (Begin, the bytes, End, into the receiver it is given) into
// the cache under the name of `expected`: true when the file is there afterwards, false when the
// content's SHA-1 was another (nothing is left behind). A file already under that name is kept and
// `produce` is not called. The errors of `produce` and of the file system pass on, leaving nothing.
bool WriteVerifiedCacheFile(const FileLocation& cacheFolder, const DigestRecord& expected,
                            const std::function<void(DataReceiver&)>& produce);

// Copies every plain file of the source folder whose name does not begin with "__" into the cache
// under the name of its SHA-1, unless that name is there already. The source files stay.
void CopyFilesIntoGatherCache(const FileLocation& cacheFolder, const FileLocation& sourceFolder);

// Whether the name is a cache file's: 40 lower-case hexadecimal digits and ".sha1".
bool IsGatherCacheFileName(std::string_view name);

// A gather's share of the cache, held until the returned lock goes. Waits for a clean-up that runs;
// a clean-up owed too long (GatherCacheLock::kMostCleanUpDelay) is run first, once the gathers that
// share the cache have ended (its failure is logged under "debug" as "DeleteUnreferencedCacheFiles
// error: <error>").
[[nodiscard]] std::shared_lock<std::shared_mutex> ShareGatherCache(const FileLocation& mirrorSitesFolder,
                                                                   const FileLocation& cacheFolder);

// Deletes every cache file that no list still served names: the "FILE" entries of the "__mdirlist_"
// lists of every "manydirlists" folder and of the "__sdirlist" of every site directory of the mirror
// sites folder ("NONCLIENTFILE" entries do not count). A list that does not read ends it with that
// error before anything is deleted; a file that cannot be deleted ends it with its file error. Then
// DeleteCacheLeftovers. Returns true; while gathers share the cache it does nothing but leave the
// clean-up owed, and returns false at once.
bool DeleteUnreferencedCacheFiles(const FileLocation& mirrorSitesFolder, const FileLocation& cacheFolder);
// DeleteUnreferencedCacheFiles when a clean-up is owed and no gather shares the cache; false when
// none ran.
bool RunOwedGatherCacheCleanUp(const FileLocation& mirrorSitesFolder, const FileLocation& cacheFolder);

// Deletes the plain files of the cache folder whose names are no cache file's (the temporary file of
// a write that a kill ended) once they are stale (gather_leftovers.h); a fresh one may be a write
// under way and stays.
void DeleteCacheLeftovers(const FileLocation& cacheFolder);
