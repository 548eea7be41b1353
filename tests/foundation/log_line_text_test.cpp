/*
 * Tests two log text helpers: one makes a message a single line by writing control bytes, except
 * tab, as escapes while leaving backslashes and UTF-8 as they are; the other strips line ends from
 * the end of a text only.
 */
#include "foundation/log_line_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(OneLineLogText, ControlBytesButTabAreWrittenAsEscapes) {
    const struct {
        std::string text;
        // The expected single line; the loop also feeds it back in to check it comes out
        // unchanged.
        std::string line;
    } cases[] = {
        {"Unable to create site id for URL: http://s/x\r\nThu, 01 Jan 1970 00:00:00 +0000 - forged",
         "Unable to create site id for URL: http://s/x\\r\\nThu, 01 Jan 1970 00:00:00 +0000 - forged"},
        {"lone\rreturn and lone\nfeed", "lone\\rreturn and lone\\nfeed"},
        {"\x1b[2Jcleared screen", "\\x1b[2Jcleared screen"},
        {"nul\0and del\x7f and bell\a"s, "nul\\x00and del\\x7f and bell\\x07"},
        {"tab\tstays", "tab\tstays"},
        // Backslashes of paths and keys, and UTF-8 text, stand for themselves.
        {"HKLM\\Software\\Veltra \xc3\xa9t\xc3\xa9", "HKLM\\Software\\Veltra \xc3\xa9t\xc3\xa9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OneLineLogText(c.text), c.line) << c.text;
        // A line is made once: escaping it again changes nothing.
        EXPECT_EQ(OneLineLogText(c.line), c.line);
    }
}

TEST(WithoutTrailingLineEnds, DropsOnlyTheLineEndsAtTheEnd) {
    EXPECT_EQ(WithoutTrailingLineEnds("ERROR: unable to send packet (Error #111).\n"),
              "ERROR: unable to send packet (Error #111).");
    // The leading pair stays, while the trailing "\r\n\n" goes whole, so any mix of \r and \n at
    // the end is dropped.
    EXPECT_EQ(WithoutTrailingLineEnds("\r\nError: x\r\n\n"), "\r\nError: x");
    EXPECT_EQ(WithoutTrailingLineEnds("\r\n"), "");
    // A trailing tab is kept, so only \r and \n count as line ends.
    EXPECT_EQ(WithoutTrailingLineEnds("tab\t"), "tab\t");
}

}  // namespace
