/*
 * Builds the gather plug-in's HTML pages. The configuration message page is assembled in
 * fixed-size buffers and sent with a STATUS header and an optional mirror-status header; the
 * version and invalid-command replies are built on it. The status report groups sites into Failed,
 * Ready and In Process sections. GatherPageText is the escaping applied to every URL and status
 * message put in a page. The kReportSections table drives the report: each entry pairs a test on
 * the status code with a function that formats one site's block, and the writer emits the sections
 * in table order.
 */
#include "relay/gather/serving/gather_mirror_pages.h"

#include <array>

#include "formats/xml_escaping.h"
#include "foundation/buffer_writer.h"
#include "foundation/time_text.h"
#include "relay/gather/state/site_gather_status.h"
#include "relay/register/registration_replies.h"

namespace {

constexpr std::string_view kReportHTMLHead =
    "<HTML><HEAD>\r\n<TITLE>Gather Status Report</TITLE>\r\n</HEAD><BODY>\r\n"
    "<P><BIG><DIV ALIGN=CENTER>Gather Status Report</DIV></BIG>\r\n"
    "<STYLE TYPE=\"text/css\">\r\n<!--\r\n.indented\r\n   {\r\n   padding-left: 20pt;\r\n"
    "   padding-right: 20pt;\r\n   }\r\n-->\r\n</STYLE>\r\n";
constexpr std::string_view kSectionEnd = "</DIV></P>\r\n";
constexpr std::string_view kReportEnd = "</DIV></P>\r\n</BODY></HTML>\r\n";

// A report section: its title and the block of one site whose status belongs to it.
struct ReportSection {
    std::string_view title;
    // These are plain function pointers; the table's captureless lambdas convert to them, which
    // keeps the array constexpr.
    bool (*holds)(std::uint32_t code);
    std::string (*block)(std::uint32_t siteID, const std::string& url, const SiteGatherStatus& status);
};

// The time is shown in the current time-zone offset.
std::string DateText(const SiteGatherStatus& status) {
    return std::string(FormatTimeText(status.time, TimeZoneOffset()).View());
}

// The three blocks share this opening; each continues the same <pre> line and closes it.
std::string BlockStart(std::uint32_t siteID, const SiteGatherStatus& status) {
    return "<P><pre>Id: " + std::to_string(siteID) + "\tDate: " + DateText(status);
}

std::string FailedBlock(std::uint32_t siteID, const std::string& url, const SiteGatherStatus& status) {
    return BlockStart(siteID, status) + "\r\nUrl: " + GatherPageText(url) +
           "\r\nError Message: " + GatherPageText(status.message) + "\r\n</pre><br>";
}

std::string ReadyBlock(std::uint32_t siteID, const std::string& url, const SiteGatherStatus& status) {
    return BlockStart(siteID, status) + "\tVersion: " + std::to_string(status.committedVersion) +
           "\r\nUrl: " + GatherPageText(url) + "\r\n</pre><br>";
}

std::string InProcessBlock(std::uint32_t siteID, const std::string& url, const SiteGatherStatus& status) {
    return BlockStart(siteID, status) + "\r\nUrl: " + GatherPageText(url) + "\r\n</pre><br>";
}

// A site whose code passes none of the tests appears in no section.
constexpr std::array kReportSections = {
    ReportSection{"Failed", [](std::uint32_t code) { return code == SiteGatherStatusCode::kGatherError; },
                  FailedBlock},
    ReportSection{"Ready", [](std::uint32_t code) { return code == 3 || code == SiteGatherStatusCode::kSiteAvailable; },
                  ReadyBlock},
    ReportSection{"In Process",
                  [](std::uint32_t code) { return code == SiteGatherStatusCode::kGatherInProgress; },
                  InProcessBlock},
};

void Send(ClientWriter& writer, std::string_view text) {
    writer.Receive(ConstData(text));
}

}  // namespace

// Apostrophes are replaced after EscapeHTMLText has run, so the "&" of "&#39;" is not escaped
// again; for example, "it's" becomes "it&#39;s".
std::string GatherPageText(std::string_view text) {
    const std::string escaped = EscapeHTMLText(ConstData(text));
    std::string page;
    // Escaping only grows the text, so the reserve is a lower bound.
    page.reserve(escaped.size());
    for (const char c : escaped) {
        if (c == '\'')
            page += "&#39;";
        else
            page += c;
    }
    return page;
}

bool SendGatherConfigurationMessage(ClientWriter& writer, std::string_view message, int httpStatus,
                                    std::uint32_t mirrorStatus, std::uint32_t detail) {
    std::array<char, kConfigurationMessageBufferSize> headerBuffer;
    BufferWriter headers(headerBuffer.data(), static_cast<std::int32_t>(headerBuffer.size()));
    headers.Append("STATUS: ");
    headers.AppendDecimal(static_cast<std::uint32_t>(httpStatus));
    headers.Append("\r\n");
    // Mirror status 0 adds no header line. Otherwise the line carries the code and the detail
    // separated by a comma, for example "x-kvr-gather-mirror-status: 7,0".
    if (mirrorStatus != 0) {
        headers.Append("x-kvr-gather-mirror-status: ");
        headers.AppendDecimal(mirrorStatus);
        headers.Append(",");
        headers.AppendDecimal(detail);
        headers.Append("\r\n");
    }

    std::array<char, kConfigurationMessageBufferSize> bodyBuffer;
    BufferWriter body(bodyBuffer.data(), static_cast<std::int32_t>(bodyBuffer.size()));
    body.Append("<HTML><HEAD>\r\n<TITLE>Configuration message</TITLE>\r\n</HEAD><BODY>\r\n<P>\r\n");
    // The message is escaped, so a site URL quoted in it shows as text.
    body.Append(GatherPageText(message).c_str());
    body.Append("\r\n</BODY></HTML>\r\n");

    // Both texts are cut by Used(), not by a terminating NUL.
    return SendHTMLResponse(writer, std::string_view(body.Text(), static_cast<std::size_t>(body.Used())),
                            std::string_view(headers.Text(), static_cast<std::size_t>(headers.Used())),
                            httpStatus, false);
}

bool SendGatherVersionReply(ClientWriter& writer) {
    return SendGatherConfigurationMessage(writer, "KVRGatherMirrorNew version " + std::string(kRelayVersionText),
                                          200, GatherMirrorStatus::kSuccess);
}

bool SendGatherInvalidCommandReply(ClientWriter& writer) {
    return SendGatherConfigurationMessage(writer, "invalid command", 200, GatherMirrorStatus::kUnknownCommand);
}

// GatherAll in the new-commands file sends this same head before its own page.
std::string GatherReportHead() {
    return NoCacheReplyHead("text/html");
}

// Each section walks its own copy of the map and asks for each site's status afresh, so a site whose
// gather ends while the report is written may show in two sections or in none; the report is a view,
// not a snapshot.
void WriteGatherStatusReport(ClientWriter& writer, GatherState& state, const URLToGatherIDMap& gatherMap) {
    // The order is the reply head, the HTML head, every section, the closing tags, and then End.
    Send(writer, GatherReportHead());
    Send(writer, kReportHTMLHead);
    for (const ReportSection& section : kReportSections) {
        Send(writer, "<P><b>" + std::string(section.title) + ":</b>\r\n<DIV CLASS=\"indented\">\r\n");
        // Each section takes its own copy of the map, so the map is not held while the writer
        // sends.
        for (const auto& [url, siteID] : gatherMap.CopyMap()) {
            const SiteGatherStatus status = state.GetStatus(url);
            if (section.holds(status.code)) Send(writer, section.block(siteID, url, status));
        }
        Send(writer, kSectionEnd);
    }
    Send(writer, kReportEnd);
    writer.End();
}
