/*
 * Turns a download request file's lines into a DownloadRequestFile. ReadDownloadRequestFile checks
 * the size first, then streams the lines into a DownloadRequestFileMaker. At End, the maker parses
 * the two header lines, then the groups of lines after them. ReadDownloadRequestFileOfAction also
 * checks that the action id is the expected one.
 */
#include "relay/download/store/download_request_file.h"

#include <optional>
#include <string_view>

#include "base/numerals.h"
#include "foundation/file_item.h"
#include "foundation/whole_file.h"

namespace {

constexpr std::string_view kAbsent = "null";
constexpr std::string_view kSizePrefix = "size:";
constexpr std::string_view kSha1Prefix = "sha1:";

bool StartsWith(const std::string& line, std::string_view prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::uint64_t> ReadSize(const std::string& line) {
    const std::string_view value = std::string_view(line).substr(kSizePrefix.size());
    // Any text other than "null" must be a decimal number; DecimalToUInt64 throws for anything
    // else, so "size:" with nothing after it fails.
    if (value == kAbsent) return std::nullopt;
    return DecimalToUInt64(ConstData(value));
}

std::optional<DigestRecord> ReadSha1(const std::string& line) {
    const std::string_view value = std::string_view(line).substr(kSha1Prefix.size());
    if (value == kAbsent) return std::nullopt;
    std::optional<DigestRecord> sha1 = Sha1FromHexText(value);
    if (!sha1) throw InvalidDownloadRequestFile();
    return sha1;
}

bool ReadAddFlag(const std::string& line) {
    // Only the first byte counts, so "+x" also means add. "-" must be the whole line.
    if (!line.empty() && line[0] == '+') return true;
    if (line == "-") return false;
    throw InvalidDownloadRequestFile();
}

// The groups of lines [first, end): a URL, an optional size line, a SHA-1 line.
std::vector<DownloadRequestTarget> ReadDownloads(const std::vector<std::string>& lines, std::size_t first,
                                                 std::size_t end, std::uint32_t actionID) {
    std::vector<DownloadRequestTarget> targets;
    std::uint32_t index = 1;
    for (std::size_t position = first; position < end; ++index) {
        const std::string& url = lines[position++];
        // A URL on the last line has no SHA-1 line after it.
        if (position == end) throw InvalidDownloadRequestFile();
        std::optional<std::uint64_t> size;
        // A line right after the URL that starts with "size:" is always taken as the size line,
        // never as the next URL.
        if (StartsWith(lines[position], kSizePrefix)) size = ReadSize(lines[position++]);
        if (position == end || !StartsWith(lines[position], kSha1Prefix)) throw InvalidDownloadRequestFile();
        std::optional<DigestRecord> sha1 = ReadSha1(lines[position++]);
        targets.push_back(DownloadRequestTarget::Indexed(actionID, index, url, std::move(sha1), size));
    }
    return targets;
}

}  // namespace

DownloadRequestFileTooLarge::DownloadRequestFileTooLarge(std::uint64_t size)
    : ExceptionPL("The download request file of " + std::to_string(size) +
                  " bytes is larger than the limit of " + std::to_string(kMostDownloadRequestFileBytes) +
                  " bytes") {}

void DownloadRequestFileMaker::End(std::uint64_t total) {
    m_collector.End(total);
    // Two lines are needed for the flag and the action id.
    if (m_lines.size() < 2) throw InvalidDownloadRequestFile();
    m_result.add = ReadAddFlag(m_lines[0]);
    m_result.actionID = DecimalToUInt32(ConstData(std::string_view(m_lines[1])));
    std::size_t end = m_lines.size();
    while (end > 2 && m_lines[end - 1].empty()) --end;
    m_result.targets = ReadDownloads(m_lines, 2, end, m_result.actionID);
}

DownloadRequestFile ReadDownloadRequestFile(const FileLocation& location) {
    FileItem item;
    // A file that the look-up cannot find is still passed to ReadFileLines, which reports its file
    // error.
    if (item.Lookup(location) && item.GetSize() > kMostDownloadRequestFileBytes)
        throw DownloadRequestFileTooLarge(item.GetSize());
    DownloadRequestFile file;
    DownloadRequestFileMaker maker(file);
    ReadFileLines(location, maker);
    return file;
}

DownloadRequestFile ReadDownloadRequestFileOfAction(const FileLocation& location, std::uint32_t actionID) {
    DownloadRequestFile file = ReadDownloadRequestFile(location);
    // The action id is checked only after the whole file has been parsed.
    if (file.actionID != actionID) throw InvalidDownloadRequestFile();
    return file;
}
