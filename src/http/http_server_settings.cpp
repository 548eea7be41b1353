/*
 * Builds the HTTP server's settings from named configuration values under the component's
 * "HTTPServer" section, each with its own default. The constructor reads the fixed fields once,
 * while the access-log getters read again on every call through the stored component name.
 */
#include "http/http_server_settings.h"

#include "base/time_value.h"
#include "settings/configuration_settings.h"

namespace {

constexpr const char* kSection = "HTTPServer";

// Answers the configured number, or `defaultValue` when the configuration gives none.
std::uint32_t ReadNumber(const char* component, const char* name, std::uint32_t defaultValue) {
    return ConfigurationNumber(kNamedSetting, component, kSection, name, defaultValue).GetValue();
}

// Copies the configured text into a std::string through its C string.
std::string ReadText(const char* component, const char* name, const char* defaultValue) {
    return ConfigurationString(kNamedSetting, component, kSection, name, defaultValue)
        .GetValue()
        .GetCString();
}

FileLocation ReadLocation(const char* component, const char* name, const char* defaultValue) {
    return FileLocation(ReadText(component, name, defaultValue).c_str());
}

// Seconds times one million cannot overflow 64 bits for any 32-bit setting.
std::int64_t ReadSeconds(const char* component, const char* name, std::uint32_t defaultSeconds) {
    // The cast comes before the multiplication, so the product is formed in 64 bits: a
    // "ReadTimeOut" of 60 becomes 60 * kMicrosecondsPerSecond.
    return static_cast<std::int64_t>(ReadNumber(component, name, defaultSeconds)) * kMicrosecondsPerSecond;
}

}  // namespace

FileLocation ReadServerRootPath(const char* component) {
    return ReadLocation(component, "ServerRootPath", "wwwroot");
}

// A flag is true for any nonzero value. "DynamicThrottlePercentage" is divided by 100.0, so 25
// gives 0.25.
HTTPServerSettings::HTTPServerSettings(const char* component)
    : port(ReadNumber(component, "PortNumber", 52311)),
      maxConnections(ReadNumber(component, "MaxConnections", 2048)),
      hostName(ReadText(component, "HostName", "")),
      logFilePath(ReadLocation(component, "LogFilePath", "logfile.txt")),
      logFileSizeLimit(ReadNumber(component, "LogFileSizeLimit", 0x3200000)),
      maxRequestLineLength(ReadNumber(component, "MaxRequestLineLength", 0x8000)),
      readTimeOut(ReadSeconds(component, "ReadTimeOut", 60)),
      headTimeOut(ReadSeconds(component, "RequestHeadTimeOut", 0)),
      minimumBodyBytesPerSecond(ReadNumber(component, "MinRequestBodyBytesPerSecond", 1024)),
      writeTimeOut(ReadSeconds(component, "WriteTimeOut", 300)),
      serverRootPath(ReadServerRootPath(component)),
      throttleKBPS(ReadNumber(component, "ThrottleKBPS", 0)),
      useTLS(ReadNumber(component, "UseSSLFlag", 0) != 0),
      certificateFilePath(ReadLocation(component, "SSLCertificateFilePath", "certfile.pem")),
      dynamicThrottleEnabled(ReadNumber(component, "DynamicThrottleEnabled", 0) != 0),
      dynamicThrottleMaxKBPS(ReadNumber(component, "DynamicThrottleMaxKBPS", 0)),
      dynamicThrottleMinKBPS(ReadNumber(component, "DynamicThrottleMinKBPS", 0)),
      dynamicThrottleFraction(ReadNumber(component, "DynamicThrottlePercentage", 0) / 100.0),
      m_component(component) {}

// Read from `m_component` at each call, so a changed directory is seen at the next call. The empty
// default means no access log.
FileLocation HTTPServerSettings::AccessLogDirectory() const {
    return ReadLocation(m_component.c_str(), "HttpLogDirectoryPath", "");
}

std::uint32_t HTTPServerSettings::AccessLogExpirationDays() const {
    return ReadNumber(m_component.c_str(), "HttpLogExpirationDays", 3);
}

std::uint32_t HTTPServerSettings::Verbose() const {
    // Takes no part of `m_component`: it always reads component "KVRRelay", section "Log".
    return ConfigurationNumber(kNamedSetting, "KVRRelay", "Log", "Verbose", 0).GetValue();
}
