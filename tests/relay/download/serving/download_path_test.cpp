/*
 * Checks how ParseDownloadPath reads paths under the "/vtmirror/downloads" prefix, and that a
 * DownloadPath refuses any part its kind lacks. Each table path is parsed, turned by Described
 * into a short text of kind and parts, and compared with the expected text.
 */
#include "relay/download/serving/download_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::string_view kPrefix = "/vtmirror/downloads";
// Forty hex digits in mixed case. The table expects them back all lowercase, and one digit fewer
// or more makes the path no download path.
const std::string kHex = "0123456789abcdefABCDEF0123456789abcdef01";

DownloadPath Parse(const std::string& path) {
    return ParseDownloadPath(ConstData(std::string_view(path)), ConstData(kPrefix));
}

// The kind and parts as one text: "1 a12", "2 a12 i0", "3 <hex>", "0".
std::string Described(const DownloadPath& path) {
    // Each getter is called only for its own kinds, because asking for a part the kind lacks
    // throws NoSuchDownloadURLComponent.
    switch (path.GetKind()) {
        case DownloadPathKind::RequestFile:
            return "1 a" + std::to_string(path.GetActionID());
        case DownloadPathKind::ActionIndex:
            return "2 a" + std::to_string(path.GetActionID()) + " i" + std::to_string(path.GetIndex());
        case DownloadPathKind::Sha1:
            return "3 " + path.GetSHA1().ToHex();
        case DownloadPathKind::NotADownloadPath:
            break;
    }
    return "0";
}

}  // namespace

// Indexes run up to 4294967295, and one more is refused, as is action 0. Segments after a valid
// index or SHA-1 are ignored. Percent-encoding, ";" parameters, changed case and a doubled leading
// slash are not read, so they yield "0". A "dl_" name must carry its folder's action ID.
TEST(ParseDownloadPath, GrammarTable) {
    const struct {
        std::string path;
        std::string parsed;
    } cases[] = {
        {"/vtmirror/downloads/sha1/" + kHex, "3 0123456789abcdefabcdef0123456789abcdef01"},
        {"/vtmirror/downloads/sha1/" + kHex + "/more", "3 0123456789abcdefabcdef0123456789abcdef01"},
        {"/vtmirror/downloads/sha1/" + kHex.substr(1), "0"},
        {"/vtmirror/downloads/sha1/" + kHex + "0", "0"},
        {"/vtmirror/downloads/sha1/" + kHex.substr(1) + "g", "0"},
        {"/vtmirror/downloads/sha1", "0"},
        {"/vtmirror/downloads/12/0", "2 a12 i0"},
        {"/vtmirror/downloads/12/3", "2 a12 i3"},
        {"/vtmirror/downloads/12/4294967295", "2 a12 i4294967295"},
        {"/vtmirror/downloads/12/4294967296", "0"},
        {"/vtmirror/downloads/12/3/extra", "2 a12 i3"},
        {"/vtmirror/downloads/0/3", "0"},
        {"/vtmirror/downloads/4294967296/3", "0"},
        {"/vtmirror/downloads/12", "0"},
        {"/vtmirror/downloads/12/", "0"},
        {"/vtmirror/downloads/12/dl_12", "1 a12"},
        {"/vtmirror/downloads/12/dl_12_x", "1 a12"},
        {"/vtmirror/downloads/12/dl_13", "0"},
        {"/vtmirror/downloads/12/dl_", "0"},
        {"/vtmirror/downloads/12/DL_12", "0"},
        {"/vtmirror/downloads/12/3;p", "0"},
        {"/vtmirror/downloads/%31%32/3", "0"},
        {"/VTMIRROR/downloads/12/3", "0"},
        {"/vtmirror/Downloads/sha1/" + kHex, "0"},
        {"vtmirror/downloads/12/3", "0"},
        {"//vtmirror/downloads/12/3", "0"},
        {"/vtmirror/downloads", "0"},
        {"/vtmirror", "0"},
        {"/other/downloads/12/3", "0"},
        {"", "0"},
    };
    for (const auto& test : cases) EXPECT_EQ(Described(Parse(test.path)), test.parsed) << test.path;
}

TEST(ParseDownloadPath, APartTheKindLacksIsRefused) {
    const DownloadPath requestFile = Parse("/vtmirror/downloads/12/dl_12");
    EXPECT_THROW(requestFile.GetIndex(), NoSuchDownloadURLComponent);
    EXPECT_THROW(requestFile.GetSHA1(), NoSuchDownloadURLComponent);
    EXPECT_THROW(Parse("/vtmirror/downloads/sha1/" + kHex).GetActionID(), NoSuchDownloadURLComponent);
    // Even a path that is no download path at all throws rather than giving an action ID.
    EXPECT_THROW(Parse("/elsewhere").GetActionID(), NoSuchDownloadURLComponent);
}
