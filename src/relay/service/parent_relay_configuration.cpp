/*
 * Gathers the relay's settings for reaching its parent: proxy user, password, server and port, the
 * IP address family choice, the agent's server entry and the agent's computer identifier, each
 * held by a settings reader built in the constructor. The address family is parsed only once, in
 * the constructor, from the family setting's value, so that setting must be constructed before
 * m_addressFamily. The getters return the readers' texts, and MakeHTTPClientSession puts the proxy
 * values and the parsed family into a session.
 */
#include "relay/service/parent_relay_configuration.h"

#include "net/socket_system.h"

namespace {

constexpr int kAgentNamedSetting = 3;
constexpr const char* kComponent = "Daruravidu Server";
constexpr const char* kSection = "ClientRegister";
// Port used when the ProxyPort setting gives none.
constexpr std::uint32_t kDefaultProxyPort = 80;

}  // namespace

ParentRelayConfiguration::ParentRelayConfiguration()
    : m_proxyUser(kNamedSetting, kComponent, kSection, "ProxyUser", nullptr),
      m_proxyPassword(kNamedSetting, kComponent, kSection, "ProxyPass", nullptr),
      m_proxyServer(kNamedSetting, kComponent, kSection, "ProxyServer", nullptr),
      m_proxyPort(kNamedSetting, kComponent, kSection, "ProxyPort", kDefaultProxyPort),
      m_addressFamilySetting(kNamedSetting, kComponent, kSection, "IPCommunicationFamily", nullptr),
      m_agentServer(kAgentNamedSetting, "Relay", "Control", "Server1", nullptr),
      m_computerID(kMachineSetting, "DaruraviduClient", "GlobalOptions", "ComputerID", 0),
      m_computerID64(kMachineSetting, "DaruraviduClient", "GlobalOptions", "ComputerID", 0),
      m_addressFamily(ParseAddressFamilyChoice(m_addressFamilySetting.GetValue().GetConstData().View())) {}

std::string ParentRelayConfiguration::GetProxyUser() const {
    return m_proxyUser.GetText();
}

std::string ParentRelayConfiguration::GetProxyPassword() const {
    return m_proxyPassword.GetText();
}

std::string ParentRelayConfiguration::GetProxyServer() const {
    return m_proxyServer.GetText();
}

std::string ParentRelayConfiguration::GetAddressFamilySetting() const {
    return m_addressFamilySetting.GetText();
}

std::string ParentRelayConfiguration::GetAgentServer() const {
    return m_agentServer.GetText();
}

// The agent stores its identifier as a DWORD, or as an 8-byte binary once it no longer fits 32 bits;
// each reader takes only its own type, so at most one of the two is not 0.
std::uint64_t ParentRelayConfiguration::GetOwnComputerID() const {
    if (m_computerID.GetValue() != 0) return m_computerID.GetValue();
    return m_computerID64.GetValue();
}

// Both readers are reloaded before choosing. Reloading only the 64-bit one would let a stale
// nonzero DWORD keep winning after the identifier moved to the 8-byte form.
std::uint64_t ParentRelayConfiguration::ReloadOwnComputerID() {
    m_computerID.Reload();
    m_computerID64.Reload();
    return GetOwnComputerID();
}

// The port is cast to 16 bits, so a stored 65616 would reach the session as 80.
HTTPClientSession ParentRelayConfiguration::MakeHTTPClientSession() const {
    return HTTPClientSession(GetProxyUser(), GetProxyPassword(), std::string(), std::string(), std::string(),
                             GetProxyServer(), static_cast<std::uint16_t>(GetProxyPort()), false,
                             m_addressFamily);
}
