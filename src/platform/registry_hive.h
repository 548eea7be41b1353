// One hive of the registry: a REGEDIT4 file (see regedit4_format.h) and its parsed cache.
//
// The hives live in the registry folder, $VELTRA_REGISTRY_DIR when it is set and not empty, else
// /var/lib/veltra/registry (created with mode 0750 by the first write): "HKLM.reg" is the machine
// hive, "HKCU-<uid>.reg" the user hive. A missing file is an empty hive.
//
// Reading takes no file lock. The parsed tree is kept, and a change watch on the folder
// (file_change_watch.h) tells when the file may have changed: a read of a hive unchanged since the
// last look costs one read of the process's change notifications that does not wait (none on a
// thread whose loop waits on them, ChangeNotificationsInWaits), and no look-up of the file. Once
// the watch has heard of the file, or when it cannot be armed (no such folder, the hive a symbolic
// link, no notifications left) or was lost, the file is looked up, and parsed again only when its
// identity, size or change times differ. A change made before a read begins, by this
// process or another, by hand or by kvrreg, is seen by that read.
//
// Writing is a transaction: under flock on the sidecar "<hive>.lock" the current file is read again
// when it changed, a copy of its tree is handed to the change, and the changed tree is written to a
// temporary file in the same folder, fsync'ed and renamed over the hive. A crash never leaves a torn
// hive, and writers in different processes never lose each other's updates. A hand edit takes no lock:
// one saved while a write is under way is kept, and the write goes again onto the edited file (the
// new file replaces the hive only while the hive is still the file the change was applied to).
//
// A hive may be a symbolic link (an administrator who keeps the file elsewhere): a write goes to the
// file the link names, made when missing, and the link stays. A chain of links is followed as the
// kernel follows one, a relative link from its own folder, at most kMostHiveLinks links; the
// temporary file, the lock "<file>.lock" and the folder synced are then those of the named file, so
// every name of one file (the link, the file itself, a link in another registry folder) takes one
// lock. A link re-pointed while a write is under way counts as a hand edit: the write goes again onto
// the file the link names now. A loop of links, a longer chain, or a link into a folder that does not
// exist fails the write (ELOOP, ENOENT) with nothing made; LinkFailure says why, and so does the
// critical log, once for each new reason. A read through a link sees the named file: its identity,
// size and times, so a re-pointed link is seen at the next read.
//
// A hive file that cannot be parsed (edited by hand, say) is never overwritten: the failure is logged
// once, reads go on with the last good tree, and every write fails until the file is mended.
//
// Thread-safety: every member may be called from any thread. A change function runs under the
// hive's locks, must not call the registry itself, and may run more than once. Locks are taken in the
// order: the hive's write lock, its cache lock, the process's change notifications.
#pragma once

#include <sys/stat.h>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/file_change_watch.h"
#include "platform/file_descriptor.h"
#include "platform/regedit4_format.h"
#include "platform/registry_tree.h"

namespace PosixPlatform {

// The most symbolic links a write follows from the hive to its file: the kernel's own bound.
inline constexpr int kMostHiveLinks = 40;
// Result code of a hive whose file cannot be parsed.
inline constexpr int kRegistryHiveUnparsable = EBADMSG;
// What a change returns when it finds nothing to change: the transaction succeeds and writes nothing.
inline constexpr int kRegistryNothingToWrite = -1;

// "/var/lib/veltra/registry" or $VELTRA_REGISTRY_DIR.
std::string RegistryFolder();

class RegistryHive {
  public:
    // The hive of `root` in the registry folder as it is named now; one object per file for the life
    // of the process.
    static std::shared_ptr<RegistryHive> Of(RegistryRoot root);

    RegistryHive(std::string folder, std::string fileName, RegistryRoot root);
    RegistryHive(const RegistryHive&) = delete;
    RegistryHive& operator=(const RegistryHive&) = delete;

    RegistryRoot Root() const { return m_root; }
    const std::string& Path() const { return m_path; }

    // The tree as the file holds it now. Returns 0, kRegistryHiveUnparsable when the file has never
    // parsed, or the errno of a failed file call. A file that stopped parsing gives the last good tree.
    int Read(std::shared_ptr<const RegistryKeyNode>& tree);

    // Runs `change` on a copy of the current tree under the write lock and, when it returns 0, replaces
    // the file with the changed tree. A hand edit saved meanwhile runs `change` again, on the edited
    // tree. Returns 0 also when the change returns kRegistryNothingToWrite, the change's own other code
    // (nothing is written), kRegistryHiveUnparsable, EAGAIN when the hive was saved by hand during
    // every attempt, ELOOP or ENOENT when its links lead to no file that can be written (LinkFailure
    // says why), or the errno of a failed file call (the hive file is then unchanged).
    using Change = std::function<int(RegistryKeyNode& hive)>;
    int Update(const Change& change);

    // The number of the tree the hive serves, brought up to the file first as by Read. Every tree that
    // any hive of the process reads or writes gets a new number, so an unchanged number means the
    // same tree, and a value derived from the hive can be kept until the number moves. Costs what a
    // read costs.
    std::uint64_t ChangeNumber();

    // Why the file last failed to parse ("line 3: ..."); empty while it parses.
    std::string ParseFailure() const;
    // Why the last write could not follow the hive's symbolic links to a file ("<hive> links to
    // <file>, whose folder does not exist"); empty after a write that could.
    std::string LinkFailure() const;

  private:
    struct FileStamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const FileStamp& other) const;
        // The file with this stamp, not written since (whatever renamed it).
        bool IsUnwritten(const struct stat& status) const;
    };

    // The file a write goes to: the hive's path, or the file its symbolic links name.
    struct WrittenFile {
        std::string path;
        std::string folder;
        std::string name;
    };

    static FileStamp StampOf(const struct stat& status);
    // Latest: every notification queued so far counts, also between the waits of a loop that waits on
    // them.
    enum class Freshness { AsThreadReads, Latest };
    int Refresh(Freshness freshness);
    int LookAtFile();
    void TakeTree(std::shared_ptr<const RegistryKeyNode> tree);
    int LoadFile(FileStamp stamp);
    int UpdateOnce(const Change& change);
    int LockWrittenFile(WrittenFile& file, FileDescriptor& lock);
    int FindWrittenFile(WrittenFile& file) const;
    int FailToFollowLinks(int code, const std::string& failure);
    int WriteReplacing(RegistryKeyNode&& tree, const FileStamp& read, const WrittenFile& file);

    const std::string m_folder;
    const std::string m_fileName;
    const std::string m_path;
    const RegistryRoot m_root;

    std::mutex m_writeLock;          // one writer of this process at a time; taken before m_cacheLock
    mutable std::mutex m_cacheLock;  // guards the members below
    std::shared_ptr<const RegistryKeyNode> m_tree;  // the last good tree; null before the first load
    FileStamp m_stamp;                              // the file m_tree was read from
    FileDescriptor m_file;                          // that file, held open
    FileStamp m_failedStamp;                        // the file that last failed to parse
    FileDescriptor m_failedFile;                    // that file, held open
    std::string m_failure;                          // why it failed; empty while the file parses
    std::string m_linkFailure;                      // why the last write could not follow the links
    std::uint64_t m_changeNumber = 0;               // m_tree's number
    FileChangeWatch m_watch;                        // hears of the file's changes between looks
    bool m_lookedAt = false;                        // the last look found the file as m_tree says
};

}  // namespace PosixPlatform
