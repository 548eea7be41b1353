/*
 * Reads the upload manager's settings (component "KVRRelay", section "UploadManager") into one
 * value, and answers two single questions about the parent settings. Each setting names its
 * component, section and key, then the value used in its place. Every call reads through
 * ReadSetting again; nothing is kept here between calls.
 */
#include "relay/post/upload_manager_settings.h"

#include "net/throttle_request.h"
#include "relay/post/post_file_options_manager.h"
#include "settings/configuration_settings.h"

namespace {

constexpr const char* kComponent = "KVRRelay";
constexpr const char* kSection = "UploadManager";

constexpr SettingText kParentURL{kNamedSetting, kComponent, kSection, "ParentURL",
                                 "/cgi-bin/vtdaruravidu/postfile.exe"};
// The default chunk size is the class constant, so Read and an unset setting give the same figure.
constexpr SettingNumber64 kChunkSize{kNamedSetting, kComponent, kSection, "ChunkSize",
                                     UploadManagerSettings::kDefaultChunkSize};
// Kept in KBPS and turned into bytes per second only in Read, by BytesPerSecondOfKBPS.
constexpr SettingNumber64 kThrottleKBPS{kNamedSetting, kComponent, kSection, "ThrottleKBPS", 0};
constexpr SettingText kParentRelayHost{kNamedSetting, kComponent, kSection, "ParentRelayHost", ""};

}  // namespace

UploadManagerSettings UploadManagerSettings::Read() {
    UploadManagerSettings settings;
    settings.bufferDirectory = ReadUploadBufferDirectory();
    settings.parentURL = ReadSetting(kParentURL);
    // A chunk size of 0 would send empty ranges for ever.
    const std::uint64_t chunkSize = ReadSetting(kChunkSize);
    // The 0 check keeps the rule that chunkSize is never 0 after Read, whatever is stored.
    settings.chunkSize = chunkSize == 0 ? kDefaultChunkSize : chunkSize;
    settings.throttleBytesPerSecond = BytesPerSecondOfKBPS(ReadSetting(kThrottleKBPS));
    settings.cleanupInterval = GetCleanupInterval();
    return settings;
}

bool UploadManagerParentURLIsEmpty() {
    return ReadSetting(kParentURL).empty();
}

std::string ReadUploadManagerParentRelayHost() {
    return ReadSetting(kParentRelayHost);
}
