/*
 * Asks the parent relay for a site's version or the root's. AskParent builds the URL from the
 * parent configuration, makes one GET with the stop event as interruptor, and catches every
 * exception into a QueryOutcome. GetExpectedVersionOfParent turns any failed outcome into
 * UnableToGetVersionFromParent, while GetRootVersionThroughParent only logs the failure and
 * returns no version. A missing parent is logged through the shared NoParentLog, not by the
 * callers.
 */
#include "relay/gather/state/parent_version_query.h"

#include "base/numerals.h"
#include "foundation/event.h"
#include "foundation/interruptor.h"
#include "foundation/log_manager.h"
#include "http/http_client_errors.h"
#include "http/http_client_session.h"
#include "http/http_handlers.h"
#include "http/socket_http_client.h"
#include "relay/gather/site_url_info.h"
#include "relay/service/parent_relay_configuration.h"

namespace {

constexpr const char* kSiteVersionPath = "/cgi-bin/vtdaruravidu/kvrgathermirror.exe/-siteversion";
constexpr const char* kRootVersionPath = "/cgi-bin/vtdaruravidu/kvrgathermirror.exe/-rootversion";
constexpr const char* kSiteVersionHeader = "x-kvr-siteversion";
constexpr const char* kRootVersionHeader = "x-kvr-rootserver-siteversion";

// How one question ended: the version, or the text of the failure (empty when it has none). Without
// a parent to ask the failure has been logged already.
struct QueryOutcome {
    // Set only when the parent answered with a readable version header.
    std::optional<std::uint32_t> version;
    // True once the GET returned, whether or not the header held a version; answered without a
    // version means the response lacked one.
    bool answered = false;
    // Set when "Server1" was empty; that failure has already gone through the NoParentLog, so
    // callers must not log it again.
    bool noParent = false;
    std::string errorText;
};

// A version header that is present but blank, or not a 32-bit decimal, carries no version.
std::optional<std::uint32_t> VersionIn(const NameValueHttpHandler& handler, const char* header) {
    if (!handler.HasHeaderValue(header)) return std::nullopt;
    try {
        // A conversion that throws on blank or non-decimal text is caught below and gives no
        // version.
        return DecimalToUInt32(ConstData(handler.GetHeaderValue(header)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Every exception of the GET, a stop among them, is a failed GET: the parent did not answer. An
// empty "Server1" would make a GET of a URL without a host, which can only fail.
QueryOutcome AskParent(ParentVersionQuery query, std::string_view siteURL, bool useCRC, Event& stop,
                       NoParentLog& noParentLog) {
    QueryOutcome outcome;
    try {
        // Constructed for each call, so each question reads the configuration and its proxy
        // afresh.
        const ParentRelayConfiguration parent;
        if (parent.GetAgentServer().empty()) throw NoParentToAsk();
        const std::string url = ParentVersionQueryURL(parent.GetAgentServer(), query, siteURL, useCRC);
        EventInterruptor interruptor(stop);
        NameValueHttpHandler handler(url.c_str(), interruptor);
        HTTPClientSession session = parent.MakeHTTPClientSession();
        // A stop set during the GET ends it with an exception, which is caught below like any
        // failed GET.
        PerformHTTPRequest(handler, session, kParentVersionQueryTimeOut, stop);
        outcome.answered = true;
        outcome.version = VersionIn(
            handler, query == ParentVersionQuery::SiteVersion ? kSiteVersionHeader : kRootVersionHeader);
    } catch (const NoParentToAsk&) {
        outcome.noParent = true;
        noParentLog.LogCurrentException();
    } catch (const HttpClientError& error) {
        // Caught ahead of the generic handlers, so that the error's Name becomes the text.
        outcome.errorText = error.Name();
    } catch (const std::exception& error) {
        outcome.errorText = error.what();
    } catch (...) {
    }
    return outcome;
}

void LogRootVersionFailure(const QueryOutcome& outcome) {
    // Not answered means the GET failed; answered means the header was missing or unreadable.
    if (!outcome.answered)
        KVR_LOG("critical") << "Error:"
                            << (outcome.errorText.empty() ? "Unknown error in GetCurrentVersionFromRoot"
                                                          : outcome.errorText);
    else
        KVR_LOG("critical") << "GetCurrentVersionFromRoot: Server response did not contain a site version.";
}

}  // namespace

NoParentToAsk::NoParentToAsk()
    : ExceptionPL("No parent to ask for site versions: the agent's \"Server1\" is empty") {}

std::string ParentVersionQueryURL(std::string_view parentBase, ParentVersionQuery query,
                                  std::string_view siteURL, bool useCRC) {
    std::string url(parentBase);
    url.append(query == ParentVersionQuery::SiteVersion ? kSiteVersionPath : kRootVersionPath);
    url.append("?url=").append(EscapeSiteURLForQuery(siteURL));
    // With base B, a site-version question with useCRC gives B, then kSiteVersionPath, then
    // "?url=" and the escaped URL, then "&useCRC=1".
    url.append(useCRC ? "&useCRC=1" : "&useCRC=0");
    return url;
}

std::uint32_t GetExpectedVersionOfParent(std::string_view siteURL, bool useCRC, Event& stop,
                                         NoParentLog& noParentLog) {
    const QueryOutcome outcome = AskParent(ParentVersionQuery::SiteVersion, siteURL, useCRC, stop, noParentLog);
    if (!outcome.answered) {
        // No-parent was logged already through the NoParentLog, so only other failures are logged
        // here; both cases throw the same exception.
        if (!outcome.noParent)
            KVR_LOG("critical") << "Error: "
                                << (outcome.errorText.empty() ? "Unknown error in GetExpectedVersionOfParent"
                                                              : outcome.errorText);
        throw UnableToGetVersionFromParent();
    }
    // The parent answered, but its header was absent, blank or not a 32-bit decimal.
    if (!outcome.version) {
        KVR_LOG("critical") << "GetExpectedVersionOfParent: Parent response did not contain a site version.";
        throw UnableToGetVersionFromParent();
    }
    return *outcome.version;
}

std::optional<std::uint32_t> GetRootVersionThroughParent(std::string_view siteURL, bool useCRC, Event& stop,
                                                         NoParentLog& noParentLog) {
    const QueryOutcome outcome = AskParent(ParentVersionQuery::RootVersion, siteURL, useCRC, stop, noParentLog);
    // No-parent failures are not logged again here; a found version is returned without a log
    // line.
    if (!outcome.version && !outcome.noParent) LogRootVersionFailure(outcome);
    return outcome.version;
}
