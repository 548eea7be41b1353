/*
 * Tests DownloadPluginManager by driving a real helper program through an inbox folder of JSON
 * message files. The fixture opens the manager over the settings, the inbox and a RecordingReports
 * that turns every completion report into a line of text. A test first registers a protocol by
 * dropping an add message and serving the inbox, then queues downloads with AddToBatch and
 * launches them with StartBatches. It then observes the runs by pid. Only ServeDownloadPrograms
 * turns inbox files and ended runs into reports, so tests call Serve after each drop and after a
 * run ends.
 */
#include "relay/download/external_programs/download_plugin_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "foundation/clocks.h"
#include "foundation/file_item.h"
#include "relay/download/download_test_support.h"
#include "relay/download/external_programs/download_program_inbox.h"
#include "support/captured_log.h"
#include "support/eventually.h"
#include "support/file_bytes.h"
#include "support/process_status.h"
#include "support/test_download_program.h"

using namespace std::chrono_literals;

namespace {

// Every report in order: "success <aid>/<index or sha1 byte>", "failure ...: <text>", "suspended ...".
class RecordingReports : public DownloadCompletionReports {
  public:
    void ReportSuccess(const DownloadRequestTarget& target) override {
        reports.push_back("success " + Name(target));
    }
    void ReportFailure(const DownloadRequestTarget& target, const DownloadError& error) override {
        // Every failure in these tests must be Generic; a different kind fails the test at the
        // moment of the report, not at the later comparison of the lines.
        EXPECT_EQ(error.kind, DownloadErrorKind::Generic);
        reports.push_back("failure " + Name(target) + ": " + error.message);
    }
    void ReportSuspended(const DownloadRequestTarget& target) override {
        reports.push_back("suspended " + Name(target));
    }

    // The reports so far, which are forgotten.
    std::vector<std::string> Take() { return std::exchange(reports, {}); }

    std::vector<std::string> reports;

  private:
    // GetURL's result is dereferenced, so every target reported here must carry a URL; each target
    // these tests queue is built with one.
    static std::string Name(const DownloadRequestTarget& target) { return *target.GetURL(); }
};

// Member order matters: m_log is declared first so it captures lines from Open onward, and m_inbox
// and m_reports are declared before m_plugins so they exist when Open receives them.
class DownloadPluginManagerTest : public DownloadSettingsFixture {
  protected:
    DownloadPluginManagerTest()
        : m_plugin(m_folder / "plugins"),
          m_inbox(m_settings.GetInboxFolder()),
          m_plugins(DownloadPluginManager::Open(m_settings, m_inbox, m_reports)) {}
    // StopAll ends any run a test left going, so no helper program outlives the test's folder.
    ~DownloadPluginManagerTest() override { m_plugins.StopAll(); }

    void Drop(const std::string& name, const std::string& text) { WriteFileBytes(InboxPath(name), text); }
    std::string InboxPath(const std::string& name) const { return m_inbox.GetPathString() + "/" + name; }
    // One pass over the inbox; it handles the files present now and reaps runs that have already
    // ended.
    void Serve() { ServeDownloadPrograms(m_plugins, m_inbox); }
    // The message file is named after the protocol, so registering the same protocol again
    // rewrites the same file rather than adding a second one.
    void Register(const std::string& protocol) {
        Drop("plugin_add_" + protocol, m_plugin.AddMessage(protocol));
        Serve();
    }
    // A dynamic download of the URL, to be written under the test's folder.
    void Add(const std::string& url) {
        // Every download shares action 12, the digest filled with 1 and size 5; only the URL
        // differs. m_added numbers the destination files download-0, download-1 and so on in the
        // order of the Add calls.
        m_plugins.AddToBatch(DownloadRequestTarget::Dynamic(12, FilledDigest(1), 5, url),
                             FileLocation((m_folder / "download-" + std::to_string(m_added++)).c_str()));
    }
    // The process id that a run's downloads file names.
    std::uint64_t ProcessIDOf(pid_t run) const {
        // regex_search takes the first "id" in the file, which is the process id because the
        // downloads file writes it before the downloads' own ids; with no match the expectation
        // fails and stoull on the empty group throws, ending the test.
        std::smatch match;
        const std::string text = m_plugin.DownloadsFileOf(run);
        EXPECT_TRUE(std::regex_search(text, match, std::regex("\"id\" : ([0-9]+)")));
        return std::stoull(match[1]);
    }
    void DropStatus(const std::string& name, std::uint64_t processID, const std::string& records) {
        // The process id must match a live run's for the records to count; records is the inside
        // of the status array, one JSON object per download.
        Drop(name, "{\"message\" : \"status\", \"id\" : " + std::to_string(processID) + ", \"status\" : [" +
                       records + "]}");
    }

    CapturedLog m_log;
    TestDownloadProgram m_plugin;
    FileLocation m_inbox;
    RecordingReports m_reports;
    DownloadPluginManager m_plugins;
    // Counter behind the download-N file names given by Add.
    int m_added = 0;
};

using Behaviour = TestDownloadProgram::Behaviour;

}  // namespace

TEST_F(DownloadPluginManagerTest, RegistersTrustedProgramsOnlyAndKeepsTheInboxPrivate) {
    // The inbox must be readable, writable and searchable by its owner alone, with no group or
    // other bits.
    EXPECT_EQ(std::filesystem::status(m_inbox.GetPathString()).permissions(),
              std::filesystem::perms::owner_all);

    // A script made group- and world-writable, mode 0777, to be refused even though its path is
    // absolute.
    WriteFileBytes(m_plugin.Folder() + "/open", "#!/bin/sh\n");
    ::chmod((m_plugin.Folder() + "/open").c_str(), 0777);
    Drop("plugin_relative", R"({"message" : "add", "protocol" : "test", "location" : "plugins/plugin"})");
    Drop("plugin_open",
         R"({"message" : "add", "protocol" : "test", "location" : ")" + m_plugin.Folder() + "/open\"}");
    // Both refused messages are served in one pass, in no fixed order, so the loop below accepts
    // each reason in either logged line.
    Serve();
    EXPECT_FALSE(m_plugins.HasPluginForURL("test://a/b"));
    const std::vector<std::string> refusals = m_log.LinesStartingWith(
        "critical: Failed to process plugin_* file: DownloadPluginManager: Refusing plugin for protocol: "
        "\"test\": "
        "The program ");
    ASSERT_EQ(refusals.size(), 2u);
    for (const char* reason : {"plugins/plugin may not be run: its path is not absolute",
                               "/open may not be run: the file is writable by its group or by others"})
        EXPECT_TRUE(refusals[0].find(reason) != std::string::npos ||
                    refusals[1].find(reason) != std::string::npos)
            << reason;

    // The helper program has an absolute path and safe permissions, so this add is accepted and
    // logged once.
    Register("test");
    EXPECT_EQ(
        m_log.LinesStartingWith("critical: DownloadPluginManager: Adding plugin for protocol: "),
        std::vector<std::string>{"critical: DownloadPluginManager: Adding plugin for protocol: \"test\" "
                                 "Plugin file: " +
                                 m_plugin.Program()});
    EXPECT_TRUE(m_plugins.HasPluginForURL("test://a/b"));
    // Protocol matching is case-sensitive, and a path with no scheme matches no plugin.
    EXPECT_FALSE(m_plugins.HasPluginForURL("TEST://a/b"));
    EXPECT_FALSE(m_plugins.HasPluginForURL("/a/b"));
    // Every processed message file is removed, refused or not.
    EXPECT_TRUE(std::filesystem::is_empty(m_inbox.GetPathString()));
}

TEST_F(DownloadPluginManagerTest, OneRunPerProtocolAndTheUnreportedFailWhenItEnds) {
    // Exit makes each run end without sending any status.
    m_plugin.Configure(Behaviour::Exit);
    Register("test");
    Register("other");
    Add("test://a/0");
    Add("test://a/1");
    Add("other://b/2");
    m_plugins.StartBatches();
    // Three downloads over two protocols give two runs, one per protocol; "test" gets both of its
    // downloads in one run.
    const std::vector<pid_t> runs = m_plugin.AwaitRuns(2);
    ASSERT_EQ(runs.size(), 2u);
    // Nothing is reported while the runs have not yet been served.
    EXPECT_TRUE(m_reports.Take().empty());

    // Protocols start in their order: "other" first, with the first process id.
    std::uint64_t first = 0, second = 0;
    // Each run's process id goes to first if its downloads file names an "other:" URL, else to
    // second; the expectation below that second is first plus one pins that "other" started first
    // with consecutive ids, such as 41 and 42.
    for (pid_t run : runs)
        (m_plugin.DownloadsFileOf(run).find("other:") != std::string::npos ? first : second) =
            ProcessIDOf(run);
    EXPECT_EQ(second, first + 1);
    for (pid_t run : runs) {
        const std::string text = m_plugin.DownloadsFileOf(run);
        const bool other = text.find("other:") != std::string::npos;
        EXPECT_EQ(text.find("\"id\" : 0, ") != std::string::npos, !other) << text;
        EXPECT_EQ(text.find("\"id\" : 1, ") != std::string::npos, !other) << text;
        EXPECT_EQ(text.find("\"id\" : 2, ") != std::string::npos, other) << text;
    }
    EXPECT_EQ(m_log.LinesStartingWith("debug: DownloadPluginManager: About to start plugins for batch of "),
              std::vector<std::string>{
                  "debug: DownloadPluginManager: About to start plugins for batch of 2 downloads"});
    EXPECT_EQ(m_log
                  .LinesStartingWith("debug: DownloadPluginProcess: About to run plugin " +
                                     m_plugin.Program() + " with argument --downloads=/")
                  .size(),
              2u);

    // Waits until each run has ended but is not yet reaped; that Serve then reaps both and fails
    // every download neither run reported, other's first and then test's by id.
    for (pid_t run : runs) ASSERT_TRUE(Eventually([&] { return IsZombie(run); }, 20s));
    Serve();
    EXPECT_EQ(m_reports.Take(), (std::vector<std::string>{
                                    "failure other://b/2: The download plugin exited unexpectedly",
                                    "failure test://a/0: The download plugin exited unexpectedly",
                                    "failure test://a/1: The download plugin exited unexpectedly",
                                }));
    // Reaping removes the zombies, so neither pid exists afterwards.
    for (pid_t run : runs) EXPECT_FALSE(ProcessExists(run));
}

TEST_F(DownloadPluginManagerTest, StatusRecordsReportEachDownloadOnce) {
    // Hang keeps the run alive, so only the dropped status files decide what is reported.
    m_plugin.Configure(Behaviour::Hang);
    Register("test");
    for (int download = 0; download < 3; ++download) Add("test://a/" + std::to_string(download));
    m_plugins.StartBatches();
    const pid_t run = m_plugin.AwaitRuns(1)[0];
    const std::uint64_t processID = ProcessIDOf(run);

    // In plugin_1, id 1 fails and id 0 succeeds. A second record for id 0 is ignored because id 0
    // was already reported, and id 99 belongs to no download. plugin_2 names no running process,
    // so its id 2 reports nothing.
    DropStatus(
        "plugin_1", processID,
        R"({"id" : 1, "success" : false, "error" : "disk full"}, {"id" : 0, "success" : true, "error" : null},)"
        R"({"id" : 0, "success" : false, "error" : "again"}, {"id" : 99, "success" : true, "error" : null})");
    DropStatus("plugin_2", processID + 1, R"({"id" : 2, "success" : true, "error" : null})");
    Serve();
    std::vector<std::string> reports = m_reports.Take();
    // Records in one file are not checked for order, so the reports are sorted before comparing.
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<std::string>{"failure test://a/1: disk full", "success test://a/0"}));

    // The last outstanding download goes; the entry with it, while its program still runs.
    DropStatus("plugin_3", processID, R"({"id" : 2, "success" : false, "error" : null})");
    // A failure with a null error is reported with the text "No error specified"; the run keeps
    // going once it has nothing left outstanding.
    Serve();
    EXPECT_EQ(m_reports.Take(), std::vector<std::string>{"failure test://a/2: No error specified"});
    EXPECT_TRUE(ProcessExists(run) && !IsZombie(run));
    // StopAll ends the still-running program and reports nothing, since none of its downloads is
    // outstanding.
    m_plugins.StopAll();
    EXPECT_FALSE(ProcessExists(run));
    EXPECT_TRUE(m_reports.Take().empty());
}

TEST_F(DownloadPluginManagerTest, ProgramThatOutlivesItsLastStatusIsReapedWhenItEnds) {
    m_plugin.Configure(Behaviour::Linger, {{"test://a/0", "content"}});
    Register("test");
    Add("test://a/0");
    m_plugins.StartBatches();
    const pid_t run = m_plugin.AwaitRuns(1)[0];
    ASSERT_TRUE(Eventually(
        [&] { return std::filesystem::exists(InboxPath("plugin_status_" + std::to_string(run))); }, 20s));
    Serve();
    EXPECT_EQ(m_reports.Take(), std::vector<std::string>{"success test://a/0"});
    EXPECT_EQ(ReadFileBytes(m_folder / "download-0"), "content");
    // Reporting the last download does not end or reap the run; only a later Serve after it ends
    // does.
    EXPECT_TRUE(ProcessExists(run));
    ASSERT_TRUE(Eventually([&] { return IsZombie(run); }, 20s));
    Serve();
    EXPECT_FALSE(ProcessExists(run));
}

TEST_F(DownloadPluginManagerTest, StatusOfAProgramThatHasEndedStillCounts) {
    m_plugin.Configure(Behaviour::Exit);
    Register("test");
    Add("test://a/0");
    Add("test://a/1");
    m_plugins.StartBatches();
    const pid_t run = m_plugin.AwaitRuns(1)[0];
    ASSERT_TRUE(Eventually([&] { return IsZombie(run); }, 20s));
    // The status is dropped only after the run ended, yet it still counts for id 0.
    DropStatus("plugin_last", ProcessIDOf(run), R"({"id" : 0, "success" : true, "error" : null})");
    Serve();
    // In one pass the status is handled before the ended run, so id 0 succeeds and only id 1 fails
    // as unreported.
    EXPECT_EQ(m_reports.Take(), (std::vector<std::string>{
                                    "success test://a/0",
                                    "failure test://a/1: The download plugin exited unexpectedly",
                                }));
}

TEST_F(DownloadPluginManagerTest, RemoveKillsTheProtocolsProgramsAndSuspendsTheirDownloads) {
    m_plugin.Configure(Behaviour::Hang);
    Register("test");
    Register("other");
    Add("test://a/0");
    Add("other://b/1");
    m_plugins.StartBatches();
    const std::vector<pid_t> runs = m_plugin.AwaitRuns(2);
    const pid_t testRun =
        m_plugin.DownloadsFileOf(runs[0]).find("test:") != std::string::npos ? runs[0] : runs[1];
    const pid_t otherRun = testRun == runs[0] ? runs[1] : runs[0];

    // Removing "test" kills its running program and suspends its unfinished download, but leaves
    // the "other" run alone.
    Drop("plugin_remove", R"({"message" : "remove", "protocol" : "test"})");
    Serve();
    EXPECT_EQ(m_reports.Take(), std::vector<std::string>{"suspended test://a/0"});
    EXPECT_FALSE(ProcessExists(testRun));
    EXPECT_TRUE(ProcessExists(otherRun) && !IsZombie(otherRun));
    EXPECT_FALSE(m_plugins.HasPluginForURL("test://a/0"));
    EXPECT_EQ(
        m_log.LinesStartingWith("critical: DownloadPluginManager: Removing plugin for protocol: "),
        std::vector<std::string>{"critical: DownloadPluginManager: Removing plugin for protocol: test"});

    Add("other://b/2");
    m_plugins.StopAll();
    EXPECT_EQ(m_reports.Take(), (std::vector<std::string>{"suspended other://b/2", "suspended other://b/1"}));
    EXPECT_FALSE(ProcessExists(otherRun));
}

TEST_F(DownloadPluginManagerTest, BatchThatCannotStartFailsWithTheReason) {
    Register("test");
    // Each case breaks the registered program in a different way after the download is queued;
    // failure is the text StartBatches must report.
    const struct {
        const char* name;
        std::function<void()> spoil;
        std::string failure;
    } cases[] = {
        {"removed since",
         [&] {
             Drop("plugin_remove", R"({"message" : "remove", "protocol" : "test"})");
             Serve();
         },
         "The download plugin has been deleted."},
        {"writable by others", [&] { ::chmod(m_plugin.Program().c_str(), 0777); },
         "The program " + m_plugin.Program() +
             " may not be run: the file is writable by its group or by others"},
        {"not executable", [&] { ::chmod(m_plugin.Program().c_str(), 0644); },
         "System Error: 13: Permission denied"},
    };
    // Each case begins by registering "test" and setting mode 0755, since earlier cases remove the
    // registration or change the mode.
    for (const auto& each : cases) {
        Register("test");
        ::chmod(m_plugin.Program().c_str(), 0755);
        Add("test://a");
        each.spoil();
        // A batch that cannot start is failed at once by StartBatches, with no Serve needed.
        m_plugins.StartBatches();
        EXPECT_EQ(m_reports.Take(), std::vector<std::string>{"failure test://a: " + each.failure})
            << each.name;
        Serve();
        m_plugins.StopAll();
        // The failed download is not reported again by the later Serve or StopAll.
        EXPECT_TRUE(m_reports.Take().empty()) << each.name;
    }
    // No case ever got a program running.
    EXPECT_TRUE(m_plugin.Runs().empty());
}

TEST_F(DownloadPluginManagerTest, MessageFileIsReadOnceCompleteAndOnlyWhenRegular) {
    m_plugin.Configure(Behaviour::Hang);
    Register("test");
    Add("test://a/0");
    m_plugins.StartBatches();
    const std::string status =
        "{\"message\" : \"status\", \"id\" : " + std::to_string(ProcessIDOf(m_plugin.AwaitRuns(1)[0])) +
        ", \"status\" : [{\"id\" : 0, \"success\" : true, \"error\" : null}]}";
    // Half of the status text, which is not yet valid JSON.
    const std::string firstHalf = status.substr(0, status.size() / 2);
    // Moves the file's last write time back by the given microseconds, so 2'000'000 is 2 s.
    const auto writtenAgo = [&](const std::string& name, std::int64_t microseconds) {
        FileItem(FileLocation(InboxPath(name).c_str())).SetLastWriteTime(GetCurrentUTCTime() - microseconds);
    };

    // Half written 2 s ago: left for a later pass, which finds it whole.
    Drop("plugin_halves", firstHalf);
    // Unparsable but written only 2 s ago, so it is kept for a later pass instead of being
    // refused.
    writtenAgo("plugin_halves", 2'000'000);
    Serve();
    EXPECT_TRUE(std::filesystem::exists(InboxPath("plugin_halves")));
    EXPECT_TRUE(m_reports.Take().empty());
    // Now whole, the same file is read, reported once and removed.
    Drop("plugin_halves", status);
    Serve();
    EXPECT_EQ(m_reports.Take(), std::vector<std::string>{"success test://a/0"});
    EXPECT_FALSE(std::filesystem::exists(InboxPath("plugin_halves")));

    // Unparsable for longer than the settle time, a link, a FIFO, folders, an unknown kind, other names.
    Drop("plugin_stale", firstHalf);
    writtenAgo("plugin_stale", 6'000'000);
    WriteFileBytes(m_folder / "elsewhere", R"({"message" : "remove", "protocol" : "test"})");
    std::filesystem::create_symlink(m_folder / "elsewhere", InboxPath("plugin_link"));
    ASSERT_EQ(::mkfifo(InboxPath("plugin_fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(InboxPath("plugin_empty"));
    std::filesystem::create_directories(InboxPath("plugin_full/inside"));
    Drop("plugin_capital", R"({"message" : "Add", "protocol" : "other", "location" : "/usr/bin/env"})");
    Drop("dl_5", "not a plug-in message");
    // The 6 s old half file is refused as InvalidJSON and removed. The link is refused as not
    // regular and removed while its target stays. The FIFO fails to open and is removed, and the
    // empty folder goes silently. "Add" is discarded as unrecognized, the non-empty folder stays,
    // and dl_5 is untouched because it lacks the plugin_ prefix.
    Serve();

    std::vector<std::string> failures =
        m_log.LinesStartingWith("critical: Failed to process plugin_* file: ");
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(
        failures,
        (std::vector<std::string>{
            "critical: Failed to process plugin_* file: File error \"FilePermissionError\" on \"" +
                InboxPath("plugin_fifo") + "\": System Error: 13: Permission denied",
            "critical: Failed to process plugin_* file: Not a regular file: " + InboxPath("plugin_link"),
            "critical: Failed to process plugin_* file: class InvalidJSON",
        }));
    EXPECT_EQ(m_log.LinesStartingWith(
                  "debug: DownloadPluginManager: Unrecognized plugin message in inbox; discarding "),
              std::vector<std::string>{
                  "debug: DownloadPluginManager: Unrecognized plugin message in inbox; discarding " +
                  InboxPath("plugin_capital")});
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(m_inbox.GetPathString()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // Only the non-empty folder and the file outside the plugin_ pattern remain.
    EXPECT_EQ(left, (std::vector<std::string>{"dl_5", "plugin_full"}));
    EXPECT_TRUE(std::filesystem::exists(m_folder / "elsewhere"));
    // The linked remove message was never obeyed and the "Add" message registered nothing.
    EXPECT_TRUE(m_plugins.HasPluginForURL("test://a"));
    EXPECT_FALSE(m_plugins.HasPluginForURL("other://a"));
}

TEST_F(DownloadPluginManagerTest, ManagerThatGoesWithoutStopAllLeavesNoProgramBehind) {
    m_plugin.Configure(Behaviour::Hang);
    Register("test");
    pid_t run = 0;
    {
        // This second manager finds the "test" registration made through m_plugins, as both open
        // over the same settings.
        DownloadPluginManager plugins = DownloadPluginManager::Open(m_settings, m_inbox, m_reports);
        plugins.AddToBatch(DownloadRequestTarget::Dynamic(12, FilledDigest(1), 5, "test://a"),
                           FileLocation((m_folder / "download").c_str()));
        plugins.StartBatches();
        run = m_plugin.AwaitRuns(1)[0];
    }
    // Destroying the manager without StopAll still ends its running program and reports nothing.
    EXPECT_FALSE(ProcessExists(run));
    EXPECT_TRUE(m_reports.Take().empty());
}
