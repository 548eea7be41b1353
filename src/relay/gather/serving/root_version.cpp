/*
 * Asks the parent for the root's version of the site, and falls back on the gather state's own
 * expected value when no answer comes.
 */
#include "relay/gather/serving/root_version.h"

#include "relay/gather/state/gather_state.h"
#include "relay/gather/state/parent_version_query.h"

std::uint32_t GetCurrentVersionFromRoot(std::string_view siteURL, bool useCRC, GatherState& gatherState,
                                        Event& stop) {
    // Only an empty optional falls back. A root answer of zero is still returned as it is.
    if (const std::optional<std::uint32_t> root =
            GetRootVersionThroughParent(siteURL, useCRC, stop, gatherState.GetNoParentLog()))
        return *root;
    return useCRC ? gatherState.GetExpectedVersionCRC(siteURL, false)
                  : gatherState.GetExpectedVersion(siteURL, false);
}
