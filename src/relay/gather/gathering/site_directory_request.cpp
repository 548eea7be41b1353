/*
 * Builds the directory request URL by appending its query parameters to the parent gather URL in a
 * fixed order.
 */
#include "relay/gather/gathering/site_directory_request.h"

#include "relay/gather/many_version_list.h"
#include "relay/gather/site_url_info.h"

std::string SiteDirectoryRequestURL(std::string_view parentGatherURL, const SiteGatherParams& request) {
    std::string url(parentGatherURL);
    url.append("?url=").append(EscapeSiteURLForQuery(request.siteURL));
    url.append("&ManyVersionSHA1=").append(ManyVersionDigestText(request.localManyVersion));
    const SiteVersion& expected = request.expectedVersion;
    // An expected version of 0 counts as none. For example, an integral 12 adds
    // "&ExpectedVersion=12", and a CRC 12 adds "&ExpectedManyVersionCRC=12".
    const bool expectsVersion = expected.IsSet() && expected.GetValue() != 0;
    if (expectsVersion) {
        url.append(expected.IsCRC() ? "&ExpectedManyVersionCRC=" : "&ExpectedVersion=")
            .append(std::to_string(expected.GetValue()));
    } else if (request.localVersion == 0 && IsManyVersionEmpty(request.localManyVersion)) {
        url.append("&Expect404Flag=true");
    }
    return url;
}
