#include "foundation/change_notification.h"

#include "platform/event_descriptor.h"

namespace {

// File names, sizes and last writes: the changes that tell a reader of the directory to look again.
constexpr std::uint32_t kWatchedChanges = kChangeNotifyFileName | kChangeNotifySize | kChangeNotifyLastWrite;

}  // namespace

ChangeNotification::ChangeNotification(const FileLocation& directory)
    : m_handle(StartChangeNotification(directory, false, kWatchedChanges)) {}

// While a directory is watched, a Poll without news costs one zero-time wait; while none is, the
// re-arm looks for it.
bool ChangeNotification::Poll() {
    const int descriptors[] = {m_handle.Descriptor()};
    if (m_handle.IsWatchingDirectory() && PosixPlatform::WaitForReadyDescriptor(descriptors, 0) < 0)
        return false;
    return ContinueChangeNotification(m_handle);
}

void ChangeNotification::FollowDirectory() {
    FollowChangeNotificationDirectory(m_handle);
}
