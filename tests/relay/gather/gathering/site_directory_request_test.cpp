/*
 * Checks the query the relay appends to the parent gather URL when it asks for a site directory.
 * Each case sets the local version, the expected version and the held many-version list, then
 * compares the whole resulting URL.
 */
#include "relay/gather/gathering/site_directory_request.h"

#include <gtest/gtest.h>

#include "crypto/openssl_startup.h"
#include "relay/gather/many_version_list.h"

namespace {

// The digest the query carries in every case whose many-version text is empty.
constexpr const char* kEmptyListSHA1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

class SiteDirectoryRequestTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { InitializeOpenSSL(false); }
};

TEST_F(SiteDirectoryRequestTest, TheQueryTellsWhatTheRelayHoldsAndExpects) {
    const std::string site = "http://root:52311/cgi-bin/vtdaruravidu.exe/actionsite";
    const std::string listSHA1 = ManyVersionDigestText(ManyVersionFromText("5,3"));
    struct Case {
        std::uint32_t localVersion;
        SiteVersion expected;
        const char* manyVersion;
        std::string query;
    };
    // Expect404Flag appears only when nothing is held and the expected version is unset or 0.
    // ExpectedVersion=5 appears only with local version 0, local version 4 drops both, and CRC 77
    // adds ExpectedManyVersionCRC while CRC 0 adds nothing.
    const Case cases[] = {
        {0, SiteVersion(), "", std::string("&ManyVersionSHA1=") + kEmptyListSHA1 + "&Expect404Flag=true"},
        {0, SiteVersion::Integral(0), "", std::string("&ManyVersionSHA1=") + kEmptyListSHA1 + "&Expect404Flag=true"},
        {0, SiteVersion::Integral(5), "", std::string("&ManyVersionSHA1=") + kEmptyListSHA1 + "&ExpectedVersion=5"},
        {4, SiteVersion(), "", std::string("&ManyVersionSHA1=") + kEmptyListSHA1},
        {0, SiteVersion::CRC(77), "5,3", "&ManyVersionSHA1=" + listSHA1 + "&ExpectedManyVersionCRC=77"},
        {0, SiteVersion::CRC(0), "5,3", "&ManyVersionSHA1=" + listSHA1},
    };
    for (const Case& c : cases) {
        SiteGatherParams request;
        request.localVersion = c.localVersion;
        request.expectedVersion = c.expected;
        request.localManyVersion = ManyVersionFromText(c.manyVersion);
        request.siteURL = site;
        EXPECT_EQ(SiteDirectoryRequestURL("http://parent/gather", request), "http://parent/gather?url=" + site + c.query);
    }
}

}  // namespace
