/*
 * Keeps every site's gather id in memory and in the XML map file, which is rewritten whole after
 * each change. Construction runs Load: it reads the XML file, or the older binary file when the
 * XML file is missing or broken, then lifts the next id above every id it knows of. Every public
 * member takes m_lock around its work on m_contents. RaiseNextIDAbove and FindURLLocked take no
 * lock, so they rely on the caller holding it or on construction still running. A failed save is
 * logged and answered as 0 or false, and the change stays in memory.
 */
#include "relay/gather/state/url_to_gather_id_map.h"

#include <limits>

#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "foundation/file_replacing_data_sink.h"
#include "foundation/log_manager.h"
#include "foundation/whole_file.h"
#include "relay/gather/state/mirror_folder_names.h"
#include "relay/service/gather_options_manager.h"

namespace {

// Lookups answer 0 for "no id" and kNoIDLeft is 0 too, so handed-out ids start at 1.
constexpr std::uint32_t kFirstID = 1;
// The next id once every id up to the largest has been used: no site can be added any more.
constexpr std::uint32_t kNoIDLeft = 0;

}  // namespace

URLToGatherIDMap::URLToGatherIDMap(const GatherOptionsManager& options)
    : URLToGatherIDMap(options.GetInboxFolder(), options.GetMirrorSitesFolder()) {}

URLToGatherIDMap::URLToGatherIDMap(const FileLocation& inboxFolder, const FileLocation& mirrorSitesFolder)
    : m_mapFile(inboxFolder.MakeChild(kMapFileName)), m_legacyMapFile(inboxFolder.MakeChild(kLegacyMapFileName)) {
    Load(mirrorSitesFolder);
}

// The XML file first, else the older file; then the floor under the next id. A map read from the
// XML file is written back only when the floor moved its next id; one converted from the older file
// always is, and the older file goes once the new one is written.
void URLToGatherIDMap::Load(const FileLocation& mirrorSitesFolder) {
    const bool fromMapFile = LoadMapFile();
    if (!fromMapFile) LoadLegacyMapFile();
    // The next id as the file stored it, kept so that a map read from the XML file is written back
    // only when the raises below changed it.
    const std::uint32_t nextIDRead = m_contents.nextID;
    // Example: ids 3 and 8 read with next id 5 give 9; a mirror folder named for site 12 then
    // gives 13; 13 differs from 5, so the file is saved.
    for (const auto& [url, id] : m_contents.ids) RaiseNextIDAbove(id);
    RaiseNextIDAbove(LargestMirrorFolderSiteID(mirrorSitesFolder));

    if (fromMapFile) {
        if (m_contents.nextID != nextIDRead) Save();
        return;
    }
    // The older file is deleted only once the new one is written, so a failed save leaves it to be
    // converted again at the next start.
    if (!Save()) return;
    try {
        RemoveFileOrEmptyDirectory(m_legacyMapFile);
    } catch (const std::exception& error) {
        KVR_LOG("critical") << "Unable to delete the older gather map file " << m_legacyMapFile.ToString() << ": "
                            << error.what();
    }
}

bool URLToGatherIDMap::LoadMapFile() {
    if (!FileAttributes(m_mapFile).Exists()) return false;
    try {
        m_contents = ReadGatherMapDocument(ConstData(std::string_view(ReadFileText(m_mapFile))));
        // A stored 0 would mean "no id left" for good, so it is read as a fresh start at 1; Load
        // then raises it above the ids that were read.
        if (m_contents.nextID == kNoIDLeft) m_contents.nextID = kFirstID;
        return true;
    } catch (const std::exception& error) {
        KVR_LOG("critical") << "The gather map file " << m_mapFile.ToString() << " does not read (" << error.what()
                            << "); it is kept as " << kSetAsideMapFileName;
        SetMapFileAside();
        // The assignment above did not happen when reading threw, but the contents are reset
        // anyway so the fallback starts from an empty map.
        m_contents = GatherMapContents();
        return false;
    }
}

// The fallback writes over the broken file: a copy keeps what it held for whoever looks into it.
void URLToGatherIDMap::SetMapFileAside() {
    try {
        CopyPath(m_mapFile, m_mapFile.GetParent().MakeChild(kSetAsideMapFileName));
    } catch (const std::exception& error) {
        KVR_LOG("critical") << "Unable to keep the gather map file aside: " << error.what();
    }
}

// A record that does not read ends the older map: what was read before it is dropped, but its ids
// still count for the next id.
void URLToGatherIDMap::LoadLegacyMapFile() {
    LegacyGatherMap legacy;
    if (FileAttributes(m_legacyMapFile).Exists()) {
        try {
            const std::vector<Byte> bytes = ReadWholeFile(m_legacyMapFile);
            ReadLegacyGatherMap(ConstData(bytes.data(), bytes.size()), legacy);
        } catch (const std::exception& error) {
            KVR_LOG("critical") << "The older gather map file " << m_legacyMapFile.ToString() << " does not read ("
                                << error.what() << "); its sites are dropped";
            legacy.ids.clear();
        }
    }
    // Without an older file, the ids are empty and the next id is 1, so the map starts empty.
    m_contents.ids = std::move(legacy.ids);
    m_contents.nextID = kFirstID;
    // The largest id survives the clearing of a broken file, so ids the dropped sites held are not
    // handed out again.
    RaiseNextIDAbove(legacy.largestID);
}

void URLToGatherIDMap::RaiseNextIDAbove(std::uint32_t id) {
    // Once the next id is kNoIDLeft it stays so, and an id below the next id changes nothing.
    // Examples: next 5 and id 5 give 6, id 4 leaves 5, and id 4294967295 gives kNoIDLeft.
    if (m_contents.nextID == kNoIDLeft || id < m_contents.nextID) return;
    m_contents.nextID = id == std::numeric_limits<std::uint32_t>::max() ? kNoIDLeft : id + 1;
}

bool URLToGatherIDMap::Save() {
    try {
        // The inbox folder may not exist yet when the first site is added.
        CreateDirectoryTree(m_mapFile.GetParent());
        FileReplacingDataSink file(m_mapFile);
        WriteGatherMapDocument(m_contents, file);
        return true;
    } catch (const std::exception& error) {
        KVR_LOG("critical") << "Unable to save the gather map file " << m_mapFile.ToString() << ": " << error.what();
        return false;
    }
}

std::uint32_t URLToGatherIDMap::GetGatherID(std::string_view url) const {
    const std::optional<std::string> key = CanonicalSiteURL(url);
    // The canonical form is worked out before the lock is taken, since it reads only `url`.
    if (!key) return 0;
    CriticalSectionGuard guard(m_lock);
    auto found = m_contents.ids.find(*key);
    return found == m_contents.ids.end() ? 0 : found->second;
}

std::uint32_t URLToGatherIDMap::GetOrCreateGatherID(std::string_view url) {
    const std::optional<std::string> key = CanonicalSiteURL(url);
    if (!key) return 0;
    CriticalSectionGuard guard(m_lock);
    auto found = m_contents.ids.find(*key);
    if (found != m_contents.ids.end()) return found->second;
    if (m_contents.nextID == kNoIDLeft) {
        KVR_LOG("critical") << "No gather id is left for " << *key;
        return 0;
    }
    const std::uint32_t id = m_contents.nextID;
    // Moves the next id past the one handed out: 7 leaves 8, and the last possible id leaves
    // kNoIDLeft, so the next new URL gets 0.
    RaiseNextIDAbove(id);
    m_contents.ids.emplace(*key, id);
    return Save() ? id : 0;
}

std::uint32_t URLToGatherIDMap::RemoveURL(const std::string& canonicalURL) {
    CriticalSectionGuard guard(m_lock);
    auto found = m_contents.ids.find(canonicalURL);
    // An absent URL changes nothing and writes nothing.
    if (found == m_contents.ids.end()) return 0;
    const std::uint32_t id = found->second;
    m_contents.ids.erase(found);
    return Save() ? id : 0;
}

void URLToGatherIDMap::KeepNextIDAbove(std::uint32_t id) {
    CriticalSectionGuard guard(m_lock);
    const std::uint32_t before = m_contents.nextID;
    RaiseNextIDAbove(id);
    // Only a real change is written, so repeated calls with ids below the next one never touch the
    // file.
    if (m_contents.nextID != before) Save();
}

std::size_t URLToGatherIDMap::SiteCount() const {
    CriticalSectionGuard guard(m_lock);
    return m_contents.ids.size();
}

GatherIDMap URLToGatherIDMap::CopyMap() const {
    CriticalSectionGuard guard(m_lock);
    return m_contents.ids;
}

std::uint32_t URLToGatherIDMap::GetNextID() const {
    CriticalSectionGuard guard(m_lock);
    return m_contents.nextID;
}

std::optional<std::string> URLToGatherIDMap::FindURLLocked(std::uint32_t id) const {
    // A linear scan over all entries; the first URL in map order that carries the id is the
    // answer.
    for (const auto& [url, entryID] : m_contents.ids)
        if (entryID == id) return url;
    return std::nullopt;
}

std::string URLToGatherIDMap::GetURLForID(std::uint32_t id) const {
    CriticalSectionGuard guard(m_lock);
    std::optional<std::string> url = FindURLLocked(id);
    if (!url) throw NoSuchGatherSiteID();
    return *url;
}

std::string URLToGatherIDMap::GetURLTextForID(std::uint32_t id) const {
    CriticalSectionGuard guard(m_lock);
    return FindURLLocked(id).value_or(kNoURLText);
}
