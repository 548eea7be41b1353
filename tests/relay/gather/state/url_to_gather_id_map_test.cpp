/*
 * Tests URLToGatherIDMap, which gives each canonical site URL a gather id and keeps the map in an
 * XML file in the inbox. New ids come from NextID, which the map keeps above every id in its file,
 * in the older binary file and in the ids of mirror folder names under the sites folder. The file
 * is rewritten as the map changes. An older binary file is converted and then deleted. An XML file
 * that will not read is renamed with a .bad suffix, and the older file is read instead.
 */
#include "relay/gather/state/url_to_gather_id_map.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temporary_folder.h"
#include "support/temporary_registry.h"

namespace {

const std::string kSites = "http://parent:52311/cgi-bin/vtgather.exe/";

// One record of the older binary map file.
std::string LegacyRecord(std::uint32_t id, const std::string& url, std::uint32_t length = 0) {
    // By default the length counts the 8 bytes of length and id plus the URL; a nonzero length
    // argument overrides it to build broken records.
    if (length == 0) length = static_cast<std::uint32_t>(8 + url.size());
    std::string record;
    // Writes the length, then the id, each as four bytes, least significant first.
    for (std::uint32_t value : {length, id})
        for (int shift = 0; shift < 32; shift += 8) record += static_cast<char>(value >> shift);
    return record + url;
}

class GatherMapTest : public ::testing::Test {
  protected:
    GatherMapTest() { std::filesystem::create_directories(m_folder / "sites"); }

    std::string Inbox() const { return m_folder / "inbox"; }
    std::string MapFile() const { return Inbox() + "/vtemapfile.xml"; }
    std::string LegacyFile() const { return Inbox() + "/vtemapfile"; }
    void Write(const std::string& path, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteWholeFile(path, content);
    }
    // The map reads its files from the inbox and mirror folder names from the sites folder.
    URLToGatherIDMap Load() const {
        return URLToGatherIDMap(FileLocation(Inbox().c_str()), FileLocation((m_folder / "sites").c_str()));
    }
    std::string MapDocument(std::uint32_t nextID, const std::string& pairs) {
        return "<?xml version=\"1.0\"?>\r\n<URLtoID NextID=\"" + std::to_string(nextID) + "\">\r\n" + pairs +
               "</URLtoID>";
    }
    static std::string Pair(std::uint32_t id, const std::string& url) {
        return "<UrlToIdPair ID=\"" + std::to_string(id) + "\">" + url + "</UrlToIdPair>\r\n";
    }

    TemporaryFolder m_folder;
};

}  // namespace

TEST_F(GatherMapTest, StartsEmptyAndWritesTheRootAlone) {
    URLToGatherIDMap map = Load();
    EXPECT_TRUE(map.CopyMap().empty());
    EXPECT_EQ(map.GetNextID(), 1u);
    // Even with no sites the file is written, holding only the root with NextID 1.
    EXPECT_EQ(ReadWholeFile(MapFile()), "<?xml version=\"1.0\"?>\r\n<URLtoID NextID=\"1\"></URLtoID>");
}

TEST_F(GatherMapTest, HandsOutIdsByCanonicalURLAndWritesThemInURLOrder) {
    URLToGatherIDMap map = Load();
    EXPECT_EQ(map.GetOrCreateGatherID(kSites + "Updates"), 1u);
    // Canonicalizing drops the query and the fragment, so each form finds id 1.
    EXPECT_EQ(map.GetOrCreateGatherID(kSites + "Updates?x=1#frag"), 1u);
    EXPECT_EQ(map.GetGatherID(kSites + "Updates#frag"), 1u);
    EXPECT_EQ(map.GetOrCreateGatherID(kSites + "actionsite"), 2u);
    EXPECT_EQ(map.GetGatherID(kSites + "updates"), 0u);  // letter case is kept
    // A URL with nothing past the host, a non-URL, and URLs holding a NUL or a newline all get 0
    // and use up no id.
    EXPECT_EQ(map.GetOrCreateGatherID("http://parent:52311"), 0u);
    EXPECT_EQ(map.GetOrCreateGatherID("no url"), 0u);
    EXPECT_EQ(map.GetOrCreateGatherID(kSites + std::string("a\0b", 3)), 0u);  // the file could not carry it
    EXPECT_EQ(map.GetOrCreateGatherID(kSites + "a\nb"), 0u);
    EXPECT_EQ(map.GetNextID(), 3u);
    EXPECT_EQ(ReadWholeFile(MapFile()),
              MapDocument(3, Pair(1, kSites + "Updates") + Pair(2, kSites + "actionsite")));

    EXPECT_EQ(map.GetURLForID(2), kSites + "actionsite");
    EXPECT_THROW(map.GetURLForID(9), NoSuchGatherSiteID);
    // The text form returns a message where GetURLForID throws.
    EXPECT_EQ(map.GetURLTextForID(9), "No URL for provided ID.");

    URLToGatherIDMap reloaded = Load();
    EXPECT_EQ(reloaded.CopyMap(), map.CopyMap());
    EXPECT_EQ(reloaded.GetNextID(), 3u);
}

TEST_F(GatherMapTest, RemovedIdsAreNeverHandedOutAgain) {
    URLToGatherIDMap map = Load();
    ASSERT_EQ(map.GetOrCreateGatherID(kSites + "a"), 1u);
    ASSERT_EQ(map.GetOrCreateGatherID(kSites + "b"), 2u);
    // Returns the removed id, or 0 when the URL is absent.
    EXPECT_EQ(map.RemoveURL(kSites + "b"), 2u);
    EXPECT_EQ(map.RemoveURL(kSites + "b"), 0u);
    // Id 2 is not reused: the next id is 3, and a reloaded map continues at 4.
    EXPECT_EQ(map.GetOrCreateGatherID(kSites + "c"), 3u);
    EXPECT_EQ(Load().GetOrCreateGatherID(kSites + "d"), 4u);
}

TEST_F(GatherMapTest, ConvertsTheOlderFile) {
    // The empty record with id 0 ends reading, so the last record's id 9 is never counted. NextID
    // is 8, one above 7, rather than 10.
    Write(LegacyFile(), LegacyRecord(7, kSites + "b") + LegacyRecord(3, kSites + "a") + LegacyRecord(0, "", 8) +
                            LegacyRecord(9, kSites + "after the end"));
    URLToGatherIDMap map = Load();
    EXPECT_EQ(map.GetNextID(), 8u);
    EXPECT_EQ(ReadWholeFile(MapFile()), MapDocument(8, Pair(3, kSites + "a") + Pair(7, kSites + "b")));
    EXPECT_FALSE(std::filesystem::exists(LegacyFile()));
}

TEST_F(GatherMapTest, ABrokenOlderFileKeepsItsLargestIdUsed) {
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t nextID;
    };
    // An id counts once it has been read, even from the record that breaks the file.
    const Case cases[] = {
        {"record too long", LegacyRecord(4, kSites + "a") + LegacyRecord(12, kSites + "b", 1025), 5},
        {"record too short", LegacyRecord(4, kSites + "a") + LegacyRecord(12, kSites + "b", 7), 5},
        {"cut record", LegacyRecord(4, kSites + "a") + LegacyRecord(12, kSites + "b").substr(0, 20), 13},
        {"URL twice", LegacyRecord(4, kSites + "a") + LegacyRecord(12, kSites + "a"), 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Inbox());
        Write(LegacyFile(), c.bytes);
        URLToGatherIDMap map = Load();
        // A broken file yields no pairs, only a next id. With a bad length, record 12's id is not
        // counted, giving 5. A cut record or a repeated URL does count it, giving 13.
        EXPECT_TRUE(map.CopyMap().empty());
        EXPECT_EQ(map.GetNextID(), c.nextID);
    }
}

TEST_F(GatherMapTest, AFileThatDoesNotReadIsSetAsideAndTheOlderFileUsed) {
    struct Case {
        const char* what;
        std::string document;
    };
    const Case cases[] = {
        {"same URL twice", MapDocument(5, Pair(1, kSites + "a") + Pair(2, kSites + "a"))},
        {"torn", MapDocument(5, Pair(1, kSites + "a")).substr(0, 60)},
        {"next id no number", "<URLtoID NextID=\"x\"></URLtoID>"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Inbox());
        Write(MapFile(), c.document);
        Write(LegacyFile(), LegacyRecord(2, kSites + "old"));
        URLToGatherIDMap map = Load();
        // Each time, the older file is read instead. The bad XML is kept byte for byte under .bad,
        // and the older file is removed after conversion.
        EXPECT_EQ(map.CopyMap(), (GatherIDMap{{kSites + "old", 2}}));
        EXPECT_EQ(ReadWholeFile(Inbox() + "/vtemapfile.xml.bad"), c.document);
        EXPECT_FALSE(std::filesystem::exists(LegacyFile()));
    }
}

TEST_F(GatherMapTest, SkipsPairsThatCannotBeSites) {
    // Among these pairs, the second use of id 1, id 0 and a URL with no path are skipped; the
    // first pair with id 1 wins.
    Write(MapFile(), MapDocument(9, Pair(1, kSites + "a") + Pair(1, kSites + "b") + Pair(0, kSites + "c") +
                                        Pair(4, "http://parent") + Pair(5, kSites + "e")));
    URLToGatherIDMap map = Load();
    EXPECT_EQ(map.CopyMap(), (GatherIDMap{{kSites + "a", 1}, {kSites + "e", 5}}));
    // The skipped URL gets a fresh id at the file's NextID of 9.
    EXPECT_EQ(map.GetOrCreateGatherID(kSites + "b"), 9u);
}

// The next id is above every id on record, whatever the file says: a map restored from an old copy
// or lost altogether must not give a new site the folders of another.
TEST_F(GatherMapTest, NextIdStaysAboveTheMapAndTheMirrorFolders) {
    Write(MapFile(), MapDocument(2, Pair(6, kSites + "a")));
    // The file's NextID of 2 is raised to 7, one above id 6, and the file is rewritten.
    EXPECT_EQ(Load().GetNextID(), 7u);
    EXPECT_EQ(ReadWholeFile(MapFile()), MapDocument(7, Pair(6, kSites + "a")));

    for (const char* folder : {"daruravidumirror_11_3", "MANYMIRROR_14_2_77", "manydirlists_12", "manymirror_x_1",
                               "daruravidumirror_9"})
        std::filesystem::create_directories(m_folder / "sites/" + folder);
    // The folders raise it further: the largest id, 14 in a capitalized name, gives 15.
    EXPECT_EQ(Load().GetNextID(), 15u);
    std::filesystem::remove(MapFile());
    // With the map file gone, the folder names still keep a new site from reusing their ids.
    URLToGatherIDMap lost = Load();
    EXPECT_EQ(lost.GetOrCreateGatherID(kSites + "new"), 15u);

    // KeepNextIDAbove raises NextID and saves it, so a reload reads 21.
    lost.KeepNextIDAbove(20);
    EXPECT_EQ(Load().GetNextID(), 21u);
}

// A writer killed at any moment leaves the file it replaced or the new one, never a part, so the
// map reads again with every id it handed out before its last save.
TEST_F(GatherMapTest, AKilledWriterLeavesAReadableMap) {
    // Three delays kill the child at different moments of its endless saving.
    for (int delayMilliseconds : {2, 7, 15}) {
        std::filesystem::remove_all(Inbox());
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            URLToGatherIDMap map = Load();
            // The child adds sites until it is killed and never leaves this loop.
            for (int site = 0;; ++site) map.GetOrCreateGatherID(kSites + "site" + std::to_string(site));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMilliseconds));
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);

        URLToGatherIDMap map = Load();
        // No .bad file means the map read whole, and every id below NextID shows the saved counter
        // kept ahead of the saved pairs.
        EXPECT_FALSE(std::filesystem::exists(Inbox() + "/vtemapfile.xml.bad")) << delayMilliseconds;
        for (const auto& [url, id] : map.CopyMap()) EXPECT_LT(id, map.GetNextID());
    }
}
