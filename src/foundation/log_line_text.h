// The text of one log line: what every writer of log lines (the log file, the debugger output, the
// HTTP access log) puts between its own prefix and its line end, so that a message taken from a
// request (a URL, a header, a peer's error text) can never end its line early or start a line that
// looks like another entry.
//
// OneLineLogText writes every control byte except TAB as a visible escape: "\r" and "\n" for CR and
// LF, "\x" and two lower-case hex digits for the others (NUL, ESC, DEL included). Every other byte,
// the backslash and non-ASCII bytes among them, stands for itself; paths and registry keys keep their
// backslashes, so an escape in a line is an escape written here or text that spelled one.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

std::string OneLineLogText(std::string_view text);

// The text without the CR and LF bytes at its end: messages that end with a line end of their own
// are written without it, since the writer ends the line.
std::string_view WithoutTrailingLineEnds(std::string_view text);
