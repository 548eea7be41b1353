#include "platform/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/file_descriptor.h"
#include "support/capturing_critical_log.h"
#include "support/kvrreg_runner.h"
#include "support/temporary_folder.h"
#include "support/temporary_registry.h"

using namespace PosixPlatform;

namespace {

constexpr RegistryRoot kMachine = RegistryRoot::LocalMachine;

class RegistryTest : public ::testing::Test {
  protected:
    // The machine hive as a process that never saw it before reads it from the file.
    RegistryKeyNode TreeFromFile() {
        return ParseRegistryHiveText(ReadWholeFile(m_registry.MachineHivePath()), kMachine);
    }

    RegistryKeyHandle CreateKey(const char* path) {
        RegistryKeyHandle key;
        EXPECT_EQ(RegistryKeyHandle::Create(kMachine, path, key), 0) << path;
        return key;
    }

    std::uint32_t ReadCounter(const RegistryKeyHandle& key) {
        RegistryType type;
        std::string data;
        if (key.QueryValue("Counter", type, data) != 0 || data.size() != 4) return 0;
        std::uint32_t number;
        std::memcpy(&number, data.data(), 4);
        return number;
    }

    TemporaryRegistry m_registry;
};

// Runs `work` in a child process and returns its pid; the child exits 0 when `work` returns true.
template <typename Work>
pid_t RunInChild(Work work) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(work() ? 0 : 1);
    return pid;
}

int ExitStatusOf(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST_F(RegistryTest, EveryTypeAndNameRoundTripsThroughTheFile) {
    const char* names[] = {"Plain", "", "with \"quotes\" and \\ backslash", "= ; [x] @", "ünïcode"};
    const RegistryValue values[] = {
        {"", RegistryType::String, "wwwroot"},
        {"", RegistryType::String, ""},
        {"", RegistryType::String, "line\nbreak and \\\"escapes\""},
        {"", RegistryType::DWord, std::string("\x01\x00\x00\x80", 4)},
        {"", RegistryType::Binary, "\x01\x02\x03\x04\x05\x06\x07\x08"},
        {"", RegistryType::Binary, ""},
        {"", static_cast<RegistryType>(7), std::string("a\0b\0\0", 5)},
        {"", static_cast<RegistryType>(11), std::string(8, '\xff')},
    };
    RegistryKeyHandle key = CreateKey("Software\\Veltra\\Types");
    for (const char* name : names) {
        for (const RegistryValue& value : values) {
            ASSERT_EQ(key.SetValue(name, value.type, value.data), 0);
            RegistryPath path;
            ASSERT_TRUE(ParseRegistryPath("Software\\Veltra\\Types", path));
            RegistryKeyNode tree = TreeFromFile();
            const RegistryValue* stored = tree.FindKey(path)->FindValue(name);
            ASSERT_NE(stored, nullptr) << name;
            EXPECT_EQ(stored->name, name);
            EXPECT_EQ(stored->type, value.type) << name;
            EXPECT_EQ(stored->data, value.data) << name;
        }
    }
}

TEST_F(RegistryTest, LookupsIgnoreCaseAndATrailingBackslash) {
    RegistryKeyHandle created = CreateKey("Software\\Veltra\\KVRRelay\\HTTPServer");
    ASSERT_EQ(created.SetValue("ServerRootPath", RegistryType::String, "wwwroot"), 0);
    for (const char* path :
         {"SOFTWARE\\veltra\\kvrrelay\\httpserver", "Software\\Veltra\\KVRRelay\\HTTPServer\\"}) {
        RegistryKeyHandle key;
        ASSERT_EQ(RegistryKeyHandle::Open(kMachine, path, RegistryAccess::Read, key), 0) << path;
        RegistryType type;
        std::string data;
        ASSERT_EQ(key.QueryValue("SERVERROOTPATH", type, data), 0);
        EXPECT_EQ(data, "wwwroot");
    }
    // A second spelling finds the first one, which keeps its spelling.
    RegistryKeyHandle again = CreateKey("software\\VELTRA");
    ASSERT_EQ(again.SetValue("serverrootpath", RegistryType::String, "x"), 0);
    EXPECT_EQ(TreeFromFile().SubkeyAt(0).SubkeyAt(0).Name(), "Veltra");
}

TEST_F(RegistryTest, ResultCodes) {
    RegistryKeyHandle parent = CreateKey("Software\\Parent\\Child");
    ASSERT_EQ(RegistryKeyHandle::Open(kMachine, "Software\\Parent", RegistryAccess::ReadWrite, parent), 0);
    RegistryKeyHandle reader;
    ASSERT_EQ(RegistryKeyHandle::Open(kMachine, "Software", RegistryAccess::Read, reader), 0);
    RegistryKeyHandle none;
    RegistryType type;
    std::string data;
    std::string name;
    EXPECT_EQ(RegistryKeyHandle::Open(kMachine, "Software\\Missing", RegistryAccess::Read, none), ENOENT);
    EXPECT_EQ(RegistryKeyHandle::Open(kMachine, "Software\\\\Parent", RegistryAccess::Read, none), EINVAL);
    EXPECT_EQ(RegistryKeyHandle::Create(kMachine, "\\Software", none), EINVAL);
    EXPECT_FALSE(none.IsOpen());
    EXPECT_EQ(parent.QueryValue("missing", type, data), ENOENT);
    EXPECT_EQ(parent.DeleteValue("missing"), ENOENT);
    EXPECT_EQ(parent.SetValue("bad\nname", RegistryType::String, "x"), EINVAL);
    EXPECT_EQ(reader.SetValue("x", RegistryType::String, "x"), EACCES);
    EXPECT_EQ(reader.DeleteSubkey("Parent"), EACCES);
    EXPECT_EQ(reader.EnumerateSubkey(1, name), kRegistryNoMoreItems);
    ASSERT_EQ(RegistryKeyHandle::Open(kMachine, "", RegistryAccess::ReadWrite, none), 0);
    EXPECT_EQ(none.DeleteSubkey("Software"), ENOTEMPTY);
    EXPECT_EQ(parent.DeleteSubkey("Child"), 0);
    EXPECT_EQ(parent.DeleteSubkey("Child"), ENOENT);
    EXPECT_EQ(none.DeleteSubkey("Software\\Parent"), EINVAL);
    EXPECT_EQ(parent.Flush(), 0);
    RegistryKeyHandle software;
    ASSERT_EQ(RegistryKeyHandle::Open(kMachine, "Software", RegistryAccess::ReadWrite, software), 0);
    ASSERT_EQ(software.DeleteSubkey("Parent"), 0);
    EXPECT_EQ(parent.Flush(), ENOENT);
    EXPECT_EQ(parent.SetValue("x", RegistryType::String, "x"), ENOENT);
}

TEST_F(RegistryTest, SubkeysEnumerateInNameOrderAndStepBackAfterDelete) {
    RegistryKeyHandle settings = CreateKey("Settings");
    for (const char* name : {"delta", "Alpha", "charlie", "Bravo", "echo"})
        CreateKey((std::string("Settings\\") + name).c_str());
    std::vector<std::string> visited;
    std::string name;
    for (std::uint32_t index = 0; settings.EnumerateSubkey(index, name) == 0; ++index) {
        visited.push_back(name);
        if (name == "Bravo" || name == "charlie") {
            ASSERT_EQ(settings.DeleteSubkey(name), 0);
            --index;
        }
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta", "echo"}));
    EXPECT_EQ(settings.EnumerateSubkey(2, name), 0);
    EXPECT_EQ(name, "echo");
    EXPECT_EQ(settings.EnumerateSubkey(3, name), kRegistryNoMoreItems);
}

TEST_F(RegistryTest, AChangeByAnotherWriterIsSeenAtTheNextRead) {
    RegistryKeyHandle key = CreateKey("Software\\Veltra");
    ASSERT_EQ(key.SetValue("Name", RegistryType::String, "first"), 0);
    WriteWholeFile(m_registry.MachineHivePath(), "REGEDIT4\n[HKLM\\Software\\Veltra]\n\"Name\"=\"second\"\n");
    RegistryType type;
    std::string data;
    ASSERT_EQ(key.QueryValue("Name", type, data), 0);
    EXPECT_EQ(data, "second");
    std::filesystem::remove(m_registry.MachineHivePath());
    EXPECT_EQ(key.QueryValue("Name", type, data), ENOENT);
}

// The hive text that holds "Name" with the value.
std::string HiveNaming(const std::string& root, const std::string& value) {
    return "REGEDIT4\n[" + root + "\\Software\\Veltra]\n\"Name\"=\"" + value + "\"\n";
}

// "Name" as a read of the root's hive finds it now, or the result code.
std::string ReadName(RegistryRoot root) {
    RegistryKeyHandle key;
    if (int result = RegistryKeyHandle::Open(root, "Software\\Veltra", RegistryAccess::Read, key))
        return "code " + std::to_string(result);
    RegistryType type;
    std::string data;
    if (int result = key.QueryValue("Name", type, data)) return "code " + std::to_string(result);
    return data;
}

// "Name" and "Other" of "Software\Veltra" in the text of a machine hive, as "<Name>, <Other>" (each
// "missing" when it is not there).
std::string NameAndOtherIn(const std::string& hiveText) {
    RegistryPath path;
    if (!ParseRegistryPath("Software\\Veltra", path)) return "bad path";
    const RegistryKeyNode tree = ParseRegistryHiveText(hiveText, kMachine);
    const RegistryKeyNode* key = tree.FindKey(path);
    std::string values;
    for (const char* name : {"Name", "Other"}) {
        const RegistryValue* stored = key ? key->FindValue(name) : nullptr;
        values += (values.empty() ? "" : ", ") + (stored ? stored->data : "missing");
    }
    return values;
}

// Sets "Other" in the machine hive's "Software\Veltra", as the process writes a setting.
void WriteOtherValue() {
    RegistryKeyHandle key;
    ASSERT_EQ(RegistryKeyHandle::Create(kMachine, "Software\\Veltra", key), 0);
    ASSERT_EQ(key.SetValue("Other", RegistryType::String, "by the process"), 0);
}

// Points the symbolic link `link` at `target`, as `ln -sfn` does: a new link renamed into its place.
void PointLink(const std::string& link, const std::string& target) {
    std::filesystem::create_symlink(target, link + ".new");
    std::filesystem::rename(link + ".new", link);
}

// Fills the process's queue of change notifications past its limit with events of the folder, so
// that the system drops the notifications after them: writes to two files in turn, each a
// notification that the system does not merge with the one before.
void OverflowChangeNotifications(const std::string& folder) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 16'384;
    limitFile >> limit;
    FileDescriptor files[2] = {
        FileDescriptor(::open((folder + "/flood-a").c_str(), O_CREAT | O_WRONLY, 0600)),
        FileDescriptor(::open((folder + "/flood-b").c_str(), O_CREAT | O_WRONLY, 0600))};
    for (long write = 0; write <= limit; ++write) ASSERT_EQ(::pwrite(files[write % 2].Get(), "x", 1, 0), 1);
}

// However the file or its folder is changed behind the process's back, the read right after the
// change sees it, also when the earlier reads were answered from the cache; and so does the read
// after a later edit, where a case makes one.
TEST_F(RegistryTest, EveryWayOfChangingTheHiveIsSeenAtTheNextRead) {
    namespace fs = std::filesystem;
    using Step = std::function<void(const std::string& folder)>;
    const auto writer = [](const std::string& value) {
        return [value](const std::string& folder) {
            WriteWholeFile(folder + "/HKLM.reg", HiveNaming("HKLM", value));
        };
    };
    const Step writeBefore = writer("before");
    const Step writeAfter = writer("after");
    // A file outside the registry folder, whose changes no notification of the folder tells.
    const auto outside = [](const std::string& folder) {
        return fs::path(folder).parent_path() / "outside.reg";
    };
    const struct {
        const char* what;
        Step prepare;  // before the first read
        Step change;
        std::string expected;
        Step edit = nullptr;  // after the read of the change, then read again for "edited"
    } cases[] = {
        {"replaced, as an editor saves it", writeBefore, writeAfter, "after"},
        {"written over in place", writeBefore,
         [](const std::string& folder) {
             std::ofstream(folder + "/HKLM.reg", std::ios::binary | std::ios::trunc)
                 << HiveNaming("HKLM", "after");
         },
         "after"},
        {"deleted", writeBefore, [](const std::string& folder) { fs::remove(folder + "/HKLM.reg"); },
         "code " + std::to_string(ENOENT)},
        {"made where there was none", [](const std::string&) {}, writeAfter, "after"},
        {"in a folder made after the first read", [](const std::string& folder) { fs::remove_all(folder); },
         [&](const std::string& folder) {
             fs::create_directory(folder);
             writeAfter(folder);
         },
         "after"},
        {"in a new folder after the old one was removed", writeBefore,
         [&](const std::string& folder) {
             fs::remove_all(folder);
             fs::create_directory(folder);
             writeAfter(folder);
         },
         "after"},
        {"in a new folder after the old one was moved away", writeBefore,
         [&](const std::string& folder) {
             fs::rename(folder, folder + ".old");
             fs::create_directory(folder);
             writeAfter(folder);
         },
         "after"},
        {"edited where the hive's symbolic link points",
         [](const std::string& folder) {
             WriteWholeFile(folder + "/elsewhere.reg", HiveNaming("HKLM", "before"));
             fs::create_symlink("elsewhere.reg", folder + "/HKLM.reg");
         },
         [](const std::string& folder) {
             std::ofstream(folder + "/elsewhere.reg", std::ios::binary | std::ios::trunc)
                 << HiveNaming("HKLM", "after");
         },
         "after"},
        {"replaced by a symbolic link, then edited where it points", writeBefore,
         [&](const std::string& folder) {
             WriteWholeFile(outside(folder), HiveNaming("HKLM", "after"));
             fs::create_symlink(outside(folder), folder + "/HKLM.reg.new");
             fs::rename(folder + "/HKLM.reg.new", folder + "/HKLM.reg");
         },
         "after",
         [&](const std::string& folder) {
             std::ofstream(outside(folder), std::ios::binary | std::ios::trunc)
                 << HiveNaming("HKLM", "edited");
         }},
        {"its symbolic link pointed at another file",
         [](const std::string& folder) {
             WriteWholeFile(folder + "/elsewhere.reg", HiveNaming("HKLM", "before"));
             fs::create_symlink("elsewhere.reg", folder + "/HKLM.reg");
         },
         [](const std::string& folder) {
             WriteWholeFile(folder + "/other.reg", HiveNaming("HKLM", "after"));
             PointLink(folder + "/HKLM.reg", "other.reg");
         },
         "after",
         [](const std::string& folder) {
             std::ofstream(folder + "/other.reg", std::ios::binary | std::ios::trunc)
                 << HiveNaming("HKLM", "edited");
         }},
        {"written by the process through its symbolic link, then edited where it points",
         [&](const std::string& folder) {
             WriteWholeFile(outside(folder), HiveNaming("HKLM", "before"));
             fs::create_symlink(outside(folder), folder + "/HKLM.reg");
         },
         [](const std::string&) { WriteOtherValue(); }, "before",
         [&](const std::string& folder) { WriteWholeFile(outside(folder), HiveNaming("HKLM", "edited")); }},
        // No hive file is there to be held open: one would keep the old folder, and its watch, until
        // the hive is read again.
        {"in a folder removed and made again while the notifications overflowed", [](const std::string&) {},
         [&](const std::string& folder) {
             OverflowChangeNotifications(folder);
             fs::remove_all(folder);
             fs::create_directory(folder);
             writeAfter(folder);
         },
         "after", writer("edited")},
    };
    for (const auto& test : cases) {
        TemporaryRegistry registry;
        const std::string folder = registry.Folder() + "/registry";
        fs::create_directory(folder);
        ::setenv("VELTRA_REGISTRY_DIR", folder.c_str(), 1);
        test.prepare(folder);
        ReadName(kMachine);
        ReadName(kMachine);
        test.change(folder);
        EXPECT_EQ(ReadName(kMachine), test.expected) << test.what;
        if (test.edit) {
            test.edit(folder);
            EXPECT_EQ(ReadName(kMachine), "edited") << test.what;
        }
        fs::remove_all(folder + ".old");
    }
}

// The machine and user hives share their folder's notifications: a change that a read of one takes
// in is still seen by the next read of the other.
TEST_F(RegistryTest, AChangeHeardByTheOtherHiveOfTheFolderIsKeptForItsOwnRead) {
    const std::string userHive = m_registry.Folder() + "/HKCU-" + std::to_string(::getuid()) + ".reg";
    WriteWholeFile(m_registry.MachineHivePath(), HiveNaming("HKLM", "machine"));
    WriteWholeFile(userHive, HiveNaming("HKCU", "user"));
    ASSERT_EQ(ReadName(kMachine), "machine");
    ASSERT_EQ(ReadName(RegistryRoot::CurrentUser), "user");
    WriteWholeFile(userHive, HiveNaming("HKCU", "user changed"));
    EXPECT_EQ(ReadName(kMachine), "machine");
    EXPECT_EQ(ReadName(RegistryRoot::CurrentUser), "user changed");
}

// A loop that waits on the change notifications reads the registry between its waits from the cache:
// a change made before a wait is taken in after it, and the notifications are left quiet, so that the
// next wait waits.
TEST_F(RegistryTest, ALoopWaitingOnTheNotificationsSeesAChangeMadeBeforeItsWait) {
    WriteWholeFile(m_registry.MachineHivePath(), HiveNaming("HKLM", "before"));
    ChangeNotificationsInWaits waits;
    ASSERT_GE(waits.Descriptor(), 0);
    ASSERT_EQ(ReadName(kMachine), "before");
    waits.BeforeWait();
    waits.AfterWait(false);
    EXPECT_EQ(ReadName(kMachine), "before");

    WriteWholeFile(m_registry.MachineHivePath(), HiveNaming("HKLM", "after"));
    waits.BeforeWait();
    pollfd notifications{waits.Descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&notifications, 1, 1000), 1);
    waits.AfterWait(true);
    EXPECT_EQ(ReadName(kMachine), "after");
    EXPECT_EQ(::poll(&notifications, 1, 0), 0);
}

// A write reads the hive as the lock finds it, also between a loop's waits, where reads go by what
// the last wait took in: a change made since by another writer is kept.
TEST_F(RegistryTest, AWriteBetweenALoopsWaitsKeepsAChangeMadeSinceTheWait) {
    WriteWholeFile(m_registry.MachineHivePath(), HiveNaming("HKLM", "before"));
    ChangeNotificationsInWaits waits;
    ASSERT_EQ(ReadName(kMachine), "before");
    waits.BeforeWait();
    waits.AfterWait(false);

    WriteWholeFile(m_registry.MachineHivePath(), HiveNaming("HKLM", "by hand"));
    RegistryKeyHandle key;
    ASSERT_EQ(RegistryKeyHandle::Open(kMachine, "Software\\Veltra", RegistryAccess::ReadWrite, key), 0);
    ASSERT_EQ(key.SetValue("Other", RegistryType::String, "by the loop"), 0);
    waits.BeforeWait();
    EXPECT_EQ(ReadName(kMachine), "by hand");
}

// A hand edit saved while a write of the process is under way (after the write read the hive, before
// its new file is in place) is kept: the write goes again, onto the edited hive. The edit is made from
// within the write's change, which runs in that span; the change goes again for the second attempt.
// A hive linked from another folder follows the same rule in the file its link names, and a link
// pointed elsewhere meanwhile sends the write to the file it names now; the link stays.
TEST_F(RegistryTest, AHandEditSavedDuringAWriteIsKeptAndTheWriteAppliedToIt) {
    const std::string hive = m_registry.MachineHivePath();
    TemporaryFolder kept;
    const std::string linked = kept / "machine.reg";
    const std::string other = kept / "other.reg";
    const auto saveAsAnEditor = [](const std::string& file) {
        return [file] { WriteWholeFile(file, HiveNaming("HKLM", "by hand")); };
    };
    const auto writeOverInPlace = [](const std::string& file) {
        return [file] {
            std::ofstream(file, std::ios::binary | std::ios::trunc) << HiveNaming("HKLM", "by hand");
        };
    };
    const struct {
        const char* what;
        bool hiveLinked;  // the hive a link to `linked`
        bool hiveBefore;
        std::function<void()> edit;
        std::string linkNamesAfter;  // empty: the hive is no link afterwards
    } cases[] = {
        {"replaced, as an editor saves it", false, true, saveAsAnEditor(hive), ""},
        {"written over in place", false, true, writeOverInPlace(hive), ""},
        {"made where there was none", false, false, saveAsAnEditor(hive), ""},
        {"the linked file replaced, as an editor saves it", true, true, saveAsAnEditor(linked), linked},
        {"the linked file written over in place", true, true, writeOverInPlace(linked), linked},
        {"the linked file made where there was none", true, false, saveAsAnEditor(linked), linked},
        {"the link pointed at another file", true, true,
         [&] {
             saveAsAnEditor(other)();
             PointLink(hive, other);
         },
         other},
        {"the link replaced by a file, as an editor that does not follow links saves it", true, true,
         saveAsAnEditor(hive), ""},
    };
    for (const auto& test : cases) {
        for (const std::string& file : {hive, linked, other}) std::filesystem::remove(file);
        if (test.hiveLinked) std::filesystem::create_symlink(linked, hive);
        if (test.hiveBefore) WriteWholeFile(test.hiveLinked ? linked : hive, HiveNaming("HKLM", "before"));
        ReadName(kMachine);
        int changes = 0;
        ASSERT_EQ(UpdateRegistryKey(kMachine, "Software\\Veltra",
                                    [&](RegistryKeyNode& key) {
                                        if (++changes == 1) test.edit();
                                        key.SetValue("Other", RegistryType::String, "by the process");
                                        return 0;
                                    }),
                  0)
            << test.what;
        EXPECT_EQ(changes, 2) << test.what;
        EXPECT_EQ(NameAndOtherIn(ReadWholeFile(hive)), "by hand, by the process") << test.what;
        EXPECT_EQ(ReadName(kMachine), "by hand") << test.what;
        std::error_code noLink;
        EXPECT_EQ(std::filesystem::read_symlink(hive, noLink).string(), test.linkNamesAfter) << test.what;
    }
}

// Every entry below the folders, links not followed, with where each link points.
std::vector<std::string> EntriesBelow(const std::vector<std::string>& folders) {
    std::vector<std::string> entries;
    for (const std::string& folder : folders) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            std::error_code noLink;
            entries.push_back(entry.path().string() + " -> " +
                              std::filesystem::read_symlink(entry.path(), noLink).string());
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// An administrator keeps the machine hive elsewhere and links it into the registry folder. A write,
// by the process or by kvrreg, goes to the file the links name (made, when missing, as a new hive is)
// and leaves every link as it was; a read through the links sees the other process's write.
TEST_F(RegistryTest, AWriteThroughSymbolicLinksGoesToTheFileTheyNameAndKeepsThem) {
    namespace fs = std::filesystem;
    struct Layout {
        std::vector<std::pair<std::string, std::string>> links;  // each link and what it holds
        std::string file;                                        // the file they name
        bool fileExists;
    };
    const auto chainOf = [](const std::string& folder, int links) {
        Layout layout{{}, folder + "/machine.reg", true};
        for (int link = 0; link < links; ++link) {
            layout.links.emplace_back(link == 0 ? folder + "/HKLM.reg" : folder + "/l" + std::to_string(link),
                                      link + 1 == links ? "machine.reg" : "l" + std::to_string(link + 1));
        }
        return layout;
    };
    const struct {
        const char* what;
        std::function<Layout(const std::string& registry, const std::string& kept)> layout;
    } cases[] = {
        {"a relative link to a file beside it",
         [](const std::string& registry, const std::string&) {
             return Layout{{{registry + "/HKLM.reg", "machine.reg"}}, registry + "/machine.reg", true};
         }},
        {"a link to a file in another folder",
         [](const std::string& registry, const std::string& kept) {
             return Layout{{{registry + "/HKLM.reg", kept + "/HKLM.reg"}}, kept + "/HKLM.reg", true};
         }},
        {"a link to a file not made yet",
         [](const std::string& registry, const std::string& kept) {
             return Layout{{{registry + "/HKLM.reg", kept + "/machine.reg"}}, kept + "/machine.reg", false};
         }},
        {"a chain of links each relative to its own folder, to a file not made yet",
         [](const std::string& registry, const std::string& kept) {
             fs::create_directory(kept + "/sub");
             const std::string toKept = fs::relative(kept, registry).string();
             return Layout{
                 {{registry + "/HKLM.reg", toKept + "/next.reg"}, {kept + "/next.reg", "sub/machine.reg"}},
                 kept + "/sub/machine.reg",
                 false};
         }},
        {"a link through a linked folder",
         [](const std::string& registry, const std::string& kept) {
             return Layout{{{registry + "/kept", kept}, {registry + "/HKLM.reg", "kept/machine.reg"}},
                           kept + "/machine.reg",
                           true};
         }},
        {"a chain of as many links as the kernel follows",
         [&](const std::string& registry, const std::string&) { return chainOf(registry, kMostHiveLinks); }},
    };
    for (const auto& test : cases) {
        TemporaryRegistry registry;
        TemporaryFolder kept;
        const Layout layout = test.layout(registry.Folder(), kept.Path());
        for (const auto& [link, target] : layout.links) fs::create_symlink(target, link);
        if (layout.fileExists) WriteWholeFile(layout.file, HiveNaming("HKLM", "by hand"));

        WriteOtherValue();
        const KvrregRun kvrreg = RunKvrreg({"set", "HKLM\\Software\\Veltra", "Name", "string", "by kvrreg"});
        EXPECT_EQ(kvrreg.exitStatus, 0) << test.what << ": " << kvrreg.err;
        EXPECT_EQ(ReadName(kMachine), "by kvrreg") << test.what;

        EXPECT_EQ(NameAndOtherIn(ReadWholeFile(layout.file)), "by kvrreg, by the process") << test.what;
        for (const auto& [link, target] : layout.links) {
            std::error_code noLink;
            EXPECT_EQ(fs::read_symlink(link, noLink).string(), target) << test.what << ": " << link;
        }
        if (!layout.fileExists) {
            EXPECT_EQ(fs::status(layout.file).permissions(), fs::perms(0640)) << test.what;
        }
        for (const std::string& entry : EntriesBelow({registry.Folder(), kept.Path()}))
            EXPECT_EQ(entry.find("/veltra-"), std::string::npos) << test.what << ": " << entry;
    }
}

// A link that no write can follow: the write fails with the reason, which the critical log tells once
// and kvrreg prints, and makes nothing (no file, folder, lock or temporary file). A loop ends at once.
TEST_F(RegistryTest, AWriteThroughALinkThatCannotBeFollowedFailsWithTheReasonAndMakesNothing) {
    namespace fs = std::filesystem;
    const std::string loop = " is a loop of symbolic links or a chain of more than 40";
    const struct {
        const char* what;
        std::function<void(const std::string& registry, const std::string& kept)> lay;
        int code;
        std::function<std::string(const std::string& registry, const std::string& kept)> reason;
    } cases[] = {
        {"a link into a folder that does not exist",
         [](const std::string& registry, const std::string& kept) {
             fs::create_symlink(kept + "/missing/machine.reg", registry + "/HKLM.reg");
         },
         ENOENT,
         [](const std::string& registry, const std::string& kept) {
             return registry + "/HKLM.reg links to " + kept +
                    "/missing/machine.reg, whose folder does not exist";
         }},
        {"a link to itself",
         [](const std::string& registry, const std::string&) {
             fs::create_symlink("HKLM.reg", registry + "/HKLM.reg");
         },
         ELOOP,
         [&](const std::string& registry, const std::string&) { return registry + "/HKLM.reg" + loop; }},
        {"two links naming each other from two folders",
         [](const std::string& registry, const std::string& kept) {
             fs::create_symlink(kept + "/other.reg", registry + "/HKLM.reg");
             fs::create_symlink(registry + "/HKLM.reg", kept + "/other.reg");
         },
         ELOOP,
         [&](const std::string& registry, const std::string&) { return registry + "/HKLM.reg" + loop; }},
        {"a link back to itself through a link to its own folder",
         [](const std::string& registry, const std::string&) {
             fs::create_directory_symlink(".", registry + "/here");
             fs::create_symlink("here/HKLM.reg", registry + "/HKLM.reg");
         },
         ELOOP,
         [&](const std::string& registry, const std::string&) { return registry + "/HKLM.reg" + loop; }},
        {"a chain of one link more than the kernel follows",
         [](const std::string& registry, const std::string&) {
             WriteWholeFile(registry + "/machine.reg", HiveNaming("HKLM", "kept"));
             for (int link = 0; link <= kMostHiveLinks; ++link)
                 fs::create_symlink(link == kMostHiveLinks ? "machine.reg" : "l" + std::to_string(link + 1),
                                    registry + (link == 0 ? "/HKLM.reg" : "/l" + std::to_string(link)));
         },
         ELOOP,
         [&](const std::string& registry, const std::string&) { return registry + "/HKLM.reg" + loop; }},
    };
    for (const auto& test : cases) {
        TemporaryRegistry registry;
        TemporaryFolder kept;
        test.lay(registry.Folder(), kept.Path());
        const std::vector<std::string> before = EntriesBelow({registry.Folder(), kept.Path()});
        const std::string reason = test.reason(registry.Folder(), kept.Path());
        CapturingCriticalLog log;
        for (int write = 0; write < 2; ++write) {
            EXPECT_EQ(UpdateRegistryKey(kMachine, "Software\\Veltra",
                                        [](RegistryKeyNode& key) {
                                            key.SetValue("Other", RegistryType::String, "by the process");
                                            return 0;
                                        }),
                      test.code)
                << test.what;
        }
        EXPECT_EQ(log.entries, std::vector<std::string>{"Registry hive " + reason + "; it is not written"})
            << test.what;
        const KvrregRun kvrreg = RunKvrreg({"set", "HKLM\\Software\\Veltra", "Name", "string", "by kvrreg"});
        EXPECT_EQ(kvrreg.exitStatus, 1) << test.what;
        EXPECT_EQ(kvrreg.err, "kvrreg: HKLM\\Software\\Veltra: " + reason + "\n") << test.what;
        EXPECT_EQ(EntriesBelow({registry.Folder(), kept.Path()}), before) << test.what;
    }
}

// Test labels: RegistryThreadsTest tsan
// Threads reading both hives of one folder while another edits them by hand: each change is taken in
// by whichever thread reads first and kept for the others; once the edits end, every thread reads the
// last values.
TEST(RegistryThreadsTest, ReadersOnManyThreadsAllSeeTheLastHandEdit) {
    TemporaryRegistry registry;
    const std::string userHive = registry.Folder() + "/HKCU-" + std::to_string(::getuid()) + ".reg";
    constexpr int kEdits = 50;
    constexpr int kReaders = 4;
    WriteWholeFile(registry.MachineHivePath(), HiveNaming("HKLM", "0"));
    WriteWholeFile(userHive, HiveNaming("HKCU", "0"));
    std::atomic<bool> editing{true};
    std::vector<std::string> lastSeen(kReaders);
    std::vector<std::thread> readers;
    for (int reader = 0; reader < kReaders; ++reader) {
        readers.emplace_back([&, reader] {
            while (editing) ReadName(reader % 2 == 0 ? kMachine : RegistryRoot::CurrentUser);
            lastSeen[reader] = ReadName(kMachine) + "," + ReadName(RegistryRoot::CurrentUser);
        });
    }
    for (int edit = 1; edit <= kEdits; ++edit) {
        WriteWholeFile(edit % 2 == 0 ? registry.MachineHivePath() : userHive,
                       HiveNaming(edit % 2 == 0 ? "HKLM" : "HKCU", std::to_string(edit)));
    }
    editing = false;
    for (std::thread& reader : readers) reader.join();
    for (const std::string& seen : lastSeen)
        EXPECT_EQ(seen, std::to_string(kEdits) + "," + std::to_string(kEdits - 1));
}

// A thread writes the hive over and over while another edits it by hand and reads it back, once per
// write. A hand edit is seen by the read made after it, and by every read until the next edit: neither
// the tree of a write whose new file went in as the edit was saved, nor that file before it is put
// back, is ever read instead.
TEST(RegistryThreadsTest, AHandEditStaysSeenAfterAWriteThatEndsLater) {
    TemporaryRegistry registry;
    constexpr int kEdits = 400;
    WriteWholeFile(registry.MachineHivePath(), HiveNaming("HKLM", "0"));
    std::atomic<bool> editing{true};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        RegistryKeyHandle key;
        ASSERT_EQ(RegistryKeyHandle::Open(kMachine, "Software\\Veltra", RegistryAccess::ReadWrite, key), 0);
        for (int write = 1; editing; ++write) {
            EXPECT_EQ(key.SetValue("Other", RegistryType::String, std::to_string(write)), 0);
            ++writes;
        }
    });
    for (int edit = 1; edit <= kEdits && !HasFailure(); ++edit) {
        WriteWholeFile(registry.MachineHivePath(), HiveNaming("HKLM", std::to_string(edit)));
        EXPECT_EQ(ReadName(kMachine), std::to_string(edit));
        for (const int before = writes; writes == before && !HasFailure();) std::this_thread::yield();
        EXPECT_EQ(ReadName(kMachine), std::to_string(edit)) << "after a write that ended later";
    }
    editing = false;
    writer.join();
}

// A child process inherits the parent's notifications: reading them there would take them from the
// parent, which would then go on with a hive the child saw change.
TEST_F(RegistryTest, AChildsReadsLeaveTheParentItsNotifications) {
    WriteWholeFile(m_registry.MachineHivePath(), HiveNaming("HKLM", "before"));
    ASSERT_EQ(ReadName(kMachine), "before");
    const pid_t child = RunInChild([&] {
        WriteWholeFile(m_registry.MachineHivePath(), HiveNaming("HKLM", "from the child"));
        return ReadName(kMachine) == "from the child";
    });
    EXPECT_EQ(ExitStatusOf(child), 0);
    EXPECT_EQ(ReadName(kMachine), "from the child");
}

TEST_F(RegistryTest, AnUnparsableHiveKeepsTheLastGoodTreeAndIsNeverOverwritten) {
    RegistryKeyHandle key = CreateKey("Software\\Veltra");
    ASSERT_EQ(key.SetValue("Name", RegistryType::String, "good"), 0);
    const std::string broken = "REGEDIT4\n[HKLM\\Software\\Veltra]\n\"Name\"=\"half written\n";
    WriteWholeFile(m_registry.MachineHivePath(), broken);
    CapturingCriticalLog log;

    RegistryType type;
    std::string data;
    ASSERT_EQ(key.QueryValue("Name", type, data), 0);
    EXPECT_EQ(data, "good");
    EXPECT_EQ(key.SetValue("Name", RegistryType::String, "new"), kRegistryHiveUnparsable);
    EXPECT_EQ(UpdateRegistryKey(kMachine, "Other", [](RegistryKeyNode&) { return 0; }),
              kRegistryHiveUnparsable);
    EXPECT_EQ(ReadWholeFile(m_registry.MachineHivePath()), broken);
    EXPECT_EQ(RegistryHive::Of(kMachine)->ParseFailure(), "line 3: missing closing '\"'");
    EXPECT_EQ(log.entries, std::vector<std::string>{"Registry hive " + m_registry.MachineHivePath() +
                                                    " cannot be parsed (line 3: missing closing '\"'); it is "
                                                    "left as it is and not written"});

    // A process that never saw a good tree gets the error instead of settings.
    RegistryHive fresh(m_registry.Folder(), "HKLM.reg", kMachine);
    std::shared_ptr<const RegistryKeyNode> tree;
    EXPECT_EQ(fresh.Read(tree), kRegistryHiveUnparsable);

    // Once mended by hand, the file is read and written again.
    WriteWholeFile(m_registry.MachineHivePath(), "REGEDIT4\n[HKLM\\Software\\Veltra]\n\"Name\"=\"mended\"\n");
    ASSERT_EQ(key.QueryValue("Name", type, data), 0);
    EXPECT_EQ(data, "mended");
    EXPECT_EQ(key.SetValue("Name", RegistryType::String, "new"), 0);
    EXPECT_EQ(RegistryHive::Of(kMachine)->ParseFailure(), "");
}

// Two processes increment one value, each through its own name of the hive file: every name of one
// file takes one lock, so no update is lost.
TEST_F(RegistryTest, TwoProcessesIncrementingOneValueLoseNoUpdate) {
    constexpr int kIncrements = 1000;
    TemporaryFolder linkingRegistry;
    const struct {
        const char* what;
        std::string secondFolder;  // the second process's registry folder
    } cases[] = {
        {"both through one registry folder", m_registry.Folder()},
        {"the second through a link in another registry folder", linkingRegistry.Path()},
    };
    std::filesystem::create_symlink(m_registry.MachineHivePath(), linkingRegistry / "HKLM.reg");
    const auto incrementer = [&](const std::string& folder) {
        return [&, folder] {
            ::setenv("VELTRA_REGISTRY_DIR", folder.c_str(), 1);
            for (int i = 0; i < kIncrements; ++i) {
                int result = UpdateRegistryKey(kMachine, "Software\\Counter", [](RegistryKeyNode& node) {
                    std::uint32_t number = 0;
                    if (const RegistryValue* value = node.FindValue("Counter"))
                        std::memcpy(&number, value->data.data(), 4);
                    ++number;
                    node.SetValue("Counter", RegistryType::DWord,
                                  std::string(reinterpret_cast<char*>(&number), 4));
                    return 0;
                });
                if (result != 0) return false;
            }
            return true;
        };
    };
    for (const auto& test : cases) {
        std::filesystem::remove(m_registry.MachineHivePath());
        RegistryKeyHandle key = CreateKey("Software\\Counter");
        pid_t first = RunInChild(incrementer(m_registry.Folder()));
        pid_t second = RunInChild(incrementer(test.secondFolder));
        EXPECT_EQ(ExitStatusOf(first), 0) << test.what;
        EXPECT_EQ(ExitStatusOf(second), 0) << test.what;
        EXPECT_EQ(ReadCounter(key), 2u * kIncrements) << test.what;
    }
}

TEST_F(RegistryTest, AWriterKilledBeforeItsRenameLeavesThePreviousHiveComplete) {
    RegistryKeyHandle key = CreateKey("Software\\Big");
    ASSERT_EQ(key.SetValue("Counter", RegistryType::DWord, std::string("\x07\0\0\0", 4)), 0);
    const std::string before = ReadWholeFile(m_registry.MachineHivePath());
    // A tree large enough that writing its temporary file takes a while.
    auto bigWrite = [&] {
        return key.Update([](RegistryKeyNode& node) {
            for (int i = 0; i < 2000; ++i)
                node.SetValue("v" + std::to_string(i), RegistryType::Binary, std::string(4000, 'x'));
            return 0;
        }) == 0;
    };
    bool killedBeforeRename = false;
    for (int attempt = 0; attempt < 10 && !killedBeforeRename; ++attempt) {
        pid_t writer = RunInChild(bigWrite);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::filesystem::path temporary;
        while (temporary.empty() && std::chrono::steady_clock::now() < deadline) {
            for (const auto& entry : std::filesystem::directory_iterator(m_registry.Folder()))
                if (entry.path().filename().string().starts_with("veltra-HKLM.reg."))
                    temporary = entry.path();
        }
        ::kill(writer, SIGKILL);
        ExitStatusOf(writer);
        killedBeforeRename = !temporary.empty() && std::filesystem::exists(temporary);
        if (killedBeforeRename) {
            EXPECT_EQ(ReadWholeFile(m_registry.MachineHivePath()), before);
        }
        if (ReadWholeFile(m_registry.MachineHivePath()) != before) {  // the writer won the race: start again
            ASSERT_EQ(RegistryKeyHandle::Open(kMachine, "Software", RegistryAccess::ReadWrite, key), 0);
            ASSERT_EQ(key.DeleteSubkey("Big"), 0);
            key = CreateKey("Software\\Big");
            ASSERT_EQ(key.SetValue("Counter", RegistryType::DWord, std::string("\x07\0\0\0", 4)), 0);
        }
    }
    ASSERT_TRUE(killedBeforeRename);
    EXPECT_EQ(ReadCounter(key), 7u);
    // The next writer takes the lock the dead one held, clears its leftover and writes.
    ASSERT_EQ(key.SetValue("After", RegistryType::String, "ok"), 0);
    for (const auto& entry : std::filesystem::directory_iterator(m_registry.Folder()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("veltra-")) << entry.path();
    EXPECT_EQ(ReadCounter(key), 7u);
}
