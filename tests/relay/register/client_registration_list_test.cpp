/*
 * Checks the client registration list by writing list files into a temporary folder, building a
 * list from the fixture's settings, calling its registration, slot, route, limit and write
 * methods, and reading the file back. Each list line is tab-separated and starts with computer ID,
 * address, slot and registration time; the remaining fields carry parent, sequence and
 * notification state. The fixture settings fix this server's ID and stored sequence, and record in
 * m_storedSequence the sequence the list stores when it writes. Two tests fork: one kills a writer
 * with SIGKILL to show the file is always whole, and one checks that a failed construction of the
 * process-wide list is retried.
 */
#include "relay/register/client_registration_list.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "foundation/log_manager.h"
#include "support/client_settings.h"
#include "support/kvrreg_runner.h"
#include "support/recording_log_writer.h"
#include "support/temporary_folder.h"
#include "support/temporary_registry.h"

namespace {

// The server ID the list stamps as origin on registrations made here; it is also a key in the
// sequence map.
constexpr std::uint32_t kThisServerID = 7;
// Returned by reloadOwnComputerID; registrations naming it as parent count as children of this
// relay for routes and child limits.
constexpr std::uint64_t kOwnComputerID = 1000;
// Registration times are whole seconds, so day-based ages are multiples of this.
constexpr std::uint32_t kDay = 86'400;

// Wall-clock seconds cut to 32 bits, the same unit as the registration-time field.
std::uint32_t NowInSecondsForTest() { return static_cast<std::uint32_t>(std::time(nullptr)); }
std::string Seconds(std::uint32_t value) { return std::to_string(value); }

// A line of the first four fields.
std::string ShortLine(std::uint64_t id, const std::string& address, std::uint32_t slot, std::uint32_t regTime,
                      const std::string& rest = "") {
    return std::to_string(id) + "\t" + address + "\t" + std::to_string(slot) + "\t" + Seconds(regTime) + rest + "\n";
}

// A whole line: fields 5 to 16 given as one text.
std::string FullLine(std::uint64_t id, const std::string& address, std::uint32_t slot, std::uint32_t regTime,
                     const std::string& rest) {
    // Supplies the tab after the time itself, so rest starts with field 5; callers may pass fewer
    // than twelve fields, as the duplicate-ID and sequence tests do.
    return ShortLine(id, address, slot, regTime, "\t" + rest);
}

// relayAddress copies isRelay, so a registration marked as a relay is also recorded as reached
// through a relay; parentID 0 names no parent.
ClientRegistrationData Registration(std::uint64_t parentID, const char* address, bool isRelay = false) {
    ClientRegistrationData data;
    data.parentID = parentID;
    data.address = ParseIPAddress(address);
    data.isRelay = isRelay;
    data.relayAddress = isRelay;
    return data;
}

// Each test gets a fresh folder, so the list, its temporary file and the invalid-list copy never
// carry over between tests.
class ClientRegistrationListTest : public ::testing::Test {
  protected:
    RegistrationListSettings Settings() {
        RegistrationListSettings settings;
        settings.listLocation = At("registrationlist.txt");
        settings.replicationServerListLocation = At("ReplicationServerList.xml");
        settings.thisServerID = kThisServerID;
        // The stored sequence the list starts from; a first registration here raises it to 4, as
        // the server-list test expects.
        settings.thisServerSequence = 3;
        settings.reloadOwnComputerID = [] { return kOwnComputerID; };
        // Captures this, so any list built from these settings must not outlive the fixture.
        settings.storeThisServerSequence = [this](std::uint64_t value) { m_storedSequence = value; };
        return settings;
    }
    std::unique_ptr<ClientRegistrationList> Load() { return Load(Settings()); }
    // Construction reads the list file at once; load-time effects such as renumbering, skipping
    // corrupt lines and moving an unreadable list aside are seen right after this call.
    std::unique_ptr<ClientRegistrationList> Load(RegistrationListSettings settings) {
        return std::make_unique<ClientRegistrationList>(std::move(settings));
    }

    FileLocation At(const std::string& name) const { return FileLocation((m_folder / name).c_str()); }
    std::string Path(const std::string& name) const { return m_folder / name; }
    void WriteList(const std::string& content) const { WriteWholeFile(Path("registrationlist.txt"), content); }
    std::string ReadList() const { return ReadWholeFile(Path("registrationlist.txt")); }
    // F_OK asks only whether the path exists, which is all the aside-file checks need.
    bool Exists(const std::string& name) const { return ::access(Path(name).c_str(), F_OK) == 0; }

    static ClientRegistrationListItem Item(const ClientRegistrationList& list, std::uint64_t id) {
        ClientRegistrationListItem item;
        // On a missing ID the failure is recorded with the ID, and a default item is returned so
        // the test can go on.
        EXPECT_TRUE(list.GetItem(id, item)) << id;
        return item;
    }

    TemporaryFolder m_folder;
    std::uint64_t m_storedSequence = 0;
};

// The fixture mixes an IPv4 address, a relay-prefixed address, IPv6 addresses, an ID above 32 bits
// and a time 50 seconds ahead; every time is within a day, so nothing is expired or retired.
TEST_F(ClientRegistrationListTest, AListInCanonicalFormRoundTripsByteForByte) {
    std::uint32_t now = NowInSecondsForTest();
    std::string fixture =
        FullLine(101, "10.0.0.1", 1, now, "0\t0\t0\t0\t0\t0\t0\t0\t0\t\t\t0") +
        FullLine(202, "Relay:192.168.1.20", 2, now - 10,
                 "7\t1\t12\t1\t101\t3\t44\t1\t19\t192.168.0.0/16\t00-1a-2b-3c-4d-5e\t1") +
        FullLine(303, "2001:db8::7", 3, now - 3 * kDay, "0\t0\t0\t0\t202\t7\t5\t0\t0\t2001:db8::/32\t\t0") +
        FullLine(4294967296000, "fe80::1", 4, now + 50, "1\t0\t0\t0\t0\t0\t0\t0\t0\t\tff-ff-ff-ff-ff-ff\t0");
    WriteList(fixture);
    auto list = Load();
    list->WriteNow();
    // A write of an unchanged canonical list must reproduce each field, including empty text
    // fields, exactly.
    EXPECT_EQ(ReadList(), fixture);
    // The temporary file used while writing must be gone after a successful write.
    EXPECT_FALSE(Exists("~registrationlist.txt"));
    EXPECT_FALSE(Exists("InvalidRegistrationList.txt"));
}

TEST_F(ClientRegistrationListTest, CorruptLinesAreSkippedLoggedAndKeptAsideWhileTheGoodItemsStay) {
    std::uint32_t now = NowInSecondsForTest();
    std::string good1 = ShortLine(5, "10.0.0.5", 1, now);
    std::string good2 = ShortLine(6, "10.0.0.6", 2, now);
    // Two bad lines: one with a non-numeric ID and one with an address that does not parse; each
    // has the four leading fields, so only their contents make them corrupt.
    std::string original = good1 + "x\t10.0.0.9\t3\t1\n" + good2 + "8\tnot an address\t4\t1\n";
    WriteList(original);

    StartLogging();
    // The raw pointer stays usable only while the registration below owns the writer, which is why
    // every check on it sits inside the block.
    auto* writer = new RecordingLogWriter({"critical"});
    {
        LogWriterRegistration registration(LogManager::Instance(), std::unique_ptr<LogWriter>(writer));
        auto list = Load();
        // Flushing makes the load's message reach the writer before it is compared.
        LogManager::Instance().Flush();
        EXPECT_EQ(writer->Written(),
                  std::vector<std::string>{"critical: Client registration list had 2 corrupt lines."});
        ListPL<ClientRegistrationListItem> items;
        list->CopyItems(items);
        // Both good lines survive even though a bad line sits between them.
        EXPECT_EQ(items.Count(), 2u);
        // Written back at once, without the bad lines; the file as it was is kept for the administrator.
        EXPECT_EQ(ReadWholeFile(Path("InvalidRegistrationList.txt")), original);
        // The rewritten file starts with the first good item, ID 5, and has no trace of the bad
        // lines.
        EXPECT_EQ(ReadList().substr(0, 2), "5\t");
        EXPECT_EQ(ReadList().find("not an address"), std::string::npos);
    }
    StopLogging();
    // Loading the rewritten file must not throw; the count call only gives the load something to
    // answer.
    EXPECT_EQ(Load()->CountChildren(0), 0u);  // the rewritten file loads cleanly
}

TEST_F(ClientRegistrationListTest, ARepeatedComputerIDKeepsTheLaterLineAndLosesNothingElse) {
    std::uint32_t now = NowInSecondsForTest();
    // ID 5 appears twice: first with parent 6, later at another address and slot with no parent
    // field.
    WriteList(FullLine(5, "10.0.0.5", 1, now, "0\t0\t0\t0\t6") + ShortLine(6, "10.0.0.6", 2, now) +
              FullLine(7, "10.0.0.7", 3, now, "0\t0\t0\t0\t6") + ShortLine(5, "10.0.0.9", 4, now - 5));
    auto list = Load();
    ListPL<ClientRegistrationListItem> items;
    list->CopyItems(items);
    // Three items remain, 5, 6 and 7: the duplicate replaces the earlier one instead of adding a
    // fourth.
    EXPECT_EQ(items.Count(), 3u);
    EXPECT_EQ(Item(*list, 5).address, IPAddress(10, 0, 0, 9));
    EXPECT_EQ(Item(*list, 5).parentID, 0u);
    // Only 7 is still a child of 6, since the later line of 5 replaced the one that named 6.
    EXPECT_EQ(list->CountChildren(6), 1u);  // the later line of 5 names no parent
    // A repeated ID is not a corrupt line, so no copy of the file is kept aside.
    EXPECT_FALSE(Exists("InvalidRegistrationList.txt"));
}

TEST_F(ClientRegistrationListTest, SlotsAreRenumberedAtLoadAndRetiredSlotsAreReused) {
    std::uint32_t now = NowInSecondsForTest();
    // File slots are 5, 5 and 9; IDs 10 and 30 share slot 5.
    WriteList(ShortLine(30, "10.0.0.30", 5, now - 2 * kDay) + ShortLine(10, "10.0.0.10", 5, now) +
              ShortLine(20, "10.0.0.20", 9, now - 3 * kDay));
    auto list = Load();
    // Ordered by slot, equal slots by ID.
    EXPECT_EQ(Item(*list, 10).slot, 1u);
    EXPECT_EQ(Item(*list, 30).slot, 2u);
    EXPECT_EQ(Item(*list, 20).slot, 3u);

    // 30 and 20 are more than a day old: retired. A new computer takes the lowest retired slot, and
    // the retired item moves to the end.
    EXPECT_EQ(list->AssignSlot(40), 2u);
    // 30 moves to one past the highest slot in use, 3, so it gets 4.
    EXPECT_EQ(Item(*list, 30).slot, 4u);
    // A listed computer keeps its slot unless a lower one is free.
    EXPECT_EQ(list->AssignSlot(10), 1u);
    // Slot 2 is now held for 40, so no lower slot is free and 20 keeps 3.
    EXPECT_EQ(list->AssignSlot(20), 3u);

    // Registering with the slot AssignSlot gave keeps it.
    list->Register(40, 2, Registration(0, "10.0.0.40"));
    EXPECT_EQ(Item(*list, 40).slot, 2u);
}

TEST_F(ClientRegistrationListTest, ARegistrationKeepsTheNotificationStateAndRaisesTheSequence) {
    std::uint32_t old = NowInSecondsForTest() - 2 * kDay;
    // An own record with a sequence above the stored setting raises it at load.
    WriteList(FullLine(5, "10.0.0.5", 1, old, "0\t1\t12\t0\t0\t7\t40\t0\t19") +
              FullLine(6, "10.0.0.6", 2, old, "0\t0\t0\t0\t0\t9\t88\t0\t0"));
    auto list = Load();
    // Because 7 is this server, its recorded sequence 40, being above the stored 3, becomes the
    // sequence of this server.
    EXPECT_EQ(list->CopyServerSequences(), (std::map<std::uint32_t, std::uint64_t>{{7, 40}, {9, 88}}));

    ClientRegistrationData data = Registration(6, "10.0.0.55");
    data.regSequenceNumber = 4;
    data.wakeOnLAN = ParseWakeOnLANAdapterInfo("00-1a-2b-3c-4d-5e_10.0.0.0/8_10.0.0.55_1");
    // Registers 5 into slot 4 with parent 6; the expectations below show which old fields survive
    // and which the new data replaces.
    list->Register(5, 4, data);

    ClientRegistrationListItem item = Item(*list, 5);
    EXPECT_EQ(item.slot, 4u);
    EXPECT_EQ(item.updateSequence, 12u);
    EXPECT_EQ(item.resendMaximum, 19u);
    EXPECT_FALSE(item.resendPending);
    EXPECT_EQ(item.originServer, kThisServerID);
    // The origin becomes this server and the sequence rises by one from the 40 taken at load,
    // giving 41.
    EXPECT_EQ(item.originSequence, 41u);
    EXPECT_EQ(item.regSequenceNumber, 4u);
    EXPECT_EQ(item.subnet, ParseIPSubnet("10.0.0.0/8"));
    // The adapter text ends in 1, and the item is expected to be able to forward wake-on-LAN; its
    // subnet comes from the same text.
    EXPECT_TRUE(item.canForwardWoL);
    // The registration time is refreshed to now, allowing one second of clock tick between the
    // calls.
    EXPECT_GE(item.regTime, NowInSecondsForTest() - 1);
    EXPECT_EQ(list->CopyServerSequences()[kThisServerID], 41u);
    EXPECT_EQ(list->CountChildren(6), 1u);

    // Sets the pending flag and update sequence 30; with 10 passed as the third argument, the
    // resend maximum stays 19.
    list->MarkPendingNotification(5, 30, 10);
    item = Item(*list, 5);
    EXPECT_TRUE(item.resendPending);
    EXPECT_EQ(item.updateSequence, 30u);
    EXPECT_EQ(item.resendMaximum, 19u);
    list->SetPendingValue(5, 31);
    // An ID that is not listed is ignored without throwing and without adding an item.
    list->SetPendingValue(99, 31);  // not listed: nothing
    EXPECT_EQ(Item(*list, 5).updateSequence, 31u);
    EXPECT_FALSE(list->GetItem(99, item));

    list->WriteNow();
    // Writing hands this server's sequence, 41, to the store callback.
    EXPECT_EQ(m_storedSequence, 41u);
}

TEST_F(ClientRegistrationListTest, RoutesGoThroughTheChildOfThisRelayAndFallBackToTheComputer) {
    auto list = Load();
    // 50 is a relay child of this relay, 60 is under 50, 70 is a plain direct child, 80 and 90
    // name each other as parents, and 61 names an ID nobody registered.
    list->Register(50, 1, Registration(kOwnComputerID, "10.0.0.50", true));
    list->Register(60, 2, Registration(50, "10.0.0.60"));
    list->Register(70, 3, Registration(kOwnComputerID, "10.0.0.70"));
    list->Register(80, 4, Registration(90, "10.0.0.80"));
    list->Register(90, 5, Registration(80, "10.0.0.90", true));
    list->Register(61, 6, Registration(55, "10.0.0.61"));

    // A computer under a child relay is reached through that child relay's address.
    EXPECT_EQ(list->GetRoute(60), IPAddress(10, 0, 0, 50));
    EXPECT_EQ(list->GetRoute(70), IPAddress(10, 0, 0, 70));
    // The mutual parents form a loop; the route must still end, falling back to the computer's own
    // address.
    EXPECT_EQ(list->GetRoute(80), IPAddress(10, 0, 0, 80));  // 80 and 90 name each other
    EXPECT_EQ(list->GetRoute(61), IPAddress(10, 0, 0, 61));  // 55 is no registered computer
    // Children of this relay are 50 and 70; only 50 is a relay.
    EXPECT_EQ(list->CountChildren(kOwnComputerID), 2u);
    EXPECT_EQ(list->CountChildRelays(kOwnComputerID), 1u);
    try {
        // An unregistered ID throws instead of returning an address.
        list->GetRoute(999);
        FAIL();
    } catch (const ExceptionPL& error) {
        EXPECT_STREQ(error.what(), "Unknown client id");
    }

    RegistrationListSettings settings = Settings();
    settings.useRelayTreeForPings = false;
    // A separate file keeps this second list apart from the first list's file.
    settings.listLocation = At("other.txt");
    auto direct = Load(settings);
    direct->Register(50, 1, Registration(kOwnComputerID, "10.0.0.50", true));
    direct->Register(60, 2, Registration(50, "10.0.0.60"));
    // With the relay tree off, every route is the computer's own address, even under a child
    // relay.
    EXPECT_EQ(direct->GetRoute(60), IPAddress(10, 0, 0, 60));
}

TEST_F(ClientRegistrationListTest, ChildLimitsHoldWhileTheirWindowIsOpen) {
    RegistrationListSettings settings = Settings();
    // One child allowed, so one registration fills this relay.
    settings.maxChildCount = 1;
    auto list = Load(settings);
    EXPECT_TRUE(list->HasRoomForChild(kOwnComputerID, false));
    list->Register(50, 1, Registration(kOwnComputerID, "10.0.0.50"));
    // Limits are not applied until a count window is opened.
    EXPECT_TRUE(list->HasRoomForChild(kOwnComputerID, false));  // full, but no window yet
    list->StartChildCountWindow();
    EXPECT_FALSE(list->HasRoomForChild(kOwnComputerID, false));
    // Each parent is counted on its own: 50 has no children, so it still has room.
    EXPECT_TRUE(list->HasRoomForChild(50, false));

    // The relay check has its own window and still passes after the child window opened.
    EXPECT_TRUE(list->HasRoomForChild(kOwnComputerID, true));
    list->StartChildRelayCountWindow();
    // Once its window is open the relay check refuses, though no child relay is registered.
    EXPECT_FALSE(list->HasRoomForChild(kOwnComputerID, true));
}

TEST_F(ClientRegistrationListTest, TheExpirationPeriodDropsOnlyOldItemsAndNeverFutureOnes) {
    std::uint32_t now = NowInSecondsForTest();
    std::string young = ShortLine(1, "10.0.0.1", 1, now - 14 * kDay);
    std::string old = ShortLine(2, "10.0.0.2", 2, now - 16 * kDay);
    // A time ahead of the clock must never count as old.
    std::string future = ShortLine(3, "10.0.0.3", 3, now + 30 * kDay);  // the clock was set back
    for (std::uint32_t days : {0u, 1u}) {
        WriteList(young + old + future);
        RegistrationListSettings settings = Settings();
        settings.permanentExpirationPeriodDays = days;
        Load(settings)->WriteNow();
        std::string written = ReadList();
        // With period 0 nothing is dropped; with 1 the 16-day-old item 2 is expected to go while
        // the 14-day-old item 1 stays. The leading newline matches only a line that starts with
        // the ID.
        EXPECT_EQ(written.find("\n2\t") == std::string::npos, days == 1) << days;
        // The future item is kept under both periods.
        EXPECT_NE(written.find("\n3\t"), std::string::npos) << days;
        EXPECT_EQ(written.substr(0, 2), "1\t") << days;
    }
    // A future registration is not retired either: its slot stays its own.
    WriteList(future);
    // The future item is renumbered to slot 1 and is not retired, so a new computer gets slot 2
    // instead of taking slot 1.
    EXPECT_EQ(Load()->AssignSlot(9), 2u);
}

TEST_F(ClientRegistrationListTest, AListMissingBesideItsTemporaryFileIsTakenFromIt) {
    std::string content = ShortLine(5, "10.0.0.5", 1, NowInSecondsForTest());
    // Only the temporary file exists, as a write stopped between steps would leave it.
    WriteWholeFile(Path("~registrationlist.txt"), content);
    auto list = Load();
    EXPECT_EQ(Item(*list, 5).address, IPAddress(10, 0, 0, 5));
    // Loading takes the list from the temporary file, and the temporary file is gone afterwards.
    EXPECT_FALSE(Exists("~registrationlist.txt"));
}

TEST_F(ClientRegistrationListTest, AnUnreadableListIsMovedAsideAndTheNextLoadStartsEmpty) {
    // A directory at the list path makes reading the list fail.
    ASSERT_EQ(::mkdir(Path("registrationlist.txt").c_str(), 0700), 0);
    // The constructor throws, and the unreadable path is moved aside under the invalid-list name.
    EXPECT_ANY_THROW(Load());
    EXPECT_TRUE(Exists("InvalidRegistrationList.txt"));
    ListPL<ClientRegistrationListItem> items;
    // With the path moved aside, the next load finds no list and starts empty instead of failing
    // again.
    Load()->CopyItems(items);
    EXPECT_TRUE(items.IsEmpty());
}

TEST_F(ClientRegistrationListTest, AFailedWriteReportsTheListNotAvailableAndChangesNothing) {
    RegistrationListSettings settings = Settings();
    // The sequence store fails, so every write fails.
    settings.storeThisServerSequence = [](std::uint64_t) { throw ExceptionPL("registry refused"); };
    WriteList(ShortLine(5, "10.0.0.5", 1, NowInSecondsForTest()));
    std::string before = ReadList();
    auto list = Load(settings);
    list->Register(6, 2, Registration(0, "10.0.0.6"));
    try {
        list->WriteNow();
        FAIL();
    } catch (const ClientRegistrationListNotAvailable& error) {
        // The failure reaches the caller as ClientRegistrationListNotAvailable with this fixed
        // text, not as the callback's own exception.
        EXPECT_STREQ(error.what(), "Client Registration List not available at expected location.");
    }
    // The file still holds only item 5; registration 6 never reached it.
    EXPECT_EQ(ReadList(), before);
}

// A writer killed at any moment leaves the old list or the new one, whole.
TEST_F(ClientRegistrationListTest, AWriterKilledMidWriteLeavesACompleteList) {
    std::uint32_t now = NowInSecondsForTest();
    std::string original;
    // A thousand items make one write long enough for kills to land inside it; each slot equals
    // its ID.
    for (std::uint64_t id = 1; id <= 1'000; ++id) original += ShortLine(id, "10.0.0.1", id, now);
    WriteList(original);
    std::string rewritten;
    std::chrono::microseconds writeTime;
    {
        auto list = Load();
        auto start = std::chrono::steady_clock::now();
        // One timed write gives the scale for the kill delays and, read back, the canonical text
        // of these items.
        list->WriteNow();
        writeTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        rewritten = ReadList();  // the canonical form of the same items
    }
    int newListsSeen = 0;
    // Kills spread over the first writes of the child, whatever one write takes on this machine.
    for (int eighths : {0, 1, 3, 5, 8, 11, 14, 17, 20, 24}) {
        // Delays run from zero up to three times one write; for example eighths 12 would be one
        // and a half writes.
        auto delay = writeTime * eighths / 8;
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        // The child adds 100 items, signals once before its first write and once after it, then
        // writes again until it is killed.
        if (child == 0) {
            auto list = Load();
            for (std::uint64_t id = 30'001; id <= 30'100; ++id)
                list->Register(id, static_cast<std::uint32_t>(id), Registration(0, "10.0.0.2"));
            char signal = 1;
            // The child leaves by _exit on a failed signal and never returns into the test
            // framework.
            if (::write(ready[1], &signal, 1) != 1) ::_exit(1);
            list->WriteNow();
            if (::write(ready[1], &signal, 1) != 1) ::_exit(1);
            for (;;) list->WriteNow();
        }
        ASSERT_GT(child, 0);
        char signal = 0;
        // Waiting for the first byte makes sure the child has its 100 new items before the delay
        // starts.
        ASSERT_EQ(::read(ready[0], &signal, 1), 1);
        // The last kill comes after a whole write, however slow the machine: a new list must be seen.
        if (eighths == 24) {
            // The second byte comes only after a complete write, so this round is sure to find the
            // 1,100-item list.
            ASSERT_EQ(::read(ready[0], &signal, 1), 1);
        }
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);

        // Whatever moment the kill hit, the list loads without error and holds the old 1,000 items
        // or the new 1,100, nothing between, with no file moved aside.
        auto list = Load();
        ListPL<ClientRegistrationListItem> items;
        list->CopyItems(items);
        EXPECT_TRUE(items.Count() == 1'000u || items.Count() == 1'100u) << items.Count();
        if (items.Count() == 1'100u) ++newListsSeen;
        EXPECT_FALSE(Exists("InvalidRegistrationList.txt"));
        // The list is dropped before the file is put back, so the next round starts from the 1,000
        // canonical items.
        list.reset();
        WriteWholeFile(Path("registrationlist.txt"), rewritten);
    }
    // At least the last round must have seen the new list.
    EXPECT_GT(newListsSeen, 0);
}

TEST_F(ClientRegistrationListTest, InstallingAServerListSeedsTheSequencesOnlyWhenItIsValid) {
    // The server list file is read when the list is constructed.
    WriteWholeFile(Path("ReplicationServerList.xml"), "<L><S ServerID='3' ServerName='c'/></L>");
    auto list = Load();
    ReplicationServerList servers;
    list->GetReplicationServerList(servers);
    EXPECT_TRUE(servers.Contains(3));

    // ServerID 4 appears twice, which makes the received list invalid.
    WriteWholeFile(Path("received.xml"), "<L><S ServerID='4' ServerName='d'/><S ServerID='4' ServerName='e'/></L>");
    EXPECT_ANY_THROW(list->InstallReplicationServerList(At("received.xml")));
    list->GetReplicationServerList(servers);
    // A rejected install leaves the earlier list with server 3 in place.
    EXPECT_EQ(servers.GetServerIDs(), std::set<std::uint32_t>{3});
    // No sequences are seeded from a rejected list, and none exists yet for this server before it
    // registers anything.
    EXPECT_TRUE(list->CopyServerSequences().empty());

    WriteWholeFile(Path("received.xml"), "<L><S ServerID='4' ServerName='d'/><S ServerID='9' ServerName='e'/></L>");
    // This registration raises this server's sequence from the stored 3 to 4.
    list->Register(5, 1, Registration(0, "10.0.0.5"));
    list->InstallReplicationServerList(At("received.xml"));
    list->GetReplicationServerList(servers);
    EXPECT_EQ(servers.GetServerIDs(), (std::set<std::uint32_t>{4, 9}));
    // A valid install seeds each listed server with 0 and keeps this server's 4.
    EXPECT_EQ(list->CopyServerSequences(), (std::map<std::uint32_t, std::uint64_t>{{4, 0}, {kThisServerID, 4}, {9, 0}}));
}

// The process-wide list reads its location from the registry and is built again after a failure.
// It runs in a child process, which leaves without destroying the list.
TEST_F(ClientRegistrationListTest, TheProcessWideListIsBuiltAgainAfterAFailedConstruction) {
    TemporaryRegistry registry;
    // The registry names the list location that the process-wide list reads.
    ASSERT_EQ(RunKvrreg({"set", "HKLM\\Software\\Veltra\\Daruravidu Server\\ClientRegister",
                         "RegistrationList Location", "string", Path("registrationlist.txt")})
                  .exitStatus,
              0);
    // A directory at that location makes the first construction throw.
    ASSERT_EQ(::mkdir(Path("registrationlist.txt").c_str(), 0700), 0);
    pid_t child = ::fork();
    if (child == 0) {
        bool failedFirst = false;
        try {
            // The first call is expected to throw and leave no instance behind.
            ClientRegistrationList::Instance();
        } catch (const std::exception&) {
            failedFirst = true;
        }
        // The second call builds again; the failed load moved the directory aside, so this one
        // starts empty.
        ClientRegistrationList& list = ClientRegistrationList::Instance();
        list.Register(5, 1, Registration(0, "10.0.0.5"));
        list.WriteNow();
        ::_exit(failedFirst && &list == &ClientRegistrationList::Instance() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent sees the child's write: the file starts with item 5.
    EXPECT_EQ(ReadList().substr(0, 2), "5\t");
}

}  // namespace
