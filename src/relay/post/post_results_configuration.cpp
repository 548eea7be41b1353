/*
 * Reads the PostResults settings, the machine ones under the server component and the named ones
 * under the relay component, and turns them into folders, limits and microsecond timeouts.
 * PostResultsConfiguration keeps the results buffer folder and the numberings that name buffer,
 * forwarding and raw carbon copy files. It also keeps the decryption keys, reloaded whenever their
 * watched folder changes, and the encryption certificate, reloaded once it is older than
 * kCertificateLifetime. Both are shared under m_lock. Most getters read their setting on every
 * call; the request timeout and the buffer folder are read once, in the constructor.
 */
#include "relay/post/post_results_configuration.h"

#include "base/time_value.h"
#include "crypto/certificates.h"
#include "crypto/client_masthead_watcher.h"
#include "crypto/encryption_keys.h"
#include "foundation/file_operations.h"
#include "foundation/log_manager.h"
#include "relay/service/gather_options_manager.h"
#include "settings/configuration_settings.h"

namespace {

// HKLM "Software\Veltra\Daruravidu Server\PostResults".
constexpr const char* kMachineComponent = "Daruravidu Server";
// The named settings "_KVRRelay_PostResults_<name>".
constexpr const char* kNamedComponent = "KVRRelay";
constexpr const char* kSection = "PostResults";

constexpr SettingNumber kBufferDirectoryMaxSize{kMachineSetting, kMachineComponent, kSection,
                                                "BufferDirectoryMaxSize", 3'145'728};
constexpr SettingNumber kBufferDirectoryMaxCount{kMachineSetting, kMachineComponent, kSection,
                                                 "BufferDirectoryMaxCount", 10'000};
constexpr SettingNumber kTimeoutSeconds{kMachineSetting, kMachineComponent, kSection, "TimeoutSeconds", 300};
constexpr SettingText kCarbonCopyPath{kMachineSetting, kMachineComponent, kSection, "CarbonCopyPath", ""};
constexpr SettingNumber kResultTimeLimitSeconds{kNamedSetting, kNamedComponent, kSection, "ResultTimeLimit",
                                                3};
constexpr SettingNumber kResultSizeLimit{kNamedSetting, kNamedComponent, kSection, "ResultSizeLimit",
                                         1'048'576};
constexpr SettingText kParentRelayURL{kNamedSetting, kNamedComponent, kSection, "ParentRelayURL", ""};
constexpr SettingNumber kPostTimeoutSeconds{kNamedSetting, kNamedComponent, kSection, "PostTimeoutSeconds",
                                            600};
constexpr SettingText kRawCarbonCopyPath{kNamedSetting, kNamedComponent, kSection, "RawCarbonCopyPath", ""};

constexpr const char* kForwardingBufferFolder = "ForwardingBufferDir";
constexpr const char* kTemporaryFolder = "TemporaryDir";
constexpr const char* kRejectedFolder = "RejectedDir";

// An empty path means no folder, so a carbon copy setting left at "" turns that copy off.
OptionalFileLocation FolderOrNone(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return FileLocation(text.c_str());
}

X509Holder ReadAgentEncryptionCertificate() {
    return GetClientMastheadWatcher().GetEncryptionCertificate();
}

}  // namespace

std::uint64_t GetBufferDirectoryMaxSize() {
    return ReadSetting(kBufferDirectoryMaxSize);
}

std::uint64_t GetBufferDirectoryMaxCount() {
    return ReadSetting(kBufferDirectoryMaxCount);
}

FileLocation PostResultsSettings::ForwardingBufferDirectory(const FileLocation& resultsBufferDirectory) {
    return resultsBufferDirectory.MakeChild(kForwardingBufferFolder);
}

std::int64_t PostResultsSettings::RequestTimeout() {
    // The setting is widened to 64 bits before the multiplication, so large values do not
    // overflow; the default 300 gives 300'000'000 microseconds.
    return std::int64_t{ReadSetting(kTimeoutSeconds)} * kMicrosecondsPerSecond;
}

OptionalFileLocation PostResultsSettings::CarbonCopyDirectory() {
    return FolderOrNone(ReadSetting(kCarbonCopyPath));
}

std::int64_t PostResultsSettings::ResultTimeLimit() {
    return std::int64_t{ReadSetting(kResultTimeLimitSeconds)} * kMicrosecondsPerSecond;
}

std::uint64_t PostResultsSettings::ResultSizeLimit() {
    return ReadSetting(kResultSizeLimit);
}

std::string PostResultsSettings::ParentRelayURL() {
    return ReadSetting(kParentRelayURL);
}

std::int64_t PostResultsSettings::PostTimeout() {
    return std::int64_t{ReadSetting(kPostTimeoutSeconds)} * kMicrosecondsPerSecond;
}

OptionalFileLocation PostResultsSettings::RawCarbonCopyDirectory() {
    return FolderOrNone(ReadSetting(kRawCarbonCopyPath));
}

// Without a certificate source, the agent certificate comes from the client masthead watcher.
PostResultsConfiguration::PostResultsConfiguration(CertificateSource certificateSource)
    : m_resultsBufferDirectory(GatherOptionsManager().GetResultsBufferDirectory()),
      m_bufferNumbering(m_resultsBufferDirectory),
      m_forwardingNumbering(PostResultsSettings::ForwardingBufferDirectory(m_resultsBufferDirectory)),
      m_certificateSource(certificateSource ? std::move(certificateSource)
                                            : CertificateSource(ReadAgentEncryptionCertificate)),
      m_requestTimeout(PostResultsSettings::RequestTimeout()) {
    // The carbon copy and rejected folders are scanned into the numberings so that new numbers
    // skip names already there. This is done only once, so a carbon copy folder named later is not
    // scanned.
    if (const OptionalFileLocation carbonCopies = GetCarbonCopyDirectory())
        m_bufferNumbering.Scan(*carbonCopies);
    m_forwardingNumbering.Scan(GetRejectedDirectory());
    // The reloads change the keys, their watch and the certificate, which the getters read under
    // the same lock.
    CriticalSectionGuard guard(m_lock);
    ReloadDecryptionKeys();
    ReloadEncryptionCertificate();
}

FileLocation PostResultsConfiguration::GetTemporaryDirectory() {
    return m_resultsBufferDirectory.MakeChild(kTemporaryFolder);
}

FileLocation PostResultsConfiguration::GetBufferDirectory() {
    return m_resultsBufferDirectory;
}

FileLocation PostResultsConfiguration::GetForwardingBufferDirectory() {
    return m_forwardingNumbering.GetLocation();
}

FileLocation PostResultsConfiguration::GetRejectedDirectory() {
    return m_resultsBufferDirectory.MakeChild(kRejectedFolder);
}

OptionalFileLocation PostResultsConfiguration::GetCarbonCopyDirectory() {
    return PostResultsSettings::CarbonCopyDirectory();
}

OptionalFileLocation PostResultsConfiguration::GetRawCarbonCopyDirectory() {
    return PostResultsSettings::RawCarbonCopyDirectory();
}

FileLocation PostResultsConfiguration::GetNextBufferFile() {
    return m_bufferNumbering.NextFile();
}

FileLocation PostResultsConfiguration::GetNextForwardingFile() {
    return m_forwardingNumbering.NextFile();
}

// A folder named while the relay runs may not exist yet: it is made with its numbering.
OptionalFileLocation PostResultsConfiguration::GetNextRawCarbonCopyFile() {
    const OptionalFileLocation directory = GetRawCarbonCopyDirectory();
    CriticalSectionGuard guard(m_lock);
    // Dropping the numbering when the setting is cleared means a folder named again later is
    // created and numbered afresh.
    if (!directory) {
        m_rawCarbonCopyNumbering.reset();
        return std::nullopt;
    }
    // Once made, the numbering keeps the folder it was made with.
    if (!m_rawCarbonCopyNumbering) {
        CreateDirectoryTree(*directory);
        m_rawCarbonCopyNumbering = std::make_unique<NumberedFileDirectory>(*directory);
    }
    return m_rawCarbonCopyNumbering->NextFile();
}

std::int64_t PostResultsConfiguration::GetResultTimeLimit() {
    return PostResultsSettings::ResultTimeLimit();
}

std::uint64_t PostResultsConfiguration::GetResultSizeLimit() {
    return PostResultsSettings::ResultSizeLimit();
}

std::string PostResultsConfiguration::GetParentRelayURL() {
    return PostResultsSettings::ParentRelayURL();
}

std::int64_t PostResultsConfiguration::GetPostTimeout() {
    return PostResultsSettings::PostTimeout();
}

X509Holder PostResultsConfiguration::GetEncryptionCertificate() {
    CriticalSectionGuard guard(m_lock);
    // The keys are checked first because, with no decryption key, no certificate is given out. The
    // forwarder then stores the batch without encryption.
    ReloadDecryptionKeysIfChanged();
    if (m_keys.empty()) return {};
    // A reload that fails still restarts the age, so a failing source is tried at most once per
    // kCertificateLifetime, and the last certificate stays in use meanwhile.
    if (m_certificateAge.GetElapsed() > static_cast<std::uint64_t>(kCertificateLifetime))
        ReloadEncryptionCertificate();
    // A duplicate is returned so the caller's copy outlives a later reload that replaces
    // m_certificate.
    return m_certificate ? DuplicateX509(m_certificate.Get()) : X509Holder();
}

const EVP_CIPHER* PostResultsConfiguration::GetEnvelopeCipher() {
    // The envelope cipher is always AES-256 in CBC mode, whatever the certificate.
    return EVP_aes_256_cbc();
}

std::vector<CertificateAndKey> PostResultsConfiguration::GetDecryptionKeys() {
    CriticalSectionGuard guard(m_lock);
    ReloadDecryptionKeysIfChanged();
    // A copy is returned, so the caller may use it after the lock is released and while keys
    // reload.
    return m_keys;
}

// A reload whose watch could not be made (no descriptor left, the folder gone meanwhile) left none:
// the next use tries again rather than poll a watch that is not there.
void PostResultsConfiguration::ReloadDecryptionKeysIfChanged() {
    if (!m_keysDirectoryWatch || m_keysDirectoryWatch->Poll()) ReloadDecryptionKeys();
}

// The watch starts before the keys are read, so a key file added while they are read is read again at
// the next use.
void PostResultsConfiguration::ReloadDecryptionKeys() {
    const FileLocation directory = GetEncryptionKeysDirectory();
    // An empty keys location throws before any folder is created or watched.
    if (directory.IsEmpty()) throw EmptyFileLocationError();
    // The folder is created so the watch and the load have something to open on a first run.
    CreateDirectoryTree(directory);
    m_keysDirectoryWatch.emplace(directory);
    // Clearing first drops keys whose files were removed; a load that throws part way leaves only
    // the keys read so far.
    m_keys.clear();
    LoadEncryptionKeys(m_keys, directory);
}

void PostResultsConfiguration::ReloadEncryptionCertificate() {
    try {
        // A failed load is logged, not thrown, so construction and GetEncryptionCertificate go on
        // with the previous certificate.
        m_certificate = m_certificateSource();
    } catch (const std::exception& error) {
        KVR_LOG("critical") << "Unable to load encryption certificate from action masthead: " << error.what();
    } catch (...) {
        KVR_LOG("critical") << "Unable to load encryption certificate from action masthead: "
                            << CurrentExceptionText();
    }
    m_certificateAge.Reset();
    m_certificateAge.Start();
}
