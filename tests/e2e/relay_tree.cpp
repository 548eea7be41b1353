/*
 * Builds a two-relay tree for end-to-end tests: a scripted root server at the top, a parent
 * RelayProcess pointed at it, and a child RelayProcess pointed at the parent. The constructor
 * scripts the root's replies and writes both relays' settings. Start runs the parent before the
 * child; since AwaitProbe may move a relay to a new port, it re-points whichever setting names the
 * moved one. The root's recorded requests are read back as posted batches and reports, and packets
 * sent to the client's message port are awaited from the client listener.
 */
#include "e2e/relay_tree.h"

#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>

#include "e2e/download_relays.h"
#include "e2e/root_registration.h"
#include "e2e/site_requests.h"
#include "support/client_settings.h"
#include "support/result_archives.h"
#include "support/temporary_registry.h"

namespace {

constexpr const char* kRegisterPath = "/cgi-bin/vtdaruravidu/clientregister.exe";
constexpr const char* kPostResultsPath = "/cgi-bin/vtdaruravidu/PostResults.exe";
constexpr const char* kSiteVersionPath = "/cgi-bin/vtdaruravidu/kvrgathermirror.exe/-siteversion";
constexpr const char* kDownloadRequestPath = "/DownloadRequest";
// Both mirror loop delays use this, so gathering passes come quickly.
constexpr const char* kQuickLoopMilliseconds = "200";

// The value of "<name>=" in a download request target line ("aid=30,index=null,sha1=..."); "null"
// when the line has none.
std::string TargetField(const std::string& line, const std::string& name) {
    // A comma is put before the line so the first field matches and "xaid=" cannot pass for
    // "aid=". For "aid=30,index=null,sha1=ab" and "aid", at is 0, start 4, and the value "30" ends
    // at the next comma; for the last field, npos takes the rest.
    const std::size_t at = ("," + line).find("," + name + "=");
    if (at == std::string::npos) return "null";
    const std::size_t start = at + name.size() + 1;
    return line.substr(start, line.find(',', start) - start);
}

// The root holds every file asked of it: each target is answered Available.
ScriptedHTTPServer::Reply EveryTargetAvailable(const std::string& request) {
    // The body's first line, a version, is echoed; each non-empty line after it gets a line of its
    // own, its hash taken from sha1: "aid=30,index=null,sha1=ab" becomes
    // "aid=30,index=null,hash=ab,status=Available".
    std::istringstream lines(BodyOf(request));
    std::string version;
    std::getline(lines, version);
    std::string answer = version + "\n";
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            answer += "aid=" + TargetField(line, "aid") + ",index=" + TargetField(line, "index") +
                      ",hash=" + TargetField(line, "sha1") + ",status=Available\n";
    return {MakeHTTPReply(answer)};
}

// Only the request head is searched, and the pattern needs a line end before "range", so neither
// the request line nor a body can match; only the range's start is read. For 10 bytes and
// "bytes=4-", the reply is 206 with bytes 4 to 9 and "bytes 4-9/10"; a start of 10 or more gives
// 416.
ScriptedHTTPServer::Reply RangedReply(const std::string& request, const std::string& bytes) {
    static const std::regex range("\r\nrange: *bytes=([0-9]+)-", std::regex::icase);
    std::smatch match;
    const std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
    if (!std::regex_search(head, match, range)) return {MakeHTTPReply(bytes)};
    const std::size_t first = std::stoull(match[1]);
    if (first >= bytes.size()) return {MakeHTTPReply("", "", "HTTP/1.1 416 Range Not Satisfiable")};
    return {MakeHTTPReply(bytes.substr(first),
                          "Content-Range: bytes " + std::to_string(first) + "-" +
                              std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()) + "\r\n",
                          "HTTP/1.1 206 Partial Content")};
}

}  // namespace

RelayTreeProcesses::RelayTreeProcesses() : client(kTreeClientAddress, clientPort.Port()) {
    root.Respond(kRegisterPath, GrantedRegistration);
    root.Respond(kPostResultsPath, [](const std::string&) {
        return ScriptedHTTPServer::Reply{MakeHTTPReply("", "x-veltra-itclient-status: 1\r\n")};
    });
    root.Respond(kDownloadRequestPath, EveryTargetAvailable);
    // The version is read at each request, so SetSiteVersion changes the next reply.
    root.Respond(kSiteVersionPath, [this](const std::string&) {
        return ScriptedHTTPServer::Reply{
            MakeHTTPReply("", "x-kvr-siteversion: " + std::to_string(m_siteVersion.load()) + "\r\n")};
    });

    Configure(parent, kTreeParentID);
    PointAtParent(parent, root.Base(), sites.GatherURL());
    parent.SetClientSetting("_Daruravidu Server_ClientRegister_UDPMessagePort",
                            std::to_string(parentClientPort.Port()));
    // Names the child's port before it starts; Start rewrites this if the child moves.
    parent.SetClientSetting("_Daruravidu Server_ClientRegister_PingRequestPort",
                            std::to_string(child.Port()));
    parent.SetClientSetting("_KVRGather_Download_LimitBytesPerSecond",
                            std::to_string(kTreeParentBytesPerSecond));
    parent.SetClientSetting("_KVRRelay_Diagnostics_Enable", "0");
    // The child relay's own agent registered at the parent as a relay: notifications go on to it.
    WriteWholeFile(parent.Folder() + "/registrationlist.txt",
                   RegistrationListLine(kTreeChildID, "Relay:127.0.0.1"));

    Configure(child, kTreeChildID);
    // Names the parent's current port; Start repeats this if the parent moves at its start.
    PointChildAtParent();
    child.SetClientSetting("_Daruravidu Server_ClientRegister_UDPMessagePort",
                           std::to_string(clientPort.Port()));
    // With RetryMinutes 0 from Configure, a failing download is retried at each pass, up to this
    // many times.
    child.SetClientSetting("_KVRGather_Download_RetryLimit", "1000");
}

// The gather URL is passed on its own because the parent's comes from the site server, the child's
// from the parent.
void RelayTreeProcesses::PointAtParent(RelayProcess& relay, const std::string& parentBase,
                                       const std::string& gatherURL) {
    UseParent(relay, parentBase);
    relay.SetClientSetting("_Daruravidu Server_ClientRegister_ParentRelayURL", parentBase + kRegisterPath);
    relay.SetClientSetting("_KVRRelay_PostResults_ParentRelayURL", parentBase + kPostResultsPath);
    relay.SetClientSetting("_KVRGather_Comm_ParentRelayURL", gatherURL);
}

void RelayTreeProcesses::PointChildAtParent() {
    const std::string parentBase = LoopbackURL(parent.Port());
    PointAtParent(child, parentBase, parentBase + kGatherMirrorPath);
    // The upload host is the parent's bare base, with no path.
    child.SetClientSetting("_KVRRelay_UploadManager_ParentRelayHost", parentBase);
}

void RelayTreeProcesses::Configure(RelayProcess& relay, std::uint32_t ownID) {
    relay.Import(ComputerIDSetting(ownID));
    KeepAccessLog(relay);
    relay.SetClientSetting("_Daruravidu Server_ClientRegister_BatchDelay", "50");
    relay.SetClientSetting("_KVRRelay_PostResults_ResultTimeLimit", "1");
    relay.SetClientSetting("_KVRRelay_Crypto_BuiltInCertificatePath", MastheadRootsFolder());
    relay.SetClientSetting("_KVRGather_Mirror_ActiveLoopDelayMilliseconds", kQuickLoopMilliseconds);
    relay.SetClientSetting("_KVRGather_Mirror_InactiveLoopDelayMilliseconds", kQuickLoopMilliseconds);
    // A failed download is tried again at the next pass, up to the retry limit.
    relay.SetClientSetting("_KVRGather_Download_RetryMinutes", "0");
    relay.SetClientSetting("_KVRRelay_Log_Verbose", "1");
    // Below "storage", the StoragePath that RelayProcess sets.
    PlaceSiteMastheads(relay.Folder() + "/storage/MerivantData/gather");
}

// On failure the console and log go to standard error so the test output shows why.
bool RelayTreeProcesses::StartRelay(RelayProcess& relay) {
    relay.Start();
    if (relay.AwaitProbe()) return true;
    std::cerr << "The relay in " << relay.Folder() << " does not serve:\n" << relay.Console() << relay.Log();
    return false;
}

bool RelayTreeProcesses::Start() {
    // Kept to see whether AwaitProbe moved the parent.
    const std::uint16_t parentPort = parent.Port();
    if (!StartRelay(parent)) return false;
    // A parent moved to another port at its start (RelayProcess::AwaitProbe) takes its child along.
    if (parent.Port() != parentPort) PointChildAtParent();
    const std::uint16_t childPort = child.Port();
    if (!StartRelay(child)) return false;
    // The parent already runs; only its ping-port setting is rewritten.
    if (child.Port() != childPort)
        parent.SetClientSetting("_Daruravidu Server_ClientRegister_PingRequestPort",
                                std::to_string(child.Port()));
    return true;
}

std::pair<int, int> RelayTreeProcesses::Stop() {
    // In its own statement so the child stops before the parent; the pair is {child status, parent
    // status}.
    const int childStatus = child.Stop();
    return {childStatus, parent.Stop()};
}

void RelayTreeProcesses::ServeDownload(const std::string& path, const std::string& bytes) {
    // bytes is captured by value, so the reply outlives the caller's string.
    root.Respond(path, [bytes](const std::string& request) { return RangedReply(request, bytes); });
}

void RelayTreeProcesses::SetSiteVersion(std::uint32_t version) {
    m_siteVersion = version;
}

std::vector<std::string> RelayTreeProcesses::Batches() const {
    std::vector<std::string> batches;
    for (const std::string& request : root.Requests())
        if (ScriptedParent::PathOf(request) == kPostResultsPath) batches.push_back(BodyOf(request));
    return batches;
}

std::vector<std::string> RelayTreeProcesses::Reports() const {
    std::vector<std::string> reports;
    for (const std::string& batch : Batches())
        for (const std::string& report : ReportsOfStoredBatch(batch)) reports.push_back(report);
    return reports;
}

std::string RelayTreeProcesses::AwaitClientPacket(const std::string& prefix,
                                                  std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        // Each wait is only the time left: with a 5 s limit and an unmatched packet after 2 s, the
        // next wait is about 3 s. Unmatched packets are dropped, and "" means none matched in
        // time.
        const std::string packet =
            client.Receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        if (packet.starts_with(prefix)) return packet;
    }
    return "";
}
