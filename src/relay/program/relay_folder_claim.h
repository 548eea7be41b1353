// The relay's claim on the folders it works in: the working folder (its "tmp", log, registration
// list, served folder) and the storage folder "StoragePath" names (its state files and buffers). Two
// relays on one folder would replace each other's buffered results and state files, so a relay
// claims both before it empties or writes anything in them, and a second relay on either stops
// there, naming the folder and the process that holds it.
//
// The claim is a FolderLock (platform/folder_lock.h) on the lock file "kvrrelay.lock" in each folder,
// holding the process id of its holder. It is held until the process ends: the registration list is
// written once more as the process exits. A relay that is killed leaves nothing to clean: the next
// one starts on the folders at once.
//
// Called once, on the run's thread, before any component is built.
#pragma once

#include "base/exceptions.h"

// Another relay holds one of the folders; the message names the folder, the lock file and the
// holder's process id.
class RelayFolderTaken : public ExceptionPL, public NonDumpableException {
  public:
    using ExceptionPL::ExceptionPL;
};

// A folder's lock file cannot be made or locked; the message names the folder and the failure.
class RelayFolderNotClaimed : public ExceptionPL, public NonDumpableException {
  public:
    using ExceptionPL::ExceptionPL;
};

// Claims the working folder, then the storage folder (made when missing) unless its lock file is the
// working folder's. Without "StoragePath" only the working folder is claimed: the run stops later on
// the missing setting. Throws RelayFolderTaken or RelayFolderNotClaimed, having claimed nothing that
// it keeps.
void ClaimRelayFolders();
