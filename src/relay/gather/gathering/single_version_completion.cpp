/*
 * Implements CompleteSingleVersionSite. SingleVersionCompletion fills the version's own site
 * directory rather than a shared cache, trying all diffs, then a difference site from a held
 * earlier version, then the full site, re-checking the directory after each. When the parent's
 * all-diffs archive cannot be fetched, it builds one locally from the individual difference sites
 * the list offers. It finally writes the serving full-site archive from the directory's files.
 */
#include "relay/gather/gathering/single_version_completion.h"

#include <string>
#include <vector>

#include "crypto/site_archive_unpacker.h"
#include "formats/compressed_file.h"
#include "formats/site_archive.h"
#include "formats/site_archive_extraction.h"
#include "foundation/clocks.h"
#include "foundation/file_item.h"
#include "foundation/file_operations.h"
#include "foundation/log_manager.h"
#include "foundation/temporary_files.h"
#include "net/url_text.h"
#include "relay/gather/gathering/gather_fetch.h"
#include "relay/gather/gathering/serving_full_site.h"
#include "relay/gather/gathering/site_content_check.h"
#include "relay/gather/state/mirror_file_names.h"
#include "relay/gather/state/mirror_folder_names.h"

namespace {

// "__diffsite" and a decimal version: the only members an all-diffs archive may put into a site
// directory, which also holds the relay's own "__sdirlist" and "__fullsite".
bool IsSingleDiffSiteName(std::string_view name) {
    // The prefix followed by "12" passes. The prefix alone fails the size test, and the prefix
    // followed by "1a" fails the digit test.
    constexpr std::string_view prefix = kSingleDiffSitePrefix;
    if (name.size() <= prefix.size() || !name.starts_with(prefix)) return false;
    for (const char c : name.substr(prefix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

class SingleVersionCompletion {
  public:
    // The site directory is copied once, and every file name below is resolved inside it.
    SingleVersionCompletion(const SiteCompletionContext& site, const STDFileList& list)
        : m_site(site), m_list(list), m_siteDirectory(site.siteDirectory) {}

    void Run() {
        TakeAllDiffs();
        if (!Passes()) ApplyDifferenceSite();
        if (!Passes()) TakeFullSite();
        if (!Passes()) throw SiteContentCheckFailed();
        WriteServingCopy();
    }

  private:
    bool Passes() const { return SiteDirectoryPassesCheck(m_siteDirectory, m_list); }
    FileLocation InSiteDirectory(const std::string& name) const { return m_siteDirectory.MakeChild(name.c_str()); }

    // The reply's single full-site URL, when present, is the base. Otherwise the list's difference
    // base URL is used, and the name is resolved relative to the base.
    std::string ContentURL(const std::string& name) const {
        const std::string& base =
            m_site.singleFullSiteURL.empty() ? m_list.GetDifferenceBaseURL() : m_site.singleFullSiteURL;
        return ResolveURLText(std::string_view(base), std::string_view(name));
    }
    // As in ContentURL, the reply's URL takes precedence over the list's.
    std::string FullSiteURL() const {
        return m_site.singleFullSiteURL.empty() ? m_list.GetFullSiteURL() : m_site.singleFullSiteURL;
    }

    // The earlier versions the list offers a difference from and whose directory the relay holds,
    // newest first: the mark at position i of the difference list stands for version V - 1 - i. A
    // difference from a version the relay does not hold could not be applied.
    std::vector<std::uint32_t> HeldMarkedVersions() const {
        std::vector<std::uint32_t> versions;
        const std::uint32_t version = m_list.GetVersion();
        const std::size_t marks = m_list.GetDifferenceList().size();
        // For V = 10 with 3 marks, the distances 1 to 3 give 9, 8 and 7. For V = 2 with 5 marks,
        // only 1 is given, because the distance must stay below V and version 0 is never offered.
        for (std::uint32_t distance = 1; distance <= marks && distance < version; ++distance) {
            const std::uint32_t base = version - distance;
            // A version is included only when it has both a non-empty difference URL and an
            // existing directory for that version.
            if (!m_list.DifferenceURLFor(base).empty() && FileAttributes(HeldDirectory(base)).IsDirectory())
                versions.push_back(base);
        }
        return versions;
    }
    FileLocation HeldDirectory(std::uint32_t version) const {
        // Single-version directories are named with an empty many-version list.
        return SiteVersionDirectory(m_site.mirrorSitesFolder, m_site.siteID, version, ManyVersionList{});
    }

    void TakeAllDiffs() {
        // The archive is fetched to the same name that BuildAllDiffs would write.
        const FileLocation allDiffs = InSiteDirectory(kSingleAllDiffsName);
        try {
            m_site.fetch(ContentURL(kSingleAllDiffsName), allDiffs);
            ExtractSiteArchive(allDiffs, m_siteDirectory, IsSingleDiffSiteName, true);
            // A fetched and extracted archive ends the step, and no local build happens.
            return;
        } catch (const GatherCancelled&) {
            throw;
        } catch (...) {
            KVR_LOG("debug") << "Building " << kSingleAllDiffsName << " of " << m_siteDirectory.ToString()
                             << " from its difference sites: " << CurrentExceptionText();
        }
        // This is reached only after a failure other than a stop.
        BuildAllDiffs(allDiffs);
    }

    // The archive is written beside its place and takes it whole; each difference site goes into it
    // expanded, as the parent's own "__alldiffs" holds them.
    void BuildAllDiffs(const FileLocation& allDiffs) {
        TemporaryFileLocation built(m_siteDirectory);
        SiteArchiveWriter writer;
        writer.Open(built.GetLocation(), false, false);
        // Versions are taken newest first, as HeldMarkedVersions orders them.
        for (const std::uint32_t version : HeldMarkedVersions()) {
            const std::string name = SingleDiffSiteName(version);
            try {
                // The compressed difference site stays in the site directory, where
                // ApplyDifferenceSite later looks for it.
                m_site.fetch(ContentURL(name), InSiteDirectory(name));
                TemporaryFileLocation expanded(m_siteDirectory);
                // The expanded copy lives only until it has been added to the archive.
                ExpandFile(InSiteDirectory(name), expanded.GetLocation(), 0);
                // Each member is stamped with the time it was added.
                writer.AddPath(expanded.GetLocation(), ConstData(std::string_view(name)), GetCurrentUTCTime());
            } catch (const GatherCancelled&) {
                throw;
            } catch (...) {
                KVR_LOG("debug") << "Leaving " << name << " out of " << allDiffs.ToString() << ": "
                                 << CurrentExceptionText();
            }
        }
        // The archive is finished and renamed into place even when some versions were left out.
        writer.Finish();
        ReplacePath(built.GetLocation(), allDiffs);
    }

    void ApplyDifferenceSite() {
        // Versions are tried newest first, and each failure is logged before the next version is
        // tried.
        for (const std::uint32_t version : HeldMarkedVersions()) {
            try {
                // The difference site is applied on top of the held directory of its base version,
                // producing this version's directory.
                ApplyUpdateArchive(InSiteDirectory(SingleDiffSiteName(version)), HeldDirectory(version), m_siteDirectory,
                                   m_list);
                // The first successful application ends the step.
                return;
            } catch (...) {
                KVR_LOG("critical") << "Unable to apply diffsite " << CurrentExceptionText();
            }
        }
    }

    void TakeFullSite() {
        const FileLocation fullSite = InSiteDirectory(kSingleFullSiteName);
        // Fetch and unpack errors are not caught, so they fail the gather.
        m_site.fetch(FullSiteURL(), fullSite);
        UnpackFullSiteArchive(fullSite, m_siteDirectory, m_list);
    }

    void WriteServingCopy() {
        // The serving archive shares the full site's name. If TakeFullSite left that file in
        // place, WriteServingFullSite keeps it as the served archive.
        WriteServingFullSite(InSiteDirectory(kSingleFullSiteName), m_list,
                             [this](const FileListEntry& entry) { return InSiteDirectory(entry.name); });
    }

    // Both references point at the caller's objects and must outlive Run.
    const SiteCompletionContext& m_site;
    const STDFileList& m_list;
    const FileLocation m_siteDirectory;
};

}  // namespace

void CompleteSingleVersionSite(const SiteCompletionContext& site, const STDFileList& list) {
    SingleVersionCompletion(site, list).Run();
}
