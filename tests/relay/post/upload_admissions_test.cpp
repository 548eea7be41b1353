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
    UploadAdmissions::Limits Limits(std::uint64_t maxBytes = 100) {
        return {.counters = m_counters,
                .folders = {{FileLocation(m_folder.Path().c_str())}},
                .maxCount = 10,
                .maxBytes = maxBytes};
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

// The free space is shared: what admitted uploads still have to send is not free for a new one,
// which waits for it; only a total that does not fit even alone will not fit. An upload let in is
// never refused for room: its declared total may grow into the room the others hold, though not
// past the free space alone.
TEST_F(UploadAdmissionsTest, UploadsUnderWayKeepTheirShareOfTheFreeSpace) {
    std::optional<UploadAdmissions::Claim> first = m_admissions.TryClaim(Partial("a"));
    ASSERT_EQ(first->Admit(Limits(), 60), Admission::Admitted);
    std::optional<UploadAdmissions::Claim> second = m_admissions.TryClaim(Partial("b"));
    EXPECT_EQ(second->Admit(Limits(), 1001), Admission::WillNotFit);
    EXPECT_EQ(second->Admit(Limits(), 1000), Admission::Overloaded) << "it would fit alone";
    EXPECT_EQ(second->Admit(Limits(), 940), Admission::Admitted);
    EXPECT_EQ(first->Admit(Limits(), 61), Admission::Admitted);
    EXPECT_EQ(first->Admit(Limits(), 1001), Admission::WillNotFit);
    EXPECT_EQ(m_admissions.ReservedBytes(), 61u + 940u);
}

// While one upload holding nearly all the free space trickles, a new one that would fit alone is
// told to wait, never that it will not fit; once the large one has been quiet for longer than the
// time-out, the new one is let in.
TEST_F(UploadAdmissionsTest, ANewUploadWaitsWhileAnotherHoldsTheFreeSpace) {
    const UploadAdmissions::Limits limits = Limits(1'000'000);  // the disk decides here
    for (std::size_t sent = 1; sent <= 3; ++sent) {
        {
            std::optional<UploadAdmissions::Claim> large = m_admissions.TryClaim(Partial("large"));
            ASSERT_EQ(large->Admit(limits, 990), Admission::Admitted) << sent;
            Write("large", sent);
        }
        m_now += kTimeout / 2;
        std::optional<UploadAdmissions::Claim> small = m_admissions.TryClaim(Partial("small"));
        EXPECT_EQ(small->Admit(limits, 20), Admission::Overloaded) << sent;
    }
    m_now += kTimeout / 2 + 1;
    std::optional<UploadAdmissions::Claim> small = m_admissions.TryClaim(Partial("small"));
    EXPECT_EQ(small->Admit(limits, 20), Admission::Admitted);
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
    m_admissions.EndAbandoned();
    EXPECT_EQ(m_admissions.ReservedBytes(), 40u + 30u);
    m_now = kTimeout + 1;
    m_admissions.EndAbandoned();
    EXPECT_EQ(m_admissions.ReservedBytes(), 30u) << "idle for longer than the time-out";
    RemoveFile(Partial("removed").Location());
    m_admissions.Forget(Partial("removed").Location());
    EXPECT_EQ(m_admissions.ReservedBytes(), 0u);
}

// A time-out of 0 is none: an upload let in stays let in however long it pauses, past the limit,
// until its partial file goes; one removed by hand ends its admission at the next look for uploads
// given up.
TEST_F(UploadAdmissionsTest, WithoutATimeOutAnAdmissionLastsUntilItsPartialFileGoes) {
    UploadAdmissions admissions(
        0, [this] { return m_now.load(); },
        [this](const FileLocation&) { return UploadAdmissions::kFreeSpaceMargin + m_free; });
    const auto send = [&](const std::string& name, std::uint64_t total, std::size_t held) {
        std::optional<UploadAdmissions::Claim> claim = admissions.TryClaim(Partial(name));
        const Admission admission = claim->Admit(Limits(), total);
        if (admission == Admission::Admitted) Write(name, held);
        return admission;
    };
    ASSERT_EQ(send("a", 100, 10), Admission::Admitted);
    ASSERT_EQ(send("b", 150, 120), Admission::Admitted) << "100 bytes held: not more than the limit";
    m_now += 7'000'000;
    admissions.EndAbandoned();
    EXPECT_EQ(send("a", 100, 20), Admission::Admitted) << "paused, then on again";
    m_now += 1000ll * 3'600'000'000;
    admissions.EndAbandoned();
    EXPECT_EQ(admissions.ReservedBytes(), 80u + 30u);
    RemoveFile(Partial("b").Location());
    admissions.EndAbandoned();
    EXPECT_EQ(admissions.ReservedBytes(), 80u) << "the partial file removed by hand";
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
