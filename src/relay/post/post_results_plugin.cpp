/*
 * Implements the PostResults plug-in. Start builds the configuration, makes its folders and starts
 * the forwarder thread. HandleRequest screens each request on the server's thread and hands it to
 * a request thread. There, HandlePost answers non-POSTs and failures, and ProcessPost streams the
 * body through a carbon-copying reader into the report processor. The destructor stops and joins
 * both kinds of thread before the configuration they share is destroyed.
 */
#include "relay/post/post_results_plugin.h"

#include <string>
#include <vector>

#include "foundation/data_stages.h"
#include "foundation/file_operations.h"
#include "foundation/file_replacing_data_sink.h"
#include "http/cgi_response.h"
#include "http/http_error_response.h"
#include "http/plugin_log_functor.h"
#include "relay/post/carbon_copying_reader.h"
#include "relay/post/report_files.h"

namespace {

constexpr const char* kVersionText = "PostResults\r\nVersion 8.0.627.0\r\nUse POST to submit results.";

// Must be called only inside a catch block: the bare throw rethrows the exception being handled.
// An HTTPErrorResponse yields its own status; any other failure yields 200.
int StatusOfCurrentFailure() {
    try {
        throw;
    } catch (const HTTPErrorResponse& error) {
        return error.Status();
    } catch (...) {
        return 200;
    }
}

}  // namespace

PostResultsPlugIn::PostResultsPlugIn(LockedCounters& directoryLimits, Event& stopEvent,
                                     PostResultsConfiguration::CertificateSource certificateSource,
                                     ReportLimits limits)
    : HTTPPlugIn("PostResults", false),
      m_stopEvent(stopEvent),
      m_directoryLimits(directoryLimits),
      m_certificateSource(std::move(certificateSource)),
      m_limits(limits) {
    AddName("cgi-bin/vtdaruravidu/PostResults.exe");
}

// The request threads and the forwarder use the configuration: both end before it goes.
PostResultsPlugIn::~PostResultsPlugIn() {
    // The stop event is set first so that the forwarder's waits and transfers end; request threads
    // are then joined before the forwarder thread.
    m_stopEvent.Set();
    m_requestThreads.JoinAll();
    WaitAndCloseThreadHandle(m_forwarderThread);
}

void PostResultsPlugIn::Start() {
    m_configuration = std::make_unique<PostResultsConfiguration>(m_certificateSource);
    CreateDirectories();
    // The one configuration is passed twice, as the forwarder's file locations and as its
    // forwarding settings.
    m_forwarder = std::make_unique<PostResultsForwarder>(*m_configuration, *m_configuration, m_stopEvent,
                                                         m_forwardingFailed);
    try {
        m_forwarderThread = StartCallableThread(*m_forwarder);
    } catch (...) {
        // If the thread cannot start, the forwarder is dropped and the failure rethrown; the
        // configuration and its folders stay.
        m_forwarder.reset();
        throw;
    }
}

void PostResultsPlugIn::CreateDirectories() {
    PostResultsConfiguration& configuration = *m_configuration;
    std::vector<FileLocation> directories{configuration.GetBufferDirectory(),
                                          configuration.GetTemporaryDirectory()};
    if (OptionalFileLocation carbonCopies = configuration.GetCarbonCopyDirectory())
        directories.push_back(*carbonCopies);
    if (OptionalFileLocation rawCarbonCopies = configuration.GetRawCarbonCopyDirectory())
        directories.push_back(*rawCarbonCopies);
    directories.push_back(configuration.GetForwardingBufferDirectory());
    directories.push_back(configuration.GetRejectedDirectory());
    for (const FileLocation& directory : directories) {
        // An empty location aborts Start before that folder is made; carbon-copy folders are
        // listed only when configured.
        if (directory.IsEmpty()) throw EmptyFileLocationError();
        CreateDirectoryTree(directory);
    }
}

void PostResultsPlugIn::HandleRequest(std::unique_ptr<HTTPPlugInInterface> interface) {
    // Every later step uses the configuration, so a request before Start is refused.
    if (!m_configuration) throw ExceptionPL("PostResults has not been started.");
    {
        // The flag's lock is held only for this check, in its own block, and is released before a
        // thread is sought.
        const LockedObject<bool> forwardingFailed = LockObject(m_forwardingFailed);
        if (*forwardingFailed && interface->GetClientAddress().IsLoopback())
            throw ExceptionPL("Local client rejected because of failure to post to parent.");
    }
    // When no request thread can be taken, the client is answered as busy and nothing runs for it.
    if (!TryAcquireThread()) {
        RejectBusy(std::move(interface));
        return;
    }
    // The shared request keeps the interface alive in the thread's closure; Finish follows
    // HandlePost on that thread.
    auto request = std::make_shared<PlugInThreadRequest>(*this, std::move(interface));
    m_requestThreads.Start([this, request] {
        HandlePost(*request->Interface());
        request->Finish();
    });
}

void PostResultsPlugIn::HandlePost(HTTPPlugInInterface& interface) {
    HTTPClientWriter writer(interface);
    PlugInLogFunctor log(interface, "PostResults: ");
    // Declared outside the try so that the catch can log which raw copy was abandoned; ProcessPost
    // fills it in.
    OptionalFileLocation rawCopyFile;
    try {
        interface.SetTimeout(m_configuration->GetRequestTimeout());
        if (interface.Request().Method().View() != "POST") {
            SendPlainTextResponse(writer, kVersionText, 200, false, false);
            return;
        }
        ProcessPost(interface, writer, rawCopyFile);
    } catch (...) {
        // Text and status are read first, while the caught exception is still the current one.
        const std::string text = CurrentExceptionText();
        const int status = StatusOfCurrentFailure();
        log.Log(text);
        if (rawCopyFile) log.Log("Raw carbon copy abandoned: " + rawCopyFile->GetPathString());
        try {
            // A reply is sent only if none has started, and a failure to send it is swallowed so
            // that the body is still drained.
            if (!interface.Request().ReplyStarted()) SendPlainTextResponse(writer, text, status, false, true);
        } catch (...) {
        }
        DropRestOfBody(interface);
    }
}

// The raw copy gets its name only after the reply: it holds the whole body, processed.
void PostResultsPlugIn::ProcessPost(HTTPPlugInInterface& interface, ClientWriter& writer,
                                    OptionalFileLocation& rawCopyFile) {
    PostResultsConfiguration& configuration = *m_configuration;
    // The limit check runs before anything is written, so an overloaded forwarding buffer gets 503
    // without a raw copy being opened.
    if (m_directoryLimits.IsOverLimits(configuration.GetForwardingBufferDirectory(),
                                       GetBufferDirectoryMaxCount(), GetBufferDirectoryMaxSize()))
        throw HTTPErrorResponse("Error: Overloaded buffer directory. Try again later.", 503);
    rawCopyFile = configuration.GetNextRawCarbonCopyFile();
    FileReplacingDataSink rawCopy;
    // Without a raw-copy location the body is copied into a receiver that ignores data, so the
    // reading path is the same either way.
    DataReceiver* copyTarget = &IgnoreDataReceiver::Instance();
    if (rawCopyFile) {
        rawCopy.Open(*rawCopyFile, configuration.GetTemporaryDirectory());
        rawCopy.MakeFoldersAgainWhenMissing();
        copyTarget = &rawCopy;
    }
    const std::vector<CertificateAndKey> keys = configuration.GetDecryptionKeys();
    copyTarget->Begin();
    CarbonCopyingReader body(interface, *copyTarget);
    ReportFiles storage(configuration);
    ReportProcessor(storage, keys, m_limits).ProcessReport(body);
    // The 200 goes out only after the whole report was processed. Ending the raw copy afterwards
    // gives it its name, and a failure there is swallowed because the client already has its
    // answer.
    SendPlainTextResponse(writer, "", 200, false, false);
    try {
        copyTarget->End();
    } catch (...) {
    }
}
