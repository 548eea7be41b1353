/*
 * Wraps Linux file-system calls so that each returns 0 or the errno value of the call that failed.
 * Look-ups read the entry without following a link and then follow it, and StatusOf merges the two
 * results into a PathStatus. RenameNoReplace tries renameat2 first and falls back to taking the
 * target name by hand. Unique names come from the mkdtemp and mkostemps templates, and the read
 * and write loops resume after EINTR and short transfers.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace PosixPlatform {
namespace {

// `own` describes the entry itself (lstat), `target` what a link points at (stat; null when the link
// dangles or the entry is no link).
PathStatus StatusOf(const struct stat& own, const struct stat* target) {
    // A dangling link has no target, so it is described by its own lstat result: its mode is
    // neither a directory nor a regular file, which gives no directory bit and size 0.
    const struct stat& seen = target ? *target : own;
    PathStatus status;
    status.attributes = 0;
    if (S_ISLNK(own.st_mode)) status.attributes |= kFileAttributeReparsePoint;
    if (S_ISDIR(seen.st_mode)) status.attributes |= kFileAttributeDirectory;
    // Only the owner's write bit counts; group and other bits, and the caller's real access, are
    // not considered.
    if ((seen.st_mode & S_IWUSR) == 0) status.attributes |= kFileAttributeReadOnly;
    status.size = S_ISREG(seen.st_mode) ? static_cast<std::uint64_t>(seen.st_size) : 0;
    // Converts to microseconds and drops the sub-microsecond rest: tv_sec 2 and tv_nsec 1500999
    // give 2 * 1000000 + 1500 = 2001500.
    status.lastWriteTime =
        static_cast<std::int64_t>(seen.st_mtim.tv_sec) * kMicrosecondsPerSecond + seen.st_mtim.tv_nsec / 1000;
    // Keeps the permission, setuid, setgid and sticky bits, and drops the file-type bits.
    status.mode = seen.st_mode & 07777;
    return status;
}

int LookUpAt(int directoryDescriptor, const char* name, PathStatus& status) {
    // Reset first so that on failure the status stays invalid and Exists() is false.
    status = PathStatus();
    struct stat own;
    if (::fstatat(directoryDescriptor, name, &own, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    struct stat target;
    // The second call follows the link. If it fails, the link dangles and only `own` is used.
    bool followed = S_ISLNK(own.st_mode) && ::fstatat(directoryDescriptor, name, &target, 0) == 0;
    status = StatusOf(own, followed ? &target : nullptr);
    return 0;
}

// The call is evaluated as the argument before this runs, so errno still holds that call's value.
int ResultOf(int callResult) {
    return callResult == 0 ? 0 : errno;
}

int MakeUnique(const FileLocation& folder, const char* prefix, const char* suffix, FileLocation& created,
               bool directory) {
    // For example, prefix "job" and suffix ".tmp" give "jobXXXXXX.tmp". The six X's are what
    // mkdtemp and mkostemps replace.
    std::string name = std::string(prefix) + "XXXXXX" + suffix;
    FileLocation pattern(folder, FileName(name.data(), name.size()));
    std::string text = pattern.GetPathString();
    if (directory) {
        // mkdtemp rewrites the X's in place inside `text`'s buffer, which then holds the created
        // name.
        if (!::mkdtemp(text.data())) return errno;
    } else {
        // The suffix length tells mkostemps where the X's end. The descriptor is closed at once
        // because only the name is returned.
        int descriptor = ::mkostemps(text.data(), static_cast<int>(std::strlen(suffix)), O_CLOEXEC);
        if (descriptor < 0) return errno;
        ::close(descriptor);
    }
    created = FileLocation(text.data(), text.size());
    return 0;
}

}  // namespace

int LookUpPath(const char* path, PathStatus& status) {
    return LookUpAt(AT_FDCWD, path, status);
}

int LookUpEntry(int directoryDescriptor, const char* name, PathStatus& status) {
    return LookUpAt(directoryDescriptor, name, status);
}

PathStatus StatusOfLookUp(const struct ::stat& found) {
    return StatusOf(found, nullptr);
}

int LookUpDescriptor(int descriptor, PathStatus& status) {
    status = PathStatus();
    struct stat own;
    if (::fstat(descriptor, &own) != 0) return errno;
    status = StatusOf(own, nullptr);
    return 0;
}

int RenameReplacing(const FileLocation& from, const FileLocation& to) {
    return ResultOf(::rename(from.CString(), to.CString()));
}

int RenameNoReplace(const FileLocation& from, const FileLocation& to) {
    if (::renameat2(AT_FDCWD, from.CString(), AT_FDCWD, to.CString(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS means the file system or kernel refuses the flag. Any other error, EEXIST
    // included, is final.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    return RenameNoReplaceByTakingTheName(from, to);
}

// rename may replace an empty directory, so a directory claims its new name with one; a link is moved
// as a link, never followed.
int RenameNoReplaceByTakingTheName(const FileLocation& from, const FileLocation& to) {
    PathStatus source;
    if (int code = LookUpPath(from.CString(), source)) return code;
    if (source.Is(kFileAttributeDirectory) && !source.Is(kFileAttributeReparsePoint)) {
        // mkdir fails with EEXIST when the target exists, which is the atomic claim. The rename
        // that follows replaces only the empty directory made here.
        if (::mkdir(to.CString(), 0700) != 0) return errno;
        if (::rename(from.CString(), to.CString()) == 0) return 0;
        // errno is saved before rmdir can overwrite it. Removing the placeholder leaves the target
        // as it was.
        int code = errno;
        ::rmdir(to.CString());
        return code;
    }
    // link fails with EEXIST when the target exists. If the old name cannot be unlinked, the new
    // name is removed so that only one name remains.
    if (::link(from.CString(), to.CString()) != 0) return errno;
    if (::unlink(from.CString()) == 0) return 0;
    int code = errno;
    ::unlink(to.CString());
    return code;
}

int RemoveFileEntry(const FileLocation& location) {
    return ResultOf(::unlink(location.CString()));
}

int RemoveDirectoryEntry(const FileLocation& location) {
    return ResultOf(::rmdir(location.CString()));
}

int MakeDirectory(const FileLocation& location) {
    return ResultOf(::mkdir(location.CString(), 0777));
}

int SetPathMode(const FileLocation& location, unsigned mode) {
    return ResultOf(::chmod(location.CString(), mode));
}

int SetLastWriteTime(const FileLocation& location, TimeValue time) {
    // Integer division truncates toward zero, so a negative time is adjusted: -1 gives seconds 0
    // and rest -1, which becomes seconds -1 and rest 999999.
    std::int64_t seconds = time / kMicrosecondsPerSecond;
    std::int64_t rest = time % kMicrosecondsPerSecond;
    if (rest < 0) {
        rest += kMicrosecondsPerSecond;
        --seconds;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time untouched and its tv_sec is ignored. Flag 0 makes
    // utimensat follow a link.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(rest * 1000);
    return ResultOf(::utimensat(AT_FDCWD, location.CString(), times, 0));
}

int SyncPath(const FileLocation& location) {
    // O_RDONLY also opens a directory. O_NONBLOCK keeps a FIFO from blocking the open.
    int descriptor = ::open(location.CString(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) return errno;
    int code = ResultOf(::fsync(descriptor));
    ::close(descriptor);
    return code;
}

int GetAvailableSpace(const FileLocation& location, std::uint64_t& bytes) {
    bytes = 0;
    struct statvfs found;
    if (::statvfs(location.CString(), &found) != 0) return errno;
    const std::uint64_t blocks = found.f_bavail;
    const std::uint64_t blockSize = found.f_frsize;
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    // Clamps the product instead of letting it wrap. A block size of 0 gives 0 bytes.
    bytes = blockSize != 0 && blocks > kMost / blockSize ? kMost : blocks * blockSize;
    return 0;
}

int MakeUniqueFile(const FileLocation& folder, const char* prefix, FileLocation& created) {
    return MakeUnique(folder, prefix, ".tmp", created, false);
}

int MakeUniqueDirectory(const FileLocation& folder, const char* prefix, FileLocation& created) {
    return MakeUnique(folder, prefix, "", created, true);
}

int WriteAll(int descriptor, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(descriptor, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        // A write that takes nothing would loop forever, so it is reported as EIO.
        if (written == 0) return EIO;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

int ReadAll(int descriptor, std::size_t size, std::string& data) {
    data.resize(size);
    std::size_t done = 0;
    while (done < size) {
        // pread reads at offset `done` from the start of the file, whatever the descriptor's
        // position, and leaves that position unchanged.
        ssize_t got = ::pread(descriptor, data.data() + done, size - done, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // End of file comes before `size` bytes, so `data` is cut to what was read.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    data.resize(done);
    return 0;
}

std::string SystemTemporaryDirectory() {
    const char* configured = std::getenv("TMPDIR");
    // An empty or relative TMPDIR is ignored.
    return configured && configured[0] == '/' ? configured : "/tmp";
}

}  // namespace PosixPlatform
