/*
 * Builds the serving archive in a temporary file next to the target and renames it into place. If
 * the target already exists, the build is skipped entirely.
 */
#include "relay/gather/gathering/serving_full_site.h"

#include "formats/site_archive.h"
#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "foundation/temporary_files.h"

void WriteServingFullSite(const FileLocation& target, const STDFileList& list,
                          const std::function<FileLocation(const FileListEntry&)>& contentOf) {
    // When the target exists, contentOf is never called.
    if (FileAttributes(target).Exists()) return;
    TemporaryFileLocation built(target.GetParent());
    SiteArchiveWriter writer;
    writer.Open(built.GetLocation(), false, false);
    for (std::uint32_t i = 0; i < list.Count(); ++i) {
        const FileListEntry& entry = list.At(i);
        writer.AddPath(contentOf(entry), ConstData(std::string_view(entry.name)), entry.modified);
    }
    writer.Finish();
    // The target is replaced only after Finish succeeds. An error before that leaves the target as
    // it was.
    ReplacePath(built.GetLocation(), target);
}
