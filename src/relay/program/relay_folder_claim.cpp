#include "relay/program/relay_folder_claim.h"

#include <exception>
#include <optional>
#include <string>

#include "base/file_location.h"
#include "foundation/file_operations.h"
#include "platform/folder_lock.h"
#include "settings/configuration_settings.h"

namespace {

constexpr const char* kLockFileName = "kvrrelay.lock";

// What a folder is to the relay, for the messages: "the working folder /var/lib/kvrrelay".
std::string FolderText(const char* role, const FileLocation& folder) {
    return std::string("the ") + role + " " + folder.GetPathString();
}

// The folder's lock, or the reason the relay must not start. Nothing of the folder but its lock file
// is touched.
PosixPlatform::FolderLock ClaimFolder(const char* role, const FileLocation& folder) {
    const FileLocation lockFile = folder.MakeChild(kLockFileName);
    try {
        return PosixPlatform::FolderLock(lockFile);
    } catch (const PosixPlatform::FolderLockHeld& held) {
        const std::string holder = held.Holder() != 0 ? "process " + std::to_string(held.Holder())
                                                      : "a process that left no id in it";
        throw RelayFolderTaken("KVR Relay not started: " + FolderText(role, folder) +
                               " is in use by another relay, " + holder + " (lock file " + held.LockFile() +
                               ")");
    } catch (const std::exception& error) {
        throw RelayFolderNotClaimed("KVR Relay not started: " + FolderText(role, folder) +
                                    " cannot be locked: " + error.what());
    }
}

// The storage folder "StoragePath" names; none when the setting is missing.
std::optional<FileLocation> FindStorageFolder() {
    try {
        return GetServerStoragePath();
    } catch (const MissingRegistrySetting&) {
        return std::nullopt;
    }
}

}  // namespace

// The working folder comes first: whatever the settings name, a second relay in it stops before it
// reads further. Both locks are let go, by the destructors, when the storage folder cannot be had, so
// a refused relay keeps neither.
void ClaimRelayFolders() {
    FileLocation workingFolder = GetCurrentDirectoryLocation();
    if (workingFolder.IsEmpty()) workingFolder = FileLocation(".");
    PosixPlatform::FolderLock working = ClaimFolder("working folder", workingFolder);
    std::optional<PosixPlatform::FolderLock> storage;
    if (const std::optional<FileLocation> storageFolder = FindStorageFolder()) {
        try {
            CreateDirectoryTree(*storageFolder);
        } catch (const std::exception& error) {
            throw RelayFolderNotClaimed(
                "KVR Relay not started: " + FolderText("storage folder", *storageFolder) +
                " cannot be made: " + error.what());
        }
        if (!working.IsLockFile(storageFolder->MakeChild(kLockFileName)))
            storage = ClaimFolder("storage folder", *storageFolder);
    }
    working.HoldUntilExit();
    if (storage) storage->HoldUntilExit();
}
