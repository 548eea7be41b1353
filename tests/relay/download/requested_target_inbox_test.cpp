/*
 * Tests RequestedTargetInbox, which gathers targets so they can be taken as a batch. Add returns
 * how many targets it accepted, and skips any target already waiting or already taken. Take hands
 * over the waiting targets in the order they were added, and those targets stay blocked until
 * ReleaseTaken. RemoveIf drops only waiting targets, while Clear drops both the waiting and the
 * taken ones.
 */
#include "relay/download/requested_target_inbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

DownloadRequestTarget Action(std::uint32_t action) {
    return DownloadRequestTarget::URLRequest(action);
}

std::vector<std::string> Texts(const PackedTargetList& list) {
    std::vector<std::string> texts;
    for (const DownloadRequestTarget& target : list) texts.push_back(downloadRequestTargetText(target));
    return texts;
}

std::string Text(std::uint32_t action) {
    return downloadRequestTargetText(Action(action));
}

// A target is added once while it waits and while it is taken; released, it may come again.
TEST(RequestedTargetInbox, AddsATargetOnceWhileItWaitsOrIsTaken) {
    RequestedTargetInbox inbox;
    // Action(1) appears twice in one call but is accepted once, so 2 of the 3 are added.
    EXPECT_EQ(inbox.Add({Action(1), Action(2), Action(1)}), 2u);
    EXPECT_EQ(inbox.Add({Action(2), Action(3)}), 1u);
    EXPECT_EQ(inbox.CountWaiting(), 3u);

    EXPECT_EQ(Texts(inbox.Take()), (std::vector<std::string>{Text(1), Text(2), Text(3)}));
    EXPECT_EQ(inbox.CountWaiting(), 0u);
    // Target 3 is still taken and not yet released, so only 4 enters.
    EXPECT_EQ(inbox.Add({Action(3), Action(4)}), 1u);
    EXPECT_EQ(inbox.CountWaiting(), 1u);

    inbox.ReleaseTaken();
    EXPECT_EQ(inbox.Add({Action(1), Action(4)}), 1u);
    // Target 4 had been waiting since before the release, so it comes ahead of 1.
    EXPECT_EQ(Texts(inbox.Take()), (std::vector<std::string>{Text(4), Text(1)}));
    inbox.ReleaseTaken();
    EXPECT_TRUE(inbox.Take().empty());
}

// Dropped targets, waiting or (by Clear) taken, may be added again.
TEST(RequestedTargetInbox, DropsWhatWaitsOrEverything) {
    RequestedTargetInbox inbox;
    inbox.Add({Action(1), Action(2), Action(3)});
    inbox.RemoveIf([](const DownloadRequestTarget& target) { return *target.GetActionID() == 2; });
    EXPECT_EQ(inbox.CountWaiting(), 2u);
    EXPECT_EQ(inbox.Add({Action(2)}), 1u);
    inbox.Take();
    inbox.Add({Action(5)});
    inbox.Clear();
    EXPECT_EQ(inbox.CountWaiting(), 0u);
    EXPECT_EQ(inbox.Add({Action(1), Action(5)}), 2u);
}

}  // namespace
