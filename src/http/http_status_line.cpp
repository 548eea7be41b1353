/*
 * Cuts a reply's status text: its first line, and the part of that line after the version token.
 */
#include "http/http_status_line.h"

#include <algorithm>

#include "base/character_classes.h"

ConstData GetFirstLine(ConstData text) {
    const Byte* end = std::find_if(text.begin, text.end, [](Byte c) { return c == '\r' || c == '\n'; });
    return {text.begin, end};
}

ConstData GetStatusAfterVersion(ConstData statusLine) {
    static constexpr std::string_view kVersionPrefix = "HTTP/";
    // A line without the "HTTP/" prefix, in any case, gives an empty range. "HTTP/1.0 200 OK"
    // gives "200 OK".
    if (!Ascii::StartsWithIgnoringCase(statusLine, kVersionPrefix)) return {};
    const Byte* p = statusLine.begin + kVersionPrefix.size();
    const CharacterClass& blanks = Ascii::Blanks();
    while (p != statusLine.end && !blanks.Contains(*p)) ++p;
    while (p != statusLine.end && blanks.Contains(*p)) ++p;
    return {p, statusLine.end};
}
