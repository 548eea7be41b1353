/*
 * Reads and builds the names of the mirror sites folder's entries. ParseMirrorFolderName matches a
 * name against the prefix table and reads the site id after the prefix, LargestMirrorFolderSiteID
 * scans a folder with it, and the rest build folder names from numbers.
 */
#include "relay/gather/state/mirror_folder_names.h"

#include <algorithm>

#include "base/character_classes.h"
#include "base/numerals.h"
#include "foundation/directory_iterator.h"
#include "relay/gather/many_version_list.h"

namespace {

struct FolderPrefix {
    MirrorFolderKind kind;
    std::string_view prefix;
    std::size_t shortestName;
};

// shortestName is the least length a name needs to count: for "daruravidumirror_" (17 characters)
// two more, for the other two prefixes one more.
constexpr FolderPrefix kFolderPrefixes[] = {
    {MirrorFolderKind::SiteMirror, kSiteMirrorFolderPrefix, 19},
    {MirrorFolderKind::ManyMirror, kManyMirrorFolderPrefix, 12},
    {MirrorFolderKind::ManyDirLists, kManyDirListsFolderPrefix, 14},
};

std::optional<std::uint32_t> SiteIDAfter(std::string_view name, std::size_t start) {
    const std::string_view rest = name.substr(start);
    std::uint32_t id = 0;
    // The id runs to the first "_" after the prefix or to the end: for "manymirror_12_5_77" the
    // text read is "12". Text that does not parse gives no id, while the kind still holds.
    if (ParseDecimalUInt32(ConstData(rest.substr(0, rest.find('_'))), id) != NumeralStatus::Success)
        return std::nullopt;
    return id;
}

}  // namespace

MirrorFolderName ParseMirrorFolderName(std::string_view name) {
    for (const FolderPrefix& folder : kFolderPrefixes) {
        if (name.size() >= folder.shortestName && Ascii::StartsWithIgnoringCase(name, folder.prefix))
            return {folder.kind, SiteIDAfter(name, folder.prefix.size())};
    }
    // A name too short or matching no prefix is Other, with no id.
    return {};
}

std::uint32_t LargestMirrorFolderSiteID(const FileLocation& mirrorSitesFolder) {
    std::uint32_t largest = 0;
    for (DirectoryScan scan(mirrorSitesFolder); scan.IsValid(); scan.Next()) {
        const MirrorFolderName name = ParseMirrorFolderName(scan.Current().GetFileName().CString());
        // Entries whose id did not parse are skipped; files count as well as folders, since the
        // scan does not filter them.
        if (name.siteID) largest = std::max(largest, *name.siteID);
    }
    return largest;
}

std::string SiteVersionFolderName(std::uint32_t siteID, std::uint32_t version, const ManyVersionList& manyVersion) {
    // For example, site 7 and version 3 give "daruravidumirror_7_3" with an empty list, else
    // "manymirror_7_3_<CRC>" with the CRC in decimal.
    std::string name(IsManyVersionEmpty(manyVersion) ? kSiteMirrorFolderPrefix : kManyMirrorFolderPrefix);
    name.append(std::to_string(siteID)).append("_").append(std::to_string(version));
    if (!IsManyVersionEmpty(manyVersion)) name.append("_").append(std::to_string(ManyVersionCRC(manyVersion)));
    return name;
}

FileLocation SiteVersionDirectory(const FileLocation& mirrorSitesFolder, std::uint32_t siteID, std::uint32_t version,
                                  const ManyVersionList& manyVersion) {
    return mirrorSitesFolder.MakeChild(SiteVersionFolderName(siteID, version, manyVersion).c_str());
}

std::string ManyDirListsFolderName(std::uint32_t siteID) {
    return std::string(kManyDirListsFolderPrefix) + std::to_string(siteID);
}
