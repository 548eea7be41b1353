/*
 * Holds every client registration in memory, keyed by client ID. Beside that map it keeps three
 * indexes: one by registration time for live items, one by slot for retired items, and a relay
 * tree of parent links used for counting children and routing pings. The one instance is loaded
 * from the list file when built, is written back through a "~" temporary file that replaces the
 * list in one rename, and is written again when it is destroyed at exit. Records from other
 * servers merge in through replication, which is keyed by the highest sequence seen from each
 * origin server. Three locks are used: m_writeLock serialises loads and writes and is always taken
 * before m_listLock, which guards the items; m_serverListLock guards the server list and is never
 * held together with m_listLock.
 */
#include "relay/register/client_registration_list.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/clocks.h"
#include "foundation/data_bufferer.h"
#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "foundation/file_replacing_data_sink.h"
#include "foundation/log_line_text.h"
#include "foundation/log_manager.h"
#include "foundation/process_setup.h"
#include "foundation/whole_file.h"
#include "http/get_stop_functor.h"
#include "relay/register/registration_list_file.h"
#include "relay/register/replication_request.h"

namespace {

// The temporary file sits in the list's own folder, so the final ReplacePath moves it within one
// folder.
constexpr const char* kTemporaryPrefix = "~";
// Both the moved-aside unreadable list and the copy of a corrupt list take this one name, so each
// replaces the previous one.
constexpr const char* kInvalidListFileName = "InvalidRegistrationList.txt";
constexpr std::uint64_t kMicrosecondsPerDay = 86'400'000'000;
constexpr std::size_t kWriteBufferSize = 16 * 1024;

// Times as the list keeps them: unsigned 32-bit seconds since 1970.
std::uint32_t ListTimeNow() { return static_cast<std::uint32_t>(NowInSeconds()); }

// A registration time ahead of the clock (the clock was set back) counts as just now: taken as an
// unsigned difference it would look decades old and the registration would be retired and dropped.
std::uint32_t AgeInSeconds(std::uint32_t now, std::uint32_t regTime) { return regTime > now ? 0 : now - regTime; }

bool Exists(const FileLocation& location) { return FileAttributes(location).Exists(); }

// The list item a replicated record becomes; the slot and the fields the record does not carry are
// the caller's.
ClientRegistrationListItem ItemFromRecord(const ReplicationRecord& record) {
    ClientRegistrationListItem item;
    item.clientID = record.clientID;
    item.parentID = record.parentID;
    item.isRelay = record.isRelay;
    item.relayAddress = record.relayAddress;
    item.address = record.address;
    // Replication records carry microseconds, while the list keeps whole seconds; the fraction is
    // dropped.
    item.regTime = static_cast<std::uint32_t>(record.regTime / kMicrosecondsPerSecond);
    item.regSequenceNumber = record.regSequenceNumber;
    item.originServer = record.originServer;
    item.originSequence = record.originSequence;
    item.canHandleMVPings = record.canHandleMVPings;
    item.subnet = record.subnet;
    item.macAddress = record.macAddress;
    item.canForwardWoL = record.canForwardWoL;
    return item;
}

// For example, "data/registrationlist.txt" becomes "data/~registrationlist.txt".
FileLocation TemporaryLocationOf(const FileLocation& list) {
    std::string name = kTemporaryPrefix + list.GetName().ToString();
    return ChildFileLocation(list.GetParent(), name.c_str());
}

}  // namespace

ClientRegistrationList& ClientRegistrationList::Instance() {
    // Destroyed at exit, which writes the file; left unset by a failed construction, so the next
    // call tries again.
    static std::unique_ptr<ClientRegistrationList> instance;
    // RegistrationListLock makes creation happen once, even when several threads make the first
    // call together.
    CriticalSectionGuard guard(RegistrationListLock());
    if (!instance) instance = std::make_unique<ClientRegistrationList>(ReadRegistrationListSettings());
    return *instance;
}

// m_settings is initialised first, because the temporary location is derived from the list
// location held in it. The sequence counter starts from the stored value and may be raised by
// ReadListFile.
ClientRegistrationList::ClientRegistrationList(RegistrationListSettings settings)
    : m_settings(std::move(settings)),
      m_temporaryLocation(TemporaryLocationOf(m_settings.listLocation)),
      m_thisServerSequence(m_settings.thisServerSequence) {
    {
        CriticalSectionGuard guard(m_serverListLock);
        // A broken or missing server list leaves the list empty or partial: replication then asks
        // fewer servers, and the next "TriggerReplicate" brings a new list.
        try {
            m_serverList.Load(m_settings.replicationServerListLocation);
        } catch (const std::exception&) {
        }
    }
    // A load failure propagates out of the constructor, so Instance keeps no object.
    LoadListFile();
}

ClientRegistrationList::~ClientRegistrationList() {
    // A destructor must not throw. WriteNow has already logged the cause at "debug" before
    // throwing.
    try {
        WriteNow();
    } catch (const std::exception&) {
    }
}

std::uint32_t ClientRegistrationList::GetThisServerID() const {
    // When a reader callback is set, it is asked at every call; otherwise the ID read with the
    // settings is returned.
    return m_settings.readThisServerID ? m_settings.readThisServerID() : m_settings.thisServerID;
}

// ----- Loading -----

void ClientRegistrationList::LoadListFile() {
    // The write lock is held across the read and the rewrite below, so no other write lands
    // between them.
    CriticalSectionGuard write(m_writeLock);
    std::uint64_t corruptLines = 0;
    {
        CriticalSectionGuard list(m_listLock);
        // Every item comes from the file. With no file at all, the list starts empty and nothing
        // is written here.
        m_items.clear();
        m_byRegTime.Clear();
        m_retiredBySlot.Clear();
        RestoreFromTemporary();
        if (!Exists(m_settings.listLocation)) return;
        try {
            corruptLines = ReadListFile();
        } catch (const std::exception&) {
            // The list is moved aside before rethrowing, so construction fails now and the next
            // attempt finds no list file and starts empty.
            MoveListAside();
            throw;
        }
    }
    if (corruptLines == 0) return;

    // The good items stay: losing the whole list to one bad line would strand every client of the
    // site. The file as it was is kept for the administrator, and the list written anew.
    KVR_LOG("critical") << "Client registration list had " << corruptLines << " corrupt lines.";
    KeepCorruptListAside();
    try {
        WriteNow();
    } catch (const std::exception& error) {
        KVR_LOG("critical") << "Client registration list could not be written again: " << error.what();
    }
}

// A write that stopped after its temporary file was complete but before that replaced the list (a
// list deleted by hand, or a file of an older writer that deleted first) leaves only the "~" file.
void ClientRegistrationList::RestoreFromTemporary() {
    // This acts only when the list is missing and the "~" file exists; in any other case nothing
    // moves.
    if (Exists(m_settings.listLocation) || !Exists(m_temporaryLocation)) return;
    try {
        MovePath(m_temporaryLocation, m_settings.listLocation);
    } catch (const std::exception&) {
    }
    // If the move failed, the registrations exist only in the "~" file. Throwing stops the load
    // instead of starting empty and later overwriting that file.
    if (!Exists(m_settings.listLocation)) throw ClientRegistrationListNotAvailable();
}

std::uint64_t ClientRegistrationList::ReadListFile() {
    std::uint64_t largestOwnSequence = 0;
    // Each line that parses reaches TakeLoadedItem; the receiver counts the lines that do not
    // parse.
    ClientRegistrationLineReceiver receiver(
        [&](const ClientRegistrationListItem& item) { TakeLoadedItem(item, largestOwnSequence); });
    ReadFileLines(m_settings.listLocation, receiver);
    // This server's own sequence resumes above anything it wrote to the file. For example, if the
    // stored value is 40 and an own line carries 57, the counter becomes 57 and the next Register
    // uses 58.
    m_thisServerSequence = std::max(m_thisServerSequence, largestOwnSequence);
    // Slots are renumbered before retirement, because retired items are indexed by their final
    // slot.
    RenumberSlots();
    RetireOldRegistrations();
    return receiver.CorruptLineCount();
}

void ClientRegistrationList::TakeLoadedItem(const ClientRegistrationListItem& item,
                                            std::uint64_t& largestOwnSequence) {
    if (item.originServer == m_settings.thisServerID)
        largestOwnSequence = std::max(largestOwnSequence, item.originSequence);
    RaiseServerSequence(item.originServer, item.originSequence);

    // A computer on two lines: the later line stands, as it would after two registrations.
    std::uint64_t id = item.clientID;
    // The earlier line's index entries are dropped, so each ID appears once in every index.
    if (m_items.count(id) != 0) {
        m_byRegTime.Remove(id);
        m_retiredBySlot.Remove(id);
        m_relayTree.Unlink(id);
    }
    m_items[id] = item;
    m_byRegTime.Insert(item.regTime, id);
    // A parentID of 0 adds no link to the relay tree.
    if (item.parentID != 0) m_relayTree.Add(id, item.parentID, item.isRelay);
}

// Best effort: the file moves aside so that the next start begins afresh, and any failure to move it
// leaves it where it is.
void ClientRegistrationList::MoveListAside() noexcept {
    try {
        ReplacePath(m_settings.listLocation, ChildFileLocation(m_settings.listLocation.GetParent(), kInvalidListFileName));
    } catch (const std::exception&) {
    }
}

// A copy rather than a move: the list must not disappear before its rewritten form replaces it.
void ClientRegistrationList::KeepCorruptListAside() noexcept {
    try {
        CopyPath(m_settings.listLocation, ChildFileLocation(m_settings.listLocation.GetParent(), kInvalidListFileName));
    } catch (const std::exception&) {
    }
}

void ClientRegistrationList::RenumberSlots() {
    // Pairs sort by slot first and then by ID, so equal slots get a fixed order.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> bySlot;  // (slot, ID): equal slots by ID
    bySlot.reserve(m_items.size());
    for (const auto& [id, item] : m_items) bySlot.emplace_back(item.slot, id);
    std::sort(bySlot.begin(), bySlot.end());
    std::uint32_t slot = 0;
    // Slots become 1 to n without gaps. For example, IDs 30, 10 and 20 with slots 5, 5 and 9 sort
    // as (5,10), (5,30), (9,20), and get slots 1, 2 and 3 in that order.
    for (const auto& entry : bySlot) m_items[entry.second].slot = ++slot;
}

// ----- Slots and retirement -----

void ClientRegistrationList::RetireOldRegistrations() {
    std::uint32_t now = ListTimeNow();
    // m_byRegTime holds only live items, oldest first. The loop stops at the first item younger
    // than kRetireAge.
    while (auto oldest = m_byRegTime.Lowest()) {
        if (AgeInSeconds(now, oldest->first) < kRetireAge) return;
        std::uint64_t id = oldest->second;
        m_byRegTime.Remove(id);
        // A retired item stays in m_items and in the file; it only leaves the time index and the
        // relay tree, and becomes available to give up its slot.
        m_retiredBySlot.Insert(m_items[id].slot, id);
        m_relayTree.Unlink(id);
    }
}

// This returns the computer's own slot, or the next slot (count plus one) for an unknown ID or ID
// 0, unless a retired item holds a lower slot. In that case the computer takes the lowest retired
// slot and the retired item moves to the slot the computer would have had. For example, with 5
// items and the lowest retired item at slot 2, a new ID gets 2 and the retired item moves to 6.
// With an own slot of 3 and the lowest retired item at 4, the result is 3.
std::uint32_t ClientRegistrationList::AssignSlot(std::uint64_t id) {
    CriticalSectionGuard guard(m_listLock);
    RetireOldRegistrations();
    std::optional<std::uint32_t> own;
    if (auto found = m_items.find(id); id != 0 && found != m_items.end()) own = found->second.slot;
    std::uint32_t next = static_cast<std::uint32_t>(m_items.size()) + 1;

    auto retired = m_retiredBySlot.Lowest();
    if (!retired || (own && retired->first >= *own)) return own.value_or(next);
    // The retired item gives its slot up and takes the computer's (or a new one at the end).
    std::uint64_t retiredID = retired->second;
    std::uint32_t replacement = own.value_or(next);
    m_retiredBySlot.Remove(retiredID);
    m_items[retiredID].slot = replacement;
    m_retiredBySlot.Insert(replacement, retiredID);
    return retired->first;
}

// ----- Registrations -----

void ClientRegistrationList::Register(std::uint64_t id, std::uint32_t slot, const ClientRegistrationData& data) {
    // A re-registration keeps updateSequence and resendMaximum but does not carry resendPending
    // over. Every registration takes the next own sequence number.
    CriticalSectionGuard guard(m_listLock);
    ClientRegistrationListItem item;
    if (auto old = m_items.find(id); old != m_items.end()) {
        item.updateSequence = old->second.updateSequence;
        item.resendMaximum = old->second.resendMaximum;
        m_byRegTime.Remove(id);
        m_retiredBySlot.Remove(id);
    }
    ++m_thisServerSequence;

    item.clientID = id;
    item.parentID = data.parentID;
    item.isRelay = data.isRelay;
    item.relayAddress = data.relayAddress;
    item.address = data.address;
    item.slot = slot;
    item.regTime = ListTimeNow();
    item.regSequenceNumber = data.regSequenceNumber;
    item.originServer = m_settings.thisServerID;
    item.originSequence = m_thisServerSequence;
    item.canHandleMVPings = data.canHandleMVPings;
    if (data.wakeOnLAN) {
        item.subnet = data.wakeOnLAN->subnet;
        item.macAddress = data.wakeOnLAN->macAddress;
        item.canForwardWoL = data.wakeOnLAN->canForward;
    }
    m_items[id] = item;
    // This server's own entry always equals the counter, so replication requests report it.
    m_serverSequences[m_settings.thisServerID] = m_thisServerSequence;
    m_byRegTime.Insert(item.regTime, id);
    m_relayTree.Add(id, item.parentID, item.isRelay);
}

bool ClientRegistrationList::GetItem(std::uint64_t id, ClientRegistrationListItem& item) const {
    CriticalSectionGuard guard(m_listLock);
    auto found = m_items.find(id);
    if (found == m_items.end()) return false;
    item = found->second;
    return true;
}

void ClientRegistrationList::CopyItems(ListPL<ClientRegistrationListItem>& items) const {
    CriticalSectionGuard guard(m_listLock);
    for (const auto& entry : m_items) items.Append(entry.second);
}

IPAddress ClientRegistrationList::GetRoute(std::uint64_t id) const {
    CriticalSectionGuard guard(m_listLock);
    // With the relay tree enabled, the address returned is that of the item FindRoute names, when
    // one is found. Otherwise the client's own address is returned; an ID that is not in the list
    // throws.
    if (m_settings.useRelayTreeForPings) {
        auto ownID = [this] { return m_settings.reloadOwnComputerID ? m_settings.reloadOwnComputerID() : 0; };
        if (std::optional<std::uint64_t> child = m_relayTree.FindRoute(id, ownID)) {
            if (auto found = m_items.find(*child); found != m_items.end()) return found->second.address;
        }
    }
    auto found = m_items.find(id);
    if (found == m_items.end()) throw ExceptionPL("Unknown client id");
    return found->second.address;
}

std::uint32_t ClientRegistrationList::CountChildren(std::uint64_t id) const {
    CriticalSectionGuard guard(m_listLock);
    return m_relayTree.CountChildren(id);
}

std::uint32_t ClientRegistrationList::CountChildRelays(std::uint64_t id) const {
    CriticalSectionGuard guard(m_listLock);
    return m_relayTree.CountChildRelays(id);
}

bool ClientRegistrationList::HasRoomForChild(std::uint64_t parentID, bool isRelay) const {
    CriticalSectionGuard guard(m_listLock);
    std::uint32_t count = isRelay ? m_relayTree.CountChildRelays(parentID) : m_relayTree.CountChildren(parentID);
    std::uint32_t limit = isRelay ? m_settings.maxChildRelayCount : m_settings.maxChildCount;
    // Below the limit there is always room. A limit of 0 fails this test every time, so the answer
    // then rests on the window alone.
    if (count < limit) return true;
    // At or over the limit, room is granted only once the window set by Start…Window has passed.
    // For example, with a period of 300 started at 1000, room is refused until the time passes
    // 1300.
    return ListTimeNow() > (isRelay ? m_childRelayCountTestTime : m_childCountTestTime);
}

void ClientRegistrationList::StartChildCountWindow() {
    CriticalSectionGuard guard(m_listLock);
    // The window is measured from now, and each call pushes it forward again.
    m_childCountTestTime = ListTimeNow() + m_settings.childCountTestPeriod;
}

void ClientRegistrationList::StartChildRelayCountWindow() {
    CriticalSectionGuard guard(m_listLock);
    m_childRelayCountTestTime = ListTimeNow() + m_settings.childRelayCountTestPeriod;
}

void ClientRegistrationList::MarkPendingNotification(std::uint64_t id, std::uint32_t value, std::uint32_t maximum) {
    CriticalSectionGuard guard(m_listLock);
    auto found = m_items.find(id);
    if (found == m_items.end()) return;
    found->second.updateSequence = value;
    found->second.resendPending = true;
    // resendMaximum only grows. For example, if it is 3 and a call passes 2, it stays 3.
    found->second.resendMaximum = std::max(found->second.resendMaximum, maximum);
}

void ClientRegistrationList::SetPendingValue(std::uint64_t id, std::uint32_t value) {
    CriticalSectionGuard guard(m_listLock);
    auto found = m_items.find(id);
    if (found != m_items.end()) found->second.updateSequence = value;
}

// ----- Server sequences -----

void ClientRegistrationList::RaiseServerSequence(std::uint32_t server, std::uint64_t sequence) {
    // The sequence kept for a server never decreases; a lower value leaves it as it was.
    auto [entry, inserted] = m_serverSequences.emplace(server, sequence);
    if (!inserted) entry->second = std::max(entry->second, sequence);
}

std::map<std::uint32_t, std::uint64_t> ClientRegistrationList::CopyServerSequences() const {
    CriticalSectionGuard guard(m_listLock);
    // A copy is returned, so ReplicateFrom can use it during the network exchange without holding
    // the lock.
    return m_serverSequences;
}

// ----- Writing -----

void ClientRegistrationList::WriteNow() {
    CriticalSectionGuard write(m_writeLock);
    try {
        ListPL<ClientRegistrationListItem> items;
        {
            // The list lock is held only while copying, so registrations are not blocked during
            // file input and output.
            CriticalSectionGuard list(m_listLock);
            // The sequence is stored before the items are copied, both under the same lock.
            if (m_settings.storeThisServerSequence) m_settings.storeThisServerSequence(m_thisServerSequence);
            CopyItems(items);
        }
        WriteItems(items);
    } catch (const std::exception& error) {
        KVR_LOG("debug") << "Writing the client registration list failed: " << error.what();
        // Every failure reaches callers as ClientRegistrationListNotAvailable; the detail appears
        // only in the "debug" log.
        throw ClientRegistrationListNotAvailable();
    }
}

std::uint64_t ClientRegistrationList::KeepLimitInMicroseconds() const {
    std::uint64_t days = m_settings.permanentExpirationPeriodDays;
    // Zero days means items are kept however old they are. Any other value is raised to at least
    // kShortestExpirationDays.
    if (days == 0) return 0;
    return std::max<std::uint64_t>(days, kShortestExpirationDays) * kMicrosecondsPerDay;
}

// The "~" file is complete before it replaces the list in one rename: the list is never missing and
// never torn, whenever the process stops.
void ClientRegistrationList::WriteItems(const ListPL<ClientRegistrationListItem>& items) {
    std::uint64_t keepLimit = KeepLimitInMicroseconds();
    std::uint32_t now = ListTimeNow();
    FileReplacingDataSink sink(m_temporaryLocation);
    auto buffer = std::make_unique<DataBufferer<kWriteBufferSize>>(sink);
    buffer->Begin();
    for (const ClientRegistrationListItem& item : items) {
        std::uint64_t age = AgeInSeconds(now, item.regTime);
        // An item older than the keep limit is left out of the file, but stays in memory. For
        // example, an item 4 days old with a 3-day limit is not written.
        if (keepLimit != 0 && age * kMicrosecondsPerSecond > keepLimit) continue;
        buffer->Write(ConstData(std::string_view(FormatRegistrationListLine(item))));
    }
    buffer->End();
    ReplacePath(m_temporaryLocation, m_settings.listLocation);
}

void ClientRegistrationList::GetReplicationServerList(ReplicationServerList& list) const {
    CriticalSectionGuard guard(m_serverListLock);
    list = m_serverList;
}

void ClientRegistrationList::InstallReplicationServerList(const FileLocation& received) {
    std::set<std::uint32_t> serverIDs;
    {
        CriticalSectionGuard guard(m_serverListLock);
        // The server list lock is released before the list lock is taken, so the two are never
        // held together.
        m_serverList.Install(received, m_settings.replicationServerListLocation);
        serverIDs = m_serverList.GetServerIDs();
    }
    CriticalSectionGuard guard(m_listLock);
    // emplace adds 0 only for servers not yet known, which makes the next request ask them for
    // everything; known sequences are left as they are.
    for (std::uint32_t id : serverIDs) m_serverSequences.emplace(id, 0);
}

// ----- Replication -----

void ClientRegistrationList::ReplicateFromServers(GetStopFunctor& stop, const ReplicationServerList& servers) {
    {
        CriticalSectionGuard guard(m_listLock);
        // Only one run goes at a time; a call made while a run is in progress returns at once.
        if (m_replicationRunning) return;
        m_replicationRunning = true;
    }
    // RunEnd clears the flag on every way out of this method, including early returns and
    // exceptions.
    struct RunEnd {
        ClientRegistrationList& list;
        ~RunEnd() {
            CriticalSectionGuard guard(list.m_listLock);
            list.m_replicationRunning = false;
        }
    } runEnd{*this};

    for (std::uint32_t id : servers.GetServerIDs()) {
        if (stop.ShouldStop()) return;
        const ReplicationServer& server = servers.Find(id);
        // ReplicateFrom returns false only when a stop was requested, and that ends the whole run.
        if (IsReplicationSource(server) && !ReplicateFrom(stop, server)) return;
    }
}

// A server reached through another one (LastUpdateServerID) gets its records from that one.
bool ClientRegistrationList::IsReplicationSource(const ReplicationServer& server) const {
    // A disconnected server, this server itself, and a server whose updates come through another
    // are all skipped.
    return server.connected && server.serverID != GetThisServerID() && server.serverID == server.lastUpdateServerID;
}

bool ClientRegistrationList::ReplicateFrom(GetStopFunctor& stop, const ReplicationServer& server) {
    try {
        ListPL<ReplicationRecord> records;
        // The request carries the highest sequence held for each origin server.
        ReplicationRequest(stop, server.serverName, server.serverPort, CopyServerSequences(), records);
        ApplyReplicationRecords(records);
        return true;
    } catch (const std::exception& error) {
        // An exchange broken off by a stop is no failure of the server.
        if (stop.ShouldStop()) return false;
        KVR_LOG("critical") << "Replication from server " << server.serverID << " (" << server.serverName << ":"
                            << server.serverPort << ") failed: " << WithoutTrailingLineEnds(error.what());
        // After a failure is logged, the run goes on to the remaining servers.
        return true;
    }
}

void ClientRegistrationList::ApplyReplicationRecords(const ListPL<ReplicationRecord>& records) {
    for (const ReplicationRecord& record : records) ApplyReplicationRecord(record);
}

void ClientRegistrationList::ApplyReplicationRecord(const ReplicationRecord& record) {
    CriticalSectionGuard guard(m_listLock);
    // The sequence is raised even for records skipped below, so the next request reports them as
    // seen.
    RaiseServerSequence(record.originServer, record.originSequence);
    // An item of ID 0 would make its line of the file corrupt at the next load.
    std::uint64_t id = record.clientID;
    if (id == 0) return;

    ClientRegistrationListItem item = ItemFromRecord(record);
    auto stored = m_items.find(id);
    if (stored != m_items.end()) {
        // A record whose regSequenceNumber is not newer is ignored. For example, with a stored 7,
        // a record carrying 7 is skipped and one carrying 8 replaces the item.
        if (record.regSequenceNumber <= stored->second.regSequenceNumber) return;
        item.resendPending = stored->second.resendPending;
        item.updateSequence = stored->second.updateSequence;
        item.resendMaximum = stored->second.resendMaximum;
    }
    // The slot is taken before the old index entries are removed; AssignSlot may give this item a
    // lower slot held by a retired item.
    item.slot = AssignSlot(id);
    if (stored != m_items.end()) {
        m_byRegTime.Remove(id);
        m_retiredBySlot.Remove(id);
    }
    m_items[id] = item;
    m_byRegTime.Insert(item.regTime, id);
    m_relayTree.Add(id, item.parentID, item.isRelay);
}
