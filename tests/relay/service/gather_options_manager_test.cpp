/*
 * These tests drive GatherOptionsManager against a throwaway registry. Each test imports settings
 * text through kvrreg, then checks what the manager's getters return: defaults, unit conversion,
 * clamping that is written back to the store, and folders derived from the storage paths. Later
 * tests cover download target naming, URL paths and the connectivity result, which outlives any
 * one manager. The helpers above the fixture build the import text and digest records. The last
 * test checks the free function HasSettled on its own.
 */
#include "relay/service/gather_options_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "foundation/clocks.h"
#include "settings/configuration_settings.h"
#include "support/kvrreg_runner.h"
#include "support/temporary_folder.h"
#include "support/temporary_registry.h"

namespace {

// Prefix of a client setting's key, left open so that ClientSetting can append the setting name
// and the closing bracket.
const std::string kClientSettings = "[HKLM\\Software\\Veltra\\DaruraviduClient\\Settings\\Client\\";
const std::string kServerStorage = "[HKLM\\Software\\Veltra\\Daruravidu Server\\GlobalOptions]\n";
const std::string kAgentStorage = "[HKLM\\Software\\Veltra\\DaruraviduClient\\GlobalOptions]\n";

std::string ClientSetting(const std::string& name, const std::string& value) {
    // Example: ClientSetting("X", "2") yields the section for setting X with a "value" entry of
    // "2", then a blank line, so several calls can be concatenated into one import.
    return kClientSettings + name + "]\n\"value\"=\"" + value + "\"\n\n";
}

// Sets StoragePath under both the server and the agent GlobalOptions keys; server-side folders
// derive from the first and the client action site from the second.
std::string StoragePaths(const std::string& server, const std::string& agent) {
    return kServerStorage + "\"StoragePath\"=\"" + server + "\"\n\n" + kAgentStorage + "\"StoragePath\"=\"" +
           agent + "\"\n\n";
}

// Copies the string's bytes as they are into a DigestRecord without hashing anything, so tests
// choose the digest bytes directly.
DigestRecord Sha1Of(const std::string& bytes) {
    const Byte* begin = reinterpret_cast<const Byte*>(bytes.data());
    return DigestRecord(begin, begin + bytes.size());
}

// Twenty raw bytes used as a digest value by the naming and URL tests.
const std::string kSha1Bytes =
    "\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67";
// The forty-character text the tests expect wherever the digest built from kSha1Bytes appears in a
// name or path.
const std::string kSha1Hex = "0123456789abcdef0123456789abcdef01234567";

class GatherOptionsManagerTest : public ::testing::Test {
  protected:
    // The stored text of a named client setting, as kvrreg prints it.
    std::string StoredValue(const std::string& name) {
        // Reads the setting back through the kvrreg tool rather than the manager, so a test can
        // see what the manager wrote to the store.
        KvrregRun run = RunKvrreg(
            {"get", "HKLM\\Software\\Veltra\\DaruraviduClient\\Settings\\Client\\" + name, "value"});
        // A nonzero exit means the key or value was not found; the tool's error output is attached
        // to the failure.
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
        // Trailing newlines printed by the tool have been stripped, so the result compares
        // directly with the stored text.
        return run.out;
    }

    // Declared before m_options, so the temporary registry is constructed first and destroyed
    // last.
    TemporaryRegistry m_registry;
    GatherOptionsManager m_options;
};

struct NumberCase {
    const char* getter;
    // Built from a pointer to a const member getter; std::function passes the manager as the
    // object, and any getter whose result converts to uint64, flags included, fits here.
    std::function<std::uint64_t(const GatherOptionsManager&)> read;
    std::uint64_t expected;
};

}  // namespace

TEST_F(GatherOptionsManagerTest, NothingStoredGivesTheDefaults) {
    // Durations are in microseconds and sizes in bytes. For example, 600'000'000 is ten minutes,
    // 86'400'000'000 is one day, and 1'073'741'824 is 1024 MB.
    const NumberCase cases[] = {
        {"GetCacheLimit", &GatherOptionsManager::GetCacheLimit, 1'073'741'824},
        {"GetRetryInterval", &GatherOptionsManager::GetRetryInterval, 600'000'000},
        {"GetInactivityTimeout", &GatherOptionsManager::GetInactivityTimeout, 30'000'000},
        {"GetNumVersionsToServe", &GatherOptionsManager::GetNumVersionsToServe, 7},
        {"GetMaxDownloadJobs", &GatherOptionsManager::GetMaxDownloadJobs, 4'294'967'295},
        {"GetRetryLimit", &GatherOptionsManager::GetRetryLimit, 5},
        {"GetDiffCacheLimitMB", &GatherOptionsManager::GetDiffCacheLimitMB, 4},
        {"GetIndexerWaitTime", &GatherOptionsManager::GetIndexerWaitTime, 32},
        {"GetLimitBytesPerSecond", &GatherOptionsManager::GetLimitBytesPerSecond, 0},
        {"GetDynamicThrottleMaxBytesPerSecond", &GatherOptionsManager::GetDynamicThrottleMaxBytesPerSecond,
         4'294'967'295},
        {"GetDynamicThrottleMinBytesPerSecond", &GatherOptionsManager::GetDynamicThrottleMinBytesPerSecond,
         0},
        {"GetDynamicThrottlePercentage", &GatherOptionsManager::GetDynamicThrottlePercentage, 0},
        {"GetResolveVersionConflicts", &GatherOptionsManager::GetResolveVersionConflicts, 1},
        {"GetCacheCleanupAge", &GatherOptionsManager::GetCacheCleanupAge, 86'400'000'000},
        {"GetCacheCleanupInterval", &GatherOptionsManager::GetCacheCleanupInterval, 3'600'000'000},
        {"GetConnectivitySuccessInterval", &GatherOptionsManager::GetConnectivitySuccessInterval,
         600'000'000},
        {"GetConnectivityFailureInterval", &GatherOptionsManager::GetConnectivityFailureInterval, 60'000'000},
        {"GetPreGatherThreshold", &GatherOptionsManager::GetPreGatherThreshold, 86'400'000'000},
        {"GetSiteVersionPollingPeriod", &GatherOptionsManager::GetSiteVersionPollingPeriod, 1'800'000'000},
        {"GetActiveLoopDelay", &GatherOptionsManager::GetActiveLoopDelay, 1'000'000},
        {"GetInactiveLoopDelay", &GatherOptionsManager::GetInactiveLoopDelay, 3'000'000},
        {"GetUpstreamCheckPeriod", &GatherOptionsManager::GetUpstreamCheckPeriod, 21'600'000'000},
        {"GetConnectivityTestResult", &GatherOptionsManager::GetConnectivityTestResult, 0},
        {"GetGatherFailedAsError", &GatherOptionsManager::GetGatherFailedAsError, 1},
        {"UseUrlMoniker", &GatherOptionsManager::UseUrlMoniker, 1},
        {"UseDownloadService", &GatherOptionsManager::UseDownloadService, 0},
        {"CheckParentFlag", &GatherOptionsManager::CheckParentFlag, 1},
        {"CheckInternetFlag", &GatherOptionsManager::CheckInternetFlag, 1},
        {"HasSha1Index", &GatherOptionsManager::HasSha1Index, 0},
        {"HasUrlIndex", &GatherOptionsManager::HasUrlIndex, 0},
        {"IsDynamicThrottleEnabled", &GatherOptionsManager::IsDynamicThrottleEnabled, 0},
    };
    // The getter's name is streamed into the failure message so a wrong default points at its
    // case.
    for (const NumberCase& c : cases) EXPECT_EQ(c.read(m_options), c.expected) << c.getter;

    // The only string setting whose default is not empty.
    EXPECT_EQ(m_options.GetThrottleGroup(), "ipaddress");
    EXPECT_EQ(m_options.GetParentRelayURL(), "");
    EXPECT_EQ(m_options.GetDownloadMirrorURL(), "");
    EXPECT_EQ(m_options.GetURLMonAuthName(), "");
    EXPECT_EQ(m_options.GetURLMonAuthPhrase(), "");
    EXPECT_EQ(m_options.GetInternetTestURL(), "");
    // With nothing stored, these path getters return an empty FileLocation rather than failing.
    EXPECT_TRUE(m_options.GetSha1IndexPath().IsEmpty());
    EXPECT_TRUE(m_options.GetUrlIndexPath().IsEmpty());
    EXPECT_TRUE(m_options.GetIndexerTriggerPath().IsEmpty());
}

// Nothing is cached: the second import changes the results of the same manager instance.
TEST_F(GatherOptionsManagerTest, EveryCallReadsTheSettingAgain) {
    ImportWithKvrreg(ClientSetting("_KVRGather_Download_CacheLimitMB", "2") +
                     ClientSetting("_KVRGather_Download_RetryMinutes", "1") +
                     ClientSetting("_KVRGather_Download_Sha1IndexPath", "/srv/index/sha1.idx"));
    // CacheLimitMB is in megabytes: 2 becomes 2 × 1,048,576 bytes.
    EXPECT_EQ(m_options.GetCacheLimit(), 2u * 1'048'576);
    // RetryMinutes of 1 becomes 60,000,000 microseconds.
    EXPECT_EQ(m_options.GetRetryInterval(), 60'000'000);
    EXPECT_EQ(m_options.GetSha1IndexPath().GetPathString(), "/srv/index/sha1.idx");
    // The largest 32-bit value, used to check that the megabyte-to-byte conversion is done in 64
    // bits.
    ImportWithKvrreg(ClientSetting("_KVRGather_Download_CacheLimitMB", "4294967295") +
                     ClientSetting("_KVRGather_Mirror_ActiveLoopDelayMilliseconds", "250"));
    // 4,294,967,295 × 1,048,576 = 4,503,599,626,321,920; the ull suffix keeps the expected value
    // from overflowing too.
    EXPECT_EQ(m_options.GetCacheLimit(), 4'294'967'295ull * 1'048'576);
    // Milliseconds become microseconds: 250 gives 250,000.
    EXPECT_EQ(m_options.GetActiveLoopDelay(), 250'000);
}

// Expected values by case. 250 clamps to 100, while 40 is kept. "five" is not a number and falls
// back to the default 5. 99999999999 clamps to 4294967295. A flag of 7 reads and stores as 1.
// DynamicThrottleEnabled of 2 reads as 1, but its stored "2" is left unchanged.
TEST_F(GatherOptionsManagerTest, NumbersOutOfRangeOrNotNumbersAreRepairedInTheStore) {
    const struct {
        const char* name;
        const char* stored;
        std::function<std::uint64_t(const GatherOptionsManager&)> read;
        std::uint64_t expected;
        const char* storedAfter;
    } cases[] = {
        {"_KVRGather_Download_DynamicThrottlePercentage", "250",
         &GatherOptionsManager::GetDynamicThrottlePercentage, 100, "100"},
        {"_KVRGather_Download_DynamicThrottlePercentage", "40",
         &GatherOptionsManager::GetDynamicThrottlePercentage, 40, "40"},
        {"_KVRGather_Download_RetryLimit", "five", &GatherOptionsManager::GetRetryLimit, 5, "5"},
        {"_KVRGather_Download_RetryLimit", "99999999999", &GatherOptionsManager::GetRetryLimit, 4'294'967'295,
         "4294967295"},
        {"_KVRGather_Download_HasSha1Index", "7", &GatherOptionsManager::HasSha1Index, 1, "1"},
        {"_KVRGather_Comm_UseUrlMoniker", "0", &GatherOptionsManager::UseUrlMoniker, 0, "0"},
        {"_KVRGather_Download_DynamicThrottleEnabled", "2", &GatherOptionsManager::IsDynamicThrottleEnabled,
         1, "2"},
    };
    // Each case imports over the one before, so the percentage cases overwrite the same value in
    // turn.
    for (const auto& c : cases) {
        ImportWithKvrreg(ClientSetting(c.name, c.stored));
        EXPECT_EQ(c.read(m_options), c.expected) << c.name << " = " << c.stored;
        // Reading the getter is what rewrites the store, so this checks the text left behind after
        // the read above.
        EXPECT_EQ(StoredValue(c.name), c.storedAfter) << c.name << " = " << c.stored;
    }
}

// Only a missing value falls back to the default; a stored empty string is returned as empty.
TEST_F(GatherOptionsManagerTest, ThrottleGroupDefaultsOnlyWhenTheSettingIsMissing) {
    EXPECT_EQ(m_options.GetThrottleGroup(), "ipaddress");
    ImportWithKvrreg(ClientSetting("_KVRGather_Download_ThrottleGroup", ""));
    EXPECT_EQ(m_options.GetThrottleGroup(), "");
    ImportWithKvrreg(ClientSetting("_KVRGather_Download_ThrottleGroup", "subnet"));
    EXPECT_EQ(m_options.GetThrottleGroup(), "subnet");
    // A 1023-character value also reads back as empty.
    ImportWithKvrreg(ClientSetting("_KVRGather_Download_ThrottleGroup", std::string(1023, 'g')));
    EXPECT_EQ(m_options.GetThrottleGroup(), "");
}

TEST_F(GatherOptionsManagerTest, ThrottleSettingsGatherTheThrottleGetters) {
    ImportWithKvrreg(ClientSetting("_KVRGather_Download_LimitBytesPerSecond", "65536") +
                     ClientSetting("_KVRGather_Download_ThrottleGroup", "site") +
                     ClientSetting("_KVRGather_Download_DynamicThrottleEnabled", "1") +
                     ClientSetting("_KVRGather_Download_DynamicThrottleMaxBytesPerSecond", "1000000") +
                     ClientSetting("_KVRGather_Download_DynamicThrottleMinBytesPerSecond", "1000") +
                     ClientSetting("_KVRGather_Download_DynamicThrottlePercentage", "30"));
    // The throttle settings bundle gathers the rate, group and dynamic limits from the separate
    // settings imported above.
    ThrottleRequest throttle = m_options.GetThrottleSettings();
    EXPECT_EQ(throttle.rate, 65536u);
    EXPECT_EQ(throttle.group, "site");
    EXPECT_TRUE(throttle.dynamic.enabled);
    EXPECT_EQ(throttle.dynamic.maximum, 1'000'000u);
    EXPECT_EQ(throttle.dynamic.minimum, 1'000u);
    EXPECT_EQ(throttle.dynamic.percentage, 30);
}

// Server-side paths hang off "/srv/kvr" and the client action site off "/var/lib/agent". The
// downloads folders stay relative because no server root path is set.
TEST_F(GatherOptionsManagerTest, FoldersFollowTheStorageFolders) {
    ImportWithKvrreg(StoragePaths("/srv/kvr", "/var/lib/agent"));
    const struct {
        const char* getter;
        std::function<FileLocation(const GatherOptionsManager&)> read;
        const char* expected;
    } cases[] = {
        {"GetInboxFolder", &GatherOptionsManager::GetInboxFolder, "/srv/kvr/Mirror Server/inbox"},
        {"GetConfigFolder", &GatherOptionsManager::GetConfigFolder, "/srv/kvr/Mirror Server/config"},
        {"GetRevocationListFile", &GatherOptionsManager::GetRevocationListFile,
         "/srv/kvr/Mirror Server/RevocationList/RevocationList.pem"},
        {"GetDownloadStateDatabaseFile", &GatherOptionsManager::GetDownloadStateDatabaseFile,
         "/srv/kvr/Mirror Server/config/DownloadState.db"},
        {"GetDownloadPluginsDatabaseFile", &GatherOptionsManager::GetDownloadPluginsDatabaseFile,
         "/srv/kvr/Mirror Server/config/DownloadPlugins.db"},
        {"GetDownloadWhitelistFile", &GatherOptionsManager::GetDownloadWhitelistFile,
         "/srv/kvr/Mirror Server/config/DownloadWhitelist.txt"},
        {"GetDownloadsFolder", &GatherOptionsManager::GetDownloadsFolder, "wwwroot/vtmirror/downloads"},
        {"GetSha1Folder", &GatherOptionsManager::GetSha1Folder, "wwwroot/vtmirror/downloads/sha1"},
        {"GetActionURLsFolder", &GatherOptionsManager::GetActionURLsFolder,
         "wwwroot/vtmirror/downloads/ActionURLs"},
        {"GetActiveDownloadsFolder", &GatherOptionsManager::GetActiveDownloadsFolder,
         "wwwroot/vtmirror/downloads/ActiveDownloads"},
        {"GetWwwRootFolder", &GatherOptionsManager::GetWwwRootFolder, "/srv/kvr/wwwrootkvr"},
        {"GetMirrorSitesFolder", &GatherOptionsManager::GetMirrorSitesFolder,
         "/srv/kvr/wwwrootkvr/vtmirror/vtsites"},
        {"GetClientActionSiteFolder", &GatherOptionsManager::GetClientActionSiteFolder,
         "/var/lib/agent/__KVRData/actionsite"},
        {"GetMerivantDataFolder", &GatherOptionsManager::GetMerivantDataFolder, "/srv/kvr/MerivantData"},
        {"GetResultsBufferDirectory", &GatherOptionsManager::GetResultsBufferDirectory,
         "/srv/kvr/QuorelData/BufferDir"},
    };
    // Each FileLocation is compared as its path string, and the getter name labels any failure.
    for (const auto& c : cases) EXPECT_EQ(c.read(m_options).GetPathString(), c.expected) << c.getter;
}

// An empty override keeps the default derived from the storage path; a non-empty one replaces it.
TEST_F(GatherOptionsManagerTest, FolderSettingsReplaceTheDefaultsOnlyWhenNotEmpty) {
    const std::string serverKey = "[HKLM\\Software\\Veltra\\Daruravidu Server]\n";
    const std::string merivantKey = "[HKLM\\Software\\Veltra\\Daruravidu Server\\Merivant]\n";
    const std::string quorelKey = "[HKLM\\Software\\Veltra\\Daruravidu Server\\Quorel]\n";
    // Empty values for the www root, the two data folders and the action site folder.
    ImportWithKvrreg(StoragePaths("/srv/kvr", "/var/lib/agent") + serverKey + "\"wwwRootFolder\"=\"\"\n\n" +
                     merivantKey + "\"DataDirectoryPath\"=\"\"\n\n" + quorelKey + "\"BufferDir\"=\"\"\n\n" +
                     ClientSetting("_KVRRelay_GatherMirror_ClientActionSiteFolder", ""));
    EXPECT_EQ(m_options.GetWwwRootFolder().GetPathString(), "/srv/kvr/wwwrootkvr");
    EXPECT_EQ(m_options.GetClientActionSiteFolder().GetPathString(), "/var/lib/agent/__KVRData/actionsite");
    EXPECT_EQ(m_options.GetMerivantDataFolder().GetPathString(), "/srv/kvr/MerivantData");
    EXPECT_EQ(m_options.GetResultsBufferDirectory().GetPathString(), "/srv/kvr/QuorelData/BufferDir");

    // The second import replaces the empty values with real paths and also sets the server root
    // path.
    ImportWithKvrreg(serverKey + "\"wwwRootFolder\"=\"/srv/www\"\n\n" + merivantKey +
                     "\"DataDirectoryPath\"=\"/srv/merivant\"\n\n" + quorelKey +
                     "\"BufferDir\"=\"/srv/buffer\"\n\n" +
                     ClientSetting("_KVRRelay_GatherMirror_ClientActionSiteFolder", "/srv/actionsite") +
                     ClientSetting("_KVRRelay_HTTPServer_ServerRootPath", "/srv/relayroot"));
    EXPECT_EQ(m_options.GetWwwRootFolder().GetPathString(), "/srv/www");
    // The mirror sites folder follows the overridden www root rather than the storage path.
    EXPECT_EQ(m_options.GetMirrorSitesFolder().GetPathString(), "/srv/www/vtmirror/vtsites");
    EXPECT_EQ(m_options.GetClientActionSiteFolder().GetPathString(), "/srv/actionsite");
    EXPECT_EQ(m_options.GetMerivantDataFolder().GetPathString(), "/srv/merivant");
    EXPECT_EQ(m_options.GetResultsBufferDirectory().GetPathString(), "/srv/buffer");
    // Once the server root path is set, the downloads folder is rooted there instead of being
    // relative.
    EXPECT_EQ(m_options.GetDownloadsFolder().GetPathString(), "/srv/relayroot/vtmirror/downloads");
}

// No StoragePath has been imported, so every server-derived getter throws naming the server key,
// and the action site getter throws naming the client key.
TEST_F(GatherOptionsManagerTest, WithoutStoragePathTheStorageFoldersFail) {
    const std::function<FileLocation(const GatherOptionsManager&)> serverFolders[] = {
        &GatherOptionsManager::GetInboxFolder,
        &GatherOptionsManager::GetConfigFolder,
        &GatherOptionsManager::GetRevocationListFile,
        &GatherOptionsManager::GetDownloadStateDatabaseFile,
        &GatherOptionsManager::GetWwwRootFolder,
        &GatherOptionsManager::GetMirrorSitesFolder,
        &GatherOptionsManager::GetGatherCacheFolder,
        &GatherOptionsManager::GetMerivantDataFolder,
        &GatherOptionsManager::GetResultsBufferDirectory,
    };
    // Only MissingRegistrySetting is caught, so any other exception type escapes and fails the
    // test.
    for (const auto& read : serverFolders) {
        try {
            read(m_options);
            // Reached only when the getter returned normally.
            ADD_FAILURE() << "no exception";
        } catch (const MissingRegistrySetting& error) {
            EXPECT_STREQ(error.what(), "Daruravidu Server/StoragePath regkey missing");
        }
    }
    try {
        m_options.GetClientActionSiteFolder();
        ADD_FAILURE() << "no exception";
    } catch (const MissingRegistrySetting& error) {
        EXPECT_STREQ(error.what(), "DaruraviduClient/StoragePath regkey missing");
    }
    // The downloads folders do not depend on a storage path and still resolve.
    EXPECT_EQ(m_options.GetDownloadsFolder().GetPathString(), "wwwroot/vtmirror/downloads");
    EXPECT_EQ(m_options.GetActiveDownloadsFolder().GetPathString(),
              "wwwroot/vtmirror/downloads/ActiveDownloads");
}

// The gather cache folder is made on demand, but its parent "vtsites" folder is not.
TEST_F(GatherOptionsManagerTest, TheGatherCacheFolderIsCreatedButNotItsParents) {
    TemporaryFolder storage;
    ImportWithKvrreg(StoragePaths(storage.Path(), storage.Path()));
    const std::string sites = storage / "wwwrootkvr/vtmirror/vtsites";
    // The parent does not exist yet, so creating the gather cache folder fails with FileIOError.
    EXPECT_THROW(m_options.GetGatherCacheFolder(), FileIOError);
    // The failed attempt left no parent folders behind.
    EXPECT_FALSE(std::filesystem::exists(sites));

    // Once the parent exists, the first call creates the folder.
    std::filesystem::create_directories(sites);
    EXPECT_EQ(m_options.GetGatherCacheFolder().GetPathString(), sites + "/gathercache");
    EXPECT_TRUE(std::filesystem::is_directory(sites + "/gathercache"));
    // A second call on an existing folder returns the same path without error.
    EXPECT_EQ(m_options.GetGatherCacheFolder().GetPathString(), sites + "/gathercache");
}

// The case names show the constructor order: action number, index, digest, size, URL. Only an
// action number gives "urlrequest_<action>". An index with a URL gives "indexed_<action>_<index>",
// even when a digest is also present. A digest with a size and a URL, but no index, gives
// "dynamic_<digest text>". Every other combination throws.
TEST_F(GatherOptionsManagerTest, DownloadTargetFilesAreNamedByTheTargetsShape) {
    const DigestRecord sha1 = Sha1Of(kSha1Bytes);
    const std::string url = "http://software.example.com/patch.exe";
    const struct {
        const char* shape;
        std::function<DownloadRequestTarget()> make;
        // A name that is empty marks a case expected to throw.
        std::string name;  // empty: not a target
    } cases[] = {
        {"URL request", [&] { return DownloadRequestTarget(12, {}, {}, {}, {}); }, "urlrequest_12"},
        {"indexed", [&] { return DownloadRequestTarget(12, 3, {}, {}, url); }, "indexed_12_3"},
        {"indexed with digest and size", [&] { return DownloadRequestTarget(12, 3, sha1, 100, url); },
         "indexed_12_3"},
        {"largest numbers", [&] { return DownloadRequestTarget(4294967295u, 4294967295u, {}, {}, url); },
         "indexed_4294967295_4294967295"},
        {"dynamic", [&] { return DownloadRequestTarget(12, {}, sha1, 100, url); }, "dynamic_" + kSha1Hex},
        {"URL without index or digest", [&] { return DownloadRequestTarget(12, {}, {}, {}, url); }, ""},
        {"dynamic without size", [&] { return DownloadRequestTarget(12, {}, sha1, {}, url); }, ""},
        {"index without URL", [&] { return DownloadRequestTarget(12, 3, sha1, 100, {}); }, ""},
        {"no action", [&] { return DownloadRequestTarget({}, 3, {}, {}, url); }, ""},
        {"nothing", [&] { return DownloadRequestTarget({}, {}, {}, {}, {}); }, ""},
    };
    // Target files are expected directly inside the active downloads folder.
    const std::string active = m_options.GetActiveDownloadsFolder().GetPathString();
    for (const auto& c : cases) {
        if (c.name.empty()) {
            // A target of any other shape throws NotADownloadRequestTarget.
            EXPECT_THROW(m_options.GetDownloadTargetFile(c.make()), NotADownloadRequestTarget) << c.shape;
            continue;
        }
        EXPECT_EQ(m_options.GetDownloadTargetFile(c.make()).GetPathString(), active + "/" + c.name)
            << c.shape;
    }
}

TEST_F(GatherOptionsManagerTest, URLPathsAndRequestFileNames) {
    // URL paths are rooted at the site, not at a folder on disk.
    EXPECT_EQ(m_options.GetDownloadsURLPath(), "/vtmirror/downloads");
    EXPECT_EQ(m_options.GetSha1DownloadURLPath(Sha1Of(kSha1Bytes)), "/vtmirror/downloads/sha1/" + kSha1Hex);
    EXPECT_EQ(m_options.GetActionURLPath(4294967295u), "/vtmirror/downloads/ActionURLs/dl_4294967295");
    // Request file names are "dl_" followed by the decimal number, so 0 gives "dl_0".
    EXPECT_EQ(m_options.GetDownloadRequestFileName(0).ToString(), "dl_0");
    EXPECT_EQ(m_options.GetDownloadRequestFileName(77).ToString(), "dl_77");
}

TEST_F(GatherOptionsManagerTest, TheGatherServiceStoreHoldsTheConnectivityResultMirrorURLAndCredentials) {
    // The setter writes the result to the store.
    m_options.SetConnectivityTestResult(3);
    EXPECT_EQ(m_options.GetConnectivityTestResult(), 3u);
    // A brand-new manager reads back 3, so the value lives in the registry, not in the instance.
    EXPECT_EQ(GatherOptionsManager().GetConnectivityTestResult(), 3u);
    ImportWithKvrreg(
        "[HKLM\\Software\\Veltra\\Daruravidu Server\\GatherService]\n"
        "\"DownloadMirror URL\"=\"http://mirror.example.com/\"\n"
        "\"URLMonAuthName\"=\"relay\"\n\"URLMonAuthPhrase\"=\"secret\"\n");
    EXPECT_EQ(m_options.GetDownloadMirrorURL(), "http://mirror.example.com/");
    EXPECT_EQ(m_options.GetURLMonAuthName(), "relay");
    EXPECT_EQ(m_options.GetURLMonAuthPhrase(), "secret");
    // Importing the other values left the stored connectivity result in place.
    EXPECT_EQ(m_options.GetConnectivityTestResult(), 3u);
}

TEST_F(GatherOptionsManagerTest, AFailedConnectivityWriteIsIgnored) {
    // A hive that does not parse is never written.
    WriteWholeFile(m_registry.MachineHivePath(), "REGEDIT4\n\n[HKLM\\Software\\Veltra]\n\"broken\n");
    // A write the store cannot make is swallowed rather than thrown.
    EXPECT_NO_THROW(m_options.SetConnectivityTestResult(1));
    // Nothing was stored, so the read falls back to the default of 0.
    EXPECT_EQ(m_options.GetConnectivityTestResult(), 0u);
}

// An inbox file settles once unchanged for the age; a time as far ahead of the clock counts too, so
// a copy that kept a skewed machine's time is not left waiting.
TEST(InboxFiles, SettleOnceUnchangedForTheirAgeEitherWayOfTheClock) {
    // Ten seconds, in microseconds.
    constexpr std::int64_t kAge = 10 * kMicrosecondsPerSecond;
    const struct {
        std::int64_t offset;  // from now
        bool settled;
    } cases[] = {{-2 * kAge, true}, {-kAge / 2, false}, {0, false}, {kAge / 2, false}, {2 * kAge, true}};
    // Only the offsets of twice the age, on either side of the clock, count as settled; half the
    // age or no offset does not.
    for (const auto& c : cases)
        EXPECT_EQ(HasSettled(TimeValue(GetCurrentUTCTime() + c.offset), kAge), c.settled) << c.offset;
    // Times as far from the clock as a file's time can be read.
    EXPECT_TRUE(HasSettled(TimeValue(std::numeric_limits<std::int64_t>::min()), kAge));
    // The extreme int64 times are expected to count as settled too.
    EXPECT_TRUE(HasSettled(TimeValue(std::numeric_limits<std::int64_t>::max()), kAge));
}
