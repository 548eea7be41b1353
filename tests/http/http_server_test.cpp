#include "http/http_server.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "http/http_test_support.h"

// Present when UndefinedBehaviorSanitizer checks dynamic types.
extern "C" void __ubsan_handle_dynamic_type_cache_miss(void*, void*, void*) __attribute__((weak));

namespace {

class HTTPServerTest : public ::testing::Test {
  protected:
    HTTPServerTest() { RegisterPlugInNames(m_table, m_inspect); }

    TemporaryRegistry m_registry;
    InspectPlugIn m_inspect;
    PlugInPathTable m_table;
};

const std::string kInspectRequest = "GET /inspect HTTP/1.0\r\nHost: h\r\n\r\n";

int OpenDescriptorCount() {
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(folder))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(folder);
    return count - 1;  // the folder's own descriptor
}

// CPU time the thread has used, in microseconds.
std::int64_t ThreadCPUMicroseconds(std::thread& thread) {
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &used) != 0)
        return -1;
    return used.tv_sec * 1'000'000LL + used.tv_nsec / 1000;
}

// Over half a second the server's loop thread waits rather than spins: a spinning loop uses all of the
// time, a waiting one a few per cent even under sanitizers.
void ExpectLoopWaits(RunningServer& server) {
    const std::int64_t before = ThreadCPUMicroseconds(server.LoopThread());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::int64_t used = ThreadCPUMicroseconds(server.LoopThread()) - before;
    const std::int64_t wall =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_LT(used, wall / 10) << used << " us of CPU in " << wall << " us";
}

}  // namespace

// Test labels: HTTPServerTest tsan
TEST_F(HTTPServerTest, SettingsComeFromNamedSettingsOfTheComponent) {
    HTTPServerSettings defaults("KVRRelay");
    EXPECT_EQ(defaults.port, 52311u);
    EXPECT_EQ(defaults.maxConnections, 2048u);
    EXPECT_EQ(defaults.hostName, "");
    EXPECT_EQ(defaults.logFilePath.ToString(), "logfile.txt");
    EXPECT_EQ(defaults.logFileSizeLimit, 52428800u);
    EXPECT_EQ(defaults.maxRequestLineLength, 32768u);
    EXPECT_EQ(defaults.readTimeOut, 60'000'000);
    EXPECT_EQ(defaults.headTimeOut, 0);
    EXPECT_EQ(defaults.writeTimeOut, 300'000'000);
    EXPECT_EQ(defaults.serverRootPath.ToString(), "wwwroot");
    EXPECT_EQ(defaults.throttleKBPS, 0u);
    EXPECT_FALSE(defaults.useTLS);
    EXPECT_EQ(defaults.certificateFilePath.ToString(), "certfile.pem");
    EXPECT_FALSE(defaults.dynamicThrottleEnabled);
    EXPECT_EQ(defaults.dynamicThrottleFraction, 0.0);
    EXPECT_TRUE(defaults.AccessLogDirectory().IsEmpty());
    EXPECT_EQ(defaults.AccessLogExpirationDays(), 3u);
    EXPECT_EQ(defaults.Verbose(), 0u);

    const std::string prefix = "_KVRRelay_HTTPServer_";
    WriteNamedSettings(m_registry, {{prefix + "PortNumber", "8080"},
                                    {prefix + "MaxConnections", "10"},
                                    {prefix + "HostName", "relay.example"},
                                    {prefix + "MaxRequestLineLength", "100"},
                                    {prefix + "ReadTimeOut", "4294967295"},
                                    {prefix + "RequestHeadTimeOut", "7"},
                                    {prefix + "WriteTimeOut", "2"},
                                    {prefix + "ServerRootPath", "/srv/root"},
                                    {prefix + "UseSSLFlag", "7"},
                                    {prefix + "DynamicThrottleEnabled", "1"},
                                    {prefix + "DynamicThrottleMaxKBPS", "300"},
                                    {prefix + "DynamicThrottlePercentage", "25"},
                                    {prefix + "HttpLogDirectoryPath", "/var/log/relay"},
                                    {prefix + "HttpLogExpirationDays", "9"},
                                    {"_KVRRelay_Log_Verbose", "1"},
                                    {"_Other_HTTPServer_PortNumber", "1"}});
    HTTPServerSettings read("KVRRelay");
    EXPECT_EQ(read.port, 8080u);
    EXPECT_EQ(read.maxConnections, 10u);
    EXPECT_EQ(read.hostName, "relay.example");
    EXPECT_EQ(read.maxRequestLineLength, 100u);
    EXPECT_EQ(read.readTimeOut, 4294967295LL * 1'000'000);
    EXPECT_EQ(read.headTimeOut, 7'000'000);
    EXPECT_EQ(read.writeTimeOut, 2'000'000);
    EXPECT_EQ(read.serverRootPath.ToString(), "/srv/root");
    EXPECT_TRUE(read.useTLS);
    EXPECT_TRUE(read.dynamicThrottleEnabled);
    EXPECT_EQ(read.dynamicThrottleMaxKBPS, 300u);
    EXPECT_EQ(read.dynamicThrottleFraction, 0.25);
    EXPECT_EQ(read.AccessLogDirectory().ToString(), "/var/log/relay");
    EXPECT_EQ(read.AccessLogExpirationDays(), 9u);
    EXPECT_EQ(read.Verbose(), 1u);
}

TEST_F(HTTPServerTest, AtMaxConnectionsNewClientsWaitUntilOneCloses) {
    WriteNamedSettings(m_registry, {{"_KVRRelay_HTTPServer_MaxConnections", "2"}});
    HTTPServerSettings settings = TestServerSettings();
    RunningServer server(settings, m_table);

    SocketHandle first = ConnectTo("127.0.0.1", server.Port());
    SocketHandle second = ConnectTo("127.0.0.1", server.Port());
    ASSERT_TRUE(Eventually([&] { return server.Server().connections == 2; }));

    // The kernel completes the third handshake, but the server does not take the connection.
    SocketHandle third = ConnectTo("127.0.0.1", server.Port());
    SendAll(third.Get(), kInspectRequest);
    EXPECT_FALSE(ReadableWithin(third.Get(), 300));
    EXPECT_EQ(server.Server().connections, 2u);

    first = SocketHandle();
    EXPECT_EQ(StatusLineOf(ReceiveUntilClosed(third.Get())), "HTTP/1.1 200 OK");
    SendAll(second.Get(), kInspectRequest);
    EXPECT_EQ(StatusLineOf(ReceiveUntilClosed(second.Get())), "HTTP/1.1 200 OK");
}

// Answers 200 inline, on the loop thread, and notes the pass of the loop that dispatched the request.
class PassNotingPlugIn : public HTTPPlugIn {
  public:
    PassNotingPlugIn() : HTTPPlugIn("late", false) {}

    void HandleRequest(std::unique_ptr<HTTPPlugInInterface> interface) override {
        servedInPass = server->passes.load();
        HTTPClientWriter writer(*interface);
        SendPlainTextResponse(writer, "late", 200, false, false);
    }

    ObservedServer* server = nullptr;
    std::atomic<int> servedInPass{-1};
};

// Clients that connect while the loop is busy wait in the listener's queue; a client right behind
// them must not wait for one pass per client before it. The loop is held while the burst connects,
// so the whole burst is waiting when it goes on.
TEST_F(HTTPServerTest, AClientRightBehindABurstIsServedWithinAFewPasses) {
    constexpr int kBurst = 300;
    PassNotingPlugIn late;
    RegisterPlugInNames(m_table, late);
    HTTPServerSettings settings = TestServerSettings();
    RunningServer server(settings, m_table);
    late.server = &server.Server();
    server.Server().hold = true;
    ASSERT_TRUE(Eventually([&] { return server.Server().holding.load(); }));

    std::vector<SocketHandle> burst;
    for (int i = 0; i < kBurst; ++i) burst.push_back(ConnectTo("127.0.0.1", server.Port()));
    SocketHandle client = ConnectTo("127.0.0.1", server.Port());
    SendAll(client.Get(), "GET /late HTTP/1.0\r\nHost: h\r\n\r\n");
    const int heldPass = server.Server().passes;
    server.Server().hold = false;

    EXPECT_EQ(StatusLineOf(ReceiveUntilClosed(client.Get())), "HTTP/1.1 200 OK");
    EXPECT_LE(late.servedInPass - heldPass, kBurst / 10) << "passes after the burst was let in";
    EXPECT_TRUE(Eventually([&] { return server.Server().connections == kBurst; }));
}

// Taking in a burst many clients a pass, the loop still stops at "MaxConnections".
TEST_F(HTTPServerTest, ABurstIsTakenInUpToMaxConnections) {
    constexpr std::uint32_t kMost = 100;
    WriteNamedSettings(m_registry, {{"_KVRRelay_HTTPServer_MaxConnections", std::to_string(kMost)}});
    HTTPServerSettings settings = TestServerSettings();
    RunningServer server(settings, m_table);
    server.Server().hold = true;
    ASSERT_TRUE(Eventually([&] { return server.Server().holding.load(); }));
    std::vector<SocketHandle> burst;
    for (std::uint32_t i = 0; i < 3 * kMost; ++i) burst.push_back(ConnectTo("127.0.0.1", server.Port()));
    server.Server().hold = false;

    ASSERT_TRUE(Eventually([&] { return server.Server().connections == kMost; }));
    const int passes = server.Server().passes;
    ASSERT_TRUE(Eventually([&] { return server.Server().passes > passes + 5; }));
    EXPECT_EQ(server.Server().connections, kMost);
}

TEST_F(HTTPServerTest, TheStopEventEndsAnIdleRunPromptly) {
    HTTPServerSettings settings = TestServerSettings();
    RunningServer server(settings, m_table);
    ASSERT_TRUE(Eventually([&] { return server.Server().passes > 3; }));
    const auto start = std::chrono::steady_clock::now();
    server.StopEvent().Set();
    ASSERT_TRUE(server.WaitUntilRunEnds());
    const auto took = std::chrono::steady_clock::now() - start;
    // One poll of 10 ms; the bound leaves room for a loaded machine.
    EXPECT_LT(took, std::chrono::milliseconds(150))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(server.error, "");
}

// Test labels: HTTPServerTest.AnIdleServerWithSlowClientsUsesAlmostNoCPU timed
TEST_F(HTTPServerTest, AnIdleServerWithSlowClientsUsesAlmostNoCPU) {
    HTTPServerSettings settings = TestServerSettings();
    GatedPlugIn slow("slow", true);
    RegisterPlugInNames(m_table, slow);
    RunningServer server(settings, m_table);

    std::vector<SocketHandle> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(ConnectTo("127.0.0.1", server.Port()));
        SendAll(clients.back().Get(), "GET /inspect HTTP/1.0\r\n");  // a head that never ends
    }
    // Clients whose requests a plug-in holds, and refused ones that do not read their reply.
    for (int i = 0; i < 5; ++i) {
        clients.push_back(ConnectTo("127.0.0.1", server.Port()));
        SendAll(clients.back().Get(), "GET /slow HTTP/1.0\r\nHost: h\r\n\r\n");
        clients.push_back(ConnectTo("127.0.0.1", server.Port()));
        SendAll(clients.back().Get(), "GET /missing HTTP/1.0\r\nHost: h\r\n\r\n");
    }
    ASSERT_TRUE(Eventually([&] { return slow.RunningThreads() == 5 && server.Server().connections >= 25; }));

    ExpectLoopWaits(server);
    slow.gate.Set();
}

// A connection the server cannot take for want of descriptors stays queued and keeps the listener
// readable: the server leaves the listener alone for a while instead of spinning (and logging) on it,
// and takes the connection once descriptors are free again.
TEST_F(HTTPServerTest, RunningOutOfDescriptorsPausesAcceptsInsteadOfSpinning) {
    // UndefinedBehaviorSanitizer's type check needs a pipe to look at an object it has not seen yet, so
    // with no descriptor free it reports sound objects as bad; the thread-sanitizer run
    // (scripts/test-tsan) and plain builds run this test.
    if (&__ubsan_handle_dynamic_type_cache_miss != nullptr)
        GTEST_SKIP() << "the vptr check cannot run without free descriptors";
    CapturedLog log;
    HTTPServerSettings settings = TestServerSettings();
    RunningServer server(settings, m_table);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit original = limit;

    // The client's socket takes the last descriptor the lowered limit leaves.
    SocketHandle client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client.IsValid());
    limit.rlim_cur = static_cast<rlim_t>(client.Get()) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<SocketHandle> fillers;  // the free numbers below it
    for (int descriptor; (descriptor = ::dup(client.Get())) >= 0;) fillers.emplace_back(descriptor);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    SendAll(client.Get(), kInspectRequest);
    ASSERT_TRUE(Eventually([&] { return !log.LinesStartingWith("critical: PumpSockets: ").empty(); }));

    ExpectLoopWaits(server);
    EXPECT_LE(log.LinesStartingWith("critical: PumpSockets: ").size(), 2u);

    fillers.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    EXPECT_EQ(StatusLineOf(ReceiveUntilClosed(client.Get())), "HTTP/1.1 200 OK");
}

TEST_F(HTTPServerTest, AnInterruptedPollIsRetried) {
    CapturedLog log;
    HTTPServerSettings settings = TestServerSettings();
    RunningServer server(settings, m_table);
    server.Server().busyErrorsToThrow = 3;
    ASSERT_TRUE(Eventually([&] { return server.Server().busyErrorsToThrow == 0; }));
    EXPECT_EQ(StatusLineOf(Exchange(server.Port(), kInspectRequest)), "HTTP/1.1 200 OK");
    EXPECT_EQ(log.LinesStartingWith("debug: SocketBusyError").size(), 1u);
    EXPECT_EQ(server.error, "");
}

TEST_F(HTTPServerTest, TwoThousandHeldConnectionsKeepTheNextClientWaiting) {
    constexpr int kConnections = 2000;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 2 * kConnections + 200) GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 2 * kConnections + 200);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    WriteNamedSettings(m_registry, {{"_KVRRelay_HTTPServer_MaxConnections", std::to_string(kConnections)}});
    HTTPServerSettings settings = TestServerSettings();
    IsLogCategoryEnabled("debug");  // the process-wide log manager, built on first use, holds a descriptor
    const int descriptorsBefore = OpenDescriptorCount();
    {
        RunningServer server(settings, m_table);
        std::vector<SocketHandle> held;
        for (int i = 0; i < kConnections; ++i) held.push_back(ConnectTo("127.0.0.1", server.Port()));
        ASSERT_TRUE(Eventually([&] { return server.Server().connections == kConnections; }))
            << server.Server().connections;

        SocketHandle waiting = ConnectTo("127.0.0.1", server.Port());
        SendAll(waiting.Get(), kInspectRequest);
        EXPECT_FALSE(ReadableWithin(waiting.Get(), 300));

        held[kConnections / 2] = SocketHandle();
        EXPECT_EQ(StatusLineOf(ReceiveUntilClosed(waiting.Get())), "HTTP/1.1 200 OK");

        held.clear();
        waiting = SocketHandle();
        EXPECT_TRUE(Eventually([&] { return server.Server().connections == 0; }))
            << server.Server().connections;
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

// The loop reads only the connections that have bytes and sweeps the read time-outs only when one can
// be due: two thousand idle connections must still be closed at their time-out, while a new client is
// served meanwhile and a client that keeps sending is not closed.
TEST_F(HTTPServerTest, TwoThousandIdleConnectionsTimeOutWhileOthersAreServed) {
    constexpr int kConnections = 2000;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 2 * kConnections + 200) GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 2 * kConnections + 200);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    WriteNamedSettings(m_registry, {{"_KVRRelay_HTTPServer_ReadTimeOut", "2"}});
    HTTPServerSettings settings = TestServerSettings();
    RunningServer server(settings, m_table);
    std::vector<SocketHandle> idle;
    for (int i = 0; i < kConnections; ++i) {
        idle.push_back(ConnectTo("127.0.0.1", server.Port()));
        SendAll(idle.back().Get(), "GET /inspect HTTP/1.0\r\nHost: h");
    }
    SocketHandle trickling = ConnectTo("127.0.0.1", server.Port());
    SendAll(trickling.Get(), "GET /inspect HTTP/1.0\r\n");
    ASSERT_TRUE(Eventually([&] { return server.Server().connections == kConnections + 1; }))
        << server.Server().connections;

    EXPECT_EQ(StatusLineOf(Exchange(server.Port(), kInspectRequest)), "HTTP/1.1 200 OK");

    // Closed idle connections linger until their clients close or two seconds pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int lines = 0;
    while (server.Server().connections > 1 && std::chrono::steady_clock::now() < deadline) {
        SendAll(trickling.Get(), "X-A: 1\r\n");
        ++lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(server.Server().connections, 1u);
    for (const SocketHandle& client : idle) ASSERT_EQ(ReceiveUntilClosed(client.Get()), "");

    SendAll(trickling.Get(), "\r\n");
    const std::string reply = ReceiveUntilClosed(trickling.Get());
    EXPECT_EQ(StatusLineOf(reply), "HTTP/1.1 200 OK");
    std::string values = "1";
    for (int i = 1; i < lines; ++i) values += "|1";
    EXPECT_NE(reply.find("x-a=" + values + "\n"), std::string::npos) << reply;
}

// A GET read whole, with nothing after its head, is closed as soon as its reply is written; a request
// that may still send (a body, bytes after the head) lingers until its client closes, so that no
// reset can cut its reply short. Either way the client reads the whole reply and then the end.
TEST_F(HTTPServerTest, OnlyARequestThatMayStillSendLingersAfterItsReply) {
    HTTPServerSettings settings("KVRRelay");
    settings.port = 0;
    RunningServer server(settings, m_table);
    struct Case {
        const char* request;
        bool lingers;
    };
    for (const Case& c : {Case{"GET /inspect HTTP/1.0\r\nHost: h\r\n\r\n", false},
                          Case{"POST /inspect HTTP/1.0\r\nContent-Length: 4\r\n\r\nabcd", true},
                          Case{"GET /inspect HTTP/1.0\r\nHost: h\r\n\r\nmore", true}}) {
        SCOPED_TRACE(c.request);
        SocketHandle client = ConnectTo("127.0.0.1", server.Port());
        SendAll(client.Get(), c.request);
        EXPECT_EQ(StatusLineOf(ReceiveUntilClosed(client.Get())), "HTTP/1.1 200 OK");
        // The client keeps its socket open; a lingering socket would stay for two seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(server.Server().connections, c.lingers ? 1u : 0u);
        client = SocketHandle();
        EXPECT_TRUE(Eventually([&] { return server.Server().connections == 0u; }));
    }
}
