#include "relay/post/post_file_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "crypto/openssl_startup.h"
#include "net/started_socket_system.h"
#include "relay/post/upload_manager.h"
#include "relay/post/upload_test_support.h"

namespace {

constexpr const char* kName = "report.txt";
const std::string kTwenty = "0123456789abcdefghij";

constexpr const char* kOverloaded = "Overloaded buffer directory. Try again later.";
constexpr const char* kWillNotFit = "File too large: it will not fit in the relay's free disk space.";

// The two kinds of upload, each held to the limits of its own folders.
struct UploadKind {
    const char* name;
    std::string maxSize;  // the settings of its limits
    std::string maxCount;
    bool web;
};
const UploadKind kKinds[] = {
    {"web", "_KVRRelay_PostFile_UploadsDirectoryMaxSize", "_KVRRelay_PostFile_UploadsDirectoryMaxCount",
     true},
    {"buffered", "_KVRRelay_UploadManager_BufferDirectoryMaxSize",
     "_KVRRelay_UploadManager_BufferDirectoryMaxCount", false},
};

// The kinds of upload as the rules on room see them: web uploads with a "guid" declare with each
// range how far they reach, so their total grows with their ranges.
struct RoomKind {
    const char* name;
    bool web;
    bool guid;
};
constexpr RoomKind kBufferedRoom{"buffered", false, false};
constexpr RoomKind kWebRoom{"web", true, false};
constexpr RoomKind kGuidRoom{"web with a guid", true, true};
constexpr RoomKind kRoomKinds[] = {kBufferedRoom, kWebRoom, kGuidRoom};

// Totals measured against the free disk of the test's folders, each with a gigabyte or an eighth of
// the disk to spare for other writers meanwhile: `large` leaves less than `small` beside it,
// `small` fits alone, `beyond` does not.
struct FreeDiskShares {
    std::uint64_t large;
    std::uint64_t small;
    std::uint64_t beyond;
};

// The keys of an upload of `content`: its SHA-1 names it.
std::string KeysOf(const UploadKind& kind, const std::string& content) {
    return (kind.web ? "wwwname=a.bin&" : "") + std::string("sha1=") + Sha1Hex(content) + "&";
}

class PostFilePlugInTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        InitializeOpenSSL(false);
        StartedSocketSystem();
    }

    // The plug-in, served; settings it reads when built come first.
    void Serve(std::int64_t cleaningPeriod = PostFilePlugIn::kCleaningPeriod, HashSetMap::Clock hashClock = {},
               PostFilePlugIn::FileHasher hashFile = {}) {
        options = std::make_unique<PostFileOptionsManager>();
        plugIn = std::make_unique<PostFilePlugIn>(*options, plugInStop, cleaningPeriod, std::move(hashClock),
                                                  std::move(hashFile));
        RegisterPlugInNames(table, *plugIn);
        server = std::make_unique<RunningServer>(settings, table);
    }
    // A relay restarted: the plug-in (and its hashes) goes, the files stay.
    void Restart(std::int64_t cleaningPeriod = PostFilePlugIn::kCleaningPeriod,
                 HashSetMap::Clock hashClock = {}) {
        server.reset();
        table.clear();
        plugIn.reset();
        Serve(cleaningPeriod, std::move(hashClock));
    }
    std::uint16_t Port() const { return server->Port(); }
    UploadReply Post(const std::string& query, const std::string& body = "") {
        return PostFile(Port(), query, body);
    }
    // Waits until no request of the plug-in runs any more.
    bool AwaitIdle() {
        return Eventually([this] { return plugIn->RunningThreads() == 0; });
    }

    // Bytes `start` to `start + length - 1` of the content, as an upload of that kind.
    UploadReply PostRange(const UploadKind& kind, const std::string& content, std::uint64_t start,
                          std::uint64_t length) {
        return Post(KeysOf(kind, content) + RangeKey(start, start + length - 1, content.size()),
                    content.substr(start, length));
    }
    std::string TemporaryFolderOf(const UploadKind& kind) const {
        return kind.web ? machine.WebTemporaryFolder() : machine.BufferTemporaryFolder();
    }
    std::string PartialOf(const UploadKind& kind, const std::string& content) const {
        return TemporaryFolderOf(kind) + "/_" + Sha1Hex(content);
    }
    // Where the finished upload lies (buffered: while an upload manager runs).
    std::string FinishedOf(const UploadKind& kind, const std::string& content) const {
        return kind.web ? machine.UploadsFolder() + "/" + Sha1Hex(content) + "/a.bin"
                        : machine.Sha1Folder() + "/" + Sha1Hex(content);
    }

    // `length` bytes from `start` of the upload named `name`, the range reaching to its `total`: the
    // body, cut short, sends only what it carries, so totals of gigabytes take no disk.
    UploadReply PostPart(const RoomKind& kind, const std::string& name, std::uint64_t start,
                         std::uint64_t length, std::uint64_t total) {
        const std::string reach = std::to_string(start) + "," + std::to_string(total - 1);
        const std::string body(length, 'x');
        if (kind.guid) return Post("wwwname=a.bin&guid=" + name + "&chunkrange=" + reach, body);
        const std::string keys = kind.web ? "wwwname=a.bin&" : "";
        return Post(keys + "sha1=" + Sha1Hex(name) + "&range=" + reach + "," + std::to_string(total), body);
    }
    std::string PartialNamed(const RoomKind& kind, const std::string& name) const {
        return (kind.web ? machine.WebTemporaryFolder() : machine.BufferTemporaryFolder()) + "/_" +
               (kind.guid ? name : Sha1Hex(name));
    }
    FreeDiskShares SharesOfTheFreeDisk() {
        std::filesystem::create_directories(machine.Storage());
        const std::uint64_t free = std::filesystem::space(machine.Storage()).available;
        EXPECT_GE(free, 8 * UploadAdmissions::kFreeSpaceMargin) << "too little free disk for the test";
        const std::uint64_t spare = std::min<std::uint64_t>(free / 8, 1ull << 30);
        return {.large = free - UploadAdmissions::kFreeSpaceMargin - spare,
                .small = 2 * spare,
                .beyond = std::max<std::uint64_t>(1ull << 40, free + spare)};
    }

    // The plug-in's clock when a test steps it: `now` microseconds.
    PostFilePlugIn::Clock SteppedClock() {
        return [this] { return now.load(); };
    }

    UploadMachine machine;
    std::atomic<std::int64_t> now{0};  // before the plug-in, whose threads read it to the end
    HTTPServerSettings settings = TestServerSettings();
    Event plugInStop;
    std::unique_ptr<PostFileOptionsManager> options;
    PlugInPathTable table;
    std::unique_ptr<PostFilePlugIn> plugIn;
    std::unique_ptr<RunningServer> server;  // after the plug-in: the server goes first
};

std::string Success(std::uint64_t held, std::uint64_t throttle = 0, std::uint64_t chunkSize = 0) {
    return "Success=" + std::to_string(held) + "," + std::to_string(throttle) + "," + std::to_string(chunkSize);
}

std::string UpperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A client's archive of files for computer `id`, with its index.
std::string ComputerArchive(std::uint32_t id, const std::vector<SiteFile>& files) {
    FileListOptions options;
    options.extraHeaders = {{"unique-id", std::to_string(id)}};
    std::vector<ArchiveMember> members{{"Index.txt", FileListForFiles(files, options), 0}};
    for (const SiteFile& file : files) members.push_back({file.name, file.content, file.modified});
    return SiteArchiveBytes(members);
}

}  // namespace

// Test labels: PostFilePlugInTest tsan
TEST_F(PostFilePlugInTest, IsAThreadedPlugInNamedForItsPath) {
    Serve();
    EXPECT_EQ(plugIn->Names(), (std::vector<std::string>{"PostFile", "cgi-bin/vtdaruravidu/PostFile.exe"}));
    EXPECT_TRUE(plugIn->IsThreaded());
}

// The hash folder is named as the client spelt the hash; a repeated range is answered again and
// written once.
TEST_F(PostFilePlugInTest, AWebUploadInRangesLandsInUploadsUnderItsHashAndName) {
    Serve();
    const std::string sha1 = UpperCase(Sha1Hex(kTwenty));
    const std::string first = "wwwname=" + std::string(kName) + "&sha1=" + sha1 + "&" + RangeKey(0, 9, 20);

    const std::string reply = Exchange(Port(), PostFileRequest(first, kTwenty.substr(0, 10)));
    EXPECT_EQ(StatusLineOf(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("\r\nx-kvr-upload-result: Success=10,0,0\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\nx-veltra-itclient-status: 1\r\n"), std::string::npos) << reply;
    EXPECT_EQ(BodyOf(reply), "Success: 10,0,0\r\n");

    EXPECT_EQ(Post(first, "XXXXXXXXXX").result, Success(10));
    EXPECT_EQ(ReadWholeFile(machine.WebTemporaryFolder() + "/_" + sha1), kTwenty.substr(0, 10));

    EXPECT_EQ(Post("wwwname=" + std::string(kName) + "&sha1=" + sha1 + "&" + RangeKey(10, 19, 20),
                   kTwenty.substr(10))
                  .result,
              Success(20));
    EXPECT_EQ(ReadWholeFile(machine.UploadsFolder() + "/" + sha1 + "/" + kName), kTwenty);
    EXPECT_EQ(FileNamesIn(machine.WebTemporaryFolder()), std::vector<std::string>());
    EXPECT_EQ(plugIn->HashSets().Count(), 0u);
}

TEST_F(PostFilePlugInTest, ARangeThatDoesNotStartAtTheHeldSizeWritesNothing) {
    Serve();
    const std::string keys = "wwwname=a.txt&sha1=" + Sha1Hex(kTwenty) + "&";
    EXPECT_EQ(Post(keys + RangeKey(5, 9, 20), "56789").result, Success(0));
    EXPECT_FALSE(Exists(machine.WebTemporaryFolder() + "/_" + Sha1Hex(kTwenty)));
    EXPECT_EQ(Post(keys + RangeKey(0, 9, 20), kTwenty.substr(0, 10)).result, Success(10));
    EXPECT_EQ(Post(keys + RangeKey(15, 19, 20), "fghij").result, Success(10));
    EXPECT_EQ(ReadWholeFile(machine.WebTemporaryFolder() + "/_" + Sha1Hex(kTwenty)), kTwenty.substr(0, 10));
}

TEST_F(PostFilePlugInTest, AWrongHashOnTheLastRangeDeletesThePartialFile) {
    Serve();
    const std::string wrong = Sha1Hex("something else");
    const std::string keys = "wwwname=a.txt&sha1=" + wrong + "&";
    EXPECT_EQ(Post(keys + RangeKey(0, 9, 20), kTwenty.substr(0, 10)).result, Success(10));
    const UploadReply reply = Post(keys + RangeKey(10, 19, 20), kTwenty.substr(10));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.result, std::nullopt);
    EXPECT_EQ(reply.body, "Hash mismatch.  File may have been corrupted.");
    EXPECT_EQ(FileNamesIn(machine.WebTemporaryFolder()), std::vector<std::string>());
    EXPECT_FALSE(Exists(machine.UploadsFolder() + "/" + wrong));
}

// Ranges with a "guid" only add bytes; one request with the hash finishes the upload.
TEST_F(PostFilePlugInTest, AGuidUploadIsFinishedByTheRequestThatNamesTheHash) {
    Serve();
    EXPECT_EQ(Post("wwwname=a.txt&guid=G1&" + RangeKey(0, 9, 20), kTwenty.substr(0, 10)).result, Success(10));
    EXPECT_EQ(Post("wwwname=a.txt&guid=G1&" + RangeKey(10, 19, 20), kTwenty.substr(10)).result, Success(20));
    EXPECT_TRUE(Exists(machine.WebTemporaryFolder() + "/_G1"));
    EXPECT_EQ(Post("wwwname=a.txt&guid=G1&sha1=" + Sha1Hex(kTwenty) + "&totalsize=20", "ignored").result,
              Success(20));
    EXPECT_EQ(ReadWholeFile(machine.UploadsFolder() + "/" + Sha1Hex(kTwenty) + "/a.txt"), kTwenty);
    EXPECT_FALSE(Exists(machine.WebTemporaryFolder() + "/_G1"));
}

// The hashes live in memory: after a restart the bytes held cannot be checked any more, and the
// client has to start over. Each way of finding that out deletes the partial file.
TEST_F(PostFilePlugInTest, AnUploadWhoseHashWasLostStartsOver) {
    Serve();
    const std::string partial = machine.WebTemporaryFolder() + "/_G2";
    EXPECT_EQ(Post("wwwname=a.txt&guid=G2&" + RangeKey(0, 9, 20), kTwenty.substr(0, 10)).result, Success(10));
    Restart();
    EXPECT_EQ(Post("wwwname=a.txt&guid=G2&" + RangeKey(10, 19, 20), kTwenty.substr(10)).result, Success(0));
    EXPECT_FALSE(Exists(partial));

    EXPECT_EQ(Post("wwwname=a.txt&guid=G2&" + RangeKey(0, 9, 20), kTwenty.substr(0, 10)).result, Success(10));
    Restart();
    const UploadReply finish = Post("wwwname=a.txt&guid=G2&sha1=" + Sha1Hex(kTwenty) + "&totalsize=20");
    EXPECT_EQ(finish.body, "GUID not found in hash map.  Upload may have been interrupted.");
    EXPECT_EQ(finish.result, std::nullopt);
    EXPECT_FALSE(Exists(partial));
}

TEST_F(PostFilePlugInTest, AFinishedUploadOfAnotherSizeIsDeleted) {
    Serve();
    const std::string ten = kTwenty.substr(0, 10);
    EXPECT_EQ(Post("wwwname=a.txt&guid=G3&" + RangeKey(0, 9, 20), ten).result, Success(10));
    const UploadReply finish = Post("wwwname=a.txt&guid=G3&sha1=" + Sha1Hex(ten) + "&totalsize=20");
    EXPECT_EQ(finish.body, "File size mismatch.  File may have been corrupted.");
    EXPECT_FALSE(Exists(machine.WebTemporaryFolder() + "/_G3"));
}

// A refused request leaves no trace: no folder is made, no file written.
TEST_F(PostFilePlugInTest, RefusedRequestsTouchNoFile) {
    Serve();
    const std::string sha1 = Sha1Hex(kTwenty);
    const struct {
        std::string query;
        std::string text;
    } cases[] = {
        {"", "no query parameters specified -- no hash value specified"},
        {"sha1=..%5Cx&" + RangeKey(0, 9, 20), "the hash value contained a character which is not allowed."},
        {"sha1=a%2Fb&" + RangeKey(0, 9, 20), "the hash value contained a character which is not allowed."},
        {"wwwname=a.txt&sha1=..&" + RangeKey(0, 9, 20), "the hash value contained a character which is not allowed."},
        {"wwwname=a.txt&guid=..%2F..%2Fx&" + RangeKey(0, 9, 20),
         "the guid value contained a character which is not allowed."},
        {"sha1=" + sha1 + "&guid=..&" + RangeKey(0, 9, 20), "the guid value contained a character which is not allowed."},
        {"wwwname=..&sha1=" + sha1 + "&" + RangeKey(0, 9, 20),
         "the wwwname value contained a character which is not allowed."},
        {"wwwname=a%2F..%2F..%2Fb&sha1=" + sha1 + "&" + RangeKey(0, 9, 20),
         "the wwwname value contained a character which is not allowed."},
        {"wwwname=a.txt&sha1=" + sha1 + "&" + RangeKey(0, 20, 20), "invalid range value (end >= total size)"},
        {"sha1=" + sha1 + "&" + RangeKey(10, 9, 20), "invalid range value (start > end)"},
        {"sha1=" + sha1 + "&range=0", "invalid range specification (first comma not found)"},
        {"wwwname=a.txt&" + RangeKey(0, 9, 20), "no hash value specified"},
        {"sha1=" + sha1 + "&range=0,9,", "total size of file cannot be 0 (possibly invalid or missing range value)"},
    };
    for (const auto& each : cases) {
        const UploadReply reply = Post(each.query, kTwenty.substr(0, 10));
        EXPECT_EQ(reply.body, each.text) << each.query;
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK") << each.query;
        EXPECT_EQ(reply.result, std::nullopt) << each.query;
    }
    const UploadReply get = ParseUploadReply(Exchange(Port(), "GET " + std::string(kPostFilePath) + "?sha1=" +
                                                                  sha1 + " HTTP/1.0\r\nHost: relay\r\n\r\n"));
    EXPECT_EQ(get.body, "this script only accepts POST operations") << get.statusLine;
    EXPECT_FALSE(Exists(machine.ServedFolder()));
    EXPECT_FALSE(Exists(machine.UploadBuffer()));
}

TEST_F(PostFilePlugInTest, ABufferedUploadWaitsForTheUploadManagerInTheSha1Folder) {
    TemporaryFolder transfers;
    UploadManager manager(true, FileLocation(transfers.Path().c_str()));
    Serve();
    const std::string sha1 = UpperCase(Sha1Hex(kTwenty));
    EXPECT_EQ(Post("sha1=" + sha1 + "&" + RangeKey(0, 9, 20), kTwenty.substr(0, 10)).result, Success(10));
    EXPECT_EQ(ReadWholeFile(machine.BufferTemporaryFolder() + "/_" + sha1), kTwenty.substr(0, 10));
    EXPECT_EQ(Post("sha1=" + sha1 + "&chunkrange=10,19&totalsize=20", kTwenty.substr(10)).result, Success(20));
    EXPECT_EQ(FilesIn(machine.Sha1Folder()), std::vector<std::string>{kTwenty});
    EXPECT_EQ(FileNamesIn(machine.Sha1Folder()), std::vector<std::string>{sha1});
    EXPECT_EQ(FileNamesIn(machine.BufferTemporaryFolder()), std::vector<std::string>());
}

TEST_F(PostFilePlugInTest, ABufferedUploadWithAWrongHashIsDeleted) {
    TemporaryFolder transfers;
    UploadManager manager(true, FileLocation(transfers.Path().c_str()));
    Serve();
    const UploadReply reply = Post("sha1=" + Sha1Hex("other") + "&" + RangeKey(0, 19, 20), kTwenty);
    EXPECT_EQ(reply.body, "Hash mismatch.  File may have been corrupted.");
    EXPECT_EQ(FileNamesIn(machine.BufferTemporaryFolder()), std::vector<std::string>());
    EXPECT_EQ(FileNamesIn(machine.Sha1Folder()), std::vector<std::string>());
}

// Without an upload manager the relay keeps a computer's files itself: in "sha1/<id mod count>/<id>",
// where the latest archive's files replace the ones before and files it no longer names go, except
// the archive's own control files.
TEST_F(PostFilePlugInTest, WithoutAnUploadManagerAnArchiveIsUnpackedPerComputer) {
    Serve();
    const std::string folder = machine.Sha1Folder() + "/34/1234";
    std::filesystem::create_directories(folder);
    for (const char* name : {"gone.txt", "a.txt", "_kept", "Archive.dat"})
        std::ofstream(folder + "/" + name) << "before";
    const std::string archive = ComputerArchive(1234, {{"a.txt", "new a", 0}, {"b.txt", "new b", 0}});
    const std::string sha1 = Sha1Hex(archive);

    EXPECT_EQ(Post("sha1=" + sha1 + "&" + RangeKey(0, archive.size() - 1, archive.size()), archive).result,
              Success(archive.size()));
    EXPECT_EQ(FileNamesIn(folder), (std::vector<std::string>{"Archive.dat", "Index.txt", "_kept", "a.txt", "b.txt"}));
    EXPECT_EQ(ReadWholeFile(folder + "/a.txt"), "new a");
    EXPECT_EQ(ReadWholeFile(folder + "/b.txt"), "new b");
    EXPECT_EQ(FileNamesIn(machine.BufferTemporaryFolder()), std::vector<std::string>());
    EXPECT_EQ(FileNamesIn(machine.Sha1Folder()), std::vector<std::string>());

    // No folder count would leave no folder to put a computer in: every computer goes into "0".
    machine.SetNamed("_KVRRelay_PostFile_ComputerFolderCount", "0");
    EXPECT_EQ(Post("sha1=" + sha1 + "&" + RangeKey(0, archive.size() - 1, archive.size()), archive).result,
              Success(archive.size()));
    EXPECT_EQ(ReadWholeFile(machine.Sha1Folder() + "/0/1234/b.txt"), "new b");
}

TEST_F(PostFilePlugInTest, AnEncryptedArchiveIsOpenedWithTheRelaysKey) {
    machine.InstallKey();
    Serve();
    const std::string sealed = Encrypted(ComputerArchive(7, {{"a.txt", "secret", 0}}));
    EXPECT_EQ(Post("sha1=" + Sha1Hex(sealed) + "&" + RangeKey(0, sealed.size() - 1, sealed.size()), sealed).result,
              Success(sealed.size()));
    EXPECT_EQ(ReadWholeFile(machine.Sha1Folder() + "/7/7/a.txt"), "secret");
}

// An upload that cannot be unpacked is deleted, so that it is not answered as complete while nothing
// came of it.
TEST_F(PostFilePlugInTest, AnArchiveThatCannotBeUnpackedIsDeleted) {
    const std::string archive = ComputerArchive(9, {{"big.txt", std::string(4096, 'x'), 0}});
    const struct {
        std::string upload;
        std::string limit;
        std::string text;
    } cases[] = {
        {Encrypted(archive), "0", "No decryption keys available."},
        {archive, "1000", "class UntrustedByteLimitExceeded"},
        {"not an archive at all", "0", "class FormatError"},
    };
    Serve();
    for (const auto& each : cases) {
        machine.SetNamed("_KVRRelay_UploadManager_CompressedFileMaxSize", each.limit);
        const std::string& upload = each.upload;
        const UploadReply reply =
            Post("sha1=" + Sha1Hex(upload) + "&" + RangeKey(0, upload.size() - 1, upload.size()), upload);
        EXPECT_EQ(reply.result, std::nullopt) << each.text;
        EXPECT_NE(reply.body.find(each.text), std::string::npos) << reply.body;
        EXPECT_EQ(FileNamesIn(machine.BufferTemporaryFolder()), std::vector<std::string>()) << each.text;
    }
    EXPECT_FALSE(Exists(machine.Sha1Folder() + "/9"));
}

// The overload test counts the finished and the partial uploads together; an upload already begun
// goes on, its own partial file not held against it.
TEST_F(PostFilePlugInTest, ANewBufferedUploadIsRefusedWhileTheBufferIsFull) {
    machine.SetNamed("_KVRRelay_UploadManager_BufferDirectoryMaxCount", "2");
    std::filesystem::create_directories(machine.Sha1Folder());
    std::filesystem::create_directories(machine.BufferTemporaryFolder());
    std::ofstream(machine.Sha1Folder() + "/waiting") << "x";
    std::ofstream(machine.BufferTemporaryFolder() + "/_begun") << kTwenty.substr(0, 10);
    std::ofstream(machine.BufferTemporaryFolder() + "/_other") << "x";
    TemporaryFolder transfers;
    UploadManager manager(true, FileLocation(transfers.Path().c_str()));
    Serve();

    EXPECT_EQ(Post("sha1=" + Sha1Hex("new") + "&" + RangeKey(0, 2, 3), "new").body, kOverloaded);
    EXPECT_EQ(Post("sha1=" + Sha1Hex(kTwenty) + "&guid=begun&" + RangeKey(10, 19, 20), kTwenty.substr(10)).result,
              Success(20));
    EXPECT_EQ(ReadWholeFile(machine.Sha1Folder() + "/" + Sha1Hex(kTwenty)), kTwenty);
}

// A new upload, or one the relay has not let in since it started, is held to the limits of its
// folders: "Uploads" (all it holds) and the served folder's "Temp" for web uploads, the buffer's
// "sha1" and "Temp" for buffered ones. It is refused while they hold more than a limit, its own
// partial file left out, and a refused range writes nothing; a declared total beyond the limit
// alone is no reason to refuse.
TEST_F(PostFilePlugInTest, ANewUploadIsRefusedWhileItsFoldersHoldMoreThanTheLimit) {
    machine.SetNamed("_KVRRelay_PostFile_UploadsDirectoryMaxSize", "100");
    machine.SetNamed("_KVRRelay_UploadManager_BufferDirectoryMaxSize", "100");
    const std::string sha1 = Sha1Hex("upload");
    struct Case {
        const char* name;
        bool web;           // else buffered
        std::string range;  // the range keys
        std::size_t body;
        std::size_t others;  // bytes of other uploads in the folders
        std::size_t own;     // bytes the upload's partial file holds
        std::optional<std::uint64_t> held;  // the answer; none when refused
    };
    const Case cases[] = {
        {"web, more than the limit held", true, RangeKey(0, 9, 20), 10, 101, 0, std::nullopt},
        {"web, the limit held", true, RangeKey(0, 9, 20), 10, 100, 0, 10},
        {"web, a total beyond the limit", true, RangeKey(0, 9, 101), 10, 0, 0, 10},
        {"web, no total, begun, beyond", true, "chunkrange=90,109", 20, 0, 90, 110},
        {"buffered, more than the limit held", false, RangeKey(0, 9, 20), 10, 101, 0, std::nullopt},
        {"buffered, a total beyond the limit", false, RangeKey(0, 9, 101), 10, 0, 0, 10},
        {"buffered, begun, more than the limit held by others", false, RangeKey(60, 79, 100), 20, 101, 60,
         std::nullopt},
        {"buffered, begun, more than the limit its own", false, RangeKey(120, 129, 150), 10, 0, 120, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(machine.ServedFolder());
        std::filesystem::remove_all(machine.UploadBuffer());
        const std::string temporary = c.web ? machine.WebTemporaryFolder() : machine.BufferTemporaryFolder();
        const std::string partial = temporary + (c.web ? "/_G" : "/_" + sha1);
        const std::string other = c.web ? machine.UploadsFolder() + "/" + Sha1Hex("other") + "/other.bin"
                                        : machine.Sha1Folder() + "/" + Sha1Hex("other");
        std::filesystem::create_directories(temporary);
        std::filesystem::create_directories(std::filesystem::path(other).parent_path());
        if (c.others != 0) WriteWholeFile(other, std::string(c.others, 'o'));
        if (c.own != 0) WriteWholeFile(partial, std::string(c.own, 'x'));
        Restart();
        if (c.web && c.own != 0) plugIn->HashSets().Create("G")->Begin();

        const UploadReply reply =
            Post((c.web ? "wwwname=a.bin&guid=G&" : "sha1=" + sha1 + "&") + c.range, std::string(c.body, 'x'));
        if (c.held) {
            EXPECT_EQ(reply.result, Success(*c.held)) << reply.body;
        } else {
            EXPECT_EQ(reply.body, kOverloaded);
            EXPECT_EQ(Exists(partial) ? ReadWholeFile(partial).size() : 0u, c.own);
        }
    }
}

// A flood of uploads under new keys fills neither the disk nor the memory: each kind takes new
// partial files until it holds more than its count limit, and holds a hash for no more of them.
TEST_F(PostFilePlugInTest, AFloodOfNewUploadsStopsAtTheCountLimits) {
    machine.SetNamed("_KVRRelay_PostFile_UploadsDirectoryMaxCount", "5");
    machine.SetNamed("_KVRRelay_UploadManager_BufferDirectoryMaxCount", "5");
    Serve();
    std::size_t refused = 0;
    for (int key = 0; key < 20; ++key) {
        const std::string name = "flood" + std::to_string(key);
        for (const std::string& keys : {"wwwname=a.bin&guid=" + name + "&", "sha1=" + Sha1Hex(name) + "&"})
            if (Post(keys + RangeKey(0, 9, 20), kTwenty.substr(0, 10)).body == kOverloaded) ++refused;
    }
    EXPECT_EQ(refused, 28u);
    EXPECT_EQ(FileNamesIn(machine.WebTemporaryFolder()).size(), 6u);
    EXPECT_EQ(FileNamesIn(machine.BufferTemporaryFolder()).size(), 6u);
    EXPECT_EQ(plugIn->HashSets().Count(), 6u);
}

// An upload given up part-way leaves its hash behind: the hourly cleaning drops it once it is older
// than "CleanupHours", though no other upload finishes.
TEST_F(PostFilePlugInTest, TheCleaningDropsHashesOfAbandonedUploads) {
    Serve(20'000, SteppedClock());
    EXPECT_EQ(Post("wwwname=a.bin&guid=abandoned&" + RangeKey(0, 9, 20), kTwenty.substr(0, 10)).result, Success(10));
    EXPECT_EQ(plugIn->HashSets().Count(), 1u);
    now = 73ll * 3'600'000'000;
    EXPECT_TRUE(Eventually([this] { return plugIn->HashSets().Count() == 0; }));
}

// The throttle the relay asks for is shared among the uploads it is receiving.
TEST_F(PostFilePlugInTest, TheThrottleIsSharedByThePartialUploads) {
    machine.SetNamed("_KVRRelay_PostFile_ThrottleKBPS", "100");
    machine.SetNamed("_KVRRelay_PostFile_ChunkSize", "65536");
    std::filesystem::create_directories(machine.BufferTemporaryFolder());
    for (const char* name : {"_a", "_b", "_c"}) std::ofstream(machine.BufferTemporaryFolder() + "/" + name) << "x";
    Serve();
    EXPECT_EQ(Post("sha1=" + Sha1Hex(kTwenty) + "&" + RangeKey(0, 9, 20), kTwenty.substr(0, 10)).result,
              Success(10, 102400 / 4, 65536));
}

// A second request for an upload that a request is still writing writes nothing: a buffered upload
// is answered with what is held so far, a web upload (whose hash is in use) refused.
TEST_F(PostFilePlugInTest, OneRequestAtATimeWritesAnUpload) {
    TemporaryFolder transfers;
    UploadManager manager(true, FileLocation(transfers.Path().c_str()));
    Serve();
    constexpr std::size_t kTotal = 100 * 1024;
    constexpr std::size_t kSentFirst = 70 * 1024;
    const std::string content(kTotal, 'a');
    const std::string sha1 = Sha1Hex(content);
    const struct {
        std::string keys;
        std::string partial;
    } uploads[] = {
        {"sha1=" + sha1 + "&", machine.BufferTemporaryFolder() + "/_" + sha1},
        {"wwwname=a.txt&sha1=" + sha1 + "&", machine.WebTemporaryFolder() + "/_" + sha1},
    };
    for (const auto& upload : uploads) {
        const std::string query = upload.keys + RangeKey(0, kTotal - 1, kTotal);
        const std::string request = PostFileRequest(query, content);
        SocketHandle first = ConnectTo("127.0.0.1", Port());
        SendAll(first.Get(), request.substr(0, request.size() - (kTotal - kSentFirst)));
        ASSERT_TRUE(Eventually([&] { return Exists(upload.partial) && ReadWholeFile(upload.partial).size() == kSentFirst; }));

        const UploadReply second = Post(query, std::string(kTotal, 'b'));
        if (upload.keys.starts_with("wwwname"))
            EXPECT_EQ(second.body, "class LockedHashSetInUse");
        else
            EXPECT_EQ(second.result, Success(kSentFirst));

        SendAll(first.Get(), request.substr(request.size() - (kTotal - kSentFirst)));
        EXPECT_EQ(ParseUploadReply(ReceiveUntilClosed(first.Get())).result, Success(kTotal)) << upload.keys;
    }
    EXPECT_EQ(ReadWholeFile(machine.Sha1Folder() + "/" + sha1), content);
    EXPECT_EQ(ReadWholeFile(machine.UploadsFolder() + "/" + sha1 + "/a.txt"), content);
}

// A child relay whose connection broke after its last range sends it again while the first request
// still checks the file. Only a request that did the check may answer the total: a child relay told
// so deletes its copy, and here the check fails and deletes the relay's. The retry is told to send the
// last byte again, and then, the file being gone, to start over with the copy it kept.
TEST_F(PostFilePlugInTest, ARetriedLastRangeIsNotToldCompleteWhileTheFirstIsChecked) {
    TemporaryFolder transfers;
    UploadManager manager(true, FileLocation(transfers.Path().c_str()));
    std::promise<void> checking;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Serve(PostFilePlugIn::kCleaningPeriod, {}, [&checking, released](const FileLocation&) {
        checking.set_value();
        released.wait();
        return DigestRecordFromHex(Sha1Hex("corrupted on the way"));
    });
    const std::string sha1 = Sha1Hex(kTwenty);
    const std::string lastRange = "sha1=" + sha1 + "&" + RangeKey(10, 19, 20);
    EXPECT_EQ(Post("sha1=" + sha1 + "&" + RangeKey(0, 9, 20), kTwenty.substr(0, 10)).result, Success(10));

    std::future<UploadReply> first = std::async(std::launch::async, [&] { return Post(lastRange, kTwenty.substr(10)); });
    ASSERT_EQ(checking.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const UploadReply retry = Post(lastRange, kTwenty.substr(10));
    release.set_value();

    EXPECT_EQ(retry.result, Success(19));
    EXPECT_EQ(first.get().body, "Hash mismatch.  File may have been corrupted.");
    EXPECT_EQ(Post("sha1=" + sha1 + "&" + RangeKey(19, 19, 20), kTwenty.substr(19)).result, Success(0));
    EXPECT_EQ(FileNamesIn(machine.Sha1Folder()), std::vector<std::string>());
}

// A range whose body breaks off keeps the bytes that arrived, hashed: the next range goes on from
// there and the upload finishes with the right hash.
TEST_F(PostFilePlugInTest, ARangeCutShortKeepsWhatArrived) {
    Serve();
    constexpr std::size_t kTotal = 100 * 1024;
    constexpr std::size_t kArrived = 70 * 1024;
    std::string content;
    for (std::size_t i = 0; i < kTotal; ++i) content += static_cast<char>('a' + i % 23);
    const std::string keys = "wwwname=cut.bin&sha1=" + Sha1Hex(content) + "&";
    {
        const std::string request = PostFileRequest(keys + RangeKey(0, kTotal - 1, kTotal), content);
        SocketHandle client = ConnectTo("127.0.0.1", Port());
        SendAll(client.Get(), request.substr(0, request.size() - (kTotal - kArrived)));
        ASSERT_TRUE(Eventually([&] {
            return ReadWholeFile(machine.WebTemporaryFolder() + "/_" + Sha1Hex(content)).size() == kArrived;
        }));
    }
    ASSERT_TRUE(AwaitIdle());
    EXPECT_EQ(Post(keys + RangeKey(kArrived, kTotal - 1, kTotal), content.substr(kArrived)).result, Success(kTotal));
    EXPECT_EQ(ReadWholeFile(machine.UploadsFolder() + "/" + Sha1Hex(content) + "/cut.bin"), content);
}

// Partial files older than "CleanupHours" go from both "Temp" folders; everything else stays.
TEST_F(PostFilePlugInTest, StalePartialFilesAreCleanedAway) {
    for (const std::string& folder : {machine.BufferTemporaryFolder(), machine.WebTemporaryFolder()}) {
        std::filesystem::create_directories(folder);
        for (const char* name : {"_stale", "_fresh", "stale-but-no-partial"}) std::ofstream(folder + "/" + name) << "x";
        MakeOlder(folder + "/_stale", 73);
        MakeOlder(folder + "/stale-but-no-partial", 73);
    }
    Serve(20'000);
    for (const std::string& folder : {machine.BufferTemporaryFolder(), machine.WebTemporaryFolder()}) {
        EXPECT_TRUE(Eventually([&] { return !Exists(folder + "/_stale"); })) << folder;
        EXPECT_EQ(FileNamesIn(folder), (std::vector<std::string>{"_fresh", "stale-but-no-partial"}));
    }
}

// A limit only ever delays a new upload. One larger than the size limit goes through alone, and
// while it is held a new upload waits.
TEST_F(PostFilePlugInTest, AnUploadLargerThanTheLimitGoesThroughAlone) {
    TemporaryFolder transfers;
    UploadManager manager(true, FileLocation(transfers.Path().c_str()));
    for (const UploadKind& kind : kKinds) machine.SetNamed(kind.maxSize, "100000");
    Serve();
    const std::string large(150'000, 'l');
    for (const UploadKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        for (std::uint64_t start = 0; start < large.size(); start += 50'000)
            EXPECT_EQ(PostRange(kind, large, start, 50'000).result, Success(start + 50'000));
        EXPECT_TRUE(ReadWholeFile(FinishedOf(kind, large)) == large);
        EXPECT_EQ(PostRange(kind, kTwenty, 0, 10).body, kOverloaded);
        EXPECT_FALSE(Exists(PartialOf(kind, kTwenty)));
    }
}

// A new upload is refused only while the folders hold more files than the count limit.
TEST_F(PostFilePlugInTest, TheCountLimitRefusesOnlyWhenMoreThanItAreHeld) {
    TemporaryFolder transfers;
    UploadManager manager(true, FileLocation(transfers.Path().c_str()));
    for (const UploadKind& kind : kKinds) {
        machine.SetNamed(kind.maxCount, "2");
        const std::string finished = FinishedOf(kind, "finished");
        std::filesystem::create_directories(std::filesystem::path(finished).parent_path());
        std::filesystem::create_directories(TemporaryFolderOf(kind));
        WriteWholeFile(finished, "finished");
        WriteWholeFile(TemporaryFolderOf(kind) + "/_begun", "begun");
    }
    Serve();
    for (const UploadKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(PostRange(kind, kTwenty, 0, 10).result, Success(10)) << "two held";
        const std::string third(20, '3');
        EXPECT_EQ(PostRange(kind, third, 0, 10).body, kOverloaded) << "three held";
        EXPECT_FALSE(Exists(PartialOf(kind, third)));
    }
}

// A declared total that the disk cannot take is refused at once, with its own text, and nothing is
// written; so is a range without a total that reaches as far.
TEST_F(PostFilePlugInTest, AnUploadThatCannotFitOnTheDiskIsRefusedAtOnce) {
    Serve();
    std::filesystem::create_directories(machine.Storage());
    const std::uint64_t total =
        std::max<std::uint64_t>(1ull << 40, std::filesystem::space(machine.Storage()).available + 1);
    const struct {
        const char* name;
        std::string query;
        std::string temporary;
    } cases[] = {
        {"buffered", "sha1=" + Sha1Hex(kTwenty) + "&" + RangeKey(0, 9, total),
         machine.BufferTemporaryFolder()},
        {"web", "wwwname=a.bin&sha1=" + Sha1Hex(kTwenty) + "&" + RangeKey(0, 9, total),
         machine.WebTemporaryFolder()},
        {"web without a total", "wwwname=a.bin&guid=G&chunkrange=0," + std::to_string(total - 1),
         machine.WebTemporaryFolder()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UploadReply reply = Post(c.query, kTwenty.substr(0, 10));
        EXPECT_EQ(reply.body, kWillNotFit);
        EXPECT_EQ(reply.result, std::nullopt);
        EXPECT_EQ(FileNamesIn(c.temporary), std::vector<std::string>());
    }
}

// An upload given up half-way holds its room for "TimeoutSeconds" (300) without progress, then no
// more: a new upload is let in, and the one given up, taken up again, is let in too, its own bytes
// not held against it.
TEST_F(PostFilePlugInTest, AnAbandonedUploadStopsHoldingRoomAfterTheTimeout) {
    TemporaryFolder transfers;
    UploadManager manager(true, FileLocation(transfers.Path().c_str()));
    for (const UploadKind& kind : kKinds) machine.SetNamed(kind.maxSize, "100000");
    Serve(PostFilePlugIn::kCleaningPeriod, SteppedClock());
    const std::string abandoned(150'000, 'a');
    for (const UploadKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(PostRange(kind, abandoned, 0, 75'000).result, Success(75'000));
        EXPECT_EQ(PostRange(kind, kTwenty, 0, 10).body, kOverloaded);
    }
    now = 300'000'000;
    for (const UploadKind& kind : kKinds)
        EXPECT_EQ(PostRange(kind, kTwenty, 0, 10).body, kOverloaded) << kind.name;
    now = 300'000'001;
    for (const UploadKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(PostRange(kind, kTwenty, 0, 10).result, Success(10));
        EXPECT_EQ(PostRange(kind, abandoned, 75'000, 75'000).result, Success(150'000));
        EXPECT_TRUE(ReadWholeFile(FinishedOf(kind, abandoned)) == abandoned);
    }
}

// While one upload that declared nearly all the free disk trickles, a new one that would fit alone is
// told to try again later, never that it will not fit (a client gives up on that). Once the large
// one has been quiet for "TimeoutSeconds" (300), the new one is let in, and the large one, back,
// waits in its turn.
TEST_F(PostFilePlugInTest, ANewUploadThatWouldFitAloneWaitsWhileAnotherHoldsTheDisk) {
    const FreeDiskShares shares = SharesOfTheFreeDisk();
    for (const RoomKind& kind : kRoomKinds) {
        SCOPED_TRACE(kind.name);
        Restart(PostFilePlugIn::kCleaningPeriod, SteppedClock());
        for (std::uint64_t sent = 0; sent < 30; sent += 10) {
            EXPECT_EQ(PostPart(kind, "large", sent, 10, shares.large).result, Success(sent + 10));
            now += 100'000'000;
            EXPECT_EQ(PostPart(kind, "small", 0, 10, shares.small).body, kOverloaded) << sent;
        }
        now += 200'000'001;
        EXPECT_EQ(PostPart(kind, "small", 0, 10, shares.small).result, Success(10));
        EXPECT_EQ(PostPart(kind, "large", 30, 10, shares.large).body, kOverloaded);
    }
}

// A web upload with a "guid" reaches further with each range. Once let in, its ranges are never
// refused for room, though another upload holds nearly all the free disk; only a reach past the
// free disk alone will not fit, and writes nothing.
TEST_F(PostFilePlugInTest, AGuidUploadLetInGrowsIntoTheRoomOthersHold) {
    const FreeDiskShares shares = SharesOfTheFreeDisk();
    Serve();
    EXPECT_EQ(PostPart(kGuidRoom, "growing", 0, 10, 10).result, Success(10));
    EXPECT_EQ(PostPart(kBufferedRoom, "large", 0, 10, shares.large).result, Success(10));
    EXPECT_EQ(PostPart(kGuidRoom, "growing", 10, 10, 10 + shares.small).result, Success(20));
    EXPECT_EQ(PostPart(kGuidRoom, "growing", 20, 10, shares.beyond).body, kWillNotFit);
    EXPECT_EQ(ReadWholeFile(PartialNamed(kGuidRoom, "growing")).size(), 20u);
}

// "TimeoutSeconds" 0 is no time-out: an upload let in stays let in however long it pauses. Two
// uploads let in past the limit, the first paused for seconds: its next range is taken, and both
// finish.
TEST_F(PostFilePlugInTest, WithoutATimeOutAPausedUploadIsNotRefusedItsNextRange) {
    TemporaryFolder transfers;
    UploadManager manager(true, FileLocation(transfers.Path().c_str()));
    machine.SetNamed("_KVRRelay_PostFile_TimeoutSeconds", "0");
    for (const UploadKind& kind : kKinds) machine.SetNamed(kind.maxSize, "100000");
    Serve(PostFilePlugIn::kCleaningPeriod, SteppedClock());
    const std::string paused(100'000, 'p');
    const std::string other(150'000, 'o');
    for (const UploadKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(PostRange(kind, paused, 0, 10'000).result, Success(10'000));
        EXPECT_EQ(PostRange(kind, other, 0, 120'000).result, Success(120'000));
        now += 7'000'000;
        EXPECT_EQ(PostRange(kind, paused, 10'000, 90'000).result, Success(100'000));
        EXPECT_EQ(PostRange(kind, other, 120'000, 30'000).result, Success(150'000));
        EXPECT_TRUE(ReadWholeFile(FinishedOf(kind, paused)) == paused);
        EXPECT_TRUE(ReadWholeFile(FinishedOf(kind, other)) == other);
    }
}

// Without a time-out an upload given up holds its room until its partial file goes: the cleaning
// removes it after "CleanupHours" (72) without a write, or someone removes it sooner by hand, and
// the next cleaning ends its admission.
TEST_F(PostFilePlugInTest, WithoutATimeOutAnUploadGivenUpHoldsItsRoomUntilItsPartialFileGoes) {
    machine.SetNamed("_KVRRelay_PostFile_TimeoutSeconds", "0");
    const FreeDiskShares shares = SharesOfTheFreeDisk();
    for (const RoomKind& kind : kRoomKinds) {
        SCOPED_TRACE(kind.name);
        Restart(20'000, SteppedClock());
        EXPECT_EQ(PostPart(kind, "abandoned", 0, 10, shares.large).result, Success(10));
        now += 100ll * 3'600'000'000;
        EXPECT_EQ(PostPart(kind, "new", 0, 10, shares.small).body, kOverloaded);
        std::filesystem::remove(PartialNamed(kind, "abandoned"));
        EXPECT_TRUE(
            Eventually([&] { return PostPart(kind, "new", 0, 10, shares.small).result == Success(10); }));
    }
}
