#include "platform/folder_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include "base/file_errors.h"
#include "base/numerals.h"
#include "platform/file_system.h"
#include "platform/system_error.h"

namespace PosixPlatform {
namespace {

constexpr mode_t kLockFileMode = 0644;
// A process id is at most ten digits; what is read past them and the line feed is no id of ours.
constexpr std::size_t kLongestHolderLine = 12;
// A holder writes its id just after it took the lock; a file read in that instant names no process
// yet, or still the holder before it, killed. The refused process then looks again, for a short while.
constexpr auto kHolderLinePause = std::chrono::milliseconds(10);
constexpr int kHolderLineLooks = 50;

[[noreturn]] void ThrowOpenError(const FileLocation& location, int code) {
    ThrowFileIOErrorForCode(location, code, FileErrorMap::OpenPath);
    throw FileIOError(location.GetConstData(), code);  // not reached: code is never 0 here
}

// The non-blocking open keeps a FIFO in the file's place from hanging it, and fstat refuses anything
// but a regular file; a symbolic link is not followed, so the lock cannot be pointed at another file.
FileDescriptor OpenLockFile(const FileLocation& lockFile) {
    int opened;
    do
        opened = ::open(lockFile.CString(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                        kLockFileMode);
    while (opened < 0 && errno == EINTR);
    if (opened < 0) ThrowOpenError(lockFile, errno);
    return FileDescriptor(opened);
}

// The process the file's line names, when it is a whole line and that process is there; else 0.
pid_t NamedLiveProcess(int descriptor) {
    std::string text;
    if (ReadAll(descriptor, kLongestHolderLine, text) != 0) return 0;
    const std::size_t end = text.find('\n');
    std::uint32_t id = 0;
    if (end == std::string::npos ||
        ParseDecimalUInt32(ConstData(text.data(), end), id) != NumeralStatus::Success || id == 0 ||
        id > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
        return 0;
    const pid_t holder = static_cast<pid_t>(id);
    return ::kill(holder, 0) == 0 || errno == EPERM ? holder : 0;
}

pid_t ReadHolder(int descriptor) {
    for (int look = 1;; ++look) {
        if (const pid_t holder = NamedLiveProcess(descriptor); holder != 0 || look == kHolderLineLooks)
            return holder;
        std::this_thread::sleep_for(kHolderLinePause);
    }
}

// The file is emptied before the line goes in, so that a longer id of an earlier holder leaves no
// digits behind; a reader that finds it empty looks again.
void WriteHolder(int descriptor) {
    const std::string line = std::to_string(::getpid()) + "\n";
    if (::ftruncate(descriptor, 0) != 0) throw Posix::Error(errno);
    if (const int code = WriteAll(descriptor, line); code != 0) throw Posix::Error(code);
}

}  // namespace

FolderLock::FolderLock(const FileLocation& lockFile) {
    if (lockFile.IsEmpty()) throw EmptyFileLocationError();
    FileDescriptor descriptor = OpenLockFile(lockFile);
    struct stat status;
    if (::fstat(descriptor.Get(), &status) != 0) ThrowOpenError(lockFile, errno);
    if (!S_ISREG(status.st_mode)) ThrowOpenError(lockFile, EISDIR);
    while (::flock(descriptor.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw FolderLockHeld(lockFile.GetPathString(), ReadHolder(descriptor.Get()));
        if (errno != EINTR) throw Posix::Error(errno);
    }
    WriteHolder(descriptor.Get());
    m_descriptor = std::move(descriptor);
    m_device = status.st_dev;
    m_inode = status.st_ino;
}

bool FolderLock::IsLockFile(const FileLocation& lockFile) const {
    struct stat status;
    return m_descriptor.IsValid() && ::stat(lockFile.CString(), &status) == 0 && status.st_dev == m_device &&
           status.st_ino == m_inode;
}

// The descriptor is left to the kernel, which closes it, and lets the lock go, as the process ends.
void FolderLock::HoldUntilExit() {
    m_descriptor.Release();
}

}  // namespace PosixPlatform
