#include "platform/change_notification_handle.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "platform/directory_listing.h"
#include "platform/system_error.h"

namespace {

struct FilterEvents {
    std::uint32_t filter;
    std::uint32_t events;
};

const FilterEvents kFilterEvents[] = {
    {kChangeNotifyFileName | kChangeNotifyDirectoryName, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO},
    {kChangeNotifyAttributes | kChangeNotifySecurity, IN_ATTRIB},
    {kChangeNotifySize, IN_MODIFY},
    {kChangeNotifyLastWrite, IN_MODIFY | IN_CLOSE_WRITE},
    {kChangeNotifyLastAccess, IN_ACCESS},
    {kChangeNotifyCreation, IN_CREATE},
};

std::uint32_t EventsFor(std::uint32_t filter) {
    std::uint32_t events = 0;
    for (const FilterEvents& entry : kFilterEvents) {
        if (filter & entry.filter) events |= entry.events;
    }
    return events;
}

// What ends the directory's watch: its deletion, its move, its file system's unmount (the system
// drops the watch: IN_IGNORED). A directory moved away keeps its watch, which would follow it away
// from the path; it is let go.
constexpr std::uint32_t kDirectoryGoneEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

}  // namespace

// Notifications of a watch the handle let go (the IN_IGNORED its removal queues, what a folder moved
// away heard before) are no change of the directory watched now.
bool ChangeNotificationHandle::IsWatch(int watch) const {
    return watch >= 0 && (watch == m_directoryWatch || m_watchedDirectories.count(watch) != 0);
}

// Directories that vanish or cannot be read while the tree is walked are passed over.
void ChangeNotificationHandle::WatchTree(const FileLocation& directory) {
    int watch = ::inotify_add_watch(m_descriptor.Get(), directory.CString(), m_mask);
    if (watch < 0) return;
    m_watchedDirectories[watch] = directory;
    PosixPlatform::DirectoryListing listing;
    if (!listing.Open(directory)) return;
    while (const char* name = listing.NextName()) {
        PosixPlatform::PathStatus status;
        if (listing.LookUp(name, status) != 0) continue;
        if (status.Is(PosixPlatform::kFileAttributeDirectory) &&
            !status.Is(PosixPlatform::kFileAttributeReparsePoint)) {
            WatchTree(FileLocation((directory.GetPathString() + "/" + name).c_str()));
        }
    }
}

// Removing a watch the system already dropped fails harmlessly.
void ChangeNotificationHandle::DropWatchesBut(int kept) {
    if (m_directoryWatch >= 0 && m_directoryWatch != kept)
        ::inotify_rm_watch(m_descriptor.Get(), m_directoryWatch);
    for (const auto& [watch, directory] : m_watchedDirectories)
        if (watch != kept && watch != m_directoryWatch) ::inotify_rm_watch(m_descriptor.Get(), watch);
    m_watchedDirectories.clear();
}

void ChangeNotificationHandle::LoseDirectory() {
    DropWatchesBut(-1);
    m_directoryWatch = -1;
    m_directoryChanged = true;
}

// The system hands back the watch it holds when the path names the directory already watched (the same
// device and inode), and a new one for another directory: the comparison costs nothing but the
// look-up, and cannot be fooled by a directory replaced between two calls.
void ChangeNotificationHandle::FollowDirectory() {
    const int watch = ::inotify_add_watch(m_descriptor.Get(), m_directory.CString(), m_mask);
    if (watch == m_directoryWatch || (watch < 0 && m_directoryWatch < 0)) return;
    DropWatchesBut(watch);
    m_directoryWatch = watch < 0 ? -1 : watch;
    m_directoryChanged = true;
    if (watch >= 0 && m_watchSubtree) WatchTree(m_directory);
}

ChangeNotificationHandle StartChangeNotification(const FileLocation& directory, bool watchSubtree,
                                                 std::uint32_t filter) {
    ChangeNotificationHandle handle;
    handle.m_descriptor = PosixPlatform::FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!handle.m_descriptor.IsValid()) throw Posix::Error(errno);
    handle.m_directory = directory;
    handle.m_watchSubtree = watchSubtree;
    handle.m_mask = EventsFor(filter) | IN_ONLYDIR | IN_DELETE_SELF | IN_MOVE_SELF |
                    (watchSubtree ? IN_CREATE | IN_MOVED_TO : 0);
    int watch = ::inotify_add_watch(handle.m_descriptor.Get(), directory.CString(), handle.m_mask);
    if (watch < 0) throw Posix::Error(errno);
    handle.m_directoryWatch = watch;
    if (watchSubtree) handle.WatchTree(directory);
    return handle;
}

// The directory is followed only on news of its end, of lost notifications, or while none is watched:
// the notifications of its entries cost no look-up. A directory found again is a change: what was put
// in it meanwhile was never notified.
bool ContinueChangeNotification(ChangeNotificationHandle& handle) {
    bool changed = false;
    bool directoryGone = false;
    bool notificationsLost = false;
    alignas(struct inotify_event) char buffer[4096];
    while (true) {
        ssize_t length = ::read(handle.m_descriptor.Get(), buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length < 0 && errno == EAGAIN) break;
        if (length <= 0) throw Posix::Error(length < 0 ? errno : EIO);
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(at);
            at += sizeof(struct inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) notificationsLost = true;
            if (!handle.IsWatch(event->wd)) continue;
            changed = true;
            if (event->wd == handle.m_directoryWatch && (event->mask & kDirectoryGoneEvents))
                directoryGone = true;
            if (!handle.m_watchSubtree) continue;
            if (event->mask & IN_IGNORED) {
                handle.m_watchedDirectories.erase(event->wd);
            } else if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
                auto parent = handle.m_watchedDirectories.find(event->wd);
                if (parent == handle.m_watchedDirectories.end()) continue;
                handle.WatchTree(FileLocation((parent->second.GetPathString() + "/" + event->name).c_str()));
            }
        }
    }
    const int watched = handle.m_directoryWatch;
    if (directoryGone) handle.LoseDirectory();
    if (directoryGone || notificationsLost || !handle.IsWatchingDirectory()) handle.FollowDirectory();
    // Directories made below while notifications were lost are watched too.
    if (notificationsLost && handle.m_watchSubtree && handle.IsWatchingDirectory())
        handle.WatchTree(handle.m_directory);
    return changed || notificationsLost || handle.m_directoryWatch != watched;
}

void FollowChangeNotificationDirectory(ChangeNotificationHandle& handle) {
    handle.FollowDirectory();
}
