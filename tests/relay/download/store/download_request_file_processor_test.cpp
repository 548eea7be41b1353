/*
 * Checks DownloadRequestFileProcessor. On each RunPass it takes settled action folders from the
 * downloads folder and settled dl_ files from the inbox, reads their request files, records rows
 * in DownloadState, moves downloaded sha1_ files into the sha1 cache and the request file into
 * ActionURLs, and renames whatever does not read to failed_. An action folder's marker decides the
 * outcome: "0" completes its downloads, "pending" fails them so they can be retried, and a folder
 * with no marker fails them for good with the text of lastFailure. File ages follow the real clock
 * through WriteAgedFile, while the processor also gets a clock that returns m_now, which only the
 * tests move. The stop event can end a pass early. Several tests remove or replace the watched
 * folders between passes to check that they are made again and watched afresh.
 */
#include "relay/download/store/download_request_file_processor.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>

#include "crypto/openssl_startup.h"
#include "relay/download/download_files.h"
#include "relay/download/download_test_support.h"
#include "support/captured_log.h"

namespace {

using Files = std::map<std::string, std::string>;

// One minute: a folder and its files written this far back count as settled; a file one second old
// holds its folder back.
constexpr std::int64_t kSettled = 60 * kMicrosecondsPerSecond;
// The largest 32-bit value; a failed download whose retry count is set to it is not retried.
constexpr std::uint32_t kRetriesDisabledCount = 4'294'967'295u;

const std::string kFirst = "first file";
// Eleven bytes long, which is the size listed for the second download and the "Requested size 11"
// in a failure message below.
const std::string kSecond = "second file";

std::string Sha1Hex(const std::string& content) {
    return Sha1Of(content).ToHex();
}

std::string UpperCase(std::string text) {
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

const DownloadRequestTarget kURLRequest = DownloadRequestTarget::URLRequest(12);
const DownloadRequestTarget kFirstTarget = DownloadRequestTarget::Indexed(12, 1, "http://site/1");
// Both indexed targets belong to action 12, the same action as kURLRequest.
const DownloadRequestTarget kSecondTarget = DownloadRequestTarget::Indexed(12, 2, "http://site/2");

// A relay's download folders and state, its inbox, and a processor over them on a clock of the test's.
class DownloadRequestFileProcessorTest : public DownloadSettingsFixture {
  protected:
    // OpenSSL is set up once for the whole suite, before any test computes a SHA-1.
    static void SetUpTestSuite() { InitializeOpenSSL(false); }

    // Members are initialised before the body runs, so the database is already open when the first
    // processor is made.
    DownloadRequestFileProcessorTest() { StartProcessor(); }

    // A new processor, as at the relay's start.
    void StartProcessor() {
        // The lambda reads m_now on each call, so advancing m_now moves the clock of the same
        // processor; calling this again replaces the processor and so starts fresh, as a relay
        // restart would.
        m_processor = std::make_unique<DownloadRequestFileProcessor>(m_settings, m_settings.GetInboxFolder(),
                                                                     m_stop, [this] { return m_now; });
    }

    std::string Downloads(const std::string& path) const {
        return m_settings.GetDownloadsFolder().GetPathString() + "/" + path;
    }
    std::string Inbox(const std::string& name) const {
        return m_settings.GetInboxFolder().GetPathString() + "/" + name;
    }
    // An action folder of the files, dated `age` back with its files.
    void WriteActionFolder(const std::string& name, const Files& files, std::int64_t age = kSettled) {
        // The files are written before the folder's time is set, because adding a file refreshes
        // the folder's own last-write time.
        for (const auto& [file, content] : files) WriteAgedFile(Downloads(name + "/" + file), content, age);
        FileItem(Location(Downloads(name))).SetLastWriteTime(GetCurrentUTCTime() - age);
    }
    // The folder of action 12 listing the two downloads with their SHA-1s.
    Files ActionFolderOf12(Files more) {
        // The first download is listed by SHA-1 only and the second by size 11 only, with a null
        // SHA-1; any extra files passed in are kept.
        more["dl_12"] =
            RequestFile(12, {{{"http://site/1", "", Sha1Hex(kFirst)}}, {{"http://site/2", "11", "null"}}});
        return more;
    }
    std::string StateOf(const DownloadRequestTarget& target) {
        const std::optional<DownloadStateRecord> record = m_state.GetState(target);
        // A target with no row reads as "no state" rather than failing.
        return record ? DownloadStateName(record->status) : "no state";
    }
    std::string ErrorOf(const DownloadRequestTarget& target) {
        const std::optional<DownloadStateRecord> record = m_state.GetState(target);
        return record && record->error ? record->error->message : "no error";
    }
    std::string Sha1StoredFor(std::uint32_t index) {
        const std::optional<DigestRecord> sha1 = m_state.GetSHA1(12, index);
        return sha1 ? sha1->ToHex() : "none";
    }
    std::uint32_t RetriesOf(const DownloadRequestTarget& target) {
        // Assumes the target has a row; every caller first checks that the state is FAILED.
        return m_state.GetState(target)->retryCount;
    }

    // The database as the relay's start-up makes it, before the store below opens it.
    const bool m_databaseOpened = (OpenDownloadStateDatabase(m_settings), true);
    Event m_stop;
    // A start well above zero, so subtracting an interval from it never goes negative.
    std::int64_t m_now = 1'000 * kSettled;
    std::unique_ptr<DownloadRequestFileProcessor> m_processor;
    // Declared after m_databaseOpened, so the database exists before this store opens it; moving
    // it above would open a missing database.
    DownloadState m_state{m_settings};
};

TEST_F(DownloadRequestFileProcessorTest, AFolderWithoutMarkersFailsEveryDownloadForGood) {
    // The folder has no "0" or "pending" marker, only the lastFailure text, so its downloads fail
    // permanently with that text.
    WriteActionFolder("12", ActionFolderOf12({{"lastFailure", "Parent unreachable"}}));
    m_processor->RunPass();
    for (const DownloadRequestTarget& target : {kFirstTarget, kSecondTarget}) {
        EXPECT_EQ(StateOf(target), "FAILED");
        EXPECT_EQ(ErrorOf(target), "Parent unreachable");
        EXPECT_EQ(RetriesOf(target), kRetriesDisabledCount);
    }
    // The request file itself is still taken: the URL request completes and its list is kept in
    // ActionURLs even though every download failed.
    EXPECT_EQ(StateOf(kURLRequest), "COMPLETED");
    EXPECT_EQ(Names(Downloads("ActionURLs")), std::set<std::string>{"dl_12"});
    EXPECT_FALSE(std::filesystem::exists(Downloads("12")));
}

TEST_F(DownloadRequestFileProcessorTest, APendingFolderFailsItsDownloadsRetryably) {
    WriteActionFolder("12", ActionFolderOf12({{"pending", ""}}));
    m_processor->RunPass();
    EXPECT_EQ(StateOf(kFirstTarget), "FAILED");
    // A pending folder fails with an empty message and zero retries, so the downloads stay open to
    // retries.
    EXPECT_EQ(ErrorOf(kFirstTarget), "");
    EXPECT_EQ(RetriesOf(kFirstTarget), 0u);
    EXPECT_FALSE(std::filesystem::exists(Downloads("12")));
}

// The rows may be in any state, NEW and FAILED included: completion goes through QUEUED.
TEST_F(DownloadRequestFileProcessorTest, ASucceededFolderPutsItsFilesInTheCacheAndCompletesTheirRows) {
    // Only the first download has a row beforehand, and the URL request is set FAILED, which shows
    // that rows in any prior state end COMPLETED.
    m_state.ReplaceIndexedDownloads(12, {kFirstTarget});
    m_state.SetFailed(kURLRequest, DownloadError{});
    // The second file's name carries its SHA-1 in upper case, as some producers write it.
    WriteActionFolder("12", ActionFolderOf12({{"0", ""},
                                              {"sha1_1_" + Sha1Hex(kFirst), kFirst},
                                              {"sha1_2_" + UpperCase(Sha1Hex(kSecond)), kSecond}}));
    m_processor->RunPass();

    // The upper-case hex in the second file's name still lands under the lower-case name in the
    // cache.
    EXPECT_EQ(Names(Downloads("sha1")), (std::set<std::string>{Sha1Hex(kFirst), Sha1Hex(kSecond)}));
    EXPECT_EQ(ReadWholeFile(Downloads("sha1/" + Sha1Hex(kSecond))), kSecond);
    for (const auto& [target, content] :
         {std::pair{kFirstTarget, kFirst}, std::pair{kSecondTarget, kSecond}}) {
        EXPECT_EQ(StateOf(target), "COMPLETED");
        // Indexed targets always carry an index, so it is dereferenced directly here.
        EXPECT_EQ(Sha1StoredFor(*target.GetIndex()), Sha1Hex(content));
        EXPECT_EQ(m_state.GetSize(12, *target.GetIndex()), content.size());
    }
    EXPECT_EQ(StateOf(kURLRequest), "COMPLETED");
    EXPECT_EQ(ReadWholeFile(Downloads("ActionURLs/dl_12")), ActionFolderOf12({})["dl_12"]);
    EXPECT_FALSE(std::filesystem::exists(Downloads("12")));
}

TEST_F(DownloadRequestFileProcessorTest, AFileThatIsMissingOrNotWhatWasAskedFailsItsDownloadRetryably) {
    const std::string first = Sha1Hex(kFirst), second = Sha1Hex(kSecond);
    const struct {
        const char* name;
        Files files;
        std::string firstError;
        std::string secondError;
    } cases[] = {
        {"hashes that differ from the names",
         {{"sha1_1_" + second, kFirst}, {"sha1_2_" + first, kSecond}},
         "File name SHA1 " + second + " does not match actual SHA1 " + first,
         "File name SHA1 " + first + " does not match actual SHA1 " + second},
        {"missing files",
         {},
         "The downloaded file of index 1 is missing",
         "The downloaded file of index 2 is missing"},
        {"names without a whole SHA-1",
         {{"sha1_1_" + first.substr(1), kFirst}, {"sha1_2_x", kSecond}},
         "The file name sha1_1_" + first.substr(1) + " holds no SHA1",
         "The file name sha1_2_x holds no SHA1"},
        {"files other than the request's",
         {{"sha1_1_" + second, kSecond}, {"sha1_2_" + first, "1234567"}},
         "Requested SHA1 " + first + " does not match actual SHA1 " + second,
         "Requested size 11 does not match actual size 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files files = ActionFolderOf12(c.files);
        // The success marker is added, so the failures come from the files alone and not from a
        // marker.
        files["0"] = "";
        WriteActionFolder("12", files);
        m_processor->RunPass();
        EXPECT_EQ(ErrorOf(kFirstTarget), c.firstError);
        EXPECT_EQ(ErrorOf(kSecondTarget), c.secondError);
        for (const DownloadRequestTarget& target : {kFirstTarget, kSecondTarget}) {
            EXPECT_EQ(StateOf(target), "FAILED");
            // Zero retries: each of these failures can be retried.
            EXPECT_EQ(RetriesOf(target), 0u);
        }
        // A failed check puts nothing in the cache, not even the other file of the same folder.
        EXPECT_TRUE(Names(Downloads("sha1")).empty());
        EXPECT_FALSE(std::filesystem::exists(Downloads("12")));
    }
}

TEST_F(DownloadRequestFileProcessorTest, AFolderThatDoesNotReadIsSetAsideAndTheNextOneProcessed) {
    CapturedLog log;
    // Folders 11, 13, 14 and 15 fail to read for different reasons: a bad request file, a request
    // for action 14 in folder 13, no request file, and a name that is not a number. Folder "cache"
    // is not an action folder and is left in place, and folder 12 still goes through.
    WriteActionFolder("11", {{"dl_11", "+\n11\nhttp://site/1\nsize:10\n"}, {"0", ""}});
    WriteActionFolder("12", ActionFolderOf12({{"pending", ""}}));
    WriteActionFolder("13", {{"dl_13", RequestFile(14)}, {"0", ""}});
    WriteActionFolder("14", {{"0", ""}});
    WriteActionFolder("15", {{"dl_15", "+\nfifteen\n"}, {"0", ""}});
    WriteActionFolder("cache", {{"dl_16", RequestFile(16)}});
    m_processor->RunPass();
    EXPECT_EQ(StateOf(kFirstTarget), "FAILED");
    EXPECT_EQ(Names(Downloads("")), (std::set<std::string>{"ActionURLs", "sha1", "cache", "failed_11",
                                                           "failed_13", "failed_14", "failed_15"}));
    EXPECT_EQ(Names(Downloads("failed_11")), (std::set<std::string>{"dl_11", "0"}));
    EXPECT_EQ(Names(Downloads("ActionURLs")), std::set<std::string>{"dl_12"});
    // The path prefix ".../1" matches the four set-aside folders 11, 13, 14 and 15, one critical
    // line each; folder 12 logs nothing.
    EXPECT_EQ(log.LinesStartingWith("critical: DownloadRequestFileProcessor: " + Downloads("1")).size(), 4u);
    EXPECT_EQ(log.LinesStartingWith("critical: DownloadRequestFileProcessor: " + Downloads("13") +
                                    " does not read (class InvalidDownloadRequestFile); renamed to " +
                                    Downloads("failed_13"))
                  .size(),
              1u);

    // A later folder of the same action replaces the one set aside.
    WriteActionFolder("11", {{"dl_11", "*\n11\n"}});
    m_processor->RunPass();
    // Only the new file is in failed_11; the marker file of the earlier set-aside folder is gone.
    EXPECT_EQ(Names(Downloads("failed_11")), std::set<std::string>{"dl_11"});
}

TEST_F(DownloadRequestFileProcessorTest, AFolderStillBeingWrittenWaitsUntilItHasSettled) {
    WriteActionFolder("12", ActionFolderOf12({{"0", ""}, {"sha1_1_" + Sha1Hex(kFirst), kFirst}}));
    // One second old is not settled, and writing it also refreshed the folder's own time.
    WriteAgedFile(Downloads("12/sha1_2_" + Sha1Hex(kSecond)), kSecond, 1 * kMicrosecondsPerSecond);
    m_processor->RunPass();
    m_processor->RunPass();
    EXPECT_TRUE(std::filesystem::exists(Downloads("12")));
    // Two passes leave the whole folder untouched, including its already settled first file.
    EXPECT_EQ(StateOf(kFirstTarget), "no state");

    // Nothing in the downloads folder itself changes: the pass looks again because the folder waited.
    FileItem(Location(Downloads("12/sha1_2_" + Sha1Hex(kSecond))))
        .SetLastWriteTime(GetCurrentUTCTime() - kSettled);
    // The folder's time must be put back too, since the file written above refreshed it.
    FileItem(Location(Downloads("12"))).SetLastWriteTime(GetCurrentUTCTime() - kSettled);
    m_processor->RunPass();
    EXPECT_FALSE(std::filesystem::exists(Downloads("12")));
    EXPECT_EQ(StateOf(kFirstTarget), "COMPLETED");
}

TEST_F(DownloadRequestFileProcessorTest, AnInboxFileDroppedAfterAnIdlePassIsTakenIn) {
    // Two passes with nothing to do come first, so this checks that a file arriving after idle
    // passes is still noticed.
    m_processor->RunPass();
    m_processor->RunPass();
    WriteAgedFile(Inbox("dl_12"), ActionFolderOf12({})["dl_12"], kSettled);
    m_processor->RunPass();
    EXPECT_TRUE(Names(m_settings.GetInboxFolder().GetPathString()).empty());
    EXPECT_EQ(ReadWholeFile(Downloads("ActionURLs/dl_12")), ActionFolderOf12({})["dl_12"]);
    // Taking in an inbox file only records the downloads as NEW, with the SHA-1 and size the
    // request file gives; nothing is downloaded yet.
    EXPECT_EQ(StateOf(kFirstTarget), "NEW");
    EXPECT_EQ(Sha1StoredFor(1), Sha1Hex(kFirst));
    EXPECT_EQ(StateOf(kSecondTarget), "NEW");
    EXPECT_EQ(m_state.GetSize(12, 2), 11u);
    EXPECT_EQ(StateOf(kURLRequest), "COMPLETED");
}

// The downloads folder removed behind the relay's back (to free the disk): the change shows it gone,
// it is made again and watched afresh, so an action folder put there later is taken at once, its
// file moved into a sha1 folder made again.
TEST_F(DownloadRequestFileProcessorTest, AnActionFolderAfterTheDownloadsFolderWasRemovedIsTakenAtOnce) {
    m_processor->RunPass();
    m_processor->RunPass();
    // Removed after two idle passes, so the processor is already watching the folder when it
    // disappears.
    std::filesystem::remove_all(Downloads(""));
    m_processor->RunPass();
    EXPECT_TRUE(std::filesystem::is_directory(Downloads("")));
    WriteActionFolder("12", ActionFolderOf12({{"0", ""},
                                              {"sha1_1_" + Sha1Hex(kFirst), kFirst},
                                              {"sha1_2_" + Sha1Hex(kSecond), kSecond}}));
    m_processor->RunPass();
    EXPECT_FALSE(std::filesystem::exists(Downloads("12")));
    EXPECT_EQ(StateOf(kFirstTarget), "COMPLETED");
    EXPECT_EQ(ReadWholeFile(Downloads("sha1/" + Sha1Hex(kFirst))), kFirst);
    EXPECT_EQ(Names(Downloads("ActionURLs")), std::set<std::string>{"dl_12"});
}

// The inbox removed behind the relay's back: the change shows it gone, it is made again, private, for
// whatever drops request files there and watched afresh, so a file dropped later is taken at once.
TEST_F(DownloadRequestFileProcessorTest, AnInboxFileAfterTheInboxWasRemovedIsTakenAtOnce) {
    m_processor->RunPass();
    m_processor->RunPass();
    std::filesystem::remove_all(Inbox(""));
    m_processor->RunPass();
    ASSERT_TRUE(std::filesystem::is_directory(Inbox("")));
    // The made-again inbox is readable, writable and searchable by its owner only.
    EXPECT_EQ(std::filesystem::status(Inbox("")).permissions(), std::filesystem::perms::owner_all);
    WriteAgedFile(Inbox("dl_12"), ActionFolderOf12({})["dl_12"], kSettled);
    m_processor->RunPass();
    EXPECT_FALSE(std::filesystem::exists(Inbox("dl_12")));
    EXPECT_EQ(StateOf(kFirstTarget), "NEW");
    EXPECT_EQ(StateOf(kURLRequest), "COMPLETED");
}

// The inbox or the downloads folder removed or moved away behind the relay's back and made again at
// once by someone else (an administrator's mkdir, 0755), before a pass saw it gone: the watch follows
// the new folder, the inbox is private again, and what is put there later is taken at the next pass,
// not at the look a minute later. Each case starts an idle processor of its own.
TEST_F(DownloadRequestFileProcessorTest, AFolderMadeAgainBySomeoneElseIsWatchedAfresh) {
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        bool inbox;
        bool movedAway;
    } cases[] = {
        {"the inbox removed", true, false},
        {"the inbox moved away", true, true},
        {"the downloads folder removed", false, false},
        {"the downloads folder moved away", false, true},
    };
    // Each case uses a new action number, so the ActionURLs list of an earlier case does not make
    // the request count as already cached.
    std::uint32_t action = 20;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string folder =
            (test.inbox ? m_settings.GetInboxFolder() : m_settings.GetDownloadsFolder()).GetPathString();
        StartProcessor();
        m_processor->RunPass();
        m_processor->RunPass();
        if (test.movedAway)
            fs::rename(folder, folder + "-" + std::to_string(action));
        else
            fs::remove_all(folder);
        fs::create_directory(folder);
        // The folder is made again as someone else would make it, open to others, before any pass
        // has seen it gone.
        fs::permissions(folder, fs::perms(0755));
        m_processor->RunPass();
        if (test.inbox) {
            // Only the inbox is made private again; the downloads folder is left as it was made.
            EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
        }

        ++action;
        const std::string name = std::to_string(action);
        if (test.inbox)
            WriteAgedFile(Inbox("dl_" + name), RequestFile(action), kSettled);
        else
            WriteActionFolder(name, {{"dl_" + name, RequestFile(action)}, {"pending", ""}});
        // A single pass must take the new entry, without waiting for a later look.
        m_processor->RunPass();
        EXPECT_FALSE(fs::exists(test.inbox ? Inbox("dl_" + name) : Downloads(name)));
        EXPECT_EQ(StateOf(DownloadRequestTarget::URLRequest(action)), "COMPLETED");
    }
}

TEST_F(DownloadRequestFileProcessorTest, AnInboxFileYoungerThanFiveSecondsWaits) {
    // Age 0: newer than the inbox's five seconds of settling.
    WriteAgedFile(Inbox("dl_12"), RequestFile(12), 0);
    m_processor->RunPass();
    m_processor->RunPass();
    EXPECT_TRUE(std::filesystem::exists(Inbox("dl_12")));
    // Six seconds back is past the five-second wait, so the next pass takes the file.
    FileItem(Location(Inbox("dl_12"))).SetLastWriteTime(GetCurrentUTCTime() - 6 * kMicrosecondsPerSecond);
    m_processor->RunPass();
    EXPECT_FALSE(std::filesystem::exists(Inbox("dl_12")));
    EXPECT_EQ(StateOf(kURLRequest), "COMPLETED");
}

TEST_F(DownloadRequestFileProcessorTest, AnInboxFileThatDoesNotReadIsSetAsideAndTheNextOneTakenIn) {
    CapturedLog log;
    WriteAgedFile(Inbox("dl_11"), "+\n11\nhttp://site/1\n", kSettled);
    // The file is named for action 12 but holds action 13's request, so it is set aside, while
    // dl_13 beside it is taken.
    WriteAgedFile(Inbox("dl_12"), RequestFile(13), kSettled);
    WriteAgedFile(Inbox("dl_13"), RequestFile(13), kSettled);
    // A name without an action number is not a request file name and stays in the inbox untouched.
    WriteAgedFile(Inbox("dl_x"), RequestFile(14), kSettled);
    m_processor->RunPass();
    EXPECT_EQ(Names(m_settings.GetInboxFolder().GetPathString()),
              (std::set<std::string>{"failed_dl_11", "failed_dl_12", "dl_x"}));
    EXPECT_EQ(Names(Downloads("ActionURLs")), std::set<std::string>{"dl_13"});
    EXPECT_EQ(StateOf(DownloadRequestTarget::URLRequest(13)), "COMPLETED");
    EXPECT_EQ(StateOf(kURLRequest), "no state");
    // The prefix "dl_1" matches the two set-aside files, dl_11 and dl_12.
    EXPECT_EQ(log.LinesStartingWith("critical: DownloadRequestFileProcessor: " + Inbox("dl_1")).size(), 2u);
}

// A request file one byte past the size limit (sparse: no disk is used) is set aside unread, in an
// action folder and in the inbox alike, and the good files beside it are still taken in.
TEST_F(DownloadRequestFileProcessorTest, AnOversizedRequestFileIsSetAsideAndTheOneBesideItTakenIn) {
    const auto oversized = [](const std::string& path) {
        WriteAgedFile(path, "", kSettled);
        // Growing the file makes it sparse, one byte past the limit, and changes its time, so the
        // time is set back after the resize.
        std::filesystem::resize_file(path, kMostDownloadRequestFileBytes + 1);
        FileItem(Location(path)).SetLastWriteTime(GetCurrentUTCTime() - kSettled);
    };
    CapturedLog log;
    oversized(Downloads("11/dl_11"));
    // The marker is written after the oversized file, and this call sets the folder's time back
    // too.
    WriteActionFolder("11", {{"0", ""}});
    WriteActionFolder("12", ActionFolderOf12({{"pending", ""}}));
    oversized(Inbox("dl_13"));
    WriteAgedFile(Inbox("dl_14"), RequestFile(14), kSettled);
    m_processor->RunPass();

    EXPECT_EQ(Names(Downloads("")), (std::set<std::string>{"ActionURLs", "sha1", "failed_11"}));
    EXPECT_EQ(StateOf(kFirstTarget), "FAILED");
    EXPECT_EQ(Names(m_settings.GetInboxFolder().GetPathString()), std::set<std::string>{"failed_dl_13"});
    EXPECT_EQ(Names(Downloads("ActionURLs")), (std::set<std::string>{"dl_12", "dl_14"}));
    EXPECT_EQ(StateOf(DownloadRequestTarget::URLRequest(14)), "COMPLETED");
    // The numbers are the limit of kMostDownloadRequestFileBytes and one byte over it.
    const std::string tooLarge =
        " does not read (The download request file of 67108865 bytes is larger than the limit of 67108864 "
        "bytes); renamed to ";
    EXPECT_EQ(log.LinesStartingWith("critical: DownloadRequestFileProcessor: " + Downloads("11") + tooLarge +
                                    Downloads("failed_11"))
                  .size(),
              1u);
    EXPECT_EQ(log.LinesStartingWith("critical: DownloadRequestFileProcessor: " + Inbox("dl_13") + tooLarge +
                                    Inbox("failed_dl_13"))
                  .size(),
              1u);
}

TEST_F(DownloadRequestFileProcessorTest, AnInboxFileOfAnActionAlreadyCachedIsOnlyDeleted) {
    // An ActionURLs list for action 12 already exists, so the inbox file is deleted unread and the
    // cached list keeps its content.
    WriteAgedFile(Downloads("ActionURLs/dl_12"), RequestFile(12), kSettled);
    WriteAgedFile(Inbox("dl_12"), ActionFolderOf12({})["dl_12"], kSettled);
    m_processor->RunPass();
    EXPECT_FALSE(std::filesystem::exists(Inbox("dl_12")));
    EXPECT_EQ(ReadWholeFile(Downloads("ActionURLs/dl_12")), RequestFile(12));
    EXPECT_EQ(StateOf(kURLRequest), "no state");
    // No rows are made for an action that is already cached.
    EXPECT_EQ(StateOf(kFirstTarget), "no state");
}

TEST_F(DownloadRequestFileProcessorTest, AFailedPassIsTriedAgainWithinAMinuteNotAtEveryPass) {
    WriteAgedFile(Inbox("dl_12"), RequestFile(12, {{{"u", "", "null"}}}), kSettled);
    // The trigger makes any insert into INDEXED_DOWNLOADS abort, so the pass fails while recording
    // the request and the error reaches the caller.
    ExecuteOn(
        DatabasePath(),
        "create trigger refuse before insert on INDEXED_DOWNLOADS begin select raise(abort, 'refused'); end");
    EXPECT_THROW(m_processor->RunPass(), SQLite::Error);
    ExecuteOn(DatabasePath(), "drop trigger refuse");
    // Nothing of the failed pass is kept: the URL request has no row, and the inbox file stays for
    // a later pass.
    EXPECT_EQ(StateOf(kURLRequest), "no state");

    // One microsecond short of the look-again interval, the pass does not retry the file even
    // though the trigger is gone.
    m_now += DownloadRequestFileProcessor::kLookAgainInterval - 1;
    m_processor->RunPass();
    EXPECT_TRUE(std::filesystem::exists(Inbox("dl_12")));
    // At exactly the interval since the failure, the next pass looks again and takes the file.
    m_now += 1;
    m_processor->RunPass();
    EXPECT_FALSE(std::filesystem::exists(Inbox("dl_12")));
    EXPECT_EQ(StateOf(kURLRequest), "COMPLETED");
}

TEST_F(DownloadRequestFileProcessorTest, AStopEndsThePassAfterOneEntryAndTheRestWaitsForTheNext) {
    WriteAgedFile(Inbox("dl_12"), RequestFile(12), kSettled);
    WriteAgedFile(Inbox("dl_13"), RequestFile(13), kSettled);
    // The stop is set before the pass starts, so the pass still handles one entry before it ends.
    m_stop.Set();
    m_processor->RunPass();
    EXPECT_EQ(Names(m_settings.GetInboxFolder().GetPathString()).size(), 1u);
    // With the stop cleared, the next pass takes the remaining file, and both lists end up in
    // ActionURLs.
    m_stop.Reset();
    m_processor->RunPass();
    EXPECT_TRUE(Names(m_settings.GetInboxFolder().GetPathString()).empty());
    EXPECT_EQ(Names(Downloads("ActionURLs")), (std::set<std::string>{"dl_12", "dl_13"}));
}

}  // namespace
