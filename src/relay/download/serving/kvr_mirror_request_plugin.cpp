/*
 * Serves the operator's commands for the relay's action downloads as an HTTP plug-in. The
 * constructor registers a second name and gives the report cache a rebuild that reads the shared
 * settings and stop event. HandleRequest packs each request, those shared parts and a retry
 * callback into a MirrorRequest. It then lets DispatchMirrorCommand pick the command, turning
 * whatever escapes into a log line and, where still possible, an error reply.
 */
#include "relay/download/serving/kvr_mirror_request_plugin.h"

#include <exception>
#include <string>

#include "foundation/interruptor.h"
#include "http/cgi_response.h"
#include "http/plugin_log_functor.h"
#include "relay/download/serving/action_targets.h"
#include "relay/download/serving/mirror_request_commands.h"
#include "relay/download/serving/xml_download_report.h"

namespace {

// A stop ends the request without a reply; a reply that has begun gets no second one.
void ReplyWithError(HTTPPlugInInterface& interface, ClientWriter& writer, LogFunctor& log,
                    const std::string& text) {
    const std::string body = "Error:\n" + text;
    log.Log(body);
    // The failure is logged either way; only the reply is skipped once it has begun.
    if (interface.Request().ReplyStarted()) return;
    // A failure while sending, for example to a client that has gone, is dropped, since there is
    // nowhere left to report it.
    try {
        SendPlainTextResponse(writer, body, 500, false, false);
    } catch (...) {
    }
}

}  // namespace

KVRMirrorRequestPlugIn::KVRMirrorRequestPlugIn(const DownloadSettingsProvider& settings,
                                               DownloadInbox& inbox, Event& stopEvent)
    : HTTPPlugIn("KVRMirrorRequest", true),
      m_settings(settings),
      m_inbox(inbox),
      m_stopEvent(stopEvent),
      m_reportCache([this] { return BuildXMLDownloadReport(m_settings, m_stopEvent); }) {
    AddName("cgi-bin/vtdaruravidu/KVRMirrorRequest.exe");
}

void KVRMirrorRequestPlugIn::HandleRequest(std::unique_ptr<HTTPPlugInInterface> interface) {
    HTTPClientWriter writer(*interface);
    PlugInLogFunctor log(*interface, "KVRMirrorRequest: ");
    const HTTPRequest& request = interface->Request();
    MirrorRequest mirrorRequest{
        .writer = writer,
        .url = request.URL(),
        .method = request.Method().View(),
        .settings = m_settings,
        .reportCache = m_reportCache,
        .stopEvent = m_stopEvent,
        .retryFailedActionDownloads =
            [this](std::uint32_t actionID) {
                return RetryFailedActionDownloads(actionID, m_settings, m_inbox);
            },
        .log = log,
    };
    try {
        // Refused commands are answered inside the dispatch, so only other failures reach the
        // catches below. Aborts and stops end the request silently.
        DispatchMirrorCommand(mirrorRequest);
    } catch (const HTTPPlugInAbortException&) {
    } catch (const StopRequest&) {
    } catch (const std::exception& error) {
        ReplyWithError(*interface, writer, log, error.what());
    } catch (...) {
        ReplyWithError(*interface, writer, log, "No diagnostic message available");
    }
}
