/*
 * Converts the gather state between XML bytes and a GatherStateContents. ReadGatherStateDocument
 * parses the whole document into a tree and checks the root. It reads the optional epoch, then
 * turns each child element into a SiteStatusRecord keyed by its SiteID. WriteGatherStateDocument
 * goes the other way: a root carrying the epoch, then one SiteStatus element per record in map
 * order. The helpers in the anonymous namespace do the per-field conversions both ways, and on
 * reading they tolerate bad numbers and times.
 */
#include "relay/gather/state/gather_state_file.h"

#include <limits>
#include <string>

#include "base/character_classes.h"
#include "base/numerals.h"
#include "formats/xml_tree_parser.h"
#include "formats/xml_writer.h"
#include "foundation/line_maker.h"
#include "foundation/time_parser.h"
#include "foundation/time_text.h"
#include "relay/gather/many_version_list.h"

namespace {

constexpr const char* kRootName = "GatherStatus";
constexpr const char* kSiteName = "SiteStatus";
constexpr const char* kEpochAttribute = "ActionSiteEpoch";
constexpr const char* kPendingText = "GatherPending";
constexpr const char* kCompleteText = "GatherComplete";
constexpr const char* kErrorText = "GatherError";
constexpr const char* kShutDownWhilePending = " (Relay/RootServer shutdown while in GatherPending state.)";
constexpr const char* kUnrecognizedStatus = " (Unrecognized gather state treated as GatherError.)";
// A loaded record's expected values count as never asked for.
constexpr TimeValue kNeverAsked = std::numeric_limits<std::int64_t>::min();

ConstData Attribute(const XMLElementPL& element, const char* name) {
    return ConstData(std::string_view(element.GetAttribute(name)));
}

// Any DebuggableException from parsing becomes 0, so one malformed LastRequestedTime does not
// reject the file; the epoch, by contrast, is parsed without this guard.
TimeValue TimeOrZero(ConstData text) {
    try {
        return TimeValue().SetFromCalendar(ParseTimeText(text));
    } catch (const DebuggableException&) {
        return 0;
    }
}

// Only an exact, case-sensitive "GatherComplete" gives Complete; every other word returns Error.
// "GatherError" appends nothing, while "gathercomplete" in lower case gets the unrecognized note.
GatherStatus ReadStatus(const std::string& text, std::string& errorText) {
    if (text == kCompleteText) return GatherStatus::Complete;
    if (text == kPendingText) errorText += kShutDownWhilePending;
    else if (text != kErrorText) errorText += kUnrecognizedStatus;
    return GatherStatus::Error;
}

SiteStatusRecord ReadSiteStatus(const XMLElementPL& element) {
    SiteStatusRecord record;
    // The element text is stored first because ReadStatus appends its note to this same string.
    record.errorText = element.Text();
    record.committedLocation = element.GetAttribute("CommittedLocation");
    record.committedVersion = DecimalToUInt32OrDefault(Attribute(element, "CommittedVersion"), 0);
    record.committedManyVersion = ManyVersionFromText(element.GetAttribute("CommittedManyVersion"));
    record.committedCRC = ManyVersionCRC(record.committedManyVersion);
    // The committed version is the fallback, so CommittedVersion="42" with no ExpectedVersion
    // reads as expected 42.
    record.expectedVersion = DecimalToUInt32OrDefault(Attribute(element, "ExpectedVersion"), record.committedVersion);
    record.expectedCRC = record.committedCRC;
    record.expectedVersionTime = kNeverAsked;
    record.expectedCRCTime = kNeverAsked;
    record.status = ReadStatus(element.GetAttribute("Status"), record.errorText);
    record.lastRequestedTime = TimeOrZero(Attribute(element, "LastRequestedTime"));
    return record;
}

// Writes the effective status rather than the raw field. Error, and any value outside the three
// cases, falls through to kErrorText.
const char* StatusText(const SiteStatusRecord& record) {
    switch (record.EffectiveStatus()) {
        case GatherStatus::Pending:
            return kPendingText;
        case GatherStatus::Complete:
            return kCompleteText;
        case GatherStatus::Error:
            break;
    }
    return kErrorText;
}

StringPL Text(std::string_view text) {
    return StringPL(text.data(), static_cast<int>(text.size()));
}

// Neither the expected version, the expected CRC nor their times are written; reading rebuilds
// them from the committed values.
XMLAttributeList SiteStatusAttributes(std::uint32_t siteID, const SiteStatusRecord& record) {
    XMLAttributeList attributes;
    attributes.Add({"SiteID", Text(std::to_string(siteID))});
    attributes.Add({"CommittedLocation", Text(record.committedLocation)});
    attributes.Add({"CommittedVersion", Text(std::to_string(record.committedVersion))});
    attributes.Add({"CommittedManyVersion", Text(ManyVersionToText(record.committedManyVersion))});
    attributes.Add({"Status", StatusText(record)});
    // The time is formatted with the offset that TimeZoneOffset() returns, while the epoch uses
    // FormatCalendarTime.
    attributes.Add({"LastRequestedTime", Text(FormatTimeText(record.lastRequestedTime, TimeZoneOffset()).View())});
    return attributes;
}

}  // namespace

GatherStateContents ReadGatherStateDocument(ConstData document) {
    XMLTreeParserPL parser;
    parser.Receive(document);
    XMLElementPL* root = parser.Root();
    // No root covers empty or unparsable input, and open elements cover a truncated document. The
    // root name is compared ignoring case.
    if (root == nullptr || parser.HasOpenElements() || !Ascii::EqualIgnoringCase(root->Name(), kRootName))
        throw GatherStateFileCorrupted();

    GatherStateContents contents;
    // A missing epoch leaves the default. A present but unparsable one throws out of this
    // function.
    if (root->HasAttribute(kEpochAttribute)) contents.actionSiteEpoch = ParseTimeText(Attribute(*root, kEpochAttribute));
    for (const XMLElementPL& element : root->Children()) {
        // A missing or non-numeric SiteID reads as 0, so two such children collide below.
        const std::uint32_t siteID = DecimalToUInt32OrDefault(Attribute(element, "SiteID"), 0);
        // emplace reports false for a second record with the same site id, and the whole read
        // fails rather than keeping either one.
        if (!contents.records.emplace(siteID, ReadSiteStatus(element)).second) throw GatherStateFileCorrupted();
    }
    return contents;
}

void WriteGatherStateDocument(const GatherStateContents& contents, DataReceiver& out) {
    // Every line the writer emits is ended with CR LF.
    LineFlattener lines(out, ConstData(std::string_view("\r\n")));
    XMLWriterPL writer(lines, XMLLayout::Indented);
    XMLAttributeList rootAttributes;
    // The epoch is written even when it is still the default value.
    rootAttributes.Add({kEpochAttribute, Text(FormatCalendarTime(contents.actionSiteEpoch).View())});
    writer.WriteDeclaration(kRootName, rootAttributes);
    for (const auto& [siteID, record] : contents.records) {
        writer.StartElement(kSiteName, SiteStatusAttributes(siteID, record));
        writer.WriteText(Text(record.errorText));
        writer.EndElement();
    }
    writer.Finish();
}
