/*
 * Stores download targets as variable-length byte records laid end to end in one string. Each
 * record holds a byte of presence flags and the action ID. Then come the index, the SHA-1 digest,
 * the size and a length-prefixed URL, each only when its flag is set, with the numbers in host
 * byte order. Iteration walks the records by offset and decodes a target only on dereference.
 * PackedTargetSet adds an open-addressing table of record offsets on top of a PackedTargetList, so
 * byte-identical records are stored once.
 */
#include "relay/download/packed_target_list.h"

#include <cstring>
#include <functional>
#include <optional>

namespace {

// Bits of a record's first byte. The fields follow in this flag order, which Pack, Unpack and
// RecordReader::End must all keep.
enum PresentField : std::uint8_t {
    kIndex = 1,
    kSha1 = 2,
    kSize = 4,
    kURL = 8,
};

template <class T>
void AppendNumber(std::string& record, T value) {
    // The bytes are copied with memcpy because a record inside the string has no alignment.
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    record.append(bytes, sizeof value);
}

void AppendLength(std::string& record, std::size_t length) {
    // Seven bits per byte, low bits first, with the high bit set on every byte but the last. For
    // example, 300 gives 0xAC then 0x02, and 0 gives the single byte 0x00.
    do {
        const auto low = static_cast<std::uint8_t>(length & 0x7F);
        length >>= 7;
        record.push_back(static_cast<char>(length != 0 ? low | 0x80 : low));
    } while (length != 0);
}

// Reads one record from its start; each field is taken as it is reached.
class RecordReader {
  public:
    RecordReader(std::string_view bytes, std::size_t offset) : m_bytes(bytes), m_position(offset) {
        // Leaves the position on the action ID, which every record holds.
        m_present = static_cast<std::uint8_t>(m_bytes[m_position++]);
    }

    bool Has(PresentField field) const { return (m_present & field) != 0; }

    template <class T>
    T Number() {
        T value;
        std::memcpy(&value, m_bytes.data() + m_position, sizeof value);
        m_position += sizeof value;
        return value;
    }

    std::string_view Bytes(std::size_t count) {
        const std::string_view bytes = m_bytes.substr(m_position, count);
        m_position += count;
        return bytes;
    }

    std::size_t Length() {
        std::size_t length = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = static_cast<std::uint8_t>(m_bytes[m_position++]);
            length |= static_cast<std::size_t>(byte & 0x7F) << shift;
            // The inverse of AppendLength: 0xAC, 0x02 gives 44 | (2 << 7) = 300.
            if ((byte & 0x80) == 0) return length;
        }
    }

    // Passes over the rest of the record; the offset just after it.
    std::size_t End() {
        // The action ID must already have been passed over; the fixed-size fields are skipped, and
        // only the URL needs its length read.
        if (Has(kIndex)) m_position += sizeof(std::uint32_t);
        if (Has(kSha1)) m_position += kSha1DigestLength;
        if (Has(kSize)) m_position += sizeof(std::uint64_t);
        if (Has(kURL)) m_position += Length();
        return m_position;
    }

  private:
    std::string_view m_bytes;
    std::size_t m_position;
    std::uint8_t m_present;
};

// The offset just after the record that begins at `offset`.
std::size_t RecordEnd(std::string_view bytes, std::size_t offset) {
    RecordReader reader(bytes, offset);
    // The action ID is read only to move past it before End.
    reader.Number<std::uint32_t>();
    return reader.End();
}

DownloadRequestTarget Unpack(std::string_view bytes, std::size_t offset) {
    RecordReader reader(bytes, offset);
    const auto actionID = reader.Number<std::uint32_t>();
    std::optional<std::uint32_t> index;
    std::optional<DigestRecord> sha1;
    std::optional<std::uint64_t> size;
    std::optional<std::string> url;
    // The fields are read in the order Pack wrote them; a field whose flag is clear stays empty.
    if (reader.Has(kIndex)) index = reader.Number<std::uint32_t>();
    if (reader.Has(kSha1)) {
        const ConstData digest(reader.Bytes(kSha1DigestLength));
        sha1 = DigestRecord(digest.begin, digest.end);
    }
    if (reader.Has(kSize)) size = reader.Number<std::uint64_t>();
    if (reader.Has(kURL)) url = std::string(reader.Bytes(reader.Length()));
    return DownloadRequestTarget(actionID, index, std::move(sha1), size, std::move(url));
}

}  // namespace

// A digest that exists is a whole SHA-1 (the target refuses any other length).
void PackedTargetList::Pack(const DownloadRequestTarget& target, std::string& record) {
    // Cleared first, so one buffer can be reused for many records.
    record.clear();
    std::uint8_t present = 0;
    if (target.GetIndex()) present |= kIndex;
    if (target.GetSha1()) present |= kSha1;
    if (target.GetSize()) present |= kSize;
    if (target.GetURL()) present |= kURL;
    record.push_back(static_cast<char>(present));
    // The action ID follows the flags in every record, with no flag of its own.
    AppendNumber(record, *target.GetActionID());
    if (target.GetIndex()) AppendNumber(record, *target.GetIndex());
    if (target.GetSha1()) record.append(target.GetSha1()->Bytes().View());
    if (target.GetSize()) AppendNumber(record, *target.GetSize());
    if (target.GetURL()) {
        // The URL is the only field of varying size; its length prefix lets a reader find the
        // record's end.
        AppendLength(record, target.GetURL()->size());
        record.append(*target.GetURL());
    }
}

DownloadRequestTarget PackedTargetList::const_iterator::operator*() const {
    // Each dereference decodes a new target from the bytes; nothing is cached.
    return Unpack(*m_bytes, m_offset);
}

PackedTargetList::const_iterator& PackedTargetList::const_iterator::operator++() {
    // Advancing walks over the record without decoding its fields.
    m_offset = RecordEnd(*m_bytes, m_offset);
    return *this;
}

std::string_view PackedTargetList::const_iterator::Record() const {
    return std::string_view(*m_bytes).substr(m_offset, RecordEnd(*m_bytes, m_offset) - m_offset);
}

void PackedTargetList::push_back(const DownloadRequestTarget& target) {
    std::string record;
    Pack(target, record);
    AppendRecord(record);
}

void PackedTargetList::AppendRecord(std::string_view record) {
    // The count is kept separately because the bytes alone give no record count without a walk.
    m_bytes.append(record);
    ++m_count;
}

void PackedTargetList::clear() {
    m_bytes.clear();
    m_count = 0;
}

std::string_view PackedTargetList::RecordAt(std::size_t offset) const {
    return std::string_view(m_bytes).substr(offset, RecordEnd(m_bytes, offset) - offset);
}

bool PackedTargetSet::Insert(std::string_view record) {
    // Grows when this insert would fill more than half the slots. An empty table gets 16 slots,
    // and with 16 slots and 8 records the next insert first grows to 32.
    if (2 * (m_list.size() + 1) > m_slots.size()) Grow();
    const std::size_t slot = SlotOf(record);
    // Duplicates are judged on the record's bytes, so two targets are one only when they pack the
    // same way.
    if (m_slots[slot] != kNoRecord) return false;
    // The slot stores the offset where the record is about to start in the list.
    m_slots[slot] = m_list.ByteSize();
    m_list.AppendRecord(record);
    return true;
}

bool PackedTargetSet::Contains(std::string_view record) const {
    // An empty table can hold nothing, and SlotOf would mask with the size minus one.
    return !m_slots.empty() && m_slots[SlotOf(record)] != kNoRecord;
}

void PackedTargetSet::clear() {
    m_list.clear();
    m_slots.clear();
}

// Linear probing in a table of a power of two slots, at most half of them taken.
std::size_t PackedTargetSet::SlotOf(std::string_view record) const {
    // The mask works only because the size is a power of two; the probe ends because Insert keeps
    // at least half the slots free.
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>()(record) & mask;; slot = (slot + 1) & mask)
        if (m_slots[slot] == kNoRecord || m_list.RecordAt(m_slots[slot]) == record) return slot;
}

void PackedTargetSet::Grow() {
    constexpr std::size_t kFirstSlots = 16;
    // All slots are reset and every record is placed again under the new mask.
    m_slots.assign(m_slots.empty() ? kFirstSlots : 2 * m_slots.size(), kNoRecord);
    for (auto position = m_list.begin(); position != m_list.end(); ++position)
        m_slots[SlotOf(position.Record())] = position.Offset();
}
