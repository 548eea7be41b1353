// One request to the gather-mirror plug-in (kvr_gather_mirror_plugin.h) as its commands see it: the
// command table (gather_mirror_commands.h) and the site directory request
// (gather_mirror_site_directory.h) both take it, and neither needs the other to read it.
#pragma once

#include <string>
#include <string_view>

#include "foundation/event.h"
#include "http/cgi_response.h"
#include "http/http_request.h"
#include "http/plugin_log_functor.h"
#include "relay/gather/state/gather_state.h"
#include "relay/service/gather_options_manager.h"

// The request headers the commands read. Each is looked up by its dash name and, when that is absent
// or empty, by its underscore name ("x_veltra_client_valid"); empty when both are absent.
struct ClientSiteHeaders {
    std::string clientSiteVersion = {};  // "x-veltra-client-site-version"
    std::string clientValid = {};        // "x-veltra-client-valid"
    std::string directory = {};          // "x-veltra-directory"
    std::string userAgent = {};          // "User-Agent" (no underscore form)
    std::string lastServerDate = {};     // "x-veltra-last-server-date", read by no command
};

ClientSiteHeaders ReadClientSiteHeaders(const HTTPRequest& request);

// Everything but the writer and the log belongs to the plug-in.
struct GatherMirrorRequest {
    ClientWriter& writer;
    const ClientSiteHeaders& headers;
    // The request target: path and query.
    const std::string& url;
    std::string_view method;
    GatherOptionsManager& options;
    GatherState& gatherState;
    Event& stop;
    const std::string& serverBaseURL;
    LogFunctor& log;
};

// The name=value pairs of the request's query (names to be compared ignoring case, a later pair
// overriding an earlier one), for a command that needs one: KVRGatherError "Missing required
// parameter(s)." (7) without a query, "Incorrect submit method." (9) for a method other than GET.
NameValueList RequiredQueryPairs(const GatherMirrorRequest& request);
