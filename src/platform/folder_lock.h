// FolderLock: one process's claim on a folder, made through a lock file in it, so that a second
// process that would work in the same folder learns, before it touches anything there, that the
// folder is taken and by which process.
//
// The claim is an exclusive flock on the lock file, held by one open descriptor. The descriptor is
// opened close-on-exec, so programs the holder starts never carry the lock; the kernel lets the lock
// go when the descriptor closes, also when the holder is killed, so nothing stale is left to clean:
// the file stays and the next holder takes it over as it is. Once the lock is held the holder writes
// its process id into the file as a decimal line; a process refused reads it there. The lock is
// advisory: it keeps out only the processes that ask for it. Lock files are never removed, since a
// file removed while another process opens it would let two processes lock two files of one name.
//
// flock locks belong to the open file, not to the process: a second FolderLock on the same file in
// the same process is refused too (IsLockFile tells whether a file is the one held).
//
// One thread at a time.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/exceptions.h"
#include "base/file_location.h"
#include "platform/file_descriptor.h"

namespace PosixPlatform {

// The lock file is held by another open file: another process, or another FolderLock of this one.
class FolderLockHeld : public DebuggableException, public NonDumpableException {
  public:
    FolderLockHeld(std::string lockFile, pid_t holder) : m_lockFile(std::move(lockFile)), m_holder(holder) {}

    const std::string& LockFile() const { return m_lockFile; }
    // The process id the file names; 0 when it names none (a holder that wrote none, or a file that
    // is no lock file of ours).
    pid_t Holder() const { return m_holder; }

  private:
    std::string m_lockFile;
    pid_t m_holder;
};

class FolderLock {
  public:
    // Takes the lock of `lockFile`, made (mode 0644) when missing, and writes this process's id into
    // it. Throws FolderLockHeld when it is held; the FileIOError kinds when the file cannot be opened
    // or is no regular file (a symbolic link in its place is not followed); Posix::Error when locking
    // or writing it fails otherwise.
    explicit FolderLock(const FileLocation& lockFile);
    FolderLock(FolderLock&&) = default;
    FolderLock& operator=(FolderLock&&) = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // Closes the descriptor, which lets the lock go.
    ~FolderLock() = default;

    // True when `lockFile` names the file this lock holds (the same device and inode).
    bool IsLockFile(const FileLocation& lockFile) const;
    // Gives up the descriptor without closing it: the lock is held until the process ends, past
    // every destructor that still runs at its exit. The object holds nothing afterwards.
    void HoldUntilExit();

  private:
    FileDescriptor m_descriptor;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

}  // namespace PosixPlatform
