// The root server's version of a site as the gather-mirror plug-in tells it: the "-rootversion"
// command's answer (gather_mirror_commands.h), and the version a client's expected one is weighed
// against (gather_mirror_site_directory.h). It is asked through the parent (parent_version_query.h);
// when that fails, the gather state's own expected value stands in.
//
// Any request thread may call it; the gather state guards itself.
#pragma once

#include <cstdint>
#include <string_view>

class Event;
class GatherState;

// The version the root server reports (its many-version CRC with useCRC). Never fails for the
// question or its answer: the failure is logged (no parent to ask through the gather state's
// NoParentLog) and the gather state's GetExpectedVersionCRC or GetExpectedVersion, which may ask the
// parent in turn, is the answer. NoSiteIDMatchesURL then for a site the gather state does not know.
std::uint32_t GetCurrentVersionFromRoot(std::string_view siteURL, bool useCRC, GatherState& gatherState,
                                        Event& stop);
