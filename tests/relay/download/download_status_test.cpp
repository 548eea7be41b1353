/*
 * Checks how download statuses are named and converted: the seven state numbers 0 to 6 each map to
 * their name and back, any number from 7 up throws InvalidDownloadStateStatus, some mirror action
 * and error kind names match their enumerators, and a default DownloadError is Generic with no
 * message.
 */
#include "relay/download/download_status.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(DownloadStatus, NamesOfTheStoredAndReportedValues) {
    // Listed in numeric order, so states[number] is the expected name for each number.
    const char* const states[] = {"NEW",    "REQUEST_SUBMITTED", "DOWNLOADING", "COMPLETED",
                                  "FAILED", "QUEUED",            "SUSPENDED"};
    for (std::uint32_t number = 0; number < 7; ++number) {
        EXPECT_STREQ(DownloadStateName(static_cast<DownloadStateStatus>(number)), states[number]);
        EXPECT_EQ(DownloadStateStatusFromNumber(number), static_cast<DownloadStateStatus>(number));
    }
    EXPECT_THROW(DownloadStateName(static_cast<DownloadStateStatus>(7)), InvalidDownloadStateStatus);
    // The largest std::uint32_t, so rejection holds at the top of the range, not just at 7.
    EXPECT_THROW(DownloadStateStatusFromNumber(4294967295u), InvalidDownloadStateStatus);

    EXPECT_STREQ(DownloadMirrorActionStatusName(DownloadMirrorActionStatus::Failed), "Failed");
    EXPECT_STREQ(DownloadMirrorActionStatusName(DownloadMirrorActionStatus::Pending), "Pending");
    EXPECT_STREQ(DownloadErrorKindName(DownloadErrorKind::DownloadWhitelistFailure), "DownloadWhitelistFailure");
    EXPECT_STREQ(DownloadErrorKindName(DownloadErrorKind::RemovedFromCache), "RemovedFromCache");
    const DownloadError error;
    EXPECT_EQ(error.kind, DownloadErrorKind::Generic);
    EXPECT_EQ(error.message, "");
}

}  // namespace
