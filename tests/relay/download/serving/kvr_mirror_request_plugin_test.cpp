/*
 * Runs the KVRMirrorRequest plug-in inside a real server to check its names, that it runs
 * threaded, and how it answers report, version and retry commands over HTTP. The fixture makes the
 * plug-in from the shared settings, a recording inbox and a stop event. It registers the plug-in
 * in a path table and then starts a RunningServer over that table. Request sends a raw HTTP/1.1
 * request to the server's port and returns the whole reply.
 */
#include "relay/download/serving/kvr_mirror_request_plugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../../http/http_test_support.h"
#include "relay/download/download_test_support.h"
#include "relay/download/serving/download_report_fixture.h"

namespace {

const std::string kPluginPath = "/cgi-bin/vtdaruravidu/KVRMirrorRequest.exe";

// The plug-in in a running server, over a store of the test's own and an inbox that records what a
// retry hands the download manager.
class KVRMirrorRequestPlugInTest : public DownloadReportFixture {
  protected:
    // Runs after every member is initialised, so the path table is filled before the server is
    // started over it.
    KVRMirrorRequestPlugInTest() {
        RegisterPlugInNames(m_plugIns, m_plugIn);
        m_server = std::make_unique<RunningServer>(m_serverSettings, m_plugIns);
    }

    // Every request declares an empty body, so GET and POST differ only in the method.
    std::string Request(const std::string& method, const std::string& path) {
        return Exchange(m_server->Port(),
                        method + " " + path + " HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n");
    }

    Event m_stop;
    RecordingInbox m_inbox;
    KVRMirrorRequestPlugIn m_plugIn{m_settings, m_inbox, m_stop};
    PlugInPathTable m_plugIns;
    HTTPServerSettings m_serverSettings = TestServerSettings();
    std::unique_ptr<RunningServer> m_server;
};

}  // namespace

// Test labels: KVRMirrorRequestPlugInTest tsan
TEST_F(KVRMirrorRequestPlugInTest, IsNamedForItsPathAndRunsThreaded) {
    // The short name and the full path without its leading slash both route to the plug-in, as the
    // /KVRMirrorRequest/-Version request below shows.
    EXPECT_EQ(m_plugIn.Names(),
              (std::vector<std::string>{"KVRMirrorRequest", "cgi-bin/vtdaruravidu/KVRMirrorRequest.exe"}));
    EXPECT_TRUE(m_plugIn.IsThreaded());
}

// Walks failed action 12 through the server. The plain path gives the HTML report with its retry
// link, and -Version answers status 1. A POST retry is refused with 11, while a GET retry hands
// the request to the inbox and reports a started retry. Retrying action 13, which has nothing
// failed, gets the not-failed message.
TEST_F(KVRMirrorRequestPlugInTest, AnswersItsCommandsThroughTheServer) {
    Put(DownloadRequestTarget::Indexed(12, 0, "http://site/a"), Status::Failed);

    const std::string report = Request("GET", kPluginPath);
    EXPECT_EQ(StatusLineOf(report), "HTTP/1.1 200 OK");
    EXPECT_NE(report.find("<P>Action: 12 <A HREF=\"" + kPluginPath + "/-retry?id=12\">"), std::string::npos)
        << report;

    const std::string version = Request("GET", "/KVRMirrorRequest/-Version");
    EXPECT_NE(version.find("\r\nx-kvr-download-mirror-status: 1\r\n"), std::string::npos) << version;
    EXPECT_NE(version.find("KVRMirrorRequest version 8.0.627.0"), std::string::npos) << version;

    const std::string posted = Request("POST", kPluginPath + "/-retry?id=12");
    EXPECT_NE(posted.find("\r\nx-kvr-download-mirror-status: 11\r\n"), std::string::npos) << posted;

    const std::string retried = Request("GET", kPluginPath + "/-retry?id=12");
    EXPECT_NE(retried.find("\r\nx-kvr-download-mirror-status: 1\r\n"), std::string::npos) << retried;
    EXPECT_NE(retried.find("Request retry started."), std::string::npos) << retried;
    // The handed line carries action id, item index, absent sha1 and size, the URL percent-encoded
    // with lowercase hex, and the forced mark.
    EXPECT_EQ(m_inbox.handed,
              std::vector<std::string>{"aid=12,index=0,sha1=null,size=null,url=http%3a%2f%2fsite%2fa forced"});

    const std::string nothingFailed = Request("GET", kPluginPath + "/-retry?id=13");
    EXPECT_NE(nothingFailed.find("That download has not failed."), std::string::npos) << nothingFailed;
}

// Any other failure (here a database that no longer reads) is answered 500 with its text.
TEST_F(KVRMirrorRequestPlugInTest, AnyOtherFailureIsAnswered500WithItsText) {
    CapturedLog log;
    // Overwriting the database file with 4096 'x' bytes leaves a store that no longer opens, so
    // the text report fails outside command handling.
    WriteWholeFile(DatabasePath(), std::string(4096, 'x'));

    const std::string reply = Request("GET", kPluginPath + "/-textreport");
    // The 500 body starts with "Error:" and a newline. The debug log line repeats it after the
    // client address, plug-in name and request path, and body.substr(7) skips that seven-character
    // prefix.
    EXPECT_EQ(StatusLineOf(reply), "HTTP/1.1 500 Internal Error") << reply;
    const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.rfind("Error:\n", 0), 0u) << body;
    EXPECT_NE(body.find("not a database"), std::string::npos) << body;
    EXPECT_EQ(log.LinesStartingWith("debug: (127.0.0.1) KVRMirrorRequest: (" + kPluginPath +
                                    "/-textreport) Error:\n"),
              std::vector<std::string>{"debug: (127.0.0.1) KVRMirrorRequest: (" + kPluginPath +
                                       "/-textreport) Error:\n" + body.substr(7)});
}
