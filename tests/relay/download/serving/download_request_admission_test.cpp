#include "relay/download/serving/download_request_admission.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "http/http_request.h"
#include "relay/download/download_test_support.h"

namespace {

constexpr std::uint64_t kLargeBody = 16 * 1024 * 1024;

// Sixteen bodies of 16 MiB fill the budget; the seventeenth waits until one ends. Bodies the server
// holds whole are never counted.
TEST(DownloadRequestAdmission, LargeBodiesShareTheBudget) {
    RecordingInbox inbox;
    DownloadRequestAdmission admission(inbox);
    std::vector<DownloadRequestAdmission::Reservation> reading;
    for (int body = 0; body < 16; ++body) {
        std::optional<DownloadRequestAdmission::Reservation> reserved = admission.ReserveBody(kLargeBody);
        ASSERT_TRUE(reserved) << body;
        reading.push_back(std::move(*reserved));
    }
    EXPECT_FALSE(admission.ReserveBody(HTTPRequest::kMostHeldBodyBytes + 1));
    EXPECT_TRUE(admission.ReserveBody(HTTPRequest::kMostHeldBodyBytes));
    reading.pop_back();
    EXPECT_TRUE(admission.ReserveBody(kLargeBody));
    EXPECT_TRUE(admission.ReserveBody(kLargeBody));
}

// Refused while more than the bound waits, counting the manager's inbox and the targets admitted and
// not yet handed over; at the bound, one more request comes in, however many targets it brings.
TEST(DownloadRequestAdmission, AdmitsTargetsWhileNoMoreThanTheBoundWaits) {
    RecordingInbox inbox;
    DownloadRequestAdmission admission(inbox);
    inbox.waitingRequested = 10;
    EXPECT_FALSE(admission.AdmitTargets(1, 9));
    std::optional<DownloadRequestAdmission::Reservation> first = admission.AdmitTargets(500, 10);
    ASSERT_TRUE(first);
    EXPECT_FALSE(admission.AdmitTargets(1, 509));
    first->Release(100);
    EXPECT_FALSE(admission.AdmitTargets(1, 409));
    EXPECT_TRUE(admission.AdmitTargets(1, 410));
    first.reset();
    EXPECT_TRUE(admission.AdmitTargets(1, 10));
    inbox.waitingRequested = 0;
    EXPECT_TRUE(admission.AdmitTargets(1, 0));
}

}  // namespace
