#include "platform/registry_hive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "base/critical_log.h"
#include "platform/file_system.h"
#include "platform/system_error.h"

namespace PosixPlatform {
namespace {

constexpr const char* kDefaultRegistryFolder = "/var/lib/veltra/registry";
constexpr mode_t kFolderMode = 0750;
constexpr mode_t kNewHiveMode = 0640;
// A hive is a few kilobytes of settings; a file past this size is refused rather than read.
constexpr off_t kHiveFileSizeLimit = 64 << 20;
constexpr std::size_t kTemporarySuffixLength = 6;  // mkostemp's "XXXXXX"
// What a write answers when the hive is no longer the file its change was applied to: someone who
// takes no hive lock (an editor, a hand-made copy) saved it meanwhile. The write then goes again.
constexpr int kHiveEditedMeanwhile = -2;
// A write whose hive is saved by hand during each of this many attempts fails (EAGAIN) rather than
// overwrite the edits.
constexpr int kMostWriteAttempts = 3;

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
  public:
    using IsTargetRead = std::function<bool(const struct stat& target)>;

    TemporaryFile(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    ~TemporaryFile() {
        if (!m_renamed) ::unlink(m_path.c_str());
    }
    FileDescriptor& Fd() { return m_fd; }
    const std::string& Path() const { return m_path; }

    // Puts the file in the target's place only while the target is still the file that was read
    // (`targetExisted`, and then what `isTargetRead` accepts). Returns 0, kHiveEditedMeanwhile with the
    // target as it was, or an errno. An existing target is exchanged with the file in one step and
    // put back when what came out is not the file read; a missing one is only created, never
    // replaced. So a file saved in the target's place before the step is kept. In the instant
    // between an exchange and its putting back, another process reading the target finds this file,
    // and a second file saved then would be lost. A file system that offers neither step gets a look
    // just before a plain rename.
    int ReplaceUnlessEdited(const std::string& target, bool targetExisted, const IsTargetRead& isTargetRead) {
        const unsigned int flags = targetExisted ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, target.c_str(), flags) != 0) {
            if (errno == EEXIST || (errno == ENOENT && targetExisted)) return kHiveEditedMeanwhile;
            if (errno != EINVAL && errno != ENOSYS) return errno;
            return RenameUnlessEdited(target, targetExisted, isTargetRead);
        }
        if (!targetExisted) {
            m_renamed = true;
            return 0;
        }
        // The file read came out under this file's name, to be removed with it; any other goes back.
        struct stat out;
        if (::stat(m_path.c_str(), &out) != 0) return errno;
        if (isTargetRead(out)) return 0;
        if (::rename(m_path.c_str(), target.c_str()) != 0) return errno;
        m_renamed = true;
        return kHiveEditedMeanwhile;
    }

  private:
    int RenameUnlessEdited(const std::string& target, bool targetExisted, const IsTargetRead& isTargetRead) {
        struct stat now;
        const bool exists = ::stat(target.c_str(), &now) == 0;
        if (!exists && errno != ENOENT) return errno;
        if (exists != targetExisted || (exists && !isTargetRead(now))) return kHiveEditedMeanwhile;
        if (::rename(m_path.c_str(), target.c_str()) != 0) return errno;
        m_renamed = true;
        return 0;
    }

    std::string m_path;
    FileDescriptor m_fd;
    bool m_renamed = false;
};

// Creates the folder and any missing parent with kFolderMode.
int EnsureFolder(const std::string& folder) {
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        std::string part = folder.substr(0, end);
        if (::mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) return errno;
        if (end == std::string::npos) return 0;
    }
}

int LockExclusively(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

// The folder a path names its last component in.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows the symbolic links from `path` as the kernel would, a relative link from the folder it lies
// in, and sets `file` to the first name that is not a link: an existing file, or a name with nothing
// there yet (perhaps in a folder that does not exist either). ELOOP past kMostHiveLinks links. The
// links are followed name by name rather than by realpath, which refuses a file not made yet; the
// folders on the way are left to the kernel, so a link in a folder's name is followed as any path is.
int FollowSymbolicLinks(const std::string& path, std::string& file) {
    file = path;
    for (int links = 0;; ++links) {
        struct stat status;
        if (::lstat(file.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(status.st_mode)) return 0;
        if (links == kMostHiveLinks) return ELOOP;
        char text[PATH_MAX];
        const ssize_t length = ::readlink(file.c_str(), text, sizeof text);
        if (length < 0) {
            // Removed or replaced by a file since the lstat: looked at again, the look counted.
            if (errno == ENOENT || errno == EINVAL) continue;
            return errno;
        }
        if (static_cast<std::size_t>(length) == sizeof text) return ENAMETOOLONG;
        if (length == 0) return ENOENT;  // an empty link names nothing, as the kernel says
        const std::string named(text, static_cast<std::size_t>(length));
        file = named.front() == '/' ? named : FolderOf(file) + "/" + named;
    }
}

std::string TemporaryPrefix(const std::string& fileName) {
    return "veltra-" + fileName + ".";
}

// Temporary files are made only under the lock of the file they replace, so one found while holding
// it was left by a writer that died before its rename.
void RemoveAbandonedTemporaries(const std::string& folderPath, const std::string& fileName) {
    DIR* folder = ::opendir(folderPath.c_str());
    if (!folder) return;
    const std::string prefix = TemporaryPrefix(fileName);
    while (const dirent* entry = ::readdir(folder)) {
        std::string_view name = entry->d_name;
        if (name.size() == prefix.size() + kTemporarySuffixLength && name.starts_with(prefix))
            ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
    ::closedir(folder);
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void ReportUnparsableHive(const std::string& path, const std::string& failure) {
    if (CriticalLogEnabled())
        WriteCriticalLog("Registry hive " + path + " cannot be parsed (" + failure +
                         "); it is left as it is and not written");
}

void ReportUnfollowedLinks(const std::string& failure) {
    if (CriticalLogEnabled()) WriteCriticalLog("Registry hive " + failure + "; it is not written");
}

}  // namespace

namespace {

const char* RegistryFolderText() {
    const char* folder = std::getenv("VELTRA_REGISTRY_DIR");
    return folder && *folder ? folder : kDefaultRegistryFolder;
}

}  // namespace

std::string RegistryFolder() {
    return RegistryFolderText();
}

// Every setting read asks for its hive, so each thread remembers the hive it was last given for each
// root: while its folder stays the one named, that is the answer, without a lock. The hives are never
// destroyed, so what a thread remembers is a plain pointer, which also serves the registry reads
// made while the process exits, after the thread's own objects are gone.
std::shared_ptr<RegistryHive> RegistryHive::Of(RegistryRoot root) {
    thread_local const std::shared_ptr<RegistryHive>* lastHives[2] = {};
    const std::shared_ptr<RegistryHive>*& last = lastHives[root == RegistryRoot::LocalMachine ? 0 : 1];
    const char* folder = RegistryFolderText();
    if (last && (*last)->m_folder == folder) return *last;

    static std::mutex lock;
    static auto* hives = new std::map<std::string, std::shared_ptr<RegistryHive>>;
    std::string fileName =
        root == RegistryRoot::LocalMachine ? "HKLM.reg" : "HKCU-" + std::to_string(::getuid()) + ".reg";
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<RegistryHive>& hive = (*hives)[std::string(folder) + "/" + fileName];
    if (!hive) hive = std::make_shared<RegistryHive>(folder, fileName, root);
    last = &hive;
    return hive;
}

RegistryHive::RegistryHive(std::string folder, std::string fileName, RegistryRoot root)
    : m_folder(std::move(folder)),
      m_fileName(std::move(fileName)),
      m_path(m_folder + "/" + m_fileName),
      m_root(root),
      m_watch(m_folder, m_fileName) {}

RegistryHive::FileStamp RegistryHive::StampOf(const struct stat& status) {
    return FileStamp{true, status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool RegistryHive::FileStamp::operator==(const FileStamp& other) const {
    if (exists != other.exists) return false;
    return !exists || (device == other.device && inode == other.inode && size == other.size &&
                       SameTime(modified, other.modified) && SameTime(changed, other.changed));
}

// A rename sets a file's change time, so that is left out.
bool RegistryHive::FileStamp::IsUnwritten(const struct stat& status) const {
    return exists && device == status.st_dev && inode == status.st_ino && size == status.st_size &&
           SameTime(modified, status.st_mtim);
}

int RegistryHive::Read(std::shared_ptr<const RegistryKeyNode>& tree) {
    std::lock_guard<std::mutex> guard(m_cacheLock);
    int result = Refresh(Freshness::AsThreadReads);
    if (result == kRegistryHiveUnparsable && m_tree) result = 0;
    if (result == 0) tree = m_tree;
    return result;
}

std::uint64_t RegistryHive::ChangeNumber() {
    std::lock_guard<std::mutex> guard(m_cacheLock);
    Refresh(Freshness::AsThreadReads);
    return m_changeNumber;
}

// Numbered across the process, so that the numbers of two hives (of a folder named before and one
// named now, say) never meet.
void RegistryHive::TakeTree(std::shared_ptr<const RegistryKeyNode> tree) {
    static std::atomic<std::uint64_t> lastNumber{0};
    m_tree = std::move(tree);
    m_changeNumber = ++lastNumber;
}

std::string RegistryHive::ParseFailure() const {
    std::lock_guard<std::mutex> guard(m_cacheLock);
    return m_failure;
}

std::string RegistryHive::LinkFailure() const {
    std::lock_guard<std::mutex> guard(m_cacheLock);
    return m_linkFailure;
}

// Brings the cache up to the file; called with m_cacheLock held. While the change watch is armed and
// has heard nothing of the file since the last look, the cache is the file, and the answer is the
// last look's. Otherwise the file is looked at: the watch is armed first, so that a change after the
// look is heard of. The file a tree was read from is kept open, so that its inode cannot be reused by
// a later file: a stat that finds the same device, inode, size and times is then the same file,
// unchanged, however quickly it was replaced (a notification of the hive's own write ends here).
// Returns kRegistryHiveUnparsable when the file as it is now does not parse (m_tree then still holds
// the last good tree).
int RegistryHive::Refresh(Freshness freshness) {
    if (m_lookedAt && !(freshness == Freshness::Latest ? m_watch.TakeLatestChange() : m_watch.TakeChange()))
        return m_failure.empty() ? 0 : kRegistryHiveUnparsable;
    m_lookedAt = false;
    m_watch.Arm();
    const int result = LookAtFile();
    m_lookedAt = result == 0 || result == kRegistryHiveUnparsable;
    return result;
}

int RegistryHive::LookAtFile() {
    struct stat status;
    FileStamp stamp;
    if (::stat(m_path.c_str(), &status) == 0) {
        stamp = StampOf(status);
    } else if (errno != ENOENT) {
        return errno;
    }
    if (m_tree && stamp == m_stamp) return 0;
    if (!m_failure.empty() && stamp == m_failedStamp) return kRegistryHiveUnparsable;
    return LoadFile(stamp);
}

int RegistryHive::LoadFile(FileStamp stamp) {
    if (!stamp.exists) {
        TakeTree(std::make_shared<const RegistryKeyNode>(RegistryRootName(m_root)));
        m_stamp = stamp;
        m_file = FileDescriptor();
        m_failure.clear();
        return 0;
    }
    FileDescriptor fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return errno;
    // The stamp is taken from the descriptor that is read, so that a file replaced since the stat is
    // not cached under the old file's stamp.
    struct stat status;
    if (::fstat(fd.Get(), &status) != 0) return errno;
    stamp = StampOf(status);
    std::string failure;
    if (!S_ISREG(status.st_mode)) {
        failure = "not a regular file";
    } else if (status.st_size > kHiveFileSizeLimit) {
        failure = "larger than " + std::to_string(kHiveFileSizeLimit >> 20) + " MiB";
    } else {
        std::string text;
        if (int result = ReadAll(fd.Get(), static_cast<std::size_t>(status.st_size), text)) return result;
        try {
            TakeTree(std::make_shared<const RegistryKeyNode>(ParseRegistryHiveText(text, m_root)));
            m_stamp = stamp;
            m_file = std::move(fd);
            m_failure.clear();
            return 0;
        } catch (const RegistryTextError& error) {
            failure = error.what();
        }
    }
    m_failedStamp = stamp;
    m_failedFile = std::move(fd);
    m_failure = failure;
    ReportUnparsableHive(m_path, failure);
    return kRegistryHiveUnparsable;
}

int RegistryHive::Update(const Change& change) {
    std::lock_guard<std::mutex> writer(m_writeLock);
    if (int result = EnsureFolder(m_folder)) return result;
    for (int attempt = 1;; ++attempt) {
        const int result = UpdateOnce(change);
        if (result != kHiveEditedMeanwhile) return result;
        if (attempt == kMostWriteAttempts) return EAGAIN;
    }
}

// One attempt of Update, under the lock of the file written; kHiveEditedMeanwhile when the hive was
// saved by hand, or its link re-pointed, before the new file went in.
int RegistryHive::UpdateOnce(const Change& change) {
    WrittenFile file;
    FileDescriptor lock;
    if (int result = LockWrittenFile(file, lock)) return result;
    RemoveAbandonedTemporaries(file.folder, file.name);

    std::shared_ptr<const RegistryKeyNode> current;
    FileStamp read;
    {
        // The change applies to the file as the lock finds it, whatever this thread's reads go by.
        std::lock_guard<std::mutex> guard(m_cacheLock);
        m_linkFailure.clear();
        if (int result = Refresh(Freshness::Latest)) return result;
        current = m_tree;
        read = m_stamp;
    }
    RegistryKeyNode changed(*current);
    const int result = change(changed);
    if (result == kRegistryNothingToWrite) return 0;
    if (result != 0) return result;
    return WriteReplacing(std::move(changed), read, file);
}

// The lock follows the links, so that every name of a file means one lock: that of the file itself,
// beside it, which a registry folder holding the file as a plain hive takes too. The file is found
// again once the lock is held: a link re-pointed meanwhile names a file under another lock.
int RegistryHive::LockWrittenFile(WrittenFile& file, FileDescriptor& lock) {
    int result = FindWrittenFile(file);
    if (result == 0) {
        lock =
            FileDescriptor(::open((file.path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewHiveMode));
        if (!lock.IsValid()) result = errno;
    }
    if (result == ELOOP)
        return FailToFollowLinks(result, m_path + " is a loop of symbolic links or a chain of more than " +
                                             std::to_string(kMostHiveLinks));
    if ((result == ENOENT || result == ENOTDIR) && file.path != m_path)
        return FailToFollowLinks(result, m_path + " links to " + file.path + ", whose folder does not exist");
    if (result != 0) return result;
    if (int locked = LockExclusively(lock.Get())) return locked;
    WrittenFile now;
    if (FindWrittenFile(now) != 0 || now.path != file.path) return kHiveEditedMeanwhile;
    return 0;
}

int RegistryHive::FindWrittenFile(WrittenFile& file) const {
    if (int result = FollowSymbolicLinks(m_path, file.path)) return result;
    file.folder = FolderOf(file.path);
    file.name = file.path.substr(file.path.rfind('/') + 1);
    return 0;
}

// Logged once for each new reason, as a write of the relay may come every few seconds.
int RegistryHive::FailToFollowLinks(int code, const std::string& failure) {
    std::lock_guard<std::mutex> guard(m_cacheLock);
    if (failure != m_linkFailure) ReportUnfollowedLinks(failure);
    m_linkFailure = failure;
    return code;
}

// Called under the hive lock. The lock keeps out every writer that takes it, but not a hand edit,
// which may be saved at any moment until the new file is in place; writing and syncing the new file
// takes a while under load. The new file therefore goes in only while the hive is still the file
// `read` describes.
int RegistryHive::WriteReplacing(RegistryKeyNode&& tree, const FileStamp& read, const WrittenFile& file) {
    std::string text = RegistryTextHeader();
    AppendRegistryText(text, tree, m_root, {});

    // Beside the file it replaces, so that the rename stays within one file system.
    std::string temporaryPath =
        file.folder + "/" + TemporaryPrefix(file.name) + std::string(kTemporarySuffixLength, 'X');
    int fd = ::mkostemp(temporaryPath.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    TemporaryFile temporary(temporaryPath, fd);

    // The new file keeps the old one's permissions and, when root edits the hive of a service
    // account, its owner.
    struct stat old;
    if (::stat(file.path.c_str(), &old) == 0) {
        if (::fchmod(fd, old.st_mode & 07777) != 0) return errno;
        if (::geteuid() == 0 && ::fchown(fd, old.st_uid, old.st_gid) != 0) return errno;
    } else if (::fchmod(fd, kNewHiveMode) != 0) {
        return errno;
    }
    if (int result = WriteAll(fd, text)) return result;
    if (::fsync(fd) != 0) return errno;
    // The file written, held for the cache: a hand edit may replace the hive right after the rename,
    // so the file at the hive's path by then is not necessarily this one.
    FileDescriptor written(::open(temporary.Path().c_str(), O_RDONLY | O_CLOEXEC));
    try {
        temporary.Fd().Close();
    } catch (const Posix::Error& error) {
        return error.Code();
    }
    {
        // Under the cache lock, so that no read of this process looks at the hive between an exchange
        // and its putting back (it would find the tree of this write without the hand edit), nor
        // between the new file going in and the cache taking its tree (a hand edit saved in that
        // span, found by such a look, would be hidden behind this tree).
        std::lock_guard<std::mutex> guard(m_cacheLock);
        // A link re-pointed since the lock was taken: the write goes again, onto the file named now.
        WrittenFile now;
        if (FindWrittenFile(now) != 0 || now.path != file.path) return kHiveEditedMeanwhile;
        const auto isRead = [&](const struct stat& hive) { return read.IsUnwritten(hive); };
        if (int result = temporary.ReplaceUnlessEdited(file.path, read.exists, isRead)) return result;
        struct stat status;
        if (written.IsValid() && ::fstat(written.Get(), &status) == 0) {
            TakeTree(std::make_shared<const RegistryKeyNode>(std::move(tree)));
            m_stamp = StampOf(status);
            m_file = std::move(written);
            m_failure.clear();
        }
    }
    // The new hive is in place and its contents are on disk; a folder that cannot be synced only
    // leaves the rename to the file system's own schedule, so it does not fail the write. The rename
    // must reach the disk too, or a crash could bring the old hive back.
    SyncPath(FileLocation(file.folder.c_str()));
    return 0;
}

}  // namespace PosixPlatform
