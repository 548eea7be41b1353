// The fetches of a site gather against a scripted parent, over both transports.
#include "relay/gather/gathering/gather_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/character_classes.h"
#include "foundation/clocks.h"
#include "foundation/event.h"
#include "net/started_socket_system.h"
#include "relay/gather/gathering/directory_header_handler.h"
#include "relay/gather/gathering/url_fetcher.h"
#include "relay/service/gather_options_manager.h"
#include "support/client_settings.h"
#include "support/exception_text.h"
#include "support/kvrreg_runner.h"
#include "support/scripted_parent.h"
#include "support/squid_proxy.h"
#include "support/temporary_folder.h"
#include "support/temporary_registry.h"

namespace {

// Every test runs twice. The parameter true selects the URL-moniker transport and false the socket
// transport, named by the instantiation at the end of the file.
class GatherFetchTest : public ::testing::TestWithParam<bool> {
  protected:
    // The socket system is started before any fetch. The transport flag is process-wide, so the
    // destructor sets it back to true and no test's choice reaches the next.
    GatherFetchTest() {
        StartedSocketSystem();
        SetUseUrlMoniker(GetParam());
    }
    ~GatherFetchTest() override { SetUseUrlMoniker(true); }

    // Fetches into m_destination with the fixture's options and stop event. A non-empty
    // localAddress makes the fetch take the URL's last name from that address instead, as the
    // local-address test shows.
    void Get(const std::string& url, const std::string& localAddress = "") {
        GatherGetURL(url, m_destination, localAddress, m_options, m_stop);
    }
    // The request as the parent received it, names lower-cased.
    std::string LastRequest() const {
        // back() assumes the parent has received at least one request.
        std::string request = m_parent.Requests().back();
        // Values are lower-cased along with the names, which is why the checks below look for
        // lower-case text such as the user-agent product.
        for (char& c : request) c = static_cast<char>(Ascii::LowerCaseTable()[static_cast<unsigned char>(c)]);
        return request;
    }

    // Members are built in declaration order, so the registry and folder exist before
    // m_destination is built from the folder's path.
    TemporaryRegistry m_registry;
    TemporaryFolder m_folder;
    GatherOptionsManager m_options;
    Event m_stop;
    FileLocation m_destination{(m_folder / "fetched").c_str()};
    ScriptedParent m_parent;
};

// Nothing is served at this path. The error joins the URL to code 24's text and the message
// carrying status 404.
TEST_P(GatherFetchTest, AFailureNamesTheURLAndTheResultsFullText) {
    const std::string url = m_parent.URL("/site/__alldiffs");
    EXPECT_EQ(ErrorOf([&] { Get(url); }),
              "GetURL failure on " + url + ": General transport failure.\r\n'" + url + "' http failure code 404");
}

// Hang keeps the request open without answering. A second thread sets stop after 200 ms, and the
// 2-second bound shows the fetch watches the stop event while it waits, not only once the fetch
// ends.
TEST_P(GatherFetchTest, AStopDuringAHungFetchIsGatherCancelled) {
    m_parent.Hang("/site/__fullsite");
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_stop.Set();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Get(m_parent.URL("/site/__fullsite")), GatherCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    stopper.join();
}

// The libcurl transport does not pass the dynamic throttle fields on.
TEST_P(GatherFetchTest, TheThrottleSettingsGoOutAsTheHandlersPacingLines) {
    // The settings go into the registry before the fetch, since the handler reads them at fetch
    // time.
    ImportWithKvrreg(NamedSetting("KVRGather", "Download", "LimitBytesPerSecond", "5000") +
                     NamedSetting("KVRGather", "Download", "ThrottleGroup", "sites") +
                     NamedSetting("KVRGather", "Download", "DynamicThrottleEnabled", "1") +
                     NamedSetting("KVRGather", "Download", "DynamicThrottleMaxBytesPerSecond", "9000") +
                     NamedSetting("KVRGather", "Download", "DynamicThrottleMinBytesPerSecond", "100") +
                     NamedSetting("KVRGather", "Download", "DynamicThrottlePercentage", "40"));
    m_parent.Serve("/site/a.txt", "a");
    Get(m_parent.URL("/site/a.txt"));
    const std::string request = LastRequest();
    EXPECT_NE(request.find("x-kvr-download-bytespersecond:"), std::string::npos) << request;
    EXPECT_NE(request.find("5000\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("x-kvr-download-throttlegroup:"), std::string::npos) << request;
    EXPECT_NE(request.find("(veltra kvrgather 8.0.627.0)"), std::string::npos) << request;
    // The four dynamic lines are matched as one exact block, with the spacing and order shown.
    const bool dynamicSent = request.find("x-kvr-dynamic-enabled: 1\r\nx-kvr-dynamic-maxbytespersecond:9000\r\n"
                                          "x-kvr-dynamic-minbytespersecond:100\r\nx-kvr-dynamic-percentage:40\r\n") !=
                             std::string::npos;
    // Only the socket transport, where the parameter is false, is expected to send the dynamic
    // block.
    EXPECT_EQ(dynamicSent, !GetParam()) << request;
}

TEST_P(GatherFetchTest, ALocalAddressTakesTheFileByItsLastName) {
    m_parent.Serve("/vtmirror/vtsites/daruravidumirror_1_5/__fullsite", "served here");
    // The host in the URL is never served. The parent serves only the local address joined with
    // the URL's last name, "__fullsite", so the file's content shows which source was used.
    Get("http://root.example.test/sites/updates/__fullsite", m_parent.URL("/vtmirror/vtsites/daruravidumirror_1_5/"));
    EXPECT_EQ(ReadWholeFile(m_destination.ToString()), "served here");
}

TEST_P(GatherFetchTest, TheDirectoryRequestCarriesTheTime) {
    m_parent.Serve("/cgi-bin/gather", "list");
    DirectoryHeaderHandler handler(DirectoryHeaderHandler::kMirrorServerDate, 0, true);
    const std::int64_t before = NowInSeconds();
    const std::string sent = FetchSiteDirectory(m_parent.URL("/cgi-bin/gather?url=x"), m_destination, handler,
                                                m_options, m_stop);
    // FetchSiteDirectory returns the URL it sent: the given one with "&Time=" and a seconds count
    // appended. Bracketing that count between two readings of NowInSeconds shows it is the current
    // time.
    const std::string prefix = m_parent.URL("/cgi-bin/gather?url=x&Time=");
    ASSERT_EQ(sent.substr(0, prefix.size()), prefix);
    const std::int64_t time = std::stoll(sent.substr(prefix.size()));
    EXPECT_GE(time, before);
    EXPECT_LE(time, NowInSeconds());
    const std::string line = m_parent.RequestLines().back();
    // A request line reads "GET <path> <version>". Cutting at the last space leaves the method and
    // path, which must match the sent URL with the parent's base removed.
    EXPECT_EQ(line.substr(0, line.rfind(' ')), "GET " + sent.substr(m_parent.Base().size()));
}

// The parent link's proxy settings are read for each fetch; "localhost", as 127.0.0.1 never goes
// through a proxy.
TEST_P(GatherFetchTest, FetchesGoThroughTheParentLinksProxy) {
    // A Squid proxy requiring basic authentication, shared between tests. Its address, port and
    // credentials go into the client register as the parent link's proxy settings.
    SquidProxy& proxy = SharedSquidProxy(SquidProxy::Scheme::Basic);
    ImportWithKvrreg(ClientRegisterSetting("ProxyServer", "127.0.0.1") +
                     ClientRegisterSetting("ProxyPort", std::to_string(proxy.Port())) +
                     ClientRegisterSetting("ProxyUser", SquidProxy::kUser) +
                     ClientRegisterSetting("ProxyPass", SquidProxy::kPassword));
    m_parent.Serve("/site/through-the-proxy", "proxied");
    // The port is taken from after the last colon of the parent's base URL.
    const std::string url = "http://localhost:" + m_parent.Base().substr(m_parent.Base().rfind(':') + 1) +
                            "/site/through-the-proxy";
    Get(url);
    EXPECT_EQ(ReadWholeFile(m_destination.ToString()), "proxied");
    // Squid adds a Via header, so its presence shows the request went through the proxy.
    EXPECT_NE(m_parent.Requests().back().find("\r\nVia: "), std::string::npos) << "forwarded by Squid";
}

INSTANTIATE_TEST_SUITE_P(BothTransports, GatherFetchTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "URLMoniker" : "Socket";
                         });

}  // namespace
