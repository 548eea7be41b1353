/*
 * Escapes control bytes so any text fits on one log line, and trims line ends from a message's
 * tail, with a single pass over the input each.
 */
#include "foundation/log_line_text.h"

#include "base/numerals.h"

namespace {

bool IsEscapedInLogLine(unsigned char byte) {
    // DEL is the only escaped byte above 0x1F; bytes from 0x80 up pass through unchanged.
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

void AppendEscape(std::string& out, unsigned char byte) {
    switch (byte) {
        case '\r':
            out += "\\r";
            return;
        case '\n':
            out += "\\n";
            return;
        default:
            out += "\\x";
            // The high nibble comes first: ESC (0x1B) gives digits for 1 and B.
            out += HexDigitChar(byte >> 4);
            out += HexDigitChar(byte & 0xF);
    }
}

}  // namespace

std::string OneLineLogText(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes above 0x7F would be negative and fall below 0x20 without
        // this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (IsEscapedInLogLine(byte))
            AppendEscape(line, byte);
        else
            line += c;
    }
    return line;
}

std::string_view WithoutTrailingLineEnds(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}
