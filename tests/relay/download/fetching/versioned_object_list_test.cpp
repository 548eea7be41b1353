/*
 * Tests the text form of a list of download targets: a version line, then one target's text per
 * line. Written turns targets into that text with WriteDownloadRequestTargetList, and the read
 * helpers parse it back into a PackedTargetList with ReadDownloadRequestTargetList. Targets are
 * compared through downloadRequestTargetText, so a round trip counts as good when every field's
 * text matches. Reading must give the same list however its input is split into chunks, and each
 * kind of malformed text must throw its own exception.
 */
#include "relay/download/fetching/versioned_object_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/const_data_reader.h"
#include "base/numerals.h"
#include "foundation/data_stages.h"
#include "relay/download/download_test_support.h"
#include "support/filter_runs.h"
#include "support/pipeline_recorders.h"

namespace {

using Targets = std::vector<DownloadRequestTarget>;

// One target of each shape. The indexed URL holds a comma and an equals sign, the same characters
// that separate fields in the text form, and the dynamic target has size 0 and an empty URL.
const Targets kTargets = {
    DownloadRequestTarget::URLRequest(12),
    DownloadRequestTarget::Indexed(12, 1, "http://parent/a,b=c", FilledDigest(0x01), 5000),
    DownloadRequestTarget::Dynamic(13, FilledDigest(0xfe), 0, ""),
};

std::string Written(const Targets& targets) {
    std::string text;
    StringReceiver receiver(text);
    WriteDownloadRequestTargetList(targets, receiver);
    return text;
}

// A vector or a packed list.
template <class List>
std::vector<std::string> Texts(const List& targets) {
    std::vector<std::string> texts;
    for (const DownloadRequestTarget& target : targets) texts.push_back(downloadRequestTargetText(target));
    return texts;
}

PackedTargetList ReadText(const std::string& text) {
    ConstDataReader reader{ConstData(std::string_view(text))};
    return ReadDownloadRequestTargetList(reader);
}

TEST(DownloadRequestTargetList, WritesAVersionLineAndOneTargetPerLine) {
    EXPECT_EQ(Written({}), "0\n");
    EXPECT_EQ(Written({DownloadRequestTarget::URLRequest(7)}),
              "0\naid=7,index=null,sha1=null,size=null,url=null\n");
}

TEST(DownloadRequestTargetList, ReadsBackWhatWasWrittenHoweverTheTextIsCut) {
    const std::string text = Written(kTargets);
    // The cut runs up to and including the text's size, so a split with an empty first chunk and
    // one with an empty last chunk are both tried.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(cut);
        ChunkReader reader(SplitAt(text, cut));
        EXPECT_EQ(Texts(ReadDownloadRequestTargetList(reader)), Texts(kTargets));
    }
    ChunkReader bytes(SplitIntoBytes(text));
    EXPECT_EQ(Texts(ReadDownloadRequestTargetList(bytes)), Texts(kTargets));
}

TEST(DownloadRequestTargetList, SkipsBlankLinesAndTakesALastLineWithoutLineEnd) {
    const std::string first = downloadRequestTargetText(kTargets[0]);
    const std::string second = downloadRequestTargetText(kTargets[1]);
    EXPECT_TRUE(ReadText("0\n").empty());
    EXPECT_TRUE(ReadText("0").empty());
    // A numeral other than 0 is still taken as a version line, and CRLF ends a line just as LF
    // does.
    EXPECT_TRUE(ReadText("3\r\n\r\n").empty());
    EXPECT_EQ(Texts(ReadText("0\n\n" + first + "\r\n\n\n" + second)),
              (std::vector<std::string>{first, second}));
}

TEST(DownloadRequestTargetList, RefusesABadVersionLineOrTarget) {
    EXPECT_THROW(ReadText(""), InvalidObjectListVersion);
    EXPECT_THROW(ReadText("\n" + downloadRequestTargetText(kTargets[0])), InvalidObjectListVersion);
    EXPECT_THROW(ReadText("v1\n"), InvalidObjectListVersion);
    // A target's line where the version should be is refused as a version, not read as a target.
    EXPECT_THROW(ReadText(downloadRequestTargetText(kTargets[0]) + "\n"), InvalidObjectListVersion);
    EXPECT_THROW(ReadText("0\naid=7\n"), NextValueException);
    EXPECT_THROW(ReadText("0\naid=x,index=null,sha1=null,size=null,url=null"), NotANumeral);
    // Each field parses here, but an index with a null URL fits no target shape.
    EXPECT_THROW(ReadText("0\naid=7,index=1,sha1=null,size=null,url=null\n"), NotADownloadRequestTarget);
}

}  // namespace
