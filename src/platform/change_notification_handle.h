// Directory change notification over inotify.
//
// StartChangeNotification arms a watch on a directory and returns its owner, a
// ChangeNotificationHandle. The handle is signalled, and its Descriptor() readable, once something the
// filter names has changed; ContinueChangeNotification takes the pending changes away and re-arms it.
// Wait for it with poll() on the descriptor, or together with an Event (Event::WaitWithHandle).
//
// The handle follows its directory's path, not the directory: when the directory itself goes (deleted,
// moved away, its file system unmounted), or notifications were lost (the queue overflowed, which may
// have lost that news), ContinueChangeNotification arms it afresh on the directory the path names
// now, whoever made it. When the path names none yet, the handle watches nothing and is never
// signalled: the owner looks again with FollowChangeNotificationDirectory (one look-up, no thread and
// no waiting), typically once it made the directory again or at its own periodic look.
// FollowChangeNotificationDirectory also finds a directory replaced in a way no notification of its
// own tells (a folder above it moved away and another made). TakeDirectoryChange tells the owner once
// of each such move, so that it can make the directory again or give it its mode.
//
// Watching a subtree puts a watch on every directory below, links excepted, and on each directory
// created or moved in later (it is picked up when the handle is re-armed); such a watch is also
// signalled by the creation of files and directories, whatever the filter.
//
// One thread at a time; the descriptor may be waited on from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "base/file_location.h"
#include "platform/file_descriptor.h"

// Filter bits: which changes signal the handle.
constexpr std::uint32_t kChangeNotifyFileName = 0x001;       // a file created, deleted, renamed
constexpr std::uint32_t kChangeNotifyDirectoryName = 0x002;  // a directory created, deleted, renamed
constexpr std::uint32_t kChangeNotifyAttributes = 0x004;     // permissions, owner, times set
constexpr std::uint32_t kChangeNotifySize = 0x008;           // a file written
constexpr std::uint32_t kChangeNotifyLastWrite = 0x010;      // a file written or closed after writing
constexpr std::uint32_t kChangeNotifyLastAccess = 0x020;     // a file read
constexpr std::uint32_t kChangeNotifyCreation = 0x040;       // an entry created
constexpr std::uint32_t kChangeNotifySecurity = 0x100;       // permissions or owner changed

class ChangeNotificationHandle {
  public:
    // No notification.
    ChangeNotificationHandle() = default;
    ChangeNotificationHandle(ChangeNotificationHandle&&) noexcept = default;
    ChangeNotificationHandle& operator=(ChangeNotificationHandle&&) noexcept = default;
    // Ends the notification.
    ~ChangeNotificationHandle() = default;

    bool IsValid() const { return m_descriptor.IsValid(); }
    // Readable while changes are pending; -1 when there is no notification.
    int Descriptor() const { return m_descriptor.Get(); }
    // False while the path names no directory that could be watched (the directory went, and none was
    // found in its place since).
    bool IsWatchingDirectory() const { return m_directoryWatch >= 0; }
    // True once after the handle moved to another directory than the one it watched, or lost it.
    bool TakeDirectoryChange() { return std::exchange(m_directoryChanged, false); }

  private:
    friend ChangeNotificationHandle StartChangeNotification(const FileLocation&, bool, std::uint32_t);
    friend bool ContinueChangeNotification(ChangeNotificationHandle&);
    friend void FollowChangeNotificationDirectory(ChangeNotificationHandle&);

    bool IsWatch(int watch) const;
    void WatchTree(const FileLocation& directory);
    void DropWatchesBut(int kept);
    void LoseDirectory();
    void FollowDirectory();

    PosixPlatform::FileDescriptor m_descriptor;
    FileLocation m_directory;
    bool m_watchSubtree = false;
    std::uint32_t m_mask = 0;
    int m_directoryWatch = -1;        // the watch on the directory the path names; -1 while none
    bool m_directoryChanged = false;  // the directory watched changed since TakeDirectoryChange
    std::map<int, FileLocation> m_watchedDirectories;  // watch descriptor -> directory (subtree only)
};

// Arms a notification on `directory`; Posix::Error when the system refuses (a missing directory is
// ENOENT, a file ENOTDIR).
ChangeNotificationHandle StartChangeNotification(const FileLocation& directory, bool watchSubtree,
                                                 std::uint32_t filter);
// Takes the pending changes away, so that the handle is signalled again only by new ones, and follows
// the directory when it went or while none is watched. True when a change was among them (the
// directory's own end counts, the notifications of a watch the handle let go do not) or the handle
// moved to another directory. Posix::Error when the notifications cannot be read.
bool ContinueChangeNotification(ChangeNotificationHandle& handle);
// Arms the handle afresh on the directory its path names now, when that is another one than it
// watches (or it watches none); one look-up. Nothing when it is the same directory.
void FollowChangeNotificationDirectory(ChangeNotificationHandle& handle);
