// FileChangeWatch: whether one file may have changed, learnt from the change notifications of its
// folder (inotify) rather than by looking the file up.
//
// TakeChange takes in every notification queued so far (one read that does not wait, and no path
// look-up) and answers whether one of them concerned the file: created, written, closed after
// writing, its attributes or times set, renamed to or from its name, deleted. The system queues a
// notification before the call that made the change returns, so a change made before TakeChange
// begins, by this process or another, is always seen by it.
//
// TakeChange also answers true whenever it cannot tell: before Arm, after an Arm that failed, and
// when the watch was lost: the folder deleted, renamed or unmounted, the queue of notifications
// overflowed (which loses every watch of the process), or the process forked (a child never reads
// its parent's notifications). A lost watch is disarmed; Arm it again before the next look at the
// file, so that no change falls between the two. Not seen: the file's own changes when it is a
// symbolic link (Arm refuses one, and drops an armed watch whose file has become one since), writes
// into a memory mapping of it until it is closed, and a folder above the watched one moved away with
// it (the watch follows the folder, not its path). A TakeChange reads only the notifications queued
// when it began, so a flood of them never holds it up.
//
// Every watch of the process shares one inotify instance, as the system allows a user only a few
// (128 by default): one watch per folder, however many of its files are watched.
//
// A thread that loops around a wait on descriptors (a server's epoll set) may wait on the process's
// notifications too (ChangeNotificationsInWaits); between two of its waits its TakeChange calls then
// cost no system call.
//
// Thread-safety: a watch is used by one thread at a time (or under its owner's lock); different
// watches may be used from any thread.
#pragma once

#include <string>

namespace PosixPlatform {

class FileChangeWatch {
  public:
    // Watches nothing until Arm.
    FileChangeWatch(std::string folder, std::string fileName);
    FileChangeWatch(const FileChangeWatch&) = delete;
    FileChangeWatch& operator=(const FileChangeWatch&) = delete;
    ~FileChangeWatch();

    // Starts watching, unless the watch is armed already. False when it cannot: the folder missing or
    // no folder, the file a symbolic link (an armed watch is then dropped), no inotify instance or
    // watch left. The caller then looks the file up itself.
    bool Arm();
    bool IsArmed() const;
    // True unless the watch is armed and no notification about the file came since it was armed or
    // last asked. Between two waits of a loop that waits on the notifications, only what was taken in
    // by then counts (ChangeNotificationsInWaits); TakeLatestChange reads them in any case.
    bool TakeChange();
    bool TakeLatestChange();

  private:
    friend class ChangeNotifications;

    const std::string m_folder;
    const std::string m_fileName;
    // Guarded by the process's notification lock: another watch's TakeChange may set them.
    int m_watchDescriptor = -1;  // the folder's inotify watch; -1 while disarmed
    bool m_changed = true;       // a notification concerned the file since the last TakeChange
    bool m_everArmed = false;    // used by the owning thread only
};

// The process's notifications in the waits of one thread's loop. A wait that finds their descriptor
// not readable, or after which they are taken in, leaves every change made before it taken in, so
// until the next wait the thread's TakeChange calls answer from what was taken in, without a read:
// what the loop serves after a wait was asked for before it, and a change made since may or may not
// be seen, as if made a moment later. Used by the one thread whose loop it serves.
class ChangeNotificationsInWaits {
  public:
    // Makes the process's inotify instance when there is none yet.
    ChangeNotificationsInWaits();
    // The thread's TakeChange calls read at every call again.
    ~ChangeNotificationsInWaits();
    ChangeNotificationsInWaits(const ChangeNotificationsInWaits&) = delete;
    ChangeNotificationsInWaits& operator=(const ChangeNotificationsInWaits&) = delete;

    // What to add to the wait; -1 when the system gives no instance (the thread's calls then read at
    // every call).
    int Descriptor() const { return m_descriptor; }
    // Before each wait: the thread's calls read again until AfterWait.
    void BeforeWait();
    // After each wait, with whether it found Descriptor() readable: takes the notifications in when
    // it did.
    void AfterWait(bool readable);

  private:
    int m_descriptor;
};

}  // namespace PosixPlatform
