/*
 * Reads and writes the map from site URLs to gather ids in two forms. The first is an XML
 * document: its root's first attribute holds the next id, and each child carries an id attribute
 * and a URL as text. The second is an older binary form of length-prefixed records. Both readers
 * feed their pairs through PairCollector, which keeps only URLs that CanonicalSiteURL accepts and
 * throws MalformedMapFile on a repeated URL. It also skips, with a critical log, an id of zero or
 * one that is already taken.
 */
#include "relay/gather/state/gather_map_file.h"

#include <algorithm>
#include <set>

#include "base/numerals.h"
#include "formats/xml_tree_parser.h"
#include "formats/xml_writer.h"
#include "foundation/endian.h"
#include "foundation/line_maker.h"
#include "foundation/log_manager.h"
#include "net/url_info.h"

namespace {

constexpr std::uint32_t kLegacyRecordHeaderLength = 8;
constexpr std::uint32_t kLegacyRecordMaxLength = 1024;
constexpr std::uint32_t kNoSite = 0;

// Adds the pairs of one file, refusing a second URL and skipping a second owner of an id.
class PairCollector {
  public:
    // The collector is seeded with the ids already in the map, so ids from an earlier read count
    // as used too.
    explicit PairCollector(GatherIDMap& ids) : m_ids(ids) {
        for (const auto& [url, id] : ids) m_usedIDs.insert(id);
    }

    void Add(const std::string& url, std::uint32_t id) {
        // A URL that does not canonicalize is dropped without a log. The key stored is the URL as
        // given, not its canonical form.
        if (!CanonicalSiteURL(url)) return;
        if (m_ids.count(url) != 0) throw MalformedMapFile();
        // The insert fails for an id seen before, so the first URL with that id keeps it and later
        // ones are skipped.
        if (id == kNoSite || !m_usedIDs.insert(id).second) {
            KVR_LOG("critical") << "Gather map file: skipped " << url << ": its id " << id
                                << " is no site id or belongs to another site";
            return;
        }
        m_ids.emplace(url, id);
    }

  private:
    GatherIDMap& m_ids;
    std::set<std::uint32_t> m_usedIDs;
};

// The value of the element's first attribute, whatever its name; empty when it has none.
ConstData FirstAttributeValue(const XMLElementPL& element) {
    if (element.Attributes().empty()) return ConstData();
    return ConstData(std::string_view(element.Attributes().front().second));
}

XMLAttributeList OneAttribute(const char* name, std::uint32_t value) {
    XMLAttributeList attributes;
    attributes.Add({StringPL(name), StringPL(std::to_string(value).c_str())});
    return attributes;
}

}  // namespace

std::optional<std::string> CanonicalSiteURL(std::string_view url) {
    const bool hasControlByte = std::any_of(url.begin(), url.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    const URLInfo info{ConstData(url)};
    // A URL with no path, or with a byte below 0x20 or DEL, yields nothing.
    if (hasControlByte || !info.HasScheme() || !info.HasAuthority() || info.PathRange().IsEmpty()) return std::nullopt;
    std::string key(info.GetScheme().View());
    return key.append("://").append(info.GetAuthority().View()).append(info.PathRange().View());
}

GatherMapContents ReadGatherMapDocument(ConstData document) {
    XMLTreeParserPL parser;
    parser.Receive(document);
    // An element left open means the document was cut short, so the whole file is refused rather
    // than read in part.
    if (parser.Root() == nullptr || parser.HasOpenElements()) throw MalformedMapFile();
    GatherMapContents contents;
    // The attribute is read by position, not by name, both here and for each pair.
    contents.nextID = DecimalToUInt32(FirstAttributeValue(*parser.Root()));
    PairCollector pairs(contents.ids);
    for (const XMLElementPL& pair : parser.Root()->Children()) {
        const std::uint32_t id = DecimalToUInt32(FirstAttributeValue(pair));
        pairs.Add(pair.Text(), id);
    }
    return contents;
}

void WriteGatherMapDocument(const GatherMapContents& contents, DataReceiver& out) {
    // Lines end in CR LF. Pairs are written in the map's own iteration order.
    LineFlattener lines(out, ConstData(std::string_view("\r\n")));
    XMLWriterPL writer(lines, XMLLayout::LineBreaks);
    writer.WriteDeclaration(StringPL("URLtoID"), OneAttribute("NextID", contents.nextID));
    for (const auto& [url, id] : contents.ids) {
        writer.StartElement("UrlToIdPair", OneAttribute("ID", id));
        writer.WriteText(StringPL(url.data(), static_cast<int>(url.size())));
        writer.EndElement();
    }
    writer.Finish();
}

void ReadLegacyGatherMap(ConstData bytes, LegacyGatherMap& map) {
    PairCollector pairs(map.ids);
    ConstData rest = bytes;
    // Each record is a 4-byte length that counts its own 8-byte header, then a 4-byte id, then
    // length minus 8 URL bytes. For example, a length of 20 carries a 12-byte URL.
    while (!rest.IsEmpty()) {
        std::uint32_t length = 0;
        rest = TakeUInt32(rest, length);
        // A record of header only ends the list, whatever bytes follow it.
        if (length == kLegacyRecordHeaderLength) return;
        if (length < kLegacyRecordHeaderLength || length > kLegacyRecordMaxLength) throw MalformedMapFile();
        std::uint32_t id = 0;
        rest = TakeUInt32(rest, id);
        // largestID counts the id of every record read, including those the collector skips.
        map.largestID = std::max(map.largestID, id);
        const std::size_t urlLength = length - kLegacyRecordHeaderLength;
        // A record that claims more URL bytes than remain means a truncated file.
        if (rest.Length() < urlLength) throw ConstDataTooSmall();
        const std::string url(rest.View().substr(0, urlLength));
        rest.begin += urlLength;
        pairs.Add(url, id);
    }
}
