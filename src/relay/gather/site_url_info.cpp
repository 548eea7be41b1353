/*
 * Takes a site's name from the last segment of its URL's path and sorts it by the spelling of that
 * name. It also builds the same server's action-site URL and escapes site URLs for queries.
 * PathFolder splits the path for both the constructor and MakeActionSiteURL.
 */
#include "relay/gather/site_url_info.h"

#include "base/character_classes.h"
#include "crypto/site_names.h"
#include "formats/url_codec.h"

namespace {

// Every byte but the controls and " #%&+" passes as it is.
const CharacterClass& SiteURLQueryCharacters() {
    static const CharacterClass kept = CharacterClass().Add(Ascii::Control()).Add(" #%&+").Complement();
    return kept;
}

// The path up to and including its last "/", or empty for a path without one.
std::string_view PathFolder(std::string_view path) {
    const std::size_t lastSlash = path.rfind('/');
    // "/a/b/site" gives "/a/b/", and "site" gives empty, so a path without a slash is all name.
    return lastSlash == std::string_view::npos ? std::string_view() : path.substr(0, lastSlash + 1);
}

}  // namespace

SiteURLInfo::SiteURLInfo(std::string_view url) : SiteURLInfo(URLInfo(ConstData(url))) {}

SiteURLInfo::SiteURLInfo(const URLInfo& url) {
    // A URL without a scheme or authority leaves the name empty, which IsIntegralVersionSite
    // reports as false.
    if (!url.HasScheme() || !url.HasAuthority()) return;
    const std::string_view path = url.PathRange().View();
    // For "/cgi-bin/x.exe/actionsite", the folder "/cgi-bin/x.exe/" is 15 characters, leaving
    // "actionsite". A path ending in "/" gives an empty name.
    m_siteName = std::string(path.substr(PathFolder(path).size()));
}

bool SiteURLInfo::IsOperatorSite() const {
    return IsOperatorSiteName(m_siteName);
}

bool SiteURLInfo::IsActionSite() const {
    return IsActionSiteName(m_siteName);
}

bool SiteURLInfo::IsCustomSite() const {
    return IsCustomSiteName(m_siteName);
}

std::uint32_t SiteURLInfo::GetOperatorSiteNumber() const {
    return OperatorSiteNumber(m_siteName);
}

bool SiteURLInfo::IsIntegralVersionSite() const {
    return !m_siteName.empty() && !IsOperatorSite() && !IsActionSite() && !IsCustomSite();
}

std::string MakeActionSiteURL(std::string_view siteURL) {
    const URLInfo url{ConstData(siteURL)};
    std::string actionSiteURL(url.GetScheme().View());
    actionSiteURL.append("://").append(url.GetAuthority().View());
    const std::string_view folder = PathFolder(url.PathRange().View());
    // A path with no slash still gets "/", so the action-site name never runs straight into the
    // authority.
    actionSiteURL.append(folder.empty() ? "/" : folder);
    return actionSiteURL.append(ActionSiteName());
}

std::string EscapeSiteURLForQuery(std::string_view siteURL) {
    return URLEncodeText(ConstData(siteURL), SiteURLQueryCharacters());
}
