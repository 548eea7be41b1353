// kvrreg: reads and edits the relay's registry hives, with the same locking as the relay itself.
// What regedit is to an administrator on Windows; `kvrreg --help` lists the commands.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/character_classes.h"
#include "base/numerals.h"
#include "platform/registry.h"

using namespace PosixPlatform;

namespace {

// Command functions return 0 on success; failures reach main as exceptions and become these
// statuses.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp =
    "usage: kvrreg COMMAND ARGUMENTS\n"
    "\n"
    "Reads and edits the relay's registry: REGEDIT4 files in $VELTRA_REGISTRY_DIR\n"
    "(default /var/lib/veltra/registry), HKLM.reg for the machine and HKCU-<uid>.reg for the user.\n"
    "\n"
    "Commands:\n"
    "  get KEY [VALUE]          print a value's data (a string as it is, a DWORD in decimal,\n"
    "                           other types as hex bytes), or without VALUE every value of the key\n"
    "                           as .reg lines\n"
    "  set KEY VALUE TYPE DATA  set a value, creating the key when missing; TYPE is string, dword\n"
    "                           (DATA decimal or 0x hex) or binary (DATA hex bytes, as 01,02,ff)\n"
    "  delete KEY [VALUE]       delete a value, or without VALUE a key that has no subkeys\n"
    "  list KEY                 print the names of the key's subkeys\n"
    "  import FILE.reg          apply a REGEDIT4 file (\"-\" reads standard input); a file with an\n"
    "                           error changes nothing\n"
    "  export [KEY]             print the key and everything below it, or both hives, as REGEDIT4\n"
    "  --help                   print this text\n"
    "\n"
    "KEY starts with its root, HKEY_LOCAL_MACHINE (HKLM) or HKEY_CURRENT_USER (HKCU), as in\n"
    "HKLM\\Software\\Veltra\\KVRRelay\\HTTPServer; names ignore case. VALUE \"@\" is the unnamed value.\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n";

// Thrown for malformed arguments; main turns it into status 2 and points to --help.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Thrown when the arguments were well formed but the registry or the input file failed; main turns
// it into status 1.
class CommandFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A parsed KEY argument: its hive root, the path below the root (empty for the root itself), and
// the argument as typed, kept for error messages.
struct KeyName {
    RegistryRoot root;
    std::string path;
    std::string text;
};

// Splits at the first backslash, so "HKLM\Software\Veltra" gives root LocalMachine and path
// "Software\Veltra", while "HKCU" alone gives an empty path. The path is passed on as it stands.
KeyName ParseKeyName(const std::string& text) {
    KeyName key{RegistryRoot::LocalMachine, "", text};
    std::size_t separator = text.find('\\');
    // With no backslash the separator is npos, and substr(0, npos) takes the whole text as the
    // root name.
    if (!ParseRegistryRootName(std::string_view(text).substr(0, separator), key.root))
        throw UsageError("a key starts with HKEY_LOCAL_MACHINE, HKLM, HKEY_CURRENT_USER or HKCU: " + text);
    if (separator != std::string::npos) key.path = text.substr(separator + 1);
    return key;
}

std::string ValueName(const std::string& argument) {
    return argument == "@" ? "" : argument;
}

// Turns an error code into a CommandFailure that names `what`. An unparsable hive reports its file
// and parse failure, and a non-empty link failure of the hive replaces the code's own text. Only
// after those do ENOTEMPTY and EINVAL get their own wording; ENOENT reads "not found", and any
// other code uses strerror.
[[noreturn]] void Fail(int code, RegistryRoot root, const std::string& what) {
    std::shared_ptr<RegistryHive> hive = RegistryHive::Of(root);
    std::string reason = code == ENOENT ? "not found" : std::strerror(code);
    if (code == kRegistryHiveUnparsable) {
        reason = hive->Path() + " cannot be parsed: " + hive->ParseFailure();
    } else if (std::string linkFailure = hive->LinkFailure(); !linkFailure.empty()) {
        reason = linkFailure;
    } else if (code == ENOTEMPTY) {
        reason = "the key has subkeys; delete those first";
    } else if (code == EINVAL) {
        reason = "invalid key or value name";
    }
    throw CommandFailure(what + ": " + reason);
}

// Opens the key read-only; a nonzero result leaves through Fail instead of returning.
RegistryKeyHandle OpenKey(const KeyName& key) {
    RegistryKeyHandle handle;
    if (int result = RegistryKeyHandle::Open(key.root, key.path, RegistryAccess::Read, handle))
        Fail(result, key.root, key.text);
    return handle;
}

// Each byte becomes two hex digits, high nibble first, separated by commas, so the bytes 0x01 0x20
// give "01,20".
std::string HexBytes(std::string_view data) {
    std::string text;
    for (unsigned char byte : data) {
        if (!text.empty()) text += ',';
        text += HexDigitChar(byte >> 4);
        text += HexDigitChar(byte & 15);
    }
    return text;
}

// A string prints verbatim, and a DWord prints in decimal when DWordFromData accepts its data.
// Anything else, including DWord data it rejects, falls back to hex bytes.
std::string DataText(RegistryType type, const std::string& data) {
    std::uint32_t number;
    if (type == RegistryType::String) return data;
    if (type == RegistryType::DWord && DWordFromData(data, number)) return std::to_string(number);
    return HexBytes(data);
}

// With a VALUE, prints that one value's data through DataText. Without one, takes a snapshot of
// the key and prints each of its values as .reg text.
int Get(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments.size() > 2) throw UsageError("get KEY [VALUE]");
    KeyName key = ParseKeyName(arguments[0]);
    RegistryKeyHandle handle = OpenKey(key);
    if (arguments.size() == 2) {
        RegistryType type;
        std::string data;
        if (int result = handle.QueryValue(ValueName(arguments[1]), type, data))
            Fail(result, key.root, key.text + " " + arguments[1]);
        std::cout << DataText(type, data) << '\n';
        return 0;
    }
    std::shared_ptr<const RegistryKeyNode> node;
    if (int result = handle.Snapshot(node)) Fail(result, key.root, key.text);
    std::string text;
    for (const RegistryValue& value : node->Values()) AppendRegistryValueText(text, value);
    std::cout << text;
    return 0;
}

// Parses as 64 bits so that numbers above 32 bits reach the range check instead of wrapping;
// "4294967296" parses but is rejected.
std::uint32_t ParseDWord(const std::string& text) {
    std::string_view digits = text;
    std::uint64_t number = 0;
    NumeralStatus status = digits.starts_with("0x") || digits.starts_with("0X")
                               ? ParseHexUInt64(ConstData(digits.substr(2)), number)
                               : ParseDecimalUInt64(ConstData(digits), number);
    if (status != NumeralStatus::Success || number > 0xFFFFFFFF)
        throw UsageError("a dword is a decimal or 0x hex number up to 4294967295: " + text);
    return static_cast<std::uint32_t>(number);
}

bool IsHexDigit(char c) {
    return Ascii::HexDigits().Contains(static_cast<unsigned char>(c));
}

// "01,02,ff" or "0102ff".
std::string ParseHexBytes(const std::string& text) {
    std::string bytes;
    // Commas are skipped wherever they fall, so "01,,02" is accepted. Digits must pair up within a
    // byte, so "1,02" fails at its second character.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ',') {
            ++i;
            continue;
        }
        if (i + 1 == text.size() || !IsHexDigit(text[i]) || !IsHexDigit(text[i + 1]))
            throw UsageError("binary data is hex bytes such as 01,02,ff: " + text);
        // The first digit is the high nibble: "ff" gives 15 << 4 | 15 = 255.
        bytes += static_cast<char>(HexDigitValue(text[i]) << 4 | HexDigitValue(text[i + 1]));
        i += 2;
    }
    return bytes;
}

// The type word ignores case and also accepts REG_SZ, REG_DWORD and REG_BINARY. DATA is converted
// and the value name checked before the hive is touched, so a bad argument changes nothing.
int Set(const std::vector<std::string>& arguments) {
    if (arguments.size() != 4) throw UsageError("set KEY VALUE TYPE DATA");
    KeyName key = ParseKeyName(arguments[0]);
    const std::string& type = arguments[2];
    const std::string& data = arguments[3];
    // Starts as a string holding DATA verbatim; the dword and binary branches replace both the
    // type and the data with its encoded bytes.
    RegistryValue value{ValueName(arguments[1]), RegistryType::String, data};
    if (RegistryNamesEqual(type, "string") || RegistryNamesEqual(type, "REG_SZ")) {
        value.type = RegistryType::String;
    } else if (RegistryNamesEqual(type, "dword") || RegistryNamesEqual(type, "REG_DWORD")) {
        value.type = RegistryType::DWord;
        value.data = DWordData(ParseDWord(data));
    } else if (RegistryNamesEqual(type, "binary") || RegistryNamesEqual(type, "REG_BINARY")) {
        value.type = RegistryType::Binary;
        value.data = ParseHexBytes(data);
    } else {
        throw UsageError("TYPE is string, dword or binary: " + type);
    }
    if (!IsValidRegistryValueName(value.name)) Fail(EINVAL, key.root, arguments[1]);
    // The callback itself never fails, so a nonzero result comes from the update of the hive.
    int result = UpdateRegistryKey(key.root, key.path, [&](RegistryKeyNode& node) {
        node.SetValue(value.name, value.type, value.data);
        return 0;
    });
    if (result) Fail(result, key.root, key.text);
    return 0;
}

// A value is deleted through a read-write handle on its key. A key is deleted through its parent,
// which needs the path split into components.
int Delete(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments.size() > 2) throw UsageError("delete KEY [VALUE]");
    KeyName key = ParseKeyName(arguments[0]);
    if (arguments.size() == 2) {
        RegistryKeyHandle handle;
        int result = RegistryKeyHandle::Open(key.root, key.path, RegistryAccess::ReadWrite, handle);
        if (result == 0) result = handle.DeleteValue(ValueName(arguments[1]));
        if (result) Fail(result, key.root, key.text + " " + arguments[1]);
        return 0;
    }
    RegistryPath path;
    if (!ParseRegistryPath(key.path, path)) Fail(EINVAL, key.root, key.text);
    // An empty path means KEY named only a root.
    if (path.empty()) throw UsageError("a root key cannot be deleted");
    // For "HKLM\A\B" the subkey "B" is removed from "A", whose text RegistryPathText rebuilds from
    // the remaining components.
    std::string name = path.back();
    path.pop_back();
    RegistryKeyHandle parent;
    int result = RegistryKeyHandle::Open(key.root, RegistryPathText(path), RegistryAccess::ReadWrite, parent);
    if (result == 0) result = parent.DeleteSubkey(name);
    if (result) Fail(result, key.root, key.text);
    return 0;
}

int List(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) throw UsageError("list KEY");
    KeyName key = ParseKeyName(arguments[0]);
    std::shared_ptr<const RegistryKeyNode> node;
    if (int result = OpenKey(key).Snapshot(node)) Fail(result, key.root, key.text);
    // Names are printed as the snapshot stores them, not in the case used by KEY.
    for (std::size_t i = 0; i < node->SubkeyCount(); ++i) std::cout << node->SubkeyAt(i).Name() << '\n';
    return 0;
}

// "-" reads all of standard input; a file is read in binary mode so its bytes reach the parser
// unchanged.
std::string ReadInput(const std::string& file) {
    if (file == "-")
        return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CommandFailure(file + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole input is parsed before any hive is written, so a RegistryTextError leaves both hives
// as they were. The hives are then updated one at a time, LocalMachine first. A hive that no key
// of the script names is not written at all.
int Import(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) throw UsageError("import FILE.reg");
    RegistryScript script;
    try {
        script = ParseRegistryText(ReadInput(arguments[0]));
    } catch (const RegistryTextError& error) {
        throw CommandFailure(arguments[0] + ": " + error.what());
    }
    // Each hive takes its part of the file in one transaction.
    for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
        bool touched = false;
        // Once one key of the script names this root, the || stops checking the rest.
        for (const RegistryScriptKey& key : script) touched = touched || key.root == root;
        if (!touched) continue;
        int result = RegistryHive::Of(root)->Update([&](RegistryKeyNode& hive) {
            ApplyRegistryScript(script, root, hive);
            return 0;
        });
        if (result) Fail(result, root, std::string(RegistryRootName(root)) + " not written");
    }
    return 0;
}

// Reads a snapshot of the whole hive and walks down the path one component at a time; a missing
// component fails as "not found". The text is appended to, so both hives can share one header.
void AppendExport(std::string& text, const KeyName& key) {
    RegistryPath path;
    if (!ParseRegistryPath(key.path, path)) Fail(EINVAL, key.root, key.text);
    std::shared_ptr<const RegistryKeyNode> hive;
    if (int result = RegistryHive::Of(key.root)->Read(hive)) Fail(result, key.root, key.text);
    const RegistryKeyNode* node = hive.get();
    for (std::string& name : path) {  // written as the hive spells it
        node = node->FindSubkey(name);
        if (!node) Fail(ENOENT, key.root, key.text);
        name = node->Name();
    }
    AppendRegistryText(text, *node, key.root, path);
}

int Export(const std::vector<std::string>& arguments) {
    if (arguments.size() > 1) throw UsageError("export [KEY]");
    // The REGEDIT4 header is written once, before either hive.
    std::string text = RegistryTextHeader();
    if (arguments.empty()) {
        // Without KEY, both roots are exported whole, LocalMachine first.
        AppendExport(text, ParseKeyName("HKEY_LOCAL_MACHINE"));
        AppendExport(text, ParseKeyName("HKEY_CURRENT_USER"));
    } else {
        AppendExport(text, ParseKeyName(arguments[0]));
    }
    std::cout << text;
    return 0;
}

}  // namespace

// argv[1] is the command and everything after it goes to the command as its arguments.
int main(int argc, char** argv) {
    // std::min keeps the start within argv when argc is 0 or 1, which gives an empty argument
    // list.
    std::vector<std::string> arguments(argv + std::min(argc, 2), argv + argc);
    std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            std::cout << kHelp;
            return 0;
        }
        if (command == "get") return Get(arguments);
        if (command == "set") return Set(arguments);
        if (command == "delete") return Delete(arguments);
        if (command == "list") return List(arguments);
        if (command == "import") return Import(arguments);
        if (command == "export") return Export(arguments);
        throw UsageError(command.empty() ? "no command" : "unknown command " + command);
    } catch (const UsageError& error) {
        std::cerr << "kvrreg: " << error.what() << "\n(kvrreg --help lists the commands)\n";
        return kExitUsage;
    } catch (const CommandFailure& error) {
        std::cerr << "kvrreg: " << error.what() << '\n';
        return kExitFailure;
    }
}
