/*
 * Checks that MirrorDirectoryLock refuses a second Lock of a path it already holds and that it
 * compares paths without regard to letter case. A trailing slash or a shorter path counts as a
 * different path. It also checks that MirrorDirectoryLockToken holds one path at a time and gives
 * it back when released or destroyed. ErrorOf turns a thrown error into its text, or into "no
 * error" when nothing is thrown.
 */
#include "relay/gather/state/mirror_directory_lock.h"

#include <gtest/gtest.h>

#include <string>

#include "support/exception_text.h"

namespace {

// ErrorOf yields this exact text when a path is already held, and the tests compare it whole.
const std::string kAlreadyLocked = "MirrorDirectoryLock: Cannot acquire lock... already locked";

}  // namespace

TEST(MirrorDirectoryLock, APathIsTakenOnceIgnoringLetterCase) {
    MirrorDirectoryLock locks;
    locks.Lock("/m/daruravidumirror_3_7");
    EXPECT_EQ(ErrorOf([&] { locks.Lock("/m/daruravidumirror_3_7"); }), kAlreadyLocked);
    EXPECT_EQ(ErrorOf([&] { locks.Lock("/M/DaruraviduMirror_3_7"); }), kAlreadyLocked);
    // A trailing slash makes a different key, so this path and the shorter one below are new
    // locks.
    EXPECT_EQ(ErrorOf([&] { locks.Lock("/m/daruravidumirror_3_7/"); }), "no error");
    EXPECT_EQ(ErrorOf([&] { locks.Lock("/m/daruravidumirror_3"); }), "no error");
    // Unlocking a path that was never locked throws nothing.
    locks.Unlock("/m/not-locked");
    // Unlock also ignores letter case, so the upper-case form frees the lower-case path locked
    // first and the next Lock succeeds.
    locks.Unlock("/M/DARURAVIDUMIRROR_3_7");
    EXPECT_EQ(ErrorOf([&] { locks.Lock("/m/daruravidumirror_3_7"); }), "no error");
}

TEST(MirrorDirectoryLockToken, HoldsItsPathUntilReleased) {
    MirrorDirectoryLock locks;
    {
        MirrorDirectoryLockToken first(locks);
        MirrorDirectoryLockToken second(locks);
        first.AcquireLock("/m/a");
        second.AcquireLock("/m/b");
        // A token holds at most one path, so a second AcquireLock throws even though the path it
        // asks for is free.
        EXPECT_EQ(ErrorOf([&] { first.AcquireLock("/m/c"); }),
                  "MirrorDirectoryLockToken: AcquireLock called when it is already locked");

        {
            MirrorDirectoryLockToken refused(locks);
            EXPECT_EQ(ErrorOf([&] { refused.AcquireLock("/m/A"); }), kAlreadyLocked);
            // A refused acquire leaves the token unlocked, so destroying it frees nothing, which
            // the next check shows.
            EXPECT_FALSE(refused.IsLocked());
        }
        EXPECT_EQ(ErrorOf([&] { locks.Lock("/m/a"); }), kAlreadyLocked);
    }
    // Leaving the scope destroys both tokens, and that frees both of their paths.
    EXPECT_EQ(ErrorOf([&] { locks.Lock("/m/a"); }), "no error");
    EXPECT_EQ(ErrorOf([&] { locks.Lock("/m/b"); }), "no error");

    MirrorDirectoryLockToken token(locks);
    EXPECT_EQ(ErrorOf([&] { token.AcquireLock("/m/a"); }), kAlreadyLocked);
    // The token can take the path only after the lock object frees it.
    locks.Unlock("/m/a");
    token.AcquireLock("/m/a");
    token.Release();
    EXPECT_EQ(ErrorOf([&] { locks.Lock("/m/a"); }), "no error");
}
