/*
 * Runs each gather request on its own thread. LaunchSiteGather takes the next queued request under
 * m_lock and marks its site in m_running. RunAndReport turns each way the worker ends into one
 * gather-state report, and Finished then removes the site from m_running.
 */
#include "relay/gather/gathering/site_gather_threads.h"

#include <optional>
#include <string>

#include "foundation/log_manager.h"
#include "relay/gather/gathering/gather_fetch.h"
#include "relay/gather/gathering/site_gather_worker.h"
#include "relay/gather/state/gather_state.h"

namespace {

// One report for each way a gather can end; the worker reported a success itself.
void RunAndReport(const SiteGatherParams& params, GatherOptionsManager& options, Event& stop, GatherState& gatherState) {
    const std::uint32_t siteID = params.siteID;
    const SiteVersion& requested = params.expectedVersion;
    try {
        SiteGatherWorker(params, options, stop, gatherState).Run();
    } catch (const GatherFinishedEarly&) {
        gatherState.GatheredSameVersion(siteID, requested, "Already have latest version of site.");
    } catch (const GatherFilesInUse&) {
        gatherState.RetrySiteGather(siteID, requested, "Files in use by some other process.  Will try again later.");
    } catch (const InvalidActionSiteEpoch&) {
        gatherState.FailedSiteGather(siteID, requested,
                                     "Discarding site (id " + std::to_string(siteID) +
                                         ") because it has an invalid action site epoch.");
    } catch (const EpochReset&) {
        // The gather state dropped the site and has dealt with it.
    } catch (const GatherCancelled&) {
        gatherState.FailedSiteGather(siteID, requested, "Gather cancelled by stop request.");
    } catch (...) {
        gatherState.FailedSiteGather(siteID, requested, CurrentExceptionText());
    }
}

}  // namespace

void ProcessSiteGatherRequest(const std::shared_ptr<const SiteGatherParams>& params, GatherOptionsManager& options,
                              Event& stop, GatherState& gatherState) {
    KVR_LOG("debug") << "Beginning gather of site " << params->siteURL;
    // The outer catch keeps a failing report from escaping the thread body, so the lambda still
    // reaches Finished afterwards.
    try {
        RunAndReport(*params, options, stop, gatherState);
    } catch (...) {
        KVR_LOG("critical") << params->siteID << ": reporting the gather's outcome failed: " << CurrentExceptionText();
    }
}

bool SiteGatherThreads::LaunchSiteGather(GatherOptionsManager& options, Event& stop, GatherState& gatherState) {
    std::optional<SiteGatherParams> next;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The limit is checked before popping, so no request leaves the queue while every slot is
        // taken.
        if (m_running.size() >= kMaxConcurrentGathers) return false;
        // Handing over m_running lets the gather state skip sites already being gathered, which
        // keeps one gather per site.
        next = gatherState.PopQueuedRequest(m_running);
        if (!next) return false;
        m_running.insert(next->siteID);
    }
    // The params are shared so the thread body still holds them after this call returns.
    const auto params = std::make_shared<const SiteGatherParams>(std::move(*next));
    try {
        m_threads.Start([this, params, &options, &stop, &gatherState] {
            ProcessSiteGatherRequest(params, options, stop, gatherState);
            Finished(params->siteID);
        });
    } catch (...) {
        // The popped request is no longer queued and no thread will call Finished, so it is
        // unmarked and reported failed here before rethrowing.
        Finished(params->siteID);
        gatherState.FailedSiteGather(params->siteID, params->expectedVersion, CurrentExceptionText());
        throw;
    }
    return true;
}

std::set<std::uint32_t> SiteGatherThreads::RunningSites() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns a copy, so the caller can read it outside the lock.
    return m_running;
}

void SiteGatherThreads::Finished(std::uint32_t siteID) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_running.erase(siteID);
}
