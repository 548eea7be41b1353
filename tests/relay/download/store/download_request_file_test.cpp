/*
 * Tests reading a download request file: a "+" or "-" flag line, the action number, then groups of
 * a URL line, an optional "size:" line and a closing "sha1:" line, each group becoming one target.
 * Read pushes the text through a LineMaker into a DownloadRequestFileMaker, then turns the filled
 * file, or the failure's what() text, into one string, so the format table compares strings only.
 * The other tests read from disk, refuse a file of another action, and refuse a file over the byte
 * limit before reading it.
 */
#include "relay/download/store/download_request_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/line_maker.h"
#include "support/temporary_folder.h"
#include "support/temporary_registry.h"

namespace {

// Forty lower-case hex digits; the cases cut one off or add one to make 39- and 41-digit digests,
// and the upper-case case must read back as this text.
const std::string kSha1 = "00112233445566778899aabbccddeeff00112233";

// The file read back as its flag, action and one target text per line, or the class of its failure.
std::string Read(const std::string& content) {
    try {
        DownloadRequestFile file;
        DownloadRequestFileMaker maker(file);
        LineMaker lines(maker);
        // ReceiveComplete hands over the whole text and its end together, so a last line without a
        // line end is still read, as the "-\r\n12" case shows.
        ReceiveComplete(lines, ConstData(std::string_view(content)));
        // The flag prints as "+" or "-", then the action number, then one line per target whose
        // URL is percent-encoded.
        std::string result = std::string(file.add ? "+" : "-") + " " + std::to_string(file.actionID);
        for (const DownloadRequestTarget& target : file.targets)
            result += "\n" + downloadRequestTargetText(target);
        return result;
    } catch (const DebuggableException& failure) {
        return failure.what();
    }
}

TEST(DownloadRequestFile, ReadsTheLineFormat) {
    // A group needs its sha1 line, which ends it, and a size line must be followed by one; "null"
    // for size or SHA-1 means absent, and groups are numbered from 1.
    const struct {
        const char* name;
        std::string content;
        std::string read;
    } cases[] = {
        {"only the two header lines", "+\n12\n", "+ 12"},
        {"header lines without line end", "-\r\n12", "- 12"},
        {"the add flag is the first byte", "+add\n12\n", "+ 12"},
        {"one group with both lines", "+\n12\nhttp://a/x y\nsize:5000\nsha1:" + kSha1 + "\n",
         "+ 12\naid=12,index=1,sha1=" + kSha1 + ",size=5000,url=http%3a%2f%2fa%2fx%20y"},
        {"a URL and a null SHA-1", "+\n12\nhttp://a\nsha1:null",
         "+ 12\naid=12,index=1,sha1=null,size=null,url=http%3a%2f%2fa"},
        {"null size and SHA-1 are absent, not zero", "+\n12\nu\nsize:null\nsha1:null\n",
         "+ 12\naid=12,index=1,sha1=null,size=null,url=u"},
        {"an empty line inside the groups is a URL", "+\n12\n\nsha1:null\n",
         "+ 12\naid=12,index=1,sha1=null,size=null,url="},
        {"upper-case SHA-1 digits", "+\n12\nu\nsha1:00112233445566778899AABBCCDDEEFF00112233\n",
         "+ 12\naid=12,index=1,sha1=" + kSha1 + ",size=null,url=u"},
        {"empty file", "", "class InvalidDownloadRequestFile"},
        {"one line", "+\n", "class NotANumeral"},
        {"one line without line end", "+", "class InvalidDownloadRequestFile"},
        {"neither flag", "*\n12\n", "class InvalidDownloadRequestFile"},
        {"\"-\" must be the whole line", "-x\n12\n", "class InvalidDownloadRequestFile"},
        {"action not a number", "+\n12a\n", "class NotANumeral"},
        {"action above 32 bits", "+\n4294967296\n", "class NumeralTooLarge"},
        {"URL on the last line", "+\n12\nu\n", "class InvalidDownloadRequestFile"},
        {"size line followed by nothing", "+\n12\nu\nsize:10\n", "class InvalidDownloadRequestFile"},
        {"size line followed by a URL", "+\n12\nu\nsize:10\nv\nsha1:null\n",
         "class InvalidDownloadRequestFile"},
        {"size not a number", "+\n12\nu\nsize:ten\nsha1:null\n", "class NotANumeral"},
        {"size above 64 bits", "+\n12\nu\nsize:18446744073709551616\nsha1:null\n", "class NumeralTooLarge"},
        {"39-digit SHA-1", "+\n12\nu\nsha1:" + kSha1.substr(1) + "\n", "class InvalidDownloadRequestFile"},
        {"41-digit SHA-1", "+\n12\nu\nsha1:" + kSha1 + "0\n", "class InvalidDownloadRequestFile"},
        {"SHA-1 with a blank", "+\n12\nu\nsha1:" + kSha1.substr(1) + " \n",
         "class InvalidDownloadRequestFile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.content), c.read);
    }
}

// The two trailing empty lines add no group, while an empty line within the groups is read as a
// URL; "size:0" reads as 0, unlike "size:null".
TEST(DownloadRequestFile, NumbersGroupsInFileOrder) {
    EXPECT_EQ(
        Read("+\n7\nu1\nsha1:" + kSha1 + "\nu2\nsize:0\nsha1:null\n\n\n"),
        "+ 7\naid=7,index=1,sha1=" + kSha1 + ",size=null,url=u1\naid=7,index=2,sha1=null,size=0,url=u2");
}

TEST(DownloadRequestFile, ReadsAFileAndRefusesOneOfAnotherAction) {
    TemporaryFolder folder;
    WriteWholeFile(folder / "dl_12", "+\n12\nu\nsha1:null\n");
    const FileLocation location((folder / "dl_12").c_str());
    EXPECT_EQ(ReadDownloadRequestFile(location).targets.size(), 1u);
    EXPECT_EQ(ReadDownloadRequestFileOfAction(location, 12).actionID, 12u);
    // The file holds action 12, so asking for 13 is refused though its content is valid.
    EXPECT_THROW(ReadDownloadRequestFileOfAction(location, 13), InvalidDownloadRequestFile);
}

// A list larger than any an action has is refused before a byte of it is read into memory: what came
// from a parent is then a failed download, not a relay that runs out of memory.
TEST(DownloadRequestFile, AFileOverTheLimitIsRefusedUnread) {
    TemporaryFolder folder;
    const std::string path = folder / "dl_12";
    WriteWholeFile(path, "+\n12\n");
    // At exactly the limit the file still gets past the size check and fails on its content, since
    // resize_file fills with zero bytes after the header lines; one byte more must fail on size
    // alone, with both counts in the message.
    std::filesystem::resize_file(path, kMostDownloadRequestFileBytes);
    EXPECT_THROW(ReadDownloadRequestFile(FileLocation(path.c_str())), InvalidDownloadRequestFile);
    std::filesystem::resize_file(path, kMostDownloadRequestFileBytes + 1);
    try {
        ReadDownloadRequestFile(FileLocation(path.c_str()));
        ADD_FAILURE() << "read";
    } catch (const DownloadRequestFileTooLarge& error) {
        EXPECT_STREQ(error.what(),
                     "The download request file of 67108865 bytes is larger than the limit of "
                     "67108864 bytes");
    }
}

}  // namespace
