/*
 * Answers each relay setting by reading it at the call from one of three sources: named client
 * settings, described by the small structs below and read by the ReadSetting overloads; settings
 * objects; and the gather service's subsection store. Most setting getters go through
 * ReadUnderLock, or take m_lock themselves, so that reads happen one at a time. Path getters build
 * FileLocations from a storage root or a folder setting with ChildPath and MakeChild. The
 * downloads folder alone comes from the CachedSetting built in the constructor. Units are
 * converted here: minutes and milliseconds become microseconds, and megabytes become bytes.
 */
#include "relay/service/gather_options_manager.h"

#include <initializer_list>
#include <string>

#include "base/time_value.h"
#include "foundation/clocks.h"
#include "foundation/file_operations.h"
#include "http/http_server_settings.h"
#include "settings/configuration_settings.h"
#include "settings/subsection_store.h"

namespace {

// The largest 32-bit unsigned value, used as the default maximum, so a ClientNumber that names no
// maximum takes any value a 32-bit unsigned can hold.
constexpr unsigned kNoMaximum = 0xFFFFFFFF;
// Texts of named client settings are read into a buffer of this size; a longer text reads as empty.
constexpr unsigned kClientTextBufferSize = 1024;

// One hour and one day in microseconds. These are fixed values, not settings, so their getters
// return them without the lock.
constexpr std::int64_t kCacheCleanupInterval = 3'600 * kMicrosecondsPerSecond;
constexpr std::int64_t kCacheCleanupAge = kSecondsPerDay * kMicrosecondsPerSecond;
// 2^20. GetCacheLimit multiplies in 64 bits, so the default of 1024 MB gives 1,073,741,824 bytes,
// and a large setting does not wrap around in 32 bits.
constexpr std::uint64_t kBytesPerMegabyte = 1'048'576;

// A named client setting read as a number within 0 .. maximum.
struct ClientNumber {
    const char* name;
    unsigned defaultValue;
    // The lower bound is always 0; ReadSetting passes it.
    unsigned maximum = kNoMaximum;
};

// A named client setting read as 0 or 1.
struct ClientFlag {
    const char* name;
    bool defaultValue;
};

// A named client setting read as a text: empty when missing or too long.
struct ClientText {
    const char* name;
};

// The same read as a location: unset when empty.
struct ClientPath {
    const char* name;
};

// Read as a number and turned into a bool by GetGatherFailedAsError with != 0, so a value such as
// 7 counts as true.
constexpr ClientNumber kGatherFailedAsError{"_KVRGather_Log_GatherFailedAsError", 1};
constexpr ClientFlag kUseUrlMoniker{"_KVRGather_Comm_UseUrlMoniker", true};
constexpr ClientFlag kUseDownloadService{"_KVRGather_Comm_UseDownloadService", false};
constexpr ClientText kParentRelayURL{"_KVRGather_Comm_ParentRelayURL"};
constexpr ClientFlag kCheckParentFlag{"_KVRGather_Download_CheckParentFlag", true};
constexpr ClientFlag kCheckInternetFlag{"_KVRGather_Download_CheckInternetFlag", true};
constexpr ClientNumber kCacheLimitMB{"_KVRGather_Download_CacheLimitMB", 1024};
constexpr ClientNumber kDiffCacheLimitMB{"_KVRGather_Download_DiffCacheLimitMB", 4};
constexpr ClientFlag kHasSha1Index{"_KVRGather_Download_HasSha1Index", false};
constexpr ClientFlag kHasUrlIndex{"_KVRGather_Download_HasUrlIndex", false};
constexpr ClientNumber kLimitBytesPerSecond{"_KVRGather_Download_LimitBytesPerSecond", 0};
constexpr ClientNumber kRetryLimit{"_KVRGather_Download_RetryLimit", 5};
constexpr ClientNumber kRetryMinutes{"_KVRGather_Download_RetryMinutes", 10};
constexpr ClientNumber kInactivityTimeoutSeconds{"_KVRGather_Download_InactivityTimeout", 30};
constexpr ClientPath kSha1IndexPath{"_KVRGather_Download_Sha1IndexPath"};
constexpr ClientPath kUrlIndexPath{"_KVRGather_Download_UrlIndexPath"};
constexpr ClientPath kIndexerTriggerPath{"_KVRGather_Indexer_TriggerPath"};
constexpr ClientNumber kIndexerWaitTime{"_KVRGather_Indexer_WaitTime", 32};
constexpr ClientNumber kNumVersionsToServe{"_KVRGather_Download_NumVersionsToServe", 7};
// Its default equals its maximum, kNoMaximum.
constexpr ClientNumber kMaxDownloadJobs{"_KVRGather_Download_MaxDownloadJobs", kNoMaximum};
constexpr ClientNumber kMaxWaitingTargets{"_KVRGather_Download_MaxWaitingTargets", 100'000};
// A plain name rather than a ClientText, because GetThrottleGroup must tell a missing setting,
// which gets kDefaultThrottleGroup, from an empty or over-long one, which stays empty.
constexpr const char* kThrottleGroup = "_KVRGather_Download_ThrottleGroup";
constexpr const char* kDefaultThrottleGroup = "ipaddress";
constexpr ClientNumber kDynamicThrottleEnabled{"_KVRGather_Download_DynamicThrottleEnabled", 0};
constexpr ClientNumber kDynamicThrottleMax{"_KVRGather_Download_DynamicThrottleMaxBytesPerSecond",
                                           kNoMaximum};
constexpr ClientNumber kDynamicThrottleMin{"_KVRGather_Download_DynamicThrottleMinBytesPerSecond", 0};
// The only ClientNumber with a maximum below kNoMaximum: stored values are brought into 0 .. 100.
constexpr ClientNumber kDynamicThrottlePercentage{"_KVRGather_Download_DynamicThrottlePercentage", 0, 100};

// Settings objects (ReadSetting builds one for each read).
constexpr const char* kRelayComponent = "KVRRelay";

// Stored in minutes or milliseconds; the getters convert them to microseconds with Minutes or
// Milliseconds.
constexpr SettingNumber kSuccessIntervalMinutes{kNamedSetting, "KVRGather", "ConnectivityTest",
                                                "SuccessInterval", 10};
constexpr SettingNumber kFailureIntervalMinutes{kNamedSetting, "KVRGather", "ConnectivityTest",
                                                "FailureInterval", 1};
constexpr SettingText kInternetTestURL{kNamedSetting, "KVRGather", "ConnectivityTest", "InternetTestURL", ""};
constexpr SettingNumber kPreGatherThresholdMinutes{kNamedSetting, "KVRGather", "Mirror",
                                                   "PreGatherThresholdMinutes", 1440};
constexpr SettingNumber kSiteVersionPollingMinutes{kNamedSetting, "KVRGather", "Mirror",
                                                   "SiteVersionPollingPeriod", 30};
constexpr SettingNumber kActiveLoopDelayMilliseconds{kNamedSetting, "KVRGather", "Mirror",
                                                     "ActiveLoopDelayMilliseconds", 1000};
constexpr SettingNumber kInactiveLoopDelayMilliseconds{kNamedSetting, "KVRGather", "Mirror",
                                                       "InactiveLoopDelayMilliseconds", 3000};
constexpr SettingNumber kUpstreamCheckPeriodMinutes{kNamedSetting, kRelayComponent, "GatherMirror",
                                                    "UpstreamCheckPeriodMinutes", 360};
constexpr SettingNumber kResolveVersionConflicts{kNamedSetting, kRelayComponent, "GatherMirror",
                                                 "ResolveVersionConflicts", 1};
constexpr SettingText kClientActionSiteFolder{kNamedSetting, kRelayComponent, "GatherMirror",
                                              "ClientActionSiteFolder", ""};
// Machine settings with an empty default. FolderSetting then falls back to a path under server
// storage.
constexpr SettingText kWwwRootFolder{kMachineSetting, "Daruravidu Server", "", "wwwRootFolder", ""};
constexpr SettingText kMerivantDataFolder{kMachineSetting, "Daruravidu Server", "Merivant",
                                          "DataDirectoryPath", ""};
constexpr SettingText kResultsBufferFolder{kMachineSetting, "Daruravidu Server", "Quorel", "BufferDir", ""};

// The gather service's own store (settings/subsection_store.h).
constexpr const char* kConnectivityTestResult = "ConnectivityTestResult";
// The texts are read by ReadGatherServiceText, and the connectivity result as a number from the
// same store.
constexpr const char* kDownloadMirrorURL = "DownloadMirror URL";
constexpr const char* kURLMonAuthName = "URLMonAuthName";
constexpr const char* kURLMonAuthPhrase = "URLMonAuthPhrase";

// The base shared by the three URL-path getters. It matches the "vtmirror"/"downloads" children
// the constructor appends to the server root, so URL paths and folders line up.
constexpr const char* kDownloadsURLPath = "/vtmirror/downloads";

// value starts at the default, so the default stands if the read does not set it. The accepted
// range is 0 .. maximum.
unsigned ReadSetting(const ClientNumber& setting) {
    unsigned value = setting.defaultValue;
    GetClientSettingNumber(setting.name, value, 0, setting.maximum, setting.defaultValue);
    return value;
}

// As for numbers, value starts at the default before the read.
bool ReadSetting(const ClientFlag& setting) {
    bool value = setting.defaultValue;
    GetClientSettingBool(setting.name, value, setting.defaultValue);
    return value;
}

// Empty when missing or too long for the buffer; `found` tells which.
std::string ReadClientText(const char* name, bool& found) {
    // A fixed buffer of kClientTextBufferSize bytes. A text that does not fit makes
    // GetClientSettingText fail, and the caller then gets an empty string.
    char buffer[kClientTextBufferSize];
    if (!GetClientSettingText(name, buffer, sizeof buffer, found)) return std::string();
    return buffer;
}

// found is dropped here, so a missing text and an over-long one both read as empty.
std::string ReadSetting(const ClientText& setting) {
    bool found = false;
    return ReadClientText(setting.name, found);
}

FileLocation ReadSetting(const ClientPath& setting) {
    // Goes through the ClientText read, so an empty text yields an unset location.
    return FileLocation(ReadSetting(ClientText{setting.name}).c_str());
}

std::int64_t Minutes(std::uint32_t minutes) {
    // Widened to 64 bits before multiplying, so large values do not overflow 32 bits; for example,
    // 10 minutes gives 600,000,000 microseconds.
    return static_cast<std::int64_t>(minutes) * kMicrosecondsPerMinute;
}

// For example, the default active loop delay of 1000 ms gives 1,000,000 microseconds.
std::int64_t Milliseconds(std::uint32_t milliseconds) {
    return static_cast<std::int64_t>(milliseconds) * kMicrosecondsPerMillisecond;
}

// Appends the names in order: parent and {"vtmirror", "downloads"} give parent/vtmirror/downloads.
// With no names, the parent comes back unchanged.
FileLocation ChildPath(const FileLocation& parent, std::initializer_list<const char*> names) {
    FileLocation path = parent;
    for (const char* name : names) path = path.MakeChild(name);
    return path;
}

// The folder setting when it is not empty, else the default's path.
template <typename MakeDefault>
FileLocation FolderSetting(const SettingText& setting, MakeDefault makeDefault) {
    // The default is a callable, so its storage path is read, and may throw, only when the setting
    // is empty.
    std::string folder = ReadSetting(setting);
    if (!folder.empty()) return FileLocation(folder.c_str());
    return makeDefault();
}

FileLocation MirrorServerFolder() {
    // The shared root of the inbox, config folder and revocation list. Each call reads the server
    // storage path again.
    return GetServerStoragePath().MakeChild("Mirror Server");
}

// Plain base-10 with no padding or grouping: 42 gives "42".
std::string Decimal(std::uint64_t value) {
    return std::to_string(value);
}

}  // namespace

// The lambda builds the downloads folder from the HTTP server root path. CachedSetting keeps the
// result tied to the local machine root, so GetDownloadsFolder does not rebuild it on every
// request.
GatherOptionsManager::GatherOptionsManager()
    : m_downloadsFolder(RegistryRoot::LocalMachine, [] {
          return ChildPath(ReadServerRootPath(kRelayComponent), {"vtmirror", "downloads"});
      }) {}

// Holds m_lock only for the one read. The return type follows the ReadSetting overload chosen:
// unsigned, bool, std::string or FileLocation.
template <typename Setting>
auto GatherOptionsManager::ReadUnderLock(const Setting& setting) const {
    CriticalSectionGuard hold(m_lock);
    return ReadSetting(setting);
}

// found is not checked, so a missing text reads as empty.
std::string GatherOptionsManager::ReadGatherServiceText(const char* name) const {
    CriticalSectionGuard hold(m_lock);
    bool found = false;
    return std::string(gatherServiceSubsectionStore().GetText(name, found).GetConstData().View());
}

FileLocation GatherOptionsManager::GetInboxFolder() const {
    return MirrorServerFolder().MakeChild("inbox");
}

// Compared without a difference, which a file's time far from the clock would overflow.
bool HasSettled(TimeValue lastWrite, std::int64_t age) {
    // Both sides are compared with now shifted by age, and never with now - lastWrite. With age 10
    // s and now 100 s, a lastWrite of 85 is settled (85 <= 90), 95 is not, and 115 is settled (115
    // >= 110).
    const std::int64_t now = GetCurrentUTCTime();
    return lastWrite <= now - age || lastWrite >= now + age;
}

bool HasSettled(const DirectoryEntry& entry, std::int64_t age) {
    return HasSettled(entry.GetLastWriteTime(), age);
}

FileLocation GatherOptionsManager::GetConfigFolder() const {
    return MirrorServerFolder().MakeChild("config");
}

FileLocation GatherOptionsManager::GetRevocationListFile() const {
    return ChildPath(MirrorServerFolder(), {"RevocationList", "RevocationList.pem"});
}

FileLocation GatherOptionsManager::GetDownloadStateDatabaseFile() const {
    return GetConfigFolder().MakeChild("DownloadState.db");
}

FileLocation GatherOptionsManager::GetDownloadPluginsDatabaseFile() const {
    return GetConfigFolder().MakeChild("DownloadPlugins.db");
}

FileLocation GatherOptionsManager::GetDownloadWhitelistFile() const {
    return GetConfigFolder().MakeChild("DownloadWhitelist.txt");
}

// The server serves its files from its root, so "/vtmirror/downloads/..." requests reach this folder.
// Every download path a client asks for needs it, so it is kept while the machine hive is unchanged.
FileLocation GatherOptionsManager::GetDownloadsFolder() const {
    // Served from the cache, so every path built from it (sha1, ActionURLs, ActiveDownloads)
    // follows the same cached value.
    return m_downloadsFolder.Get();
}

FileLocation GatherOptionsManager::GetSha1Folder() const {
    return GetDownloadsFolder().MakeChild("sha1");
}

FileLocation GatherOptionsManager::GetActionURLsFolder() const {
    return GetDownloadsFolder().MakeChild("ActionURLs");
}

FileLocation GatherOptionsManager::GetActiveDownloadsFolder() const {
    return GetDownloadsFolder().MakeChild("ActiveDownloads");
}

FileLocation GatherOptionsManager::GetWwwRootFolder() const {
    return FolderSetting(kWwwRootFolder, [] { return GetServerStoragePath().MakeChild("wwwrootkvr"); });
}

FileLocation GatherOptionsManager::GetMirrorSitesFolder() const {
    return ChildPath(GetWwwRootFolder(), {"vtmirror", "vtsites"});
}

FileLocation GatherOptionsManager::GetGatherCacheFolder() const {
    FileLocation folder = GetMirrorSitesFolder().MakeChild(kGatherCacheFolderName);
    // Runs on every call. Only the last level is created, and its errors propagate to the caller.
    CreateDirectoryChecked(folder);
    return folder;
}

FileLocation GatherOptionsManager::GetClientActionSiteFolder() const {
    return FolderSetting(kClientActionSiteFolder, [] {
        return ChildPath(GetClientStoragePath(), {"__KVRData", "actionsite"});
    });
}

FileLocation GatherOptionsManager::GetMerivantDataFolder() const {
    return FolderSetting(kMerivantDataFolder,
                         [] { return GetServerStoragePath().MakeChild("MerivantData"); });
}

FileLocation GatherOptionsManager::GetResultsBufferDirectory() const {
    return FolderSetting(kResultsBufferFolder, [] {
        return ChildPath(GetServerStoragePath(), {"QuorelData", "BufferDir"});
    });
}

// Only the three shapes a DownloadRequestTarget can take have a file; the last check stands in case
// a target ever reaches here in some other shape.
FileLocation GatherOptionsManager::GetDownloadTargetFile(const DownloadRequestTarget& target) const {
    // The target's shape decides the name, and only the values of that shape are dereferenced. For
    // example, action 12, index 3 gives "indexed_12_3", while a URL request for action 12 gives
    // "urlrequest_12".
    std::string name;
    if (target.IsURLRequest())
        name = "urlrequest_" + Decimal(*target.GetActionID());
    else if (target.IsIndexed())
        name = "indexed_" + Decimal(*target.GetActionID()) + "_" + Decimal(*target.GetIndex());
    else if (target.IsDynamic())
        name = "dynamic_" + target.GetSha1()->ToHex();
    else
        throw NotADownloadRequestTarget();
    return GetActiveDownloadsFolder().MakeChild(name.c_str());
}

FileName GatherOptionsManager::GetDownloadRequestFileName(std::uint32_t actionID) const {
    // For action 7 this gives "dl_7", the same name that ends GetActionURLPath.
    return FileName(("dl_" + Decimal(actionID)).c_str());
}

std::string GatherOptionsManager::GetDownloadsURLPath() const {
    return kDownloadsURLPath;
}

std::string GatherOptionsManager::GetSha1DownloadURLPath(const DigestRecord& sha1) const {
    return std::string(kDownloadsURLPath) + "/sha1/" + sha1.ToHex();
}

std::string GatherOptionsManager::GetActionURLPath(std::uint32_t actionID) const {
    // For action 7 this gives "/vtmirror/downloads/ActionURLs/dl_7", the URL form of
    // GetActionURLsFolder joined with GetDownloadRequestFileName.
    return std::string(kDownloadsURLPath) + "/ActionURLs/dl_" + Decimal(actionID);
}

std::uint32_t GatherOptionsManager::GetRetryLimit() const {
    return ReadUnderLock(kRetryLimit);
}

std::int64_t GatherOptionsManager::GetRetryInterval() const {
    return Minutes(ReadUnderLock(kRetryMinutes));
}

std::uint32_t GatherOptionsManager::GetMaxDownloadJobs() const {
    return ReadUnderLock(kMaxDownloadJobs);
}

std::uint32_t GatherOptionsManager::GetMaxWaitingTargets() const {
    return ReadUnderLock(kMaxWaitingTargets);
}

std::uint64_t GatherOptionsManager::GetCacheLimit() const {
    // Widened before multiplying, so a setting above 4095 MB still fits in 64 bits.
    return static_cast<std::uint64_t>(ReadUnderLock(kCacheLimitMB)) * kBytesPerMegabyte;
}

std::int64_t GatherOptionsManager::GetCacheCleanupAge() const {
    return kCacheCleanupAge;
}

std::int64_t GatherOptionsManager::GetCacheCleanupInterval() const {
    return kCacheCleanupInterval;
}

bool GatherOptionsManager::UseDownloadService() const {
    return ReadUnderLock(kUseDownloadService);
}

bool GatherOptionsManager::UseUrlMoniker() const {
    return ReadUnderLock(kUseUrlMoniker);
}

bool GatherOptionsManager::CheckParentFlag() const {
    return ReadUnderLock(kCheckParentFlag);
}

bool GatherOptionsManager::CheckInternetFlag() const {
    return ReadUnderLock(kCheckInternetFlag);
}

std::int64_t GatherOptionsManager::GetInactivityTimeout() const {
    // Seconds to microseconds: the default 30 gives 30,000,000.
    return static_cast<std::int64_t>(ReadUnderLock(kInactivityTimeoutSeconds)) * kMicrosecondsPerSecond;
}

ThrottleRequest GatherOptionsManager::GetThrottleSettings() const {
    CriticalSectionGuard hold(m_lock);  // one consistent set: the getters enter again
    // The arguments run enabled, maximum, minimum, percentage. Each getter takes m_lock again
    // inside the hold, so all four, plus the group and limit, are read as one set.
    DynamicThrottleRequest dynamic(IsDynamicThrottleEnabled(), GetDynamicThrottleMaxBytesPerSecond(),
                                   GetDynamicThrottleMinBytesPerSecond(), GetDynamicThrottlePercentage());
    std::string group = GetThrottleGroup();
    return ThrottleRequest(GetLimitBytesPerSecond(), ConstData(group), dynamic);
}

FileLocation GatherOptionsManager::GetSha1IndexPath() const {
    return ReadUnderLock(kSha1IndexPath);
}

FileLocation GatherOptionsManager::GetUrlIndexPath() const {
    return ReadUnderLock(kUrlIndexPath);
}

FileLocation GatherOptionsManager::GetIndexerTriggerPath() const {
    return ReadUnderLock(kIndexerTriggerPath);
}

std::uint32_t GatherOptionsManager::GetIndexerWaitTime() const {
    return ReadUnderLock(kIndexerWaitTime);
}

bool GatherOptionsManager::HasSha1Index() const {
    return ReadUnderLock(kHasSha1Index);
}

bool GatherOptionsManager::HasUrlIndex() const {
    return ReadUnderLock(kHasUrlIndex);
}

bool GatherOptionsManager::GetGatherFailedAsError() const {
    // Any non-zero stored value is true.
    return ReadUnderLock(kGatherFailedAsError) != 0;
}

std::string GatherOptionsManager::GetParentRelayURL() const {
    return ReadUnderLock(kParentRelayURL);
}

std::uint32_t GatherOptionsManager::GetDiffCacheLimitMB() const {
    return ReadUnderLock(kDiffCacheLimitMB);
}

std::uint32_t GatherOptionsManager::GetNumVersionsToServe() const {
    return ReadUnderLock(kNumVersionsToServe);
}

std::uint32_t GatherOptionsManager::GetResolveVersionConflicts() const {
    return ReadUnderLock(kResolveVersionConflicts);
}

std::uint32_t GatherOptionsManager::GetLimitBytesPerSecond() const {
    return ReadUnderLock(kLimitBytesPerSecond);
}

bool GatherOptionsManager::IsDynamicThrottleEnabled() const {
    return ReadUnderLock(kDynamicThrottleEnabled) != 0;
}

std::uint32_t GatherOptionsManager::GetDynamicThrottleMaxBytesPerSecond() const {
    return ReadUnderLock(kDynamicThrottleMax);
}

std::uint32_t GatherOptionsManager::GetDynamicThrottleMinBytesPerSecond() const {
    return ReadUnderLock(kDynamicThrottleMin);
}

std::uint32_t GatherOptionsManager::GetDynamicThrottlePercentage() const {
    return ReadUnderLock(kDynamicThrottlePercentage);
}

std::string GatherOptionsManager::GetThrottleGroup() const {
    CriticalSectionGuard hold(m_lock);
    bool found = false;
    std::string group = ReadClientText(kThrottleGroup, found);
    // found is true for a text that exists but is too long or empty, so both cases give an empty
    // group. Only a missing setting gets "ipaddress".
    return found ? group : kDefaultThrottleGroup;
}

std::int64_t GatherOptionsManager::GetConnectivitySuccessInterval() const {
    return Minutes(ReadUnderLock(kSuccessIntervalMinutes));
}

std::int64_t GatherOptionsManager::GetConnectivityFailureInterval() const {
    return Minutes(ReadUnderLock(kFailureIntervalMinutes));
}

std::int64_t GatherOptionsManager::GetPreGatherThreshold() const {
    return Minutes(ReadUnderLock(kPreGatherThresholdMinutes));
}

std::int64_t GatherOptionsManager::GetSiteVersionPollingPeriod() const {
    return Minutes(ReadUnderLock(kSiteVersionPollingMinutes));
}

std::int64_t GatherOptionsManager::GetActiveLoopDelay() const {
    return Milliseconds(ReadUnderLock(kActiveLoopDelayMilliseconds));
}

std::int64_t GatherOptionsManager::GetInactiveLoopDelay() const {
    return Milliseconds(ReadUnderLock(kInactiveLoopDelayMilliseconds));
}

std::int64_t GatherOptionsManager::GetUpstreamCheckPeriod() const {
    return Minutes(ReadUnderLock(kUpstreamCheckPeriodMinutes));
}

std::string GatherOptionsManager::GetDownloadMirrorURL() const {
    return ReadGatherServiceText(kDownloadMirrorURL);
}

std::string GatherOptionsManager::GetURLMonAuthName() const {
    return ReadGatherServiceText(kURLMonAuthName);
}

std::string GatherOptionsManager::GetURLMonAuthPhrase() const {
    return ReadGatherServiceText(kURLMonAuthPhrase);
}

std::string GatherOptionsManager::GetInternetTestURL() const {
    return ReadUnderLock(kInternetTestURL);
}

std::uint32_t GatherOptionsManager::GetConnectivityTestResult() const {
    // Read without m_lock, unlike the setter, and found is not checked.
    bool found = false;
    return gatherServiceSubsectionStore().GetNumber(kConnectivityTestResult, found);
}

void GatherOptionsManager::SetConnectivityTestResult(std::uint32_t result) {
    // The write is done under m_lock, so it does not overlap the locked reads.
    CriticalSectionGuard hold(m_lock);
    try {
        gatherServiceSubsectionStore().SetNumber(kConnectivityTestResult, static_cast<int>(result));
    } catch (...) {
        // Nothing waits on the stored result: the caller goes on with the one it has.
    }
}
