/*
 * Checks the HTML download status report. HTMLReportLinkBase cuts a request path back to the base
 * that retry links hang from, WriteHTMLActionDownload draws one action as a paragraph, and
 * SendHTMLDownloadReport writes a whole reply grouped into Failed, Ready, In process and Pending
 * sections. The fixture's Body sends a report for a given request path into a
 * RecordingClientWriter and keeps the reply head in m_head. It returns the rest, which tests
 * compare against kPageHead and Section pieces or parse with ParseHTMLReport to inspect start
 * tags, hrefs and text. Store contents come from the fixture's Put and SeedEachState before Body
 * is called.
 */
#include "relay/download/serving/html_download_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/clocks.h"
#include "foundation/interruptor.h"
#include "foundation/time_text.h"
#include "relay/download/serving/download_report_fixture.h"
#include "relay/download/serving/xml_download_report.h"
#include "support/download_report_reader.h"
#include "support/recording_client.h"

namespace {

using Action = DownloadMirrorActionStatus;

// The plug-in path that link bases and hrefs are expected to repeat verbatim; cases built on it
// append a command component.
constexpr const char* kPluginPath = "/cgi-bin/vtdaruravidu/KVRMirrorRequest.exe";

// The fixed prologue every report body is expected to start with, including the CSS rule behind
// each section's indented DIV; the CRLF line ends are part of the expected bytes.
const std::string kPageHead =
    "<HTML><HEAD>\r\n<TITLE>Download Status Report</TITLE>\r\n</HEAD><BODY>\r\n"
    "<P><BIG><DIV ALIGN=CENTER>Download Status Report</DIV></BIG>\r\n<STYLE TYPE=\"text/css\">\r\n<!--\r\n"
    ".indented\r\n   {\r\n   padding-left: 20pt;\r\n   padding-right: 20pt;\r\n   }\r\n-->\r\n</STYLE>\r\n";

// Builds one expected section: the bold heading with a trailing colon, then the indented DIV
// holding the action blocks, which stays empty when blocks is left at its default, as for an empty
// store.
std::string Section(const std::string& heading, const std::string& blocks = "") {
    return "<P><b>" + heading + ":</b><DIV CLASS=\"indented\">\r\n" + blocks + "</DIV></P>\r\n";
}

// Makes an entry for url as item 0 of action 1 with a retry limit of 5. The cases below show byte
// counts are printed only when both downloaded and total are present: (7, 7) gives "url 1 7 bytes
// of 7", while (absent, 3) or (0, absent) gives just "url N: ...".
DownloadReportEntry Entry(const std::string& url, std::optional<std::uint64_t> downloaded = std::nullopt,
                          std::optional<std::uint64_t> total = std::nullopt) {
    return DownloadReportEntry{
        .target = DownloadRequestTarget::Indexed(1, 0, url),
        .status = {},
        .available = false,
        .bytesDownloaded = downloaded,
        .totalBytes = total,
        .minutesToNextRetry = std::nullopt,
        .retryLimit = 5,
    };
}

// Leaves error, date and isActive at their defaults so each case sets only what it tests.
ActionDownload ActionOf(std::uint32_t id, Action state, std::vector<DownloadReportEntry> downloads = {}) {
    ActionDownload action;
    action.actionID = id;
    action.state = state;
    action.downloads = std::move(downloads);
    return action;
}

// Adds to the fixture's store and settings the stop event that every report build watches.
class HTMLDownloadReportTest : public DownloadReportFixture {
  protected:
    // The reply to a request for the path, split at the end of its head.
    std::string Body(const std::string& requestURL) {
        RecordingClientWriter client;
        SendHTMLDownloadReport(client, requestURL, m_settings, m_stop);
        // Everything up to and including the blank line that ends the head goes to m_head, so
        // status-line and CGI-field checks stay apart from body comparisons; a missing blank line
        // is recorded as a failure without stopping the test.
        const std::size_t headEnd = client.reply.find("\r\n\r\n");
        EXPECT_NE(headEnd, std::string::npos);
        m_head = client.reply.substr(0, headEnd + 4);
        return client.reply.substr(headEnd + 4);
    }

    std::string m_head;
    // Setting this before a build makes SendHTMLDownloadReport throw StopRequest, as the last test
    // shows.
    Event m_stop;
};

}  // namespace

// A trailing slash and a final -report component, matched in any case, are dropped. The plug-in
// name keeps its case and percent escapes stay as they came. A leading empty component is
// collapsed so the base never starts with "//", and a path holding only the command gives an empty
// base.
TEST(HTMLReportLinkBase, KeepsThePathUpToThePlugInAsItCame) {
    const struct {
        const char* path;
        const char* base;
    } cases[] = {
        {"/cgi-bin/vtdaruravidu/KVRMirrorRequest.exe", "/cgi-bin/vtdaruravidu/KVRMirrorRequest.exe"},
        {"/cgi-bin/vtdaruravidu/KVRMirrorRequest.exe/", "/cgi-bin/vtdaruravidu/KVRMirrorRequest.exe"},
        {"/cgi-bin/vtdaruravidu/KVRMirrorRequest.exe/-REPORT", "/cgi-bin/vtdaruravidu/KVRMirrorRequest.exe"},
        {"/CGI-BIN/vtdaruravidu/kvrmirrorrequest.EXE", "/CGI-BIN/vtdaruravidu/kvrmirrorrequest.EXE"},
        {"/KVRMirrorRequest", "/KVRMirrorRequest"},
        {"/kvrmirrorrequest/-report", "/kvrmirrorrequest"},
        // Not decoded: an escape stays an escape in the link.
        {"/cgi-bin/vtdaruravidu/KVRMirrorRequest%2Eexe/%22%3E/",
         "/cgi-bin/vtdaruravidu/KVRMirrorRequest%2Eexe/%22%3E"},
        // No empty component: the link never begins with "//", which would name another host.
        {"//evil.example/KVRMirrorRequest.exe", "/evil.example/KVRMirrorRequest.exe"},
        {"/-report", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTMLReportLinkBase(ConstData(std::string_view(c.path))), c.base) << c.path;
}

// Covers each way an action block is drawn: failed actions get a retry link and error text, an
// active in-progress action shows "downloading" with date and byte counts, an inactive one shows
// "waiting for retry", and ready and pending actions list urls only.
TEST(WriteHTMLActionDownload, OneBlockPerAction) {
    ActionDownload failed = ActionOf(16, Action::Failed, {Entry("http://site/e.zip")});
    failed.error = "Error downloading {x}: HTTP 404\r\n";
    ActionDownload failedWithoutText = ActionOf(18, Action::Failed);
    ActionDownload active = ActionOf(14, Action::InProgress, {Entry("http://site/c.zip", 300, 1000)});
    active.isActive = true;
    // The expected date text is made from this value with the same formatter and the local zone
    // offset, so the case holds in whatever zone the test runs.
    active.date = 1'700'000'000'000'000;
    // Set so the case shows that an in-progress block leaves the error out.
    active.error = "not shown while in progress";
    const ActionDownload waiting = ActionOf(15, Action::InProgress);
    const std::string localDate(FormatTimeText(active.date, GetLocalZoneOffset()).View());

    // A base without a leading slash gains one ("base" gives "/base/-retry?id=18") and an empty
    // base gives "/-retry?id=18"; the failed error text is appended after "Error Status: " as it
    // stands, its CRLF included.
    const struct {
        const char* name;
        ActionDownload action;
        const char* linkBase;
        std::string block;
    } cases[] = {
        {"failed", failed, kPluginPath,
         "<P>Action: 16 <A HREF=\"/cgi-bin/vtdaruravidu/KVRMirrorRequest.exe/-retry?id=16\">Retry Mirror "
         "Request</A><br>url 1: http://site/e.zip<br>Error Status: Error downloading {x}: HTTP 404\r\n"},
        {"failed, relative base", failedWithoutText, "base",
         "<P>Action: 18 <A HREF=\"/base/-retry?id=18\">Retry Mirror Request</A>"},
        {"failed, no base", failedWithoutText, "",
         "<P>Action: 18 <A HREF=\"/-retry?id=18\">Retry Mirror Request</A>"},
        {"active", active, kPluginPath,
         "<P>Action: 14 downloading " + localDate + "<br>url 1 300 bytes of 1000: http://site/c.zip"},
        {"in progress, never changed", waiting, kPluginPath, "<P>Action: 15 waiting for retry"},
        {"ready", ActionOf(12, Action::Ready, {Entry("http://a", 7, 7), Entry("http://b", std::nullopt, 3)}),
         kPluginPath, "<P>Action: 12<br>url 1 7 bytes of 7: http://a<br>url 2: http://b"},
        {"pending", ActionOf(13, Action::Pending, {Entry("http://a", 0)}), kPluginPath,
         "<P>Action: 13<br>url 1: http://a"},
    };
    for (const auto& c : cases) EXPECT_EQ(WriteHTMLActionDownload(c.action, c.linkBase), c.block) << c.name;
}

// With nothing stored every section is still written, empty, in the order Failed, Ready, In
// process, Pending; the head carries both the HTTP status line and the CGI STATUS field with the
// HTML content type.
TEST_F(HTMLDownloadReportTest, AnEmptyStoreGivesFourEmptySections) {
    EXPECT_EQ(Body(kPluginPath), kPageHead + Section("Failed") + Section("Ready") + Section("In process") +
                                     Section("Pending") + "</BODY></HTML>");
    // rfind from position 0 can only match at the very start, so this checks that the head begins
    // with the status line.
    EXPECT_EQ(m_head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(m_head.find("\r\nSTATUS: 200\r\nMIME-Version: 1.0\r\nContent-Type: text/html\r\n"),
              std::string::npos);
}

// A -report command with a query still gives the full page; the test expects 16 Failed, 12 Ready,
// 14 In process, and 13 and 17 both Pending with 13 first.
TEST_F(HTMLDownloadReportTest, EachActionStandsInTheSectionOfItsState) {
    SeedEachState();
    const std::string body = Body(std::string(kPluginPath) + "/-report?x=1");
    const std::size_t failed = body.find("<b>Failed:</b>"), ready = body.find("<b>Ready:</b>"),
                      inProcess = body.find("<b>In process:</b>"), pending = body.find("<b>Pending:</b>");
    // Places an action by its offset against the headings, tested from the last section back: past
    // the Pending heading means Pending, and before the Ready heading means Failed. Only the first
    // paragraph starting with the number is found, so a search for 1 would also match 12.
    const auto sectionOf = [&](std::uint32_t action) {
        const std::size_t at = body.find("<P>Action: " + std::to_string(action));
        if (at == std::string::npos) return std::string("none");
        return at > pending     ? std::string("Pending")
               : at > inProcess ? "In process"
               : at > ready     ? "Ready"
                                : "Failed";
    };
    // The lambda relies on headings appearing in page order, so that order is checked first.
    ASSERT_LT(failed, ready);
    EXPECT_EQ(sectionOf(16), "Failed");
    EXPECT_EQ(sectionOf(12), "Ready");
    EXPECT_EQ(sectionOf(14), "In process");
    EXPECT_EQ(sectionOf(13), "Pending");
    EXPECT_EQ(sectionOf(17), "Pending");
    EXPECT_LT(body.find("<P>Action: 13"), body.find("<P>Action: 17"));

    // Parsing checks the page is well formed; only failed action 16 carries a retry link, and its
    // href repeats the plug-in path.
    const ParsedReport page = ParseHTMLReport(body);
    ASSERT_TRUE(page.parsed) << page.error;
    EXPECT_EQ(page.With("href "), std::vector<std::string>{std::string(kPluginPath) + "/-retry?id=16"});
}

// A client plants what it likes through DownloadRequest: a URL with markup and a control byte, and
// the request path may carry its own. None of it becomes markup, and the XML report still parses.
TEST_F(HTMLDownloadReportTest, PlantedMarkupAndControlBytesStayText) {
    // The quote, apostrophe and script tags must come back in the parsed text unchanged, which
    // holds only if the writer escapes them.
    const std::string scriptURL = "http://site/<script>alert(1)</script>\"'";
    // The error text mixes markup with a control byte and a byte above 0x7F; the XML check below
    // expects each of those bytes replaced.
    Put(DownloadRequestTarget::Indexed(16, 0, scriptURL), Status::Failed, GetCurrentUTCTime(),
        DownloadError{DownloadErrorKind::Generic, "bad <script>x</script> \x01 \xFF"});
    Put(DownloadRequestTarget::Indexed(16, 1, "url=\x01"), Status::Failed);
    // Percent escapes in the path stay escapes, as in the link base cases, so the href repeats
    // them literally and no script tag appears.
    const std::string hostilePath = std::string(kPluginPath) + "/%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E/";

    const ParsedReport page = ParseHTMLReport(Body(hostilePath));
    ASSERT_TRUE(page.parsed) << page.error;
    EXPECT_EQ(page.With("starttag script"), std::vector<std::string>{});
    EXPECT_EQ(page.With("href "),
              std::vector<std::string>{std::string(kPluginPath) +
                                       "/%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E/-retry?id=16"});
    const std::vector<std::string> text = page.With("text ");
    // Both URLs belong to action 16 and are numbered by position; the control byte in the second
    // shows up replaced in the text.
    EXPECT_NE(std::find(text.begin(), text.end(), "url 1: " + scriptURL), text.end()) << page.Text();
    EXPECT_NE(std::find(text.begin(), text.end(), "url 2: url=\xEF\xBF\xBD"), text.end()) << page.Text();

    // The XML report built from the same store must also parse, with both URLs and the error
    // string reaching the parsed values in the same replaced form.
    const XMLDownloadReport xml = BuildXMLDownloadReport(m_settings, m_stop);
    const ParsedReport document = ParseXMLReport(xml.plain);
    ASSERT_TRUE(document.parsed) << document.error << xml.plain;
    EXPECT_EQ(document.With("DownloadReport/ActionDownload/Downloads/DownloadRequestTarget/URL="),
              (std::vector<std::string>{scriptURL, "url=\xEF\xBF\xBD"}));
    EXPECT_EQ(document.With("DownloadReport/ActionDownload/Downloads/Status/Error/ErrorString="),
              std::vector<std::string>{"bad <script>x</script> \xEF\xBF\xBD \xEF\xBF\xBD"});
}

// A raw quotation mark or angle bracket in the request line cannot leave the HREF either.
TEST_F(HTMLDownloadReportTest, ARawQuotationMarkInThePathStaysInsideTheLink) {
    Put(DownloadRequestTarget::Indexed(16, 0, "http://site/e"), Status::Failed);
    // Unlike the escaped form, these characters arrive raw, yet the parsed href holds the whole
    // path plus -retry, so the quote stayed inside the attribute value.
    const ParsedReport page = ParseHTMLReport(Body("/KVRMirrorRequest/\"><script>alert(1)</script>/x/"));
    ASSERT_TRUE(page.parsed) << page.error;
    EXPECT_EQ(page.With("starttag script"), std::vector<std::string>{});
    EXPECT_EQ(page.With("href "),
              std::vector<std::string>{"/KVRMirrorRequest/\"><script>alert(1)</script>/x/-retry?id=16"});
}

// A stop set before the build throws StopRequest without writing even the head, so no partial
// reply reaches the client.
TEST_F(HTMLDownloadReportTest, AStopBeforeTheBuildWritesNothing) {
    SeedEachState();
    m_stop.Set();
    RecordingClientWriter client;
    EXPECT_THROW(SendHTMLDownloadReport(client, kPluginPath, m_settings, m_stop), StopRequest);
    EXPECT_EQ(client.reply, "");
}
