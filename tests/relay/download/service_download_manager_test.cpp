#include "relay/download/service_download_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/log_manager.h"
#include "relay/download/download_manager_fixture.h"
#include "support/captured_log.h"

namespace {

constexpr std::int64_t kMinute = 60 * kMicrosecondsPerSecond;
constexpr std::int64_t kHour = 60 * kMinute;

const std::string kContent = "parent bytes";

DownloadRequestTarget Indexed(std::uint32_t action, std::uint32_t index, const std::string& url = "") {
    return DownloadRequestTarget::Indexed(action, index,
                                          url.empty() ? "http://site/" + std::to_string(index) : url);
}

std::string Text(const DownloadRequestTarget& target) {
    return downloadRequestTargetText(target);
}

class ServiceDownloadManagerTest : public DownloadManagerFixture {
  protected:
    ServiceDownloadManagerTest() { AtParent("7/1", kContent); }
};

// Reads a target's row through a connection of the test's whenever the manager logs that it queues a
// download, which it does between deciding on the download and marking it QUEUED: what any reader
// (a report, another process) could find at that moment. The manager must post from the test's
// thread, which owns the connection and the rows.
class RowReaderAtQueueing : public LogWriter {
  public:
    RowReaderAtQueueing(DownloadState& state, DownloadRequestTarget target,
                        std::vector<std::optional<DownloadStateRecord>>& rowsSeen)
        : m_state(state), m_target(std::move(target)), m_rowsSeen(rowsSeen) {}

    bool AcceptsCategory(const std::string& category) override { return category == "debug"; }
    std::string FormatMessage(const std::string&, const std::string& text) override {
        if (text.starts_with("Queueing download")) m_rowsSeen.push_back(m_state.GetState(m_target));
        return text;
    }
    void WriteMessages(std::vector<std::string>&) override {}

  private:
    DownloadState& m_state;
    const DownloadRequestTarget m_target;
    std::vector<std::optional<DownloadStateRecord>>& m_rowsSeen;
};

}  // namespace

// Test labels: ServiceDownloadManagerTest tsan

// A stop seen before a pass runs no step, and no download starts until RequeueFromStore; the targets
// added meanwhile wait in the inbox.
TEST_F(ServiceDownloadManagerTest, ASetStopRunsNoStepUntilRequeued) {
    Manager().AddDownloads({Indexed(7, 1)}, false);
    m_stop.Set();
    Manager().DoWork();
    EXPECT_EQ(StateOf(Indexed(7, 1)), "none");

    m_stop.Reset();
    Manager().DoWork();
    EXPECT_EQ(StateOf(Indexed(7, 1)), "QUEUED");
    EXPECT_TRUE(Downloader().started.empty());

    Manager().RequeueFromStore();
    Manager().DoWork();
    EXPECT_EQ(Downloader().started, std::vector<std::string>{Text(Indexed(7, 1))});
    EXPECT_EQ(StateOf(Indexed(7, 1)), "COMPLETED");
}

// Whether a target reported by a miss (unforced) or a ping (forced) is started, by its stored state.
TEST_F(ServiceDownloadManagerTest, WhatAnAddedTargetStartsFrom) {
    const struct {
        const char* name;
        DownloadStateStatus status;
        std::int64_t age;
        bool force;
        bool starts;
    } cases[] = {
        {"FAILED just now, unforced", DownloadStateStatus::Failed, 0, false, false},
        {"FAILED just now, forced", DownloadStateStatus::Failed, 0, true, true},
        {"FAILED ten minutes ago, unforced", DownloadStateStatus::Failed, 10 * kMinute, false, true},
        {"FAILED in the future, unforced", DownloadStateStatus::Failed, -kHour, false, true},
        {"REQUEST_SUBMITTED", DownloadStateStatus::RequestSubmitted, 0, false, true},
        {"COMPLETED", DownloadStateStatus::Completed, 0, false, true},
        {"SUSPENDED", DownloadStateStatus::Suspended, 0, false, true},
    };
    std::uint32_t action = 100;
    for (const auto& test : cases) {
        const DownloadRequestTarget target = Indexed(++action, 1);
        AtParent(std::to_string(action) + "/1", kContent);
        Put(target, test.status, GetCurrentUTCTime() - test.age);
        Downloader().started.clear();
        Manager().AddDownloads({target}, test.force);
        Manager().DoWork();
        EXPECT_EQ(!Downloader().started.empty(), test.starts) << test.name;
    }
}

// A failed target queued again, as its retry falls due or when a ping forces it, has its retry count
// and its state changed together: a reader meanwhile finds the row as it was, or as it is once
// queued, never FAILED with the new count. (A due last retry read half done would look like a
// download whose retries are spent, and a report would offer a retry while one is about to run.)
TEST_F(ServiceDownloadManagerTest, ARetryCountChangesWithTheQueueingOfItsRetry) {
    const struct {
        const char* name;
        const char* retryMinutes;
        bool forced;
        std::uint32_t countOnceQueued;
    } cases[] = {
        {"the last retry falls due", "0", false, 5},
        {"a ping forces a retry", "60", true, 0},
    };
    std::uint32_t action = 100;
    for (const auto& test : cases) {
        WriteSettings({{"_KVRGather_Download_RetryMinutes", test.retryMinutes},
                       {"_KVRGather_Download_RetryLimit", "5"}});
        // The parent lacks the file: the retry fails again.
        const DownloadRequestTarget target = Indexed(++action, 1);
        Put(target, DownloadStateStatus::Failed, GetCurrentUTCTime());
        for (int retry = 0; retry < 4; ++retry) m_state->IncrementRetryCount(target);
        std::vector<std::optional<DownloadStateRecord>> rowsSeen;
        {
            const LogWriterRegistration registration(
                LogManager::Instance(), std::make_unique<RowReaderAtQueueing>(*m_state, target, rowsSeen));
            StartLogging();
            if (test.forced) Manager().AddDownloads({target}, true);
            Manager().DoWork();
            StopLogging();
        }
        ASSERT_EQ(rowsSeen.size(), 1u) << test.name;
        ASSERT_TRUE(rowsSeen[0]) << test.name;
        const DownloadStateRecord& row = *rowsSeen[0];
        const bool asItWas = row.status == DownloadStateStatus::Failed && row.retryCount == 4;
        const bool queued =
            row.status == DownloadStateStatus::Queued && row.retryCount == test.countOnceQueued;
        EXPECT_TRUE(asItWas || queued)
            << test.name << ": " << DownloadStateName(row.status) << " with retry count " << row.retryCount;
        EXPECT_EQ(StateOf(target), "FAILED") << test.name;
        EXPECT_EQ(m_state->GetState(target)->retryCount, test.countOnceQueued) << test.name;
    }
}

// However often a target is asked for, it is started once: copies in the inbox merge, and one that
// is QUEUED or DOWNLOADING is not queued again, forced or not.
TEST_F(ServiceDownloadManagerTest, NoTargetIsQueuedTwice) {
    Downloader().hold = true;
    for (int miss = 0; miss < 100; ++miss) Manager().AddDownloads({Indexed(7, 1)}, miss % 2 == 0);
    Manager().DoWork();
    Manager().AddDownloads({Indexed(7, 1)}, true);
    Manager().DoWork();
    EXPECT_EQ(Downloader().started.size(), 1u);
    EXPECT_EQ(StateOf(Indexed(7, 1)), "DOWNLOADING");
    EXPECT_EQ(Manager().GetInProgressCount(), 1u);

    Downloader().release = true;
    EXPECT_TRUE(WorkUntil([&] { return Manager().GetInProgressCount() == 0; }));
    EXPECT_EQ(StateOf(Indexed(7, 1)), "COMPLETED");
    EXPECT_EQ(Downloader().started.size(), 1u);
}

// Two targets of one URL (or one SHA-1) never run at once: the second waits for the first.
TEST_F(ServiceDownloadManagerTest, TargetsOfOneURLRunOneAfterTheOther) {
    AtParent("8/1", kContent);
    Downloader().hold = true;
    Manager().AddDownloads({Indexed(7, 1, "http://site/same"), Indexed(8, 1, "http://site/same")}, false);
    Manager().DoWork();
    EXPECT_EQ(Downloader().started, std::vector<std::string>{Text(Indexed(7, 1, "http://site/same"))});
    EXPECT_EQ(StateOf(Indexed(8, 1, "http://site/same")), "QUEUED");

    Downloader().release = true;
    EXPECT_TRUE(WorkUntil([&] { return StateOf(Indexed(8, 1, "http://site/same")) == "COMPLETED"; }));
    EXPECT_EQ(Downloader().started.size(), 2u);
}

// A new list of an action replaces its URL request and indexed targets in the queue; its dynamic
// targets keep their place, or their QUEUED rows would wait for a restart.
TEST_F(ServiceDownloadManagerTest, AQueuedDynamicTargetSurvivesItsActionsNewList) {
    AtParent("7/dl_7", RequestFile(7, {{"http://site/1", "", "null"}}));
    AtParent("sha1/" + Sha1Of(kContent).ToHex(), kContent);
    const DownloadRequestTarget dynamic =
        DownloadRequestTarget::Dynamic(7, Sha1Of(kContent), kContent.size(), "http://site/dynamic");
    WriteSettings({{"_KVRGather_Download_MaxDownloadJobs", "1"}});
    Manager().AddDownloads({DownloadRequestTarget::URLRequest(7), dynamic}, false);
    Manager().DoWork();
    EXPECT_EQ(StateOf(DownloadRequestTarget::URLRequest(7)), "COMPLETED");
    for (int pass = 0; pass < 3; ++pass) Manager().DoWork();
    EXPECT_EQ(StateOf(dynamic), "COMPLETED");
    EXPECT_EQ(StateOf(Indexed(7, 1)), "COMPLETED");
}

// A downloader that cannot start its worker leaves the target queued as it was: no failure, no
// retry spent.
TEST_F(ServiceDownloadManagerTest, ADownloadNotStartedStaysQueued) {
    Put(Indexed(7, 1), DownloadStateStatus::Failed, GetCurrentUTCTime() - kHour);
    Downloader().refuse = true;
    Manager().DoWork();
    ASSERT_EQ(StateOf(Indexed(7, 1)), "QUEUED");
    EXPECT_EQ(m_state->GetState(Indexed(7, 1))->retryCount, 1u);
    EXPECT_EQ(Manager().GetInProgressCount(), 0u);

    Downloader().refuse = false;
    Manager().DoWork();
    EXPECT_EQ(StateOf(Indexed(7, 1)), "COMPLETED");
    EXPECT_EQ(m_state->GetState(Indexed(7, 1))->retryCount, 1u);
}

// Damaged rows of the state database, as a hand-edited file may hold them, hold up neither the start
// (RequeueFromStore) nor the passes: the targets beside them start, and a due indexed row whose SHA1
// is no SHA-1 downloads and records its file's.
TEST_F(ServiceDownloadManagerTest, DamagedRowsHoldUpNeitherTheRequeueNorThePasses) {
    AtParent("8/1", kContent);
    Put(Indexed(7, 1), DownloadStateStatus::Queued, GetCurrentUTCTime());
    m_state->SetSuspended(Indexed(7, 1));
    const std::string now = std::to_string(GetCurrentUTCTime() / kMicrosecondsPerSecond);
    ExecuteOn(DatabasePath(),
              ("insert into DYNAMIC_DOWNLOADS values (9, 'abc', 'http://site/d', 5, 0, 6, " + now +
               ", 0, NULL, NULL);"
               "insert into INDEXED_DOWNLOADS values (8, 2, 'http://site/2', NULL, NULL, NULL, 6, " +
               now +
               ", -5, NULL, NULL);"
               "insert into INDEXED_DOWNLOADS values (8, 1, 'http://site/8', '', NULL, NULL, 0, " +
               now + ", 0, NULL, NULL);")
                  .c_str());

    EXPECT_NO_THROW(Manager().RequeueFromStore());
    EXPECT_NO_THROW(Manager().DoWork());
    EXPECT_EQ(StateOf(Indexed(7, 1)), "COMPLETED");
    EXPECT_EQ(StateOf(Indexed(8, 1)), "COMPLETED");
    EXPECT_EQ(QueryRows(DatabasePath(),
                        "select SHA1 from INDEXED_DOWNLOADS where DownloadIndex = 1 and ActionID = 8"),
              std::vector<std::string>{Sha1Of(kContent).ToHex()});
}

// A plug-in's failure is tried once more without the plug-in; when that fails too, the plug-in's
// error is the one kept.
TEST_F(ServiceDownloadManagerTest, APluginFailureFallsBackAndKeepsThePluginsError) {
    const DownloadRequestTarget target = Indexed(9, 1, "plugin:a");
    Manager().AddDownloads({target}, false);
    Manager().DoWork();
    ASSERT_EQ(m_programs->batch.size(), 1u);
    EXPECT_TRUE(Downloader().started.empty());

    Manager().ReportFailure(target, {DownloadErrorKind::Generic, "plug-in error"});
    Manager().DoWork();
    EXPECT_EQ(Downloader().started, std::vector<std::string>{Text(target)});
    Manager().DoWork();
    const std::optional<DownloadStateRecord> row = m_state->GetState(target);
    ASSERT_EQ(DownloadStateName(row->status), std::string("FAILED"));
    EXPECT_EQ(row->error->message, "plug-in error");
    EXPECT_EQ(Manager().GetInProgressCount(), 0u);
}

// A target whose row moved while it waited in the queue (a pending action folder marked it failed)
// starts nothing on its file, and its row keeps the reason and the time of that change (the time
// decides when it is retried); the forced retry of a ping then runs the one and only worker, which the
// manager counts and holds busy.
TEST_F(ServiceDownloadManagerTest, ATargetWhoseRowMovedInTheQueueStartsNoWorker) {
    const DownloadRequestTarget target = Indexed(7, 1);
    Downloader().hold = true;
    WriteSettings({{"_KVRGather_Download_MaxDownloadJobs", "0"}});
    Manager().AddDownloads({target}, false);
    Manager().DoWork();
    ASSERT_EQ(StateOf(target), "QUEUED");
    DownloadStateRecord failed;
    failed.status = DownloadStateStatus::Failed;
    failed.lastUpdate = GetCurrentUTCTime() - 2 * kMinute;
    failed.error = DownloadError{DownloadErrorKind::Generic, "still pending"};
    const DownloadStateRecord stored = m_state->SetState(target, failed);

    WriteSettings();
    Manager().DoWork();
    EXPECT_TRUE(Downloader().started.empty());
    const std::optional<DownloadStateRecord> kept = m_state->GetState(target);
    EXPECT_EQ(DownloadStateName(kept->status), std::string("FAILED"));
    EXPECT_EQ(kept->error->message, "still pending");
    EXPECT_EQ(kept->lastUpdate, stored.lastUpdate);
    Manager().AddDownloads({target}, true);
    Manager().DoWork();
    Manager().AddDownloads({target}, true);
    Manager().DoWork();
    EXPECT_EQ(Downloader().started, std::vector<std::string>{Text(target)});
    EXPECT_EQ(StateOf(target), "DOWNLOADING");
    EXPECT_EQ(Manager().GetInProgressCount(), 1u);

    Downloader().release = true;
    EXPECT_TRUE(WorkUntil([&] { return Manager().GetInProgressCount() == 0; }));
    EXPECT_EQ(StateOf(target), "COMPLETED");
    EXPECT_EQ(Downloader().started.size(), 1u);
}

// A plug-in's failure that an action-site reset finds in the inbox is final: nothing starts after the
// downloads were joined, and the passes after the reset run every step.
TEST_F(ServiceDownloadManagerTest, APluginFailureDuringAResetStartsNothing) {
    const DownloadRequestTarget target = Indexed(9, 1, "plugin:a");
    Downloader().hold = true;
    Manager().AddDownloads({target}, false);
    Manager().DoWork();
    ASSERT_EQ(m_programs->batch.size(), 1u);
    m_programs->batch.clear();
    Manager().ReportFailure(target, {DownloadErrorKind::Generic, "plug-in error"});

    auto done = std::make_shared<Event>();
    Manager().RequestActionSiteReset(done);
    Manager().DoWork();
    EXPECT_TRUE(done->Wait(0));
    EXPECT_TRUE(Downloader().started.empty());
    EXPECT_EQ(Manager().GetInProgressCount(), 0u);
    EXPECT_EQ(StateOf(target), "none");

    Downloader().release = true;
    for (int pass = 0; pass < 3; ++pass) EXPECT_NO_THROW(Manager().DoWork());
}

TEST_F(ServiceDownloadManagerTest, CompletionsByKindAndForAVanishedRow) {
    const DownloadRequestTarget suspended = Indexed(9, 1, "plugin:a");
    const DownloadRequestTarget vanished = Indexed(9, 2, "plugin:b");
    Manager().AddDownloads({suspended, vanished}, false);
    Manager().DoWork();
    WriteAgedFile(m_settings.GetDownloadTargetFile(suspended).GetPathString(), "part", 0);
    WriteAgedFile(m_settings.GetDownloadTargetFile(vanished).GetPathString(), "part", 0);
    m_state->DeleteAction(9);
    Put(suspended, DownloadStateStatus::Downloading, GetCurrentUTCTime());

    Manager().ReportSuspended(suspended);
    Manager().ReportSuccess(vanished);
    Manager().DoWork();
    EXPECT_EQ(StateOf(suspended), "SUSPENDED");
    EXPECT_TRUE(std::filesystem::exists(m_settings.GetDownloadTargetFile(suspended).GetPathString()));
    EXPECT_EQ(StateOf(vanished), "none");
    EXPECT_FALSE(std::filesystem::exists(m_settings.GetDownloadTargetFile(vanished).GetPathString()));
    EXPECT_EQ(Manager().GetInProgressCount(), 0u);
}

// A target in the cache completes without a download; its action, complete, is pinged once however
// many of its targets complete within ten minutes.
TEST_F(ServiceDownloadManagerTest, ACachedTargetCompletesAtOnceAndTheActionIsPingedOnce) {
    const DownloadRequestTarget first = Indexed(7, 1);
    const DownloadRequestTarget second = Indexed(7, 2);
    InSha1Folder(kContent);
    m_state->ReplaceIndexedDownloads(7, {DownloadRequestTarget::Indexed(7, 1, "http://site/1", Sha1Of(kContent)),
                                         DownloadRequestTarget::Indexed(7, 2, "http://site/2", Sha1Of(kContent))});
    Put(DownloadRequestTarget::URLRequest(7), DownloadStateStatus::Completed, GetCurrentUTCTime());
    Manager().DoWork();
    Manager().AddDownloads({first, second}, true);
    Manager().DoWork();
    EXPECT_EQ(StateOf(first), "COMPLETED");
    EXPECT_EQ(StateOf(second), "COMPLETED");
    EXPECT_TRUE(Downloader().started.empty());
    EXPECT_EQ(Manager().GetInProgressCount(), 0u);
    EXPECT_EQ(m_notifier.actionPings, std::vector<std::uint32_t>{7});
}

// Children's requests go to the parent once: duplicates collapse, and a target asked for lately is
// not asked again before its retry time.
TEST_F(ServiceDownloadManagerTest, RequestedTargetsGoUpstreamOnce) {
    Put(Indexed(8, 1), DownloadStateStatus::Downloading, GetCurrentUTCTime());
    Manager().AddRequestedTargets({Indexed(7, 2), Indexed(7, 1), Indexed(7, 2), Indexed(8, 1)});
    Manager().DoWork();
    Manager().AddRequestedTargets({Indexed(7, 1)});
    Manager().DoWork();
    EXPECT_EQ(m_upstream.requests, (std::vector<std::vector<std::string>>{{Text(Indexed(7, 1)), Text(Indexed(7, 2))}}));
    EXPECT_EQ(StateOf(Indexed(7, 1)), "REQUEST_SUBMITTED");
}

// While a pass works on requested targets, a child asking for them again adds nothing: by the end of
// the pass they are REQUEST_SUBMITTED, and even with no retry time the next pass has nothing to ask.
// Released, they may be asked for again.
TEST_F(ServiceDownloadManagerTest, TargetsAskedForAgainWhileTheirPassRunsAreNotAddedAgain) {
    WriteSettings({{"_KVRGather_Download_RetryMinutes", "0"}});
    m_upstream.whileAsked = [this](const std::vector<DownloadRequestTarget>& targets) {
        Manager().AddRequestedTargets(targets);
    };
    Manager().AddRequestedTargets({Indexed(7, 2), Indexed(7, 1)});
    Manager().DoWork();
    m_upstream.whileAsked = nullptr;
    Manager().DoWork();
    const std::vector<std::string> both = {Text(Indexed(7, 1)), Text(Indexed(7, 2))};
    EXPECT_EQ(m_upstream.requests, std::vector<std::vector<std::string>>{both});

    Manager().AddRequestedTargets({Indexed(7, 1), Indexed(7, 2), Indexed(7, 1)});
    EXPECT_EQ(Manager().CountWaitingRequestedTargets(), 2u);
    Manager().DoWork();
    EXPECT_EQ(m_upstream.requests, (std::vector<std::vector<std::string>>{both, both}));
    EXPECT_EQ(Manager().CountWaitingRequestedTargets(), 0u);
}

// A long list is marked a thousand targets to a transaction: every one of them, across the
// transactions, is marked and asked for, in target order.
TEST_F(ServiceDownloadManagerTest, ALongRequestedListIsMarkedAndAskedForWhole) {
    std::vector<DownloadRequestTarget> targets;
    std::vector<std::string> texts;
    for (std::uint32_t action = 2'500; action > 0; --action) targets.push_back(DownloadRequestTarget::URLRequest(action));
    for (std::uint32_t action = 1; action <= 2'500; ++action) texts.push_back(Text(DownloadRequestTarget::URLRequest(action)));
    Manager().AddRequestedTargets(targets);
    Manager().DoWork();
    EXPECT_EQ(m_upstream.requests, std::vector<std::vector<std::string>>{texts});
    EXPECT_EQ(QueryRows(DatabasePath(), "SELECT COUNT(*) FROM URL_REQUESTS WHERE Status = 1"),
              std::vector<std::string>{"2500"});
}

// A child's list may hold hundreds of thousands of targets. Each step that goes through it (asking
// the parent, queueing what the parent has, suspending the queue at a stop) logs its first five
// targets as ever and one line that counts its changes by kind; the starts, as many as may run, are
// each logged. The marks of the stop go a thousand to a transaction and every one reaches the store.
TEST_F(ServiceDownloadManagerTest, ALongListIsLoggedAsItsFirstFiveTargetsAndOneLineThatCountsThem) {
    constexpr std::uint32_t kTargets = 1'200;
    constexpr std::uint32_t kJobs = 3;
    std::vector<DownloadRequestTarget> targets;
    for (std::uint32_t index = 1; index <= kTargets; ++index) targets.push_back(Indexed(8, index));
    WriteSettings({{"_KVRGather_Download_MaxDownloadJobs", std::to_string(kJobs)}});
    Downloader().hold = true;
    CapturedLog log;
    Manager().AddRequestedTargets(targets);
    Manager().DoWork();
    Manager().AddDownloads(targets, false);
    Manager().DoWork();
    Manager().AbortAll();

    std::vector<std::string> counted;
    for (const std::string& line : log.Lines())
        if (line.find("downloads changed state") != std::string::npos) counted.push_back(line);
    const std::string closing = "debug: DownloadState: ";
    const std::string waited = std::to_string(kTargets - kJobs);
    EXPECT_EQ(counted,
              (std::vector<std::string>{
                  closing + "1200 downloads changed state, the first 5 logged one by one: 1200 from no "
                            "state to REQUEST_SUBMITTED",
                  closing + "1200 downloads changed state, the first 5 logged one by one: 1200 from "
                            "REQUEST_SUBMITTED to QUEUED",
                  closing + waited + " downloads changed state, the first 5 logged one by one: " + waited +
                      " from QUEUED to SUSPENDED",
              }));
    EXPECT_EQ(log.LinesStartingWith("debug: Queueing download: {").size(), 5u);
    EXPECT_EQ(log.LinesStartingWith("debug: Starting download: {").size(), kJobs);
    EXPECT_EQ(log.LinesStartingWith("debug: DownloadState: download {").size(), 3 * 5 + 2 * kJobs);
    EXPECT_EQ(
        QueryRows(DatabasePath(), "SELECT Status, COUNT(*) FROM INDEXED_DOWNLOADS GROUP BY Status"),
        std::vector<std::string>{std::to_string(static_cast<int>(DownloadStateStatus::Suspended)) + "|1200"});
}

// The purge runs at the first pass, then at most once an hour however often the passes come.
TEST_F(ServiceDownloadManagerTest, TheCachePurgeRunsFirstThenHourly) {
    WriteSettings({{"_KVRGather_Download_CacheLimitMB", "0"}});
    const auto oldFile = [this](const std::string& name) {
        WriteAgedFile(Downloads("sha1/" + name), "x", 2 * kMicrosecondsPerDay);
        return Downloads("sha1/" + name);
    };
    const std::string first = oldFile("a");
    Manager().DoWork();
    EXPECT_FALSE(std::filesystem::exists(first));

    const std::string second = oldFile("b");
    m_now += kHour - 1;
    Manager().DoWork();
    EXPECT_TRUE(std::filesystem::exists(second));
    m_now += 1;
    Manager().DoWork();
    EXPECT_FALSE(std::filesystem::exists(second));
}

// A reset with a download running: its event is set only once the download was stopped, its
// completion processed and the store emptied; the active downloads are deleted.
TEST_F(ServiceDownloadManagerTest, AResetStopsTheDownloadsThenEmptiesTheStore) {
    Downloader().hold = true;
    Manager().AddDownloads({Indexed(7, 1)}, false);
    Put(DownloadRequestTarget::URLRequest(8), DownloadStateStatus::Completed, GetCurrentUTCTime());
    Manager().DoWork();
    WriteAgedFile(Downloads("ActiveDownloads/indexed_7_1"), "part", 0);
    ASSERT_EQ(StateOf(Indexed(7, 1)), "DOWNLOADING");

    auto done = std::make_shared<Event>();
    Manager().RequestActionSiteReset(done);
    Manager().DoWork();
    EXPECT_TRUE(done->Wait(0));
    EXPECT_EQ(StateOf(Indexed(7, 1)), "none");
    EXPECT_EQ(StateOf(DownloadRequestTarget::URLRequest(8)), "none");
    EXPECT_EQ(Manager().GetInProgressCount(), 0u);
    EXPECT_TRUE(Names(Downloads("ActiveDownloads")).empty());
}

// A stop seen while queued downloads start ends the round: the targets not looked at leave the
// in-memory queue and stay QUEUED, and AbortAll suspends only what it still holds.
TEST_F(ServiceDownloadManagerTest, AStopWhileStartingLeavesTheRestQueued) {
    AtParent("7/2", kContent);
    Downloader().stopOnStart = &m_stop;
    Manager().AddDownloads({Indexed(7, 1), Indexed(7, 2)}, false);
    Manager().DoWork();
    EXPECT_EQ(Downloader().started, std::vector<std::string>{Text(Indexed(7, 1))});
    Manager().AbortAll();
    EXPECT_EQ(StateOf(Indexed(7, 1)), "COMPLETED");
    EXPECT_EQ(StateOf(Indexed(7, 2)), "QUEUED");
}

// At shutdown the running downloads end suspended and the queued ones are marked SUSPENDED; the next
// start queues both again.
TEST_F(ServiceDownloadManagerTest, AbortAllSuspendsWhatRunsAndWhatWaits) {
    const DownloadRequestTarget waiting = Indexed(8, 1, "http://site/8");
    AtParent("8/1", kContent);
    Downloader().hold = true;
    WriteSettings({{"_KVRGather_Download_MaxDownloadJobs", "1"}});
    Manager().AddDownloads({Indexed(7, 1), waiting}, false);
    Manager().DoWork();
    Manager().AbortAll();
    EXPECT_EQ(StateOf(Indexed(7, 1)), "SUSPENDED");
    EXPECT_EQ(StateOf(waiting), "SUSPENDED");

    Downloader().hold = false;
    WriteSettings();
    Manager().RequeueFromStore();
    Manager().DoWork();
    EXPECT_EQ(StateOf(Indexed(7, 1)), "COMPLETED");
    EXPECT_EQ(StateOf(waiting), "COMPLETED");
}
