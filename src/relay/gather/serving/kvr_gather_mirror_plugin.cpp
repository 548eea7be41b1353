/*
 * Builds the gather-mirror plug-in, runs the gather service loop on its own thread, and carries
 * each request from the server to the command dispatch. The constructor reads the base URL once.
 * Start runs the loop with the components captured by value, and the destructor sets the stop
 * event before joining. HandleRequest wraps the interface in a writer and a log, reads the
 * headers, and turns what the dispatch throws into a log line and, if possible, a 500 reply.
 */
#include "relay/gather/serving/kvr_gather_mirror_plugin.h"

#include <exception>

#include "foundation/event.h"
#include "foundation/interruptor.h"
#include "http/cgi_response.h"
#include "http/plugin_log_functor.h"
#include "net/local_server_url.h"
#include "relay/gather/serving/gather_mirror_commands.h"
#include "relay/gather/serving/mirror_file_url.h"

KVRGatherMirrorPlugIn::KVRGatherMirrorPlugIn(const GatherServiceComponents& components)
    : HTTPPlugIn("KVRGatherMirror", true), m_components(components), m_serverBaseURL(ReadLocalServerURLText()) {
    AddName("cgi-bin/vtdaruravidu/KVRGatherMirror.exe");
}

KVRGatherMirrorPlugIn::~KVRGatherMirrorPlugIn() {
    // The event is set before the join so the loop can see it and return.
    m_components.stop.Set();
    m_thread.JoinAll();
}

void KVRGatherMirrorPlugIn::Start() {
    m_thread.Start([components = m_components] { GatherServiceLoop(components); });
}

void KVRGatherMirrorPlugIn::HandleRequest(std::unique_ptr<HTTPPlugInInterface> interface) {
    HTTPClientWriter writer(*interface);
    PlugInLogFunctor log(*interface, "KVRGatherMirror: ");
    const HTTPRequest& request = interface->Request();
    // GatherMirrorRequest holds only references, so the headers, writer and log are locals of this
    // frame and outlive the dispatch.
    const ClientSiteHeaders headers = ReadClientSiteHeaders(request);
    GatherMirrorRequest gatherRequest{
        .writer = writer,
        .headers = headers,
        .url = request.URL(),
        .method = request.Method().View(),
        .options = m_components.options,
        .gatherState = m_components.gatherState,
        .stop = m_components.stop,
        .serverBaseURL = m_serverBaseURL,
        .log = log,
    };
    try {
        DispatchGatherMirrorCommand(gatherRequest);
    } catch (const HTTPPlugInAbortException&) {
    } catch (const StopRequest&) {
    } catch (const std::exception& error) {
        log.Log(error.what());
        // A reply that has already begun cannot be replaced by a 500; the failure is only logged.
        if (interface->Request().ReplyStarted()) return;
        try {
            // A failure while sending the 500 is dropped, so nothing escapes HandleRequest from
            // this handler.
            SendPlainTextResponse(writer, error.what(), 500, false, false);
        } catch (...) {
        }
    }
}
