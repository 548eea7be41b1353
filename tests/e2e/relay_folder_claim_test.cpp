// One relay per folder: a second relay started on a running relay's working folder, or on its storage
// folder, stops at once, says which relay holds the folder, and leaves the first relay's files and
// service as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "e2e/relay_process.h"
#include "support/eventually.h"
#include "support/program_runner.h"
#include "support/temporary_registry.h"

using namespace std::chrono_literals;

namespace {

// A refused relay stops before it starts anything; an ASan build under a loaded machine still takes
// a few seconds to get that far.
constexpr auto kPromptRefusal = 10s;

// The files a second relay could empty or write over, with their content: a marker in the temporary
// folder, the results buffer (without the forwarder's own temporary files), the gather state and the
// registration list.
std::map<std::string, std::string> KeptFiles(const RelayProcess& relay) {
    std::map<std::string, std::string> files;
    for (const char* file :
         {"tmp/marker", "storage/Mirror Server/inbox/GatherState.xml", "registrationlist.txt"})
        files[file] = ReadWholeFile(relay.Folder() + "/" + file);
    for (const char* folder : {"ForwardingBufferDir", "RejectedDir"}) {
        const std::string path = relay.Folder() + "/storage/QuorelData/BufferDir/" + folder;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            files[entry.path().string()] = ReadWholeFile(entry.path().string());
    }
    return files;
}

// A relay that has run once, so that its state files are there, and runs again with a report in
// its forwarding buffer (it has no parent to forward it to) and a file in its temporary folder.
void StartWithState(RelayProcess& relay) {
    relay.SetClientSetting("_KVRRelay_PostResults_ResultTimeLimit", "1");
    relay.Start();
    ASSERT_TRUE(relay.AwaitProbe()) << relay.Console() << relay.Log();
    ASSERT_EQ(relay.Stop(), 0) << relay.Log();
    relay.Start();
    ASSERT_TRUE(relay.AwaitProbe()) << relay.Console() << relay.Log();
    const ProgramRun post = RunProgram(
        "curl",
        {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--http1.0", "--max-time", "30", "--interface",
         "127.0.0.2", "--data-binary", "a report",
         "http://127.0.0.1:" + std::to_string(relay.Port()) + "/cgi-bin/vtdaruravidu/PostResults.exe"});
    ASSERT_EQ(post.out, "200") << post.err;
    WriteWholeFile(relay.Folder() + "/tmp/marker", "the running relay's");
    // The report is kept in the forwarding buffer once the forwarder's first pass has put it there.
    ASSERT_TRUE(Eventually(
        [&] {
            return std::filesystem::exists(
                relay.Folder() + "/storage/QuorelData/BufferDir/ForwardingBufferDir/0000000000000001");
        },
        30s))
        << relay.Log();
    for (const char* file : {"storage/Mirror Server/inbox/GatherState.xml", "registrationlist.txt"})
        ASSERT_TRUE(std::filesystem::exists(relay.Folder() + "/" + file)) << file;
}

bool Serves(const RelayProcess& relay) {
    return relay.Get("/vtmirror/downloads/0", 10s).ends_with("\r\n\r\nA");
}

}  // namespace

// An administrator starts `kvrrelay -d` by hand where the service runs: it stops with status 1 and
// names the running relay, on its console and in the shared log, and the running relay's files and
// service are as they were. Once the running relay is killed, a relay starts there at once: the
// kernel let the lock go with the process.
TEST(RelayFolderClaim, ASecondRelayInTheWorkingFolderStopsAtOnceAndTouchesNothing) {
    RelayProcess relay;
    ASSERT_NO_FATAL_FAILURE(StartWithState(relay));
    const std::map<std::string, std::string> before = KeptFiles(relay);
    const std::string folder = std::filesystem::canonical(relay.Folder()).string();
    const std::string refusal = "KVR Relay not started: the working folder " + folder +
                                " is in use by another relay, process " + std::to_string(relay.Pid()) +
                                " (lock file " + folder + "/kvrrelay.lock)";

    const auto started = std::chrono::steady_clock::now();
    const ProgramRun second = relay.RunAnotherInItsFolder(60s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptRefusal);
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_NE(second.out.find(refusal + "\n"), std::string::npos) << second.out;
    EXPECT_NE(relay.Log().find(" - " + refusal + "\r\n"), std::string::npos) << relay.Log();
    EXPECT_EQ(KeptFiles(relay), before);
    EXPECT_TRUE(Serves(relay));

    relay.Kill();
    relay.Start();
    ASSERT_TRUE(relay.AwaitProbe(30s)) << relay.Console() << relay.Log();
    EXPECT_EQ(relay.Stop(), 0);
}

// A relay of its own folder and registry whose "StoragePath" names a running relay's storage folder
// stops as well, before it has touched the buffers and state kept there.
TEST(RelayFolderClaim, ARelayOnTheStorageFolderOfAnotherStopsAtOnce) {
    RelayProcess relay;
    ASSERT_NO_FATAL_FAILURE(StartWithState(relay));
    const std::map<std::string, std::string> before = KeptFiles(relay);
    const std::string storage = relay.Folder() + "/storage";
    RelayProcess other;
    other.Import(
        "[HKEY_LOCAL_MACHINE\\Software\\Veltra\\Daruravidu Server\\GlobalOptions]\n\"StoragePath\"=\"" +
        storage + "\"\n");

    const auto started = std::chrono::steady_clock::now();
    other.Start();
    EXPECT_EQ(other.AwaitExit(60s), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptRefusal);
    const std::string refusal = "KVR Relay not started: the storage folder " + storage +
                                " is in use by another relay, process " + std::to_string(relay.Pid()) +
                                " (lock file " + storage + "/kvrrelay.lock)";
    EXPECT_NE(other.Console().find(refusal + "\n"), std::string::npos) << other.Console();
    EXPECT_NE(other.Log().find(" - " + refusal + "\r\n"), std::string::npos) << other.Log();
    EXPECT_EQ(KeptFiles(relay), before);
    EXPECT_TRUE(Serves(relay));
    EXPECT_EQ(relay.Stop(), 0);
}
