/*
 * Tests DownloadStateChanges: each action's change number starts equal to the everything number,
 * rises above it when that action is noted, and all numbers move together when everything is
 * noted. Noting more distinct actions than kMostActionsNoted becomes a change of everything that
 * clears the record.
 */
#include "relay/download/store/download_state_changes.h"

#include <gtest/gtest.h>

namespace {

TEST(DownloadStateChanges, AnActionsChangeMovesItsNumberAndEverythingsMovesAll) {
    DownloadStateChanges changes;
    EXPECT_EQ(changes.ActionChangeNumber(7), changes.EverythingChangeNumber());
    changes.NoteActionChanged(7);
    const std::uint64_t seven = changes.ActionChangeNumber(7);
    EXPECT_GT(seven, changes.EverythingChangeNumber());
    EXPECT_EQ(changes.ActionChangeNumber(8), changes.EverythingChangeNumber());
    changes.NoteEverythingChanged();
    EXPECT_GT(changes.ActionChangeNumber(7), seven);
    EXPECT_EQ(changes.ActionChangeNumber(7), changes.ActionChangeNumber(8));
}

// One action more than the record keeps one by one counts as a change of everything: every action's
// number moves, and the record starts afresh.
TEST(DownloadStateChanges, OneActionPastTheMostNotedIsAChangeOfEverything) {
    DownloadStateChanges changes;
    for (std::uint32_t action = 0; action < DownloadStateChanges::kMostActionsNoted; ++action)
        changes.NoteActionChanged(action);
    const std::uint64_t first = changes.ActionChangeNumber(0);
    const std::uint64_t everything = changes.EverythingChangeNumber();
    // Action 0 is already kept, so noting it again moves only its own number and everything's
    // stays.
    changes.NoteActionChanged(0);
    EXPECT_GT(changes.ActionChangeNumber(0), first);
    EXPECT_EQ(changes.EverythingChangeNumber(), everything);

    const std::uint64_t last = changes.ActionChangeNumber(0);
    // Actions 0 to kMostActionsNoted - 1 are kept, so this one is one too many.
    changes.NoteActionChanged(DownloadStateChanges::kMostActionsNoted);
    EXPECT_GT(changes.EverythingChangeNumber(), last);
    EXPECT_EQ(changes.ActionChangeNumber(0), changes.EverythingChangeNumber());
    EXPECT_EQ(changes.ActionChangeNumber(DownloadStateChanges::kMostActionsNoted), changes.EverythingChangeNumber());
    // After the reset, actions are kept one by one again.
    changes.NoteActionChanged(3);
    EXPECT_GT(changes.ActionChangeNumber(3), changes.EverythingChangeNumber());
}

}  // namespace
