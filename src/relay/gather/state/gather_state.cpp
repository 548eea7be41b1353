// The store side of GatherState: construction, the state file, lookups, accessors, the mirror file
// locations and the connection to client notification. The operations that change a site's gather
// status are in gather_state_operations.cpp.
#include "relay/gather/state/gather_state.h"

#include <algorithm>

#include "foundation/clocks.h"
#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "foundation/file_replacing_data_sink.h"
#include "foundation/log_manager.h"
#include "foundation/whole_file.h"
#include "relay/gather/many_version_list.h"
#include "relay/gather/site_url_info.h"
#include "relay/gather/state/mirror_file_names.h"
#include "relay/gather/state/mirror_folder_names.h"
#include "relay/gather/state/parent_version_query.h"
#include "relay/register/client_notifier.h"
#include "relay/register/client_registration_list.h"
#include "relay/service/gather_options_manager.h"

// The upstream check period is read once here, so a later change of that option does not reach
// IsUpstreamCheckDue; the state file is the inbox folder's child "GatherState.xml".
GatherState::GatherState(GatherOptionsManager& options, URLToGatherIDMap& gatherMap, Event& stop)
    : m_options(options),
      m_gatherMap(gatherMap),
      m_stop(stop),
      m_upstreamCheckPeriod(options.GetUpstreamCheckPeriod()),
      m_stateFile(options.GetInboxFolder().MakeChild(kStateFileName)) {
    // Load runs last, once m_stateFile and m_gatherMap are set, and takes m_lock itself.
    Load();
}

GatherState::~GatherState() {
    // Save expects m_lock held; taking it here also waits for a call still holding it on another
    // thread before the state is written.
    Lock lock(m_lock);
    if (!Save()) KVR_LOG("critical") << "Unable to write GatherState to disk in GatherState destructor!";
}

// The records' ids stay taken: the map's next id goes above them, for a map file lost while this
// file was kept.
void GatherState::Load() {
    Lock lock(m_lock);
    // A missing file leaves m_state with no records, so the gather map's next id is not touched.
    if (!FileAttributes(m_stateFile).Exists()) {
        KVR_LOG("debug") << "No GatherState XML file found.  Starting with no state.";
        return;
    }
    // ReadFileText is inside the try, so a file that exists but cannot be read also resets every
    // record and the epoch, like one that does not parse.
    try {
        m_state = ReadGatherStateDocument(ConstData(std::string_view(ReadFileText(m_stateFile))));
    } catch (const std::exception&) {
        KVR_LOG("critical") << "GatherState XML file corrupted.  Resetting all gather state.";
        m_state = GatherStateContents();
    }
    // The records are keyed by id in ascending order, so the last key is the largest: with records
    // 3 and 7 the map keeps its next id above 7.
    if (!m_state.records.empty()) m_gatherMap.KeepNextIDAbove(m_state.records.rbegin()->first);
}

// Runs with m_lock held. Errors become a logged false rather than an exception, so the destructor
// and the outcome operations go on when the disk fails.
bool GatherState::Save() {
    try {
        // The inbox folder may not exist yet on a first run, and the sink cannot create the file
        // without it.
        CreateDirectoryTree(m_stateFile.GetParent());
        FileReplacingDataSink file(m_stateFile);
        WriteGatherStateDocument(m_state, file);
        return true;
    } catch (const std::exception& error) {
        KVR_LOG("critical") << "Unable to save " << m_stateFile.ToString() << ": " << error.what();
        return false;
    }
}

// The pointer points into m_state.records; use it only while m_lock stays held, since an epoch
// reset can erase the record.
SiteStatusRecord* GatherState::FindRecord(std::uint32_t siteID) {
    auto found = m_state.records.find(siteID);
    return found == m_state.records.end() ? nullptr : &found->second;
}

// A missing record raises the same exception as an unknown URL, so callers handle a single error
// for both.
SiteStatusRecord& GatherState::RecordForID(std::uint32_t siteID) {
    SiteStatusRecord* record = FindRecord(siteID);
    if (record == nullptr) {
        KVR_LOG("critical") << "Unable to find site status for site id: " << siteID;
        throw NoSiteIDMatchesURL();
    }
    return *record;
}

// Id 0 from the map means the URL has no site.
std::uint32_t GatherState::SiteIDForURL(std::string_view url) {
    const std::uint32_t siteID = m_gatherMap.GetGatherID(url);
    if (siteID == 0) {
        KVR_LOG("critical") << "Unable to find site id for URL: " << url;
        throw NoSiteIDMatchesURL();
    }
    // Called only for its check: an id without a record throws here, so callers never get back an
    // id they cannot look up.
    RecordForID(siteID);
    return siteID;
}

SiteStatusRecord& GatherState::RecordForURL(std::string_view url) {
    return RecordForID(SiteIDForURL(url));
}

std::uint32_t GatherState::GetSiteIDForURL(std::string_view url) {
    Lock lock(m_lock);
    return SiteIDForURL(url);
}

// Returns a copy so the caller can read it after the lock is released.
SiteStatusRecord GatherState::GetSiteRecord(std::uint32_t siteID) {
    Lock lock(m_lock);
    return RecordForID(siteID);
}

std::uint32_t GatherState::GetCommittedVersion(std::string_view url) {
    Lock lock(m_lock);
    return RecordForURL(url).committedVersion;
}

std::uint32_t GatherState::GetCommittedVersionCRC(std::string_view url) {
    Lock lock(m_lock);
    return RecordForURL(url).committedCRC;
}

ManyVersionList GatherState::GetCommittedManyVersion(std::string_view url) {
    Lock lock(m_lock);
    return RecordForURL(url).committedManyVersion;
}

std::string GatherState::GetCommittedLocation(std::string_view url) {
    Lock lock(m_lock);
    return RecordForURL(url).committedLocation;
}

std::string GatherState::GetCommittedLocation(std::uint32_t siteID) {
    Lock lock(m_lock);
    return RecordForID(siteID).committedLocation;
}

void GatherState::TouchLastRequested(std::string_view url) {
    Lock lock(m_lock);
    RecordForURL(url).lastRequestedTime = GetCurrentUTCTime();
}

bool GatherState::IsUpstreamCheckDue(std::string_view url) {
    Lock lock(m_lock);
    // A negative difference (completed time ahead of now) counts as due. With a period of 600:
    // completed 1000, now 1700 gives 700, due; now 1300 gives 300, not due; now 900 gives -100,
    // due.
    const std::int64_t sinceCompleted = GetCurrentUTCTime() - RecordForURL(url).completedTime;
    return sinceCompleted < 0 || sinceCompleted > m_upstreamCheckPeriod;
}

bool GatherState::HasCommittedLocation(std::string_view url) {
    Lock lock(m_lock);
    // FindRecord rather than RecordForURL, so a URL without id or record gives false instead of
    // throwing.
    const SiteStatusRecord* record = FindRecord(m_gatherMap.GetGatherID(url));
    return record != nullptr && !record->committedLocation.empty();
}

std::vector<std::string> GatherState::CommittedSiteURLs() {
    Lock lock(m_lock);
    std::vector<std::string> urls;
    // Iterates over a copy of the map, taken under m_lock, which follows the lock order of this
    // lock, then the map's.
    for (const auto& [url, siteID] : m_gatherMap.CopyMap()) {
        const SiteStatusRecord* record = FindRecord(siteID);
        if (record != nullptr && !record->committedLocation.empty()) urls.push_back(url);
    }
    return urls;
}

// The values are asked for one site at a time without the lock, so a site dropped meanwhile (an
// epoch reset) is left out.
std::map<std::string, ExpectedVersionPair> GatherState::GetExpectedVersionPairs() {
    std::map<std::string, ExpectedVersionPair> pairs;
    for (const std::string& url : CommittedSiteURLs()) {
        try {
            // The crc stays 0 for an integral-version site, as clients are told.
            ExpectedVersionPair pair{GetExpectedVersion(url, false), 0};
            if (!SiteURLInfo(url).IsIntegralVersionSite()) pair.crc = GetExpectedVersionCRC(url, false);
            pairs.emplace(url, pair);
        } catch (const NoSiteIDMatchesURL&) {
        }
    }
    return pairs;
}

std::uint32_t GatherState::GetExpectedVersion(std::string_view url, bool cachedOnly) {
    return GetExpectedValue(url, cachedOnly, false);
}

std::uint32_t GatherState::GetExpectedVersionCRC(std::string_view url, bool cachedOnly) {
    return GetExpectedValue(url, cachedOnly, true);
}

// The time is set to now before the question, so that other callers take the cached value while it
// is asked; a failed question puts the old time back, so the next caller asks again.
std::uint32_t GatherState::GetExpectedValue(std::string_view url, bool cachedOnly, bool useCRC) {
    // Member pointers select the version or the CRC field pair, so one body serves both getters.
    std::uint32_t SiteStatusRecord::*const value =
        useCRC ? &SiteStatusRecord::expectedCRC : &SiteStatusRecord::expectedVersion;
    TimeValue SiteStatusRecord::*const time =
        useCRC ? &SiteStatusRecord::expectedCRCTime : &SiteStatusRecord::expectedVersionTime;
    TimeValue askedBefore = 0;
    {
        Lock lock(m_lock);
        SiteStatusRecord& record = RecordForURL(url);
        const TimeValue now = GetCurrentUTCTime();
        // Fresh means asked neither in the future nor longer ago than the polling period: with a
        // period of 300 and a time of 1000, now 1200 is fresh, now 1400 is stale, and a time of
        // 1500 at now 1200 is stale too.
        const bool fresh = record.*time <= now && record.*time > now - m_options.GetSiteVersionPollingPeriod();
        // An unknown site has already thrown in RecordForURL, before any question.
        if (cachedOnly || fresh) return record.*value;
        // Kept so a failed question can put the old time back.
        askedBefore = record.*time;
        record.*time = now;
    }
    try {
        // Asked without m_lock; m_stop lets the question end when the relay stops.
        const std::uint32_t answer = GetExpectedVersionOfParent(url, useCRC, m_stop, m_noParentLog);
        Lock lock(m_lock);
        // Looked up again by id, because the site may have been dropped while the parent was
        // asked; then the answer is still returned but not stored.
        if (SiteStatusRecord* record = FindRecord(m_gatherMap.GetGatherID(url))) {
            record->*value = answer;
            record->*time = GetCurrentUTCTime();
        }
        return answer;
    } catch (const UnableToGetVersionFromParent&) {
        Lock lock(m_lock);
        // If the site was dropped during the question, this throws NoSiteIDMatchesURL instead of
        // returning a value.
        SiteStatusRecord& record = RecordForURL(url);
        record.*time = askedBefore;
        return record.*value;
    }
}

std::map<std::string, std::uint32_t> GatherState::GetExpectedVersions() {
    std::map<std::string, std::uint32_t> versions;
    // Built from the pairs, so a stale version is asked of the parent first, as
    // GetExpectedVersionPairs does.
    for (const auto& [url, pair] : GetExpectedVersionPairs()) versions.emplace(url, pair.version);
    return versions;
}

CalendarTime GatherState::GetActionSiteEpoch() {
    Lock lock(m_lock);
    return m_state.actionSiteEpoch;
}

std::optional<SiteGatherParams> GatherState::PopQueuedRequest() {
    return PopQueuedRequest({});
}

std::optional<SiteGatherParams> GatherState::PopQueuedRequest(const std::set<std::uint32_t>& skippedSites) {
    Lock lock(m_lock);
    // The first request, in queue order, whose site is not skipped; with an empty set this is the
    // oldest request.
    const auto next = std::find_if(m_queue.begin(), m_queue.end(), [&](const SiteGatherParams& request) {
        return skippedSites.count(request.siteID) == 0;
    });
    if (next == m_queue.end()) return std::nullopt;
    SiteGatherParams request = std::move(*next);
    // Only the taken request is erased; the others keep their order.
    m_queue.erase(next);
    return request;
}

FileLocation GatherState::ManyDirListFolder(std::uint32_t siteID) {
    const FileLocation folder = m_options.GetMirrorSitesFolder().MakeChild(ManyDirListsFolderName(siteID).c_str());
    // Created on each call, so even a getter of a file name can create the folder.
    CreateDirectoryTree(folder);
    return folder;
}

FileLocation GatherState::ManyDirListFile(std::string_view url, const char* prefix) {
    const std::uint32_t siteID = SiteIDForURL(url);
    // SiteIDForURL has already checked that the record exists, so RecordForID does not throw here.
    const std::string name = ManyDirListFileName(prefix, RecordForID(siteID).committedManyVersion);
    return ManyDirListFolder(siteID).MakeChild(name.c_str());
}

FileLocation GatherState::CommittedLocationFile(std::string_view url, const char* name) {
    const FileLocation committed(RecordForURL(url).committedLocation.c_str());
    return FileLocation(committed, FileName(name));
}

FileLocation GatherState::GetManyDirListFolder(std::string_view url) {
    Lock lock(m_lock);
    return ManyDirListFolder(SiteIDForURL(url));
}

FileLocation GatherState::GetMultiDirListFile(std::string_view url, bool compressed) {
    Lock lock(m_lock);
    return ManyDirListFile(url, compressed ? kCompressedManyDirListPrefix : kManyDirListPrefix);
}

FileLocation GatherState::GetSingleDirListFile(std::string_view url, bool compressed) {
    Lock lock(m_lock);
    return CommittedLocationFile(url, compressed ? kCompressedSingleDirListName : kSingleDirListName);
}

FileLocation GatherState::GetAllDiffsFile(std::string_view url) {
    Lock lock(m_lock);
    return ManyDirListFile(url, kManyAllDiffsPrefix);
}

FileLocation GatherState::GetFullSiteFile(std::string_view url) {
    Lock lock(m_lock);
    return ManyDirListFile(url, kManyFullSitePrefix);
}

FileLocation GatherState::GetSingleFullSiteFile(std::string_view url) {
    Lock lock(m_lock);
    return CommittedLocationFile(url, kSingleFullSiteName);
}

FileLocation GatherState::GetDiffSiteFile(std::string_view url, std::string_view fromDigestText) {
    Lock lock(m_lock);
    // The target digest is left empty so the name ends at "_to_"; ManyDirListFile then appends the
    // committed list's digest.
    const std::string prefix = ManyDiffSiteName(fromDigestText, "");
    return ManyDirListFile(url, prefix.c_str());
}

GatherState::NotificationConnection GatherState::ConnectNotifications(NotificationServices& services,
                                                                      ClientRegistrationList* list) {
    // The exclusive lock waits for any notification being sent under the shared lock before the
    // services are replaced.
    std::unique_lock<std::shared_mutex> lock(m_notificationLock);
    m_notificationServices = &services;
    m_registrationList = list;
    // The connection keeps a raw pointer to this object, so it must not outlive it.
    return NotificationConnection(this);
}

GatherState::NotificationConnection::~NotificationConnection() {
    // A moved-from connection holds null and disconnects nothing, so the pair disconnects only
    // once.
    if (m_state != nullptr) m_state->DisconnectNotifications();
}

void GatherState::DisconnectNotifications() {
    std::unique_lock<std::shared_mutex> lock(m_notificationLock);
    m_notificationServices = nullptr;
    m_registrationList = nullptr;
}

// A failed notification costs the clients a ping, not the gather its outcome: it is logged here.
void GatherState::SendNotification(const ClientNotification& notification) {
    // Shared so that several notifications may be sent at once, while disconnecting waits; not
    // m_lock, since sending comes back into NotifyGatherAction or NotifyGatherHash, which take
    // m_lock.
    std::shared_lock<std::shared_mutex> lock(m_notificationLock);
    if (m_notificationServices == nullptr) {
        KVR_LOG("critical") << "NotifyClients: client notification is not running; notification of type "
                            << notification.type << " dropped";
        return;
    }
    try {
        // A null list means the process-wide registration list.
        ClientRegistrationList& list = m_registrationList ? *m_registrationList : ClientRegistrationList::Instance();
        NotifyClientsLocally(notification, list, *m_notificationServices);
    } catch (const std::exception& error) {
        KVR_LOG("critical") << "NotifyClients: " << error.what();
    }
}

bool GatherState::NotifyGatherAction(std::uint32_t version, bool multiValue) {
    // Reached from the local action of a sent notification; the callee takes m_lock itself.
    return NewActionSiteVersion(version, multiValue);
}

bool GatherState::NotifyGatherHash(std::uint32_t version, std::uint32_t urlChecksum, bool multiValue) {
    return NewSiteVersionByHash(version, urlChecksum, multiValue);
}

std::vector<GatheredSiteVersion> GatherState::ListSiteVersions() {
    std::vector<GatheredSiteVersion> sites;
    // Goes through GetExpectedVersionPairs, so a stale value is asked of the parent, without
    // m_lock, before it is listed.
    for (const auto& [url, pair] : GetExpectedVersionPairs()) sites.push_back({url, pair.version, pair.crc});
    return sites;
}
