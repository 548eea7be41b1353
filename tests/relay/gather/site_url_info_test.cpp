/*
 * Tests SiteURLInfo, which reads the site name from a gather URL and classifies it, along with
 * building the action site URL on the same server and escaping a site URL for use as a query
 * value.
 */
#include "relay/gather/site_url_info.h"

#include <gtest/gtest.h>

#include <string>

#include "base/numerals.h"

// The name is the last path segment, without query or fragment. "actionsite" is an action site,
// but "ActionSite" counts as integral, so the match is case-sensitive; a URL with no name is none
// of the kinds.
TEST(SiteURLInfo, ClassifiesBySiteName) {
    struct Case {
        const char* url;
        const char* name;
        bool integral;
        bool action;
        bool custom;
        bool operatorSite;
    };
    const Case cases[] = {
        {"http://p:52311/cgi-bin/vtgather.exe/actionsite", "actionsite", false, true, false, false},
        {"http://p/cgi-bin/vtgather.exe/ActionSite", "ActionSite", true, false, false, false},
        {"http://p/cgi-bin/vtgather.exe/CustomSite_Test", "CustomSite_Test", false, false, true, false},
        {"http://p/cgi-bin/vtgather.exe/opsite12", "opsite12", false, false, false, true},
        {"http://p/cgi-bin/vtgather.exe/Updates", "Updates", true, false, false, false},
        {"http://p/cgi-bin/vtgather.exe/Updates?x=1#y", "Updates", true, false, false, false},
        {"http://p/cgi-bin/vtgather.exe/", "", false, false, false, false},
        {"http://p", "", false, false, false, false},
        {"not a url", "", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const SiteURLInfo site(c.url);
        EXPECT_EQ(site.GetSiteName(), c.name);
        EXPECT_EQ(site.IsIntegralVersionSite(), c.integral);
        EXPECT_EQ(site.IsActionSite(), c.action);
        EXPECT_EQ(site.IsCustomSite(), c.custom);
        EXPECT_EQ(site.IsOperatorSite(), c.operatorSite);
    }
    // The number is the digits after "opsite"; letters there throw NotANumeral.
    EXPECT_EQ(SiteURLInfo("http://p/x/opsite12").GetOperatorSiteNumber(), 12u);
    EXPECT_THROW(SiteURLInfo("http://p/x/opsiteA").GetOperatorSiteNumber(), NotANumeral);
}

TEST(SiteURLInfo, ActionSiteURLOfTheSameServer) {
    // The last path segment becomes "actionsite" and the query is dropped; user info is kept, a
    // URL with no path gains "/actionsite", and a bare name with no scheme or host throws.
    EXPECT_EQ(MakeActionSiteURL("http://p:52311/cgi-bin/vtgather.exe/CustomSite_A?x=1"),
              "http://p:52311/cgi-bin/vtgather.exe/actionsite");
    EXPECT_EQ(MakeActionSiteURL("https://u@p/opsite3"), "https://u@p/actionsite");
    EXPECT_EQ(MakeActionSiteURL("http://p"), "http://p/actionsite");
    EXPECT_THROW(MakeActionSiteURL("opsite3"), InvalidURLInfoUse);
}

// The parent decodes the query: what would end the value or change its bytes is escaped.
TEST(EscapeSiteURLForQuery, TheSiteURLKeepsItsBytesThroughTheParentsDecoding) {
    // "&" and "#" would end the value and " ", "+" and "%" would change in decoding, so all are
    // escaped; "?" and "=" stay. Control bytes become lowercase hex escapes, and bytes at or above
    // 0x80 pass unchanged.
    struct Case {
        std::string siteURL;
        std::string escaped;
    };
    const Case cases[] = {
        {"http://root/site", "http://root/site"},
        {"http://root/s?a=1&b=2#top", "http://root/s?a=1%26b=2%23top"},
        {"http://root/a b+c%41", "http://root/a%20b%2bc%2541"},
        {std::string("http://root/\x01\x7f\xc3\xa9"), "http://root/%01%7f\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeSiteURLForQuery(c.siteURL), c.escaped) << c.siteURL;
}
