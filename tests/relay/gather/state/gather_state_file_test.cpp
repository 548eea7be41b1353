/*
 * Checks the reading and writing of the gather state document: an XML file with a GatherStatus
 * root that carries the action site epoch and holds one SiteStatus element per site. Written
 * serializes contents into a string through WriteGatherStateDocument, and Read parses a string
 * back. Document and ReadOne wrap site elements in the usual header and root, so each case states
 * only what differs. Round trips show which fields are stored, which are derived on reading, and
 * how missing, broken or unknown values fall back.
 */
#include "relay/gather/state/gather_state_file.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "foundation/data_stages.h"
#include "foundation/time_parser.h"
#include "relay/gather/many_version_list.h"

namespace {

// kEpochText is the epoch every built document carries; kTimeText is a later time, used as a last
// request time.
const std::string kEpochText = "Tue, 05 Mar 2024 10:00:00 +0000";
const std::string kTimeText = "Wed, 06 Mar 2024 11:30:00 +0000";
// The value an expected time reads back as when no expected value was ever asked for: the smallest
// 64-bit integer.
constexpr TimeValue kNeverAsked = std::numeric_limits<std::int64_t>::min();

std::string Written(const GatherStateContents& contents) {
    std::string text;
    StringReceiver out(text);
    WriteGatherStateDocument(contents, out);
    return text;
}

GatherStateContents Read(const std::string& document) {
    return ReadGatherStateDocument(ConstData(std::string_view(document)));
}

// The root name can be replaced, which lets tests check letter case and a root from another
// document; lines end in CRLF, as the writer emits them.
std::string Document(const std::string& sites, const std::string& root = "GatherStatus") {
    return "<?xml version=\"1.0\"?>\r\n<" + root + " ActionSiteEpoch=\"" + kEpochText + "\">\r\n" + sites + "</" +
           root + ">";
}

// Parses a document holding one SiteStatus element with the given attribute text and body, and
// returns the record read from it.
SiteStatusRecord ReadOne(const std::string& attributes, const std::string& text = "") {
    GatherStateContents contents = Read(Document("<SiteStatus " + attributes + ">" + text + "</SiteStatus>"));
    EXPECT_EQ(contents.records.size(), 1u);
    return contents.records.begin()->second;
}

// Converts a time text to a TimeValue through the calendar time the parser returns, as the
// writer's time attributes are compared in that form.
TimeValue TimeOf(const std::string& text) {
    return TimeValue().SetFromCalendar(ParseTimeText(ConstData(std::string_view(text))));
}

}  // namespace

// Records are written sorted by site id (2, 5, 9), whatever order they were made in. Site 5 has
// pending versions, so it is written as GatherPending although its status is Complete. An unset
// last request time is written as the Unix epoch, the error text is escaped as XML, and
// expectedVersion is not written at all.
TEST(GatherStateFile, WritesOneLinePerSiteInIdOrder) {
    GatherStateContents contents;
    contents.actionSiteEpoch = ParseTimeText(ConstData(std::string_view(kEpochText)));
    SiteStatusRecord& action = contents.records[9];
    action.committedLocation = "/w/manymirror_9_4_77";
    action.committedVersion = 4;
    action.committedManyVersion = ManyVersionFromText("3,0,17");
    action.status = GatherStatus::Complete;
    action.lastRequestedTime = TimeOf(kTimeText);
    action.expectedVersion = 12;
    SiteStatusRecord& failed = contents.records[2];
    failed.status = GatherStatus::Error;
    failed.errorText = "2: http failure code 404 <&>";
    SiteStatusRecord& pending = contents.records[5];
    pending.status = GatherStatus::Complete;
    pending.pendingVersions.insert(SiteVersion::Integral(8));

    EXPECT_EQ(Written(contents),
              "<?xml version=\"1.0\"?>\r\n"
              "<GatherStatus ActionSiteEpoch=\"" + kEpochText + "\">\r\n"
              "\t<SiteStatus SiteID=\"2\" CommittedLocation=\"\" CommittedVersion=\"0\" CommittedManyVersion=\"\" "
              "Status=\"GatherError\" LastRequestedTime=\"Thu, 01 Jan 1970 00:00:00 +0000\">2: http failure code "
              "404 &lt;&amp;&gt;</SiteStatus>\r\n"
              "\t<SiteStatus SiteID=\"5\" CommittedLocation=\"\" CommittedVersion=\"0\" CommittedManyVersion=\"\" "
              "Status=\"GatherPending\" LastRequestedTime=\"Thu, 01 Jan 1970 00:00:00 +0000\"></SiteStatus>\r\n"
              "\t<SiteStatus SiteID=\"9\" CommittedLocation=\"/w/manymirror_9_4_77\" CommittedVersion=\"4\" "
              "CommittedManyVersion=\"3,0,17\" Status=\"GatherComplete\" LastRequestedTime=\"" + kTimeText +
              "\"></SiteStatus>\r\n"
              "</GatherStatus>");
}

// The location includes bytes above 127, and the error text has quotes and an ampersand, so the
// round trip covers escaping and non-ASCII bytes.
TEST(GatherStateFile, ReadsBackWhatItWrote) {
    GatherStateContents contents;
    contents.actionSiteEpoch = ParseTimeText(ConstData(std::string_view(kEpochText)));
    SiteStatusRecord& site = contents.records[7];
    site.committedLocation = "/w/daruravidumirror_7_42 \xC3\xA9\xE9";
    site.committedVersion = 42;
    site.committedManyVersion = ManyVersionFromText("1,2,3");
    site.committedCRC = ManyVersionCRC(site.committedManyVersion);
    site.status = GatherStatus::Complete;
    site.lastRequestedTime = TimeOf(kTimeText);
    site.errorText = "old \"failure\" & more";

    // at throws if no record with id 7 was read back.
    const SiteStatusRecord read = Read(Written(contents)).records.at(7);
    EXPECT_EQ(read.committedLocation, site.committedLocation);
    EXPECT_EQ(read.committedVersion, 42u);
    EXPECT_EQ(read.committedManyVersion, site.committedManyVersion);
    EXPECT_EQ(read.committedCRC, site.committedCRC);
    EXPECT_EQ(read.status, GatherStatus::Complete);
    EXPECT_EQ(read.lastRequestedTime, site.lastRequestedTime);
    EXPECT_EQ(read.errorText, site.errorText);
    // Expected values follow the committed ones and count as never asked for.
    EXPECT_EQ(read.expectedVersion, 42u);
    EXPECT_EQ(read.expectedCRC, site.committedCRC);
    EXPECT_EQ(read.expectedVersionTime, kNeverAsked);
    EXPECT_EQ(read.expectedCRCTime, kNeverAsked);
    EXPECT_TRUE(read.pendingVersions.empty());
    // Writing what was read gives the same document again, so a load followed by a save changes
    // nothing on disk.
    EXPECT_EQ(Written(Read(Written(contents))), Written(contents));
    EXPECT_EQ(Written(contents).find("ExpectedVersion"), std::string::npos);
}

// A status read from file never comes back as pending. A saved GatherPending means the server
// stopped during a gather, so it reads as Error with a note appended to the error text. Any status
// other than the two exact names, letter case included, reads as Error with a different note.
TEST(GatherStateFile, NoRecordReadsAsPending) {
    struct Case {
        const char* status;
        GatherStatus read;
        const char* errorText;
    };
    const Case cases[] = {
        {"GatherComplete", GatherStatus::Complete, "e"},
        {"GatherError", GatherStatus::Error, "e"},
        {"GatherPending", GatherStatus::Error, "e (Relay/RootServer shutdown while in GatherPending state.)"},
        {"gathercomplete", GatherStatus::Error, "e (Unrecognized gather state treated as GatherError.)"},
        {"", GatherStatus::Error, "e (Unrecognized gather state treated as GatherError.)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const SiteStatusRecord record = ReadOne("SiteID=\"1\" Status=\"" + std::string(c.status) + "\"", "e");
        EXPECT_EQ(record.status, c.read);
        EXPECT_EQ(record.errorText, c.errorText);
    }
}

// An absent or unparsable number or time reads as zero instead of failing the document; the last
// check shows an unparsable SiteID reads as id 0.
TEST(GatherStateFile, MissingOrBrokenValuesReadAsDefaults) {
    const SiteStatusRecord bare = ReadOne("");
    EXPECT_EQ(bare.committedVersion, 0u);
    EXPECT_EQ(bare.lastRequestedTime, 0);
    EXPECT_TRUE(IsManyVersionEmpty(bare.committedManyVersion));

    const SiteStatusRecord broken =
        ReadOne("SiteID=\"3\" CommittedVersion=\"x7\" LastRequestedTime=\"yesterday\" ExpectedVersion=\"9\"");
    EXPECT_EQ(broken.committedVersion, 0u);
    EXPECT_EQ(broken.lastRequestedTime, 0);
    EXPECT_EQ(broken.expectedVersion, 9u);

    EXPECT_EQ(Read(Document("<SiteStatus SiteID=\"x\"></SiteStatus>")).records.count(0), 1u);
}

// Elements inside the root are taken by their SiteID attribute whatever their element name, and
// without an epoch attribute the epoch reads as 1970.
TEST(GatherStateFile, TheRootNameIgnoresLetterCaseAndTheEpochMayBeAbsent) {
    EXPECT_EQ(Read(Document("<SiteStatus SiteID=\"4\"></SiteStatus>", "gatherstatus")).records.count(4), 1u);
    const GatherStateContents noEpoch = Read("<GatherStatus><Anything SiteID=\"4\"/></GatherStatus>");
    EXPECT_EQ(noEpoch.records.count(4), 1u);
    EXPECT_EQ(noEpoch.actionSiteEpoch.date.year, 1970u);
}

TEST(GatherStateFile, RefusesADocumentThatIsNotAGatherState) {
    // Each of these throws GatherStateFileCorrupted: empty text, text that is not XML, a site id
    // given twice, an unclosed element, and the root used by the map file.
    const std::string cases[] = {
        "",
        "just text",
        Document("<SiteStatus SiteID=\"4\"></SiteStatus><SiteStatus SiteID=\"4\"></SiteStatus>"),
        Document("<SiteStatus SiteID=\"4\">"),
        Document("", "URLtoID"),
    };
    for (const std::string& document : cases) EXPECT_THROW(Read(document), GatherStateFileCorrupted) << document;
    // An epoch text the time parser cannot read surfaces as the parser's own ParsingFailure, not
    // as a corrupted file.
    EXPECT_THROW(Read("<GatherStatus ActionSiteEpoch=\"soon\"></GatherStatus>"), ParsingFailure);
}
