// The operations that change a site's gather status: queueing, gather outcomes, versions announced by
// the parent, the action-site epoch, archive loads and the status answer.
#include <algorithm>
#include <set>
#include <vector>

#include "base/character_classes.h"
#include "crypto/revocation_list_file.h"
#include "crypto/revocation_store.h"
#include "foundation/checksum_receiver.h"
#include "foundation/clocks.h"
#include "foundation/directory_iterator.h"
#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "foundation/interruptor.h"
#include "foundation/log_manager.h"
#include "foundation/temporary_files.h"
#include "foundation/time_text.h"
#include "net/url_info.h"
#include "relay/gather/many_version_list.h"
#include "relay/gather/site_url_info.h"
#include "relay/gather/state/gather_leftovers.h"
#include "relay/gather/state/gather_state.h"
#include "relay/gather/state/mirror_folder_names.h"
#include "relay/service/gather_options_manager.h"

namespace {

// Each is matched as a substring anywhere in the logged message, not as the whole text.
constexpr const char* kNotFoundFailures[] = {"http failure code 404", "location does not exist."};

// Compares calendar fields and the zone offset one by one. The same instant written with two
// different offsets therefore counts as a different epoch.
bool SameEpoch(const CalendarTime& a, const CalendarTime& b) {
    return a.date.year == b.date.year && a.date.month == b.date.month && a.date.day == b.date.day &&
           a.time.SecondsOfDay() == b.time.SecondsOfDay() && a.zone.seconds == b.zone.seconds;
}

std::string EpochText(const CalendarTime& epoch) {
    return std::string(FormatCalendarTime(epoch).View());
}

bool IsNotFoundFailure(const std::string& message) {
    return std::any_of(std::begin(kNotFoundFailures), std::end(kNotFoundFailures),
                       [&](const char* failure) { return message.find(failure) != std::string::npos; });
}

// True when the request named a nonzero version or the record holds any nonzero committed or
// expected value. A null record with an unset request gives false, which marks a first gather.
bool HadVersion(const SiteStatusRecord* record, const SiteVersion& requestedVersion) {
    if (requestedVersion.IsSet() && requestedVersion.GetValue() != 0) return true;
    return record != nullptr && (record->committedVersion != 0 || record->committedCRC != 0 ||
                                 record->expectedVersion != 0 || record->expectedCRC != 0);
}

// Only the requested version leaves the pending set; other pending versions stay, even though the
// status is set to Complete.
void MarkComplete(SiteStatusRecord& record, const SiteVersion& requestedVersion) {
    record.pendingVersions.erase(requestedVersion);
    record.status = GatherStatus::Complete;
    record.completedTime = GetCurrentUTCTime();
}

// A site pending for an archive: its unset version stands for the archive's outcome report.
void MarkArchivePending(SiteStatusRecord& record) {
    record.pendingVersions.insert(SiteVersion());
    record.status = GatherStatus::Pending;
    record.lastRequest = SiteGatherParams();
}

// An http or https URL with a host and a path beyond "/", of at most kMaxSiteURLLength bytes: a site
// URL gets a permanent id, a mirror folder and a gather of the parent, so nothing else may.
bool IsGatherableSiteURL(std::string_view url) {
    if (url.size() > GatherState::kMaxSiteURLLength) return false;
    const URLInfo info{ConstData(url)};
    if (!info.HasScheme() || !info.HasAuthority() || !info.HasPathStart()) return false;
    const std::string_view scheme = info.GetScheme().View();
    if (!Ascii::EqualIgnoringCase(scheme, "http") && !Ascii::EqualIgnoringCase(scheme, "https")) return false;
    return !info.GetHost().IsEmpty() && info.GetPath().Length() > 1;
}

}  // namespace

// Refuses a bad URL, or a URL not yet mapped once kMaxGatheredSites is reached; an already known
// URL still passes when the map is full. Both refusals, and an id of 0 from GetOrCreateGatherID,
// throw UnableToGenerateSiteID.
void GatherState::QueueSiteGatherRequest(std::string_view url, const SiteVersion& expectedVersion,
                                         std::uint32_t reserved) {
    Lock lock(m_lock);
    const bool refused = !IsGatherableSiteURL(url) ||
                         (m_gatherMap.GetGatherID(url) == 0 && m_gatherMap.SiteCount() >= kMaxGatheredSites);
    const std::uint32_t siteID = refused ? 0 : m_gatherMap.GetOrCreateGatherID(url);
    if (siteID == 0) {
        KVR_LOG("critical") << "Unable to create site id for URL: " << url;
        throw UnableToGenerateSiteID();
    }
    SiteGatherParams request{.siteID = siteID,
                             .expectedVersion = expectedVersion,
                             .siteURL = std::string(url),
                             .actionSiteEpoch = m_state.actionSiteEpoch,
                             .reserved = reserved};
    // An existing record lends its committed values for the gather to compare against. Its
    // lastRequestedTime is renewed here, which opens NewSiteVersion's pre-gather window.
    if (SiteStatusRecord* record = FindRecord(siteID)) {
        request.localVersion = record->committedVersion;
        request.localManyVersion = record->committedManyVersion;
        record->lastRequestedTime = GetCurrentUTCTime();
    }
    QueueSiteGatherRequestImplementation(request);
}

// Returns true when the request is queued or already covered by a pending or queued request.
// Returns false when it is dropped, either as an integral request for a many-version site or
// because the queue is full. NewSiteVersion inverts this result.
bool GatherState::QueueSiteGatherRequestImplementation(const SiteGatherParams& request) {
    const SiteVersion& version = request.expectedVersion;
    // Only a set, non-CRC version on a site that is not integral-version is refused; unset and CRC
    // versions pass.
    if (!SiteURLInfo(request.siteURL).IsIntegralVersionSite() && version.IsSet() && !version.IsCRC()) {
        KVR_LOG("debug") << "QueueSiteGatherRequestImplementation, Not Queued--Ignore Integral Version Requests For "
                            "ManyVersion Sites: "
                         << request.siteURL;
        return false;
    }
    SiteStatusRecord* record = FindRecord(request.siteID);
    // The pending check uses the set's ordering, while the queue check below uses
    // SiteVersion::Equals.
    if (record != nullptr && record->pendingVersions.count(version) != 0) {
        KVR_LOG("debug") << "QueueSiteGatherRequestImplementation, Not Queued--Gather Pending: " << request.siteURL
                         << " " << version.ToText();
        return true;
    }
    const bool queued = std::any_of(m_queue.begin(), m_queue.end(), [&](const SiteGatherParams& waiting) {
        return waiting.siteID == request.siteID && SiteVersion::Equals(waiting.expectedVersion, version);
    });
    if (queued) {
        KVR_LOG("debug") << "QueueSiteGatherRequestImplementation, Not Queued--Already Queued: " << request.siteURL
                         << " " << version.ToText();
        return true;
    }
    if (m_queue.size() >= kMaxQueuedGatherRequests) {
        KVR_LOG("debug") << "QueueSiteGatherRequestImplementation, Not Queued--Queue Full: " << request.siteURL;
        return false;
    }
    // A record is created only once the request is actually queued, so a dropped request leaves no
    // record behind.
    if (record == nullptr) {
        record = &m_state.records[request.siteID];
        record->lastRequestedTime = GetCurrentUTCTime();
    }
    record->pendingVersions.insert(version);
    record->status = GatherStatus::Pending;
    // Kept so that RetrySiteGather can queue the same request again.
    record->lastRequest = request;
    m_queue.push_back(request);
    KVR_LOG("debug") << "QueueSiteGatherRequestImplementation, Queued: " << request.siteURL;
    return true;
}

// A gather verifies content against the revocations it fetched; they are kept before its outcome
// counts. A list that cannot be written must not leave the site pending for ever: it is logged.
void GatherState::SaveRevocationList() {
    try {
        SaveRevocationStore(m_options.GetRevocationListFile(), GetRevocationStore());
    } catch (const std::exception& error) {
        KVR_LOG("critical") << "Unable to save the revocation list: " << error.what();
    }
}

// Completes the requested version without touching the committed fields. Nothing is saved and no
// client is notified. The revocation list is saved even when the site id is unknown.
void GatherState::GatheredSameVersion(std::uint32_t siteID, const SiteVersion& requestedVersion,
                                      std::string_view text) {
    Lock lock(m_lock);
    if (!text.empty()) KVR_LOG("debug") << siteID << ": " << text;
    SaveRevocationList();
    SiteStatusRecord* record = FindRecord(siteID);
    if (record == nullptr) {
        KVR_LOG("critical") << "Call to GatheredSameVersion with unknown site id: " << siteID;
        return;
    }
    MarkComplete(*record, requestedVersion);
}

void GatherState::SuccessfulSiteGather(std::uint32_t siteID, std::string_view text, std::uint32_t version,
                                       const ManyVersionList& manyVersion, const SiteVersion& requestedVersion,
                                       std::string_view location) {
    std::optional<ClientNotification> notification;
    {
        Lock lock(m_lock);
        if (!text.empty()) KVR_LOG("debug") << siteID << ": " << text;
        SaveRevocationList();
        SiteStatusRecord* record = FindRecord(siteID);
        if (record == nullptr) {
            KVR_LOG("critical") << "Call to SuccessfulSiteGather with unknown site id: " << siteID;
            return;
        }
        // An empty many-version list compares plain versions; otherwise the lists decide. For
        // example, committed 42 and gathered 42 is not newer, so only MarkComplete runs.
        const bool newer = IsManyVersionEmpty(manyVersion)
                               ? version > record->committedVersion
                               : IsManyVersionNewer(manyVersion, record->committedManyVersion);
        if (newer) {
            record->committedLocation = std::string(location);
            record->committedVersion = version;
            record->committedManyVersion = manyVersion;
            record->committedCRC = ManyVersionCRC(manyVersion);
            // The expected values are aligned with the new commit, so a later announcement of the
            // same value matches and is not queued.
            record->expectedVersion = version;
            record->expectedCRC = record->committedCRC;
        }
        MarkComplete(*record, requestedVersion);
        if (newer) {
            // Saved only when the commit changed; a completion alone is not written here.
            Save();
            KVR_LOG("debug") << "SuccessfulSiteGather: " << m_gatherMap.GetURLTextForID(siteID);
            notification = BuildClientNotification(siteID, *record);
        }
    }
    // Sent after the lock scope ends, so sending does not hold m_lock.
    if (notification) SendNotification(*notification);
}

void GatherState::FailedSiteGather(std::uint32_t siteID, const SiteVersion& requestedVersion,
                                   std::string_view errorText) {
    Lock lock(m_lock);
    const std::string message = std::to_string(siteID) + ": " + std::string(errorText);
    SiteStatusRecord* record = FindRecord(siteID);
    // A first gather of a site that the parent does not have is expected, not an error.
    const bool asError = m_options.GetGatherFailedAsError() &&
                         (!IsNotFoundFailure(message) || HadVersion(record, requestedVersion));
    KVR_LOG(asError ? "critical" : "debug") << message;
    // The message is logged before this check, so an unknown site's failure is still recorded in
    // the log.
    if (record == nullptr) {
        KVR_LOG("critical") << "Call to FailedSiteGather with unknown site id: " << siteID;
        return;
    }
    MarkFailed(*record, requestedVersion, message);
}

void GatherState::RetrySiteGather(std::uint32_t siteID, const SiteVersion& requestedVersion, std::string_view text) {
    Lock lock(m_lock);
    const std::string message = std::to_string(siteID) + ": " + std::string(text);
    KVR_LOG("debug") << message;
    SiteStatusRecord* record = FindRecord(siteID);
    if (record == nullptr) {
        KVR_LOG("critical") << "Call to RetrySiteGather with unknown site id: " << siteID;
        return;
    }
    // Removing the requested version from the pending set first keeps the re-queue below from
    // stopping at "Gather Pending" when it asks for the same version.
    MarkFailed(*record, requestedVersion, message);
    // The copy keeps the argument from aliasing record->lastRequest, which the queueing code
    // assigns.
    const SiteGatherParams again = record->lastRequest;
    QueueSiteGatherRequestImplementation(again);
}

void GatherState::MarkFailed(SiteStatusRecord& record, const SiteVersion& requestedVersion,
                             const std::string& message) {
    record.pendingVersions.erase(requestedVersion);
    // Replaces any earlier error text rather than appending to it.
    record.errorText = message;
    record.status = GatherStatus::Error;
    record.errorTime = GetCurrentUTCTime();
}

bool GatherState::NewActionSiteVersion(std::uint32_t version, bool isCRC) {
    Lock lock(m_lock);
    bool passOn = true;
    for (const auto& [url, siteID] : m_gatherMap.CopyMap())
        if (SiteURLInfo(url).IsActionSite()) passOn = NewSiteVersion(siteID, version, isCRC) && passOn;
    return passOn;
}

bool GatherState::NewSiteVersionByHash(std::uint32_t version, std::uint32_t urlChecksum, bool isCRC) {
    Lock lock(m_lock);
    bool passOn = true;
    // Every mapped URL whose checksum matches is updated, not only the first. This is the same
    // checksum that BuildClientNotification sends for hash sites.
    for (const auto& [url, siteID] : m_gatherMap.CopyMap())
        if (ChecksumOfRange(ConstData(std::string_view(url))) == urlChecksum)
            passOn = NewSiteVersion(siteID, version, isCRC) && passOn;
    return passOn;
}

// Only sites that a client or child relay asked for lately are gathered ahead of demand; the
// others just learn the value, which the next request compares against.
bool GatherState::NewSiteVersion(std::uint32_t siteID, std::uint32_t version, bool isCRC) {
    SiteStatusRecord* record = FindRecord(siteID);
    // An unknown site has nothing to gather ahead and passes the announcement on.
    if (record == nullptr) return true;
    const TimeValue lastRequested = record->lastRequestedTime;
    const std::uint32_t previousVersion = record->expectedVersion;
    const std::uint32_t previousCRC = record->expectedCRC;
    const TimeValue now = GetCurrentUTCTime();
    // The announced value is stored before any filter below, so even an announcement that is not
    // queued updates the expected value.
    if (isCRC) {
        record->expectedCRC = version;
        record->expectedCRCTime = now;
    } else {
        record->expectedVersion = version;
        record->expectedVersionTime = now;
    }

    // A negative gap, from a clock set back, or a gap beyond the threshold skips the queue. A
    // lastRequestedTime of 0, as for a loaded record never asked for, gives a huge gap and is
    // skipped.
    const std::int64_t sinceRequested = now - lastRequested;
    if (sinceRequested < 0 || sinceRequested > m_options.GetPreGatherThreshold()) {
        KVR_LOG("debug") << "NewSiteVersion, Not Queued Because Of elapsedTime, siteid = " << siteID;
        return true;
    }
    // Compared with the previous expected value, not the committed one, so a repeat announcement
    // is not queued twice.
    if (!isCRC && version == previousVersion) {
        KVR_LOG("debug") << "NewSiteVersion, Not Queued Because Of Version match, version = " << version
                         << " siteid = " << siteID;
        return true;
    }
    if (isCRC && version == previousCRC) {
        KVR_LOG("debug") << "NewSiteVersion, Not Queued Because Of VersionCRC match, versionCRC = " << version;
        return true;
    }
    try {
        const SiteGatherParams request{.siteID = siteID,
                                       .localVersion = record->committedVersion,
                                       .expectedVersion = SiteVersion(version, isCRC),
                                       .localManyVersion = record->committedManyVersion,
                                       .siteURL = m_gatherMap.GetURLForID(siteID),
                                       .actionSiteEpoch = m_state.actionSiteEpoch};
        // True, meaning pass on, when the request was dropped rather than queued or covered.
        return !QueueSiteGatherRequestImplementation(request);
    } catch (const std::exception&) {
        KVR_LOG("critical") << "Unable to find masthead for URL: " << m_gatherMap.GetURLTextForID(siteID);
        return true;
    }
}

// A CRC is sent only for a site with a non-empty many-version list. Action sites get kGatherAction
// without a URL checksum; every other site gets kGatherHash with its URL's checksum.
ClientNotification GatherState::BuildClientNotification(std::uint32_t siteID, const SiteStatusRecord& record) {
    const std::string url = m_gatherMap.GetURLTextForID(siteID);
    std::optional<std::uint32_t> crc;
    if (!IsManyVersionEmpty(record.committedManyVersion)) crc = record.committedCRC;
    if (SiteURLInfo(url).IsActionSite()) {
        KVR_LOG("debug") << "NotifyClients, GatherAction: " << url;
        return ClientNotification(NotificationType::kGatherAction, record.committedVersion, crc);
    }
    KVR_LOG("debug") << "NotifyClients, GatherHash: " << url;
    return ClientNotification(NotificationType::kGatherHash, record.committedVersion, crc,
                              ChecksumOfRange(ConstData(std::string_view(url))));
}

bool GatherState::IsActionSiteEpoch(const CalendarTime& epoch) {
    Lock lock(m_lock);
    return SameEpoch(epoch, m_state.actionSiteEpoch);
}

// Returns true only when an existing epoch was replaced. The same epoch, or a first epoch adopted
// over the default value, returns false. A replacement requested through a non-action site throws
// before anything changes.
bool GatherState::SetActionSiteEpoch(std::uint32_t siteID, const CalendarTime& epoch) {
    std::optional<FileLocation> setAside;
    {
        Lock lock(m_lock);
        if (SameEpoch(epoch, m_state.actionSiteEpoch)) return false;
        if (SameEpoch(m_state.actionSiteEpoch, CalendarTime())) {
            KVR_LOG("debug") << "Initializing ActionSite Epoch to '" << EpochText(epoch) << "'.";
            m_state.actionSiteEpoch = epoch;
            Save();
            return false;
        }
        if (!SiteURLInfo(m_gatherMap.GetURLTextForID(siteID)).IsActionSite()) throw InvalidActionSiteEpoch();
        KVR_LOG("debug") << "Resetting ActionSite Epoch (was '" << EpochText(m_state.actionSiteEpoch) << ", now '"
                         << EpochText(epoch) << "').  All action sites and custom sites will be removed!";
        // Folders are set aside before their sites leave the map, because
        // SetAsideManyVersionFolders reads the map to find the integral sites.
        setAside = SetAsideManyVersionFolders();
        DropManyVersionSites();
        m_state.actionSiteEpoch = epoch;
        Save();
    }
    // Deleting whole trees takes long, and every gather-mirror request and notification waits for the
    // lock: the folders were only moved under it.
    if (setAside) DeleteMirrorEntry(*setAside);
    return true;
}

// Every folder that a many-version site may own goes, and the gather cache, which only they use. A
// "daruravidumirror_" folder whose id no site has any more cannot be told apart, and nothing would
// ever reach it again: it goes too. Each is moved into one new set-aside folder of the mirror sites
// folder, which the caller deletes once the lock is released (or the next start, after a kill:
// gather_leftovers.h); one that cannot be moved, or all when no set-aside folder can be made, is
// deleted where it is.
std::optional<FileLocation> GatherState::SetAsideManyVersionFolders() {
    std::set<std::uint32_t> integralSites;
    for (const auto& [url, siteID] : m_gatherMap.CopyMap())
        if (SiteURLInfo(url).IsIntegralVersionSite()) integralSites.insert(siteID);

    const FileLocation mirrorSites = m_options.GetMirrorSitesFolder();
    std::vector<DirectoryEntry> doomed;
    for (DirectoryScan scan(mirrorSites); scan.IsValid(); scan.Next()) {
        const std::string name = scan.Current().GetFileName().ToString();
        const MirrorFolderName parsed = ParseMirrorFolderName(name);
        const bool isCache = name == GatherOptionsManager::kGatherCacheFolderName;
        // Kept are other folders except the gather cache, and site mirrors whose parsed id belongs
        // to an integral-version site. Everything else is doomed.
        const bool keep = (parsed.kind == MirrorFolderKind::Other && !isCache) ||
                          (parsed.kind == MirrorFolderKind::SiteMirror && parsed.siteID &&
                           integralSites.count(*parsed.siteID) != 0);
        if (!keep) doomed.push_back(scan.Current());
    }
    // With nothing doomed, no set-aside folder is created and the caller deletes nothing.
    if (doomed.empty()) return std::nullopt;
    std::optional<FileLocation> setAside;
    try {
        // On failure setAside stays empty, so every doomed entry is deleted in place.
        setAside = MakeTemporaryDirectoryIn(mirrorSites, kSetAsideFolderPrefix);
    } catch (...) {
        KVR_LOG("critical") << "Unable to make a folder to set aside the many-version sites in "
                            << mirrorSites.ToString() << ": " << CurrentExceptionText();
    }
    for (const DirectoryEntry& entry : doomed) {
        try {
            // The continue sits inside the try, so the in-place delete runs only when there is no
            // set-aside folder or the move threw.
            if (setAside) {
                MovePath(entry.GetLocation(), setAside->MakeChild(entry.GetFileName().ToString().c_str()));
                continue;
            }
        } catch (...) {
            KVR_LOG("critical") << "Unable to set aside " << entry.GetLocation().ToString() << ": "
                                << CurrentExceptionText();
        }
        DeleteMirrorEntry(entry.GetLocation());
    }
    return setAside;
}

// A record whose id the map does not know has no URL that could reach it: it goes with the
// many-version sites.
void GatherState::DropManyVersionSites() {
    std::set<std::uint32_t> integralSites;
    // Removing URLs while looping is possible because the loop walks a copy of the map.
    for (const auto& [url, siteID] : m_gatherMap.CopyMap()) {
        if (SiteURLInfo(url).IsIntegralVersionSite())
            integralSites.insert(siteID);
        else
            m_gatherMap.RemoveURL(url);
    }
    // Every record whose id is not an integral-version site's id is removed.
    std::erase_if(m_state.records, [&](const auto& entry) { return integralSites.count(entry.first) == 0; });
}

void GatherState::PrepareArchiveLoad(std::uint32_t siteID) {
    // The lock is held only within one attempt, so a gather can complete between waits.
    for (unsigned attempt = 0; attempt < kArchiveLoadAttempts; ++attempt) {
        {
            Lock lock(m_lock);
            SiteStatusRecord* record = FindRecord(siteID);
            if (record == nullptr) {
                KVR_LOG("debug") << "Attempt to load archive for missing site id " << siteID
                                 << ".  Its record is created.";
                // A missing record is created already pending for the archive, without waiting.
                MarkArchivePending(m_state.records[siteID]);
                return;
            }
            // A pending record is left alone and the attempt repeats after the wait. An idle
            // record is taken at once.
            if (!record->IsPending()) {
                MarkArchivePending(*record);
                return;
            }
        }
        // A true result from the stop wait means a stop was requested, which ends the wait by
        // throwing StopRequest.
        if (m_stop.Wait(kArchiveLoadRetryInterval)) throw StopRequest();
    }
    KVR_LOG("critical") << "Unable to load archive for site id " << siteID
                        << ".  Unable to acquire lock after 10 seconds.";
    throw ArchiveLoadTimedOut();
}

SiteGatherStatus GatherState::GetStatus(std::string_view url) {
    SiteGatherStatus status;
    Lock lock(m_lock);
    const SiteStatusRecord* record = nullptr;
    try {
        // RecordForURL throws NoSiteIDMatchesURL when the URL has no record; that becomes the
        // kNoSiteID answer.
        record = &RecordForURL(url);
    } catch (const NoSiteIDMatchesURL&) {
        status.code = SiteGatherStatusCode::kNoSiteID;
        status.message = "GetStatus: Unable to find site id for URL: " + std::string(url);
        return status;
    }
    status.committedVersion = record->committedVersion;
    switch (record->EffectiveStatus()) {
        case GatherStatus::Pending:
            status.code = SiteGatherStatusCode::kGatherInProgress;
            status.message = "Gather in progress.";
            break;
        case GatherStatus::Error:
            status.code = SiteGatherStatusCode::kGatherError;
            status.message = record->errorText;
            break;
        case GatherStatus::Complete:
            status.code = SiteGatherStatusCode::kSiteAvailable;
            status.message = "Site available.";
            // Only a complete site reports a time. Pending and error answers leave the default.
            status.time = record->completedTime;
            break;
    }
    return status;
}
