/*
 * Tests how a relay decides registration requests: each test builds a RegistrationRequest, passes
 * it to HandleRegistrationRequest, and checks the reply written to a recording writer, whether the
 * scripted parent on loopback was asked, what that parent received, the registration list and the
 * log. Settings live in a temporary registry and are changed with kvrreg imports; the constructor
 * sets this relay's computer ID to 5, the parent URL to m_parent and the UDP port to 52999. The
 * cases cover version, hop and deployment checks, forwarding and passing on the parent's answers,
 * local child limits, missing, unreachable and malformed parents, moving this relay to a parent
 * named by the local agent under a gate flag and a lock, stopping a hung forward, and rewriting
 * the parent URLs.
 */
#include "relay/register/registration_decision.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/const_data_reader.h"
#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "net/socket_system.h"
#include "foundation/process_setup.h"
#include "net/url_info.h"
#include "relay/register/registration_forwarding.h"
#include "relay/register/registration_request.h"
#include "relay/register/registration_test_support.h"
#include "support/captured_log.h"
#include "support/client_settings.h"
#include "support/kvrreg_runner.h"
#include "support/loopback_sockets.h"
#include "support/scripted_http_server.h"
#include "support/temporary_registry.h"

namespace {

// The same path serves requests to this relay and forwards to the parent, so the expected request
// lines start with it.
constexpr const char* kPath = "/cgi-bin/vtdaruravidu/clientregister.exe";
// This relay's computer ID as imported in the constructor; forwarded direct children carry it as
// ParentID.
constexpr std::uint64_t kOwnID = 5;
// An adapter whose address is the remote client's; the direct-child test expects this one to be
// picked and sent on.
const std::string kAdapter = "00-1a-2b-3c-4d-5e_127.0.0.0/8_127.0.0.10_1";
// An adapter on another subnet, which is not sent on for a direct child.
const std::string kOtherAdapter = "00-1a-2b-3c-4d-5f_10.0.0.0/8_10.1.2.3_0";

std::string AgentServer1(const std::string& value) {
    return "[HKLM\\Software\\Veltra\\DaruraviduClient\\Settings\\Client\\__Relay_Control_Server1]\n\"value\"=\"" +
           value + "\"\n\n";
}

std::string BaseURL(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// A parent that grants computer ID 1234, slot 7, sending its own UDP port, version and Date.
ScriptedHTTPServer::Reply GrantingParent(const std::string&) {
    // The grant's header sends UDP port 40000; the relay is expected to replace it with its own
    // 52999 in both header and body.
    return {MakeHTTPReply("Success\r\n1234\r\n7\r\n40000\r\n9.1.0.0\r\n",
                          "Date: Thu, 10 Dec 2026 01:02:03 GMT\r\nx-veltra-server: 1;http://root:52311/\r\n"
                          "x-veltra-itclient-computerid: 1234,7,40000,1,11,12\r\n")};
}

// The query of a request the parent received, decoded enough to look for pairs.
std::string RequestLine(const ScriptedHTTPServer::Exchange& exchange) {
    // The request line holds method, path with query and HTTP version, so expectations that end a
    // query with a space also prove nothing follows it.
    return exchange.request.substr(0, exchange.request.find("\r\n"));
}

struct Served {
    // False is expected for error replies such as an unreachable parent.
    bool served = false;     // the dispatch's answer: false for an error reply
    // Judged by new exchanges at m_parent only; tests that point at other parents count those
    // parents' exchanges themselves.
    bool forwarded = false;  // the parent was asked
    std::string reply;
    // The body is what follows the blank line that ends the head.
    std::string Body() const { return reply.substr(reply.find("\r\n\r\n") + 4); }
    bool Has(const std::string& text) const { return reply.find(text) != std::string::npos; }
};

class RegistrationDecisionTest : public ::testing::Test {
  protected:
    RegistrationDecisionTest() {
        // The socket system is started before any socket is used.
        EXPECT_TRUE(SocketSystem::Instance().Start(0, 0, {}));
        // Own ID, parent URL and UDP port; tests import more settings later to add or override
        // values.
        ImportWithKvrreg("[HKLM\\Software\\Veltra\\DaruraviduClient\\GlobalOptions]\n\"ComputerID\"=dword:00000005\n\n" +
                         ClientRegisterSetting("ParentRelayURL", BaseURL(m_parent.Port()) + kPath) +
                         ClientRegisterSetting("UDPMessagePort", "52999"));
    }

    Served Serve(const std::string& query, const IPAddress& client, std::optional<std::string> userAgent = {},
                 const std::string& method = "GET") {
        // Writer, empty body and stop functor are made fresh for each call, so replies never mix
        // between calls.
        RecordingClientWriter writer;
        ConstDataReader body{ConstData(std::string_view())};
        // Built on each call, so settings a test imports just before are read.
        const ClientRegisterConfiguration configuration(kClientRegisterComponent);
        EventStopFunctor stop(m_stop);
        RegistrationRequest request{.writer = writer,
                                    .body = body,
                                    .configuration = configuration,
                                    .list = m_list.List(),
                                    .url = std::string(kPath) + "?" + query,
                                    .method = method,
                                    .clientAddress = client,
                                    .userAgent = std::move(userAgent),
                                    .log = m_log,
                                    .stop = stop,
                                    .relayConfiguration = m_options,
                                    .notifications = m_notifications.Services(),
                                    .stopEvent = &m_stop,
                                    .siteGatherURL = m_siteGatherURL};
        // The count before the call lets forwarded reflect this call alone.
        std::size_t asked = m_parent.Exchanges().size();
        Served served;
        served.served = HandleRegistrationRequest(request);
        served.forwarded = m_parent.Exchanges().size() > asked;
        served.reply = writer.reply;
        return served;
    }

    // Members are built in declaration order, so the temporary registry exists before the
    // constructor imports into it, and m_options before m_notifications, which uses it.
    TemporaryRegistry m_registry;
    ScriptedHTTPServer m_parent{GrantingParent};
    GatherOptionsManager m_options;
    StandInNotifications m_notifications{m_options};
    Event m_stop;
    ListInFolder m_list;
    RecordingLogFunctor m_log;
    // Empty by default; tests that check the deployment or the version page set it to give a
    // gather URL.
    std::function<std::string()> m_siteGatherURL;
};

const IPAddress kRemote(127, 0, 0, 10);

}  // namespace

// This relay is 8.0.627.0; versions compare over the parts both have.
TEST_F(RegistrationDecisionTest, TheClientsMinimumRelayVersion) {
    const struct {
        const char* minimum;
        bool accepted;
    } cases[] = {
        {"8.0.628", false}, {"8.0.627.0.1", true}, {"8.1", false}, {"8.0", true},
        {"8.0.627.0", true}, {"8.0.627.1", false}, {"7.99", true},
    };
    for (const auto& c : cases) {
        Served served = Serve("RequestType=RegisterMe&MinRelayVersion=" + std::string(c.minimum), kRemote);
        // An accepted request reaches the parent; a refused one is answered here.
        EXPECT_EQ(served.forwarded, c.accepted) << c.minimum;
        if (!c.accepted) {
            EXPECT_EQ(served.Body(), "RelayRejectClient\r\nThis relay has version 8.0.627.0, which does not meet the "
                                     "version required by the client.\r\n")
                << c.minimum;
        }
    }
}

TEST_F(RegistrationDecisionTest, HopLimitsApplyToClientsOtherThanTheLocalOne) {
    // Limits of 3 for minimum hops and 6 for maximum hops.
    ImportWithKvrreg(ClientRegisterSetting("MinHopEstimateLimit", "3") + ClientRegisterSetting("MaxHopEstimateLimit", "6"));
    const std::string refusal =
        "RelayRejectClient\r\nThis relay only accepts clients with minhop counts <= 3 and maxhop counts <= 6\r\n";
    const struct {
        const char* hops;
        IPAddress client;
        bool accepted;
    } cases[] = {
        {"MinHops=4", IPAddress(127, 0, 0, 2), false}, {"MinHops=4", IPAddress(127, 0, 0, 1), true},
        {"MinHops=3", IPAddress(127, 0, 0, 2), true},  {"MaxHops=7", IPAddress(127, 0, 0, 2), false},
        {"MaxHops=7", IPAddress(127, 0, 0, 1), true},  {"MinHops=0&MaxHops=6", IPAddress(127, 0, 0, 2), true},
    };
    for (const auto& c : cases) {
        // RegisterMe60 requests go through the same hop check.
        Served served = Serve("RequestType=RegisterMe60&" + std::string(c.hops), c.client);
        EXPECT_EQ(served.forwarded, c.accepted) << c.hops << " " << FormatIPAddress(c.client).View();
        if (!c.accepted) {
            EXPECT_EQ(served.Body(), refusal);
            // The refusal also sets the status header, not only the body.
            EXPECT_TRUE(served.Has("x-veltra-clientregister-status: RelayRejectClient\r\n"));
        }
    }
}

TEST_F(RegistrationDecisionTest, ARootOfAnotherDeploymentIsRefusedExactly) {
    // The host here is written with a capital R.
    m_siteGatherURL = [] { return std::string("http://Root.example:52311/cgi-bin/vtdaruravidu/gather.exe"); };
    const struct {
        const char* root;
        IPAddress client;
        bool accepted;
    } cases[] = {
        {"http://root.example:52311", kRemote, false},
        {"http://Root.example:52311", kRemote, true},
        {"", kRemote, true},
        {"http://root.example:52311", IPAddress(127, 0, 0, 1), true},
    };
    for (const auto& c : cases) {
        Served served = Serve("RequestType=InvalidateAndReRegisterMe&Root=" + std::string(c.root), c.client);
        EXPECT_EQ(served.forwarded, c.accepted) << c.root;
        if (!c.accepted) {
            EXPECT_EQ(served.Body(), "RelayRejectClient\r\nError: Different Deployment.\r\n");
        }
    }
    // Only the local mismatch is logged; remote refusals add no log line.
    ASSERT_EQ(m_log.lines.size(), 1u);
    EXPECT_EQ(m_log.lines[0], "Local client appears to have mismatched root server URL, allowing registration anyway.");

    m_siteGatherURL = [] { return std::string(); };
    // With no known gather URL there is nothing to compare, so any root passes.
    EXPECT_TRUE(Serve("RequestType=RegisterMe&Root=http://elsewhere:1", kRemote).forwarded)
        << "without a known deployment nothing is refused";
}

// A direct child is forwarded with this relay as its parent and its own adapter; it gets the
// parent's grant with this relay's UDP port, the parent's version and one Date line.
TEST_F(RegistrationDecisionTest, ADirectChildIsForwardedAndRecorded) {
    ImportWithKvrreg(ClientRegisterSetting("MaxChildCount", "40"));
    // Two adapters are sent; only the one whose address is the client's is expected in the forward
    // and the reply.
    Served served = Serve("RequestType=RegisterMe&ClientVersion=9.0&AdapterInfo=" + kOtherAdapter +
                              "&AdapterInfo=" + kAdapter,
                          kRemote, "Mozilla");
    EXPECT_TRUE(served.forwarded) << served.reply;

    std::vector<ScriptedHTTPServer::Exchange> exchanges = m_parent.Exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    std::string requestLine = RequestLine(exchanges[0]);
    // The forward adds ParentID=5 and MaxChildren=40 after the client's pairs and sends the chosen
    // adapter with its slash encoded as %2f.
    EXPECT_NE(requestLine.find(std::string(kPath) + "?RequestType=RegisterMe&ClientVersion=9.0&ParentID=5&MaxChildren=40"
                                                    "&AdapterInfo=00-1a-2b-3c-4d-5e_127.0.0.0%2f8_127.0.0.10_1 "),
              std::string::npos)
        << requestLine;
    // The forward names the relay as its user agent, not the client's.
    EXPECT_NE(exchanges[0].request.find("User-Agent: KVRRelay\r\n"), std::string::npos);

    // The port field becomes this relay's 52999, the version comes from the parent, this relay
    // adds its own version and the chosen adapter, and the parent's Date and server lines follow.
    EXPECT_TRUE(served.Has("x-veltra-clientregister-status: Success\r\n"
                           "x-veltra-itclient-computerid: 1234,7,52999,1,11,12\r\n"
                           "x-veltra-clientregister-version: 9.1.0.0\r\n"
                           "x-veltra-localrelay-version: 8.0.627.0\r\n"
                           "x-kvr-wakeonlan-adapterinfo: " + kAdapter + "\r\n"
                           "Date: Thu, 10 Dec 2026 01:02:03 GMT\r\n"
                           "x-veltra-server: 1;http://root:52311/\r\n"))
        << served.reply;
    // The first Date line is the parent's, so this relay adds none of its own.
    EXPECT_EQ(served.reply.find("Date: "), served.reply.find("Date: Thu, 10 Dec 2026")) << "the parent's Date is the only one";
    // The body repeats the grant with the new port, then the last three fields of the header and
    // the adapter.
    EXPECT_EQ(served.Body(), "Success\r\n1234\r\n7\r\n52999\r\n9.1.0.0\r\n1\r\n11\r\n12\r\n" + kAdapter + "\r\n");

    // The granted ID is recorded as a direct child at the client's address.
    ClientRegistrationListItem item = m_list.Item(1234);
    EXPECT_EQ(item.parentID, kOwnID);
    EXPECT_FALSE(item.relayAddress);
    EXPECT_EQ(item.address, kRemote);
}

TEST_F(RegistrationDecisionTest, ARegistrationFromAChildRelayPassesThroughUnchanged) {
    ImportWithKvrreg(ClientRegisterSetting("MaxChildCount", "40"));
    // A client that already names a parent and sends a relay user agent is forwarded unchanged.
    EXPECT_TRUE(Serve("RequestType=RegisterMe&ParentID=77&MaxChildren=3&AdapterInfo=" + kOtherAdapter, kRemote,
                      "kvrrelay/8.0")
                    .forwarded);
    std::string requestLine = RequestLine(m_parent.Exchanges().at(0));
    EXPECT_NE(requestLine.find("?RequestType=RegisterMe&ParentID=77&MaxChildren=3&AdapterInfo="), std::string::npos)
        << requestLine;
    // This relay must not add itself as parent.
    EXPECT_EQ(requestLine.find("ParentID=5"), std::string::npos);
    ClientRegistrationListItem item = m_list.Item(1234);
    EXPECT_EQ(item.parentID, 77u);
    // The recorded parent is the one the request named, and the item is marked as reached through
    // the child relay.
    EXPECT_TRUE(item.relayAddress) << "reached through the child relay";
}

TEST_F(RegistrationDecisionTest, TheParentsRefusalsArePassedOn) {
    const struct {
        std::string parentHeaders;
        std::string headers;
        std::string body;
    } cases[] = {
        {"x-veltra-clientregister-status: Invalid Sequence Number\r\n",
         "x-veltra-clientregister-status: Invalid Sequence Number\r\nx-veltra-clientregister-version: 8.0.627.0\r\n"
         "Date: Thu, 10 Dec 2026 01:02:03 GMT\r\n",
         "Invalid Sequence Number\r\n"},
        {"x-veltra-clientregister-toomanychildren: 12\r\n",
         "x-veltra-clientregister-status: RelayRejectClient\r\nx-veltra-clientregister-version: 8.0.627.0\r\n"
         "x-veltra-clientregister-toomanychildren: 12\r\nDate: Thu, 10 Dec 2026 01:02:03 GMT\r\n",
         "RelayRejectClient\r\nTooManyChildren\r\n12\r\n"},
        {"x-veltra-clientregister-toomanychildrelays: 4\r\n",
         "x-veltra-clientregister-toomanychildrelays: 4\r\nDate: Thu, 10 Dec 2026 01:02:03 GMT\r\n",
         "RelayRejectClient\r\nTooManyChildRelays\r\n4\r\n"},
    };
    for (const auto& c : cases) {
        // Each case gets its own parent, which is gone when the iteration ends.
        ScriptedHTTPServer parent([&](const std::string&) {
            return ScriptedHTTPServer::Reply{MakeHTTPReply("", "Date: Thu, 10 Dec 2026 01:02:03 GMT\r\n" + c.parentHeaders)};
        });
        // Points the configuration at this case's parent; the next case overrides it again.
        ImportWithKvrreg(ClientRegisterSetting("ParentRelayURL", BaseURL(parent.Port()) + kPath));
        Served served = Serve("RequestType=RegisterMe&ParentID=77", kRemote);
        EXPECT_TRUE(served.Has(c.headers)) << served.reply;
        // The parent is asked exactly once per request.
        EXPECT_EQ(parent.Exchanges().size(), 1u);
        EXPECT_EQ(served.Body(), c.body);
    }
}

// After the parent's TooManyChildren, this relay's own count answers for ChildCountTestPeriod; the
// server line is left out while this server is not in the replication list.
TEST_F(RegistrationDecisionTest, ALocalChildCountRefusalDoesNotAskTheParent) {
    // One child allowed, so the first grant fills this relay.
    ImportWithKvrreg(ClientRegisterSetting("MaxChildCount", "1"));
    EXPECT_TRUE(Serve("RequestType=RegisterMe", kRemote).forwarded);  // child 1234 of this relay
    {
        ScriptedHTTPServer full([](const std::string&) {
            return ScriptedHTTPServer::Reply{MakeHTTPReply("", "x-veltra-clientregister-toomanychildren: 9\r\n")};
        });
        ImportWithKvrreg(ClientRegisterSetting("ParentRelayURL", BaseURL(full.Port()) + kPath));
        // The parent's refusal is passed on with the parent's count and opens the local counting
        // window.
        EXPECT_EQ(Serve("RequestType=RegisterMe", kRemote).Body(), "RelayRejectClient\r\nTooManyChildren\r\n9\r\n");
        EXPECT_EQ(full.Exchanges().size(), 1u);
    }
    // While that window is open the relay's own count, one child against a limit of 1, answers the
    // request without asking a parent.
    Served local = Serve("RequestType=RegisterMe", kRemote);
    EXPECT_FALSE(local.forwarded);
    EXPECT_EQ(local.Body(), "RelayRejectClient\r\nTooManyChildren\r\n1\r\n");
    // The reply leaves out the server line, which comes from the parent.
    EXPECT_FALSE(local.Has("x-veltra-server")) << local.reply;
    EXPECT_EQ(m_parent.Exchanges().size(), 1u);
}

TEST_F(RegistrationDecisionTest, WithoutAParentTheRegistrationIsRefusedAtOnceAndLogged) {
    CapturedLog log;
    const std::string refusal = "\r\nError: no parent relay configured\r\n";
    // Deleting the parent URL setting leaves the configuration's loopback default.
    RunKvrreg({"delete", "HKLM\\Software\\Veltra\\DaruraviduClient\\Settings\\Client\\_Daruravidu "
                         "Server_ClientRegister_ParentRelayURL"});
    const ClientRegisterConfiguration configuration(kClientRegisterComponent);
    // The default points at this machine, which cannot be its own parent.
    ASSERT_EQ(configuration.GetParentRelayURL(), "http://127.0.0.1:52311/cgi-bin/vtdaruravidu/clientregister.exe");
    // The refusal body starts with an empty line, with no status word.
    EXPECT_EQ(Serve("RequestType=RegisterMe", kRemote).Body(), refusal);

    for (const char* own : {"http://127.0.0.1:52311", "http://localhost:52311", "http://127.0.0.7:52311"}) {
        ImportWithKvrreg(ClientRegisterSetting("ParentRelayURL", std::string(own) + kPath));
        Served served = Serve("RequestType=RegisterMe", kRemote);
        EXPECT_FALSE(served.forwarded) << own;
        EXPECT_EQ(served.Body(), refusal) << own;
    }
    EXPECT_EQ(m_parent.Exchanges().size(), 0u);
    // Four refusals give one log line, so repeats are held back.
    EXPECT_EQ(log.LinesStartingWith("critical: Registration refused: no parent relay configured").size(), 1u)
        << "at most once a minute";
}

TEST_F(RegistrationDecisionTest, AnUnreachableParentIsAnErrorToTheClientAndLogged) {
    CapturedLog log;
    // A port nothing listens on, so connecting fails.
    std::string url = BaseURL(ClosedLoopbackPort()) + kPath;
    ImportWithKvrreg(ClientRegisterSetting("ParentRelayURL", url));
    Served served = Serve("RequestType=RegisterMe", kRemote);
    // A failed forward is an error reply, not a served one.
    EXPECT_FALSE(served.served);
    EXPECT_EQ(served.Body(), "\r\nError: (ForwardRegisterMe)\r\nHttp_err_SOCKET_CONNECT\r\n");
    // The second failure is not logged again.
    Serve("RequestType=RegisterMe", kRemote);
    std::vector<std::string> lines = log.LinesStartingWith("critical: Registration forward to parent ");
    ASSERT_EQ(lines.size(), 1u) << "at most once a minute";
    // The log line names the parent URL and the connect error.
    EXPECT_NE(lines[0].find(url + " failed: Http_err_SOCKET_CONNECT"), std::string::npos) << lines[0];
}

TEST_F(RegistrationDecisionTest, TheParentsBadAnswerIsAnErrorWithTheAnswer) {
    ScriptedHTTPServer parent([](const std::string&) {
        // The computer ID header has only two fields, so the port field is missing.
        return ScriptedHTTPServer::Reply{MakeHTTPReply("details", "x-veltra-itclient-computerid: 1234,5\r\n")};
    });
    ImportWithKvrreg(ClientRegisterSetting("ParentRelayURL", BaseURL(parent.Port()) + kPath));
    std::string body = Serve("RequestType=RegisterMe", kRemote).Body();
    // A start-of-string search: the body must begin with the error, followed by the parent's whole
    // reply from its status line.
    EXPECT_EQ(body.rfind("\r\nError: (ForwardRegisterMe)\r\nBadly formatted x-veltra-itclient-computerid header in "
                         "response from parent relay server.  UDPPort is missing.\r\nThe parent relay's response was as "
                         "follows:\r\nHTTP/1.0 200 OK",
                         0),
              0u)
        << body;
    EXPECT_NE(body.find("details\r\n"), std::string::npos) << "the body follows the head";
    // A malformed grant records no child.
    EXPECT_EQ(m_list.List().CountChildren(kOwnID), 0u);
}

// The local agent brings a new parent: the registration goes there with IsRelay=1 and every adapter,
// and the parent settings follow it, and so does whoever is connected to hear of it.
TEST_F(RegistrationDecisionTest, ALoopbackRegistrationWithServer1MovesThisRelayToTheNewParent) {
    ScriptedHTTPServer newParent(GrantingParent);
    std::string base = BaseURL(newParent.Port());
    std::vector<std::string> toldParents;
    // Records each base the parent-change listeners are told about while this connection lives.
    const ParentChangeConnection parentChange([&](const std::string& newBase) { toldParents.push_back(newBase); });
    // The old PostResults URL gives a path that is kept while the host is replaced.
    ImportWithKvrreg(AgentServer1(base) +
                     NamedSetting("KVRRelay", "PostResults", "ParentRelayURL",
                                  "http://old:52311/cgi-bin/vtdaruravidu/PostResults.exe"));
    Served served = Serve("RequestType=RegisterMe&AdapterInfo=" + kAdapter + "&AdapterInfo=" + kOtherAdapter,
                          IPAddress(127, 0, 0, 1));
    EXPECT_TRUE(served.served);
    // The old parent is not asked at all.
    EXPECT_EQ(m_parent.Exchanges().size(), 0u);
    ASSERT_EQ(newParent.Exchanges().size(), 1u);
    std::string requestLine = RequestLine(newParent.Exchanges()[0]);
    // A takeover sends every adapter, in the client's order, and adds IsRelay=1.
    EXPECT_NE(requestLine.find(std::string(kPath) + "?RequestType=RegisterMe&AdapterInfo=00-1a-2b-3c-4d-5e_127.0.0.0%2f8"
                                                    "_127.0.0.10_1&AdapterInfo=00-1a-2b-3c-4d-5f_10.0.0.0%2f8_10.1.2.3_0"
                                                    "&IsRelay=1 "),
              std::string::npos)
        << requestLine;
    // The gate flag is clear again once the takeover ends.
    EXPECT_FALSE(RegistrationUpdateInProgress().load());

    KvrregRun exported = RunKvrreg({"export"});
    ASSERT_EQ(exported.exitStatus, 0) << exported.err;
    // Each parent URL now uses the new base, each with its own path.
    for (const std::string& expected : {base + "/cgi-bin/vtdaruravidu/clientregister.exe",
                                        base + "/cgi-bin/vtdaruravidu/PostResults.exe",
                                        base + "/vtmirror/downloads/",
                                        base + "/cgi-bin/vtdaruravidu/KVRGatherMirror.exe"})
        EXPECT_NE(exported.out.find("\"" + expected + "\""), std::string::npos) << expected << "\n" << exported.out;
    EXPECT_NE(exported.out.find("_KVRRelay_UploadManager_ParentRelayHost]\n\"value\"=\"" + base + "\""),
              std::string::npos);
    // Listeners are told once, with the new base.
    EXPECT_EQ(toldParents, std::vector<std::string>{base});
}

TEST_F(RegistrationDecisionTest, TheGateRefusesRegistrationsWhileANewParentIsTakenOver) {
    // Holds the gate as a takeover in progress would.
    MakeFlagTrueInScope gate(RegistrationUpdateInProgress());
    Served served = Serve("RequestType=RegisterMe", kRemote);
    EXPECT_FALSE(served.forwarded);
    // Refused at once, with its own message and no status word.
    EXPECT_EQ(served.Body(), "\r\nRelay is temporarily rejecting registration requests as it updates its parent "
                             "registration information.\r\n");
    EXPECT_EQ(m_parent.Exchanges().size(), 0u);
}

TEST(MakeFlagTrueInScope, PutsTheFormerValueBack) {
    for (bool former : {false, true}) {
        std::atomic<bool> flag{former};
        {
            // The guard sets the flag whatever it held before.
            MakeFlagTrueInScope guard(flag);
            EXPECT_TRUE(flag.load());
        }
        // Leaving the scope restores the earlier value, including true.
        EXPECT_EQ(flag.load(), former);
    }
}

TEST_F(RegistrationDecisionTest, AStopEndsAForwardToAParentThatNeverAnswers) {
    // Accepts connections but never answers, so only the stop can end the forward.
    SilentTCPListener silent;
    ImportWithKvrreg(ClientRegisterSetting("ParentRelayURL", BaseURL(silent.Port()) + kPath));
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The stop event is set after 200 milliseconds.
        m_stop.Set();
    });
    auto start = std::chrono::steady_clock::now();
    Served served = Serve("RequestType=RegisterMe", kRemote);
    auto elapsed = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_FALSE(served.served);
    // The forward must end within a second of the stop.
    EXPECT_LT(elapsed, std::chrono::seconds(1) + std::chrono::milliseconds(200));
}

TEST_F(RegistrationDecisionTest, TheVersionPageNamesTheDeploymentsGatherURL) {
    m_siteGatherURL = [] { return std::string("http://root.example:52311/cgi-bin/vtdaruravidu/gather.exe"); };
    // The method is given in lower case and is still accepted.
    Served served = Serve("RequestType=Version", kRemote, {}, "get");
    EXPECT_TRUE(served.served);
    // The Date line is stripped because it changes from run to run; the gather URL is named in a
    // header.
    EXPECT_EQ(WithoutDate(served.reply),
              PlainTextReply("\r\nClientRegister\r\nVersion 8.0.627.0\r\n",
                             "Server: VeltraHTTPServer/8.0.627.0\r\nx-veltra-clientregister-version: 8.0.627.0\r\n"
                             "x-mendle-site-gather-url: http://root.example:52311/cgi-bin/vtdaruravidu/gather.exe\r\n"));
}

// A second takeover that passed the gate while the first was starting is refused under the lock.
TEST_F(RegistrationDecisionTest, ATakeoverThatFindsAnotherUnderWayIsRefused) {
    // The first relay server makes a loopback registration a takeover.
    ImportWithKvrreg(AgentServer1(BaseURL(m_parent.Port())));
    CapturedLog log;
    // Holding the registration lock makes the takeover wait after passing the gate.
    CriticalSectionLock held = LockCriticalSection(ClientRegistrationLock());
    Served served;
    std::thread request([&] { served = Serve("RequestType=RegisterMe", IPAddress(127, 0, 0, 1)); });
    // Gives the request thread time to pass the gate and block on the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        // Another takeover is marked as under way before the lock is released.
        MakeFlagTrueInScope other(RegistrationUpdateInProgress());
        // Assigning an empty lock releases the held one, so the request goes on and finds the flag
        // set.
        held = CriticalSectionLock();
        // The flag stays set until the request has finished.
        request.join();
    }
    EXPECT_EQ(served.Body(), "\r\nAll registrations rejected.  Server is checking new configuration received from "
                             "another client on 127.0.0.1.\r\n");
    EXPECT_FALSE(served.forwarded);
    // The refusal logs one requirement failure.
    EXPECT_EQ(log.LinesStartingWith("critical: REQUIREMENT FAILURE: ").size(), 1u);
}

// All four URLs are checked before any is written: one without a path leaves every one as it was.
TEST_F(RegistrationDecisionTest, AParentURLThatCannotBeRewrittenChangesNone) {
    // A parent URL with no path cannot take a new base.
    ImportWithKvrreg(NamedSetting("KVRGather", "Comm", "ParentRelayURL", "http://old.example"));
    const std::string before = RunKvrreg({"export"}).out;
    bool told = false;
    const ParentChangeConnection parentChange([&](const std::string&) { told = true; });
    // The check fails before any URL is written.
    EXPECT_THROW(RewriteParentURLs("http://new.example:52311"), NoPathError);
    // An empty base is expected to return without throwing and to change nothing.
    RewriteParentURLs("");
    // No listener is told when nothing was rewritten.
    EXPECT_FALSE(told);
    // The registry is exactly as before, and the new host appears nowhere.
    EXPECT_EQ(RunKvrreg({"export"}).out, before);
    EXPECT_EQ(before.find("new.example"), std::string::npos);
}
