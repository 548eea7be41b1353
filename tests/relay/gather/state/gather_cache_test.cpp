/*
 * Checks the content-addressed gather cache. Each content file copied from a site folder is stored
 * once, named by the hex SHA-1 of its content plus ".sha1". A verified write leaves a file only
 * when the content matches the expected digest. A clean-up of files that no list names is put off
 * while a gather shares the cache. The fixture makes a cache folder and a source folder inside a
 * temporary folder, and its helpers fill the source, list the cache, hash a file and push a string
 * through WriteVerifiedCacheFile's producer callback.
 */
#include "relay/gather/state/gather_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "crypto/openssl_hash.h"
#include "crypto/openssl_startup.h"
#include "foundation/whole_file.h"
#include "relay/gather/state/sharing_gather.h"
#include "support/temporary_folder.h"
#include "support/temporary_registry.h"

namespace {

// The SHA-1 of "one".
constexpr const char* kOneSHA1 = "fe05bcdcdc4928012781a5f1a2a77cbb5398e106";

class GatherCacheTest : public ::testing::Test {
  protected:
    // OpenSSL is set up once for the whole suite, before any test hashes a file or makes a
    // verified write.
    static void SetUpTestSuite() { InitializeOpenSSL(false); }

    // Both folders exist before each test body runs, so the copies and writes below start from
    // empty folders.
    GatherCacheTest() {
        std::filesystem::create_directories(m_cache.ToString());
        std::filesystem::create_directories(m_source.ToString());
    }

    void WriteSource(const std::string& name, const std::string& content) {
        WriteWholeFile(m_source.ToString() + "/" + name, content);
    }
    std::set<std::string> CacheNames() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_cache.ToString()))
            names.insert(entry.path().filename().string());
        return names;
    }
    // The digest named here is the one the cache names files by: its hex form plus ".sha1" is the
    // cache name of that content, as the kOneSHA1 checks show.
    static DigestRecord SHA1Of(const std::string& path) {
        return HashFile(FileLocation(path.c_str()), ContentHashDigest());
    }
    // Returns whatever WriteVerifiedCacheFile returns: false when the content does not match the
    // digest, and true when it matches or when the name is already present.
    bool Write(const DigestRecord& expected, const std::string& content) {
        return WriteVerifiedCacheFile(m_cache, expected, [&content](DataReceiver& receiver) {
            receiver.Begin();
            receiver.Receive(ConstData(std::string_view(content)));
            receiver.End();
        });
    }

    TemporaryFolder m_folder;
    FileLocation m_cache{(m_folder / "gathercache").c_str()};
    FileLocation m_source{(m_folder / "site").c_str()};
};

// Two sources with the same content give one cache file, while the "__sdirlist" file and the
// subfolder give none, so exactly two names remain.
TEST_F(GatherCacheTest, CopiesEachContentFileOnceUnderItsSHA1) {
    WriteSource("a.txt", "one");
    WriteSource("same-as-a.txt", "one");
    WriteSource("b.txt", "two");
    WriteSource("__sdirlist", "a list");
    std::filesystem::create_directories(m_source.ToString() + "/sub");
    CopyFilesIntoGatherCache(m_cache, m_source);

    const std::string two = SHA1Of(m_source.ToString() + "/b.txt").ToHex() + ".sha1";
    EXPECT_EQ(CacheNames(), (std::set<std::string>{std::string(kOneSHA1) + ".sha1", two}));
    EXPECT_EQ(ReadWholeFile(m_cache.ToString() + "/" + kOneSHA1 + ".sha1"), "one");
    EXPECT_TRUE(std::filesystem::exists(m_source.ToString() + "/a.txt")) << "the source stays";
}

// A present name is taken as already right: neither the copy nor a verified write of non-matching
// content replaces it, and that write still returns true.
TEST_F(GatherCacheTest, ANamePresentIsNeverWrittenAgain) {
    WriteSource("a.txt", "one");
    const std::string cached = m_cache.ToString() + "/" + kOneSHA1 + ".sha1";
    WriteWholeFile(cached, "kept as it is");
    CopyFilesIntoGatherCache(m_cache, m_source);
    EXPECT_EQ(ReadWholeFile(cached), "kept as it is");
    EXPECT_TRUE(Write(SHA1Of(m_source.ToString() + "/a.txt"), "never asked for"));
    EXPECT_EQ(ReadWholeFile(cached), "kept as it is");
}

// Content whose hash differs from the expected digest makes the write return false and leaves no
// file, not even a partial one; the matching content then writes exactly one file.
TEST_F(GatherCacheTest, ContentOfAnotherSHA1LeavesNothing) {
    WriteSource("a.txt", "one");
    const DigestRecord one = SHA1Of(m_source.ToString() + "/a.txt");
    EXPECT_EQ(GatherCacheFileName(one), std::string(kOneSHA1) + ".sha1");
    EXPECT_FALSE(Write(one, "not one"));
    EXPECT_TRUE(CacheNames().empty());
    EXPECT_TRUE(Write(one, "one"));
    EXPECT_EQ(CacheNames(), (std::set<std::string>{std::string(kOneSHA1) + ".sha1"}));
}

// The cache folder is made when a gather begins, hours before its last write perhaps: removed since,
// alone or with the mirror sites folder above it, it is made again by the write, which leaves nothing
// elsewhere.
TEST_F(GatherCacheTest, AWriteIntoARemovedCacheFolderMakesItAgain) {
    // The first pass removes only the gathercache folder and the second removes its parent as
    // well. Each pass then checks that the parent holds gathercache alone, with nothing left
    // beside it.
    const std::filesystem::path sites = m_folder / "vtsites";
    const FileLocation cache((sites / "gathercache").c_str());
    WriteSource("a.txt", "one");
    for (const bool withSites : {false, true}) {
        SCOPED_TRACE(withSites ? "with the mirror sites folder" : "alone");
        std::filesystem::create_directories(sites / "gathercache");
        std::filesystem::remove_all(withSites ? sites : sites / "gathercache");
        CopyFilesIntoGatherCache(cache, m_source);
        EXPECT_EQ(ReadWholeFile(cache.ToString() + "/" + kOneSHA1 + ".sha1"), "one");
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(sites))
            names.insert(entry.path().filename());
        EXPECT_EQ(names, std::set<std::string>{"gathercache"});
    }
}

// The producer throws after sending part of the content: the FormatError passes out of
// WriteVerifiedCacheFile, and the partial data is not left in the cache.
TEST_F(GatherCacheTest, AProducerThatFailsLeavesNothing) {
    WriteSource("a.txt", "one");
    const auto failing = [](DataReceiver& receiver) {
        receiver.Begin();
        receiver.Receive(ConstData(std::string_view("on")));
        throw FormatError();
    };
    EXPECT_THROW(WriteVerifiedCacheFile(m_cache, SHA1Of(m_source.ToString() + "/a.txt"), failing), FormatError);
    EXPECT_TRUE(CacheNames().empty());
}

// A clean-up asked for while a gather shares the cache returns at once and deletes nothing; it is
// owed, and the first ask that finds the cache free runs it.
TEST_F(GatherCacheTest, ACleanUpWhileAGatherSharesTheCacheIsOwedUntilTheCacheIsFree) {
    // The single cached file is named by no list under the sites folder, so it disappears exactly
    // when a clean-up runs, which shows whether one ran.
    WriteSource("a.txt", "one");
    CopyFilesIntoGatherCache(m_cache, m_source);  // a file that no list names
    const FileLocation sites(m_folder.Path().c_str());
    SharingGather gather([&] { return ShareGatherCache(sites, m_cache); });
    gather.AwaitShare();
    // Both calls return false while the gather holds its share, and the unnamed file is still
    // there afterwards.
    EXPECT_FALSE(DeleteUnreferencedCacheFiles(sites, m_cache));
    EXPECT_FALSE(RunOwedGatherCacheCleanUp(sites, m_cache));
    EXPECT_EQ(CacheNames(), (std::set<std::string>{std::string(kOneSHA1) + ".sha1"}));

    gather.End();
    // True means the owed clean-up ran now that no share is held; it deleted the unnamed file.
    EXPECT_TRUE(RunOwedGatherCacheCleanUp(sites, m_cache));
    EXPECT_TRUE(CacheNames().empty());
    EXPECT_FALSE(RunOwedGatherCacheCleanUp(sites, m_cache)) << "nothing is owed any more";
}

}  // namespace
