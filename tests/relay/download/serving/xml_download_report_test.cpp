/*
 * Checks that BuildXMLDownloadReport turns the download state held by DownloadReportFixture into
 * an XML DownloadReport document, given both as plain text and in compressed form. Each test fills
 * the store through the fixture's Put, Retried, Partial, CacheSha1 and CacheActionList helpers and
 * calls Build. ParseXMLReport then flattens the plain XML into ordered "path=value" lines, so
 * element order, escaping and which optional elements appear can all be compared directly.
 * Inflated checks that the compressed form decompresses to exactly the plain text.
 */
#include "relay/download/serving/xml_download_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/time_text.h"
#include "relay/download/serving/download_report_fixture.h"
#include "support/download_report_reader.h"

namespace {

class XMLDownloadReportTest : public DownloadReportFixture {
  protected:
    // The stop event is never set in these tests, so each build runs to the end.
    XMLDownloadReport Build() { return BuildXMLDownloadReport(m_settings, m_stop); }

    // The compressed form, inflated by Python's zlib.
    static std::string Inflated(const XMLDownloadReport& report) {
        bool ok = false;
        // InflateReport reports success through ok; a failed inflation is recorded but the text is
        // still returned, so the comparison that follows shows what came out.
        std::string plain = InflateReport(report.compressed, ok);
        EXPECT_TRUE(ok);
        return plain;
    }

    Event m_stop;
};

}  // namespace

TEST_F(XMLDownloadReportTest, AnEmptyStoreGivesAnEmptyDownloadReport) {
    const XMLDownloadReport report = Build();
    // With nothing stored, the document holds only the XML declaration and an empty root, with no
    // ActionDownload elements.
    EXPECT_EQ(report.plain, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DownloadReport></DownloadReport>");
    EXPECT_EQ(Inflated(report), report.plain);
    EXPECT_TRUE(ParseXMLReport(report.plain).parsed);
}

TEST_F(XMLDownloadReportTest, EveryActionAndEntryWithItsValues) {
    const TimeValue earlier = 1'700'000'000'000'000;  // Tue, 14 Nov 2023 22:13:20 UTC
    // Dynamic downloads older than a week are not reported.
    const TimeValue later = GetCurrentUTCTime();
    // The later time is only known while the test runs, so its expected text is formatted here
    // with the same function and offset.
    const std::string laterText(FormatTimeText(later, TimeZoneOffset()).View());
    // The ampersand in the URL checks escaping: the parsed URL element gives it back as written,
    // while the action's Error text holds it percent-encoded (%26, with : and / as %3a and %2f).
    const DownloadRequestTarget failed =
        DownloadRequestTarget::Indexed(9, 2, "http://site/a&b.zip", FilledDigest(0xab), 77);
    // The message "gone <now>" must come back unchanged from both ErrorString and Error, which
    // shows the angle brackets are escaped in the XML.
    Put(failed, Status::Failed, earlier, DownloadError{DownloadErrorKind::RemovedFromCache, "gone <now>"});
    // Five retries equals the RetryLimit of 5 shown below, so no MinutesToNextRetry element
    // appears for this download.
    Retried(failed, 5);
    const DownloadRequestTarget dynamic =
        DownloadRequestTarget::Dynamic(9, FilledDigest(0xcd), 500, "http://site/c");
    Put(dynamic, Status::Downloading, later);
    Partial(dynamic, 120);
    Put(DownloadRequestTarget::URLRequest(3), Status::Completed, earlier);
    Put(DownloadRequestTarget::Indexed(3, 0, "http://site/d", FilledDigest(0x03)), Status::Completed,
        earlier);
    // With its SHA-1 cached, this entry reports Available=1; the uncached entries of action 9
    // report Available=0.
    CacheSha1(FilledDigest(0x03));
    CacheActionList(3);

    const XMLDownloadReport report = Build();
    const ParsedReport document = ParseXMLReport(report.plain);
    ASSERT_TRUE(document.parsed) << document.error;
    const std::string action = "DownloadReport/ActionDownload/";
    const std::string entry = action + "Downloads/";
    const std::string target = entry + "DownloadRequestTarget/";
    // Actions come in ascending ID order (3, then 9), and indexed entries of an action come before
    // its dynamic one. Index, Size, TotalBytes and BytesDownloaded appear only when known: the
    // index-0 target has no size and so no Size line, and only the partial download has
    // BytesDownloaded=120. Action 9 is InProgress and active because one of its entries is still
    // downloading; its Date is the later of its two timestamps. The expected Error text ends with
    // a literal backslash and n.
    EXPECT_EQ(
        document.lines,
        (std::vector<std::string>{
            action + "ActionID=3",
            action + "State=Ready",
            action + "IsActive=0",
            action + "Date=Tue, 14 Nov 2023 22:13:20 +0000",
            target + "ActionID=3",
            target + "Index=0",
            target + "Hash=0303030303030303030303030303030303030303",
            target + "URL=http://site/d",
            entry + "Status/State=COMPLETED",
            entry + "Status/Timestamp=Tue, 14 Nov 2023 22:13:20 +0000",
            entry + "Status/RetryCount=0",
            entry + "Available=1",
            entry + "RetryLimit=5",
            action + "ActionID=9",
            action + "State=InProgress",
            action + "Error=Error downloading {aid=9,index=2,sha1=abababababababababababababababababababab,"
                     "size=77,url=http%3a%2f%2fsite%2fa%26b.zip}: gone <now>\\n",
            action + "IsActive=1",
            action + "Date=" + laterText,
            target + "ActionID=9",
            target + "Index=2",
            target + "Hash=abababababababababababababababababababab",
            target + "Size=77",
            target + "URL=http://site/a&b.zip",
            entry + "Status/State=FAILED",
            entry + "Status/Timestamp=Tue, 14 Nov 2023 22:13:20 +0000",
            entry + "Status/RetryCount=5",
            entry + "Status/Error/ErrorCode=RemovedFromCache",
            entry + "Status/Error/ErrorString=gone <now>",
            entry + "Available=0",
            entry + "TotalBytes=77",
            entry + "RetryLimit=5",
            target + "ActionID=9",
            target + "Hash=cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
            target + "Size=500",
            target + "URL=http://site/c",
            entry + "Status/State=DOWNLOADING",
            entry + "Status/Timestamp=" + laterText,
            entry + "Status/RetryCount=0",
            entry + "Available=0",
            entry + "BytesDownloaded=120",
            entry + "TotalBytes=500",
            entry + "RetryLimit=5",
        }))
        << report.plain;
    EXPECT_EQ(Inflated(report), report.plain);
}

// The retry is counted from the last change at the time of the build, which is now for a fresh failure.
TEST_F(XMLDownloadReportTest, OnlyAFailedDownloadBelowItsRetryLimitTellsItsNextRetry) {
    const DownloadRequestTarget retried = DownloadRequestTarget::Indexed(9, 0, "http://site/a");
    const DownloadRequestTarget spent = DownloadRequestTarget::Indexed(9, 1, "http://site/b");
    // The first failure has no retries left on its count, so it is below the limit and reports its
    // next retry; the second is brought to the limit of 5 just below and reports none.
    Put(retried, Status::Failed);
    Put(spent, Status::Failed);
    Retried(spent, 5);

    const ParsedReport document = ParseXMLReport(Build().plain);
    ASSERT_TRUE(document.parsed) << document.error;
    const std::vector<std::string> minutes =
        document.With("DownloadReport/ActionDownload/Downloads/MinutesToNextRetry=");
    ASSERT_EQ(minutes.size(), 1u);
    // The minutes depend on the clock between Put and Build, so two adjacent values are accepted.
    EXPECT_TRUE(minutes[0] == "10" || minutes[0] == "11") << minutes[0];
}

// An ErrorCode of no known kind, as a damaged or foreign file may hold it, is reported as Generic
// with its message; the report is still built.
TEST_F(XMLDownloadReportTest, AnUnknownErrorCodeIsReportedAsGeneric) {
    const DownloadRequestTarget failed = DownloadRequestTarget::Indexed(9, 0, "http://site/a");
    Put(failed, Status::Failed, GetCurrentUTCTime(), DownloadError{DownloadErrorKind::Generic, "refused"});
    // A positive code of no known kind, a negative one, and one too large for 32 bits; each pass
    // overwrites the code left by the one before.
    for (const char* code : {"7", "-1", "4294967296"}) {
        SCOPED_TRACE(code);
        // The code is written straight into the SQLite table, past the store, as a damaged file
        // would hold it; the statement has no where clause, so it changes every row.
        ExecuteOn(DatabasePath(), (std::string("update INDEXED_DOWNLOADS set ErrorCode = ") + code).c_str());
        const ParsedReport document = ParseXMLReport(Build().plain);
        ASSERT_TRUE(document.parsed) << document.error;
        EXPECT_EQ(document.With("DownloadReport/ActionDownload/Downloads/Status/Error/ErrorCode="),
                  std::vector<std::string>{"Generic"});
        // Only the kind is replaced; the stored message is still reported.
        EXPECT_EQ(document.With("DownloadReport/ActionDownload/Downloads/Status/Error/ErrorString="),
                  std::vector<std::string>{"refused"});
    }
}
