/*
 * Checks a site version's content entry by entry and stops at the first file that is missing, is a
 * directory or hashes differently. The site-directory form looks each file up by entry name, and
 * the cache form looks it up by SHA-1.
 */
#include "relay/gather/gathering/site_content_check.h"

#include "crypto/openssl_hash.h"
#include "foundation/file_item.h"
#include "relay/gather/state/gather_cache.h"

namespace {

bool HoldsContent(const FileLocation& file, const FileListEntry& entry) {
    const FileAttributes attributes(file);
    // A directory under the entry's name fails without being hashed.
    if (!attributes.Exists() || attributes.IsDirectory()) return false;
    return DigestRecordsEqual(HashFile(file, ContentHashDigest()), entry.sha1);
}

}  // namespace

bool SiteDirectoryPassesCheck(const FileLocation& siteDirectory, const STDFileList& list) {
    for (std::uint32_t i = 0; i < list.Count(); ++i) {
        const FileListEntry& entry = list.At(i);
        if (!HoldsContent(siteDirectory.MakeChild(entry.name.c_str()), entry)) return false;
    }
    return true;
}

bool GatherCachePassesCheck(const FileLocation& cacheFolder, const STDFileList& list) {
    for (std::uint32_t i = 0; i < list.Count(); ++i) {
        const FileListEntry& entry = list.At(i);
        // An entry without a SHA-1 has no cache name, so it fails before any file is looked up.
        if (entry.sha1.IsEmpty() || !HoldsContent(GatherCacheFile(cacheFolder, entry.sha1), entry)) return false;
    }
    return true;
}
