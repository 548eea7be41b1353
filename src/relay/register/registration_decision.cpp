/*
 * Decides what happens to a client's registration request on this relay and, when the request
 * passes, forwards it to a parent relay. HandleRegistration runs its checks in a fixed order: the
 * parent-update gate, the minimum relay version, the hop limits, the deployment root and then
 * whether a parent exists. Each check sends its own refusal reply and returns false. A request
 * that passes gets its forward fields and list additions from PrepareForward. It then goes either
 * to ParentRelayURL or, for a loopback request that carries an agent server, through
 * TakeOverNewParent. The process-wide RegistrationUpdateInProgress flag is raised during a
 * takeover, and while it is up every other registration is refused.
 */
#include "relay/register/registration_decision.h"

#include <string>
#include <string_view>

#include "base/character_classes.h"
#include "base/exceptions.h"
#include "foundation/critical_section.h"
#include "foundation/process_setup.h"
#include "foundation/stop_event.h"
#include "http/http_server_settings.h"
#include "net/url_info.h"
#include "net/version_quad.h"
#include "platform/network_adapters.h"
#include "relay/register/registration_forwarding.h"
#include "relay/register/registration_replies.h"
#include "relay/register/registration_request.h"
#include "relay/register/wake_on_lan_adapter_selection.h"

namespace {

constexpr std::string_view kUpdatingParent =
    "\r\nRelay is temporarily rejecting registration requests as it updates its parent registration "
    "information.\r\n";
constexpr std::string_view kTakeoverInProgress =
    "\r\nAll registrations rejected.  Server is checking new configuration received from another client on "
    "127.0.0.1.\r\n";
constexpr std::string_view kNoParent = "\r\nError: no parent relay configured\r\n";
constexpr std::string_view kRelayUserAgent = "KVRRelay";

void SendPlain(RegistrationRequest& request, std::string_view body) {
    SendPlainTextResponse(request.writer, body, 200, false, false);
}

void AddPair(NameValueList& list, const char* name, const std::string& value) {
    list.Add({StringPL(name), StringPL(value.data(), static_cast<int>(value.size()))});
}

// The relay's own version text is parsed on every call. The request is refused only when that
// version is strictly below the minimum the client asks for.
bool VersionTooLow(const VersionQuad& minimum) {
    VersionQuad own;
    ParseVersionQuad(kRelayVersionText, own);
    return VersionQuadLess(own, minimum);
}

// Loopback clients skip the limits. A limit of 0, or a hop estimate of 0, turns that side off. For
// example, a minimum limit of 3 refuses minHops 4 but allows 3 and 0.
bool OverHopLimits(const RegistrationRequest& request) {
    if (request.clientAddress.IsLoopback()) return false;
    std::uint32_t minLimit = request.configuration.GetMinHopEstimateLimit();
    std::uint32_t maxLimit = request.configuration.GetMaxHopEstimateLimit();
    const RegistrationRequestParameters& parameters = request.parameters;
    return (minLimit > 0 && parameters.minHops > 0 && parameters.minHops > minLimit) ||
           (maxLimit > 0 && parameters.maxHops > 0 && parameters.maxHops > maxLimit);
}

// The deployment's root, "scheme://authority" of the site gather URL; empty when that is unknown or
// malformed, which only turns the deployment check off.
std::string ExpectedRoot(const RegistrationRequest& request) {
    // An unset gather URL function gives an empty result, and so does any exception thrown while
    // reading or parsing the URL.
    if (!request.siteGatherURL) return {};
    try {
        std::string gatherURL = request.siteGatherURL();
        URLInfo url{ConstData(std::string_view(gatherURL))};
        if (!url.HasScheme() || !url.HasAuthority()) return {};
        return std::string(url.GetScheme().View()) + "://" + std::string(url.GetAuthority().View());
    } catch (const std::exception&) {
        return {};
    }
}

// True when the registration may go on.
bool PassesDeploymentCheck(RegistrationRequest& request) {
    const std::string& root = request.parameters.root;
    if (root.empty()) return true;
    std::string expected = ExpectedRoot(request);
    // Roots are compared as exact strings, so a difference in case or a trailing slash counts as a
    // mismatch. Only a mismatch from a remote client gets the different-deployment reply.
    if (expected.empty() || root == expected) return true;
    if (request.clientAddress.IsLoopback()) {
        request.log.Log("Local client appears to have mismatched root server URL, allowing registration anyway.");
        return true;
    }
    SendDifferentDeploymentReply(request.writer);
    return false;
}

// Relays forward with exactly "KVRRelay"; its first eight characters decide, in any case.
bool IsRelayUserAgent(const std::optional<std::string>& userAgent) {
    return userAgent && Ascii::StartsWithIgnoringCase(*userAgent, kRelayUserAgent);
}

bool IsThisMachine(const IPAddress& address) {
    // Unspecified and loopback addresses are taken as this machine at once, without listing
    // adapters.
    if (address.IsZero() || address.IsLoopback()) return true;
    IPAddress unmapped = address;
    unmapped.UnmapIPv4();
    if (!unmapped.IsIPv6() && unmapped.Bytes()[12] == 127) return true;  // IPv4 is kept in the last four bytes
    // Each adapter address is unmapped as well, so an IPv4 address matches its IPv4-mapped form. A
    // failure to list the adapters is ignored, and the address then counts as another machine.
    try {
        for (const PosixPlatform::AdapterAddress& adapter : PosixPlatform::ListAdapterAddresses(AF_UNSPEC)) {
            IPAddress own(reinterpret_cast<const sockaddr*>(&adapter.address));
            own.UnmapIPv4();
            if (own == unmapped) return true;
        }
    } catch (const std::exception&) {
    }
    return false;
}

// Whether the parent URL leads back into this relay's own listener, so that a forward to it would
// come back as a registration and forward again. Only the host texts "localhost" and address
// literals are judged; a name is taken to be another machine.
bool PointsAtOwnListener(const std::string& parentURL) {
    try {
        URLInfo url{ConstData(std::string_view(parentURL))};
        std::string_view scheme = url.GetScheme().View();
        // With no explicit port, 443 is assumed for https and 80 for any other scheme. A port
        // other than the listener's low 16 bits means the URL cannot lead back here.
        std::uint32_t port = url.HasPort() ? url.GetPort() : (scheme == "https" ? 443 : 80);
        if (port != (HTTPServerSettings("KVRRelay").port & 0xFFFF)) return false;
        std::string_view host = url.GetUnbracketedHost().View();
        if (host == "localhost") return true;
        IPAddress address = TryParseIPAddress(host);
        return address.IsValid() && IsThisMachine(address);
    } catch (const std::exception&) {
        return false;
    }
}

// No agent Server1 and no usable ParentRelayURL: there is nobody to ask.
bool HasNoParent(const std::string& agentServer, const ClientRegisterConfiguration& configuration) {
    if (!agentServer.empty()) return false;
    // A non-empty agent server, which is read only for loopback requests, counts as a parent by
    // itself. Otherwise ParentRelayURL must be set and must not point at this relay's own
    // listener.
    return !configuration.HasParentRelayURL() || PointsAtOwnListener(configuration.GetParentRelayURL());
}

// Step 6: the forward's parent fields, its adapter and the forward list's additions.
RegistrationForward PrepareForward(RegistrationRequest& request, bool loopback) {
    RegistrationRequestParameters& parameters = request.parameters;
    const ClientRegisterConfiguration& configuration = request.configuration;
    RegistrationForward forward;
    forward.fromRelay = IsRelayUserAgent(request.userAgent);
    forward.parentID = parameters.parentID;
    forward.isRelay = parameters.isRelay;
    forward.canHandleMVPings = parameters.canHandleMVPings;
    forward.clientAddress = request.clientAddress;
    NameValueList& list = parameters.forwardList;
    // Only a remote request that names no parent gets this relay as its parent. It receives the
    // relay's own computer ID, plus the child limits that are above 0. A loopback request keeps
    // parentID 0.
    if (forward.parentID == 0 && !loopback) {
        forward.parentID = configuration.GetParentRelayConfiguration().GetOwnComputerID();
        forward.parentAdded = true;
        AddPair(list, "ParentID", std::to_string(forward.parentID));
        if (configuration.GetMaxChildCount() > 0)
            AddPair(list, "MaxChildren", std::to_string(configuration.GetMaxChildCount()));
        if (configuration.GetMaxChildRelayCount() > 0)
            AddPair(list, "MaxRelayChildren", std::to_string(configuration.GetMaxChildRelayCount()));
    }
    // The selected adapter is always stored in the forward. A loopback request passes all of its
    // adapter texts on unchanged, while a remote one passes only the selected adapter,
    // reformatted.
    forward.adapter = SelectWoLAdapter(request.clientAddress, parameters.adapters);
    if (loopback) {
        for (const std::string& text : parameters.adapters) AddPair(list, "AdapterInfo", text);
    } else if (forward.adapter) {
        AddPair(list, "AdapterInfo", std::string(FormatWakeOnLANAdapter(*forward.adapter).View()));
    }
    return forward;
}

Event& StopEventOf(RegistrationRequest& request) {
    // The request's own stop event takes priority. Without one, the process-wide stop event is
    // what breaks off the forward.
    return request.stopEvent ? *request.stopEvent : ProcessStopEvent();
}

// A loopback registration that brings a new parent: forwarded there, under the gate, and the parent
// settings moved to it once the parent has answered.
bool TakeOverNewParent(RegistrationRequest& request, RegistrationForward forward, const std::string& parentURL,
                       const std::string& agentServer) {
    // The forward keeps the path of the configured parent URL but goes to the agent server named
    // for the loopback client.
    URLInfo parent{ConstData(std::string_view(parentURL))};
    forward.url = agentServer + std::string(parent.GetPath().View());
    // The flag is checked and raised under the registration lock, so two takeovers cannot both
    // begin. The gate keeps the flag up until this function returns, which covers the whole
    // forward.
    CriticalSectionLock lock = LockCriticalSection(ClientRegistrationLock());
    if (RegistrationUpdateInProgress().load()) {
        // The gate was checked on the way in: another takeover began in between.
        LogRequirementFailure(__FILE__, __LINE__, "!RegistrationUpdateInProgress");
        SendPlain(request, kTakeoverInProgress);
        return false;
    }
    MakeFlagTrueInScope gate(RegistrationUpdateInProgress());
    // The IsRelay pair must be added before the query is encoded, because the query is built from
    // the forward list.
    AddPair(request.parameters.forwardList, "IsRelay", "1");
    forward.isRelay = true;
    forward.query = EncodeNameValueList(request.parameters.forwardList);
    bool answered =
        ForwardRegisterMe(request.writer, forward, request.configuration, request.list, StopEventOf(request));
    // Parent URLs are rewritten only when the new parent answered. On failure the old parent
    // settings stay as they are.
    if (answered) RewriteParentURLs(agentServer);
    return answered;
}

}  // namespace

std::atomic<bool>& RegistrationUpdateInProgress() {
    // A function-local static gives a single flag for the whole process, created on first use.
    static std::atomic<bool> inProgress{false};
    return inProgress;
}

bool HandleRegistration(RegistrationRequest& request) {
    const ClientRegisterConfiguration& configuration = request.configuration;
    bool loopback = request.clientAddress.IsLoopback();
    if (RegistrationUpdateInProgress().load()) {
        SendPlain(request, kUpdatingParent);
        return false;
    }
    if (VersionTooLow(request.parameters.minRelayVersion)) {
        SendRelayVersionTooLowReply(request.writer);
        return false;
    }
    if (OverHopLimits(request)) {
        SendHopLimitReply(request.writer, configuration.GetMinHopEstimateLimit(),
                          configuration.GetMaxHopEstimateLimit());
        return false;
    }
    if (!PassesDeploymentCheck(request)) return false;

    // For remote requests the agent server stays empty, so only a loopback request can take the
    // takeover path.
    std::string agentServer = loopback ? configuration.GetParentRelayConfiguration().GetAgentServer() : "";
    if (HasNoParent(agentServer, configuration)) {
        LogRegistrationAlarm(RegistrationAlarm::NoParent,
                             "Registration refused: no parent relay configured (ParentRelayURL is unset or "
                             "points at this relay)");
        SendPlain(request, kNoParent);
        return false;
    }

    RegistrationForward forward = PrepareForward(request, loopback);
    std::string parentURL = configuration.GetParentRelayURL();
    // The forward is moved because it is not used again after this call.
    if (!agentServer.empty()) return TakeOverNewParent(request, std::move(forward), parentURL, agentServer);
    forward.url = parentURL;
    forward.query = EncodeNameValueList(request.parameters.forwardList);
    // The answer is whether the parent replied; any reply to the client is written by
    // ForwardRegisterMe through the writer.
    return ForwardRegisterMe(request.writer, forward, configuration, request.list, StopEventOf(request));
}

void ServeVersion(RegistrationRequest& request) {
    // When no gather URL function is set, the version page is given an empty URL.
    SendVersionPage(request.writer, request.siteGatherURL ? request.siteGatherURL() : std::string());
}
