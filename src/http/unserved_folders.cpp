/*
 * Turns folder locations into their names below a server root and tells whether a request path
 * falls inside one of them. The constructor resolves the root and each folder to absolute names
 * and keeps each folder's names past the root. Holds splits the request path as the file serving
 * does and checks it for a whole-name prefix match.
 */
#include "http/unserved_folders.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "http/served_file_request.h"

namespace {

// The names of the absolute path a location stands for: a relative one is taken from the working
// folder, "." and ".." segments are resolved. None when that cannot be made (no working folder, a
// name no file can have).
std::optional<std::vector<std::string>> AbsoluteNames(const FileLocation& location) {
    const std::string_view text = location.GetConstData().View();
    // Only the leading slash decides the base; a relative location is resolved against the working
    // folder.
    const FileLocation base = text.starts_with('/') ? FileLocation("/") : GetCurrentDirectoryLocation();
    if (base.IsEmpty()) return std::nullopt;
    std::string resolved;
    try {
        resolved = ResolveRelativePath(base, location.GetConstData()).GetPathString();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    std::string_view rest(resolved);
    // The path is split at slashes and empty names are dropped, so "/srv/www/tmp" gives srv, www
    // and tmp.
    while (!rest.empty()) {
        const std::size_t separator = rest.find('/');
        const std::string_view name = rest.substr(0, separator);
        if (!name.empty()) names.emplace_back(name);
        if (separator == std::string_view::npos) break;
        rest.remove_prefix(separator + 1);
    }
    return names;
}

bool StartsWith(const std::vector<std::string>& names, const std::vector<std::string>& prefix) {
    // Names compare whole, so the folder "part" does not hold the path "/partial/x".
    return names.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), names.begin());
}

}  // namespace

UnservedFolders::UnservedFolders(const FileLocation& root, const std::vector<FileLocation>& folders) {
    if (root.IsEmpty()) return;
    const std::optional<std::vector<std::string>> rootNames = AbsoluteNames(root);
    if (!rootNames) return;
    for (const FileLocation& folder : folders) {
        if (folder.IsEmpty()) continue;
        const std::optional<std::vector<std::string>> names = AbsoluteNames(folder);
        // The root itself, a folder outside it, and one that cannot be resolved are all left out.
        // With root /srv/www and folder /srv/www/partial, only {"partial"} is kept.
        if (!names || names->size() <= rootNames->size() || !StartsWith(*names, *rootNames)) continue;
        m_folders.emplace_back(names->begin() + static_cast<std::ptrdiff_t>(rootNames->size()), names->end());
    }
}

bool UnservedFolders::Holds(ConstData path) const {
    if (m_folders.empty()) return false;
    // A path the file serving refuses has no names and so is never held here.
    const std::optional<std::vector<std::string>> names = ServedPathNames(path);
    if (!names) return false;
    return std::any_of(m_folders.begin(), m_folders.end(),
                       [&](const std::vector<std::string>& folder) { return StartsWith(*names, folder); });
}
