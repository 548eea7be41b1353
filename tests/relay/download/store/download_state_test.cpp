/*
 * Tests DownloadState, the store that keeps a state record for each download target in
 * URL_REQUESTS, INDEXED_DOWNLOADS or DYNAMIC_DOWNLOADS, chosen by the target's kind. The fixture
 * opens the database as start-up does, then makes one store; Put writes a state straight through
 * SetState, and checks read the file through QueryRows or a second DownloadState. The tests cover
 * the allowed changes of state, logging, errors, which targets are due for a retry, the retry
 * count shared by dynamic rows of one digest, lookups, races between two connections, a caller's
 * transaction, replacing and deleting rows, the start-up reset, and rows that cannot be read.
 */
#include "relay/download/store/download_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/checksum_receiver.h"
#include "foundation/clocks.h"
#include "relay/download/download_test_support.h"
#include "support/captured_log.h"

namespace {

using Status = DownloadStateStatus;
using Targets = std::vector<DownloadRequestTarget>;

// Times are in microseconds, so these spans are in microseconds too.
constexpr std::int64_t kMinute = 60 * kMicrosecondsPerSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// A URL request carries only its action; its text shows index, SHA-1, size and URL as null.
const DownloadRequestTarget kURLRequest = DownloadRequestTarget::URLRequest(7);
const DownloadRequestTarget kIndexed = DownloadRequestTarget::Indexed(7, 2, "http://parent/a.zip");
// The log lines show this digest as forty "ab" digits, so every byte is 0xab.
const DownloadRequestTarget kDynamic = DownloadRequestTarget::Dynamic(7, FilledDigest(0xab), 5000, "http://site/b.bin");

std::vector<std::string> Texts(const Targets& targets) {
    std::vector<std::string> texts;
    for (const DownloadRequestTarget& target : targets) texts.push_back(downloadRequestTargetText(target));
    return texts;
}

// Compares target texts, so every field the text shows must match.
bool Contains(const Targets& targets, const DownloadRequestTarget& target) {
    const std::vector<std::string> texts = Texts(targets);
    return std::find(texts.begin(), texts.end(), downloadRequestTargetText(target)) != texts.end();
}

constexpr std::uint32_t kRacedTargets = 20;

// Every raced target is index 0 of its own action, actions 1 to kRacedTargets.
DownloadRequestTarget RacedTarget(std::uint32_t action) {
    return DownloadRequestTarget::Indexed(action, 0, "http://parent/x");
}

// Only the state and time are set; every other field keeps DownloadStateRecord's default.
DownloadStateRecord Record(Status status, TimeValue lastUpdate) {
    DownloadStateRecord record;
    record.status = status;
    record.lastUpdate = lastUpdate;
    return record;
}

// A database made as the relay's start-up makes it, and a store over it.
class DownloadStateTest : public DownloadSettingsFixture {
  protected:
    DownloadStateTest() {
        OpenDownloadStateDatabase(m_settings);
        m_state = std::make_unique<DownloadState>(m_settings);
    }

    DownloadState& State() { return *m_state; }
    // Puts a target without a row into the state, dated `lastUpdate`.
    void Put(const DownloadRequestTarget& target, Status status, TimeValue lastUpdate = GetCurrentUTCTime()) {
        // A target without a row takes any state this way: the change table test puts fresh
        // targets straight into every state, DOWNLOADING and SUSPENDED included.
        State().SetState(target, Record(status, lastUpdate));
    }
    // Two threads, each with a connection of its own, start together and run the step on the same
    // targets, one after the other.
    void RaceOnTwoConnections(const std::function<void(DownloadState&, const DownloadRequestTarget&)>& step) {
        // Each thread counts itself in and waits until both have opened their store, so the two
        // connections' steps overlap.
        std::atomic<int> ready{0};
        const auto run = [&] {
            // A store of its own per thread, and so a connection of its own.
            DownloadState state(m_settings);
            ++ready;
            while (ready < 2) std::this_thread::yield();
            for (std::uint32_t action = 1; action <= kRacedTargets; ++action) step(state, RacedTarget(action));
        };
        std::thread first(run), second(run);
        first.join();
        second.join();
    }
    std::size_t RowCount(const char* table) {
        // Rows still inside an open transaction of the store are not counted, as the transaction
        // test shows.
        return QueryRows(DatabasePath(), (std::string("select * from ") + table).c_str()).size();
    }

    std::unique_ptr<DownloadState> m_state;
};

TEST_F(DownloadStateTest, ChangesOfStateFollowTheTable) {
    // Rows: the state now; columns: the new state, both in the order NEW .. SUSPENDED.
    const char* const allowed[kDownloadStateStatusCount] = {
        /* NEW               */ "-Y--YY-",
        /* REQUEST_SUBMITTED */ "-Y--YY-",
        /* DOWNLOADING       */ "--YYY-Y",
        /* COMPLETED         */ "-Y--YY-",
        /* FAILED            */ "-Y--YY-",
        /* QUEUED            */ "--YYY-Y",
        /* SUSPENDED         */ "----YY-",
    };
    // Each pair takes a fresh action from 101 up, so every change starts from a target just put
    // into `from`. Read from the table, NEW may go only to REQUEST_SUBMITTED, FAILED or QUEUED,
    // and SUSPENDED only to FAILED or QUEUED.
    std::uint32_t action = 100;
    for (std::uint32_t from = 0; from < kDownloadStateStatusCount; ++from) {
        for (std::uint32_t to = 0; to < kDownloadStateStatusCount; ++to) {
            const Status old = static_cast<Status>(from);
            const Status wanted = static_cast<Status>(to);
            SCOPED_TRACE(std::string(DownloadStateName(old)) + " -> " + DownloadStateName(wanted));
            const bool expected = allowed[from][to] == 'Y';
            EXPECT_EQ(IsAllowedDownloadStateChange(old, wanted), expected);

            const DownloadRequestTarget target = DownloadRequestTarget::Indexed(++action, 0, "http://parent/x");
            Put(target, old);
            if (expected) {
                // The returned record already carries the new state.
                EXPECT_EQ(State().SetState(target, Record(wanted, GetCurrentUTCTime())).status, wanted);
            } else {
                try {
                    State().SetState(target, Record(wanted, GetCurrentUTCTime()));
                    ADD_FAILURE() << "the change was made";
                } catch (const InvalidDownloadStateChange& refused) {
                    EXPECT_EQ(std::string(refused.what()), std::string("Invalid download state change (") +
                                                               DownloadStateName(old) + " -> " +
                                                               DownloadStateName(wanted) + ")");
                }
            }
            // A refused change leaves the stored state as it was.
            EXPECT_EQ(State().GetState(target)->status, expected ? wanted : old);
        }
    }
}

TEST_F(DownloadStateTest, TheFirstChangeInsertsARowAndEveryChangeIsLogged) {
    CapturedLog log;
    for (const DownloadRequestTarget& target : {kURLRequest, kIndexed, kDynamic}) {
        SCOPED_TRACE(downloadRequestTargetText(target));
        EXPECT_EQ(State().GetState(target), std::nullopt);
        const DownloadStateRecord queued = State().SetQueued(target);
        EXPECT_EQ(queued.status, Status::Queued);
        EXPECT_EQ(queued.retryCount, 0u);
        const std::optional<DownloadStateRecord> stored = State().GetState(target);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, Status::Queued);
        EXPECT_EQ(stored->lastUpdate, queued.lastUpdate);
        // The stored time is in whole seconds, and SetQueued returns that same truncated time.
        EXPECT_EQ(stored->lastUpdate % kMicrosecondsPerSecond, 0);
        EXPECT_EQ(stored->retryCount, 0u);
        EXPECT_FALSE(stored->error);
        State().SetDownloading(target);
    }
    // The first change of each target logs "from no state"; a URL request shows only its action.
    EXPECT_EQ(log.LinesStartingWith("debug: DownloadState: "),
              (std::vector<std::string>{
                  "debug: DownloadState: download {aid=7,index=null,sha1=null,size=null,url=null} changed from no state to QUEUED",
                  "debug: DownloadState: download {aid=7,index=null,sha1=null,size=null,url=null} changed from QUEUED to "
                  "DOWNLOADING",
                  "debug: DownloadState: download {aid=7,index=2,sha1=null,size=null,url=http%3a%2f%2fparent%2fa.zip} changed "
                  "from no state to QUEUED",
                  "debug: DownloadState: download {aid=7,index=2,sha1=null,size=null,url=http%3a%2f%2fparent%2fa.zip} changed "
                  "from QUEUED to DOWNLOADING",
                  "debug: DownloadState: download {aid=7,index=null,sha1=abababababababababababababababababababab,size=5000,"
                  "url=http%3a%2f%2fsite%2fb.bin} changed from no state to QUEUED",
                  "debug: DownloadState: download {aid=7,index=null,sha1=abababababababababababababababababababab,size=5000,"
                  "url=http%3a%2f%2fsite%2fb.bin} changed from QUEUED to DOWNLOADING",
              }));
}

TEST_F(DownloadStateTest, AFailureKeepsItsErrorUntilTheNextChange) {
    CapturedLog log;
    Put(kIndexed, Status::Downloading);
    // The message ends in a two-byte UTF-8 character, which must come back byte for byte.
    State().SetFailed(kIndexed, DownloadError{DownloadErrorKind::RemovedFromCache, "gone from the cache \xC3\xA9"});
    std::optional<DownloadStateRecord> stored = State().GetState(kIndexed);
    ASSERT_TRUE(stored && stored->error);
    EXPECT_EQ(stored->status, Status::Failed);
    EXPECT_EQ(stored->error->kind, DownloadErrorKind::RemovedFromCache);
    EXPECT_EQ(stored->error->message, "gone from the cache \xC3\xA9");
    // The failure is logged as the target text, a CRLF, and "Reason: " followed by the message.
    EXPECT_EQ(log.LinesStartingWith("debug: Download failed: "),
              std::vector<std::string>{"debug: Download failed: aid=7,index=2,sha1=null,size=null,url=http%3a%2f%2fparent%2fa.zip"
                                       "\r\nReason: gone from the cache \xC3\xA9"});

    // Leaving FAILED clears both error columns in the table, not only the error that is read back.
    State().SetQueued(kIndexed);
    EXPECT_FALSE(State().GetState(kIndexed)->error);
    EXPECT_EQ(QueryRows(DatabasePath(), "select ErrorCode, ErrorString from INDEXED_DOWNLOADS"),
              std::vector<std::string>{"NULL|NULL"});
}

TEST_F(DownloadStateTest, AnErrorWithOneColumnMissingReadsAsNoError) {
    Put(kURLRequest, Status::Failed);
    // ErrorCode is set but ErrorString is NULL: an error is read only when both columns hold a
    // value.
    ExecuteOn(DatabasePath(), "update URL_REQUESTS set ErrorCode = 2");
    EXPECT_FALSE(State().GetState(kURLRequest)->error);
}

struct DueCase {
    const char* name;
    Status status;
    std::int64_t age;  // how long ago the last change was; negative: in the future
    unsigned retries;  // IncrementRetryCount calls
    bool disabled;     // DisableRetries
    bool due;
};

// With the default settings: at most 5 retries, 10 minutes apart.
const DueCase kDueCases[] = {
    {"new", Status::New, 0, 0, false, true},
    {"new, retries disabled", Status::New, 0, 0, true, true},
    {"failed ten minutes ago", Status::Failed, 10 * kMinute, 0, false, true},
    {"failed nine minutes ago", Status::Failed, 9 * kMinute, 0, false, false},
    {"failed an hour from now", Status::Failed, -kHour, 0, false, true},
    {"failed, retried four times", Status::Failed, kHour, 4, false, true},
    {"failed, retried five times", Status::Failed, kHour, 5, false, false},
    {"failed, retries disabled", Status::Failed, kHour, 0, true, false},
    {"failed, retries disabled, retried again", Status::Failed, kHour, 1, true, false},
    {"queued", Status::Queued, kHour, 0, false, false},
    {"completed", Status::Completed, kHour, 0, false, false},
    {"suspended", Status::Suspended, kHour, 0, false, false},
    {"request submitted", Status::RequestSubmitted, kHour, 0, false, false},
};

// From the cases: a FAILED target is due once ten minutes have passed (nine is too soon) or when
// its time lies in the future, and only while its count is under the limit (four retries due, five
// not). Disabled retries keep a FAILED target off the list, NEW is due even with retries disabled,
// and the other states are never due.
TEST_F(DownloadStateTest, DueAreNewTargetsAndFailedOnesWhoseRetryHasCome) {
    for (const DueCase& c : kDueCases) {
        for (DownloadRequestTarget target : {kURLRequest, kIndexed, kDynamic}) {
            SCOPED_TRACE(std::string(c.name) + ": " + downloadRequestTargetText(target));
            // DeleteAll first, so the list can hold only this pass's one target.
            State().DeleteAll();
            Put(target, c.status, GetCurrentUTCTime() - c.age);
            if (c.disabled) State().DisableRetries(target);
            for (unsigned retry = 0; retry < c.retries; ++retry) State().IncrementRetryCount(target);
            EXPECT_EQ(Texts(State().GetDue()),
                      c.due ? std::vector<std::string>{downloadRequestTargetText(target)} : std::vector<std::string>{});
        }
    }
}

TEST_F(DownloadStateTest, TheRetryLimitAndIntervalAreReadAtEachCall) {
    // Failed two minutes ago with one retry: not due under the default ten minutes, due at one
    // minute, not due again once the limit is 1 and the count has reached it, and due after the
    // count is reset.
    Put(kIndexed, Status::Failed, GetCurrentUTCTime() - 2 * kMinute);
    State().IncrementRetryCount(kIndexed);
    EXPECT_TRUE(State().GetDue().empty());
    WriteSettings({{"_KVRGather_Download_RetryMinutes", "1"}});
    EXPECT_EQ(State().GetDue().size(), 1u);
    WriteSettings({{"_KVRGather_Download_RetryMinutes", "1"}, {"_KVRGather_Download_RetryLimit", "1"}});
    EXPECT_TRUE(State().GetDue().empty());
    State().ResetRetryCount(kIndexed);
    EXPECT_EQ(State().GetDue().size(), 1u);
}

TEST_F(DownloadStateTest, DueTargetsComeURLRequestsFirstThenIndexedThenDynamic) {
    // Put in reverse order, so the order comes from the kind and not from when the rows were made.
    Put(kDynamic, Status::New);
    Put(kIndexed, Status::New);
    Put(kURLRequest, Status::New);
    EXPECT_EQ(Texts(State().GetDue()), Texts({kURLRequest, kIndexed, kDynamic}));
}

TEST_F(DownloadStateTest, ADynamicRetryCountIsSharedByEveryRowWithItsDigest) {
    // Same digest and size, another action and URL.
    const DownloadRequestTarget sibling = DownloadRequestTarget::Dynamic(8, kDynamic.GetSha1().value(), 5000, "http://mirror/b");
    const DownloadRequestTarget other = DownloadRequestTarget::Dynamic(7, FilledDigest(0xcd), 5000, "http://site/b.bin");
    for (const DownloadRequestTarget& target : {kDynamic, sibling, other}) Put(target, Status::Failed);
    State().IncrementRetryCount(kDynamic);
    State().IncrementRetryCount(sibling);
    // Each increment adds one to every row of the digest, so one increment on each row makes 2 on
    // both; the row of another digest stays at 0.
    EXPECT_EQ(State().GetState(kDynamic)->retryCount, 2u);
    EXPECT_EQ(State().GetState(sibling)->retryCount, 2u);
    EXPECT_EQ(State().GetState(other)->retryCount, 0u);
    // Resetting one row resets every row of the digest.
    State().ResetRetryCount(sibling);
    EXPECT_EQ(State().GetState(kDynamic)->retryCount, 0u);
}

TEST_F(DownloadStateTest, ADisabledCountStaysAtItsLimitWhenASiblingIsRetried) {
    const DownloadRequestTarget sibling = DownloadRequestTarget::Dynamic(8, kDynamic.GetSha1().value(), 5000, "http://mirror/b");
    Put(kDynamic, Status::Failed);
    State().DisableRetries(kDynamic);
    // The sibling's row comes later and starts a count of its own at 0; retrying it adds one to every
    // row of the digest, but the disabled one is at its limit.
    Put(sibling, Status::Failed);
    State().IncrementRetryCount(sibling);
    EXPECT_EQ(State().GetState(kDynamic)->retryCount, kRetriesDisabled);
    EXPECT_EQ(State().GetState(sibling)->retryCount, 1u);
    // For the other two kinds too, an increment after DisableRetries leaves the count at
    // kRetriesDisabled.
    for (const DownloadRequestTarget& target : {kURLRequest, kIndexed}) {
        Put(target, Status::Failed);
        State().DisableRetries(target);
        State().IncrementRetryCount(target);
        EXPECT_EQ(State().GetState(target)->retryCount, kRetriesDisabled) << downloadRequestTargetText(target);
    }
}

TEST_F(DownloadStateTest, DynamicDownloadsUnchangedForSevenDaysAreNotFound) {
    const DownloadRequestTarget recent = kDynamic;
    const DownloadRequestTarget old = DownloadRequestTarget::Dynamic(7, kDynamic.GetSha1().value(), 5000, "http://old/b");
    // Both rows share a digest, so all three lookups would match both; only age separates them:
    // the row changed six days ago is found, and the one changed eight days ago is not.
    Put(recent, Status::Completed, GetCurrentUTCTime() - 6 * kDay);
    Put(old, Status::Completed, GetCurrentUTCTime() - 8 * kDay);
    // The CRC key is ChecksumOfRange over the digest's bytes; that value plus one finds nothing.
    const std::uint32_t crc = ChecksumOfRange(kDynamic.GetSha1()->Bytes());
    EXPECT_EQ(Texts(State().GetDynamicDownloadsByAction(7)), Texts({recent}));
    EXPECT_EQ(Texts(State().GetDynamicDownloadsByCRC(crc)), Texts({recent}));
    EXPECT_EQ(Texts(State().GetDynamicDownloadsBySHA1(*kDynamic.GetSha1())), Texts({recent}));
    EXPECT_TRUE(State().GetDynamicDownloadsByCRC(crc + 1).empty());
    EXPECT_TRUE(State().GetDynamicDownloadsBySHA1(FilledDigest(0)).empty());
}

TEST_F(DownloadStateTest, AURLWithANulByteIsKeptWhole) {
    // Fifteen bytes with a NUL inside; giving the length keeps the NUL and what follows it.
    const std::string url("http://site/a\0b", 15);
    const DownloadRequestTarget dynamic = DownloadRequestTarget::Dynamic(9, FilledDigest(1), 10, url);
    const DownloadRequestTarget cut = DownloadRequestTarget::Dynamic(9, FilledDigest(1), 10, "http://site/a");
    const DownloadRequestTarget indexed = DownloadRequestTarget::Indexed(9, 0, url);
    Put(dynamic, Status::Queued);
    Put(indexed, Status::Queued);
    // The URL cut at the NUL is another key, so it has no state though the full URL has one.
    EXPECT_EQ(State().GetState(cut), std::nullopt);
    Put(cut, Status::New);
    // Putting the cut URL makes a row of its own and leaves the full one QUEUED.
    EXPECT_EQ(State().GetState(dynamic)->status, Status::Queued);

    const Targets found = State().GetDynamicDownloadsByAction(9);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(Contains(found, dynamic));
    EXPECT_TRUE(Contains(found, cut));
    // The indexed row reads back all fifteen bytes.
    EXPECT_EQ(State().GetActionDownloads(9).at(0).GetURL(), url);
}

TEST_F(DownloadStateTest, AnEmptyURLIsStoredAsEmptyText) {
    const DownloadRequestTarget empty = DownloadRequestTarget::Indexed(9, 0, "");
    Put(empty, Status::New);
    // Stored as '' rather than NULL; the URL columns are declared NOT NULL.
    EXPECT_EQ(QueryRows(DatabasePath(), "select count(*) from INDEXED_DOWNLOADS where URL = ''"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(State().GetActionDownloads(9).at(0).GetURL(), "");
}

// Test labels: DownloadStateTest.TwoConnectionsSettingOneNewTargetMakeOneRow tsan
TEST_F(DownloadStateTest, TwoConnectionsSettingOneNewTargetMakeOneRow) {
    std::atomic<int> failures{0};
    RaceOnTwoConnections([&](DownloadState& state, const DownloadRequestTarget& target) {
        try {
            // Both connections set each target from no state; neither may fail, and each target
            // must end with one row, 20 in all.
            state.SetRequestSubmitted(target);
        } catch (const std::exception& error) {
            ++failures;
            ADD_FAILURE() << error.what();
        }
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(RowCount("INDEXED_DOWNLOADS"), kRacedTargets);
}

// Test labels: DownloadStateTest.OfTwoConnectionsCompletingOneDownloadOnlyOneSucceeds tsan
TEST_F(DownloadStateTest, OfTwoConnectionsCompletingOneDownloadOnlyOneSucceeds) {
    // DOWNLOADING may go to COMPLETED but COMPLETED may not go to itself, so for each of the 20
    // targets the later connection must see the earlier one's change and be refused: 20 completed
    // and 20 refused.
    for (std::uint32_t action = 1; action <= kRacedTargets; ++action) Put(RacedTarget(action), Status::Downloading);
    std::atomic<int> completed{0};
    std::atomic<int> refused{0};
    RaceOnTwoConnections([&](DownloadState& state, const DownloadRequestTarget& target) {
        try {
            state.SetCompleted(target);
            ++completed;
        } catch (const InvalidDownloadStateChange&) {
            ++refused;
        }
    });
    EXPECT_EQ(completed, static_cast<int>(kRacedTargets));
    EXPECT_EQ(refused, static_cast<int>(kRacedTargets));
}

TEST_F(DownloadStateTest, ACallersTransactionHoldsTheStoresChangesUntilItCommits) {
    {
        // Inside the caller's transaction the store sees its own rows while another reader sees
        // none. The refused QUEUED to NEW change throws without ending the transaction, and the
        // state stays QUEUED.
        DownloadStateTransaction transaction = State().BeginWriteTransaction();
        State().SetQueued(kURLRequest);
        State().SetQueued(kIndexed);
        EXPECT_EQ(RowCount("URL_REQUESTS") + RowCount("INDEXED_DOWNLOADS"), 0u);
        EXPECT_THROW(State().SetNew(kIndexed), InvalidDownloadStateChange);
        EXPECT_EQ(State().GetState(kIndexed)->status, Status::Queued);
    }
    // The transaction went out of scope without Commit, so every change in it is gone.
    EXPECT_EQ(State().GetState(kURLRequest), std::nullopt);
    {
        DownloadStateTransaction transaction = State().BeginWriteTransaction();
        State().SetQueued(kURLRequest);
        // Only Commit makes the row visible to another reader.
        transaction.Commit();
    }
    EXPECT_EQ(RowCount("URL_REQUESTS"), 1u);
}

TEST_F(DownloadStateTest, ReplacingAnActionsDownloadsIsAllOrNothing) {
    Put(DownloadRequestTarget::Indexed(7, 0, "http://parent/old0"), Status::Completed);
    Put(DownloadRequestTarget::Indexed(7, 1, "http://parent/old1"), Status::Failed);
    Put(DownloadRequestTarget::Indexed(8, 0, "http://parent/other"), Status::Queued);
    const Targets replacement = {DownloadRequestTarget::Indexed(7, 0, "http://parent/new0", FilledDigest(2), 10),
                                 DownloadRequestTarget::Indexed(7, 5, "http://parent/new5")};
    // Action 7's index 1 goes away and its index 0 is replaced, both new rows starting NEW (status
    // 0); action 8's QUEUED row (5) is left alone.
    State().ReplaceIndexedDownloads(7, replacement);
    EXPECT_EQ(QueryRows(DatabasePath(), "select ActionID, DownloadIndex, URL, Status from INDEXED_DOWNLOADS order by 1, 2"),
              (std::vector<std::string>{"7|0|http://parent/new0|0", "7|5|http://parent/new5|0", "8|0|http://parent/other|5"}));
    // The replacement's digest and its size of 10 come back in the listed targets.
    EXPECT_EQ(Texts(State().GetActionDownloads(7)), Texts(replacement));

    const Targets twice = {DownloadRequestTarget::Indexed(7, 3, "http://parent/x"),
                           DownloadRequestTarget::Indexed(7, 3, "http://parent/x")};
    // A list naming index 3 twice is refused, and the rows of the last replacement stay as they
    // were, so a replacement is all or nothing.
    EXPECT_THROW(State().ReplaceIndexedDownloads(7, twice), InvalidDownloadStateChange);
    EXPECT_EQ(Texts(State().GetActionDownloads(7)), Texts(replacement));
}

TEST_F(DownloadStateTest, DeletingAnActionKeepsItsDynamicDownloads) {
    for (const DownloadRequestTarget& target : {kURLRequest, kIndexed, kDynamic}) Put(target, Status::Completed);
    Put(DownloadRequestTarget::Indexed(8, 0, "http://parent/other"), Status::Completed);
    Put(DownloadRequestTarget::Dynamic(9, FilledDigest(3), 1, "http://site/c"), Status::Completed);
    EXPECT_EQ(State().GetActionIDs(), (std::vector<std::uint32_t>{7, 8, 9}));
    // Action 7 stays listed through its dynamic row; GetActionIDs gathers actions from all three
    // tables in ascending order, action 9 having only a dynamic row.
    State().DeleteAction(7);
    EXPECT_EQ(State().GetState(kURLRequest), std::nullopt);
    EXPECT_EQ(State().GetState(kIndexed), std::nullopt);
    EXPECT_EQ(State().GetState(kDynamic)->status, Status::Completed);
    EXPECT_EQ(State().GetActionIDs(), (std::vector<std::uint32_t>{7, 8, 9}));
    // DeleteAll empties all three tables, dynamic rows included.
    State().DeleteAll();
    EXPECT_TRUE(State().GetActionIDs().empty());
    EXPECT_EQ(RowCount("URL_REQUESTS") + RowCount("INDEXED_DOWNLOADS") + RowCount("DYNAMIC_DOWNLOADS"), 0u);
}

TEST_F(DownloadStateTest, SuspendedTargetsOfEveryKind) {
    const DownloadRequestTarget queued = DownloadRequestTarget::Indexed(7, 3, "http://parent/q");
    // Put in reverse kind order, plus one QUEUED target that the list leaves out.
    for (const DownloadRequestTarget& target : {kDynamic, kIndexed, kURLRequest}) Put(target, Status::Suspended);
    Put(queued, Status::Queued);
    EXPECT_EQ(Texts(State().GetSuspended()), Texts({kURLRequest, kIndexed, kDynamic}));
}

TEST_F(DownloadStateTest, TheStartUpResetMakesInterruptedDownloadsNewAgain) {
    const DownloadRequestTarget failed = DownloadRequestTarget::Indexed(7, 3, "http://parent/f");
    const TimeValue then = GetCurrentUTCTime() - kHour;
    Put(kURLRequest, Status::Queued, then);
    Put(kIndexed, Status::Downloading, then);
    State().IncrementRetryCount(kIndexed);
    Put(kDynamic, Status::Queued, then);
    State().SetFailed(failed, DownloadError{DownloadErrorKind::Generic, "refused"});
    // The stale error goes on kIndexed's row (index 2), which the reset must clear along with its
    // DOWNLOADING state.
    ExecuteOn(DatabasePath(), "update INDEXED_DOWNLOADS set ErrorCode = 2, ErrorString = 'stale' where DownloadIndex = 2");
    // The store and its connection go away before start-up runs again.
    m_state.reset();

    OpenDownloadStateDatabase(m_settings);
    DownloadState state(m_settings);
    // QUEUED and DOWNLOADING rows of every kind become NEW, keep their time in whole seconds and
    // lose any error; a FAILED row keeps its state and error, and a retry count stays.
    for (const DownloadRequestTarget& target : {kURLRequest, kIndexed, kDynamic}) {
        SCOPED_TRACE(downloadRequestTargetText(target));
        const std::optional<DownloadStateRecord> record = state.GetState(target);
        EXPECT_EQ(record->status, Status::New);
        // For example, a time of 1,700,000,123,456,789 µs is kept as 1,700,000,123,000,000.
        EXPECT_EQ(record->lastUpdate, then / kMicrosecondsPerSecond * kMicrosecondsPerSecond);
        EXPECT_FALSE(record->error);
    }
    EXPECT_EQ(state.GetState(kIndexed)->retryCount, 1u);
    EXPECT_EQ(state.GetState(failed)->status, Status::Failed);
    EXPECT_EQ(state.GetState(failed)->error->message, "refused");
}

TEST_F(DownloadStateTest, DetailsOfIndexedDownloads) {
    Put(kIndexed, Status::Queued);
    // Neither value is known yet, and the target carries no size of its own, so there is no
    // expected size.
    EXPECT_EQ(State().GetSize(7, 2), std::nullopt);
    EXPECT_EQ(State().GetSHA1(7, 2), std::nullopt);
    EXPECT_EQ(State().GetExpectedSize(kIndexed), std::nullopt);
    // Six billion needs more than 32 bits, so the column must keep 64-bit values.
    State().SetContentLength(7, 2, 6'000'000'000);
    // With no size on the target, the content length is the expected size.
    EXPECT_EQ(State().GetExpectedSize(kIndexed), 6'000'000'000u);
    State().SetSize(7, 2, 5'000'000'000);
    State().SetSHA1(7, 2, FilledDigest(0x5a));
    EXPECT_EQ(State().GetSize(7, 2), 5'000'000'000u);
    EXPECT_EQ(State().GetContentLength(7, 2), 6'000'000'000u);
    EXPECT_EQ(State().GetSHA1(7, 2)->ToHex(), FilledDigest(0x5a).ToHex());
    // The digest is stored as lower-case hex text.
    EXPECT_EQ(QueryRows(DatabasePath(), "select SHA1 from INDEXED_DOWNLOADS"),
              std::vector<std::string>{"5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"});
    // The stored size does not count for the target in hand, which carries its own or none.
    EXPECT_EQ(State().GetExpectedSize(kIndexed), 6'000'000'000u);
    // A target's own size comes first, as a dynamic target's does; a URL request has none.
    EXPECT_EQ(State().GetExpectedSize(DownloadRequestTarget::Indexed(7, 2, "u", std::nullopt, 42)), 42u);
    EXPECT_EQ(State().GetExpectedSize(kDynamic), 5000u);
    EXPECT_EQ(State().GetExpectedSize(kURLRequest), std::nullopt);
    // No row: nothing to set, nothing to read.
    State().SetSize(7, 9, 1);
    EXPECT_EQ(State().GetSize(7, 9), std::nullopt);
    // SetSize on a missing row inserts none.
    EXPECT_EQ(RowCount("INDEXED_DOWNLOADS"), 1u);
}

// The state of one target: a number outside its column's range is refused. (The lists leave such a
// row out; see below.)
TEST_F(DownloadStateTest, AStoredNumberOutsideItsRangeIsRefusedOnReading) {
    // 4294967296 is 2^32, one past the largest 32-bit count, and -1 lies below zero; status 7 is
    // one past SUSPENDED (6), the last state.
    const struct {
        const char* change;
        bool outOfRange;  // else an unknown state
    } cases[] = {
        {"update URL_REQUESTS set RetryCount = 4294967296", true},
        {"update URL_REQUESTS set RetryCount = -1", true},
        {"update URL_REQUESTS set Status = 7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        State().DeleteAll();
        // A failed row, dated an hour back.
        Put(kURLRequest, Status::Failed, GetCurrentUTCTime() - kHour);
        ExecuteOn(DatabasePath(), c.change);
        const auto readAll = [&] { State().GetState(kURLRequest); };
        if (c.outOfRange) {
            try {
                readAll();
                ADD_FAILURE() << "read";
            } catch (const std::out_of_range& error) {
                EXPECT_STREQ(error.what(), "SQLite integer value out of range");
            }
        } else {
            EXPECT_THROW(readAll(), InvalidDownloadStateStatus);
        }
    }
}

// Rows that no target can be made of, as a hand-edited or damaged file may hold them. Every list
// leaves such a row out, logging it once for the store, and hands out the rest; an indexed row's SHA1
// that is no SHA-1 reads as unknown, as NULL does, so its download can still run and record the
// right one.
TEST_F(DownloadStateTest, TheListsLeaveOutARowThatDoesNotRead) {
    // hex(zeroblob(n)) gives 2n zero digits, so 19 bytes make 38 digits; 4294967304 is 2^32 + 8
    // and 4294967296 is 2^32, values that would read as 8 and 0 if cut to 32 bits.
    const struct {
        const char* name;
        const char* row;   // "insert into " the table " values " the row, with "{s}" the state, "{t}" now
        const char* read;  // the target the lists give for the row, or "" when it is left out
    } cases[] = {
        {"a dynamic SHA1 that is empty",
         "DYNAMIC_DOWNLOADS values (8, '', 'u', 5, 0, {s}, {t}, 0, NULL, NULL)", ""},
        {"a dynamic SHA1 of odd length",
         "DYNAMIC_DOWNLOADS values (8, 'abc', 'u', 5, 0, {s}, {t}, 0, NULL, NULL)", ""},
        {"a dynamic SHA1 of 38 digits",
         "DYNAMIC_DOWNLOADS values (8, hex(zeroblob(19)), 'u', 5, 0, {s}, {t}, 0, NULL, NULL)", ""},
        {"a dynamic SHA1 of 40 characters, not all digits",
         "DYNAMIC_DOWNLOADS values (8, 'zz' || hex(zeroblob(19)), 'u', 5, 0, {s}, {t}, 0, NULL, NULL)", ""},
        {"a dynamic SHA1 of 40 digits and a blank",
         "DYNAMIC_DOWNLOADS values (8, hex(zeroblob(10)) || ' ' || hex(zeroblob(10)), 'u', 5, 0, {s}, {t}, 0,"
         " NULL, NULL)",
         ""},
        {"a negative action", "URL_REQUESTS values (-8, {s}, {t}, 0, NULL, NULL)", ""},
        {"an action past 32 bits",
         "DYNAMIC_DOWNLOADS values (4294967304, hex(zeroblob(20)), 'u', 5, 0, {s}, {t}, 0, NULL, NULL)", ""},
        {"an index past 32 bits",
         "INDEXED_DOWNLOADS values (8, 4294967296, 'u', NULL, NULL, NULL, {s}, {t}, 0, NULL, NULL)", ""},
        {"an indexed SHA1 that is empty",
         "INDEXED_DOWNLOADS values (8, 1, 'u', '', 5, NULL, {s}, {t}, 0, NULL, NULL)",
         "aid=8,index=1,sha1=null,size=5,url=u"},
        {"an indexed SHA1 of odd length",
         "INDEXED_DOWNLOADS values (8, 1, 'u', 'abc', 5, NULL, {s}, {t}, 0, NULL, NULL)",
         "aid=8,index=1,sha1=null,size=5,url=u"},
    };
    // {s} becomes the state's number and {t} the current time in whole seconds, the unit the
    // LastUpdate column holds.
    const auto fill = [](const char* row, Status status) {
        std::string text = std::string("insert into ") + row;
        const auto replace = [&text](const std::string& field, const std::string& value) {
            // find replaces only the first match, and each placeholder occurs once.
            text.replace(text.find(field), field.size(), value);
        };
        replace("{s}", std::to_string(static_cast<int>(status)));
        replace("{t}", std::to_string(GetCurrentUTCTime() / kMicrosecondsPerSecond));
        return text;
    };
    // Action 7 holds the two good targets, so dropping them leaves only the row under test.
    const auto withoutGood = [](Targets targets) {
        std::erase_if(targets,
                      [](const DownloadRequestTarget& target) { return *target.GetActionID() == 7; });
        return Texts(targets);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> expected =
            *c.read ? std::vector<std::string>{c.read} : std::vector<std::string>{};
        // A row in NEW shows up in GetDue, and one in SUSPENDED in GetSuspended.
        for (const Status status : {Status::New, Status::Suspended}) {
            State().DeleteAll();
            Put(kIndexed, Status::Queued);
            Put(kDynamic, Status::Queued);
            // The good targets are suspended too, so the suspended list holds two more than
            // expected; as QUEUED they are not due and add none.
            if (status == Status::Suspended) {
                State().SetSuspended(kIndexed);
                State().SetSuspended(kDynamic);
            }
            ExecuteOn(DatabasePath(), fill(c.row, status).c_str());
            CapturedLog log;
            // A fresh store after the insert, so its once-per-store logging starts over under the
            // capture.
            DownloadState state(m_settings);
            const auto readEveryList = [&] {
                const Targets listed = status == Status::New ? state.GetDue() : state.GetSuspended();
                EXPECT_EQ(withoutGood(listed), expected);
                EXPECT_EQ(listed.size(), expected.size() + (status == Status::New ? 0u : 2u));
                EXPECT_EQ(withoutGood(state.GetActionDownloads(8)), expected);
                // In no case does a dynamic row of action 8 read, so this list is always empty.
                EXPECT_TRUE(state.GetDynamicDownloadsByAction(8).empty());
                const std::vector<std::uint32_t> actions = state.GetActionIDs();
                // Action 7 has rows in two tables but is listed once.
                EXPECT_EQ(std::count(actions.begin(), actions.end(), 7u), 1);
            };
            readEveryList();
            const std::size_t logged = log.LinesStartingWith("critical: DownloadState: ").size();
            // Only a row that is left out is logged; an indexed SHA1 that is no SHA-1 reads as
            // unknown without a log line.
            EXPECT_EQ(logged != 0, !*c.read);
            readEveryList();
            // The second pass logs nothing more.
            EXPECT_EQ(log.LinesStartingWith("critical: DownloadState: ").size(), logged);
        }
    }
}

}  // namespace
