/*
 * Builds the paths of a gathering relay's storage, inbox and served sites from its folder, seeds
 * the settings and files such a relay needs, and asks a running relay over HTTP to queue a gather.
 * PrepareGatheringRelay writes into the same folders the path helpers name, so seeding and later
 * checks agree on one layout. It must run before the relay starts, while AnnounceSiteVersion needs
 * a started relay because it goes through RelayProcess::Get.
 */
#include "e2e/gathering_relay.h"

#include <filesystem>

#include "support/client_settings.h"
#include "support/site_content.h"
#include "support/temporary_registry.h"

namespace {

// The register plug-in's path, which the announcement query is sent to.
constexpr const char* kRegisterPath = "/cgi-bin/vtdaruravidu/ClientRegister.exe";

// Missing parent folders are created first, so that files can be written into an inbox that a
// fresh relay folder does not have yet.
void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteWholeFile(path, content);
}

}  // namespace

std::string GatherStorage(const RelayProcess& relay) { return relay.Folder() + "/storage"; }
// Each helper builds on the previous one, so GatherStateFile resolves to "<folder>/storage/Mirror
// Server/inbox/GatherState.xml".
std::string GatherInbox(const RelayProcess& relay) { return GatherStorage(relay) + "/Mirror Server/inbox"; }
std::string MirrorSitesFolder(const RelayProcess& relay) { return relay.Folder() + "/wwwroot/vtmirror/vtsites"; }
std::string GatherStateFile(const RelayProcess& relay) { return GatherInbox(relay) + "/GatherState.xml"; }

// For version 7 this gives ".../vtsites/daruravidumirror_1_7"; the "1" is the demo site's ID in
// the seeded URL map.
std::string DemoSiteFolder(const RelayProcess& relay, std::uint32_t version) {
    return MirrorSitesFolder(relay) + "/daruravidumirror_1_" + std::to_string(version);
}

void PrepareGatheringRelay(RelayProcess& relay, const SiteParent& sites, std::uint16_t clientPort) {
    relay.SetClientSetting("_KVRGather_Comm_ParentRelayURL", sites.GatherURL());
    relay.SetClientSetting("_KVRRelay_Crypto_BuiltInCertificatePath", MastheadRootsFolder());
    relay.SetClientSetting("_KVRGather_Mirror_InactiveLoopDelayMilliseconds", "200");
    relay.SetClientSetting("_Daruravidu Server_ClientRegister_UDPMessagePort", std::to_string(clientPort));
    relay.SetClientSetting("_KVRRelay_Log_Verbose", "1");
    PlaceSiteMastheads(GatherStorage(relay) + "/MerivantData/gather");
    // One tab-separated registration row whose time field is the current test time, so the entry
    // is fresh when the relay reads it.
    WriteWholeFile(relay.Folder() + "/registrationlist.txt",
                   "11\t127.0.0.10\t11\t" + std::to_string(NowInSecondsForTest()) + "\t0\t0\t0\t0\t0\t0\t0\t0\t0\t\t\t0\n");
    // Maps the demo site URL to ID 1 and the operator site URL to ID 2; NextID is 3, one past the
    // highest ID in use.
    WriteFile(GatherInbox(relay) + "/vtemapfile.xml",
              "<?xml version=\"1.0\"?>\r\n<URLtoID NextID=\"3\">\r\n<UrlToIdPair ID=\"1\">" + std::string(kDemoSiteURL) +
                  "</UrlToIdPair>\r\n<UrlToIdPair ID=\"2\">" + kOperatorSiteURL + "</UrlToIdPair>\r\n</URLtoID>");
    // Both sites get a request time 60 seconds before now, so each reads as asked for a minute
    // ago.
    const std::string asked = TimeText(NowInSecondsForTest() - 60);
    WriteFile(GatherStateFile(relay),
              "<?xml version=\"1.0\"?>\r\n<GatherStatus ActionSiteEpoch=\"Tue, 05 Mar 2024 10:00:00 +0000\">\r\n"
              "<SiteStatus SiteID=\"1\" Status=\"GatherComplete\" LastRequestedTime=\"" + asked +
                  "\"></SiteStatus>\r\n<SiteStatus SiteID=\"2\" Status=\"GatherComplete\" "
                  "LastRequestedTime=\"" + asked + "\"></SiteStatus>\r\n</GatherStatus>");
}

bool AnnounceSiteVersion(const RelayProcess& relay, const std::string& siteURL, std::uint32_t version,
                         const std::string& manyVersion) {
    // Argument carries the version and Argument2 a checksum of the site URL, which is how the
    // query names the site.
    std::string query = "RequestType=NotifyAllClients&Body=GatherHash&Argument=" + std::to_string(version) +
                        "&Argument2=" + std::to_string(TextChecksum(siteURL));
    // The many-version argument is added only when a many-version text is given; an empty string
    // leaves it out.
    if (!manyVersion.empty()) query += "&Argument1MV=" + std::to_string(ManyVersionListCRC(manyVersion));
    // Success is judged by "Success" appearing anywhere in the reply, headers included.
    return relay.Get(kRegisterPath + ("?" + query)).find("Success") != std::string::npos;
}
