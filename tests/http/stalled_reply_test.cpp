// Plug-in replies whose clients stop taking them: the server's write time-out ("WriteTimeOut") cuts
// such a client and its request gives back all it held, while a client that reads slowly but
// steadily is served whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/http_test_support.h"

using namespace std::chrono_literals;

namespace {

// Many times what the socket buffers between the plug-in and a client hold, so that the plug-in's
// writes wait for the client.
constexpr std::size_t kReplyBytes = 32 * 1024 * 1024;
constexpr int kClientReceiveBuffer = 4096;

// Writes a reply of kReplyBytes straight through its interface, under a time-out of its own when
// given one, and notes what came of each: "whole", or the class of the failure.
class LargeReplyPlugIn : public OutcomeNotingPlugIn {
  public:
    explicit LargeReplyPlugIn(const char* name, std::int64_t ownTimeOut = 0)
        : OutcomeNotingPlugIn(name), m_ownTimeOut(ownTimeOut) {}

  protected:
    std::string Answer(HTTPPlugInInterface& interface) override {
        interface.SetTimeout(m_ownTimeOut);
        const std::string piece(64 * 1024, 'r');
        for (std::size_t written = 0; written < kReplyBytes; written += piece.size())
            interface.Write(ConstData(std::string_view(piece)));
        interface.Flush();
        return "whole";
    }

  private:
    const std::int64_t m_ownTimeOut;
};

// Reads until the server ends the connection (its end or a reset); false when it has not within the
// limit.
bool ReadUntilEnded(int socket, std::size_t& received, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[64 * 1024];
    while (std::chrono::steady_clock::now() < deadline) {
        if (!ReadableWithin(socket, 100)) continue;
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) return got == 0 || errno == ECONNRESET;
        received += static_cast<std::size_t>(got);
    }
    return false;
}

}  // namespace

// With a write time-out of 2 s, three clients with a 4 KiB receive buffer ask for a 32 MiB reply at
// once. One reads nothing: its plug-in's write fails (HTTPPlugInTimeoutException), its connection is
// closed with one "debug" line, and the thread, the thread-limit slot and the server's counts of
// running requests and connections are all free again while the client still holds its socket.
// Another reads 4 KiB every 100 ms for 5 s, far longer than the time-out with the plug-in's writes
// waiting for it throughout, and then the rest at full speed: it is served whole. The third reads
// nothing either, from a plug-in with a time-out of its own of 0.5 s: that time-out, not the
// server's, ends the write (no second "debug" line).
TEST(StalledReplyTest, AReaderThatStopsIsCutAfterTheWriteTimeOutAndASlowSteadyOneIsServedWhole) {
    TemporaryRegistry registry;
    WriteNamedSettings(registry,
                       {{"_KVRRelay_HTTPServer_WriteTimeOut", "2"}, {"_HTTPServer_ThreadLimit_large", "2"}});
    HTTPServerSettings settings = TestServerSettings();
    ASSERT_EQ(settings.writeTimeOut, 2'000'000);
    CapturedLog log;
    LargeReplyPlugIn large("large");
    LargeReplyPlugIn impatient("impatient", 500'000);
    ASSERT_EQ(large.ThreadLimit(), 2u);
    PlugInPathTable table;
    RegisterPlugInNames(table, large);
    RegisterPlugInNames(table, impatient);
    RunningServer server(settings, table);
    const std::string request = "GET /large HTTP/1.0\r\nHost: h\r\n\r\n";

    SocketHandle stalled = ConnectTo("127.0.0.1", server.Port(), kClientReceiveBuffer);
    SendAll(stalled.Get(), request);
    SocketHandle stalledOnImpatient = ConnectTo("127.0.0.1", server.Port(), kClientReceiveBuffer);
    SendAll(stalledOnImpatient.Get(), "GET /impatient HTTP/1.0\r\nHost: h\r\n\r\n");
    SocketHandle client = ConnectTo("127.0.0.1", server.Port(), kClientReceiveBuffer);
    SendAll(client.Get(), request);
    std::size_t steadyReceived = 0;
    bool steadyEnded = false;
    std::thread steady([&] {
        char buffer[4096];
        for (const auto slowUntil = std::chrono::steady_clock::now() + 5s;
             std::chrono::steady_clock::now() < slowUntil;) {
            std::this_thread::sleep_for(100ms);
            const ssize_t got = ::recv(client.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN)) return;
            if (got > 0) steadyReceived += static_cast<std::size_t>(got);
        }
        steadyEnded = ReadUntilEnded(client.Get(), steadyReceived, 60s);
    });
    const bool outcomesNoted =
        Eventually([&] { return large.Outcomes().size() == 2 && impatient.Outcomes().size() == 1; }, 60s);
    steady.join();

    ASSERT_TRUE(outcomesNoted) << "outcomes: " << large.Outcomes().size() << " and "
                               << impatient.Outcomes().size();
    std::vector<std::string> outcomes = large.Outcomes();
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"class HTTPPlugInTimeoutException", "whole"}));
    EXPECT_EQ(impatient.Outcomes(), (std::vector<std::string>{"class HTTPPlugInTimeoutException"}));
    EXPECT_TRUE(steadyEnded);
    EXPECT_EQ(steadyReceived, kReplyBytes);
    EXPECT_TRUE(Eventually([&] { return large.RunningThreads() == 0 && impatient.RunningThreads() == 0; }));
    EXPECT_TRUE(Eventually([&] { return server.Server().RunningPlugInRequests() == 0; }));
    EXPECT_TRUE(Eventually([&] { return server.Server().connections == 0; }));
    EXPECT_EQ(log.LinesStartingWith("debug: Closing HTTP connection on "),
              (std::vector<std::string>{"debug: Closing HTTP connection on 127.0.0.1: no reply bytes taken "
                                        "for longer than the write time-out"}));

    // What the stalled clients read now ends short of the reply.
    for (const SocketHandle* socket : {&stalled, &stalledOnImpatient}) {
        std::size_t received = 0;
        EXPECT_TRUE(ReadUntilEnded(socket->Get(), received, 60s));
        EXPECT_LT(received, kReplyBytes);
    }
}
