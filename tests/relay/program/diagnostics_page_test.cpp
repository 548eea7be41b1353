#include "relay/program/diagnostics_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "relay/program/diagnostics_fixture.h"
#include "relay/post/upload_manager.h"
#include "relay/program/diagnostics_request_forms.h"

namespace {

using DiagnosticsPageTest = DiagnosticsFixture;

bool Holds(const std::string& page, const std::string& text) {
    return page.find(text) != std::string::npos;
}

struct RowCase {
    const char* setting;  // a named client setting; none leaves the default
    const char* stored;
    const char* row;
};

}  // namespace

// Each rule as a row of the page shows it, from what the registry holds.
TEST_F(DiagnosticsPageTest, RowsShowTheirSettingsByTheirRules) {
    const std::vector<RowCase> cases = {
        {nullptr, nullptr, "<li>_KVRGather_Download_DynamicThrottleMaxBytesPerSecond: 4294967295</li>"},
        {nullptr, nullptr, "<li>_KVRGather_Download_MaxDownloadJobs: 4294967295</li>"},
        {nullptr, nullptr, "<li>_KVRClient_Relay_NameOverride: </li>"},
        {nullptr, nullptr, "<li>_KVRRelay_Selection_RelayWeight: 100</li>"},
        {nullptr, nullptr, "<li>_KVRGather_Download_CacheLimitMB: 1024</li>"},
        {nullptr, nullptr, "<li>_KVRGather_Mirror_InactiveLoopDelayMilliseconds: 3000</li>"},
        {nullptr, nullptr, "<li>_KVRRelay_GatherMirror_UpstreamCheckPeriodMinutes: 360</li>"},
        {nullptr, nullptr, "<li>TimeoutSeconds: 300</li>"},
        {nullptr, nullptr,
         "<li>_Daruravidu Server_ClientRegister_ParentRelayURL: "
         "http://127.0.0.1:52311/cgi-bin/vtdaruravidu/clientregister.exe</li>"},
        {"_Daruravidu Server_ClientRegister_BatchCount", "4294967295",
         "<li>_Daruravidu Server_ClientRegister_BatchCount: 18446744073709551615</li>"},
        {"_Daruravidu Server_ClientRegister_MaxChildCount", "4294967295",
         "<li>_Daruravidu Server_ClientRegister_MaxChildCount: 4294967295</li>"},
        {"_Daruravidu Server_ClientRegister_UseRelayTreeForPings", "7",
         "<li>_Daruravidu Server_ClientRegister_UseRelayTreeForPings: 1</li>"},
        {"_Daruravidu Server_ClientRegister_PingRequestPort", "0",
         "<li>_Daruravidu Server_ClientRegister_PingRequestPort: 52311</li>"},
        {"_Daruravidu Server_ClientRegister_ThisServerSequence", "18446744073709551615",
         "<li>_Daruravidu Server_ClientRegister_ThisServerSequence: 18446744073709551615</li>"},
        {"_KVRRelay_HTTPServer_DynamicThrottlePercentage", "50",
         "<li>_KVRRelay_HTTPServer_DynamicThrottlePercentage: 50</li>"},
        {"_KVRRelay_HTTPServer_ReadTimeOut", "90", "<li>_KVRRelay_HTTPServer_ReadTimeOut: 90</li>"},
        {"_KVRGather_Download_RetryMinutes", "25", "<li>_KVRGather_Download_RetryMinutes: 25</li>"},
        {"_KVRRelay_PostResults_ResultSizeLimit", "70000", "<li>_KVRRelay_PostResults_ResultSizeLimit: 70000</li>"},
        {"_KVRRelay_Selection_AutoSelectableRelay", "0", "<li>_KVRRelay_Selection_AutoSelectableRelay: 0</li>"},
        {"_KVRRelay_PostFile_ThrottleKBPS", "8", "<li>_KVRRelay_PostFile_ThrottleKBPS: 8</li>"},
        {"_KVRRelay_UploadManager_CompressedFileMaxSize", "0",
         "<li>_KVRRelay_UploadManager_CompressedFileMaxSize: 1073741824</li>"},
    };
    for (const RowCase& c : cases)
        if (c.setting != nullptr) SetNamed(c.setting, c.stored);
    const std::string page = Page();
    for (const RowCase& c : cases) EXPECT_TRUE(Holds(page, c.row)) << c.row;
}

// A planted setting or site URL shows as text, and a URL's user and password are not shown.
TEST_F(DiagnosticsPageTest, InsertedTextsStayTextAndKeepNoSecret) {
    ServerSettings().hostName = "<b>x</b>";
    SetNamed("_KVRGather_Comm_ParentRelayURL", "http://operator:s3cret@parent:52311/\"onclick=\"x");
    AddGatheredSite("http://sites.example/<script>alert(1)</script>/actionsite");
    const std::string page = Page();

    EXPECT_TRUE(Holds(page, "<li>_KVRRelay_HTTPServer_HostName: &lt;b&gt;x&lt;/b&gt;</li>"));
    EXPECT_TRUE(Holds(page, "<li>_KVRGather_Comm_ParentRelayURL: http://***@parent:52311/&quot;onclick=&quot;x</li>"));
    EXPECT_TRUE(Holds(page,
                      "<option VALUE=\"http://sites.example/&lt;script&gt;alert(1)&lt;/script&gt;/actionsite\">"
                      "http://sites.example/&lt;script&gt;alert(1)&lt;/script&gt;/actionsite</option>"));
    EXPECT_FALSE(Holds(page, "<b>x"));
    EXPECT_FALSE(Holds(page, "<script>"));
    EXPECT_FALSE(Holds(page, "s3cret"));
}

TEST_F(DiagnosticsPageTest, LoadingThePageCreatesNoFolderAndLoadsNoKey) {
    GatherMap();
    const std::vector<std::string> before = StorageTree();
    Page();
    Page();
    EXPECT_EQ(StorageTree(), before);
}

namespace {

struct StatusCase {
    const char* what;
    std::vector<std::size_t> files;
    std::uint32_t maxBytes;
    std::uint32_t maxCount;
    const char* sizeLine;
    const char* countLine;
    bool warned;
};

}  // namespace

TEST_F(DiagnosticsPageTest, StatusMeasuresTheForwardingBufferAgainstItsLimits) {
    const std::vector<StatusCase> cases = {
        {"within its limits", {100, 50}, 1000, 3, "15.00% ( 150 / 1000 Bytes )", "66.67% ( 2 / 3 Files )", false},
        {"over its size", {600, 500}, 1000, 10, "110.00% ( 1100 / 1000 Bytes )", "20.00% ( 2 / 10 Files )", true},
        {"over its count", {1, 1}, 1000, 1, "0.20% ( 2 / 1000 Bytes )", "200.00% ( 2 / 1 Files )", true},
        {"no size limit", {10}, 0, 10, "+infinity% ( 10 / 0 Bytes )", "10.00% ( 1 / 10 Files )", true},
        {"no limits, empty", {}, 0, 0, "NaN% ( 0 / 0 Bytes )", "NaN% ( 0 / 0 Files )", false},
    };
    for (const StatusCase& c : cases) {
        TemporaryFolder buffer;
        for (std::size_t i = 0; i < c.files.size(); ++i)
            WriteWholeFile(buffer / std::to_string(i), std::string(c.files[i], 'r'));
        SetPostResultsValue("BufferDirectoryMaxSize", c.maxBytes);
        SetPostResultsValue("BufferDirectoryMaxCount", c.maxCount);
        LockedCounters counters;
        const std::string status =
            MakeStatusInformationSection(FileLocation(buffer.Path().c_str()), counters, std::nullopt);
        EXPECT_TRUE(Holds(status, std::string("<div class=\"forminput\">") + c.sizeLine + "</div>"))
            << c.what << "\n" << status;
        EXPECT_TRUE(Holds(status, std::string("<div class=\"forminput\">") + c.countLine + "</div>"))
            << c.what << "\n" << status;
        EXPECT_EQ(Holds(status, "<div class=\"warning\">Warning! The Quorel buffer directory is overloaded and new "
                                "posts will not be accepted.</div><br><hr>"),
                  c.warned)
            << c.what;
    }
}

// The line follows the manager the page is given; a status is text like any value.
TEST_F(DiagnosticsPageTest, StatusSaysWhatTheUploadManagerDoes) {
    const std::string line = "<div class=\"formline\"><div class=\"formlabel\">Upload Manager Status:</div>"
                             "<div class=\"forminput\">";
    EXPECT_TRUE(Holds(Page(), line + "No upload manager</div></div><br><hr>"));
    {
        TemporaryFolder transfers;
        UploadManager manager(true, FileLocation(transfers.Path().c_str()));
        DiagnosticsSources sources = Sources();
        sources.uploadManager = &manager;
        EXPECT_TRUE(Holds(MakeDiagnosticsPage(sources), line + "No Progress</div></div><br><hr>"));
    }
    EXPECT_TRUE(Holds(Page(), line + "No upload manager</div></div><br><hr>"));

    LockedCounters counters;
    EXPECT_TRUE(Holds(MakeStatusInformationSection(FileLocation(ForwardingBuffer().c_str()), counters,
                                                   "Error: <name>: gone"),
                      line + "Error: &lt;name&gt;: gone</div></div><br><hr>"));
}

// The map's byte order: capitals before small letters, a text before the longer ones it begins.
TEST_F(DiagnosticsPageTest, SiteListHoldsTheGatheredSitesInByteOrder) {
    EXPECT_TRUE(Holds(MakeGatherSection(GatherMap()), "<select NAME=\"url\"></select>"));
    AddGatheredSite("http://s/b");
    AddGatheredSite("http://s/a");
    AddGatheredSite("http://s/B");
    AddGatheredSite("http://s/a2");
    EXPECT_TRUE(Holds(MakeGatherSection(GatherMap()),
                      "<select NAME=\"url\"><option VALUE=\"http://s/B\">http://s/B</option>"
                      "<option VALUE=\"http://s/a\">http://s/a</option><option VALUE=\"http://s/a2\">http://s/a2</option>"
                      "<option VALUE=\"http://s/b\">http://s/b</option></select>"));
}

// The list shows a site's user and password hidden, but the form sends the URL the gather map holds,
// or the request would name no site.
TEST_F(DiagnosticsPageTest, ASiteOptionSendsTheSitesOwnURL) {
    AddGatheredSite("http://operator:s3cret@sites.example/a\"b");
    EXPECT_TRUE(Holds(MakeGatherSection(GatherMap()),
                      "<select NAME=\"url\"><option VALUE=\"http://operator:s3cret@sites.example/a&quot;b\">"
                      "http://***@sites.example/a&quot;b</option></select>"));
}
