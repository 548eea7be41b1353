/*
 * Sends CGI-style HTTP replies through a ClientWriter and reads request bodies through it.
 * HTTPClientWriter adapts an HTTPPlugInInterface: any failure becomes a false result, except
 * HTTPPlugInAbortException, which passes through. The Send functions go through SendCGIResponse,
 * which writes the head that AssembleHeaderBlock builds in a fixed 8192-byte buffer, then the
 * body, and reports the status only when both writes succeed. The rest decodes form text and URLs
 * and reads or drops a request body.
 */
#include "http/cgi_response.h"

#include <algorithm>
#include <cstdio>

#include "base/character_classes.h"
#include "base/const_data_buffer.h"
#include "base/numerals.h"
#include "formats/url_codec.h"
#include "net/url_info.h"
#include "net/url_path_iterator.h"
#include "foundation/clocks.h"
#include "platform/file_paths.h"

void ClientWriter::Receive(const Byte* begin, const Byte* end) {
    // Lets the writer act as a byte sink: a refused write becomes a WriteClientError.
    if (!WriteClient(begin, static_cast<std::size_t>(end - begin))) throw WriteClientError();
}

bool HTTPClientWriter::WriteClient(const Byte* data, std::size_t length) {
    try {
        m_interface.Receive(data, data + length);
        return true;
    } catch (const HTTPPlugInAbortException&) {
        // An abort has to reach the plug-in's caller, so it is the one failure not turned into
        // false.
        throw;
    } catch (...) {
        return false;
    }
}

// The interface's ReadSome gives nothing while no byte has arrived yet; at the body's end nothing
// more will come, so that is a failure here rather than an endless wait.
bool HTTPClientWriter::ReadClient(Byte* buffer, std::size_t length, std::size_t& count) {
    count = 0;
    try {
        OutputRange range(buffer, length);
        // Repeats until ReadSome has moved the range at least one byte; a request for 0 bytes
        // returns true with count 0 without touching the interface.
        while (range.begin == buffer && length != 0) {
            if (m_interface.AtEnd()) return false;
            m_interface.ReadSome(range);
        }
        count = static_cast<std::size_t>(range.begin - buffer);
        return true;
    } catch (const HTTPPlugInAbortException&) {
        throw;
    } catch (...) {
        count = 0;
        return false;
    }
}

const char* CGIStatusText(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Object Moved";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Request Entity Too Large";
        case 503:
            return "Service Unavailable";
        // Any other code keeps its number but gets this text: CGIStatusLine(500) is "500 Internal
        // Error".
        default:
            return "Internal Error";
    }
}

std::string CGIStatusLine(int status) {
    return std::to_string(status) + " " + CGIStatusText(status);
}

bool FormatCurrentHTTPDate(char* buffer, std::size_t capacity, bool withWeekdayAndGMT) {
    if (buffer == nullptr) return false;
    const CalendarTime now = CurrentCalendarTime();
    const int weekday = now.date.DayOfWeek();
    // The ranges are checked before the weekday and month index the name tables.
    if (weekday < 0 || weekday > 6 || now.date.day > 31 || now.date.month < 1 || now.date.month > 12 ||
        now.time.hour > 24 || now.time.minute > 60 || now.time.second > 60)
        return false;
    const int written = std::snprintf(
        buffer, capacity, "%s%s%02u %s %u %02u:%02u:%02u %s", withWeekdayAndGMT ? kWeekdayNames[weekday] : "",
        withWeekdayAndGMT ? ", " : "", unsigned{now.date.day}, kShortMonthNames[now.date.month],
        now.date.year, unsigned{now.time.hour}, unsigned{now.time.minute}, unsigned{now.time.second},
        withWeekdayAndGMT ? "GMT" : "+0000");
    // snprintf returns the full length it wanted, so a value equal to or above capacity means the
    // text was cut short.
    return written >= 0 && static_cast<std::size_t>(written) < capacity;
}

namespace {

// A head longer than this makes SendCGIResponseHead report failure and send nothing.
constexpr std::size_t kMostHeaderBlockBytes = 8192;
constexpr std::size_t kMostBodyBytesPerRead = 4098;
// Each line carries its own CRLF, so the block can be appended between other header lines.
constexpr std::string_view kNoCacheLines =
    "Cache-Control: no-cache\r\nCache-Control: private\r\nExpires: 0\r\nPragma: no-cache\r\n";

ConstData Text(std::string_view text) {
    return ConstData(text);
}

// The head of a CGI reply; throws ConstDataCapacityExceeded when it passes the cap.
void AssembleHeaderBlock(ConstDataBuffer<kMostHeaderBlockBytes>& block, std::size_t bodyLength,
                         std::string_view extraHeaders, int status, bool omitStatusLine,
                         std::string_view contentTypeLine, bool clientStatusFlag) {
    if (!omitStatusLine) {
        block.Append(Text("HTTP/1.1 "));
        block.Append(Text(CGIStatusLine(status)));
        block.Append(Text("\r\n"));
        char date[64];
        // The Date line is skipped when the caller's extra headers already contain "Date:", or
        // when formatting the date failed.
        if (extraHeaders.find("Date:") == std::string_view::npos &&
            FormatCurrentHTTPDate(date, sizeof date, true)) {
            block.Append(Text("Date: "));
            block.Append(ConstDataOfCString(date));
            block.Append(Text("\r\n"));
        }
    }
    block.Append(Text("MIME-Version: 1.0\r\n"));
    block.Append(Text(contentTypeLine));
    // The content type line and extra headers are appended raw, so each must end with its own
    // CRLF.
    block.Append(Text(extraHeaders));
    block.Append(Text(kNoCacheLines));
    block.Append(Text("Content-Length: "));
    block.Append(FormatDecimalDigits(bodyLength, 1).GetConstData());
    // Content-Length has no line end of its own; each branch supplies it and the blank line. The
    // flag forces status 0 whatever the code, 200 alone gets 1, and other codes get no such
    // header.
    if (clientStatusFlag)
        block.Append(Text("\r\nx-veltra-itclient-status: 0\r\n\r\n"));
    else if (status == 200)
        block.Append(Text("\r\nx-veltra-itclient-status: 1\r\n\r\n"));
    else
        block.Append(Text("\r\n\r\n"));
}

bool SendCGIResponseHead(ClientWriter& writer, std::size_t bodyLength, std::string_view extraHeaders, int status,
                         bool omitStatusLine, std::string_view contentTypeLine, bool clientStatusFlag) {
    ConstDataBuffer<kMostHeaderBlockBytes> block;
    try {
        AssembleHeaderBlock(block, bodyLength, extraHeaders, status, omitStatusLine, contentTypeLine,
                            clientStatusFlag);
    } catch (const ConstDataCapacityExceeded&) {
        // Nothing has been written to the client at this point; status 0 with the message is what
        // gets reported.
        writer.ReportStatus(0, "Header block too large.");
        return false;
    }
    const ConstData head = block.GetConstData();
    if (!writer.WriteClient(head.begin, head.Length())) {
        writer.ReportStatus(0, "Unable to WriteClient header");
        return false;
    }
    return true;
}

}  // namespace

std::string NoCacheReplyHead(std::string_view contentType) {
    // Fixed at 200, with a STATUS line and no Content-Length; it ends with the blank line, so the
    // body follows directly.
    std::string head = "HTTP/1.1 200 OK\r\n";
    char date[64];
    if (FormatCurrentHTTPDate(date, sizeof date, true)) head.append("Date: ").append(date).append("\r\n");
    head.append("STATUS: 200\r\nMIME-Version: 1.0\r\nContent-Type: ").append(contentType).append("\r\n");
    head.append(kNoCacheLines).append("\r\n");
    return head;
}

bool SendCGIResponse(ClientWriter& writer, std::string_view body, std::string_view extraHeaders, int status,
                     bool omitStatusLine, std::string_view contentTypeLine, bool clientStatusFlag) {
    if (!SendCGIResponseHead(writer, body.size(), extraHeaders, status, omitStatusLine, contentTypeLine,
                             clientStatusFlag))
        return false;
    // An empty body skips the write, and the reply is then only the head with Content-Length 0.
    if (!body.empty() && !writer.WriteClient(Text(body).begin, body.size())) {
        writer.ReportStatus(0, "Unable to WriteClient body");
        return false;
    }
    // Reached only when head and body were both written; each failure before this reports 0 with a
    // message instead.
    writer.ReportStatus(status, body);
    return true;
}

bool SendPlainTextResponse(ClientWriter& writer, std::string_view body, int status, bool omitStatusLine,
                           bool clientStatusFlag) {
    return SendPlainTextResponseWithHeaders(writer, body, "", status, omitStatusLine, clientStatusFlag);
}

bool SendPlainTextResponseWithHeaders(ClientWriter& writer, std::string_view body,
                                      std::string_view extraHeaders, int status, bool omitStatusLine,
                                      bool clientStatusFlag) {
    return SendCGIResponse(writer, body, extraHeaders, status, omitStatusLine, "Content-Type: text/plain\r\n",
                           clientStatusFlag);
}

// For callers that write the body themselves; the head declares bodyLength bytes.
bool SendPlainTextResponseHead(ClientWriter& writer, std::size_t bodyLength, int status) {
    return SendCGIResponseHead(writer, bodyLength, "", status, false, "Content-Type: text/plain\r\n", false);
}

bool SendHTMLResponse(ClientWriter& writer, std::string_view body, std::string_view extraHeaders, int status,
                      bool omitStatusLine) {
    return SendCGIResponse(writer, body, extraHeaders, status, omitStatusLine, "Content-Type: text/html\r\n",
                           false);
}

std::string DecodeFormValue(std::string_view text) {
    std::string plus(text);
    // Plus signs turn into spaces before percent decoding, so "a+b%2Bc" becomes "a b+c" and an
    // encoded plus survives.
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return URLDecodeText(ConstData(std::string_view(plus)));
}

std::string PlugInCommandWord(std::string_view target) {
    const URLInfo info{ConstData(target)};
    std::string word = URLDecodeText(GetLastPathComponent(info.GetPath()).whole);
    // "/a/B%41R" gives "bar": the last path component is decoded, then lowercased.
    for (char& c : word) c = static_cast<char>(Ascii::LowerCaseTable()[static_cast<Byte>(c)]);
    return word;
}

namespace {

StringPL DecodedStringPL(const std::string& text) {
    const std::string decoded = DecodeFormValue(text);
    return StringPL(decoded.c_str(), static_cast<int>(decoded.size()));
}

}  // namespace

NameValueList ParseNameValueList(std::string_view text) {
    NameValueList list;
    std::string name, value;
    bool inValue = false;
    for (char c : text) {
        const bool separator = c == '&' || c == ';';
        // Before the '=' a separator discards the collected name, so in "flag&a=1" only a=1 is
        // kept; after it, a further '=' belongs to the value.
        if (!inValue) {
            if (separator)
                name.clear();
            else if (c == '=')
                inValue = true;
            else
                name += c;
        } else if (separator) {
            // Splitting happens before decoding, so an encoded "%26" stays inside its value:
            // "a=1;b=x%3Dy" gives (a, 1) and (b, x=y).
            list.Add({DecodedStringPL(name), DecodedStringPL(value)});
            name.clear();
            value.clear();
            inValue = false;
        } else {
            value += c;
        }
    }
    // The final pair is added when name or value is non-empty, so a trailing bare "a" is kept as
    // (a, "").
    if (!name.empty() || !value.empty()) list.Add({DecodedStringPL(name), DecodedStringPL(value)});
    return list;
}

std::string EncodeNameValueList(const NameValueList& list) {
    std::string text;
    for (const auto& [name, value] : list) {
        // Pairs are joined by '&' with none before the first or after the last.
        if (!text.empty()) text += '&';
        text += URLEncodeText(name.GetConstData(), URLSafeCharacters());
        text += '=';
        text += URLEncodeText(value.GetConstData(), URLSafeCharacters());
    }
    return text;
}

void SaveRequestBodyToFile(ClientWriter& writer, const FileLocation& location, std::uint64_t length) {
    PosixPlatform::FileWritingPath file(location);
    Byte buffer[kMostBodyBytesPerRead];
    std::uint64_t position = 0;
    while (position < length) {
        std::size_t count = 0;
        // Each read asks for at most the buffer's size: 10000 bytes take at least three reads,
        // such as 4098, 4098 and 1804.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(length - position, sizeof buffer));
        // ReadClient fails when the body ends before `length` bytes, so a short body throws rather
        // than leaving a short file.
        if (!writer.ReadClient(buffer, wanted, count)) throw CGIUtilityStdinUnavailableException();
        file.WriteAt(position, buffer, buffer + count);
        position += count;
    }
}

void DropRestOfBody(HTTPPlugInInterface& interface) {
    try {
        Byte buffer[4096];
        // Reads into a scratch buffer and throws the bytes away; any failure just ends the
        // draining.
        while (interface.HasMore()) {
            OutputRange free(buffer, sizeof buffer);
            interface.ReadSome(free);
        }
    } catch (...) {
    }
}
