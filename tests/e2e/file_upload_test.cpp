// File uploads through real relays: a client sends a file in ranges to a child relay, whose upload
// manager carries it on to the parent (another relay, or a scripted parent that takes the ranges and
// answers registrations); and web uploads, which the relay serves from "Uploads".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/post_file_client.h"
#include "e2e/relay_process.h"
#include "e2e/root_registration.h"
#include "support/program_runner.h"
#include "support/site_content.h"
#include "support/temporary_folder.h"
#include "support/temporary_registry.h"
#include "support/upload_parent.h"

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kTenMiB = 10 * 1024 * 1024;

bool Await(const std::function<bool()>& condition, std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string BufferOf(const RelayProcess& relay) {
    return relay.Folder() + "/storage/UploadManagerData/BufferDir";
}

std::uint64_t SizeOf(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

std::string ReadFile(const std::string& path) {
    return ReadWholeFile(path);
}

void StartRelay(RelayProcess& relay) {
    relay.Start();
    ASSERT_TRUE(relay.AwaitProbe()) << relay.Console() << relay.Log();
}

// The ranges of one upload the relay's access log in the folder names: "<first>,<last>".
std::vector<std::string> LoggedRanges(const std::string& folder, const std::string& sha1) {
    std::vector<std::string> ranges;
    const std::regex range("sha1=" + sha1 + "&range=([0-9]+,[0-9]+),");
    for (const auto& day : std::filesystem::directory_iterator(folder)) {
        const std::string log = ReadWholeFile(day.path());
        for (std::sregex_iterator it(log.begin(), log.end(), range), end; it != end; ++it)
            ranges.push_back((*it)[1]);
    }
    return ranges;
}

// The bytes a relay's upload buffer holds: its finished and its partial uploads.
std::uint64_t BytesInBuffer(const RelayProcess& relay) {
    std::uint64_t bytes = 0;
    for (const char* folder : {"/sha1", "/Temp"}) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(BufferOf(relay) + folder, error), end;
             !error && it != end; it.increment(error))
            bytes += SizeOf(it->path());
    }
    return bytes;
}

}  // namespace

// 10 MiB from a client to a child relay, on to its parent relay: the parent ends up with the file
// under its SHA-1, the child with nothing. The parent keeps it (its own parent host is empty).
TEST(FileUploadTest, ABufferedUploadReachesTheParentRelayWhole) {
    RelayProcess parent;
    StartRelay(parent);
    RelayProcess child;
    child.SetClientSetting("_KVRRelay_UploadManager_ParentRelayHost", "http://127.0.0.1:" + std::to_string(parent.Port()));
    StartRelay(child);

    const std::string content = PatternBytes(kTenMiB);
    const std::string sha1 = Sha1Hex(content);
    EXPECT_NE(Upload(child, "sha1=" + sha1, content).find("Success: 10485760,0,0\r\n"), std::string::npos);
    const std::string atParent = BufferOf(parent) + "/sha1/" + sha1;
    ASSERT_TRUE(Await([&] { return SizeOf(atParent) == kTenMiB && !std::filesystem::exists(BufferOf(child) + "/sha1/" + sha1); }))
        << child.Log();
    EXPECT_EQ(Sha1Hex(ReadFile(atParent)), sha1);
    EXPECT_EQ(child.Stop(), 0);
    EXPECT_EQ(parent.Stop(), 0);
}

// The parent stops while the child's manager is half-way through an upload. Once it is back, the
// child asks where the parent's copy ends (the 200-byte first range) and goes on from there.
TEST(FileUploadTest, AParentRestartedMidwayIsResumedWhereItsCopyEnds) {
    TemporaryFolder accessLogs;
    std::filesystem::create_directories(accessLogs / "before");
    std::filesystem::create_directories(accessLogs / "after");
    RelayProcess parent;
    parent.SetClientSetting("_KVRRelay_HTTPServer_HttpLogDirectoryPath", accessLogs / "before");
    StartRelay(parent);
    RelayProcess child;
    child.SetClientSetting("_KVRRelay_UploadManager_ParentRelayHost", "http://127.0.0.1:" + std::to_string(parent.Port()));
    child.SetClientSetting("_KVRRelay_UploadManager_ThrottleKBPS", "2048");
    StartRelay(child);

    const std::string content = PatternBytes(kTenMiB);
    const std::string sha1 = Sha1Hex(content);
    Upload(child, "sha1=" + sha1, content);
    const std::string partial = BufferOf(parent) + "/Temp/_" + sha1;
    ASSERT_TRUE(Await([&] { return SizeOf(partial) >= 2 * 1024 * 1024; })) << child.Log();
    EXPECT_EQ(parent.Stop(), 0);
    const std::uint64_t held = SizeOf(partial);
    ASSERT_LT(held, kTenMiB);

    parent.SetClientSetting("_KVRRelay_HTTPServer_HttpLogDirectoryPath", accessLogs / "after");
    StartRelay(parent);
    const std::string atParent = BufferOf(parent) + "/sha1/" + sha1;
    ASSERT_TRUE(Await([&] { return SizeOf(atParent) == kTenMiB; })) << child.Log();
    EXPECT_EQ(Sha1Hex(ReadFile(atParent)), sha1);
    const std::vector<std::string> after = LoggedRanges(accessLogs / "after", sha1);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0], "0,199");
    EXPECT_EQ(after[1].substr(0, after[1].find(',')), std::to_string(held));
    EXPECT_EQ(child.Stop(), 0);
    EXPECT_EQ(parent.Stop(), 0);
}

TEST(FileUploadTest, AWebUploadIsServedFromUploads) {
    RelayProcess relay;
    StartRelay(relay);
    const std::string content = PatternBytes(700 * 1024);
    const std::string sha1 = Sha1Hex(content);
    EXPECT_NE(Upload(relay, "sha1=" + sha1 + "&wwwname=notes.bin", content).find("Success: 716800,0,0"),
              std::string::npos);
    const std::string reply = relay.Get("/Uploads/" + sha1 + "/notes.bin");
    ASSERT_TRUE(reply.starts_with("HTTP/1.0 200")) << reply.substr(0, 200);
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), content);
    EXPECT_EQ(relay.Stop(), 0);
}

// A web upload half sent lies in the server root's "Temp" under a name made of its key; the relay
// never serves it, whatever spelling the path takes. The finished file is served from "Uploads".
TEST(FileUploadTest, AWebUploadHalfSentIsNotServed) {
    RelayProcess relay;
    StartRelay(relay);
    const std::string content = PatternBytes(64 * 1024);
    const std::string sha1 = Sha1Hex(content);
    const std::string half = content.substr(0, content.size() / 2);
    const std::string range =
        "&range=0," + std::to_string(half.size() - 1) + "," + std::to_string(content.size());
    for (const std::string& keys :
         std::vector<std::string>{"sha1=" + sha1 + "&wwwname=notes.bin", "guid=upload-7&wwwname=notes.bin"}) {
        SCOPED_TRACE(keys);
        std::uint64_t held = 0;
        ASSERT_TRUE(UploadHeld(relay.Post(std::string(kPostFilePath) + "?" + keys + range, half), held));
        ASSERT_EQ(held, half.size());
    }
    ASSERT_EQ(SizeOf(relay.Folder() + "/wwwroot/Temp/_" + sha1), half.size());
    for (const std::string& path :
         std::vector<std::string>{"/Temp/_" + sha1, "/Temp/_upload-7", "//Temp/./_" + sha1,
                                  "/%54emp/_" + sha1, "/Temp;x/_" + sha1, "/Temp/"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(relay.Get(path).starts_with("HTTP/1.0 404")) << relay.Get(path).substr(0, 200);
    }
    ASSERT_NE(Upload(relay, "sha1=" + sha1 + "&wwwname=notes.bin", content).find("Success: 65536,0,0"),
              std::string::npos);
    EXPECT_TRUE(relay.Get("/Uploads/" + sha1 + "/notes.bin").starts_with("HTTP/1.0 200"));
    EXPECT_EQ(relay.Stop(), 0);
}

// The relay's own agent registers through it and brings a new parent ("Server1"): once the new parent
// has answered, buffered uploads go there, without a restart.
TEST(FileUploadTest, AfterARegistrationMovesTheRelayUploadsGoToTheNewParent) {
    UploadParent oldParent;
    UploadParent newParent(GrantedRegistration);
    RelayProcess relay;
    relay.SetClientSetting("_KVRRelay_UploadManager_ParentRelayHost", oldParent.Host());
    relay.SetClientSetting("_Daruravidu Server_ClientRegister_ParentRelayURL",
                           oldParent.Host() + "/cgi-bin/vtdaruravidu/clientregister.exe");
    relay.SetClientSetting("__Relay_Control_Server1", newParent.Host());
    StartRelay(relay);

    const std::string first = PatternBytes(300 * 1024);
    Upload(relay, "sha1=" + Sha1Hex(first), first);
    ASSERT_TRUE(Await([&] { return oldParent.Held(Sha1Hex(first)) == first; })) << relay.Log();

    const ProgramRun curl =
        RunProgram("curl", {"-s", "-i", "--http1.0", "--max-time", "60", "--interface", "127.0.0.1",
                            "http://127.0.0.1:" + std::to_string(relay.Port()) +
                                "/cgi-bin/vtdaruravidu/ClientRegister.exe?RequestType=RegisterMe"});
    ASSERT_EQ(curl.exitStatus, 0) << curl.err;
    ASSERT_NE(curl.out.find("4711"), std::string::npos) << curl.out;
    EXPECT_EQ(relay.Read("HKEY_LOCAL_MACHINE\\Software\\Veltra\\DaruraviduClient\\Settings\\Client\\"
                         "_KVRRelay_UploadManager_ParentRelayHost",
                         "value"),
              newParent.Host());

    const std::string second = PatternBytes(400 * 1024);
    Upload(relay, "sha1=" + Sha1Hex(second), second);
    EXPECT_TRUE(Await([&] { return newParent.Held(Sha1Hex(second)) == second; })) << relay.Log();
    EXPECT_EQ(oldParent.Held(Sha1Hex(second)), "");
    EXPECT_EQ(relay.Stop(), 0);
}

// Four clients each upload 60,000 bytes in ranges of 10,000, taking turns, to a relay whose buffer
// holds 100,000 bytes, and send a refused range again a second later. The uploads the buffer lets
// in go on to the end; the others wait until the upload manager has carried those to the parent.
// Every upload reaches the parent whole, and the buffer never holds more than its limit and one
// upload.
TEST(FileUploadTest, UploadsTogetherPastTheBufferLimitWaitTheirTurnAndAllFinish) {
    constexpr std::uint64_t kLimit = 100'000;
    constexpr std::uint64_t kSize = 60'000;
    constexpr std::uint64_t kRange = 10'000;
    RelayProcess parent;
    StartRelay(parent);
    RelayProcess child;
    child.SetClientSetting("_KVRRelay_UploadManager_ParentRelayHost",
                           "http://127.0.0.1:" + std::to_string(parent.Port()));
    child.SetClientSetting("_KVRRelay_UploadManager_BufferDirectoryMaxSize", std::to_string(kLimit));
    StartRelay(child);

    struct Client {
        std::string content;
        std::uint64_t held = 0;
        std::chrono::steady_clock::time_point nextTry;
    };
    std::vector<Client> clients;
    for (std::uint32_t seed = 1; seed <= 4; ++seed) clients.push_back({PatternBytes(kSize, seed), 0, {}});
    std::uint64_t mostHeld = 0;
    std::size_t refusals = 0;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline &&
           std::any_of(clients.begin(), clients.end(), [](const Client& c) { return c.held < kSize; })) {
        for (Client& client : clients) {
            if (client.held == kSize || std::chrono::steady_clock::now() < client.nextTry) continue;
            const std::uint64_t last = std::min(client.held + kRange, kSize) - 1;
            const std::string reply =
                child.Post(std::string(kPostFilePath) + "?sha1=" + Sha1Hex(client.content) +
                               "&range=" + std::to_string(client.held) + "," + std::to_string(last) + "," +
                               std::to_string(kSize),
                           client.content.substr(client.held, last - client.held + 1));
            mostHeld = std::max(mostHeld, BytesInBuffer(child));
            if (UploadHeld(reply, client.held)) continue;
            ASSERT_NE(reply.find("Overloaded buffer directory. Try again later."), std::string::npos)
                << reply;
            ++refusals;
            client.nextTry = std::chrono::steady_clock::now() + 1s;
        }
        std::this_thread::sleep_for(10ms);
    }
    for (const Client& client : clients) {
        ASSERT_EQ(client.held, kSize) << "refused " << refusals << " times";
        const std::string atParent = BufferOf(parent) + "/sha1/" + Sha1Hex(client.content);
        ASSERT_TRUE(Await([&] { return SizeOf(atParent) == kSize; }, 30s)) << child.Log();
        EXPECT_TRUE(ReadFile(atParent) == client.content);
    }
    EXPECT_GT(refusals, 0u) << "the buffer never had to make an upload wait";
    EXPECT_LE(mostHeld, kLimit + kSize);
    EXPECT_EQ(child.Stop(), 0);
    EXPECT_EQ(parent.Stop(), 0);
}
