/*
 * Fetches a download target into its cache location, trying cheap local copies before the network.
 * Download runs on the caller's thread and only does the hash-index look-up. On a miss it hands
 * the target to a worker on the given thread group. The worker tries a SHA-1 look-up after the
 * index is regenerated, and then each source in turn. The shared hash index and the stop event
 * link the two threads, and a StopRequest thrown anywhere on the worker becomes a suspended
 * report.
 */
#include "relay/download/fetching/relay_downloader.h"

#include <exception>
#include <optional>
#include <string>

#include "foundation/file_operations.h"
#include "foundation/log_manager.h"
#include "relay/download/fetching/download_source_sequence.h"
#include "relay/download/fetching/source_transfer.h"
#include "relay/download/store/download_state.h"
#include "relay/service/parent_relay_configuration.h"

namespace {

// The active-downloads folder is made once at start; should it have gone, the copy makes it again.
bool CopyFound(const std::optional<FileLocation>& found, const FileLocation& location) {
    // An empty look-up result is a plain miss and touches nothing on disk.
    if (!found) return false;
    try {
        // Any exception from the folder making or the copy counts as a miss, not a failure, so the
        // caller goes on to its next look-up or to the network.
        WriteMakingFolderAgain(GetContainingFolder(location), [&] { CopyPath(*found, location); });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Every failure this file reports is of the Generic kind, carrying the exception's text as its
// message.
DownloadError GenericError(std::string message) { return DownloadError{DownloadErrorKind::Generic, std::move(message)}; }

}  // namespace

// The hash index is owned here and gets the same stop event that the worker checks; the other
// three references are only kept.
RelayDownloader::RelayDownloader(const DownloadSettingsProvider& settings, DownloadCompletionReports& reports,
                                 const HashIndexOptions& hashIndexOptions, Event& stopEvent)
    : m_settings(settings),
      m_reports(reports),
      m_stopEvent(stopEvent),
      m_hashIndex(hashIndexOptions, stopEvent) {}

// The look-up runs on the work-pass thread, so it never waits for the indexer: that is the worker's.
bool RelayDownloader::CopyFromHashIndex(const DownloadRequestTarget& target, const FileLocation& location) {
    try {
        // The URL look-up runs when the target has no SHA-1 or the SHA-1 copy gives nothing. For
        // example, a target with both whose SHA-1 file fails to copy still gets a URL look-up.
        if (target.GetSha1() && CopyFound(m_hashIndex.FindBySha1(*target.GetSha1()), location)) return true;
        return target.GetURL() && CopyFound(m_hashIndex.FindByUrl(*target.GetURL()), location);
    } catch (const std::exception&) {
        // A throwing look-up is treated as a miss, so Download still goes on to start a worker.
        return false;
    }
}

void RelayDownloader::Download(const DownloadRequestTarget& target, const FileLocation& location,
                               ThreadGroup& threads, ThreadInterruptor& interruptor) {
    // A hit is reported here on the calling thread, and no worker is started.
    if (CopyFromHashIndex(target, location)) {
        m_reports.ReportSuccess(target);
        return;
    }
    try {
        // The target and location are copied into the worker because it outlives this call; the
        // interruptor is taken by reference and must outlive the worker.
        threads.Start([this, target, location, &interruptor] { DownloadWorker(target, location, interruptor); });
    } catch (const std::exception& error) {
        KVR_LOG("critical") << "Unable to start a download worker: " << error.what();
        // Only the log keeps the cause; no report is made for the target, and the caller gets
        // DownloadNotStarted.
        throw DownloadNotStarted();
    }
}

// Every way out reports exactly once. A stop, whenever it comes, leaves the target suspended: it is
// started again once the relay runs on, without spending one of its retries.
void RelayDownloader::DownloadWorker(const DownloadRequestTarget& target, const FileLocation& location,
                                     ThreadInterruptor& interruptor) {
    try {
        // Regeneration is tried here on the worker and not in Download, because it may wait on the
        // indexer.
        if (CopyAfterRegeneration(target, location)) {
            m_reports.ReportSuccess(target);
            return;
        }
        // TrySources makes its own success or failure report; only exceptions that escape it are
        // reported below.
        TrySources(target, location, interruptor);
    } catch (const StopRequest&) {
        m_reports.ReportSuspended(target);
    } catch (const std::exception& error) {
        m_reports.ReportFailure(target, GenericError(error.what()));
    } catch (...) {
        // An exception that is no std::exception still yields a failure report.
        m_reports.ReportFailure(target, GenericError("No diagnostic message available"));
    }
}

bool RelayDownloader::CopyAfterRegeneration(const DownloadRequestTarget& target, const FileLocation& location) {
    // Only a SHA-1 look-up follows regeneration; a target without a SHA-1 goes straight to its
    // sources.
    if (!target.GetSha1()) return false;
    const bool found = CopyFound(m_hashIndex.RegenerateAndFindBySha1(*target.GetSha1()), location);
    // A miss while the stop event is set becomes a stop, so a regeneration cut short never looks
    // like a miss. A hit is kept even then.
    if (!found && m_stopEvent.IsSetWithoutWaiting()) throw StopRequest();
    return found;
}

void RelayDownloader::TrySources(const DownloadRequestTarget& target, const FileLocation& location,
                                 Interruptor& interruptor) {
    DownloadState state(m_settings);
    // Read once per worker and shared by every source's transfer.
    const ParentRelayConfiguration parent;
    const std::string server = parent.GetAgentServer();
    DownloadSourceSequence sources(target, m_settings,
                                   server.empty() ? std::nullopt : std::optional<std::string>(server));
    std::optional<DownloadError> lastError;
    for (; !sources.IsExhausted(); sources.Next()) {
        // Checked before each source, so a stop between two sources suspends the target instead of
        // failing it.
        if (m_stopEvent.IsSetWithoutWaiting()) throw StopRequest();
        interruptor.CheckForInterruption();
        try {
            TransferFromSource({
                .target = target,
                .url = sources.Current(),
                .progressFile = location,
                .settings = m_settings,
                .parent = parent,
                .state = state,
                .interruptor = interruptor,
                .stopEvent = m_stopEvent,
            });
            m_reports.ReportSuccess(target);
            return;
        } catch (const StopRequest&) {
            // Rethrown before the std::exception handler can turn the stop into a failed source.
            throw;
        } catch (const std::exception& error) {
            lastError = GenericError(error.what());
        }
        // Each failed source is logged as it happens, with its URL.
        KVR_LOG("debug") << "Download from " << sources.Current() << " failed: " << lastError->message;
    }
    // lastError is empty only when the sequence was exhausted from the start.
    m_reports.ReportFailure(target, lastError.value_or(GenericError("Unknown failure")));
}
