/*
 * Tests LogFileStatusUpdater, which writes time-stamped lines to a file, or to standard error when
 * it has no file. They cover how line breaks and controls in a message are escaped, rotation of a
 * full file into numbered siblings _0 to _9, and the Write face that collects chunks into
 * messages. They also cover LogFileStatusUpdaterLogWriter: its category filter, and its wiring on
 * the process-wide LogManager under the "Verbose" registry setting. The LogFile fixture gives each
 * test its own temporary folder, and RelayLog adds a temporary registry for that setting.
 */
#include "settings/log_file_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "foundation/clocks.h"
#include "foundation/file_item.h"
#include "settings/registry_functions.h"
#include "support/captured_standard_error.h"
#include "support/temporary_folder.h"
#include "support/temporary_registry.h"

namespace {

// "Thu, 01 Jan 1970 00:00:00 +0000 - ": what every line starts with; 34 bytes.
const std::string kTimeStamp = R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d [+-]\d{4} - )";
// Must equal the fixed width of what kTimeStamp matches, since MessageForLine sizes messages by
// it.
constexpr std::size_t kTimeStampLength = 34;

// regex_match must match the whole text, so any extra or missing output fails a test; literal text
// joined into a pattern must have its metacharacters escaped, as the tests do with "\\." and
// "\\(".
bool Matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// A message that makes a composed line of exactly `length` bytes.
std::string MessageForLine(std::size_t length, char fill) {
    // The length must be at least 34: MessageForLine(100, 'a') gives 66 fill bytes, and with the
    // file's "\r\n" each such line takes 102 bytes, the unit the rotation tests count in.
    return std::string(length - kTimeStampLength, fill);
}

class LogFile : public ::testing::Test {
  protected:
    // A file in the fixture's temporary folder, so no test starts with a log left by another.
    std::string Path() const { return m_folder / "logfile.txt"; }
    // For example "logfile.txt_3", the name the rotation tests look for.
    std::string Rotated(unsigned number) const { return Path() + "_" + std::to_string(number); }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
    static void Create(const std::string& path, const std::string& content) { WriteWholeFile(path, content); }
    static void SetWriteTime(const std::string& path, TimeValue time) {
        // Lets a test make one rotated file older than the rest, to steer which file rotation
        // replaces.
        FileItem(FileLocation(path.c_str())).SetLastWriteTime(time);
    }

    TemporaryFolder m_folder;
};

// The existing line stays first, file lines end in CR LF, and a status line puts "STATUS:" before
// its time stamp.
TEST_F(LogFile, WritesTimeStampedLinesAndStatusLinesAfterWhatIsThere) {
    Create(Path(), "earlier\r\n");
    LogFileStatusUpdater log(Path().c_str(), 0);
    log.LogMessage("KVR Relay version 8.0.627.0 starting");
    log.LogStatus("ready");
    EXPECT_TRUE(Matches(ReadWholeFile(Path()), "earlier\r\n" + kTimeStamp +
                                                   "KVR Relay version 8\\.0\\.627\\.0 starting\r\n" +
                                                   "STATUS:" + kTimeStamp + "ready\r\n"))
        << ReadWholeFile(Path());
}

// Two writers of one file (a relay refused at start writes its reason into the running relay's log):
// each line goes after the other's, whole.
TEST_F(LogFile, WritersSharingAFileAppendWholeLines) {
    // The second writer opens the file after the first has written, and each later line lands at
    // the file's current end, so the longer refused line cannot be overwritten by the shorter
    // running one.
    LogFileStatusUpdater running(Path().c_str(), 0);
    running.LogMessage("running 1");
    LogFileStatusUpdater refused(Path().c_str(), 0);
    refused.LogMessage("refused, a line longer than the running writer's next one");
    running.LogStatus("running 2");
    refused.LogMessage("refused again");
    EXPECT_TRUE(Matches(ReadWholeFile(Path()),
                        kTimeStamp + "running 1\r\n" + kTimeStamp +
                            "refused, a line longer than the running writer's next one\r\nSTATUS:" +
                            kTimeStamp + "running 2\r\n" + kTimeStamp + "refused again\r\n"))
        << ReadWholeFile(Path());
}

TEST_F(LogFile, WithoutAFileLinesGoToStandardError) {
    // The three cases are no path, an empty path, and a path in a folder that does not exist; in
    // each case lines end in a bare "\n" on standard error, not CR LF.
    for (const char* path : {static_cast<const char*>(nullptr), "", "/nonexistent-folder/logfile.txt"}) {
        LogFileStatusUpdater log(path, 0);
        CapturedStandardError captured;
        log.LogMessage("no file");
        log.LogStatus("still none");
        EXPECT_TRUE(Matches(captured.Text(), kTimeStamp + "no file\nSTATUS:" + kTimeStamp + "still none\n"))
            << captured.Text();
    }
}

// A message holding text from a request stays one line; a line end the system itself puts at the end
// of a message is dropped rather than leaving a blank line.
TEST_F(LogFile, EveryMessageIsOneLine) {
    // In the expected patterns, "\\\\r\\\\n" and "\\\\x1b" match a literal backslash followed by
    // text, so line breaks and controls in a message are written as escape text. A forged time
    // stamp therefore stays inside one line, while a single trailing "\n" is dropped.
    const struct {
        const char* message;
        const char* written;
    } cases[] = {
        {"Unable to create site id for URL: http://s/x\r\n" "Thu, 01 Jan 1970 00:00:00 +0000 - forged\x1b[2J",
         R"(Unable to create site id for URL: http://s/x\\r\\nThu, 01 Jan 1970 00:00:00 \+0000 - forged\\x1b\[2J)"},
        {"ERROR: unable to send packet (Error #111).\n", R"(ERROR: unable to send packet \(Error #111\)\.)"},
        {"Download failed: t\r\nReason: r", R"(Download failed: t\\r\\nReason: r)"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty file, so the whole-match check sees only this case's two
        // lines.
        std::filesystem::remove(Path());
        LogFileStatusUpdater log(Path().c_str(), 0);
        log.LogMessage(c.message);
        log.LogStatus(c.message);
        const std::string line = kTimeStamp + c.written;
        EXPECT_TRUE(Matches(ReadWholeFile(Path()), line + "\r\nSTATUS:" + line + "\r\n")) << ReadWholeFile(Path());

        // The same message on standard error gets the same escaping, ending in "\n" only.
        LogFileStatusUpdater noFile(nullptr, 0);
        CapturedStandardError captured;
        noFile.LogMessage(c.message);
        EXPECT_TRUE(Matches(captured.Text(), line + "\n")) << captured.Text();
    }
}

// A writer made without a file starts writing to the file once SetPath gives it one.
TEST_F(LogFile, SetPathMovesTheLogToAnotherFile) {
    LogFileStatusUpdater log(nullptr, 0);
    log.SetPath(Path().c_str());
    log.LogMessage("in the file");
    EXPECT_TRUE(Matches(ReadWholeFile(Path()), kTimeStamp + "in the file\r\n"));
}

TEST_F(LogFile, AFullFileRollsOverAfterTheLineThatFillsIt) {
    // The limit is 1000 bytes. Nine 102-byte lines make 918 bytes, so no rotation yet; the tenth
    // makes 1020, and the file, that line included, becomes _0 while the log starts empty.
    LogFileStatusUpdater log(Path().c_str(), 1'000);
    for (int line = 0; line < 9; ++line) log.LogMessage(MessageForLine(100, 'a').c_str());
    EXPECT_FALSE(Exists(Rotated(0)));
    log.LogMessage(MessageForLine(100, 'b').c_str());
    ASSERT_TRUE(Exists(Rotated(0)));
    EXPECT_EQ(std::filesystem::file_size(Rotated(0)), 10 * 102u);
    EXPECT_EQ(ReadWholeFile(Path()), "");
    log.LogMessage("next");
    EXPECT_TRUE(Matches(ReadWholeFile(Path()), kTimeStamp + "next\r\n"));

    // Within one batch of the log manager's writer too: each file ends with the line that filled it.
    std::vector<std::string> batch(25, MessageForLine(100, 'c'));
    // The batch starts after "next" (34 + 4 + 2 = 40 bytes). Ten lines bring it to 1060, so _1 is
    // 40 + 1020 bytes; ten more fill _2 with 1020; the last 5 leave 510 bytes in the log.
    LogFileStatusUpdaterLogWriter(&log, false).WriteMessages(batch);
    EXPECT_EQ(std::filesystem::file_size(Rotated(1)), 40 + 10 * 102u);
    EXPECT_EQ(std::filesystem::file_size(Rotated(2)), 10 * 102u);
    EXPECT_EQ(std::filesystem::file_size(Path()), 5 * 102u);
}

TEST_F(LogFile, TheEleventhRotationReplacesTheFirstFileAgain) {
    LogFileStatusUpdater log(Path().c_str(), 1);
    for (int line = 0; line <= 10; ++line) log.LogMessage(("line " + std::to_string(line)).c_str());
    for (unsigned number = 1; number < 10; ++number)
        EXPECT_TRUE(
            Matches(ReadWholeFile(Rotated(number)), kTimeStamp + "line " + std::to_string(number) + "\r\n"));
    EXPECT_TRUE(Matches(ReadWholeFile(Rotated(0)), kTimeStamp + "line 10\r\n"));
}

TEST_F(LogFile, AWriterResumesTheRotationAnEarlierRunLeft) {
    // Files _0 to _4 exist: the first rotation takes _5, the next _6.
    for (unsigned number = 0; number < 5; ++number) Create(Rotated(number), "old\r\n");
    LogFileStatusUpdater log(Path().c_str(), 1);
    log.LogMessage("first");
    log.LogMessage("second");
    EXPECT_TRUE(Matches(ReadWholeFile(Rotated(5)), kTimeStamp + "first\r\n"));
    EXPECT_TRUE(Matches(ReadWholeFile(Rotated(6)), kTimeStamp + "second\r\n"));
    EXPECT_EQ(ReadWholeFile(Rotated(4)), "old\r\n");
}

TEST_F(LogFile, WithAllTenFilesTheOldestIsReplacedFirst) {
    const TimeValue now = GetCurrentUTCTime();
    // _3 is given a write time 200 s back and the others 100 s back; the first rotation replaces
    // _3, the next goes on to _4, and _2 stays untouched.
    for (unsigned number = 0; number < 10; ++number) {
        Create(Rotated(number), "old\r\n");
        SetWriteTime(Rotated(number), now - (number == 3 ? 200 : 100) * kMicrosecondsPerSecond);
    }
    LogFileStatusUpdater log(Path().c_str(), 1);
    log.LogMessage("first");
    log.LogMessage("second");
    EXPECT_TRUE(Matches(ReadWholeFile(Rotated(3)), kTimeStamp + "first\r\n"));
    EXPECT_TRUE(Matches(ReadWholeFile(Rotated(4)), kTimeStamp + "second\r\n"));
    EXPECT_EQ(ReadWholeFile(Rotated(2)), "old\r\n");
}

TEST_F(LogFile, TheReceiverFaceCollectsChunksIntoMessages) {
    LogFileStatusUpdater log(Path().c_str(), 0);
    // Write returns the writer, so calls chain. "abc" and "def\nghi" join into one message whose
    // "\n" is written as escape text, matched by "\\\\\\\\n".
    log.Write(ConstData(std::string_view("abc"))).Write(ConstData(std::string_view("def\nghi")));
    // A buffer filled to the last byte is handed over by its length.
    const std::string full(LogFileStatusUpdater::kLineBufferSize, 'f');
    log.Write(ConstData(std::string_view(full))).Write(ConstData(std::string_view("x")));
    // A chunk longer than the buffer goes on its own, after what was buffered.
    const std::string longer(LogFileStatusUpdater::kLineBufferSize + 1, 'l');
    log.Write(ConstData(std::string_view(longer)));
    // Each of the four messages comes out as a line of its own, in the order its chunks were
    // written.
    EXPECT_TRUE(Matches(ReadWholeFile(Path()), kTimeStamp + "abcdef\\\\nghi\r\n" + kTimeStamp + full + "\r\n" +
                                                   kTimeStamp + "x\r\n" + kTimeStamp + longer + "\r\n"))
        << ReadWholeFile(Path());
}

// Without verbose only "critical" is taken, compared case-sensitively, so "Critical" is refused;
// verbose takes any category.
TEST(LogFileStatusUpdaterLogWriter, TakesCriticalAlwaysAndTheRestOnlyWhenVerbose) {
    LogFileStatusUpdater log(nullptr, 0);
    LogFileStatusUpdaterLogWriter quiet(&log, false);
    LogFileStatusUpdaterLogWriter verbose(&log, true);
    EXPECT_TRUE(quiet.AcceptsCategory("critical"));
    EXPECT_FALSE(quiet.AcceptsCategory("debug"));
    EXPECT_FALSE(quiet.AcceptsCategory("Critical"));
    EXPECT_TRUE(verbose.AcceptsCategory("debug"));
    EXPECT_TRUE(verbose.AcceptsCategory("performance"));
}

// The log as the relay wires it: the file writer, told the "Verbose" setting, on the process-wide
// manager.
class RelayLog : public LogFile {
  protected:
    // Writes the value the relay's ReadVerboseLogSetting reads, into the registry that m_registry
    // keeps temporary.
    static void SetVerbose(const char* value) {
        ASSERT_TRUE(WriteRegistryString(
            RegistryRoot::LocalMachine,
            "Software\\Veltra\\DaruraviduClient\\Settings\\Client\\_KVRRelay_Log_Verbose", "value", value));
    }
    // Logs one "debug" and one "critical" message; returns how many were composed.
    int LogBoth() {
        // The ++composed operands run only when a writer accepts the category, so the count shows
        // which messages were actually built.
        int composed = 0;
        KVR_LOG("debug") << "debug " << ++composed;
        KVR_LOG("critical") << "critical " << ++composed;
        return composed;
    }

    TemporaryRegistry m_registry;
};

// Test labels: RelayLog tsan
TEST_F(RelayLog, NothingIsLoggedBeforeTheManagerStarts) {
    // A writer is registered but StartLogging has not run, so nothing is composed and the later
    // start and stop write nothing.
    LogFileStatusUpdater file(Path().c_str(), 0);
    LogWriterRegistration registration(LogManager::Instance(),
                                       std::make_unique<LogFileStatusUpdaterLogWriter>(&file, true));
    EXPECT_EQ(LogBoth(), 0);
    StartLogging();
    StopLogging();
    EXPECT_EQ(ReadWholeFile(Path()), "");
}

TEST_F(RelayLog, AVerboseOnlyMessageIsNotComposedWhenVerboseIsOff) {
    // With "0" the debug message is never composed, so the critical one becomes "critical 1"; with
    // "1" both are, numbered 1 and 2.
    for (const char* verbose : {"0", "1"}) {
        SetVerbose(verbose);
        std::filesystem::remove(Path());
        LogFileStatusUpdater file(Path().c_str(), 0);
        StartLogging();
        {
            // The registration's scope closes before StopLogging, and the file is read only after
            // StopLogging has run.
            LogWriterRegistration registration(
                LogManager::Instance(),
                std::make_unique<LogFileStatusUpdaterLogWriter>(&file, ReadVerboseLogSetting()));
            EXPECT_EQ(LogBoth(), verbose[0] == '1' ? 2 : 1) << "Verbose " << verbose;
        }
        StopLogging();
        std::string expected = verbose[0] == '1' ? kTimeStamp + "debug 1\r\n" + kTimeStamp + "critical 2\r\n"
                                                 : kTimeStamp + "critical 1\r\n";
        EXPECT_TRUE(Matches(ReadWholeFile(Path()), expected)) << ReadWholeFile(Path());
    }
}

}  // namespace
