/*
 * Tests how the HTTP server dispatches requests to plug-ins: path matching, the CGI reply block,
 * per-plug-in thread limits, failures, time-outs and stopping. Each test registers plug-ins in a
 * path table, starts a RunningServer from the test settings, and drives it with curl or with raw
 * sockets from the test helpers. A thread limit is a named setting in the temporary registry; each
 * test writes it before building the plug-in and checks ThreadLimit straight after. Many checks
 * wait with Eventually, because the counts of running threads and plug-in requests change on
 * server threads after the client already has its reply.
 */
#include "http/http_plugin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <string>

#include "http/http_test_support.h"
#include "support/program_runner.h"
#include "support/temporary_folder.h"

namespace {

// Echoes the request body in a plain-text CGI reply.
class EchoPlugIn : public HTTPPlugIn {
  public:
    // The second argument is true here, as for the plug-ins below whose RunningThreads and thread
    // limits are checked; the plug-ins described as inline pass false.
    EchoPlugIn() : HTTPPlugIn("cgi-bin/Echo.exe", true) {}

    void HandleRequest(std::unique_ptr<HTTPPlugInInterface> interface) override {
        // The whole body is read before anything is written, so the reply echoes every byte.
        const std::string body = InspectPlugIn::ReadBody(*interface);
        HTTPClientWriter writer(*interface);
        SendPlainTextResponse(writer, body, 200, false, false);
    }
};

class PlugInDispatchTest : public ::testing::Test {
  protected:
    TemporaryRegistry m_registry;
    HTTPServerSettings m_settings = TestServerSettings();
    PlugInPathTable m_table;
};

// The reply with its Date value replaced by "<date>", after checking the value's form.
std::string WithoutDate(std::string reply) {
    // Matches a date of the form day name, two-digit day, month name, four-digit year, time, then
    // GMT.
    static const std::regex date(
        "Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n");
    EXPECT_TRUE(std::regex_search(reply, date)) << reply;
    // Only the first match is replaced, so a second Date line would still make the comparison
    // fail.
    return std::regex_replace(reply, date, "Date: <date>\r\n", std::regex_constants::format_first_only);
}

}  // namespace

// Test labels: PlugInDispatchTest tsan
TEST_F(PlugInDispatchTest, APlugInAnswersCurlWithTheCGIReplyBlockAndTheBody) {
    EchoPlugIn echo;
    RegisterPlugInNames(m_table, echo);
    RunningServer server(m_settings, m_table);

    TemporaryFolder folder;
    std::string body;
    for (int i = 0; i < 30000; ++i) body += static_cast<char>(i * 7 % 256);  // CR, LF and NUL among them
    WriteWholeFile(folder / "body.bin", body);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    // Header order and values are fixed; Content-Length is the 30000 bytes sent, and the echoed
    // body follows the blank line.
    const std::string expected =
        "HTTP/1.1 200 OK\r\nDate: <date>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
        "Cache-Control: no-cache\r\nCache-Control: private\r\nExpires: 0\r\nPragma: no-cache\r\n"
        "Content-Length: 30000\r\nx-veltra-itclient-status: 1\r\n\r\n" +
        body;
    // Name matching ignores case, decodes percent escapes (%45cho%2eexe becomes Echo.exe), and
    // accepts more path and a query after the name.
    for (const char* path : {"/cgi-bin/Echo.exe", "/CGI-BIN/echo.EXE", "/cgi-bin/%45cho%2eexe",
                             "/cgi-bin/Echo.exe/more/below?query=1"}) {
        // The empty Expect header stops curl from sending "Expect: 100-continue" with the upload,
        // so the body follows the head at once; -i puts the reply head in the output.
        const ProgramRun curl = RunProgram(
            "curl", {"-s", "-i", "-H", "Expect:", "--data-binary", "@" + (folder / "body.bin"), base + path});
        ASSERT_EQ(curl.exitStatus, 0) << path << ": " << curl.err;
        EXPECT_EQ(WithoutDate(curl.out), expected) << path;
    }
    // A name with extra characters after it does not match the plug-in and gets 404; --http1.0
    // makes the status line HTTP/1.0.
    const ProgramRun elsewhere = RunProgram("curl", {"-s", "-i", "--http1.0", base + "/cgi-bin/Echo.exe2"});
    EXPECT_EQ(StatusLineOf(elsewhere.out), "HTTP/1.0 404 Not Found");
}

TEST_F(PlugInDispatchTest, AThreadLimitOfTwoRefusesTheThirdRequestWith503) {
    // The setting is keyed by the plug-in's name; it is written before the plug-in is built, and
    // the ASSERT below shows the plug-in has read it.
    WriteNamedSettings(m_registry, {{"_HTTPServer_ThreadLimit_slow", "2"}});
    GatedPlugIn slow("slow", true);
    ASSERT_EQ(slow.ThreadLimit(), 2u);
    RegisterPlugInNames(m_table, slow);
    RunningServer server(m_settings, m_table);

    const std::string request = "GET /slow HTTP/1.0\r\nHost: h\r\n\r\n";
    // Two raw connections take both threads, and the gated plug-in holds them until gate is set.
    SocketHandle first = ConnectTo("127.0.0.1", server.Port());
    SocketHandle second = ConnectTo("127.0.0.1", server.Port());
    SendAll(first.Get(), request);
    SendAll(second.Get(), request);
    ASSERT_TRUE(Eventually([&] { return slow.RunningThreads() == 2; }));
    EXPECT_EQ(server.Server().RunningPlugInRequests(), 2);

    // The third request is answered at once with an empty 503, without the status header that
    // plug-in replies carry.
    const std::string refused = Exchange(server.Port(), request);
    EXPECT_EQ(StatusLineOf(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(refused.find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("x-veltra-itclient-status"), std::string::npos) << refused;

    slow.gate.Set();
    EXPECT_EQ(StatusLineOf(ReceiveUntilClosed(first.Get())), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLineOf(ReceiveUntilClosed(second.Get())), "HTTP/1.1 200 OK");
    EXPECT_TRUE(Eventually([&] { return slow.RunningThreads() == 0; }));
    EXPECT_TRUE(Eventually([&] { return server.Server().RunningPlugInRequests() == 0; }));
    // entered stays at 2, so the refused request never reached the plug-in.
    EXPECT_EQ(slow.entered, 2);
}

TEST_F(PlugInDispatchTest, AFailingPlugInGets500OnlyWhenNothingWasWritten) {
    CapturedLog log;
    // Each ThrowingPlugIn writes its text, if any, and then throws; the second argument chooses
    // between threaded and inline.
    ThrowingPlugIn silentInline("silent", false, "");
    ThrowingPlugIn partialInline("partial", false, "partial reply");
    ThrowingPlugIn partialThreaded("threaded", true, "threaded reply");
    for (HTTPPlugIn* plugIn :
         std::initializer_list<HTTPPlugIn*>{&silentInline, &partialInline, &partialThreaded})
        RegisterPlugInNames(m_table, *plugIn);
    RunningServer server(m_settings, m_table);

    const std::string silent = Exchange(server.Port(), "GET /silent HTTP/1.0\r\nHost: h\r\n\r\n");
    // Only the inline plug-in that wrote nothing gets a 500; the other clients see exactly what
    // was written, with nothing added.
    EXPECT_EQ(StatusLineOf(silent), "HTTP/1.0 500 Internal Server Error");
    EXPECT_EQ(Exchange(server.Port(), "GET /partial HTTP/1.0\r\nHost: h\r\n\r\n"), "partial reply");
    EXPECT_EQ(Exchange(server.Port(), "GET /threaded HTTP/1.0\r\nHost: h\r\n\r\n"), "threaded reply");

    // The threaded handler's line is written before its connection closes.
    EXPECT_TRUE(Eventually([&] { return !log.LinesStartingWith("critical: Uncaught exception").empty(); }));
    // The three failures give two "Plugin error" lines and one "Uncaught exception" line, which
    // names the threaded plug-in.
    EXPECT_EQ(log.LinesStartingWith("critical: Plugin error: "),
              (std::vector<std::string>{"critical: Plugin error: class FormatError",
                                        "critical: Plugin error: class FormatError"}));
    EXPECT_EQ(
        log.LinesStartingWith("critical: Uncaught exception in plugin "),
        (std::vector<std::string>{"critical: Uncaught exception in plugin threaded: class FormatError"}));
}

TEST_F(PlugInDispatchTest, AThreadedPlugInThatThrowsGivesItsThreadBack) {
    // With a limit of one, a thread not given back after the throw would turn the next round's
    // reply into a 503 instead of an empty one.
    WriteNamedSettings(m_registry, {{"_HTTPServer_ThreadLimit_thrower", "1"}});
    ThrowingPlugIn thrower("thrower", true, "");
    RegisterPlugInNames(m_table, thrower);
    RunningServer server(m_settings, m_table);
    for (int i = 0; i < 3; ++i) {
        // The client sees the connection close without a reply: the handler wrote nothing.
        EXPECT_EQ(Exchange(server.Port(), "GET /thrower HTTP/1.0\r\nHost: h\r\n\r\n"), "") << i;
        EXPECT_TRUE(Eventually([&] { return thrower.RunningThreads() == 0; })) << i;
        EXPECT_TRUE(Eventually([&] { return server.Server().RunningPlugInRequests() == 0; })) << i;
    }
}

// A client that sends its next request as soon as it sees the connection close, at a thread limit of
// one: the thread must be free by then, or the next request is turned away with 503. The client spins
// on its socket so that it sees the close the moment it comes; a thread given back only after the
// close is then still taken in many of the rounds.
TEST_F(PlugInDispatchTest, AClientThatComesBackAtOnceFindsTheThreadFree) {
    // With a limit of one, a thread still held when the client sees the close makes the next
    // round's request be refused.
    WriteNamedSettings(m_registry, {{"_HTTPServer_ThreadLimit_single", "1"}});
    InspectPlugIn single("single", true);
    ASSERT_EQ(single.ThreadLimit(), 1u);
    RegisterPlugInNames(m_table, single);
    RunningServer server(m_settings, m_table);
    constexpr int kRounds = 200;
    int takenAtClose = 0;
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        SocketHandle client = ConnectTo("127.0.0.1", server.Port());
        SendAll(client.Get(), "GET /single HTTP/1.0\r\nHost: h\r\n\r\n");
        std::string reply;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char buffer[4096];
        for (;;) {
            // The non-blocking receive makes the loop spin. A result of 0 is the close, a negative
            // result must be EAGAIN, and 30 seconds bound the wait.
            const ssize_t got = ::recv(client.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0) break;
            if (got > 0) reply.append(buffer, static_cast<std::size_t>(got));
            ASSERT_TRUE(got > 0 || errno == EAGAIN) << round;
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << round;
        }
        // This is checked right after the close, so a thread still counted here is given back only
        // after its connection closed.
        if (single.RunningThreads() != 0) ++takenAtClose;
        if (StatusLineOf(reply) != "HTTP/1.1 200 OK") ++refused;
    }
    EXPECT_EQ(takenAtClose, 0) << "of " << kRounds;
    EXPECT_EQ(refused, 0) << "of " << kRounds;
}

TEST_F(PlugInDispatchTest, TheStopEventAbortsAPlugInWaitingForItsClient) {
    InspectPlugIn reader("reader", true);
    RegisterPlugInNames(m_table, reader);
    RunningServer server(m_settings, m_table);
    SocketHandle client = ConnectTo("127.0.0.1", server.Port());
    // The plug-in takes the request once the loop holds the first 64 KiB of the body.
    SendAll(client.Get(), "POST /reader HTTP/1.0\r\nContent-Length: 100000\r\n\r\n" +
                              std::string(HTTPRequest::kMostHeldBodyBytes, 'b'));
    // Content-Length promises 100000 bytes but fewer are sent, so the plug-in thread waits on its
    // client until the stop cuts it off.
    ASSERT_TRUE(Eventually([&] { return reader.RunningThreads() == 1; }));

    const auto start = std::chrono::steady_clock::now();
    server.Stop();  // sets the stop event and waits for Run; the server itself lives on
    EXPECT_TRUE(Eventually([&] { return reader.RunningThreads() == 0; }));
    // The one-second bound shows the stop ends the wait, rather than the read running its course.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// An inline plug-in that hands its request to a thread of its own: the request still counts against
// the server, which waits for it when it goes, so the request never outlives the server.
TEST_F(PlugInDispatchTest, TheServerOutlivesARequestThatAnInlinePlugInHandedToItsOwnThread) {
    // HandleRequest returns at once while its own thread keeps the interface alive for 200 ms. The
    // destructor joins the thread because destroying a joinable std::thread terminates the
    // program.
    class HandingOnPlugIn : public HTTPPlugIn {
      public:
        HandingOnPlugIn() : HTTPPlugIn("handing", false) {}
        ~HandingOnPlugIn() override {
            if (thread.joinable()) thread.join();
        }
        void HandleRequest(std::unique_ptr<HTTPPlugInInterface> interface) override {
            thread = std::thread([this, request = std::shared_ptr<HTTPPlugInInterface>(std::move(interface))] {
                ++started;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                ended = true;
            });
        }
        std::thread thread;
        std::atomic<int> started{0};
        std::atomic<bool> ended{false};
    } plugIn;
    RegisterPlugInNames(m_table, plugIn);
    auto server = std::make_unique<RunningServer>(m_settings, m_table);
    SocketHandle client = ConnectTo("127.0.0.1", server->Port());
    SendAll(client.Get(), "GET /handing HTTP/1.0\r\nHost: h\r\n\r\n");
    // Once started is 1, the thread holds the interface, and the server still counts the request
    // as running.
    ASSERT_TRUE(Eventually([&] { return plugIn.started == 1; }));
    EXPECT_EQ(server->Server().RunningPlugInRequests(), 1);
    // Destroying the server waits for the handed-on request, so ended is already true when reset
    // returns.
    server.reset();
    EXPECT_TRUE(plugIn.ended);
}

// The plug-in's own time-out, far shorter than the server's read time-out, still ends the read.
TEST_F(PlugInDispatchTest, AnInterfaceTimesOutWithoutProgress) {
    class TimingOutPlugIn : public HTTPPlugIn {
      public:
        TimingOutPlugIn() : HTTPPlugIn("timeout", true) {}
        void HandleRequest(std::unique_ptr<HTTPPlugInInterface> interface) override {
            // The body promised below never fully arrives, so ReadBody throws the time-out
            // exception and the handler still writes an answer.
            interface->SetTimeout(50'000);
            try {
                InspectPlugIn::ReadBody(*interface);
            } catch (const HTTPPlugInTimeoutException&) {
                HTTPClientWriter writer(*interface);
                SendPlainTextResponse(writer, "timed out", 200, false, false);
            }
        }
    } plugIn;
    RegisterPlugInNames(m_table, plugIn);
    RunningServer server(m_settings, m_table);
    const auto start = std::chrono::steady_clock::now();
    // A Content-Length of 100000 with only kMostHeldBodyBytes sent leaves the rest of the body
    // missing for good.
    const std::string reply = Exchange(server.Port(), "POST /timeout HTTP/1.0\r\nContent-Length: 100000\r\n\r\n" +
                                                          std::string(HTTPRequest::kMostHeldBodyBytes, 'b'));
    // "timed out" is 9 characters, so the reply ends with the plug-in's answer; 5 seconds bound
    // the whole exchange.
    EXPECT_EQ(reply.substr(reply.size() - 9), "timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
