/*
 * Implements CompleteManyVersionSite with a ManyVersionCompletion object. The object holds the
 * site context, the target list, the list's digest text and two folders. It tries each way of
 * filling the shared gather cache in turn and re-checks the cache against the list after each. The
 * digest text is computed once and used for both naming and matching difference-site files in the
 * dirlist folder.
 */
#include "relay/gather/gathering/many_version_completion.h"

#include <string>

#include "base/character_classes.h"
#include "crypto/site_archive_unpacker.h"
#include "formats/file_list_reader.h"
#include "formats/site_archive_extraction.h"
#include "foundation/directory_iterator.h"
#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "foundation/log_manager.h"
#include "relay/gather/gathering/difference_site_expansion.h"
#include "relay/gather/gathering/gather_fetch.h"
#include "relay/gather/gathering/serving_full_site.h"
#include "relay/gather/gathering/site_content_check.h"
#include "relay/gather/many_version_list.h"
#include "relay/gather/state/gather_cache.h"
#include "relay/gather/state/mirror_file_names.h"

namespace {

// The length of the hexadecimal digest text in difference-site names.
constexpr std::size_t kDigestTextLength = 40;

// Only lowercase digits pass, so a name with an uppercase hexadecimal digit is refused.
bool IsLowerCaseHex(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

class ManyVersionCompletion {
  public:
    // The digest is derived once from the list's many-version.
    ManyVersionCompletion(const SiteCompletionContext& site, const STDFileList& list)
        : m_site(site),
          m_list(list),
          m_digest(ManyVersionDigestText(list.GetManyVersion())),
          m_dirListFolder(site.siteDirListFolder),
          m_cacheFolder(site.gatherCacheFolder) {
        // The folder is made up front, so the fetches and extractions below have a place to write.
        CreateDirectoryTree(m_dirListFolder);
    }

    // Each step runs only while the cache still fails the check. Only the final check decides
    // between throwing and writing the serving copy.
    void Run() {
        TakeAllDiffs();
        if (!Passes()) ApplyEarlierLists();
        if (!Passes()) TakeFullSite();
        if (!Passes()) throw SiteContentCheckFailed();
        WriteServingCopy();
    }

  private:
    // Checks the gather cache against the list, not the site directory.
    bool Passes() const { return GatherCachePassesCheck(m_cacheFolder, m_list); }
    FileLocation InDirListFolder(const std::string& name) const { return m_dirListFolder.MakeChild(name.c_str()); }

    // A difference site to this version that the folder does not hold yet: the only members an
    // all-diffs archive may put into the folder, which also holds the lists and the full sites.
    bool IsNewDiffSiteName(std::string_view name) const {
        // A name passes only when its length equals prefix + 40 + "_to_<digest>", it starts and
        // ends correctly, and the middle is 40 lowercase hexadecimal digits.
        const std::string_view prefix = kManyDiffSitePrefix;
        const std::string suffix = "_to_" + m_digest;
        if (name.size() != prefix.size() + kDigestTextLength + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix) || !IsLowerCaseHex(name.substr(prefix.size(), kDigestTextLength)))
            return false;
        // A difference site already in the folder is refused, so an extraction never overwrites
        // one.
        return !FileAttributes(InDirListFolder(std::string(name))).Exists();
    }

    void TakeAllDiffs() {
        // Without an all-diffs URL in the reply, this step is skipped.
        if (m_site.allDiffsURL.empty()) return;
        const FileLocation allDiffs = InDirListFolder(ManyDirListFileName(kManyAllDiffsPrefix, m_list.GetManyVersion()));
        try {
            // The fetched archive stays in the dirlist folder under its "__alldiffs" name.
            m_site.fetch(m_site.allDiffsURL, allDiffs);
            ExtractSiteArchive(allDiffs, m_dirListFolder, [this](std::string_view name) { return IsNewDiffSiteName(name); },
                               true);
        } catch (const GatherCancelled&) {
            // A stop is rethrown so it ends the whole chain. Every other failure is only logged.
            throw;
        } catch (...) {
            KVR_LOG("debug") << "Unable to use " << allDiffs.ToString() << ": " << CurrentExceptionText();
        }
    }

    void ApplyEarlierLists() {
        // The list for this version is excluded, compared ignoring case, because a difference from
        // itself is meaningless.
        const std::string ownList = ManyDirListFileName(kManyDirListPrefix, m_list.GetManyVersion());
        for (DirectoryScan scan(m_dirListFolder, (std::string(kManyDirListPrefix) + "*").c_str()); scan.IsValid();
             scan.Next()) {
            const std::string name = scan.Current().GetFileName().ToString();
            if (scan.Current().IsDirectory() || Ascii::EqualIgnoringCase(name, ownList)) continue;
            try {
                // The first list whose expansion succeeds stops the scan. A throwing list is
                // logged and the scan continues.
                if (ApplyEarlierList(scan.Current().GetLocation())) return;
            } catch (...) {
                KVR_LOG("critical") << "Unable to apply diffsite " << CurrentExceptionText();
            }
        }
    }

    bool ApplyEarlierList(const FileLocation& listFile) {
        STDFileList earlier;
        ReadFileList(listFile, 0, earlier);
        const FileLocation differenceSite =
            InDirListFolder(ManyDiffSiteName(ManyVersionDigestText(earlier.GetManyVersion()), m_digest));
        // Without the matching difference site, this list is passed over.
        if (!FileAttributes(differenceSite).Exists()) return false;
        // The expansion's own result decides whether the scan stops.
        return ExpandDifferenceSite(differenceSite, m_list, earlier, m_cacheFolder);
    }

    void TakeFullSite() {
        const FileLocation& siteDirectory = m_site.siteDirectory;
        const FileLocation fullSite = siteDirectory.MakeChild(kSingleFullSiteName);
        // A full-site URL given by the reply takes precedence over the list's own.
        const std::string& url = m_site.fullSiteURL.empty() ? m_list.GetFullSiteURL() : m_site.fullSiteURL;
        // Fetch and unpack errors are not caught here, so they fail the gather.
        m_site.fetch(url, fullSite);
        UnpackFullSiteArchive(fullSite, siteDirectory, m_list);
        // The unpacked files are copied into the cache so the check can see them.
        CopyFilesIntoGatherCache(m_cacheFolder, siteDirectory);
    }

    // The site's folder was made when the completion began, which may be hours ago.
    void WriteServingCopy() {
        // The serving archive's name is derived from this version's many-version.
        const FileLocation fullSite =
            InDirListFolder(ManyDirListFileName(kManyFullSitePrefix, m_list.GetManyVersion()));
        WriteMakingFolderAgain(m_dirListFolder, [&] {
            // Each entry's content is read from the cache file named by its sha1.
            WriteServingFullSite(fullSite, m_list, [this](const FileListEntry& entry) {
                return GatherCacheFile(m_cacheFolder, entry.sha1);
            });
        });
    }

    // Both references point at the caller's objects and must outlive Run.
    const SiteCompletionContext& m_site;
    const STDFileList& m_list;
    const std::string m_digest;
    const FileLocation m_dirListFolder;
    const FileLocation m_cacheFolder;
};

}  // namespace

void CompleteManyVersionSite(const SiteCompletionContext& site, const STDFileList& list) {
    ManyVersionCompletion(site, list).Run();
}
