#include "platform/folder_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/file_errors.h"
#include "support/program_runner.h"
#include "support/temporary_folder.h"
#include "support/temporary_registry.h"

using PosixPlatform::FolderLock;
using PosixPlatform::FolderLockHeld;

namespace {

class FolderLockTest : public ::testing::Test {
  protected:
    std::string Path() const { return m_folder / "kvrrelay.lock"; }
    FileLocation Location() const { return FileLocation(Path().c_str()); }

    // The holder a claim on the file is refused for; -1 when the claim is not refused.
    pid_t RefusedHolder() const {
        try {
            FolderLock taken(Location());
        } catch (const FolderLockHeld& held) {
            EXPECT_EQ(held.LockFile(), Path());
            return held.Holder();
        }
        return -1;
    }

    TemporaryFolder m_folder;
};

}  // namespace

TEST_F(FolderLockTest, AHeldLockRefusesTheNextClaimNamingItsHolderUntilItsDescriptorCloses) {
    std::optional<FolderLock> lock(Location());
    EXPECT_EQ(ReadWholeFile(Path()), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(RefusedHolder(), ::getpid());
    lock.reset();
    EXPECT_EQ(RefusedHolder(), -1);
    EXPECT_TRUE(std::filesystem::exists(Path()));
}

// What a killed holder left (its id, or a longer one) is taken over as it stands.
TEST_F(FolderLockTest, TheFileOfAnEarlierHolderIsTakenOver) {
    WriteWholeFile(Path(), "4194303999\n");
    FolderLock lock(Location());
    EXPECT_EQ(ReadWholeFile(Path()), std::to_string(::getpid()) + "\n");
}

// The process the file names must be there: an id of a process that has gone, no id, or a line that
// is no id are not handed out as the holder's (the file is rewritten in place, as the lock holds it).
TEST_F(FolderLockTest, ARefusalNamesNoProcessThatIsNotThere) {
    FolderLock lock(Location());
    for (const char* content : {"2147483646\n", "", "12ab\n", "123"}) {
        SCOPED_TRACE(content);
        std::ofstream(Path(), std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(RefusedHolder(), 0);
    }
}

// A program the holder starts gets no copy of the lock's descriptor, so the lock goes with the holder
// even while the program runs on.
TEST_F(FolderLockTest, AProgramStartedByTheHolderDoesNotKeepTheLock) {
    std::optional<FolderLock> lock(Location());
    const pid_t program = StartProgram("/bin/sleep", {"30"}, m_folder.Path(), m_folder / "sleep.txt");
    lock.reset();
    EXPECT_EQ(RefusedHolder(), -1);
    EXPECT_EQ(AwaitChildExit(program, std::chrono::milliseconds(0)), 128 + SIGKILL);
}

TEST_F(FolderLockTest, HeldUntilExitTheLockOutlivesItsObject) {
    const std::string path = m_folder / "held-until-exit.lock";
    FolderLock(FileLocation(path.c_str())).HoldUntilExit();
    try {
        FolderLock taken(FileLocation(path.c_str()));
        ADD_FAILURE() << "the lock was let go";
    } catch (const FolderLockHeld& held) {
        EXPECT_EQ(held.Holder(), ::getpid());
    }
}

TEST_F(FolderLockTest, TellsItsOwnFileUnderAnotherName) {
    std::filesystem::create_directory(m_folder / "other");
    FolderLock lock(Location());
    EXPECT_TRUE(lock.IsLockFile(FileLocation((m_folder / "other/../kvrrelay.lock").c_str())));
    WriteWholeFile(m_folder / "other/kvrrelay.lock", "");
    EXPECT_FALSE(lock.IsLockFile(FileLocation((m_folder / "other/kvrrelay.lock").c_str())));
    EXPECT_FALSE(lock.IsLockFile(FileLocation((m_folder / "missing.lock").c_str())));
}

// Only a regular file of that name is ever locked: a link is not followed to the file it names.
TEST_F(FolderLockTest, ALinkInTheLockFilesPlaceIsRefused) {
    WriteWholeFile(m_folder / "target", "untouched");
    std::filesystem::create_symlink(m_folder / "target", Path());
    std::filesystem::create_directory(m_folder / "folder.lock");
    for (const std::string& path : {Path(), m_folder / "folder.lock"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(FolderLock(FileLocation(path.c_str())), FileIOError);
    }
    EXPECT_EQ(ReadWholeFile(m_folder / "target"), "untouched");
}
