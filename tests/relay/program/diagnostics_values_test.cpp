#include "relay/program/diagnostics_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/message_templates.h"

namespace {

struct RuleCase {
    const char* rule;
    std::function<std::string()> text;
    const char* expected;
};

}  // namespace

TEST(DiagnosticsValuesTest, EachRuleWritesItsText) {
    constexpr std::uint32_t kStoredMinusOne = 0xFFFFFFFF;
    const std::vector<RuleCase> cases = {
        {"decimal of a stored -1", [] { return DecimalText(kStoredMinusOne); }, "4294967295"},
        {"signed decimal of a stored -1", [] { return SignedDecimalText(kStoredMinusOne); }, "18446744073709551615"},
        {"signed decimal of a positive value", [] { return SignedDecimalText(300); }, "300"},
        {"decimal64", [] { return DecimalText(18446744073709551615ull); }, "18446744073709551615"},
        {"decimal of zero", [] { return DecimalText(0); }, "0"},
        {"flag", [] { return FlagText(true) + FlagText(false); }, "10"},
        {"seconds drop the rest", [] { return SecondsText(59'999'999); }, "59"},
        {"minutes", [] { return MinutesText(360 * 60'000'000ll + 59'000'000); }, "360"},
        {"milliseconds", [] { return MillisecondsText(3'000'999); }, "3000"},
        {"a negative duration", [] { return SecondsText(-5'000'000); }, "0"},
        {"megabytes", [] { return MegabytesText(1024ull * 1048576 + 1048575); }, "1024"},
        {"kilobytes", [] { return KilobytesText(2047); }, "1"},
    };
    for (const RuleCase& c : cases) EXPECT_EQ(c.text(), c.expected) << c.rule;
}

TEST(DiagnosticsValuesTest, URLsShowNoUserInfo) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://name:password@parent:52311/cgi-bin/x.exe", "http://***@parent:52311/cgi-bin/x.exe"},
        {"https://token@host", "https://***@host"},
        {"http://host/path@not-user-info?x=a@b", "http://host/path@not-user-info?x=a@b"},
        {"http://a:b@one/ http://c@two,http://three", "http://***@one/ http://***@two,http://three"},
        {"user@example.org", "user@example.org"},
        {"http://@host", "http://***@host"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(HideURLUserInfo(text), shown) << text;
}

TEST(DiagnosticsValuesTest, PageTextIsTextNotMarkUp) {
    EXPECT_EQ(PageText("<b>x</b> & \"y\""), "&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;");
    EXPECT_EQ(PageText("http://u:p@h/<script>"), "http://***@h/&lt;script&gt;");
    EXPECT_EQ(PageText(std::string("a\x01z", 3)), "a\xEF\xBF\xBDz");
}

// Braces in an argument are text: the formatter never scans what it inserts.
TEST(DiagnosticsValuesTest, FillPageTemplateMakesEveryArgumentSafe) {
    EXPECT_EQ(FillPageTemplate("<li>{name1}: {value1}</li>", {"a<b", "{value2}&"}),
              "<li>a&lt;b: {value2}&amp;</li>");
    EXPECT_THROW(FillPageTemplate("<li>{name1}: {value1}</li>", {"one"}), TooManyFormatArguments);
}
