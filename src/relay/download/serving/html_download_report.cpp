/*
 * Renders the download report as an HTML page for the operator. SendHTMLDownloadReport reads every
 * action from the store first. It then streams the reply head, a fixed page head, four sections
 * and the page end through the writer. Each section is a heading plus the blocks
 * WriteHTMLActionDownload makes for the actions that InState or InProcess picks. Those picks are
 * pointers into the one actions vector, which must outlive them. HTMLReportLinkBase turns the
 * request path into the base of the retry links those blocks carry.
 */
#include "relay/download/serving/html_download_report.h"

#include <algorithm>
#include <vector>

#include "base/character_classes.h"
#include "formats/xml_escaping.h"
#include "foundation/clocks.h"
#include "foundation/time_text.h"
#include "net/url_info.h"
#include "net/url_path_iterator.h"

namespace {

constexpr std::string_view kPageHead =
    "<HTML><HEAD>\r\n<TITLE>Download Status Report</TITLE>\r\n</HEAD><BODY>\r\n"
    "<P><BIG><DIV ALIGN=CENTER>Download Status Report</DIV></BIG>\r\n"
    "<STYLE TYPE=\"text/css\">\r\n<!--\r\n.indented\r\n   {\r\n   padding-left: 20pt;\r\n"
    "   padding-right: 20pt;\r\n   }\r\n-->\r\n</STYLE>\r\n";
constexpr std::string_view kSectionEnd = "</DIV></P>\r\n";
constexpr std::string_view kPageEnd = "</BODY></HTML>";

std::string HTMLText(std::string_view text) {
    return EscapeHTMLText(ConstData(text));
}

void Send(ClientWriter& writer, std::string_view text) {
    writer.Receive(ConstData(text));
}

void SendSection(ClientWriter& writer, std::string_view heading,
                 const std::vector<const ActionDownload*>& actions, std::string_view linkBase) {
    // The heading goes in unescaped, and every caller passes a fixed word. A section with no
    // actions still gets its heading and closing tags.
    Send(writer, std::string("<P><b>") + std::string(heading) + ":</b><DIV CLASS=\"indented\">\r\n");
    for (const ActionDownload* action : actions) Send(writer, WriteHTMLActionDownload(*action, linkBase));
    Send(writer, kSectionEnd);
}

std::vector<const ActionDownload*> InState(const std::vector<ActionDownload>& actions,
                                           DownloadMirrorActionStatus state) {
    std::vector<const ActionDownload*> selected;
    for (const ActionDownload& action : actions)
        if (action.state == state) selected.push_back(&action);
    return selected;
}

// In process: the active actions first, then those waiting for a retry, each group in action order.
std::vector<const ActionDownload*> InProcess(const std::vector<ActionDownload>& actions) {
    std::vector<const ActionDownload*> selected = InState(actions, DownloadMirrorActionStatus::InProgress);
    // stable_partition keeps the store order inside each group: for input order 3, 5, 7 with 3 and
    // 7 active, the result is 3, 7, 5.
    std::stable_partition(selected.begin(), selected.end(),
                          [](const ActionDownload* a) { return a->isActive; });
    return selected;
}

// The plug-in answers under its path and under its name: a path ending in either keeps it in the base.
bool IsPlugInComponent(std::string_view component) {
    return Ascii::EqualIgnoringCase(component, "kvrmirrorrequest.exe") ||
           Ascii::EqualIgnoringCase(component, "kvrmirrorrequest");
}

}  // namespace

std::string HTMLReportLinkBase(ConstData requestPath) {
    std::vector<std::string_view> components;
    for (URLPathIterator it = URLPathIterator::First(requestPath); !it.AtEnd(); it.Next())
        components.push_back(it.Current().whole.View());
    std::string base;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        // The empty test comes first, so an empty last component is dropped without the plug-in
        // test. For example "/cgi-bin/x/KVRMirrorRequest.exe/-report" gives
        // "/cgi-bin/x/KVRMirrorRequest.exe", and "/cgi-bin/x/KVRMirrorRequest.exe" gives the same,
        // because its last component is the plug-in's name.
        if (components[i].empty()) continue;
        if (last && !IsPlugInComponent(components[i])) continue;
        base += "/";
        base += components[i];
    }
    return base;
}

std::string WriteHTMLActionDownload(const ActionDownload& action, std::string_view linkBase) {
    std::string block = "<P>Action: " + std::to_string(action.actionID);
    if (action.state == DownloadMirrorActionStatus::Failed) {
        block += " <A HREF=\"";
        // HTMLReportLinkBase's result is either empty or begins with "/". An empty base gives
        // "/-retry?id=<id>".
        if (!linkBase.empty() && linkBase.front() != '/') block += "/";
        block += HTMLText(linkBase) + "/-retry?id=" + std::to_string(action.actionID) +
                 "\">Retry Mirror Request</A>";
    }
    if (action.state == DownloadMirrorActionStatus::InProgress) {
        block += action.isActive ? " downloading" : " waiting for retry";
        // A date of 0 is left out, so the line ends after the state words.
        if (action.date != 0)
            block += " " + std::string(FormatTimeText(action.date, GetLocalZoneOffset()).View());
    }
    std::uint64_t number = 0;
    for (const DownloadReportEntry& entry : action.downloads) {
        // Downloads are numbered from 1, in the action's order.
        block += "<br>url " + std::to_string(++number);
        // Progress shows only when both byte counts are known.
        if (entry.bytesDownloaded && entry.totalBytes)
            block += " " + std::to_string(*entry.bytesDownloaded) + " bytes of " +
                     std::to_string(*entry.totalBytes);
        // A target without a URL leaves the text after ": " empty.
        block += ": " + HTMLText(entry.target.GetURL().value_or(""));
    }
    if (action.state == DownloadMirrorActionStatus::Failed && !action.error.empty())
        block += "<br>Error Status: " + HTMLText(action.error);
    return block;
}

void SendHTMLDownloadReport(ClientWriter& writer, const std::string& requestURL,
                            const DownloadSettingsProvider& settings, Event& stopEvent) {
    // The whole report is read before any byte is written. A stop or store error thrown here
    // therefore leaves the reply unstarted, and the caller can still answer with an error.
    const std::vector<ActionDownload> actions = BuildActionDownloads(settings, stopEvent);
    const URLInfo url{ConstData(requestURL)};
    // Only the path counts, so a query such as "?x=1" never reaches the link base.
    const std::string linkBase = HTMLReportLinkBase(url.PathRange());

    Send(writer, NoCacheReplyHead("text/html"));
    Send(writer, kPageHead);
    SendSection(writer, "Failed", InState(actions, DownloadMirrorActionStatus::Failed), linkBase);
    SendSection(writer, "Ready", InState(actions, DownloadMirrorActionStatus::Ready), linkBase);
    SendSection(writer, "In process", InProcess(actions), linkBase);
    SendSection(writer, "Pending", InState(actions, DownloadMirrorActionStatus::Pending), linkBase);
    Send(writer, kPageEnd);
    writer.End();
}
