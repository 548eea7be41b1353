#include "relay/post/upload_admissions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/file_operations.h"
#include "support/temporary_folder.h"
#include "support/temporary_registry.h"

namespace {

using Admission = UploadAdmissions::Admission;

constexpr std::int64_t kTimeout = 300'000'000;

// Uploads into one folder counted against a size limit of 100 bytes, on a disk that has `m_free`
// bytes beyond the margin.
class UploadAdmissionsTest : public ::testing::Test {
  protected:
    PartialUploadFile Partial(const std::string& name) const {
        return PartialUploadFile(FileLocation((m_folder / ("_" + name)).c_str()));
    }
    UploadAdmissions::Limits Limits() {
        return {.counters = m_counters,
                .folders = {{FileLocation(m_folder.Path().c_str())}},
                .maxCount = 10,
                .maxBytes = 100};
    }
    void Write(const std::string& name, std::size_t size) const {
        WriteWholeFile(m_folder / ("_" + name), std::string(size, 'x'));
    }

    TemporaryFolder m_folder;
    LockedCounters m_counters;
    std::atomic<std::int64_t> m_now{0};
    std::atomic<std::uint64_t> m_free{1000};
    UploadAdmissions m_admissions{
        kTimeout, [this] { return m_now.load(); },
        [this](const FileLocation&) { return UploadAdmissions::kFreeSpaceMargin + m_free; }};
};

// Test labels: UploadAdmissionsTest tsan

// One request at a time works on an upload: a second finds it claimed, and does not wait.
TEST_F(UploadAdmissionsTest, AClaimKeepsOtherRequestsOffThePartialFile) {
    std::optional<UploadAdmissions::Claim> first = m_admissions.TryClaim(Partial("a"));
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(m_admissions.TryClaim(Partial("a")).has_value());
    EXPECT_TRUE(m_admissions.TryClaim(Partial("b")).has_value());
    first.reset();
    EXPECT_TRUE(m_admissions.TryClaim(Partial("a")).has_value());
}

// What an upload holds follows its partial file: what it has written counts once, by the disk, and
// what it still lacks is held for it, on the disk as against the limits.
TEST_F(UploadAdmissionsTest, AnAdmissionHoldsWhatTheUploadStillLacks) {
    {
        std::optional<UploadAdmissions::Claim> claim = m_admissions.TryClaim(Partial("a"));
        ASSERT_EQ(claim->Admit(Limits(), 150), Admission::Admitted);
        EXPECT_EQ(m_admissions.ReservedBytes(), 150u);
        Write("a", 60);
    }
    EXPECT_EQ(m_admissions.ReservedBytes(), 90u);
    EXPECT_EQ(m_counters.GetTotalBytes(), 150u);
    EXPECT_EQ(m_counters.GetFileCount(), 1u);
    {
        std::optional<UploadAdmissions::Claim> claim = m_admissions.TryClaim(Partial("b"));
        EXPECT_EQ(claim->Admit(Limits(), 10), Admission::Overloaded) << "150 bytes held";
    }
    {
        std::optional<UploadAdmissions::Claim> claim = m_admissions.TryClaim(Partial("a"));
        EXPECT_EQ(claim->Admit(Limits(), 150), Admission::Admitted) << "never refused for room once let in";
        Write("a", 150);
        RemoveFile(Partial("a").Location());
    }
    EXPECT_EQ(m_admissions.ReservedBytes(), 0u) << "the upload went with its partial file";
}

// The free space is shared: what admitted uploads still have to send is not free for another, and
// a declared total that grows is held to what is left.
TEST_F(UploadAdmissionsTest, UploadsUnderWayKeepTheirShareOfTheFreeSpace) {
    std::optional<UploadAdmissions::Claim> first = m_admissions.TryClaim(Partial("a"));
    ASSERT_EQ(first->Admit(Limits(), 60), Admission::Admitted);
    std::optional<UploadAdmissions::Claim> second = m_admissions.TryClaim(Partial("b"));
    EXPECT_EQ(second->Admit(Limits(), 1000), Admission::WillNotFit);
    EXPECT_EQ(second->Admit(Limits(), 940), Admission::Admitted);
    EXPECT_EQ(first->Admit(Limits(), 61), Admission::WillNotFit);
    EXPECT_EQ(first->Admit(Limits(), 60), Admission::Admitted);
    EXPECT_EQ(m_admissions.ReservedBytes(), 1000u);
}

// An upload that makes no progress for longer than the time-out holds nothing more; one its
// partial file was removed from holds nothing either.
TEST_F(UploadAdmissionsTest, IdleAndRemovedUploadsHoldNothing) {
    for (const char* name : {"idle", "removed"}) {
        std::optional<UploadAdmissions::Claim> claim = m_admissions.TryClaim(Partial(name));
        ASSERT_EQ(claim->Admit(Limits(), 50), Admission::Admitted);
        Write(name, 10);
    }
    m_now = kTimeout - 1;
    {
        std::optional<UploadAdmissions::Claim> claim = m_admissions.TryClaim(Partial("removed"));
        ASSERT_EQ(claim->Admit(Limits(), 50), Admission::Admitted);
        Write("removed", 20);
    }
    m_admissions.EndExpired();
    EXPECT_EQ(m_admissions.ReservedBytes(), 40u + 30u);
    m_now = kTimeout + 1;
    m_admissions.EndExpired();
    EXPECT_EQ(m_admissions.ReservedBytes(), 30u) << "idle for longer than the time-out";
    RemoveFile(Partial("removed").Location());
    m_admissions.Forget(Partial("removed").Location());
    EXPECT_EQ(m_admissions.ReservedBytes(), 0u);
}

// Many new uploads asking at once are let in one after another, each seeing the room taken by
// those before it: whatever the order, two of 60 bytes come in under a limit of 100, and no more.
TEST_F(UploadAdmissionsTest, UploadsAskingAtOnceAreLetInOneAfterAnother) {
    constexpr int kUploads = 16;
    std::vector<std::optional<UploadAdmissions::Claim>> claims(kUploads);
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int upload = 0; upload < kUploads; ++upload)
        threads.emplace_back([&, upload] {
            claims[upload].emplace(std::move(*m_admissions.TryClaim(Partial(std::to_string(upload)))));
            if (claims[upload]->Admit(Limits(), 60) == Admission::Admitted) ++admitted;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(admitted.load(), 2);
    EXPECT_EQ(m_admissions.ReservedBytes(), 120u);
    EXPECT_EQ(m_counters.GetTotalBytes(), 120u);
}

}  // namespace
