/*
 * Builds site fixtures for relay tests: paths of the masthead files, their signers, archives of
 * sites as dropped into an inbox, and SiteParent. SiteParent registers a responder for the gather
 * path on a ScriptedParent. Each publish serves a version's archives at that version's own paths,
 * then stores the signed list and reply headers for the site URL in m_sites.
 * AnswerDirectoryRequest reads m_sites from the parent's connection threads, so both sides touch
 * it only under m_lock.
 */
#include "support/site_parent.h"

#include <filesystem>

#include "support/test_pki.h"

namespace {

std::string SiteNameOf(const std::string& siteURL) {
    // For example kDemoSiteURL gives "demosite"; a URL without '/' gives the whole string, since
    // rfind's npos plus one is 0.
    return siteURL.substr(siteURL.rfind('/') + 1);
}

// The value of "url=" in the request line's query, up to the next "&" (the relay escapes only "&",
// "#", "+", "%", blanks and controls, none of which the test sites hold).
std::string QueriedSiteURL(const std::string& request) {
    // The 5 is the length of "?url=". With no "&" or blank after it the value runs to the end, and
    // with no query the empty result matches no published site.
    const std::size_t start = request.find("?url=");
    if (start == std::string::npos) return "";
    const std::size_t end = request.find_first_of("& ", start + 5);
    return request.substr(start + 5, end - start - 5);
}

std::string HeaderValue(const std::string& request, const std::string& name) {
    // The leading "\r\n" keeps the request line from matching. The 4 skips "\r\n" and ": ", and
    // the name must match exactly, case included.
    const std::size_t start = request.find("\r\n" + name + ": ");
    if (start == std::string::npos) return "";
    const std::size_t value = start + name.size() + 4;
    return request.substr(value, request.find("\r\n", value) - value);
}

}  // namespace

std::string MastheadFixtureFile(const std::string& name) {
    return TestPKIFolder() + "/mastheads/" + name;
}

std::string MastheadRootsFolder() {
    return TestPKIFolder() + "/mastheads/roots";
}

void PlaceSiteMastheads(const std::string& folder) {
    std::filesystem::create_directories(folder);
    for (const char* name : {"demo.ezqm", "action.azqm"})
        std::filesystem::copy_file(MastheadFixtureFile(name), folder + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
}

Signer DemoSiteSigner() {
    return {MastheadFixtureFile("daruravidu-site.pem"), MastheadFixtureFile("daruravidu-site.key"),
            MastheadFixtureFile("daruravidu-registrar.pem")};
}

Signer ActionSiteSigner() {
    return {MastheadFixtureFile("action-site.pem"), MastheadFixtureFile("action-site.key"),
            MastheadFixtureFile("action-registrar.pem")};
}

std::string ArchivedSiteBytes(const std::string& siteURL, std::uint32_t version, const std::vector<SiteFile>& files,
                              const ArchivedSiteParts& parts) {
    std::vector<ArchiveMember> members;
    // A listVersion or signer left unset falls back to the archive's version and the demo site's
    // signer.
    if (parts.withList) {
        FileListOptions options;
        options.version = parts.listVersion != 0 ? parts.listVersion : version;
        members.push_back(
            {"__sdirlist", SignedMessage(FileListForFiles(files, options), parts.signer.value_or(DemoSiteSigner()))});
    }
    if (!parts.manifestName.empty()) {
        // By default the manifest is "1\r\n" + version + "\r\n" + siteURL + "\r\n".
        const std::string manifest =
            parts.manifest.empty() ? "1\r\n" + std::to_string(version) + "\r\n" + siteURL + "\r\n" : parts.manifest;
        members.push_back({parts.manifestName, manifest});
    }
    // archivedFiles changes only what the archive holds; the list still names `files`, which is
    // how mismatched archives are made.
    for (const SiteFile& file : parts.archivedFiles.value_or(files))
        members.push_back({file.name, file.content, file.modified});
    return SiteArchiveBytes(members);
}

SiteParent::SiteParent(ScriptedParent& parent) : m_parent(parent) {
    m_parent.Respond(kParentGatherPath, [this](const std::string& request) { return AnswerDirectoryRequest(request); });
}

SiteParent::~SiteParent() {
    m_parent.Respond(kParentGatherPath, nullptr);
}

std::string SiteParent::VersionPath(const std::string& siteURL, std::uint32_t version) {
    return "/sites/" + SiteNameOf(siteURL) + "/v" + std::to_string(version) + "/";
}

std::string SiteParent::ManyVersionPath(const std::string& siteURL, std::uint32_t version) {
    return "/sites/" + SiteNameOf(siteURL) + "/m" + std::to_string(version) + "/";
}

std::string SiteParent::SignedListBytes(std::uint32_t version, const std::vector<SiteFile>& files,
                                        const Signer& signer, const ListFields& headers,
                                        const std::string& manyVersion) {
    FileListOptions options;
    options.version = version;
    options.sourceVersions = manyVersion;
    options.extraHeaders = headers;
    return CompressedFileBytes(SignedMessage(FileListForFiles(files, options), signer));
}

void SiteParent::PublishVersion(const std::string& siteURL, std::uint32_t version, const std::vector<SiteFile>& files,
                                const Signer& signer, const std::map<std::uint32_t, std::vector<SiteFile>>& earlier,
                                bool withAllDiffs) {
    const std::string folder = VersionPath(siteURL, version);
    // The mark at position i stands for version - 1 - i.
    std::string marks;
    std::vector<ArchiveMember> differenceSites;
    // Counts base from version - 1 down to 0; version 0 runs no pass, and entries of `earlier` at
    // or above version are never used. For example, version 5 with earlier {3, 1} gives "01010",
    // and trimming trailing '0's leaves "0101".
    for (std::uint32_t base = version; base-- > 0;) {
        const auto from = earlier.find(base);
        marks.push_back(from == earlier.end() ? '0' : '1');
        if (from == earlier.end()) continue;
        const std::string name = "__diffsite" + std::to_string(from->first);
        m_parent.Serve(folder + name, UpdateArchiveBytes(from->second, files));
        // The same update content, under the __diffsite name, becomes a member of the __alldiffs
        // archive.
        differenceSites.push_back({name, SiteArchiveContent(UpdateArchiveMembers(from->second, files)), 0});
    }
    while (!marks.empty() && marks.back() == '0') marks.pop_back();
    if (withAllDiffs && !differenceSites.empty())
        m_parent.Serve(folder + "__alldiffs", SiteArchiveBytes(differenceSites));
    m_parent.Serve(folder + "__fullsite", FullSiteArchiveBytes(files));
    // "sitediffbaseurl" ends at "__diffsite", and a version number added to it gives the URL
    // served above.
    const ListFields headers = {{"fullsiteurl", m_parent.URL(folder + "__fullsite")},
                                {"sitediffbaseurl", m_parent.URL(folder + "__diffsite")},
                                {"sitedifflist", marks}};
    // The archives are served before the site is stored, so no directory reply names content that
    // is not yet there. A later publish for the same site URL replaces this entry.
    Published published{version, false, SignedListBytes(version, files, signer, headers), ""};
    std::lock_guard<std::mutex> lock(m_lock);
    m_sites[siteURL] = std::move(published);
}

void SiteParent::PublishManyVersion(const std::string& siteURL, std::uint32_t version, const std::string& manyVersion,
                                    const std::vector<SiteFile>& files, const Signer& signer) {
    const std::string folder = ManyVersionPath(siteURL, version);
    m_parent.Serve(folder + "__fullsite_", FullSiteArchiveBytes(files));
    m_parent.Serve(folder + "single/__fullsite", FullSiteArchiveBytes(files));
    m_parent.Serve(folder + "single/__sdirlistc", SignedListBytes(version, files, signer));
    // Both header lines end in "\r\n", the form MakeHTTPReply's extraHeaders take.
    const std::string headers = "x-kvrgather-fullsite-url: " + m_parent.URL(folder + "__fullsite_") + "\r\n" +
                                "x-kvrgather-single-fullsite-url: " + m_parent.URL(folder + "single/__fullsite") +
                                "\r\n";
    // Only this list carries manyVersion; the one beside "single/__fullsite" is built without it.
    Published published{version, true, SignedListBytes(version, files, signer, {}, manyVersion), headers};
    std::lock_guard<std::mutex> lock(m_lock);
    m_sites[siteURL] = std::move(published);
}

std::size_t SiteParent::DirectoryRequestsFor(const std::string& siteURL) const {
    std::size_t count = 0;
    // Counts the requests to the gather path whose "url=" value equals the site URL exactly.
    for (const std::string& request : m_parent.Requests())
        count += ScriptedParent::PathOf(request) == kParentGatherPath && QueriedSiteURL(request) == siteURL;
    return count;
}

ScriptedHTTPServer::Reply SiteParent::AnswerDirectoryRequest(const std::string& request) {
    Published site;
    {
        // The entry is copied under the lock, so the reply is built outside it; an unknown or
        // missing site URL gets a 404.
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_sites.find(QueriedSiteURL(request));
        if (found == m_sites.end()) return {MakeHTTPReply("not found", "", "HTTP/1.0 404 Not Found")};
        site = found->second;
    }
    // Only a single-version site whose requested version, as a decimal string, equals its own gets
    // an empty body; the headers go out in either case.
    const bool current = !site.manyVersion &&
                         HeaderValue(request, "x_veltra_client_site_version") == std::to_string(site.version);
    return {MakeHTTPReply(current ? "" : site.list, site.headers)};
}
