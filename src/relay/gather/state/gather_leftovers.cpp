#include "relay/gather/state/gather_leftovers.h"

#include <string>
#include <string_view>
#include <vector>

#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "foundation/log_manager.h"
#include "foundation/temporary_files.h"
#include "relay/service/gather_options_manager.h"

namespace {

// The characters that make a temporary name unique ("XXXXXX").
constexpr std::size_t kUniqueSuffixLength = 6;

bool IsUniqueFolderName(std::string_view name, std::string_view prefix) {
    return name.size() == prefix.size() + kUniqueSuffixLength && name.starts_with(prefix);
}

}  // namespace

// Unchanged for the age, either way of the clock, as a dropped file settles.
bool IsStaleLeftover(const DirectoryEntry& entry) {
    return HasSettled(entry, kLeftoverAge);
}

void DeleteMirrorEntry(const FileLocation& location) {
    try {
        if (FileAttributes(location).IsDirectory())
            RemoveDirectoryTree(location);
        else
            RemoveFile(location);
    } catch (...) {
        KVR_LOG("critical") << "Unable to delete " << location.ToString() << ": " << CurrentExceptionText();
    }
}

// Collected first: the walk does not see the folder change under it.
void DeleteMirrorSitesLeftovers(const FileLocation& mirrorSitesFolder) {
    std::vector<FileLocation> leftovers;
    for (DirectoryScan scan(mirrorSitesFolder); scan.IsValid(); scan.Next()) {
        const DirectoryEntry& entry = scan.Current();
        const std::string name = entry.GetFileName().ToString();
        if (!entry.IsDirectory() || entry.IsReparsePoint()) continue;
        if (IsUniqueFolderName(name, kSetAsideFolderPrefix) ||
            (IsUniqueFolderName(name, kTemporaryDirectoryPrefix) && IsStaleLeftover(entry)))
            leftovers.push_back(entry.GetLocation());
    }
    for (const FileLocation& location : leftovers) DeleteMirrorEntry(location);
}
