/*
 * Maps the last word of a mirror request's path to a handler and runs it. A handler either streams
 * a report, built fresh for HTML or taken from the report cache for text, or answers with the
 * small message page. A refused command throws MirrorDownloadError, which DispatchMirrorCommand
 * catches, logs and turns into that page. ParseRetryActionID reads the query for the retry
 * command.
 */
#include "relay/download/serving/mirror_request_commands.h"

#include <array>
#include <optional>

#include "base/character_classes.h"
#include "base/numerals.h"
#include "http/plugin_command_table.h"
#include "net/url_info.h"
#include "relay/download/serving/html_download_report.h"
#include "relay/register/registration_replies.h"

namespace {

using MirrorCommand = PlugInCommand<MirrorRequest>;

void SendHTMLReport(MirrorRequest& request) {
    SendHTMLDownloadReport(request.writer, request.url, request.settings, request.stopEvent);
}

void SendPlainTextReport(MirrorRequest& request) {
    SendTextDownloadReport(request.writer, DownloadReportCache::Form::Plain, request.reportCache);
}

void SendCompressedTextReport(MirrorRequest& request) {
    SendTextDownloadReport(request.writer, DownloadReportCache::Form::Compressed, request.reportCache);
}

// A relay passes no mirror requests on; the method and body do not matter.
void SubmitMirrorRequest(MirrorRequest&) {
    throw MirrorDownloadError("Can't submit download requests to Relays.", MirrorStatusCode::RequestsRefused);
}

void RetryMirrorAction(MirrorRequest& request) {
    // The method test comes before the id is read, so a POST with a bad id is answered
    // IncorrectMethod.
    if (!Ascii::EqualIgnoringCase(request.method, "get"))
        throw MirrorDownloadError("Incorrect submit method.", MirrorStatusCode::IncorrectMethod);
    const std::uint32_t actionID = ParseRetryActionID(request.url);
    const bool handedBack = request.retryFailedActionDownloads(actionID);
    // Both outcomes are successes to programs reading the status header; only the message tells
    // them apart.
    SendMirrorMessagePage(handedBack ? "Request retry started." : "That download has not failed.", 200,
                          request.writer, MirrorStatusCode::Success);
}

void SendVersionPage(MirrorRequest& request) {
    SendMirrorMessagePage("KVRMirrorRequest version " + std::string(kRelayVersionText), 200, request.writer,
                          MirrorStatusCode::Success);
}

void RefuseUnknownCommand(MirrorRequest&) {
    throw MirrorDownloadError("invalid command", MirrorStatusCode::InvalidCommand);
}

// Sorted by the words' bytes, for the binary search below; one line per command.
constexpr std::array kCommands = {
    MirrorCommand{"", SendHTMLReport},
    MirrorCommand{"-compressedtextreport", SendCompressedTextReport},
    MirrorCommand{"-report", SendHTMLReport},
    MirrorCommand{"-request", SubmitMirrorRequest},
    MirrorCommand{"-retry", RetryMirrorAction},
    MirrorCommand{"-textreport", SendPlainTextReport},
    MirrorCommand{"-version", SendVersionPage},
    MirrorCommand{"kvrmirrorrequest", SendHTMLReport},
    MirrorCommand{"kvrmirrorrequest.exe", SendHTMLReport},
};
// Breaks the build if a new line lands out of order, which would make the binary search miss
// words.
static_assert(IsSortedByWord(kCommands));

}  // namespace

void DispatchMirrorCommand(MirrorRequest& request) {
    const MirrorCommand::Handler handler =
        FindPlugInCommand(kCommands, PlugInCommandWord(request.url), RefuseUnknownCommand);
    try {
        handler(request);
    } catch (const MirrorDownloadError& error) {
        request.log.Log(error.what());
        // The error is logged first, then answered with HTTP 200 and the error's own status code.
        SendMirrorMessagePage(error.what(), 200, request.writer, error.Code());
    }
}

std::uint32_t ParseRetryActionID(const std::string& url) {
    const URLInfo info{ConstData(url)};
    if (!info.HasQuery())
        throw MirrorDownloadError("Missing required parameter(s).", MirrorStatusCode::MissingParameter);
    std::optional<std::string> id;
    for (const auto& pair : ParseNameValueList(info.GetQuery().View()))
        if (pair.first.GetConstData().View() == "id") id = std::string(pair.second.GetConstData().View());
    if (!id || id->empty())
        throw MirrorDownloadError("Missing action id.", MirrorStatusCode::MissingParameter);
    std::uint32_t actionID = 0;
    // Both "abc" and "0" end here; an empty value was turned away above with its own message.
    if (ParseDecimalUInt32(ConstData(*id), actionID) != NumeralStatus::Success || actionID == 0)
        throw MirrorDownloadError("Invalid action id.", MirrorStatusCode::MissingParameter);
    return actionID;
}

void SendMirrorMessagePage(std::string_view message, int httpStatus, ClientWriter& writer,
                           MirrorStatusCode code) {
    // The extra header carries the enum's number, for example 14 for MissingParameter.
    const std::string headers =
        "STATUS: " + std::to_string(httpStatus) +
        "\r\nx-kvr-download-mirror-status: " + std::to_string(static_cast<std::uint32_t>(code)) + "\r\n";
    const std::string body =
        "<HTML><HEAD>\r\n<TITLE>Configuration message</TITLE>\r\n</HEAD><BODY>\r\n<P>\r\n" +
        std::string(message) + "\r\n</BODY></HTML>\r\n";
    SendHTMLResponse(writer, body, headers, httpStatus, false);
}
