/*
 * Parses a site manifest as a line-driven state machine. ReceiveText accumulates each line's
 * bytes, and EndLine and End call FinishLine, which converts the text into the field for the
 * current line and advances the state. Begin resets the record and state, so every parse starts
 * clean.
 */
#include "relay/gather/gathering/manifest_receiver.h"

#include "foundation/integer_maker.h"
#include "foundation/whole_file.h"
#include "relay/gather/many_version_list.h"

namespace {

// Runs the text through a DecimalAccumulator. For example, "12" yields 12.
std::uint32_t ManifestNumber(std::string_view text) {
    DecimalAccumulator<std::uint32_t> digits;
    digits.Begin();
    const ConstData bytes(text);
    digits.Receive(bytes.begin, bytes.end);
    // Text that produced no value is rejected as MalformedManifest.
    if (!digits.HasValue()) throw MalformedManifest();
    return digits.Value();
}

}  // namespace

void ManifestReceiver::Begin(std::uint64_t) {
    // The record is replaced entirely, so no field from an earlier parse survives.
    m_manifest = SiteManifest();
    m_line = Line::Number;
    m_text.clear();
    m_lineHasText = false;
}

void ManifestReceiver::ReceiveText(const Byte* begin, const Byte* end) {
    // This is set even for ignored lines, so End knows whether an unterminated last line is
    // pending.
    m_lineHasText = true;
    if (m_line == Line::Ignored) return;
    // The limit is checked before appending. For example, 4000 bytes held plus a 200-byte chunk
    // exceeds 4096 and throws.
    if (m_text.size() + static_cast<std::size_t>(end - begin) > kMaxManifestLineLength) throw MalformedManifest();
    m_text.append(reinterpret_cast<const char*>(begin), end - begin);
}

void ManifestReceiver::EndLine(std::uint64_t, std::uint64_t) {
    FinishLine();
}

void ManifestReceiver::End(std::uint64_t) {
    // A last line without a line end is finished here.
    if (m_lineHasText) FinishLine();
    // Any state other than Ignored means the site URL line never arrived.
    if (m_line != Line::Ignored) throw MalformedManifest();
}

void ManifestReceiver::FinishLine() {
    switch (m_line) {
        case Line::Number:
            m_manifest.number = ManifestNumber(m_text);
            m_line = Line::Version;
            break;
        case Line::Version: {
            // The split is at the first comma. "7,<list>" gives version 7 and the list text. For
            // plain "7", substr(0, npos) keeps the whole text and the list keeps its reset value.
            const std::size_t comma = m_text.find(',');
            m_manifest.version = ManifestNumber(std::string_view(m_text).substr(0, comma));
            if (comma != std::string::npos)
                m_manifest.manyVersion = ManyVersionFromText(std::string_view(m_text).substr(comma + 1));
            m_line = Line::SiteURL;
            break;
        }
        case Line::SiteURL:
            // An empty URL line is rejected even though the line itself exists.
            if (m_text.empty()) throw MalformedManifest();
            m_manifest.siteURL = m_text;
            m_line = Line::Ignored;
            break;
        case Line::Ignored:
            break;
    }
    // Cleared for every line, including ignored ones, so no text carries over.
    m_text.clear();
    m_lineHasText = false;
}

void ReadManifestFile(const FileLocation& location, SiteManifest& manifest) {
    ManifestReceiver receiver(manifest);
    ReadFileLines(location, receiver);
}
