/*
 * Reads and writes registry text in the REGEDIT4 format. RegistryTextParser turns the text into a
 * RegistryScript: one entry per key line, holding the values that follow it or a deletion mark.
 * ApplyRegistryScript replays such a script onto a RegistryKeyNode tree. The Append functions
 * write a tree back depth-first, and their hex byte lists wrap at a fixed column. The parser keeps
 * the unread text, the current line and a position in it, and a hex continuation moves it to the
 * next line.
 */
#include "platform/regedit4_format.h"

#include <cstdint>

#include "base/character_classes.h"
#include "base/numerals.h"

namespace PosixPlatform {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
// Hex byte lines are cut before this column, as regedit does.
constexpr std::size_t kHexLineWidth = 77;

bool IsHexDigit(char c) {
    return Ascii::HexDigits().Contains(static_cast<unsigned char>(c));
}

// A byte that cannot stand between quotes: a line holds one value, and a tab is kept as it is.
bool IsUnquotable(char c) {
    // A string holding such a byte is written as hex bytes instead of being quoted.
    return c != '\t' && Ascii::Control().Contains(static_cast<unsigned char>(c));
}

// Reads a .reg text line by line, keeping the line number for error messages. Hostile input is
// expected: every read is bounded by the current line and every failure throws RegistryTextError.
class RegistryTextParser {
  public:
    explicit RegistryTextParser(std::string_view text) : m_rest(text) {}

    RegistryScript Parse() {
        ReadHeader();
        RegistryScript script;
        while (NextLine()) {
            // Lines are trimmed first, so indented keys, values and ';' comments are accepted.
            std::string_view line = Ascii::TrimBlanks(m_line);
            if (line.empty() || line.front() == ';') continue;
            if (line.front() == '[') {
                script.push_back(ParseKeyLine(line));
            } else if (line.front() == '"' || line.front() == '@') {
                if (script.empty()) Fail("a value before the first key");
                if (script.back().remove) Fail("a value under a deleted key");
                // The trimmed line replaces m_line, so position 0 is the '"' or '@' that
                // ParseValueLine expects.
                m_line = line;
                script.back().values.push_back(ParseValueLine());
            } else {
                Fail("neither a key nor a value");
            }
        }
        return script;
    }

  private:
    [[noreturn]] void Fail(const std::string& reason) {
        throw RegistryTextError("line " + std::to_string(m_lineNumber) + ": " + reason);
    }

    // Splits at '\n' and drops one trailing '\r', so CRLF text reads the same. For example,
    // "a\r\nb" yields "a" and then "b". A final line without '\n' is still returned, and a text
    // ending in '\n' yields no extra empty line.
    bool NextLine() {
        if (m_rest.empty()) return false;
        std::size_t end = m_rest.find('\n');
        m_line = m_rest.substr(0, end);
        m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end + 1);
        if (!m_line.empty() && m_line.back() == '\r') m_line.remove_suffix(1);
        ++m_lineNumber;
        return true;
    }

    void ReadHeader() {
        // A UTF-16 byte-order mark is refused outright, since the parser reads bytes.
        if (m_rest.starts_with("\xFF\xFE") || m_rest.starts_with("\xFE\xFF"))
            Fail("UTF-16 text: export the keys from regedit as \"Win9x/NT4 Registration Files\" (REGEDIT4)");
        if (m_rest.starts_with(kUtf8ByteOrderMark)) m_rest.remove_prefix(kUtf8ByteOrderMark.size());
        // After an optional UTF-8 mark, the very first line must be the header, with blanks around
        // it allowed.
        if (!NextLine() || Ascii::TrimBlanks(m_line) != kHeader) Fail("the first line is not REGEDIT4");
    }

    RegistryScriptKey ParseKeyLine(std::string_view line) {
        // The line starts with '[', so passing this test means it is at least two characters long
        // and the substring below is in range.
        if (line.back() != ']') Fail("a key line must end with ']'");
        std::string_view name = line.substr(1, line.size() - 2);
        RegistryScriptKey key;
        if (!name.empty() && name.front() == '-') {
            key.remove = true;
            name.remove_prefix(1);
        }
        // For example, "HKCU\Software\X" gives root "HKCU" and path "Software\X". A name with no
        // backslash names the root itself, with an empty path.
        std::size_t separator = name.find('\\');
        std::string_view rootName = name.substr(0, separator);
        if (!ParseRegistryRootName(rootName, key.root))
            Fail("unknown root key '" + std::string(rootName) +
                 "' (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER)");
        std::string_view path =
            separator == std::string_view::npos ? std::string_view() : name.substr(separator + 1);
        if (!ParseRegistryPath(path, key.path)) Fail("invalid key path");
        // ApplyRegistryScript relies on this check, since it takes the parent of a deleted key by
        // dropping the path's last element.
        if (key.remove && key.path.empty()) Fail("a root key cannot be deleted");
        return key;
    }

    RegistryScriptValue ParseValueLine() {
        m_position = 0;
        RegistryScriptValue value;
        if (m_line.front() == '@') {
            m_position = 1;
        } else {
            value.name = ReadQuoted();
            if (!IsValidRegistryValueName(value.name)) Fail("invalid value name");
        }
        SkipBlanks();
        if (!Take('=')) Fail("'=' expected after the value name");
        SkipBlanks();
        // "=-" deletes the value instead of setting it.
        if (Take('-')) {
            value.remove = true;
        } else if (Peek() == '"') {
            value.type = RegistryType::String;
            value.data = ReadQuoted();
        } else if (TakeWord("dword:")) {
            value.type = RegistryType::DWord;
            value.data = ReadDWord();
        } else if (TakeWord("hex:")) {
            value.type = RegistryType::Binary;
            value.data = ReadHexBytes();
        } else if (TakeWord("hex(")) {
            // Any number of up to eight hex digits becomes the type: hex(2) gives type 2.
            value.type = static_cast<RegistryType>(ReadHexDigits(8));
            if (!Take(')') || !Take(':')) Fail("\"hex(N):\" expected");
            value.data = ReadHexBytes();
        } else {
            Fail("unknown value data");
        }
        SkipBlanks();
        // Trailing text fails the whole parse, including a ';' comment after a value.
        if (!AtLineEnd()) Fail("unexpected text after the value");
        return value;
    }

    bool AtLineEnd() const { return m_position == m_line.size(); }
    // '\0' is returned at the line end, which IsHexDigit rejects and no expected character
    // matches.
    char Peek() const { return AtLineEnd() ? '\0' : m_line[m_position]; }
    bool Take(char c) {
        if (AtLineEnd() || m_line[m_position] != c) return false;
        ++m_position;
        return true;
    }
    bool TakeWord(std::string_view word) {
        if (!Ascii::StartsWithIgnoringCase(m_line.substr(m_position), word)) return false;
        m_position += word.size();
        return true;
    }
    void SkipBlanks() {
        while (!AtLineEnd() && Ascii::IsBlank(m_line[m_position])) ++m_position;
    }

    // For example, "a\"b" gives a"b and "a\\b" gives a\b. Any other backslash sequence fails.
    std::string ReadQuoted() {
        if (!Take('"')) Fail("'\"' expected");
        std::string text;
        for (;;) {
            if (AtLineEnd()) Fail("missing closing '\"'");
            char c = m_line[m_position++];
            if (c == '"') return text;
            if (c == '\\') {
                if (AtLineEnd() || (Peek() != '\\' && Peek() != '"')) Fail("only \\\\ and \\\" are escapes");
                c = m_line[m_position++];
            } else if (IsUnquotable(c)) {
                Fail("a control byte inside quotes");
            }
            text += c;
        }
    }

    // Up to `limit` hex digits, at least one.
    std::uint32_t ReadHexDigits(std::size_t limit) {
        // Each digit shifts four bits in, and the limit of eight keeps the number within 32 bits:
        // "1F" gives 31. A digit past the limit fails rather than being left for the next read.
        std::uint32_t number = 0;
        std::size_t count = 0;
        for (; count < limit && IsHexDigit(Peek()); ++count, ++m_position)
            number = number << 4 | HexDigitValue(static_cast<Byte>(Peek()));
        if (count == 0) Fail("hex digits expected");
        if (IsHexDigit(Peek())) Fail("too many hex digits");
        return number;
    }

    std::string ReadDWord() { return DWordData(ReadHexDigits(8)); }

    // Bytes "01,02,..."; a "\" at the end of a line continues the list on the next line.
    std::string ReadHexBytes() {
        std::string bytes;
        for (;;) {
            SkipBlanks();
            if (AtLineEnd()) return bytes;
            // The next raw line replaces m_line and the line number advances, so errors on
            // continued lines name the right line. Its indent is skipped by the SkipBlanks at the
            // top of the loop.
            if (Take('\\')) {
                SkipBlanks();
                if (!AtLineEnd()) Fail("text after the line continuation");
                if (!NextLine()) Fail("the file ends after a line continuation");
                m_position = 0;
                continue;
            }
            // At most two digits make a byte: "1" is accepted and "123" fails.
            bytes += static_cast<char>(ReadHexDigits(2));
            SkipBlanks();
            // After a byte comes a comma, the line end or a continuation, so "01 02" fails. A
            // trailing "01," ends the list on the next pass.
            if (!Take(',') && !AtLineEnd() && Peek() != '\\') Fail("',' expected between bytes");
        }
    }

    std::string_view m_rest;
    std::string_view m_line;
    std::size_t m_position = 0;
    unsigned m_lineNumber = 0;
};

// Mirrors ReadQuoted: only backslash and double quote are escaped.
void AppendQuoted(std::string& text, std::string_view raw) {
    text += '"';
    for (char c : raw) {
        if (c == '\\' || c == '"') text += '\\';
        text += c;
    }
    text += '"';
}

bool FitsBetweenQuotes(std::string_view data) {
    for (char c : data)
        if (IsUnquotable(c)) return false;
    return true;
}

// `column` counts the characters already on the line. Each byte adds two and each comma one, and
// the break comes after a comma. For example, "@=hex:" starts at 6 and reaches 78 after the 24th
// comma, so the line wraps there.
void AppendHexBytes(std::string& text, std::string_view data, std::size_t column) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(data[i]);
        text += HexDigitChar(byte >> 4);
        text += HexDigitChar(byte & 15);
        column += 2;
        if (i + 1 == data.size()) break;
        text += ',';
        if (++column >= kHexLineWidth) {
            text += "\\\n  ";
            column = 2;
        }
    }
}

}  // namespace

const char* RegistryRootName(RegistryRoot root) {
    // Every root other than LocalMachine is written as the current user.
    return root == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

bool ParseRegistryRootName(std::string_view name, RegistryRoot& root) {
    if (RegistryNamesEqual(name, "HKEY_LOCAL_MACHINE") || RegistryNamesEqual(name, "HKLM")) {
        root = RegistryRoot::LocalMachine;
        return true;
    }
    if (RegistryNamesEqual(name, "HKEY_CURRENT_USER") || RegistryNamesEqual(name, "HKCU")) {
        root = RegistryRoot::CurrentUser;
        return true;
    }
    return false;
}

RegistryScript ParseRegistryText(std::string_view text) {
    return RegistryTextParser(text).Parse();
}

// Keys of other roots are skipped and keys are replayed in order, so a later line overrides an
// earlier one. Deleting a key whose parent is missing does nothing.
void ApplyRegistryScript(const RegistryScript& script, RegistryRoot root, RegistryKeyNode& hive) {
    for (const RegistryScriptKey& key : script) {
        if (key.root != root) continue;
        if (key.remove) {
            RegistryPath parentPath(key.path.begin(), key.path.end() - 1);
            if (RegistryKeyNode* parent = hive.FindKey(parentPath)) parent->DeleteSubkey(key.path.back());
            continue;
        }
        RegistryKeyNode& node = hive.EnsureKey(key.path);
        for (const RegistryScriptValue& value : key.values) {
            if (value.remove)
                node.DeleteValue(value.name);
            else
                node.SetValue(value.name, value.type, value.data);
        }
    }
}

RegistryKeyNode ParseRegistryHiveText(std::string_view text, RegistryRoot root) {
    RegistryScript script = ParseRegistryText(text);
    // One key of another root rejects the whole text before anything is applied.
    for (const RegistryScriptKey& key : script)
        if (key.root != root)
            throw RegistryTextError(std::string("a key outside ") + RegistryRootName(root) + ": " +
                                    RegistryRootName(key.root) + "\\" + RegistryPathText(key.path));
    RegistryKeyNode hive(RegistryRootName(root));
    ApplyRegistryScript(script, root, hive);
    return hive;
}

void AppendRegistryValueText(std::string& text, const RegistryValue& value) {
    // Remembered so that the hex wrap counts the name, the '=' and the type prefix already on the
    // line.
    std::size_t lineStart = text.size();
    if (value.name.empty())
        text += '@';
    else
        AppendQuoted(text, value.name);
    text += '=';
    // A string with control bytes, or a DWord whose data DWordFromData refuses, falls through to
    // the hex form with its type number.
    if (value.type == RegistryType::String && FitsBetweenQuotes(value.data)) {
        AppendQuoted(text, value.data);
    } else if (std::uint32_t number; value.type == RegistryType::DWord && DWordFromData(value.data, number)) {
        text += "dword:";
        text += FormatHexDigits(number, 8).View();
    } else {
        if (value.type == RegistryType::Binary) {
            text += "hex:";
        } else {
            text += "hex(";
            text += FormatHexDigits(static_cast<std::uint32_t>(value.type), 1).View();
            text += "):";
        }
        AppendHexBytes(text, value.data, text.size() - lineStart);
    }
    text += '\n';
}

std::string RegistryTextHeader() {
    return std::string(kHeader) + "\n\n";
}

void AppendRegistryText(std::string& text, const RegistryKeyNode& key, RegistryRoot root,
                        const RegistryPath& path) {
    // The root gets a key line only when it holds values. Its subkeys are written either way,
    // parent before children.
    if (!path.empty() || !key.Values().empty()) {
        text += '[';
        text += RegistryRootName(root);
        for (const std::string& name : path) {
            text += '\\';
            text += name;
        }
        text += "]\n";
        for (const RegistryValue& value : key.Values()) AppendRegistryValueText(text, value);
        text += '\n';
    }
    // The path is copied once and then pushed and popped around each child, so every subkey's line
    // names its full path.
    RegistryPath subkeyPath = path;
    for (std::size_t i = 0; i < key.SubkeyCount(); ++i) {
        const RegistryKeyNode& subkey = key.SubkeyAt(i);
        subkeyPath.push_back(subkey.Name());
        AppendRegistryText(text, subkey, root, subkeyPath);
        subkeyPath.pop_back();
    }
}

}  // namespace PosixPlatform
