/*
 * Validates and builds FileName values. A name must be 1 to kMaximumLength bytes long, must not be
 * "." or "..", and must hold no byte 0-31 and none of the reserved punctuation bytes. The
 * constructor runs the length check and then the byte check, throwing on failure; IsValidFileName
 * gives the same verdict without throwing. Concatenation checks the joined length and then
 * revalidates the joined text through the constructor.
 */
#include "base/file_name.h"

#include <cstring>
#include <string_view>

#include "base/character_classes.h"

namespace {

// Every file served by name passes here, a byte at a time.
constexpr CharacterClass kForbiddenNameBytes = CharacterClass().AddRange(0, 31).Add("\"*/:<>?\\|");

// Bytes 127 and 128-255 are not in the forbidden class, so they pass.
bool IsForbiddenNameByte(unsigned char c) {
    return kForbiddenNameBytes.Contains(c);
}

bool HasValidNameBytes(std::string_view text) {
    if (text == "." || text == "..") return false;
    for (char c : text) {
        if (IsForbiddenNameByte(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool HasValidNameLength(std::string_view text) {
    return !text.empty() && text.size() <= FileName::kMaximumLength;
}

std::string_view TextOf(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

}  // namespace

FileName::FileName(const char* text) {
    // A null text leaves the name default-constructed instead of throwing.
    if (text) *this = FileName(text, std::strlen(text));
}

FileName::FileName(const char* text, std::size_t length) {
    std::string_view name(text, length);
    // The length check runs first, so empty text throws IllegalFileNameLength rather than
    // IllegalFileName.
    if (!HasValidNameLength(name)) throw IllegalFileNameLength();
    if (!HasValidNameBytes(name)) throw IllegalFileName();
    m_text = Stringy(text, static_cast<unsigned>(length));
}

bool IsValidFileName(std::string_view text) {
    return HasValidNameLength(text) && HasValidNameBytes(text);
}

FileName::FileName(ConstData text) : FileName(text.Chars(), text.Length()) {}

bool FileName::StartsWith(const char* text, bool ignoreCase) const {
    std::string_view prefix = TextOf(text);
    // A prefix longer than the name cannot match, and this check keeps the range over CString()
    // inside the name's bytes.
    if (prefix.size() > Length()) return false;
    ConstData start(CString(), prefix.size());
    return ignoreCase ? Ascii::EqualIgnoringCase(start, ConstData(prefix)) : start.View() == prefix;
}

namespace {

FileName ConcatenatedName(std::string_view first, std::string_view second) {
    // Checked before joining, so an oversized pair throws without allocating; the constructor then
    // also applies kMaximumLength and the byte rules.
    if (first.size() + second.size() > FileName::kMaximumConcatenatedLength) throw IllegalFileName();
    std::string joined;
    joined.reserve(first.size() + second.size());
    joined.append(first).append(second);
    return FileName(joined.data(), joined.size());
}

}  // namespace

FileName ConcatenateTextAndFileName(const char* text, const FileName& name) {
    // A null text counts as empty, so the result is the name itself, revalidated.
    return ConcatenatedName(TextOf(text), name.GetConstData().View());
}

FileName ConcatenateFileNameAndText(const FileName& name, const char* text) {
    return ConcatenatedName(name.GetConstData().View(), TextOf(text));
}
