#include "relay/download/store/directory_cache.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "foundation/clocks.h"
#include "foundation/directory_iterator.h"
#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "foundation/locked_object.h"
#include "foundation/log_manager.h"
#include "platform/file_system.h"

namespace {

// The folders this process has made sure of. Every download path served builds a cache value over
// the sha1 or the action URLs folder, so each is looked at once, not at every request.
Guarded<std::set<std::string>>& FoldersMadeSureOf() {
    static auto* folders = new Guarded<std::set<std::string>>;
    return *folders;
}

}  // namespace

DirectoryCache::DirectoryCache(FileLocation folder) : m_folder(std::move(folder)) {
    if (m_folder.IsEmpty()) throw EmptyFileLocationError();
    const std::string path = m_folder.GetPathString();
    if (LockObject(FoldersMadeSureOf())->contains(path)) return;
    CreateDirectoryTree(m_folder);
    LockObject(FoldersMadeSureOf())->insert(path);
}

void DirectoryCache::ForgetFoldersMadeSureOf() {
    LockObject(FoldersMadeSureOf())->clear();
}

FileName DirectoryCache::NameForSHA1(const DigestRecord& sha1) {
    return FileName(sha1.ToHex().c_str());
}

// The folder may have gone since it was made sure of (removed by hand, say): the move that finds it
// missing makes it again.
void DirectoryCache::MoveIn(const FileLocation& source, const FileName& name) const {
    WriteMakingFolderAgain(m_folder, [&] { ReplacePath(source, EntryLocation(name)); });
}

bool DirectoryCache::Contains(const FileName& name) const {
    return FileAttributes(EntryLocation(name)).Exists();
}

// A hit is what the server meets on every cached download it serves: one look-up tells it, and
// gives the entry's time. The purge spares what was touched within a day, so a time less than
// kTouchInterval old is left as it is, sparing the file system a write for every request; a time
// ahead of the clock (set back since) is touched, or the entry would look young until the clock
// caught up.
std::optional<FileLocation> DirectoryCache::Find(const FileName& name) const {
    FileLocation entry = EntryLocation(name);
    FileItem item;
    if (!item.Lookup(entry)) return std::nullopt;
    const std::int64_t now = GetCurrentUTCTime();
    const std::int64_t age = now - item.GetLastWriteTime();
    if (age < 0 || age >= kTouchInterval) Touch(entry);
    return entry;
}

void DirectoryCache::Touch(const FileLocation& entry) {
    if (PosixPlatform::SetLastWriteTime(entry, GetCurrentUTCTime()) != 0) LogTouchFailure(entry);
}

void DirectoryCache::LogTouchFailure(const FileLocation& entry) {
    KVR_LOG("debug") << "DirectoryCache: Unable to set modification time for file: " << entry.GetPathString();
}

namespace {

struct PurgeRecord {
    FileLocation location;
    std::uint64_t size;
    std::int64_t age;  // microseconds since the file was last touched
};

}  // namespace

void PurgeOldestFiles(const std::vector<FileLocation>& folders, std::uint64_t byteLimit,
                      std::int64_t minimumAge) {
    const std::int64_t now = GetCurrentUTCTime();
    std::vector<PurgeRecord> records;
    std::uint64_t total = 0;
    for (const FileLocation& folder : folders) {
        for (DirectoryScan scan(folder); scan.IsValid(); scan.Next()) {
            const DirectoryEntry& entry = scan.Current();
            if (entry.IsDirectory()) continue;
            total += entry.GetSize();
            records.push_back({entry.GetLocation(), entry.GetSize(), now - entry.GetLastWriteTime()});
        }
    }
    std::sort(records.begin(), records.end(),
              [](const PurgeRecord& a, const PurgeRecord& b) { return a.age > b.age; });
    for (const PurgeRecord& record : records) {
        if (total <= byteLimit || record.age < minimumAge) break;
        // A file being served or written may refuse to go; it stays counted and younger files go
        // instead.
        try {
            RemovePath(record.location);
            total -= record.size;
        } catch (const std::exception&) {
        }
    }
}

// Find leaves a time up to kTouchInterval old as it is, so a file served just within the minimum
// age may carry a time up to that much older: the purge spares it too.
void PurgeDirectoryCaches(const FileLocation& sha1Folder, const FileLocation& activeDownloadsFolder,
                          std::uint64_t byteLimit, std::int64_t minimumAge) {
    PurgeOldestFiles({sha1Folder, activeDownloadsFolder}, byteLimit,
                     minimumAge + DirectoryCache::kTouchInterval);
}
