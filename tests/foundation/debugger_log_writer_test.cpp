/*
 * Checks the debug log writer and the debugger probe. The writer accepts one exact category and
 * writes each message at once to standard error, prefixed with the current thread id. A forked,
 * self-traced child checks that the platform sees a tracer.
 */
#include "foundation/debugger_log_writer.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/debugger_output.h"
#include "platform/native_thread.h"
#include "support/captured_standard_error.h"

namespace {

// Category matching is exact: case and trailing spaces count.
TEST(OutputDebugStringLogWriter, TakesExactlyItsOwnCategory) {
    OutputDebugStringLogWriter writer("debug");
    EXPECT_TRUE(writer.AcceptsCategory("debug"));
    EXPECT_FALSE(writer.AcceptsCategory("Debug"));
    EXPECT_FALSE(writer.AcceptsCategory("debug "));
    EXPECT_FALSE(writer.AcceptsCategory("critical"));
}

TEST(OutputDebugStringLogWriter, SendsEachMessageWithTheThreadIdAtOnce) {
    OutputDebugStringLogWriter writer("critical");
    const std::string prefix = std::to_string(PosixPlatform::CurrentThreadId()) + " -- ";
    const struct {
        const char* text;
        const char* message;
    } cases[] = {{"Server started", "Server started\n"},
                 {"ends its line\n", "ends its line\n"},
                 {"Unable to create site id for URL: http://s/\r\n1234 -- forged\x1b[2J",
                  "Unable to create site id for URL: http://s/\\r\\n1234 -- forged\\x1b[2J\n"},
                 {"", ""}};
    for (const auto& c : cases) {
        CapturedStandardError captured;
        // FormatMessage adds a newline unless the text already ends with one. It writes carriage
        // returns, line feeds and escape characters as backslash sequences, so a message stays on
        // one line and cannot begin a second prefixed line. Empty text produces nothing.
        EXPECT_EQ(writer.FormatMessage("critical", c.text), c.message);
        EXPECT_EQ(captured.Text(), prefix + c.message);
    }
}

TEST(DebuggerOutput, ATracedProcessSeesItsDebugger) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // PTRACE_TRACEME makes the parent the tracer. Exit code 2 marks a refused trace, which the
        // parent turns into a skip rather than a failure.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(2);
        ::_exit(PosixPlatform::IsDebuggerAttached() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "tracing is not permitted here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
