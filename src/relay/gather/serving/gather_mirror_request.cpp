/*
 * Reads the client headers the gather-mirror commands use and the required query of one request.
 * Both functions work only on the request they are given and keep no state of their own.
 */
#include "relay/gather/serving/gather_mirror_request.h"

#include "base/character_classes.h"
#include "net/url_info.h"
#include "relay/gather/serving/kvr_gather_error.h"

namespace {

std::string HeaderValue(const HTTPRequest& request, std::string_view dashName,
                        std::string_view underscoreName) {
    // The dash name wins whenever it has a non-empty value.
    std::string_view value = request.FirstHeaderValue(dashName);
    // An empty underscore name, as for User-Agent, skips the second lookup, so the result is empty
    // when the dash header is missing.
    if (value.empty() && !underscoreName.empty()) value = request.FirstHeaderValue(underscoreName);
    return std::string(value);
}

}  // namespace

ClientSiteHeaders ReadClientSiteHeaders(const HTTPRequest& request) {
    return {
        .clientSiteVersion =
            HeaderValue(request, "x-veltra-client-site-version", "x_veltra_client_site_version"),
        .clientValid = HeaderValue(request, "x-veltra-client-valid", "x_veltra_client_valid"),
        .directory = HeaderValue(request, "x-veltra-directory", "x_veltra_directory"),
        .userAgent = HeaderValue(request, "User-Agent", ""),
        .lastServerDate = HeaderValue(request, "x-veltra-last-server-date", "x_veltra_last_server_date"),
    };
}

NameValueList RequiredQueryPairs(const GatherMirrorRequest& request) {
    const URLInfo info{ConstData(request.url)};
    // The query is checked before the method, so a POST without a query gets status 7 and never 9.
    if (!info.HasQuery())
        throw KVRGatherError("Missing required parameter(s).", GatherMirrorStatus::kMissingParameter);
    if (!Ascii::EqualIgnoringCase(request.method, "get"))
        throw KVRGatherError("Incorrect submit method.", GatherMirrorStatus::kIncorrectMethod);
    return ParseNameValueList(info.GetQuery().View());
}
