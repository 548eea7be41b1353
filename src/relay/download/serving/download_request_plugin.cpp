#include "relay/download/serving/download_request_plugin.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/log_manager.h"
#include "foundation/long_list_log.h"
#include "http/http_error_response.h"
#include "relay/download/fetching/download_response.h"
#include "relay/download/fetching/versioned_object_list.h"
#include "relay/download/store/cached_targets.h"
#include "relay/download/store/download_state.h"
#include "settings/crash_report.h"

namespace {

constexpr int kOK = 200;
constexpr int kMethodNotAllowed = 405;
constexpr int kPayloadTooLarge = 413;
constexpr int kInternalServerError = 500;
constexpr int kServiceUnavailable = 503;
constexpr std::string_view kPostOnly =
    "Error: this script only accepts POST operations\r\n\r\nDownloadRequestPlugIn\r\nVersion 8.0.627.0";
constexpr std::string_view kBusyReading = "Error: the relay is busy reading other download requests; ask again later";
constexpr std::string_view kVersionLine = "0\n";

// The manager is handed this many tested targets at a time: enough that its lock is taken rarely,
// few enough that the lists handed over stay small.
constexpr std::size_t kTargetsPerHandOver = 1'000;

std::string BusyWaiting(std::uint32_t mostWaiting) {
    return "Error: the relay is busy: more than " + std::to_string(mostWaiting) +
           " download targets wait to be asked of its parent; ask again later";
}

// What a target's cache test gave: its response, or none when the test failed.
enum class Outcome : std::uint8_t { None, Available, InProcess };

DownloadResponse ResponseTo(const DownloadRequestTarget& target, Outcome outcome) {
    return DownloadResponse{.hash = target.GetSha1(),
                            .actionID = target.GetActionID(),
                            .index = target.GetIndex(),
                            .status = outcome == Outcome::Available ? DownloadResponseStatus::Available
                                                                    : DownloadResponseStatus::InProcess};
}

// The line of a target's response, without its line end.
std::string ResponseLine(const DownloadRequestTarget& target, Outcome outcome) {
    return FormatDownloadResponse(ResponseTo(target, outcome));
}

// A body that does not read is the client's fault, not the relay's: it is answered without a crash
// report.
template <class Call>
auto AsClientFault(Call call) {
    try {
        return call();
    } catch (const HTTPErrorResponse&) {
        throw;
    } catch (const HTTPPlugInAbortException&) {
        throw;
    } catch (const HTTPPlugInTimeoutException&) {
        throw;
    } catch (const std::exception& error) {
        throw HTTPErrorResponse(error.what(), kInternalServerError);
    }
}

std::uint64_t PostedLength(HTTPPlugInInterface& interface) {
    return AsClientFault([&] {
        const std::uint64_t length = interface.GetContentLength();
        if (length > DownloadRequestPlugIn::kMostBodyBytes)
            throw HTTPErrorResponse("Error: the request body of " + std::to_string(length) + " bytes exceeds " +
                                        std::to_string(DownloadRequestPlugIn::kMostBodyBytes) + " bytes",
                                    kPayloadTooLarge);
        return length;
    });
}

// The body's share of the budget lasts while it is read and packed; the list keeps no spare room
// after.
PackedTargetList ReadWithinBudget(DownloadRequestAdmission& admission, HTTPPlugInInterface& interface,
                                  std::uint64_t length) {
    const std::optional<DownloadRequestAdmission::Reservation> body = admission.ReserveBody(length);
    if (!body) throw HTTPErrorResponse(std::string(kBusyReading), kServiceUnavailable);
    PackedTargetList targets = AsClientFault([&] { return ReadDownloadRequestTargetList(interface); });
    targets.shrink_to_fit();
    return targets;
}

// Notes the length of the body a request read to the hand-back of freed heap when it goes, once all
// the request took is freed: it is built before anything else the request takes.
class ReadBodyNote {
  public:
    explicit ReadBodyNote(FreedMemoryHandBack& freedMemory) : m_freedMemory(freedMemory) {}
    ~ReadBodyNote() { m_freedMemory.NoteFreed(m_bytes); }
    ReadBodyNote(const ReadBodyNote&) = delete;
    ReadBodyNote& operator=(const ReadBodyNote&) = delete;

    void Read(std::uint64_t bytes) { m_bytes = bytes; }

  private:
    FreedMemoryHandBack& m_freedMemory;
    std::uint64_t m_bytes = 0;
};

// One admitted request's cache tests, on the handler's stack: its own connection to the download
// state, each target's outcome in body order, the length of the reply they make, and the targets for
// the manager, handed over a batch at a time. A stop ends the tests between two batches (the
// interface's CheckForAbort throws), so that a long list does not hold the relay's stop up.
class DownloadRequestBatch {
  public:
    DownloadRequestBatch(const DownloadSettingsProvider& settings, DownloadInbox& inbox,
                         DownloadRequestAdmission::Reservation& admitted, std::size_t targets,
                         HTTPPlugInInterface& interface)
        : m_settings(settings),
          m_state(settings),
          m_inbox(inbox),
          m_admitted(admitted),
          m_interface(interface) {
        m_outcomes.reserve(targets);
    }

    // A target whose cache test fails is logged and gets no response.
    void ProcessDownloadRequest(const DownloadRequestTarget& target) {
        m_outcomes.push_back(Test(target));
        if (m_outcomes.back() != Outcome::None) m_replyLength += ResponseLine(target, m_outcomes.back()).size() + 1;
        if (++m_tested == kTargetsPerHandOver) {
            HandOver();
            m_interface.CheckForAbort();
        }
    }

    // The tested targets not handed over yet go to the manager: first those to ask the parent for,
    // then the cached ones to record. With the last of them, the request's targets no longer count
    // as waiting, however long its reply then takes.
    void HandOver() {
        m_inbox.AddRequestedTargets(m_requestUpstream);
        m_inbox.AddDownloads(m_cachedWithoutRow, false);
        m_requestUpstream.clear();
        m_cachedWithoutRow.clear();
        m_admitted.Release(m_tested);
        m_tested = 0;
    }

    const std::vector<Outcome>& Outcomes() const { return m_outcomes; }
    std::uint64_t ReplyLength() const { return m_replyLength; }

    // A long list's targets get lines of their own only for the first few; these lines count them all.
    void LogLongList() const {
        const auto count = [this](Outcome outcome) { return std::ranges::count(m_outcomes, outcome); };
        if (m_logged.LeftItemsOut())
            KVR_LOG("performance") << "Processing download request: " << m_outcomes.size() << " targets, "
                                   << count(Outcome::Available) << " available, " << count(Outcome::InProcess)
                                   << " in process, " << count(Outcome::None) << " failed; the first "
                                   << LongListLog::kItemsLoggedOneByOne << " logged one by one";
        if (m_failuresLogged.LeftItemsOut())
            KVR_LOG("critical") << "Unexpected exception while processing download request: "
                                << m_failuresLogged.Items() << " targets failed, the first "
                                << LongListLog::kItemsLoggedOneByOne << " logged one by one";
    }

  private:
    Outcome Test(const DownloadRequestTarget& target) {
        if (m_logged.LogsItem())
            KVR_LOG("performance") << "Processing download request: {" << downloadRequestTargetText(target)
                                   << "}";
        try {
            if (!IsTargetCached(target, m_settings, m_state)) {
                m_requestUpstream.push_back(target);
                return Outcome::InProcess;
            }
            if (!m_state.GetState(target)) m_cachedWithoutRow.push_back(target);
            return Outcome::Available;
        } catch (const std::exception& error) {
            if (m_failuresLogged.LogsItem())
                KVR_LOG("critical") << "Unexpected exception while processing download request: "
                                    << error.what();
            return Outcome::None;
        }
    }

    const DownloadSettingsProvider& m_settings;
    DownloadState m_state;
    DownloadInbox& m_inbox;
    DownloadRequestAdmission::Reservation& m_admitted;
    HTTPPlugInInterface& m_interface;
    std::vector<Outcome> m_outcomes;
    std::uint64_t m_replyLength = kVersionLine.size();
    std::size_t m_tested = 0;
    std::vector<DownloadRequestTarget> m_requestUpstream;
    std::vector<DownloadRequestTarget> m_cachedWithoutRow;
    LongListLog m_logged;
    LongListLog m_failuresLogged;
};

// The response list, a line at a time, after a head that announces its length.
void SendResponses(ClientWriter& writer, const PackedTargetList& targets, const DownloadRequestBatch& batch) {
    if (!SendPlainTextResponseHead(writer, batch.ReplyLength(), kOK)) return;
    writer.Receive(ConstData(kVersionLine));
    auto outcome = batch.Outcomes().begin();
    for (const DownloadRequestTarget& target : targets) {
        if (*outcome != Outcome::None) writer.Receive(ConstData(ResponseLine(target, *outcome) + "\n"));
        ++outcome;
    }
}

}  // namespace

DownloadRequestPlugIn::DownloadRequestPlugIn(const DownloadSettingsProvider& settings, DownloadInbox& inbox,
                                             FreedMemoryHandBack& freedMemory)
    : HTTPPlugIn("DownloadRequest", true), m_settings(settings), m_inbox(inbox), m_freedMemory(freedMemory) {
    AddName("cgi-bin/DownloadRequest");
}

void DownloadRequestPlugIn::HandleRequest(std::unique_ptr<HTTPPlugInInterface> interface) {
    HTTPClientWriter writer(*interface);
    if (interface->Request().Method().View() != "POST") {
        ReplyWithError(*interface, writer, kMethodNotAllowed, std::string(kPostOnly));
        return;
    }
    try {
        RunWithMiniDumpGuard([&] { HandleDownloadRequest(*interface, writer); });
        return;
    } catch (const HTTPErrorResponse& error) {
        ReplyWithError(*interface, writer, error.Status(), error.what());
        if (error.Status() == kPayloadTooLarge) return;  // not worth reading to its end
    } catch (const std::exception& error) {
        ReplyWithError(*interface, writer, kInternalServerError, error.what());
    } catch (...) {
        ReplyWithError(*interface, writer, kInternalServerError, "No diagnostic message available");
    }
    DropRestOfBody(*interface);
}

// Nothing is taken before the body has been read whole and admitted: a body that does not read, or
// that comes while too much waits, changes nothing.
void DownloadRequestPlugIn::HandleDownloadRequest(HTTPPlugInInterface& interface, ClientWriter& writer) {
    ReadBodyNote freed(m_freedMemory);
    const std::uint64_t length = PostedLength(interface);
    const PackedTargetList targets = ReadWithinBudget(m_admission, interface, length);
    freed.Read(length);
    const std::uint32_t mostWaiting = m_settings.GetMaxWaitingTargets();
    std::optional<DownloadRequestAdmission::Reservation> admitted =
        m_admission.AdmitTargets(targets.size(), mostWaiting);
    if (!admitted) throw HTTPErrorResponse(BusyWaiting(mostWaiting), kServiceUnavailable);
    DownloadRequestBatch batch(m_settings, m_inbox, *admitted, targets.size(), interface);
    for (const DownloadRequestTarget& target : targets) batch.ProcessDownloadRequest(target);
    batch.HandOver();
    batch.LogLongList();
    SendResponses(writer, targets, batch);
}

// A request whose reply has begun, or that the stop ended, gets no second reply. The reply is sent at
// once, before the rest of the body is dropped.
void DownloadRequestPlugIn::ReplyWithError(HTTPPlugInInterface& interface, ClientWriter& writer, int status,
                                           const std::string& message) {
    interface.LogDebug("DownloadRequestPlugIn: ", message);
    if (interface.Request().ReplyStarted()) return;
    try {
        SendPlainTextResponse(writer, message, status, false, false);
        interface.Flush();
    } catch (...) {
    }
}
