/*
 * Tests the reading of post-file and upload-manager settings: the defaults of a machine with only
 * a storage folder, unit conversions, replacements for unusable values, and the failure when no
 * buffer folder can be found. Each test sets named values on the fixture's machine first and then
 * calls the getters or readers. The getters read the settings at each call, except the time-out,
 * which is fixed when the options are built.
 */
#include "relay/post/post_file_options_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "relay/post/upload_manager_settings.h"
#include "relay/post/upload_test_support.h"
#include "settings/configuration_settings.h"

namespace {

// A machine with no upload setting of its own: only the storage folder.
class PostFileOptionsTest : public ::testing::Test {
  protected:
    PostResultsMachine machine;
};

}  // namespace

TEST_F(PostFileOptionsTest, DefaultsOfAFreshMachine) {
    const PostFileOptionsManager options;
    EXPECT_EQ(options.GetThrottleKBPS(), 0u);
    EXPECT_EQ(options.GetChunkSize(), 0u);
    EXPECT_EQ(options.GetComputerFolderCount(), 100u);
    // The time-out is in microseconds: 300 seconds is 300'000'000.
    EXPECT_EQ(options.GetTimeout(), 300'000'000);
    EXPECT_EQ(options.GetCompressedFileMaxSize(), 20u * 1024 * 1024);
    EXPECT_EQ(options.GetBufferDirectoryMaxSize(), 20u * 1024 * 1024);
    EXPECT_EQ(options.GetBufferDirectoryMaxCount(), 10'000u);
    EXPECT_EQ(options.GetUploadsDirectoryMaxSize(), 1u << 30);
    EXPECT_EQ(options.GetUploadsDirectoryMaxCount(), 10'000u);
    // The cleanup interval is also in microseconds: 72 hours × 3'600'000'000 per hour.
    EXPECT_EQ(GetCleanupInterval(), 72ll * 3'600'000'000);
    // With no buffer setting of its own, the buffer folder lies under the machine's storage
    // folder; "sha1" and "Temp" lie beneath it.
    const std::string buffer = machine.Storage() + "/UploadManagerData/BufferDir";
    EXPECT_EQ(options.GetBufferDirectory().GetPathString(), buffer);
    EXPECT_EQ(options.GetSha1Folder().GetPathString(), buffer + "/sha1");
    EXPECT_EQ(options.GetBufferTemporaryFolder().GetPathString(), buffer + "/Temp");
    EXPECT_EQ(options.GetUploadsFolder().GetPathString(), "wwwroot/Uploads");
    EXPECT_EQ(options.GetWebTemporaryFolder().GetPathString(), "wwwroot/Temp");

    const UploadManagerSettings manager = UploadManagerSettings::Read();
    EXPECT_EQ(manager.bufferDirectory.GetPathString(), buffer);
    EXPECT_EQ(manager.parentURL, "/cgi-bin/vtdaruravidu/postfile.exe");
    EXPECT_EQ(manager.chunkSize, 131'072u);
    EXPECT_EQ(manager.throttleBytesPerSecond, 0u);
    EXPECT_FALSE(UploadManagerParentURLIsEmpty());
    EXPECT_EQ(ReadUploadManagerParentRelayHost(), "");
}

// Every value but the time-out is read at each call; 0 folders and an unlimited unpacking are
// replaced by what can be kept.
TEST_F(PostFileOptionsTest, SettingsAreReadAtEachCall) {
    const PostFileOptionsManager options;
    machine.SetNamed("_KVRRelay_PostFile_ThrottleKBPS", "10");
    machine.SetNamed("_KVRRelay_PostFile_ChunkSize", "65536");
    machine.SetNamed("_KVRRelay_PostFile_ComputerFolderCount", "0");
    machine.SetNamed("_KVRRelay_PostFile_TimeoutSeconds", "5");
    machine.SetNamed("_KVRRelay_UploadManager_CompressedFileMaxSize", "0");
    machine.SetNamed("_KVRRelay_UploadManager_BufferDirectoryMaxCount", "7");
    machine.SetNamed("_KVRRelay_PostFile_UploadsDirectoryMaxSize", "4096");
    machine.SetNamed("_KVRRelay_UploadManager_BufferDirectory", "/data/buffer");
    machine.SetNamed("_KVRRelay_UploadManager_CleanupHours", "2");
    machine.SetNamed("_KVRRelay_HTTPServer_ServerRootPath", "/srv/www");
    // The throttle is given in kilobytes per second and returned in bytes: 10 × 1024 = 10'240.
    EXPECT_EQ(options.GetThrottleKBPS(), 10'240u);
    EXPECT_EQ(options.GetChunkSize(), 65'536u);
    // A count of 0 folders is replaced by 1, so there is always a folder to put a computer in.
    EXPECT_EQ(options.GetComputerFolderCount(), 1u);
    // These options were built before the time-out was set, so they keep 300 seconds; a new object
    // reads 5 seconds as 5'000'000.
    EXPECT_EQ(options.GetTimeout(), 300'000'000);
    EXPECT_EQ(PostFileOptionsManager().GetTimeout(), 5'000'000);
    // A maximum of 0 for the compressed file means no limit, and it is replaced by 1 GiB.
    EXPECT_EQ(options.GetCompressedFileMaxSize(), 1u << 30);
    EXPECT_EQ(options.GetBufferDirectoryMaxCount(), 7u);
    EXPECT_EQ(options.GetUploadsDirectoryMaxSize(), 4096u);
    EXPECT_EQ(options.GetSha1Folder().GetPathString(), "/data/buffer/sha1");
    EXPECT_EQ(options.GetUploadsFolder().GetPathString(), "/srv/www/Uploads");
    EXPECT_EQ(GetCleanupInterval(), 2ll * 3'600'000'000);
    EXPECT_EQ(UploadManagerSettings::Read().bufferDirectory.GetPathString(), "/data/buffer");
}

TEST_F(PostFileOptionsTest, TheUploadManagerSettings) {
    machine.SetNamed("_KVRRelay_UploadManager_ChunkSize", "0");
    machine.SetNamed("_KVRRelay_UploadManager_ThrottleKBPS", "3");
    machine.SetNamed("_KVRRelay_UploadManager_ParentRelayHost", "http://parent:52311");
    // A chunk size of 0 falls back to 131'072; a throttle of 3 KB/s becomes 3 × 1024 = 3'072
    // bytes.
    EXPECT_EQ(UploadManagerSettings::Read().chunkSize, 131'072u);
    EXPECT_EQ(UploadManagerSettings::Read().throttleBytesPerSecond, 3'072u);
    EXPECT_EQ(ReadUploadManagerParentRelayHost(), "http://parent:52311");
    machine.SetNamed("_KVRRelay_UploadManager_ParentURL", "");
    EXPECT_TRUE(UploadManagerParentURLIsEmpty());
}

TEST_F(PostFileOptionsTest, TheBufferNeedsAStorageFolderOrItsOwnSetting) {
    TemporaryRegistry bare;
    // With neither a storage folder nor its own buffer setting, the read throws instead of
    // returning a path.
    EXPECT_THROW(ReadUploadBufferDirectory(), MissingRegistrySetting);
}
