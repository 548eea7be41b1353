/*
 * Reads an HTTP response head byte by byte into a bounded buffer, noting the status, framing,
 * connection and authentication fields as each line ends, and then frames the body that follows.
 * Consume passes each line end to AddLineEnd, which hands the finished line to ExamineLine. Once
 * the head is complete, ResponseBodyFraming is built from the parser and prefers chunked decoding
 * over Content-Length. ChunkedBodyDrain reads chunk sizes and trailer lines one line at a time and
 * skips over chunk data.
 */
#include "http/response_head_parser.h"

#include <algorithm>
#include <string_view>

#include "base/character_classes.h"
#include "base/numerals.h"

namespace {

bool IsLineEnd(Byte c) {
    return c == '\r' || c == '\n';
}

// The value of a field line whose name (with its colon) is `name`, leading blanks skipped; false
// when the line is another field.
bool FieldValue(ConstData line, std::string_view name, ConstData& value) {
    // The name carries its colon, so "connection:" cannot match a "proxy-connection:" line.
    if (!Ascii::StartsWithIgnoringCase(line, name)) return false;
    value = Ascii::SkipBlanks({line.begin + name.size(), line.end});
    return true;
}

// The status of a status line: the decimal digits after the first run of blanks.
unsigned StatusOf(ConstData line) {
    // For "HTTP/1.1 407 Proxy Authentication Required" this skips "HTTP/1.1" and the space, then
    // reads 407. A line with no blank, or no digits after it, gives 0.
    const Byte* p = std::find_if(line.begin, line.end, [](Byte c) { return Ascii::Blanks().Contains(c); });
    p = Ascii::SkipBlanks({p, line.end}).begin;
    static constexpr unsigned kStatusLimit = 1'000'000;
    unsigned status = 0;
    // Reading stops once the status reaches the limit, so the largest result is 9,999,999 and the
    // unsigned cannot overflow.
    for (; p != line.end && Ascii::Digits().Contains(*p) && status < kStatusLimit; ++p)
        status = status * 10 + (*p - '0');
    return status;
}

std::uint64_t ContentLengthOf(ConstData value) {
    // ParseHeaderDecimal64 answers 0 for bad text too: 0 stands only for a text of zeros and spaces.
    std::string_view text = Ascii::TrimBlanks(value).View();
    std::uint64_t length = ParseHeaderDecimal64(ConstData(text));
    // " 00 " passes as 0. The empty text, "abc" and an overflowing number all parse as 0 too, and
    // throw.
    bool zero =
        text.find('0') != std::string_view::npos && text.find_first_not_of("0 ") == std::string_view::npos;
    if (length == 0 && !zero) throw MalformedContentLength();
    return length;
}

}  // namespace

std::uint64_t ParseHeaderDecimal64(ConstData text) {
    std::uint64_t value = 0;
    for (Byte c : std::string_view(text.Chars(), text.Length())) {
        // Spaces are skipped anywhere, so "1 2" gives 12. Any other non-digit, or a value past 64
        // bits, gives 0.
        if (c == ' ') continue;
        if (!Ascii::Digits().Contains(c)) return 0;
        unsigned digit = c - '0';
        if (!MultiplyFitsIn64(value, 10) || !AddFitsIn64(value * 10, digit)) return 0;
        value = value * 10 + digit;
    }
    return value;
}

bool ResponseHeadParser::Consume(ConstData& input) {
    while (!input.IsEmpty()) {
        Byte c = *input.begin;
        // A CR ends its line by itself. The LF of a CRLF pair is swallowed here instead of being
        // read as a second, empty line, which would end the head early.
        if (m_skipLineFeed) {
            m_skipLineFeed = false;
            if (c == '\n') {
                ++input.begin;
                continue;
            }
        }
        // This is checked after the pending LF is swallowed, so a finished head leaves input at
        // the first body byte and returns true without consuming it.
        if (m_complete) return true;
        ++input.begin;
        if (IsLineEnd(c)) {
            AddLineEnd(c);
        } else {
            if (m_head.size() >= kMaxHeadLength) throw ResponseHeadTooLarge();
            m_head += static_cast<char>(c);
        }
    }
    return m_complete;
}

void ResponseHeadParser::AddLineEnd(Byte lineEnd) {
    m_skipLineFeed = lineEnd == '\r';
    // A blank line ends the head only after at least one line has been read. An empty first line
    // is examined as the status line.
    if (m_lineCount > 0 && m_lineStart == m_head.size()) {
        m_complete = true;
        return;
    }
    if (m_head.size() >= kMaxHeadLength) throw ResponseHeadTooLarge();
    ConstData line(m_head.data() + m_lineStart, m_head.size() - m_lineStart);
    ExamineLine(line, lineEnd);
    // Only one line-end byte is stored: the LF of a CRLF never reaches m_head.
    m_head += static_cast<char>(lineEnd);
    m_lineStart = m_head.size();
    ++m_lineCount;
}

void ResponseHeadParser::ExamineLine(ConstData line, Byte lineEnd) {
    ConstData value;
    if (m_lineCount == 0) {
        // The status is read only from a line starting with "http/". Otherwise it keeps its
        // earlier value.
        if (Ascii::StartsWithIgnoringCase(line, "http/")) m_statusCode = StatusOf(line);
    } else if (FieldValue(line, "content-length:", value)) {
        // A later Content-Length, Transfer-Encoding or Connection line overwrites what an earlier
        // one set.
        m_contentLength = ContentLengthOf(value);
        m_hasContentLength = true;
    } else if (FieldValue(line, "transfer-encoding:", value)) {
        m_chunked = Ascii::StartsWithIgnoringCase(value, "chunked");
    } else if (FieldValue(line, "proxy-connection:", value)) {
        m_proxyKeepAlive = Ascii::StartsWithIgnoringCase(value, "keep-alive");
    } else if (FieldValue(line, "connection:", value)) {
        m_keepAlive = Ascii::StartsWithIgnoringCase(value, "keep-alive");
    } else if (FieldValue(line, "www-authenticate:", value)) {
        // Challenges accumulate, each value trimmed and followed by the byte that ended its line,
        // so several WWW-Authenticate lines become one separated list.
        m_serverChallenges.append(Ascii::TrimBlanks(value).View()).push_back(static_cast<char>(lineEnd));
    } else if (FieldValue(line, "proxy-authenticate:", value)) {
        m_proxyChallenges.append(Ascii::TrimBlanks(value).View()).push_back(static_cast<char>(lineEnd));
    }
}

bool ChunkedBodyDrain::Consume(ConstData& input) {
    while (!input.IsEmpty() && m_state != State::Done) {
        if (m_state == State::Data) {
            // Data bytes are skipped in bulk. The min never passes input's length, which keeps the
            // size_t cast in range.
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, input.Length()));
            input.begin += take;
            m_remaining -= take;
            if (m_remaining == 0) m_state = State::DataEnd;
            continue;
        }
        Byte c = *input.begin++;
        if (c == '\n') {
            EndLine();
        } else if (c != '\r') {
            if (m_line.size() >= kMaxLineLength) throw MalformedChunkedBody();
            m_line += static_cast<char>(c);
        }
    }
    return m_state == State::Done;
}

void ChunkedBodyDrain::EndLine() {
    // The buffer is moved out and then cleared, because a moved-from string has no guaranteed
    // content.
    std::string line = std::move(m_line);
    m_line.clear();
    switch (m_state) {
        case State::SizeLine: {
            // The size ends at a chunk extension (";") or at blanks.
            std::size_t end = line.find_first_of("; \t");
            std::string_view digits = std::string_view(line).substr(0, end);
            if (ParseHexUInt64(ConstData(digits), m_remaining) != NumeralStatus::Success)
                throw MalformedChunkedBody();
            m_state = m_remaining == 0 ? State::Trailer : State::Data;
            break;
        }
        case State::DataEnd:
            // The CRLF after each chunk's data must arrive here as an empty line.
            if (!line.empty()) throw MalformedChunkedBody();
            m_state = State::SizeLine;
            break;
        case State::Trailer:
            if (line.empty()) m_state = State::Done;
            break;
        case State::Data:
        case State::Done:
            break;
    }
}

ResponseBodyFraming::ResponseBodyFraming(const ResponseHeadParser& head) {
    // Chunked framing wins over Content-Length. With neither, m_remaining stays empty and Take
    // never reports an end.
    if (head.IsChunked())
        m_chunks.emplace();
    else if (head.HasContentLength())
        m_remaining = head.ContentLength();
}

bool ResponseBodyFraming::Take(ConstData& input) {
    if (m_chunks) {
        bool ended = m_chunks->Consume(input);
        // The drain has moved input past the bytes it used, and the range is left empty there, so
        // no chunked bytes are handed on.
        input.end = input.begin;
        return ended;
    }
    if (!m_remaining) return false;
    // Input is cut to the body bytes still due. With 10 remaining and 25 given, it keeps 10 and
    // returns true. Content-Length: 0 ends at once.
    if (input.Length() > *m_remaining) input.end = input.begin + *m_remaining;
    *m_remaining -= input.Length();
    return *m_remaining == 0;
}

bool ResponseBodyFraming::IsCutShort() const {
    // A body with neither framing is never cut short.
    return m_chunks ? !m_chunks->IsComplete() : m_remaining && *m_remaining > 0;
}

std::string ResponseHeadParser::LowerCasedHead() const {
    std::string lowered = m_head;
    for (char& c : lowered) c = static_cast<char>(Ascii::LowerCaseTable()[static_cast<Byte>(c)]);
    return lowered;
}
