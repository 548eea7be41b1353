/*
 * Tests the three ping handlers against a download manager fixture: HandleDownloadPing for an
 * action's indexed downloads, HandleDynamicDownloadPing keyed by a checksum of a SHA-1, and
 * RetryFailedActionDownloads. Each test writes state rows with Put, calls a handler, checks its
 * boolean answer, then calls Started, which runs the manager's DoWork and reads back the targets
 * the downloader was given. The ping handlers answer true only once the content is found cached.
 * The retry handler answers whether it handed anything over. Started clears the downloader's list
 * first, so each check sees only what that DoWork started.
 */
#include "relay/download/serving/download_pings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/checksum_receiver.h"
#include "relay/download/download_manager_fixture.h"
#include "relay/download/serving/action_targets.h"

namespace {

// Every target here carries the SHA-1 of these bytes, so InSha1Folder(kContent) puts all of them
// in the cache at once.
const std::string kContent = "ready bytes";

std::string Text(const DownloadRequestTarget& target) {
    return downloadRequestTargetText(target);
}

class DownloadPingsTest : public DownloadManagerFixture {
  protected:
    // Hands the pings' targets to the downloader: the texts of the targets started.
    std::vector<std::string> Started() {
        // Without the clear, targets started by an earlier DoWork would show up in this test's
        // expectation too.
        Downloader().started.clear();
        Manager().DoWork();
        return Downloader().started;
    }

    // Action 12, index 1, with the digest of kContent, so caching kContent makes this indexed file
    // cached.
    const DownloadRequestTarget m_first = DownloadRequestTarget::Indexed(12, 1, "http://site/1", Sha1Of(kContent));
    const DownloadRequestTarget m_dynamic =
        DownloadRequestTarget::Dynamic(12, Sha1Of(kContent), kContent.size(), "http://site/dynamic");
    // The key a dynamic ping brings: the checksum over the bytes of kContent's digest, the same
    // digest that m_dynamic carries.
    const std::uint32_t m_crc = ChecksumOfRange(Sha1Of(kContent).Bytes());
};

}  // namespace

TEST_F(DownloadPingsTest, ADownloadPingPassesOnOnlyForACachedAction) {
    // No rows for action 12: the ping answers false and hands nothing to the downloader.
    EXPECT_FALSE(HandleDownloadPing(12, m_settings, Manager()));
    EXPECT_TRUE(Started().empty());

    m_state->ReplaceIndexedDownloads(12, {m_first});
    Put(DownloadRequestTarget::URLRequest(12), DownloadStateStatus::Completed, GetCurrentUTCTime());
    Put(m_first, DownloadStateStatus::Failed, GetCurrentUTCTime());
    EXPECT_FALSE(HandleDownloadPing(12, m_settings, Manager()));
    // Forced: the FAILED download starts at once. Without the action's list in the cache, the URL
    // request is asked for again too.
    EXPECT_EQ(Started(), (std::vector<std::string>{Text(m_first), Text(DownloadRequestTarget::URLRequest(12))}));

    // With the URL request completed once more and kContent in the sha1 folder, the same ping now
    // answers true.
    m_state->SetCompletedFromAnyState(DownloadRequestTarget::URLRequest(12));
    InSha1Folder(kContent);
    EXPECT_TRUE(HandleDownloadPing(12, m_settings, Manager()));
}

TEST_F(DownloadPingsTest, ADynamicPingAsksForWhatWaitsAndAnswersWhetherAnyIsCached) {
    EXPECT_FALSE(HandleDynamicDownloadPing(m_crc, m_settings, Manager()));

    // Action 13, same digest as m_dynamic but already DOWNLOADING: the expectation below shows
    // only the FAILED m_dynamic is started, so a running download is not handed over again.
    const DownloadRequestTarget busy =
        DownloadRequestTarget::Dynamic(13, Sha1Of(kContent), kContent.size(), "http://other/dynamic");
    Put(m_dynamic, DownloadStateStatus::Failed, GetCurrentUTCTime());
    Put(busy, DownloadStateStatus::Downloading, GetCurrentUTCTime());
    EXPECT_FALSE(HandleDynamicDownloadPing(m_crc, m_settings, Manager()));
    EXPECT_EQ(Started(), std::vector<std::string>{Text(m_dynamic)});

    InSha1Folder(kContent);
    EXPECT_TRUE(HandleDynamicDownloadPing(m_crc, m_settings, Manager()));
    // A stored dynamic download older than seven days is unknown to a ping.
    const DownloadRequestTarget old = DownloadRequestTarget::Dynamic(14, FilledDigest(0x01), 1, "http://old");
    // Dated one day past the dynamic window, so the row is outside what a ping looks at.
    Put(old, DownloadStateStatus::Failed, GetCurrentUTCTime() - kDynamicDownloadWindow - kMicrosecondsPerDay);
    EXPECT_FALSE(HandleDynamicDownloadPing(ChecksumOfRange(FilledDigest(0x01).Bytes()), m_settings, Manager()));
}

TEST_F(DownloadPingsTest, RetryingAnActionHandsOverItsFailedDownloads) {
    const DownloadRequestTarget second = DownloadRequestTarget::Indexed(12, 2, "http://site/2");
    m_state->ReplaceIndexedDownloads(12, {m_first, second});
    // Both indexed downloads completed and nothing failed, so the retry below has nothing to hand
    // over and answers false.
    m_state->SetCompletedFromAnyState(m_first);
    m_state->SetCompletedFromAnyState(second);
    EXPECT_FALSE(RetryFailedActionDownloads(12, m_settings, Manager()));

    Put(second, DownloadStateStatus::Failed, GetCurrentUTCTime());
    Put(m_dynamic, DownloadStateStatus::Failed, GetCurrentUTCTime());
    EXPECT_TRUE(RetryFailedActionDownloads(12, m_settings, Manager()));
    // m_first stays COMPLETED and is not restarted; the failed indexed download comes before the
    // failed dynamic one.
    EXPECT_EQ(Started(), (std::vector<std::string>{Text(second), Text(m_dynamic)}));
}
