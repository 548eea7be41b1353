// PackedTargetList and PackedTargetSet: many download targets held in few bytes, for the lists that
// may run to hundreds of thousands of targets: a child relay's DownloadRequest while it is answered,
// and the download manager's inbox of targets to ask the parent for.
//
// A list keeps its targets in the order added, one record each in one buffer:
//
//   1 byte    which of index, SHA-1, size and URL are present (bits 0 to 3)
//   4 bytes   the action id
//   4 bytes   the index, when present
//   20 bytes  the SHA-1's bytes, when present
//   8 bytes   the size, when present
//   varint    the URL's length (7 bits a byte, low bits first), then its bytes, when present
//
// numbers in the process's own byte order (a record never leaves the process). A URL request takes 5
// bytes, where a DownloadRequestTarget takes some 150 and its text line some 50; a list is never
// larger than the target texts it holds. Reading a target unpacks it into a DownloadRequestTarget.
// Every target has exactly one record, so two targets are equal (DownloadRequestTargetLess) exactly
// when their records' bytes are: a record is its target's key.
//
// A set is a list that holds each target once, with an open-addressed table of record offsets
// beside it (two to four slots of 8 bytes a target).
//
// Values: copy and move them freely; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "relay/service/download_request_target.h"

class PackedTargetList {
  public:
    // The record of a target: its bytes as the list keeps them.
    static void Pack(const DownloadRequestTarget& target, std::string& record);

    // Walks the list in order, unpacking each target.
    class const_iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = DownloadRequestTarget;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = DownloadRequestTarget;

        const_iterator(const std::string& bytes, std::size_t offset) : m_bytes(&bytes), m_offset(offset) {}
        DownloadRequestTarget operator*() const;
        const_iterator& operator++();
        bool operator==(const const_iterator& other) const { return m_offset == other.m_offset; }
        // The record under the iterator, and where it begins in the list.
        std::string_view Record() const;
        std::size_t Offset() const { return m_offset; }

      private:
        const std::string* m_bytes;
        std::size_t m_offset;
    };

    // push_back and clear, as containers have them, so that a list reader fills one
    // (versioned_object_list.h).
    void push_back(const DownloadRequestTarget& target);
    void AppendRecord(std::string_view record);
    void clear();
    // Frees the buffer's unused room.
    void shrink_to_fit() { m_bytes.shrink_to_fit(); }

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // The bytes the records take.
    std::size_t ByteSize() const { return m_bytes.size(); }
    const_iterator begin() const { return const_iterator(m_bytes, 0); }
    const_iterator end() const { return const_iterator(m_bytes, m_bytes.size()); }
    // The record that begins at the offset (one that begin() or ++ reached).
    std::string_view RecordAt(std::size_t offset) const;

  private:
    std::string m_bytes;
    std::size_t m_count = 0;
};

class PackedTargetSet {
  public:
    // Adds the target (its record) unless the set holds it; true when added.
    bool Insert(std::string_view record);
    bool Contains(std::string_view record) const;
    // Keeps only the targets the predicate (const DownloadRequestTarget&) -> bool does not name, in
    // their order.
    template <class Predicate>
    void RemoveIf(Predicate drop);
    void clear();

    std::size_t size() const { return m_list.size(); }
    bool empty() const { return m_list.empty(); }
    // The targets in the order added.
    const PackedTargetList& List() const { return m_list; }

  private:
    static constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);

    // The slot that holds the record, or the empty slot where it would go.
    std::size_t SlotOf(std::string_view record) const;
    void Grow();

    PackedTargetList m_list;
    std::vector<std::size_t> m_slots;  // record offsets; kNoRecord where empty
};

template <class Predicate>
void PackedTargetSet::RemoveIf(Predicate drop) {
    PackedTargetSet kept;
    for (auto position = m_list.begin(); position != m_list.end(); ++position)
        if (!drop(*position)) kept.Insert(position.Record());
    *this = std::move(kept);
}
