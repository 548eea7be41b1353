#include "http/unserved_folders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every spelling of a path into a withheld folder is held, the folder itself included; its
// neighbours, a folder of another letter case and the paths the file serving refuses are not.
TEST(UnservedFolders, HoldsEveryPathIntoAFolder) {
    const UnservedFolders folders(
        FileLocation("/srv/root"),
        {FileLocation("/srv/root/Temp"), FileLocation("/srv/root/vtmirror/downloads/Active")});
    const struct {
        const char* path;
        bool held;
    } cases[] = {
        {"/Temp/_0123abcd", true},
        {"/Temp/", true},
        {"/Temp", true},
        {"/Temp/sub/file", true},
        {"//Temp//_0123abcd", true},
        {"/./Temp/./_0123abcd", true},
        {"/Temp;x=1/_0123abcd", true},
        {"/%54emp/_0123abcd", true},
        {"/vtmirror/downloads/Active/indexed_7_1", true},
        {"/vtmirror/downloads/./Active/indexed_7_1", true},
        {"/temp/_0123abcd", false},
        {"/Temp2/_0123abcd", false},
        {"/Uploads/0123abcd/report.txt", false},
        {"/vtmirror/downloads/sha1/0123", false},
        {"/vtmirror/Active/x", false},
        {"/", false},
        {"/Temp/../Temp/_0123abcd", false},  // refused by the file serving: never a file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(folders.Holds(ConstData(std::string_view(c.path))), c.held);
    }
}

// Folders and root are compared as the paths they name: "." and ".." segments, doubled and trailing
// separators, and a root given relative to the working folder all name the same folder. A folder
// outside the root serves nothing and is no concern.
TEST(UnservedFolders, ComparesTheFoldersAsPathsBelowTheRoot) {
    const FileLocation workingFolder = GetCurrentDirectoryLocation();
    const struct {
        const char* name;
        FileLocation root;
        FileLocation folder;
        bool held;  // "/Temp/_x"
    } cases[] = {
        {"plain", FileLocation("/srv/root"), FileLocation("/srv/root/Temp"), true},
        {"dot segments", FileLocation("/srv/./root"), FileLocation("/srv/x/../root//Temp/"), true},
        {"relative root", FileLocation("root"),
         FileLocation((workingFolder.GetPathString() + "/root/Temp").c_str()), true},
        {"relative folder", FileLocation((workingFolder.GetPathString() + "/root").c_str()),
         FileLocation("root/Temp"), true},
        {"outside the root", FileLocation("/srv/root"), FileLocation("/srv/Temp"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UnservedFolders(c.root, {c.folder}).Holds(ConstData(std::string_view("/Temp/_x"))), c.held);
    }
}

}  // namespace
