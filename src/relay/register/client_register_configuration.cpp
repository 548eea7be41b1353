/*
 * Exposes the relay's client-register settings, read from the "ClientRegister" section for a given
 * component, and turns some of them into values with fallbacks. The constructor binds each setting
 * member to its name and default, and the getters combine settings: the ping port falls back to
 * the UDP message port, the parent relay URL falls back to a loopback constant, and the
 * replication server list falls back to a file beside the registration list. Only the registration
 * list location and DebugOut are read as kMachineSetting; every other setting is read as
 * kNamedSetting.
 */
#include "relay/register/client_register_configuration.h"

#include <string>

namespace {

// Every setting of this class is read from this one section; only the value name and the default
// differ.
constexpr const char* kSection = "ClientRegister";

// This machine's own client-register plug-in, on the relay's default port.
constexpr const char* kDefaultParentRelayURL =
    "http://127.0.0.1:52311/cgi-bin/vtdaruravidu/clientregister.exe";
// In the working folder.
constexpr const char* kDefaultRegistrationListLocation = "registrationlist.txt";
// In the current folder, when the location is set empty.
constexpr const char* kRegistrationListFileName = "RegistrationList.txt";
constexpr const char* kReplicationServerListFileName = "ReplicationServerList.xml";

}  // namespace

// Each member is given the component name, the section, the value name and the default it takes
// when nothing is set. Settings whose default is nullptr have no default text.
ClientRegisterConfiguration::ClientRegisterConfiguration(const char* component)
    : m_pingRequestPort(kNamedSetting, component, kSection, "PingRequestPort", 0),
      m_udpMessagePort(kNamedSetting, component, kSection, "UDPMessagePort", 52311),
      m_parentRelayURL(kNamedSetting, component, kSection, "ParentRelayURL", nullptr),
      m_registrationListLocation(kMachineSetting, component, kSection, "RegistrationList Location",
                                 kDefaultRegistrationListLocation),
      m_replicationServerListLocation(kNamedSetting, component, kSection, "ReplicationServerList Location",
                                      nullptr),
      m_batchCount(kNamedSetting, component, kSection, "BatchCount", 100),
      m_batchDelay(kNamedSetting, component, kSection, "BatchDelay", 1000),
      m_registrationListWritePeriod(kNamedSetting, component, kSection, "RegistrationListWritePeriod", 300),
      m_debugOut(kMachineSetting, component, kSection, "DebugOut", nullptr),
      m_isDescendantExpirationAge(kNamedSetting, component, kSection, "IsDescendantExpirationAge", 259200),
      m_disableCollisionDetection(kNamedSetting, component, kSection, "DisableCollisionDetection", 0),
      m_maxRelayPathLength(kNamedSetting, component, kSection, "MaxRelayPathLength", 32),
      m_clientRegistrationExpirationPeriod(kNamedSetting, component, kSection,
                                           "ClientRegistrationExpirationPeriod", 1440),
      m_maxChildCount(kNamedSetting, component, kSection, "MaxChildCount", 0),
      m_maxChildRelayCount(kNamedSetting, component, kSection, "MaxChildRelayCount", 0),
      m_childCountTestPeriod(kNamedSetting, component, kSection, "ChildCountTestPeriod", 300),
      m_childRelayCountTestPeriod(kNamedSetting, component, kSection, "ChildRelayCountTestPeriod", 300),
      m_minHopEstimateLimit(kNamedSetting, component, kSection, "MinHopEstimateLimit", 0),
      m_maxHopEstimateLimit(kNamedSetting, component, kSection, "MaxHopEstimateLimit", 0),
      m_useRelayTreeForPings(kNamedSetting, component, kSection, "UseRelayTreeForPings", 1),
      m_disableChildUDPMessages(kNamedSetting, component, kSection, "DisableChildUDPMessages", 0),
      m_thisServerID(kNamedSetting, component, kSection, "ThisServerID", 0),
      m_pingRepetitionCount(kNamedSetting, component, kSection, "PingRepetitionCount", 1),
      m_permanentExpirationPeriodDays(kNamedSetting, component, kSection, "PermanentExpirationPeriodDays", 0),
      m_thisServerSequence(kNamedSetting, component, kSection, "ThisServerSequence", 0) {}

// A PingRequestPort of 0 means the ping port is the UDP message port. For example, if
// PingRequestPort is unset and UDPMessagePort is 52311, the result is 52311; if PingRequestPort is
// 5000, the result is 5000.
std::uint32_t ClientRegisterConfiguration::GetPingRequestPort() const {
    if (m_pingRequestPort.GetValue() != 0) return m_pingRequestPort.GetValue();
    return m_udpMessagePort.GetValue();
}

// Read without a default, so that HasParentRelayURL can tell an unset URL from the default.
std::string ClientRegisterConfiguration::GetParentRelayURL() const {
    // When HasParentRelayURL is false, the loopback constant is returned in place of the setting's
    // text.
    return HasParentRelayURL() ? m_parentRelayURL.GetText() : kDefaultParentRelayURL;
}

std::string ClientRegisterConfiguration::GetDebugOut() const {
    return m_debugOut.GetText();
}

// The setting's default is not empty, so this path returns "registrationlist.txt" resolved as
// given. Only a value that is explicitly set empty falls through to the file name in the current
// folder.
FileLocation ClientRegisterConfiguration::GetRegistrationListLocation() const {
    if (m_registrationListLocation.GetValue().Length() != 0)
        return FileLocation(m_registrationListLocation.GetValue().GetConstData());
    return GetCurrentDirectoryLocation().MakeChild(kRegistrationListFileName);
}

// The default location is a bare file name in the working folder: its folder is "." rather than a
// failure to find a parent.
FileLocation ClientRegisterConfiguration::GetReplicationServerListLocation() const {
    // A configured path is used as written. If it is empty, the file lands in the same folder as
    // the registration list, wherever that was configured. For example, if the list is
    // "data/reg.txt", this gives "data/ReplicationServerList.xml".
    if (m_replicationServerListLocation.GetValue().Length() != 0)
        return FileLocation(m_replicationServerListLocation.GetValue().GetConstData());
    return GetContainingFolder(GetRegistrationListLocation()).MakeChild(kReplicationServerListFileName);
}
