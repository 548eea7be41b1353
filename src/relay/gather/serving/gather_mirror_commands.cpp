/*
 * Serves the gather-mirror plug-in's commands. It takes a command word from the request path,
 * finds its handler in a sorted table, and runs it; a KVRGatherError becomes a status page from
 * WriteGatherMirrorPage plus a log line. The two version commands share ParseVersionQuery and
 * answer with one header line that is also the whole body. -siteversion reads this relay's gather
 * state. -rootversion asks the parent through GetCurrentVersionFromRoot, passing the request's
 * stop.
 */
#include "relay/gather/serving/gather_mirror_commands.h"

#include <array>
#include <cstdlib>

#include "base/character_classes.h"
#include "formats/url_codec.h"
#include "http/plugin_command_table.h"
#include "net/url_info.h"
#include "net/url_path_iterator.h"
#include "relay/gather/serving/gather_mirror_site_directory.h"
#include "relay/gather/serving/root_version.h"
#include "relay/register/registration_replies.h"

namespace {

using GatherMirrorCommand = PlugInCommand<GatherMirrorRequest>;

constexpr const char* kSiteVersionHeader = "x-kvr-siteversion";
constexpr const char* kRootVersionHeader = "x-kvr-rootserver-siteversion";

// The site a version query names, and whether its CRC is asked for ("useCRC" read as C's atoi does).
struct VersionQuery {
    std::string siteURL;
    bool useCRC = false;
};

// A repeated name keeps its last value. Without a "url" pair, siteURL stays empty and is passed on
// as it is.
VersionQuery ParseVersionQuery(GatherMirrorRequest& request) {
    VersionQuery query;
    for (const auto& pair : RequiredQueryPairs(request)) {
        const std::string_view name = pair.first.GetConstData().View();
        const std::string value(pair.second.GetConstData().View());
        if (Ascii::EqualIgnoringCase(name, "url")) query.siteURL = value;
        // atoi reads a leading number, so "2" and "1x" give true, while "abc" and "0" give false.
        if (Ascii::EqualIgnoringCase(name, "useCRC")) query.useCRC = std::atoi(value.c_str()) != 0;
    }
    return query;
}

// The answer both in a header line and as the whole body.
void SendVersionHeader(GatherMirrorRequest& request, const char* header, std::uint32_t value) {
    // For example, value 17 gives "x-kvr-siteversion: 17\r\n", sent with status 200 whatever the
    // value.
    const std::string line = std::string(header) + ": " + std::to_string(value) + "\r\n";
    SendPlainTextResponseWithHeaders(request.writer, line, line, 200, false, false);
}

void HandleSiteVersionCommand(GatherMirrorRequest& request) {
    const VersionQuery query = ParseVersionQuery(request);
    const std::uint32_t value = query.useCRC ? request.gatherState.GetExpectedVersionCRC(query.siteURL, false)
                                             : request.gatherState.GetExpectedVersion(query.siteURL, false);
    SendVersionHeader(request, kSiteVersionHeader, value);
}

void HandleRootVersionCommand(GatherMirrorRequest& request) {
    const VersionQuery query = ParseVersionQuery(request);
    SendVersionHeader(
        request, kRootVersionHeader,
        GetCurrentVersionFromRoot(query.siteURL, query.useCRC, request.gatherState, request.stop));
}

void HandleVersionCommand(GatherMirrorRequest& request) {
    WriteGatherMirrorPage("KVRGather version " + std::string(kRelayVersionText), request.writer,
                          IsProductAgent(request.headers.userAgent), GatherMirrorStatus::kSuccess);
}

// This is the lookup's fallback, so a word missing from the table throws into the dispatch's catch
// like any refused command.
void HandleUnknownCommand(GatherMirrorRequest&) {
    throw KVRGatherError("Unknown command.", GatherMirrorStatus::kUnknownCommand);
}

// Sorted by the words' bytes, for the binary search below; one line per command.
constexpr std::array kCommands = {
    GatherMirrorCommand{"-kvrgather", HandleGatherCommand},
    GatherMirrorCommand{"-rootversion", HandleRootVersionCommand},
    GatherMirrorCommand{"-siteversion", HandleSiteVersionCommand},
    GatherMirrorCommand{"-version", HandleVersionCommand},
};
// Checked at compile time, so a command inserted out of order fails the build instead of being
// missed by the search.
static_assert(IsSortedByWord(kCommands));

void WriteText(ClientWriter& writer, std::string_view text) {
    writer.Write(ConstData(text));
}

}  // namespace

std::string GatherMirrorCommandWord(const std::string& url) {
    const URLInfo info{ConstData(url)};
    std::string word = URLDecodeText(GetLastPathComponent(info.GetPath()).whole);
    // The match ignores case, but the word comes back as spelled.
    for (const char* command : {"-version", "-rootversion", "-siteversion"})
        if (Ascii::EqualIgnoringCase(word, command)) return word;
    return "-kvrgather";
}

bool IsProductAgent(std::string_view userAgent) {
    // The substring match is case-sensitive.
    return userAgent.size() >= 6 && userAgent.find("Veltra") != std::string_view::npos;
}

void DispatchGatherMirrorCommand(GatherMirrorRequest& request) {
    const GatherMirrorCommand::Handler handler =
        FindPlugInCommand(kCommands, GatherMirrorCommandWord(request.url), HandleUnknownCommand);
    // Only KVRGatherError is caught here; every other exception goes to the caller.
    try {
        handler(request);
    } catch (const KVRGatherError& error) {
        WriteGatherMirrorPage(error.what(), request.writer, IsProductAgent(request.headers.userAgent),
                              error.Code());
        request.log.Log(error.what());
    }
}

void WriteGatherMirrorPage(std::string_view message, ClientWriter& writer, bool productAgent,
                           std::uint32_t code) {
    std::string body =
        code == GatherMirrorStatus::kSuccess
            ? "<HTML><HEAD>\r\n<TITLE> Configuration </TITLE>\r\n</HEAD><BODY>\r\n<H1>Version</H1>\r\n"
              "<P>\r\n"
            : "<HTML><HEAD>\r\n<TITLE> Configuration problem</TITLE>\r\n</HEAD><BODY>\r\n"
              "<H1>Error providing site directory.</H1>\r\nThe requested Kelm site cannot be "
              "serviced by this server.<P>\r\n";
    // The code follows the message in parentheses with no space, for example "Unknown
    // command.(6)".
    body.append(message).append("(").append(std::to_string(code)).append(")\r\n</BODY></HTML>\r\n");

    char date[64];
    FormatCurrentHTTPDate(date, sizeof date, true);
    // For example, error code 6 gets 404 for a product agent and 200 for a browser, with the same
    // body; the success code always gets 200.
    std::string head =
        productAgent && code != GatherMirrorStatus::kSuccess ? "HTTP/1.1 404\r\n" : "HTTP/1.1 200\r\n";
    head.append("Date: ").append(date).append("\r\n");
    head.append(
        "MIME-Version: 1.0\r\nExpires: 0\r\nPragma: no-cache\r\nCache-Control: private\r\n"
        "Cache-Control: no-cache\r\nContent-Type: text/html\r\n");
    // The length is taken after the body is complete, and the body is sent whole, so the two
    // agree.
    head.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    // The success code 1 still gets this header.
    if (code != 0) head.append("x-kvr-gather-mirror-status: ").append(std::to_string(code)).append("\r\n");
    head.append("\r\n");
    WriteText(writer, head);
    WriteText(writer, body);
    // End comes only after both the head and the body are written.
    writer.End();
}
