/*
 * Implements STDFileList's queries and the maker that fills it. Header stores the header and
 * precomputes the difference URL for the maker's base version. Entry filters entries by type and
 * indexes each kept one by name. Find looks up that index, whose keys are views into the stored
 * entries' own name strings.
 */
#include "formats/std_file_list.h"

#include "foundation/time_parser.h"

void STDFileList::Clear() {
    m_header = FileListHeader();
    m_differenceURL.clear();
    m_actionSiteEpoch.reset();
    m_byName.clear();
    m_entries.Clear();
}

std::string STDFileList::DifferenceURLFor(std::uint32_t baseVersion) const {
    const std::uint32_t version = m_header.version;
    // Version 10 with base 9 gives position 0, and "0001"[0] is '0', so the result is empty.
    if (baseVersion == 0 || baseVersion >= version) return {};
    // The first mark stands for the version just below the list's own.
    const std::uint32_t position = version - baseVersion - 1;
    if (m_header.siteDiffList.size() <= position || m_header.siteDiffList[position] != '1') return {};
    return m_header.siteDiffBaseURL + std::to_string(baseVersion);
}

std::optional<CalendarTime> STDFileList::GetActionSiteEpoch() const {
    if (!m_actionSiteEpoch) {
        // The outer optional marks the text as parsed, and the inner one holds none for empty
        // text; a parse that throws leaves the outer one empty, so the next call parses again.
        if (m_header.actionSiteEpoch.empty())
            m_actionSiteEpoch.emplace(std::nullopt);
        else
            m_actionSiteEpoch.emplace(ParseTimeText(ConstData(std::string_view(m_header.actionSiteEpoch))));
    }
    return *m_actionSiteEpoch;
}

const FileListEntry* STDFileList::Find(std::string_view name) const {
    const auto found = m_byName.find(name);
    return found == m_byName.end() ? nullptr : &m_entries[found->second];
}

void STDFileListMaker::Header(const FileListHeader& header) {
    m_list.m_header = header;
    m_list.m_differenceURL = m_list.DifferenceURLFor(m_baseVersion);
}

void STDFileListMaker::Entry(FileListEntry entry) {
    const bool kept = entry.IsFile() || (entry.IsNonClientFile() && !m_list.m_dropNonClientFiles);
    if (!kept) return;
    const FileListEntry& added = m_list.m_entries.Append(std::move(entry));
    // emplace keeps an existing mapping for a duplicate name, so Find returns the first such
    // entry; the key views added.name, which stays valid because stored entries never move.
    m_list.m_byName.emplace(std::string_view(added.name), m_list.m_entries.Count() - 1);
}
