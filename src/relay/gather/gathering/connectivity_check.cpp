/*
 * Runs the relay's reachability probes: CheckConnectivity picks the probes the options enable, and
 * TestConnectivityURL carries out each one as a single fetch into a scratch file. The collected
 * bits are stored in the options before the answer is returned.
 */
#include "relay/gather/gathering/connectivity_check.h"

#include <string>

#include "foundation/file_operations.h"
#include "foundation/temporary_files.h"
#include "http/header_handler.h"
#include "relay/gather/gathering/directory_header_handler.h"
#include "relay/gather/gathering/gather_fetch.h"
#include "relay/service/gather_options_manager.h"

namespace {

constexpr const char* kTestFilePrefix = "gsvc";
constexpr const char* kParentTestName = "ConnectivityTest";

// A separator is added only when the mirror URL lacks one, so "m" and "m/" both give
// "m/ConnectivityTest"; a trailing backslash is kept as the separator.
std::string ParentTestURL(std::string mirrorURL) {
    if (!mirrorURL.ends_with('/') && !mirrorURL.ends_with('\\')) mirrorURL.push_back('/');
    return mirrorURL + kParentTestName;
}

}  // namespace

bool TestConnectivityURL(std::string_view url, const GatherOptionsManager& options, Event& stop) {
    if (url.empty()) return false;
    FileLocation body;
    try {
        body = MakeTemporaryFileLocation(kTestFilePrefix);
    } catch (...) {
        return false;
    }
    bool reached = true;
    // Every exception counts as unreachable, including a stop (GatherCancelled); the scratch file
    // is deleted either way.
    try {
        HeaderHandler handler(nullptr, DirectoryHeaderHandler::kClientName);
        GatherFetch(url, body, handler, options, stop);
    } catch (...) {
        reached = false;
    }
    DeleteIgnoringErrors(body);
    return reached;
}

bool CheckConnectivity(GatherOptionsManager& options, Event& stop) {
    std::uint32_t result = 0;
    if (options.CheckParentFlag()) {
        result |= kConnectivityParentChecked;
        const std::string mirrorURL = options.GetDownloadMirrorURL();
        if (!mirrorURL.empty()) {
            result |= kConnectivityParentURLSet;
            if (TestConnectivityURL(ParentTestURL(mirrorURL), options, stop)) result |= kConnectivityParentReached;
        }
    }
    if (options.CheckInternetFlag()) {
        result |= kConnectivityInternetChecked;
        if (TestConnectivityURL(options.GetInternetTestURL(), options, stop)) result |= kConnectivityInternetReached;
    }
    // The stored bits record the parent probe too, but only the internet bit decides the answer,
    // so a reached parent alone still returns false.
    options.SetConnectivityTestResult(result);
    return (result & kConnectivityInternetReached) != 0;
}
