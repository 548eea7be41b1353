/*
 * Turns the upload settings into values and folders for the post-file plug-in. The buffer folders
 * are built from ReadUploadBufferDirectory, and the web folders from the served folder of
 * ReadServerRootPath. Settings whose zero would be unusable get a replacement: the folder count
 * becomes 1, and the unpack limit becomes kUnpackedUploadCeiling. Only the time-out is kept in the
 * object.
 */
#include "relay/post/post_file_options_manager.h"

#include <string>

#include "base/time_value.h"
#include "http/http_server_settings.h"
#include "net/throttle_request.h"
#include "settings/configuration_settings.h"

namespace {

constexpr const char* kComponent = "KVRRelay";
constexpr const char* kPostFile = "PostFile";
constexpr const char* kUploadManager = "UploadManager";

// Each setting pairs a name under "KVRRelay" and a subsection with its default, which ReadSetting
// falls back on.
constexpr SettingNumber kTimeoutSeconds{kNamedSetting, kComponent, kPostFile, "TimeoutSeconds", 300};
constexpr SettingNumber64 kThrottleKBPS{kNamedSetting, kComponent, kPostFile, "ThrottleKBPS", 0};
constexpr SettingNumber64 kChunkSize{kNamedSetting, kComponent, kPostFile, "ChunkSize", 0};
constexpr SettingNumber64 kComputerFolderCount{kNamedSetting, kComponent, kPostFile, "ComputerFolderCount",
                                               100};
// The default 1ull << 30 is 1 GiB.
constexpr SettingNumber64 kUploadsDirectoryMaxSize{kNamedSetting, kComponent, kPostFile,
                                                   "UploadsDirectoryMaxSize", 1ull << 30};
constexpr SettingNumber64 kUploadsDirectoryMaxCount{kNamedSetting, kComponent, kPostFile,
                                                    "UploadsDirectoryMaxCount", 10'000};
// 20 * 1024 * 1024 is 20 MiB, which still fits the int arithmetic of the literal.
constexpr SettingNumber64 kCompressedFileMaxSize{kNamedSetting, kComponent, kUploadManager,
                                                 "CompressedFileMaxSize", 20 * 1024 * 1024};
constexpr SettingNumber64 kBufferDirectoryMaxSize{kNamedSetting, kComponent, kUploadManager,
                                                  "BufferDirectoryMaxSize", 20 * 1024 * 1024};
constexpr SettingNumber64 kBufferDirectoryMaxCount{kNamedSetting, kComponent, kUploadManager,
                                                   "BufferDirectoryMaxCount", 10'000};
// The empty default counts as unset and sends ReadUploadBufferDirectory to the server storage
// folder.
constexpr SettingText kBufferDirectory{kNamedSetting, kComponent, kUploadManager, "BufferDirectory", ""};
constexpr SettingNumber kCleanupHours{kNamedSetting, kComponent, kUploadManager, "CleanupHours", 72};

// The buffer's place in the server storage folder while "BufferDirectory" is unset.
constexpr const char* kDefaultBufferFolder = "UploadManagerData";
// With the defaults the buffer is <storage>/UploadManagerData/BufferDir.
constexpr const char* kDefaultBufferSubfolder = "BufferDir";

}  // namespace

FileLocation ReadUploadBufferDirectory() {
    const std::string text = ReadSetting(kBufferDirectory);
    // Any non-empty text is taken as the folder as it stands, without a check that it exists.
    if (!text.empty()) return FileLocation(text.c_str());
    return GetServerStoragePath().MakeChild(kDefaultBufferFolder).MakeChild(kDefaultBufferSubfolder);
}

std::int64_t GetCleanupInterval() {
    // Widened to 64 bits before the product: 72 hours is 259,200,000,000 microseconds, far past
    // what 32 bits hold.
    return std::int64_t{ReadSetting(kCleanupHours)} * kMicrosecondsPerHour;
}

PostFileOptionsManager::PostFileOptionsManager()
    : m_timeout(std::int64_t{ReadSetting(kTimeoutSeconds)} * kMicrosecondsPerSecond) {}

FileLocation PostFileOptionsManager::GetSha1Folder() const {
    // Each folder getter reads the buffer setting again, so a changed "BufferDirectory" moves
    // "sha1" and "Temp" at the next call.
    return GetBufferDirectory().MakeChild("sha1");
}

FileLocation PostFileOptionsManager::GetUploadsFolder() const {
    return GetServerRootPath().MakeChild("Uploads");
}

FileLocation PostFileOptionsManager::GetBufferTemporaryFolder() const {
    return GetBufferDirectory().MakeChild("Temp");
}

FileLocation PostFileOptionsManager::GetWebTemporaryFolder() const {
    return GetServerRootPath().MakeChild("Temp");
}

std::uint64_t PostFileOptionsManager::GetThrottleKBPS() const {
    return BytesPerSecondOfKBPS(ReadSetting(kThrottleKBPS));
}

std::uint64_t PostFileOptionsManager::GetChunkSize() const {
    // Passed through unchanged; 0 leaves the range size to the client.
    return ReadSetting(kChunkSize);
}

// 0 folders would leave no folder to put a computer in.
std::uint64_t PostFileOptionsManager::GetComputerFolderCount() const {
    const std::uint64_t count = ReadSetting(kComputerFolderCount);
    return count == 0 ? 1 : count;
}

// 0 once meant "no ceiling", which let one small compressed upload fill the disk.
std::uint64_t PostFileOptionsManager::GetCompressedFileMaxSize() const {
    const std::uint64_t limit = ReadSetting(kCompressedFileMaxSize);
    // Any nonzero setting, however large, is used as it stands; only 0 maps to 1 GiB.
    return limit == 0 ? kUnpackedUploadCeiling : limit;
}

std::uint64_t PostFileOptionsManager::GetBufferDirectoryMaxSize() const {
    return ReadSetting(kBufferDirectoryMaxSize);
}

std::uint64_t PostFileOptionsManager::GetBufferDirectoryMaxCount() const {
    return ReadSetting(kBufferDirectoryMaxCount);
}

std::uint64_t PostFileOptionsManager::GetUploadsDirectoryMaxSize() const {
    return ReadSetting(kUploadsDirectoryMaxSize);
}

std::uint64_t PostFileOptionsManager::GetUploadsDirectoryMaxCount() const {
    return ReadSetting(kUploadsDirectoryMaxCount);
}

FileLocation PostFileOptionsManager::GetBufferDirectory() const {
    return ReadUploadBufferDirectory();
}

FileLocation PostFileOptionsManager::GetServerRootPath() const {
    // "Uploads" and the web "Temp" both hang off this served folder.
    return ReadServerRootPath(kComponent);
}
