// A relay that gathers from a scripted parent publishing signed sites (support/site_parent.h), for
// end-to-end tests: it knows the demo site (id 1) and the operator site (id 2), which a client asked
// for a minute ago ("vtemapfile.xml" and "GatherState.xml" seeded in its inbox), trusts the masthead
// fixtures, and pings its one registered client (11, on 127.0.0.10) at the given UDP port. Sites are
// queued the way a parent's announcement queues them: a notification of a new site version.
#pragma once

#include <cstdint>
#include <string>

#include "e2e/relay_process.h"
#include "support/site_parent.h"

// Settings and seeded files of such a relay, before its start.
void PrepareGatheringRelay(RelayProcess& relay, const SiteParent& sites, std::uint16_t clientPort);

std::string GatherStorage(const RelayProcess& relay);             // "<folder>/storage"
std::string GatherInbox(const RelayProcess& relay);               // its "Mirror Server/inbox"
std::string MirrorSitesFolder(const RelayProcess& relay);         // "<folder>/wwwroot/vtmirror/vtsites"
std::string GatherStateFile(const RelayProcess& relay);           // the inbox's "GatherState.xml"
// The served folder of the demo site's version ("daruravidumirror_1_<version>").
std::string DemoSiteFolder(const RelayProcess& relay, std::uint32_t version);

// The parent announces a new version of the site (NotifyAllClients, GatherHash): the relay queues a
// gather of it. False when the relay did not answer "Success".
bool AnnounceSiteVersion(const RelayProcess& relay, const std::string& siteURL, std::uint32_t version,
                         const std::string& manyVersion = "");
