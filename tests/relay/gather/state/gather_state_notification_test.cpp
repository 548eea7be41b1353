// The gather state with the relay's real client notification: what it announces goes out through
// NotifyAllClients, whose local action of types 2 and 9 comes back into the gather state.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <thread>

#include "net/socket_system.h"
#include "relay/gather/many_version_list.h"
#include "relay/gather/state/gather_state_fixture.h"
#include "relay/register/client_register_configuration.h"
#include "relay/register/client_registration_list.h"
#include "relay/register/notification_routing.h"
#include "relay/register/registration_list_file.h"

namespace {

// kOwnID is the relay's own computer id, set in the registry and returned by reloadOwnComputerID.
// kClientID is the one client on the registration list, and kThisServer is the server id it
// registered with.
constexpr std::uint64_t kOwnID = 5;
constexpr std::uint64_t kClientID = 10;
constexpr std::uint32_t kThisServer = 3;

class GatherNotificationTest : public GatherStateTest {
  protected:
    // Starts the socket system, expecting success. The registry then gets the own computer id and
    // this server's id, and a one-line registration list names a single client registered now at
    // this server, so announcements go to two ids.
    GatherNotificationTest() {
        EXPECT_TRUE(SocketSystem::Instance().Start(0, 0, {}));
        ImportWithKvrreg("[HKLM\\Software\\Veltra\\DaruraviduClient\\GlobalOptions]\n\"ComputerID\"=dword:0000000" +
                         std::to_string(kOwnID) + "\n\n[HKLM\\Software\\Veltra\\DaruraviduClient\\Settings\\Client\\_"
                         "Daruravidu Server_ClientRegister_ThisServerID]\n\"value\"=\"" +
                         std::to_string(kThisServer) + "\"\n");
        ClientRegistrationListItem client;
        client.clientID = kClientID;
        client.address = ParseIPAddress("10.0.0.10");
        client.slot = 1;
        client.regTime = static_cast<std::uint32_t>(std::time(nullptr));
        client.originServer = kThisServer;
        WriteFile(m_folder / "registrationlist.txt", FormatRegistrationListLine(client));
        RegistrationListSettings settings;
        settings.listLocation = FileLocation((m_folder / "registrationlist.txt").c_str());
        settings.replicationServerListLocation = FileLocation((m_folder / "ReplicationServerList.xml").c_str());
        settings.thisServerID = kThisServer;
        settings.reloadOwnComputerID = [] { return kOwnID; };
        m_list = std::make_unique<ClientRegistrationList>(std::move(settings));
    }

    // Computer ID -> the queued pings (type, first argument, multi-value argument).
    std::map<std::uint64_t, std::vector<std::string>> Pings() {
        std::map<std::uint64_t, std::vector<std::string>> pings;
        // Takes up to 1000 batched records and expands each into its queued notifications, keyed
        // by target computer id. Each entry reads as "type argument multi-value argument", with 0
        // for an absent value, so a type 2 ping for version 9 reads "2 9 <list CRC>".
        for (const auto& [address, record] : m_dispatcher.TakeBatch(1000)) {
            for (const QueuedNotification& entry : record.Expand()) {
                const ClientNotification& n = entry.notification;
                pings[*n.computerID].push_back(std::to_string(entry.type) + " " + std::to_string(n.argument.value_or(0)) +
                                               " " + std::to_string(n.argument1MV.value_or(0)));
            }
        }
        return pings;
    }

    std::unique_ptr<ClientRegistrationList> m_list;
    PassingDownloadPings m_downloads;
    NotificationForwarder m_forwarder{m_stop};
    // Gives each computer id the address 10.0.0.<id>, with the id cast to a byte.
    NotificationDispatcher m_dispatcher{[](std::uint64_t id) { return IPAddress(10, 0, 0, static_cast<Byte>(id)); }};
    ClientCommandStore m_commands;
};

// Test labels: GatherNotificationTest tsan

}  // namespace

// The gather state sends with its lock released: the local action of the type 2 it sends takes that
// lock again (a deadlock would hang here).
TEST_F(GatherNotificationTest, ACommittedActionSiteIsAnnouncedOnce) {
    // Announcements reach clients only while the connection object lives; here it is kept until
    // the test ends.
    NotificationServices services{m_options, State(), m_downloads, m_forwarder, m_dispatcher, m_commands};
    GatherState::NotificationConnection connection = State().ConnectNotifications(services, m_list.get());

    // Queueing first gives the action site id 1 and marks it asked for; draining the queue means
    // the later check sees only what the local action adds.
    State().QueueSiteGatherRequest(kActionSite, SiteVersion());
    TakeQueue();
    const ManyVersionList list = ManyVersionFromText("3,0,17");
    // Committing version 9 with the list 3,0,17 sends a type 2 ping, carrying the version and the
    // list's CRC, to the relay's own id and to the client.
    State().SuccessfulSiteGather(1, "", 9, list, SiteVersion(), "/w/manymirror_1_9_1");

    const std::string ping = "2 9 " + std::to_string(ManyVersionCRC(list));
    EXPECT_EQ(Pings(), (std::map<std::uint64_t, std::vector<std::string>>{{kOwnID, {ping}}, {kClientID, {ping}}}));
    EXPECT_EQ(Logged("debug", "NotifyClients, "), std::vector<std::string>{"NotifyClients, GatherAction: " + kActionSite});
    // The local action saw the values the gather state already expects.
    EXPECT_EQ(Logged("debug", "NewSiteVersion, Not Queued Because Of VersionCRC match").size(), 1u);
    // The local action queued nothing, since the CRC it was given already matched the expected
    // one.
    EXPECT_TRUE(TakeQueue().empty());
    EXPECT_TRUE(Logged("critical", "NotifyClients").empty());

    // A site without a version list is announced with type 9 and its version, and its multi-value
    // argument is absent, so it reads as 0.
    State().QueueSiteGatherRequest(kUpdates, SiteVersion());
    State().SuccessfulSiteGather(2, "", 42, {}, SiteVersion(), "/w/daruravidumirror_2_42");
    const std::string hash = "9 42 0";
    EXPECT_EQ(Pings(), (std::map<std::uint64_t, std::vector<std::string>>{{kOwnID, {hash}}, {kClientID, {hash}}}));
}

// A type 2 announcement from the parent whose CRC the state does not expect is turned by the local
// action into a gather request for the action site, and it is not passed on as a ping.
TEST_F(GatherNotificationTest, ANewActionSiteVersionFromTheParentQueuesAGatherInsteadOfPinging) {
    NotificationServices services{m_options, State(), m_downloads, m_forwarder, m_dispatcher, m_commands};
    GatherState::NotificationConnection connection = State().ConnectNotifications(services, m_list.get());
    State().QueueSiteGatherRequest(kActionSite, SiteVersion());
    TakeQueue();
    State().SuccessfulSiteGather(1, "", 9, ManyVersionFromText("3"), SiteVersion(), "/w/manymirror_1_9_1");
    // Discards the announcement of the commit above, so the later check starts from an empty
    // batch.
    Pings();

    ClientRegisterConfiguration configuration(kClientRegisterComponent);
    // The notification's CRC of 77 differs from the committed list's CRC, and it is the value the
    // queued request then carries.
    EXPECT_EQ(NotifyAllClients(configuration, *m_list, ClientNotification(2, 10, 77u), 0, "", kThisServer, services), 0u);
    EXPECT_EQ(TakeQueue(), std::vector<std::string>{kActionSite + " (CRC: 77)"});
    EXPECT_TRUE(Pings().empty());
}

// Once the connection object is destroyed at the end of the block, a commit still succeeds, but
// its type 9 notification is dropped and logged as critical.
TEST_F(GatherNotificationTest, WithoutAConnectionANotificationIsDropped) {
    {
        NotificationServices services{m_options, State(), m_downloads, m_forwarder, m_dispatcher, m_commands};
        GatherState::NotificationConnection connection = State().ConnectNotifications(services, m_list.get());
    }
    State().QueueSiteGatherRequest(kUpdates, SiteVersion());
    State().SuccessfulSiteGather(1, "", 42, {}, SiteVersion(), "/w/daruravidumirror_1_42");
    EXPECT_TRUE(Pings().empty());
    EXPECT_EQ(Logged("critical", "NotifyClients: "),
              std::vector<std::string>{"NotifyClients: client notification is not running; notification of type 9 "
                                       "dropped"});
}

// Gathers reporting and announcing, the parent's announcements coming back in, and requests being
// queued and popped, all at once: every call takes the one lock, none waits for another.
TEST_F(GatherNotificationTest, ReportsAnnouncementsAndRequestsRunTogether) {
    // Three threads run 40 rounds each. One commits action site gathers, one feeds in
    // announcements from the parent, and one queues, pops and completes requests. A deadlock would
    // hang join, and races on the shared lock are what the tsan label targets.
    NotificationServices services{m_options, State(), m_downloads, m_forwarder, m_dispatcher, m_commands};
    GatherState::NotificationConnection connection = State().ConnectNotifications(services, m_list.get());
    State().QueueSiteGatherRequest(kActionSite, SiteVersion());
    State().QueueSiteGatherRequest(kUpdates, SiteVersion());
    TakeQueue();
    constexpr std::uint32_t kRounds = 40;
    std::vector<std::thread> threads;
    threads.emplace_back([this] {
        // Each round's list is the single number round, so every commit is newer than the one
        // before and the final committed version equals kRounds.
        for (std::uint32_t round = 1; round <= kRounds; ++round)
            State().SuccessfulSiteGather(1, "", round, ManyVersionFromRange(std::vector<std::uint32_t>{round}),
                                         SiteVersion(), "/w/manymirror_1");
    });
    threads.emplace_back([this] {
        // Announced CRCs run from 1001 to 1040, which the committed lists need not match, so these
        // calls may queue action site gathers alongside the third thread's requests.
        for (std::uint32_t round = 1; round <= kRounds; ++round) State().NewActionSiteVersion(1000 + round, true);
    });
    threads.emplace_back([this] {
        for (std::uint32_t round = 1; round <= kRounds; ++round) {
            State().QueueSiteGatherRequest(kUpdates, SiteVersion::Integral(round));
            // Whatever request is popped, for the action site or for Updates, is reported as
            // gathered at the same version, which ends that site's pending state.
            if (std::optional<SiteGatherParams> request = State().PopQueuedRequest())
                State().GatheredSameVersion(request->siteID, request->expectedVersion, "");
        }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(State().GetCommittedVersion(kActionSite), kRounds);
    EXPECT_FALSE(Pings().empty());
}
