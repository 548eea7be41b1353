// A client's requests for a gathered site, for end-to-end tests: the site directory request an agent
// sends a relay's gather-mirror plug-in, and the wait until the relay serves the site.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "e2e/download_relays.h"
#include "e2e/relay_process.h"
#include "support/eventually.h"
#include "support/site_parent.h"

inline constexpr const char* kGatherMirrorPath = "/cgi-bin/vtdaruravidu/KVRGatherMirror.exe";
inline constexpr const char* kAgentUserAgent = "Veltra KVRClient 8.0";

// A directory request for the demo site, with the caller's header lines (each ending in "\r\n").
inline std::string AskForSite(const RelayProcess& relay, const std::string& headers = "",
                              const std::string& userAgent = kAgentUserAgent) {
    return relay.Get(kGatherMirrorPath + std::string("?url=") + kDemoSiteURL,
                     "User-Agent: " + userAgent + "\r\n" + headers);
}

// Asks until the relay serves the site (each refusal queues a gather again); the last reply.
inline std::string AwaitServedSite(const RelayProcess& relay,
                                   std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    std::string reply;
    Eventually(
        [&] {
            reply = AskForSite(relay);
            if (StatusLineOf(reply) == "HTTP/1.1 200") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return false;
        },
        limit);
    return reply;
}

// The path and query of a URL on loopback.
inline std::string TargetOf(const std::string& url) {
    return url.substr(url.find('/', std::string("http://").size()));
}
