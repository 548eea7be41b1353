/*
 * Keeps a registry of download programs per URL protocol and runs them for the download manager.
 * AddToBatch files each target under its URL's scheme with a fresh download ID; StartBatches then
 * turns each protocol's batch into one process entry in m_processes, keyed by a new process ID,
 * and starts the registered program. Programs answer through JSON files in the private inbox
 * folder, which ProcessPluginFile reads to add or remove a program or to apply a status. Each
 * outcome goes to m_reports and takes the download out of its entry. MarkDeadPlugins and then
 * SweepDeadPlugins fail whatever a program left unreported when it exited.
 */
#include "relay/download/external_programs/download_plugin_manager.h"

#include <utility>

#include "base/const_data.h"
#include "formats/json_parser.h"
#include "foundation/clocks.h"
#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "foundation/log_manager.h"
#include "net/url_info.h"
#include "platform/trusted_program.h"
#include "relay/service/gather_options_manager.h"

namespace {

// The errors of the outcomes that have no text of their own: a program that ended leaving a download
// unnamed, a protocol removed before its batch started, a failure reported without an "error".
constexpr const char* kExitedUnexpectedly = "The download plugin exited unexpectedly";
constexpr const char* kProgramDeleted = "The download plugin has been deleted.";
constexpr const char* kNoErrorSpecified = "No error specified";

// Returns the folder so it can be the first member initializer: the folder exists with its mode
// set before the registry or any program uses it.
FileLocation PrivateFolder(const FileLocation& folder) {
    CreateDirectoryTree(folder);
    SetPathPermissions(folder, GatherOptionsManager::kInboxFolderMode);
    return folder;
}

// The scheme of the URL, or "" when it has none.
std::string ProtocolOf(const std::string& url) {
    // A URL without a scheme, or a target without a URL, maps to "", so all such targets share one
    // batch whose program lookup uses "".
    const URLInfo info{ConstData(url)};
    return info.HasScheme() ? StringFromConstData(info.GetScheme()) : std::string();
}

std::string ProtocolOf(const DownloadRequestTarget& target) {
    return target.GetURL() ? ProtocolOf(*target.GetURL()) : std::string();
}

DownloadError GenericError(std::string text) {
    return DownloadError{DownloadErrorKind::Generic, std::move(text)};
}

// Only regular files are read. A link could lead anywhere, so it is refused here; the file reader
// refuses a FIFO or a device without opening it for good (no read that could block the loop).
void RequireRegularFile(const FileLocation& file) {
    const FileAttributes attributes(file);
    if (attributes.IsReparsePoint() || attributes.IsDirectory())
        throw NotARegularPluginFile("Not a regular file: " + file.GetPathString());
}

// Inside a handler: whether the exception in flight says that the text is no complete JSON document.
bool IsUnparsableText() {
    try {
        throw;
    } catch (const InvalidJSON&) {
        return true;
    } catch (const NoJSONValue&) {
        return true;
    } catch (const DataOverflow&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

DownloadPluginManager DownloadPluginManager::Open(const DownloadSettingsProvider& settings,
                                                  const FileLocation& inboxFolder,
                                                  DownloadCompletionReports& reports) {
    return DownloadPluginManager(settings, inboxFolder, reports);
}

DownloadPluginManager::DownloadPluginManager(const DownloadSettingsProvider& settings,
                                             const FileLocation& inboxFolder,
                                             DownloadCompletionReports& reports)
    : m_inboxFolder(PrivateFolder(inboxFolder)),
      m_reports(reports),
      m_registry(settings.GetDownloadPluginsDatabaseFile()),
      m_nextProcessID(static_cast<std::uint64_t>(GetCurrentUTCTime() / 1'000'000)) {}

DownloadPluginManager::~DownloadPluginManager() {
    // Unlike StopAll, destruction reports nothing: outstanding downloads are dropped without a
    // suspended or failed report.
    for (auto& [processID, entry] : m_processes) entry.Terminate();
    for (const auto& program : m_endingPrograms) program->Kill();
}

bool DownloadPluginManager::HasPluginForURL(const std::string& url) {
    const URLInfo info{ConstData(url)};
    // A URL with no scheme never has a program, so its target goes to the plain downloader.
    return info.HasScheme() && m_registry.FindProgram(StringFromConstData(info.GetScheme())).has_value();
}

void DownloadPluginManager::AddToBatch(const DownloadRequestTarget& target, const FileLocation& destination) {
    KVR_LOG("debug") << "DownloadPluginManager: Adding download to batch "
                     << downloadRequestTargetText(target);
    // Download IDs keep rising across batches, so within one manager a status message's ID names
    // one download only.
    const std::uint64_t downloadID = m_nextDownloadID++;
    m_batches[ProtocolOf(target)].emplace(downloadID, ProgramDownload{target, destination});
}

// The batches are taken out first: whatever happens to one protocol's batch, each download is
// reported or handed to a program once.
void DownloadPluginManager::StartBatches() {
    if (m_batches.empty()) return;
    KVR_LOG("debug") << "DownloadPluginManager: About to start plugins for batch of " << m_batches.size()
                     << " downloads";
    std::map<std::string, ProgramDownloads> batches = std::exchange(m_batches, {});
    for (auto& [protocol, downloads] : batches) StartBatch(protocol, std::move(downloads));
}

// A batch that cannot start leaves an entry without downloads or program; the next mark and sweep
// remove it.
void DownloadPluginManager::StartBatch(const std::string& protocol, ProgramDownloads downloads) {
    // The ID is used up even when the batch fails before an entry is made.
    const std::uint64_t processID = m_nextProcessID++;
    std::optional<std::string> program;
    try {
        program = m_registry.FindProgram(protocol);
    } catch (...) {
        ReportAllFailed(downloads, CurrentExceptionText());
        return;
    }
    if (!program) {
        ReportAllFailed(downloads, kProgramDeleted);
        return;
    }
    // The entry is placed in the map before Start, so a failed start still leaves it for the next
    // mark and sweep. The reports go out before the clear, so each download is reported once.
    DownloadPluginProcess& entry =
        m_processes.try_emplace(processID, processID, protocol, std::move(downloads)).first->second;
    try {
        entry.Start(*program, m_inboxFolder);
    } catch (...) {
        ReportAllFailed(entry.GetOutstandingDownloads(), CurrentExceptionText());
        entry.GetOutstandingDownloads().clear();
    }
}

void DownloadPluginManager::StopAll() {
    // Targets batched but not yet started are reported suspended too; no program ever held them.
    for (auto& [protocol, downloads] : std::exchange(m_batches, {})) ReportAllSuspended(downloads);
    for (auto entry = m_processes.begin(); entry != m_processes.end();) {
        entry->second.Terminate();
        ReportAllSuspended(entry->second.GetOutstandingDownloads());
        entry = m_processes.erase(entry);
    }
    // Programs that already sent their last status but had not yet exited are killed without any
    // report, since their downloads were all reported.
    for (const auto& program : std::exchange(m_endingPrograms, {})) program->Kill();
}

PluginFileResult DownloadPluginManager::ProcessPluginFile(const FileLocation& file) {
    RequireRegularFile(file);
    SharingPtr<JSONValue> document;
    try {
        document = ParseJSONFile(file);
    } catch (...) {
        // A parse failure on a file written too recently to count as settled
        // (kUnsettledMessageAge) is taken as a program still writing it, so the caller can try
        // again later. Any other failure, or an old unparsable file, is thrown.
        if (IsUnparsableText() && !HasSettled(FileItem(file).GetLastWriteTime(), kUnsettledMessageAge))
            return PluginFileResult::StillBeingWritten;
        throw;
    }
    const DownloadProgramMessage message = ReadDownloadProgramMessage(*document);
    switch (message.kind) {
        case DownloadProgramMessageKind::Add:
            AddProgram(message.protocol, message.location);
            break;
        case DownloadProgramMessageKind::Remove:
            RemoveProgram(message.protocol);
            break;
        case DownloadProgramMessageKind::Status:
            ApplyStatus(message);
            break;
        case DownloadProgramMessageKind::Unrecognized:
            KVR_LOG("debug") << "DownloadPluginManager: Unrecognized plugin message in inbox; discarding "
                             << file.GetPathString();
            break;
    }
    return PluginFileResult::Done;
}

void DownloadPluginManager::AddProgram(const std::string& protocol, const std::string& location) {
    try {
        // The trust check runs before the registry changes, so a refused program never becomes
        // findable. The refusal is thrown again with the protocol added to its text.
        PosixPlatform::RequireTrustedProgram(location);
    } catch (const PosixPlatform::UntrustedProgram& refusal) {
        throw PosixPlatform::UntrustedProgram("DownloadPluginManager: Refusing plugin for protocol: \"" +
                                              protocol + "\": " + refusal.what());
    }
    KVR_LOG("critical") << "DownloadPluginManager: Adding plugin for protocol: \"" << protocol
                        << "\" Plugin file: " << location;
    m_registry.SetProgram(protocol, location);
}

// Protocols compare byte for byte, as the registry does.
void DownloadPluginManager::RemoveProgram(const std::string& protocol) {
    KVR_LOG("critical") << "DownloadPluginManager: Removing plugin for protocol: " << protocol;
    // Running batches of the removed protocol end at once and report suspended before the registry
    // entry goes, so no later start finds the old program.
    for (auto entry = m_processes.begin(); entry != m_processes.end();) {
        if (entry->second.GetProtocol() != protocol) {
            ++entry;
            continue;
        }
        entry->second.Terminate();
        ReportAllSuspended(entry->second.GetOutstandingDownloads());
        entry = m_processes.erase(entry);
    }
    m_registry.RemoveProgram(protocol);
}

void DownloadPluginManager::ApplyStatus(const DownloadProgramMessage& message) {
    KVR_LOG("debug") << "DownloadPluginManager: received status update from plugin " << message.processID;
    const auto entry = m_processes.find(message.processID);
    // A status for an unknown process ID does nothing. That happens when its entry was removed,
    // stopped or swept, or when the file came from an earlier run.
    if (entry == m_processes.end()) return;
    ProgramDownloads& outstanding = entry->second.GetOutstandingDownloads();
    for (const DownloadProgramStatus& status : message.statuses) {
        const auto download = outstanding.find(status.downloadID);
        // Download IDs the entry no longer holds, such as a repeat in the same message or one
        // reported earlier, are skipped, so each download is reported once.
        if (download == outstanding.end()) continue;
        if (status.success)
            m_reports.ReportSuccess(download->second.target);
        else
            m_reports.ReportFailure(download->second.target,
                                    GenericError(status.error.value_or(kNoErrorSpecified)));
        outstanding.erase(download);
    }
    // With nothing outstanding, the entry goes even while its program still runs; RemoveEntry
    // keeps such a program in m_endingPrograms.
    if (outstanding.empty()) RemoveEntry(entry);
}

void DownloadPluginManager::MarkDeadPlugins() {
    for (auto& [processID, entry] : m_processes)
        if (!entry.IsRunning()) entry.MarkDead();
    // Programs whose entries were removed are forgotten once they exit.
    std::erase_if(m_endingPrograms, [](const auto& program) { return !program->IsRunning(); });
}

void DownloadPluginManager::SweepDeadPlugins() {
    for (auto entry = m_processes.begin(); entry != m_processes.end();) {
        if (!entry->second.IsDead()) {
            ++entry;
            continue;
        }
        // Every download a dead program never reported fails with the same generic text.
        ReportAllFailed(entry->second.GetOutstandingDownloads(), kExitedUnexpectedly);
        entry = m_processes.erase(entry);
    }
}

void DownloadPluginManager::ReportAllFailed(const ProgramDownloads& downloads, const std::string& text) {
    for (const auto& [downloadID, download] : downloads)
        m_reports.ReportFailure(download.target, GenericError(text));
}

void DownloadPluginManager::ReportAllSuspended(const ProgramDownloads& downloads) {
    for (const auto& [downloadID, download] : downloads) m_reports.ReportSuspended(download.target);
}

void DownloadPluginManager::RemoveEntry(Processes::iterator entry) {
    // The program is copied into m_endingPrograms before the erase, which also destroys the
    // reference; the shared pointer keeps the process object alive so a later sweep or StopAll can
    // check or kill it.
    const std::shared_ptr<PosixPlatform::StartedChildProcess>& program = entry->second.GetProgram();
    if (program && program->IsRunning()) m_endingPrograms.push_back(program);
    m_processes.erase(entry);
}
