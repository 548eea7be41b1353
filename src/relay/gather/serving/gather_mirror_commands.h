// The commands of the gather-mirror plug-in (kvr_gather_mirror_plugin.h). The request path's last
// component, percent-decoded, names the command when it is one of "-version", "-rootversion" and
// "-siteversion" in any letter case; every other word (the plug-in path itself included) is the site
// directory request "-kvrgather". The word is then looked up case-sensitively in the table of
// gather_mirror_commands.cpp, so "-VERSION" reaches no command and is answered "Unknown command."
// (code 6).
//
//   -kvrgather    ?url=<site URL>[&expectedVersion=n][&localVersion=n][&manyVersionSHA1=<40 hex>]
//                 the site directory reply (gather_mirror_site_directory.h)
//   -siteversion  ?url=<site URL>[&useCRC=n]   "x-kvr-siteversion: <n>", this relay's expected value
//   -rootversion  ?url=<site URL>[&useCRC=n]   "x-kvr-rootserver-siteversion: <n>", asked of the parent
//   -version      the version page, code 1
//
// A refused command throws KVRGatherError; the dispatch answers it with the status page (below) and
// logs its message. Other failures (an unknown site asked for its version, a mirror file missing)
// pass to the caller, which answers 500.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "relay/gather/serving/gather_mirror_request.h"
#include "relay/gather/serving/kvr_gather_error.h"

// "-version", "-rootversion" or "-siteversion" as the path's last component spells it, else
// "-kvrgather".
std::string GatherMirrorCommandWord(const std::string& url);

// A user agent of 6 bytes or more holding "Veltra" (case kept): the product's own agents and relays.
bool IsProductAgent(std::string_view userAgent);

// Runs the command the request names and writes its answer.
void DispatchGatherMirrorCommand(GatherMirrorRequest& request);

// The status page of a command, written whole: "HTTP/1.1 404" for a product agent and any code but 1,
// else "HTTP/1.1 200"; the fixed header block with "x-kvr-gather-mirror-status: <code>" (none for
// code 0); an HTML body with the message, which is put in as it is: callers pass fixed texts.
void WriteGatherMirrorPage(std::string_view message, ClientWriter& writer, bool productAgent,
                           std::uint32_t code);
