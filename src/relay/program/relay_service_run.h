// The relay's life between the service frame starting it and the frame stopping it.
//
// RelayServiceRun builds, on the calling thread and in a fixed order, everything the relay runs on:
// the HTTP server settings, the log file and its writer, the claim on the working and storage folders
// (relay_folder_claim.h: a relay that finds either held by another says so and fails), the socket
// layer, the crypto library, the relay configuration and the components of each subsystem; it then
// registers and starts the HTTP plug-ins and runs the relay's HTTP server until the process-wide stop
// event is set, and destroys everything in reverse order. Every component is a named local of the
// run routine (RunComponents in relay_service_run.cpp), handed by reference to the ones built after
// it; nothing of the run is reached through a global. At shutdown, after the plug-ins are gone and
// while the log still runs, the registration list is written; a failed write is logged at
// "critical".
//
// The process-wide objects, which the run touches at their place in that order and which outlive it:
// - the stop event (ProcessStopEvent, built at program load), named once by the run and handed to
//   every component; RelayServiceStop sets it;
// - the log manager and its thread, the debugger log writers, and the crash-dump switch;
// - the locks on the working and storage folders, held until the process ends;
// - the temporary folder, "tmp" in the working folder, emptied as the run starts (once the folders
//   are claimed);
// - the socket layer (SocketSystem) and the crypto library's mode;
// - the masthead root folder, the re-issued certificate table, the revocation store and the client
//   masthead watcher;
// - the registration list, and the parent-change hook, through which a new parent reaches the upload
//   manager;
// - the upload manager's Instance, which the post-file plug-in asks whether one runs (the diagnostics
//   page is handed the manager itself).
// Beside them, the wings keep process-wide state of their own: the client command store and the
// notification dispatcher of registration, the download state's record of changes and the download
// cache's folders made sure of.
//
// A fresh machine (no endpoint agent, no parent) is enough to start and serve: start-up logs at
// "critical", once each, what the relay runs without, and goes on.
//
// RelayServiceStop may be called from any thread, any number of times: it logs "KVR Relay received
// stop request" and sets the stop event, which everything else reacts to.
#pragma once

#include "foundation/event.h"
#include "foundation/freed_memory_hand_back.h"
#include "foundation/locked_counters.h"
#include "http/http_server_settings.h"
#include "http/plugin_path_table.h"
#include "relay/download/download_inbox.h"
#include "relay/gather/gathering/gather_service_loop.h"
#include "relay/gather/state/gather_state.h"
#include "relay/gather/state/url_to_gather_id_map.h"
#include "relay/post/post_file_options_manager.h"
#include "relay/post/upload_manager.h"
#include "relay/register/notification_services.h"
#include "relay/service/action_site_reset_receiver.h"
#include "relay/service/download_path_mapper.h"
#include "relay/service/gather_options_manager.h"

// True when the relay served and stopped on request; false when start-up failed (the reason is in
// the log at "critical", and on standard error too when another relay holds its folders) or the
// server never started.
bool RelayServiceRun();
void RelayServiceStop();

// The components of the run that the plug-ins and the server are given: built by the run routine
// before them, alive until they are gone, none owned. Built with designated initialisers.
struct RelayComponents {
    HTTPServerSettings& settings;
    // The process's stop event, which every plug-in, worker and the server loop watch.
    Event& stopEvent;
    GatherOptionsManager& configuration;
    // Drops the action downloads when the agent's action site starts a new epoch.
    ActionSiteResetReceiver& resetReceiver;
    // Maps the download paths of unclaimed requests onto the download cache.
    DownloadPathMapper& downloadPaths;
    // The download manager's inbox, to which the download-request plug-in hands what child relays ask
    // for and the mirror-request plug-in an action's failed downloads.
    DownloadInbox& downloadInbox;
    // The hand-back of freed heap, told by the download-request plug-in of each long list it read.
    FreedMemoryHandBack& freedMemory;
    // The client notification's services, for the client-register plug-in's notification requests.
    NotificationServices& notifications;
    // The counts of the result forwarding buffer, for the post-results plug-in's overload check.
    LockedCounters& resultBufferCounters;
    // The settings and folders of resumable file uploads, for the post-file plug-in.
    const PostFileOptionsManager& postFileOptions;
    // The carrier of buffered uploads to the parent, for the diagnostics page's status line; none
    // when "_KVRRelay_UploadManager_ParentURL" is set empty.
    UploadManager* uploadManager;
    // The gathered sites, for the diagnostics page's site list, the gather status report and the
    // gather-mirror plug-in.
    URLToGatherIDMap& gatherMap;
    // The gather status of every site, for the gather-mirror plug-ins.
    GatherState& gatherState;
    // The download relay's part of each gather loop pass, for the gather-mirror plug-in, which runs
    // the gather service loop.
    GatherLoopDownloadWork& gatherLoopWork;
};

// Builds, registers and starts the plug-ins, runs the server (up to 10 times while the port is taken,
// 30 seconds apart) and destroys the plug-ins. False when all ten attempts failed; a stop request
// during the retries ends them, and the run counts as stopped on request.
bool RegisterPlugInsAndServe(const RelayComponents& components);
// One server: built, run until the stop event is set, destroyed; true. False when the port is taken.
bool RunRelayHTTPServer(const RelayComponents& components, PlugInPathTable& plugIns);
