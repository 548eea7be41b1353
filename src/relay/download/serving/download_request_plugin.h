// DownloadRequestPlugIn: the HTTP plug-in through which child relays ask this relay for files,
// named "DownloadRequest" for the path "cgi-bin/DownloadRequest" (a child that posts to
// "<its Server1>/DownloadRequest" reaches it by the name too, plugin_path_table.h).
//
// A request POSTs a versioned list of download targets (versioned_object_list.h). Each target is
// answered, in the body's order, with a download response (download_response.h): Available when its
// file is in the cache (cached_targets.h), else InProcess. The InProcess targets go to the download
// manager to be asked of this relay's own parent (AddRequestedTargets; the manager keeps each once
// while it waits); cached targets that have no row in the download state yet are handed to it as
// downloads (AddDownloads, not forced), which records them. A target whose cache test fails gets no
// response and is logged at "critical" ("Unexpected exception while processing download request: ").
//
// Replies are plain text: 200 with the response list, a response for every target of the body
// however many; 405 with a fixed text for another method than POST; 413 for a body over
// kMostBodyBytes, before anything is processed; 503 when the relay is busy (below); 500 with the
// failure's text for a body that does not read as a target list, or any other failure. The errors are
// logged through the request's debug log ("DownloadRequestPlugIn: "); after the reply, the rest of a
// body left unread (but one over kMostBodyBytes) is read and dropped.
//
// Busy (download_request_admission.h). A body longer than the server holds for a request is answered
// 503 at once, unread, when the large bodies being read would pass their budget of 256 MiB. A body
// read whole is answered 503, before any of its targets is taken, while more targets than
// "_KVRGather_Download_MaxWaitingTargets" already wait for the manager (in its inbox, or in requests
// admitted and not yet through their tests). A request admitted below the bound is answered whole,
// however many targets it brings. A refused request changes nothing. A stop ends a request between
// two thousands of its targets: those handed over stay with the manager, and no reply is sent.
//
// Memory. A request costs a small part of its body beyond what the server holds: the targets are
// kept packed as they are read (packed_target_list.h) and each target's outcome in one byte; the
// manager is handed the targets a thousand at a time as they are tested; the reply is written as it is
// made, its length counted first. A body's share of the budget ends once it is packed, and its
// targets stop counting as waiting once the last of them is handed over, before the reply: a client
// that reads its reply slowly or not at all keeps no later request out. What the request keeps
// meanwhile, the packed list (never more than the body; a tenth of it for a list of actions as a
// child writes it) and a byte a target, is bounded by the plug-in's threads. When a request that read
// a body ends, its length is noted to the hand-back of freed heap (freed_memory_hand_back.h), which
// gives a burst of long lists back to the system on its own thread, so that the burst does not leave
// the relay larger.
//
// Threaded: requests run on the server's plug-in threads (at most "_HTTPServer_ThreadLimit_
// DownloadRequest" at once), each with its own DownloadState connection. The settings, the download
// manager's inbox and the hand-back are not owned and must outlive the plug-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/freed_memory_hand_back.h"
#include "http/cgi_response.h"
#include "http/http_plugin.h"
#include "relay/download/download_inbox.h"
#include "relay/download/serving/download_request_admission.h"
#include "relay/service/download_settings_provider.h"

class DownloadRequestPlugIn : public HTTPPlugIn {
  public:
    static constexpr std::uint64_t kMostBodyBytes = 16 * 1024 * 1024;

    DownloadRequestPlugIn(const DownloadSettingsProvider& settings, DownloadInbox& inbox,
                          FreedMemoryHandBack& freedMemory);

    void HandleRequest(std::unique_ptr<HTTPPlugInInterface> interface) override;

  private:
    void HandleDownloadRequest(HTTPPlugInInterface& interface, ClientWriter& writer);
    void ReplyWithError(HTTPPlugInInterface& interface, ClientWriter& writer, int status, const std::string& message);

    const DownloadSettingsProvider& m_settings;
    DownloadInbox& m_inbox;
    FreedMemoryHandBack& m_freedMemory;
    DownloadRequestAdmission m_admission{m_inbox};
};
