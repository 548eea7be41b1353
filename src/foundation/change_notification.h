// ChangeNotification: tells, without waiting, whether a directory's entries changed since the last
// look. It watches the directory itself, not the folders below it, for files created, deleted or
// renamed, written or resized.
//
// Poll answers true once per batch of changes and re-arms the watch. A worker that would rather wait
// hands Descriptor() to Event::WaitWithHandle together with its stop event. One thread at a time.
//
// The watch follows the directory's path (change_notification_handle.h): the directory removed or
// moved away is a change, and the watch is armed afresh on the directory the path names then, whoever
// made it (TakeDirectoryChange tells the owner once, so that it can give it its mode). While the path
// names none, nothing signals the descriptor: each Poll looks for the directory once (one look-up, no
// waiting) and answers true once it is back, so a worker that waits on the descriptor makes the
// directory again itself or waits with a time-out. FollowDirectory finds a directory replaced without
// a notification of its own (a folder above it moved away and another made), for an owner's look at
// the directory.
#pragma once

#include "base/file_location.h"
#include "platform/change_notification_handle.h"

class ChangeNotification {
  public:
    // Starts watching; Posix::Error when the directory cannot be watched (ENOENT when it is missing).
    explicit ChangeNotification(const FileLocation& directory);

    // True when something changed since the last Poll (or since the watch began), the directory's own
    // end or return included; never blocks. A failure to read the notifications throws Posix::Error.
    bool Poll();
    // Arms the watch on the directory the path names now, when that is another one; one look-up.
    void FollowDirectory();
    // True once after the watch moved to another directory than it watched, or lost it.
    bool TakeDirectoryChange() { return m_handle.TakeDirectoryChange(); }
    // False while the path names no directory to watch.
    bool IsWatching() const { return m_handle.IsWatchingDirectory(); }
    // Readable while a change is pending.
    int Descriptor() const { return m_handle.Descriptor(); }

  private:
    ChangeNotificationHandle m_handle;
};
