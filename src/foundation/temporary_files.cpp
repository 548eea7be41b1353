#include "foundation/temporary_files.h"

#include <cerrno>

#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "foundation/locked_object.h"
#include "platform/file_system.h"
#include "platform/system_error.h"

namespace {

// The process's own temporary folder is private to its user, when made at start and when made again.
constexpr unsigned kOwnTemporaryDirectoryMode = 0700;

// Unset until the process chooses a folder of its own; read by every thread that makes a temporary
// file without a folder.
Guarded<FileLocation>& OwnTemporaryDirectory() {
    static auto* folder = new Guarded<FileLocation>;
    return *folder;
}

}  // namespace

FileLocation GetSystemTemporaryDirectory() {
    if (FileLocation own = *LockObject(OwnTemporaryDirectory()); !own.IsEmpty()) return own;
    std::string directory = PosixPlatform::SystemTemporaryDirectory();
    return FileLocation(directory.data(), directory.size());
}

// The folder is chosen before it is emptied: an entry that will not go (its mode, say) does not keep
// the process in the shared folder. A symbolic link in the folder's place is refused before anything
// is changed: its mode and its emptying would be those of the folder it points to.
void UseOwnTemporaryDirectory(const FileLocation& folder) {
    if (FileAttributes(folder).IsReparsePoint()) throw DirectoryNotFoundError(folder.GetConstData(), 0);
    CreateDirectoryTree(folder);
    SetPathPermissions(folder, kOwnTemporaryDirectoryMode);
    *LockObject(OwnTemporaryDirectory()) = folder;
    RemoveDirectoryContents(folder);
}

FileLocation MakeTemporaryFileName(const FileLocation& directory, const char* prefix) {
    FileLocation created;
    if (int code = PosixPlatform::MakeUniqueFile(directory, prefix, created)) throw Posix::Error(code);
    return created;
}

FileLocation MakeTemporaryFileLocationIn(const FileLocation& directory, const char* prefix) {
    if (directory.IsEmpty()) throw EmptyFileLocationError();
    return MakeTemporaryFileName(directory, prefix);
}

// Only the process's own folder is made private again: a shared one made again ($TMPDIR gone) is left
// as the system makes folders.
FileLocation MakeTemporaryFileLocation(const char* prefix) {
    const FileLocation own = *LockObject(OwnTemporaryDirectory());
    const FileLocation directory = own.IsEmpty() ? GetSystemTemporaryDirectory() : own;
    const std::optional<unsigned> mode =
        own.IsEmpty() ? std::nullopt : std::optional<unsigned>(kOwnTemporaryDirectoryMode);
    FileLocation made;
    WriteMakingFolderAgain(
        directory, [&] { made = MakeTemporaryFileLocationIn(directory, prefix); }, mode);
    return made;
}

FileLocation MakeTemporaryFileLocationNear(const FileLocation& location, const char* prefix) {
    FileLocation directory =
        FileAttributes(location).IsDirectory() ? location : GetContainingFolder(location);
    return MakeTemporaryFileLocationIn(directory, prefix);
}

FileLocation MakeTemporaryDirectoryIn(const FileLocation& parent, const char* prefix) {
    FileLocation created;
    int code = PosixPlatform::MakeUniqueDirectory(parent, prefix, created);
    if (code == EEXIST) throw DirectoryExists(parent.GetConstData(), 0);
    if (code != 0) throw DirectoryCreateFailed(parent.GetConstData(), code);
    return created;
}

TemporaryFileLocation::TemporaryFileLocation()
    : m_owner(std::make_shared<Owner>(MakeTemporaryFileLocation(kTemporaryFilePrefix))) {}

TemporaryFileLocation::TemporaryFileLocation(const FileLocation& directory)
    : m_owner(std::make_shared<Owner>(MakeTemporaryFileLocationIn(directory, kTemporaryFilePrefix))) {}

TemporaryFileLocation::Owner::~Owner() {
    DeleteIgnoringErrors(location);
}

TemporaryFile::TemporaryFile() {
    Create(MakeTemporaryFileLocation(kTemporaryFilePrefix));
}

TemporaryFile::TemporaryFile(const FileLocation& directory) {
    Create(MakeTemporaryFileLocationNear(directory, kTemporaryFilePrefix));
}

// The folder holding a missing one may be where others list finished files (a results buffer and its
// temporary folder): the file goes into the folder itself or fails.
TemporaryFile::TemporaryFile(const FileLocation& folder, InKeptFolder) {
    WriteMakingFolderAgain(folder,
                           [&] { Create(MakeTemporaryFileLocationIn(folder, kTemporaryFilePrefix)); });
}

// The name exists once it is made; when it cannot be opened it is removed again.
void TemporaryFile::Create(const FileLocation& location) {
    m_location = location;
    try {
        m_path.OpenCreateAlways(location);
    } catch (...) {
        PosixPlatform::RemoveFileEntry(location);
        throw;
    }
}

TemporaryFile::~TemporaryFile() {
    if (m_done) return;
    try {
        Discard();
    } catch (...) {
    }
}

void TemporaryFile::MoveTo(const FileLocation& target) {
    m_path.Close();
    MovePath(m_location, target);
    m_done = true;
}

void TemporaryFile::ReplaceTo(const FileLocation& target) {
    m_path.Close();
    ReplacePath(m_location, target);
    m_done = true;
}

void TemporaryFile::Discard() {
    m_path.Close();
    m_done = true;
    RemoveFile(m_location);
}

TemporaryDirectoryLocation::TemporaryDirectoryLocation(const FileLocation& parent) {
    if (parent.IsEmpty()) throw EmptyFileLocationError();
    m_location = MakeTemporaryDirectoryIn(parent, kTemporaryDirectoryPrefix);
}

TemporaryDirectoryLocation::~TemporaryDirectoryLocation() {
    if (m_keep) return;
    try {
        RemoveDirectoryTree(m_location);
    } catch (...) {
    }
}
