/*
 * Checks StoreCompletedDownload, which takes a finished file from the ActiveDownloads folder and
 * checks it against what was requested. A download that passes is moved into the sha1 cache under
 * its lower-case SHA-1 hex, while a URL request's file becomes ActionURLs/dl_<action>. The fixture
 * opens the state database, builds a DownloadState over it and writes the part file; Store turns
 * the outcome into a string, "stored" or the message of the exception thrown, so tables of cases
 * can compare outcomes directly. In every case shown, the part file is gone afterwards, whether it
 * was stored or not.
 */
#include "relay/download/store/completed_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/openssl_startup.h"
#include "relay/download/download_files.h"
#include "relay/download/download_test_support.h"
#include "relay/download/store/download_request_file.h"

namespace {

// Sixteen bytes long, which is the "actual size 16" in the size-mismatch message below.
const std::string kContent = "downloaded bytes";

// A relay's download folders and state, and a finished download waiting in the active-downloads folder.
class StoreCompletedDownloadTest : public DownloadSettingsFixture {
  protected:
    // OpenSSL is set up once for the whole suite, before any test computes a SHA-1.
    static void SetUpTestSuite() { InitializeOpenSSL(false); }

    StoreCompletedDownloadTest() {
        // The database must exist before DownloadState is built from the same settings on the next
        // line.
        OpenDownloadStateDatabase(m_settings);
        m_state = std::make_unique<DownloadState>(m_settings);
        // Age 0 gives the part file a last-write time of now.
        WriteAgedFile(Downloaded(), kContent, 0);
    }

    std::string Downloads(const std::string& path) const {
        return m_settings.GetDownloadsFolder().GetPathString() + "/" + path;
    }
    std::string Downloaded() const { return Downloads("ActiveDownloads/part"); }
    // The message of the failure, or "stored".
    std::string Store(const DownloadRequestTarget& target) {
        try {
            StoreCompletedDownload(target, Location(Downloaded()), m_settings, *m_state);
            return "stored";
        } catch (const std::exception& failure) {
            // For the request-file failures, the text compared is the exception's class name, such
            // as "class NotANumeral".
            return failure.what();
        }
    }

    const std::string m_hex = Sha1Of(kContent).ToHex();
    std::unique_ptr<DownloadState> m_state;
};

TEST_F(StoreCompletedDownloadTest, ChecksADynamicDownloadAgainstItsSha1AndSize) {
    const std::string otherHex = FilledDigest(0x01).ToHex();
    const struct {
        const char* name;
        DigestRecord sha1;
        std::uint64_t size;
        std::string outcome;
    } cases[] = {
        {"both match", Sha1Of(kContent), kContent.size(), "stored"},
        {"the size differs", Sha1Of(kContent), 5, "Requested size 5 does not match actual size 16"},
        {"the SHA-1 differs", FilledDigest(0x01), kContent.size(),
         "Requested SHA1 " + otherHex + " does not match actual SHA1 " + m_hex},
        {"both differ: the SHA-1 wins", FilledDigest(0x01), 5,
         "Requested SHA1 " + otherHex + " does not match actual SHA1 " + m_hex},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each store removes the part file, so every case writes it again.
        WriteAgedFile(Downloaded(), kContent, 0);
        // Clearing the cache keeps a file stored by an earlier case from showing in this case's
        // check.
        std::filesystem::remove_all(Downloads("sha1"));
        EXPECT_EQ(Store(DownloadRequestTarget::Dynamic(7, c.sha1, c.size, "http://site/f")), c.outcome);
        // Stored or failed, the download is gone from where it grew; only a stored one is in the cache.
        EXPECT_FALSE(std::filesystem::exists(Downloaded()));
        EXPECT_EQ(Names(Downloads("sha1")),
                  c.outcome == "stored" ? std::set<std::string>{m_hex} : std::set<std::string>{});
        if (c.outcome == "stored") {
            EXPECT_EQ(ReadWholeFile(Downloads("sha1/" + m_hex)), kContent);
        }
    }
}

TEST_F(StoreCompletedDownloadTest, ChecksAnIndexedDownloadAgainstItsRowAndRecordsWhatItGot) {
    const DownloadRequestTarget target = DownloadRequestTarget::Indexed(7, 1, "http://parent/f");
    // The row is new and holds no SHA-1 or size, so the first store accepts any content and
    // records what it got.
    m_state->SetNew(target);
    EXPECT_EQ(Store(target), "stored");
    EXPECT_EQ(ReadWholeFile(Downloads("sha1/" + m_hex)), kContent);
    EXPECT_EQ(m_state->GetSHA1(7, 1)->ToHex(), m_hex);
    EXPECT_EQ(m_state->GetSize(7, 1), kContent.size());

    // The row now holds the first content's SHA-1, so different bytes for the same target are
    // refused against that recorded value.
    WriteAgedFile(Downloaded(), "other bytes", 0);
    EXPECT_EQ(Store(target),
              "Requested SHA1 " + m_hex + " does not match actual SHA1 " + Sha1Of("other bytes").ToHex());
    EXPECT_FALSE(std::filesystem::exists(Downloaded()));
}

TEST_F(StoreCompletedDownloadTest, StoresAnActionsListOnlyWhenItReadsAsThatActionsList) {
    const DownloadRequestTarget urlRequest = DownloadRequestTarget::URLRequest(12);
    const struct {
        const char* name;
        std::string content;
        std::string outcome;
    } cases[] = {
        {"not a request file", "<html>Not here</html>", "class InvalidDownloadRequestFile"},
        {"another action's list", "+\n13\n", "class InvalidDownloadRequestFile"},
        {"a bad size", "+\n12\nu\nsize:x\nsha1:null\n", "class NotANumeral"},
        {"the action's list", "+\n12\nu\nsha1:null\n", "stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAgedFile(Downloaded(), c.content, 0);
        EXPECT_EQ(Store(urlRequest), c.outcome);
        EXPECT_FALSE(std::filesystem::exists(Downloaded()));
        // Only the last case stores, so the file appears only on the final iteration; the failed
        // cases before it leave nothing behind.
        EXPECT_EQ(std::filesystem::exists(Downloads("ActionURLs/dl_12")), c.outcome == "stored");
    }
    // The stored list is the downloaded bytes, kept as they came.
    EXPECT_EQ(ReadWholeFile(Downloads("ActionURLs/dl_12")), "+\n12\nu\nsha1:null\n");
}

}  // namespace
