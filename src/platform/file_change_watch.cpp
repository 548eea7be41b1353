#include "platform/file_change_watch.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "platform/file_descriptor.h"

namespace PosixPlatform {

// What changes a watched file: its creation, writes, attributes and times, renames and deletion. The
// folder's own deletion, rename and unmount end the watch.
constexpr std::uint32_t kFileEvents =
    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE;
constexpr std::uint32_t kFolderGoneEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

// The process's one inotify instance and the watches on it, by folder watch. Made at the first Arm
// and kept until the process ends (watches of hives live as long), so it is never destroyed.
class ChangeNotifications {
  public:
    static ChangeNotifications& Process() {
        static ChangeNotifications* const notifications = [] {
            s_process = new ChangeNotifications;
            ::pthread_atfork([] { s_process->m_lock.lock(); }, [] { s_process->m_lock.unlock(); },
                             [] { s_process->ForgetAfterFork(); });
            return s_process;
        }();
        return *notifications;
    }

    // An armed watch is looked at again too: the file may have become a symbolic link since, whose
    // target's changes no notification of the folder tells. The look comes once the folder's watch is
    // on, so that a link put in the file's place after it is heard of, and the next Arm refuses it.
    bool Arm(FileChangeWatch& watch) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (watch.m_watchDescriptor >= 0) {
            if (!IsSymbolicLink(watch)) return true;
            Forget(watch);
            return false;
        }
        if (!MakeInstance()) return false;
        const int folder = ::inotify_add_watch(m_instance.Get(), watch.m_folder.c_str(),
                                               kFileEvents | IN_ONLYDIR | kFolderGoneEvents);
        if (folder < 0) return false;
        if (IsSymbolicLink(watch)) {
            if (m_watches.find(folder) == m_watches.end()) ::inotify_rm_watch(m_instance.Get(), folder);
            return false;
        }
        m_watches[folder].push_back(&watch);
        watch.m_watchDescriptor = folder;
        watch.m_changed = false;
        return true;
    }

    void Disarm(FileChangeWatch& watch) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (watch.m_watchDescriptor >= 0) Forget(watch);
    }

    bool IsArmed(const FileChangeWatch& watch) {
        std::lock_guard<std::mutex> guard(m_lock);
        return watch.m_watchDescriptor >= 0;
    }

    // The instance, made when there is none; -1 when the system gives none.
    int Descriptor() {
        std::lock_guard<std::mutex> guard(m_lock);
        return MakeInstance() ? m_instance.Get() : -1;
    }

    void TakeInNow() {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_instance.IsValid()) TakeInNotifications();
    }

    bool TakeChange(FileChangeWatch& watch, bool latest) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (watch.m_watchDescriptor >= 0 && (latest || !t_takenInAtWait)) TakeInNotifications();
        const bool changed = watch.m_changed || watch.m_watchDescriptor < 0;
        watch.m_changed = false;
        return changed;
    }

    // Set on a thread between a wait that took the notifications in (ChangeNotificationsInWaits) and
    // its next wait.
    static inline thread_local bool t_takenInAtWait = false;

  private:
    using Watches = std::vector<FileChangeWatch*>;

    static bool IsSymbolicLink(const FileChangeWatch& watch) {
        struct stat status;
        const std::string path = watch.m_folder + "/" + watch.m_fileName;
        return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    }

    // Called with m_lock held.
    bool MakeInstance() {
        if (!m_instance.IsValid()) m_instance = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        return m_instance.IsValid();
    }

    // Called with m_lock held.
    void Forget(FileChangeWatch& watch) {
        const auto folder = m_watches.find(watch.m_watchDescriptor);
        watch.m_watchDescriptor = -1;
        watch.m_changed = true;
        if (folder == m_watches.end()) return;
        Watches& watches = folder->second;
        watches.erase(std::remove(watches.begin(), watches.end(), &watch), watches.end());
        if (!watches.empty()) return;
        ::inotify_rm_watch(m_instance.Get(), folder->first);
        m_watches.erase(folder);
    }

    // Every watch of the folder lost: the folder went (the system drops its watch) or moved (the
    // watch would follow it away from its path, so it is dropped here).
    void LoseFolder(int folder, bool watchStillOn) {
        const auto found = m_watches.find(folder);
        if (found == m_watches.end()) return;
        for (FileChangeWatch* watch : found->second) {
            watch->m_watchDescriptor = -1;
            watch->m_changed = true;
        }
        if (watchStillOn) ::inotify_rm_watch(m_instance.Get(), folder);
        m_watches.erase(found);
    }

    // Notifications were lost: among them may be a folder's end, after which its watch hears nothing
    // (a folder removed and made again is another folder). Every watch is dropped, so that the next
    // look at each file arms it afresh on the folder its path names now.
    void LoseEveryFolder() {
        while (!m_watches.empty()) LoseFolder(m_watches.begin()->first, true);
    }

    void Note(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            LoseEveryFolder();
        } else if (event.mask & kFolderGoneEvents) {
            LoseFolder(event.wd, (event.mask & IN_MOVE_SELF) != 0);
        } else if (event.len != 0) {
            const auto found = m_watches.find(event.wd);
            if (found == m_watches.end()) return;
            const std::string_view name(event.name);
            for (FileChangeWatch* watch : found->second)
                if (watch->m_fileName == name) watch->m_changed = true;
        }
    }

    // Reads what was queued when it began, and no more: under a flood of notifications (a busy folder
    // beside a hive) the reads end all the same, and every reader waiting for the lock gets its turn.
    // A read or a count that fails may have lost notifications, as an overflow does.
    void TakeInNotifications() {
        int queued = 0;
        if (::ioctl(m_instance.Get(), FIONREAD, &queued) != 0) return LoseEveryFolder();
        alignas(inotify_event) char buffer[4096];
        while (queued > 0) {
            const ssize_t length = ::read(m_instance.Get(), buffer, sizeof buffer);
            if (length < 0 && errno == EINTR) continue;
            if (length < 0 && errno == EAGAIN) return;
            if (length <= 0) return LoseEveryFolder();
            queued -= static_cast<int>(length);
            for (const char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                Note(*event);
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    // The child of a fork shares the parent's instance: it must never read from it. Its watches are
    // disarmed, and its next Arm makes an instance of its own. Runs in the child, single-threaded,
    // with m_lock held since the fork began.
    void ForgetAfterFork() {
        for (auto& [folder, watches] : m_watches) {
            for (FileChangeWatch* watch : watches) {
                watch->m_watchDescriptor = -1;
                watch->m_changed = true;
            }
        }
        m_watches.clear();
        ::close(m_instance.Release());
        m_lock.unlock();
    }

    static inline ChangeNotifications* s_process = nullptr;  // for the fork handlers, which take no argument

    std::mutex m_lock;  // guards everything below and the watch fields of every registered watch
    FileDescriptor m_instance;
    std::map<int, Watches> m_watches;  // by folder watch descriptor
};

FileChangeWatch::FileChangeWatch(std::string folder, std::string fileName)
    : m_folder(std::move(folder)), m_fileName(std::move(fileName)) {}

// A watch that was never armed has nothing to undo; the others are disarmed under the lock, as a
// notification taken in by another watch may disarm them meanwhile.
FileChangeWatch::~FileChangeWatch() {
    if (m_everArmed) ChangeNotifications::Process().Disarm(*this);
}

bool FileChangeWatch::Arm() {
    m_everArmed = true;
    return ChangeNotifications::Process().Arm(*this);
}

bool FileChangeWatch::IsArmed() const {
    return ChangeNotifications::Process().IsArmed(*this);
}

bool FileChangeWatch::TakeChange() {
    return ChangeNotifications::Process().TakeChange(*this, false);
}

bool FileChangeWatch::TakeLatestChange() {
    return ChangeNotifications::Process().TakeChange(*this, true);
}

ChangeNotificationsInWaits::ChangeNotificationsInWaits()
    : m_descriptor(ChangeNotifications::Process().Descriptor()) {}

ChangeNotificationsInWaits::~ChangeNotificationsInWaits() {
    ChangeNotifications::t_takenInAtWait = false;
}

void ChangeNotificationsInWaits::BeforeWait() {
    ChangeNotifications::t_takenInAtWait = false;
}

void ChangeNotificationsInWaits::AfterWait(bool readable) {
    if (m_descriptor < 0) return;
    if (readable) ChangeNotifications::Process().TakeInNow();
    ChangeNotifications::t_takenInAtWait = true;
}

}  // namespace PosixPlatform
