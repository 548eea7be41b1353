// What a relay killed in the middle of its gather work leaves in the mirror sites folder, and its
// removal. Three kinds, each named by the activity that makes it:
//
//   gather cache          plain files whose name is no cache file's: the temporary file
//                         "veltra??????.tmp" of a cache write (gather_cache.h, DeleteCacheLeftovers)
//   mirror sites folder   "temp??????" directories: the trees of archived-site unpacking
//                         (archived_site.h)
//   mirror sites folder   "__setaside??????" directories: what an action-site epoch reset moved out
//                         of the way, to delete once the gather state's lock is released
//                         (gather_state.h)
//
// The first two go once their last write lies kLeftoverAge or more away from now, either way (a
// write under way is recent; a clock set back does not keep them for ever); a set-aside directory
// goes whatever its age, for nothing else deletes it once the reset that made it has ended.
//
// The gather service loop deletes all three when it starts, before it starts any gather
// (gather_service_loop.h); the cache's clean-up deletes its own as it goes (gather_cache.h). An entry
// that cannot be deleted is logged under "critical" and the others are still tried. A missing folder
// holds nothing to delete.
#pragma once

#include <cstdint>

#include "base/file_location.h"
#include "base/time_value.h"
#include "foundation/directory_iterator.h"

inline constexpr std::int64_t kLeftoverAge = 3'600 * kMicrosecondsPerSecond;
inline constexpr const char* kSetAsideFolderPrefix = "__setaside";

// Whether the entry's last write lies kLeftoverAge or more away from now.
bool IsStaleLeftover(const DirectoryEntry& entry);

// Deletes a file, or a directory with everything in it; a failure is logged under "critical"
// ("Unable to delete <path>: <error>"), never thrown.
void DeleteMirrorEntry(const FileLocation& location);

// The set-aside directories and the stale unpacking trees of the mirror sites folder.
void DeleteMirrorSitesLeftovers(const FileLocation& mirrorSitesFolder);
