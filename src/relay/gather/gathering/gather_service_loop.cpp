/*
 * Drives the relay's gather loop. A GatherService built from the caller's components runs its
 * start-up steps once, then alternates passes and sleeps until the stop event is set, and finally
 * joins its gather threads. Each step runs inside RunGuardedStep, so a step that throws is logged
 * and the next step still runs. The only state kept between passes is the last connectivity result
 * and a stopwatch, which together decide when the test repeats.
 */
#include "relay/gather/gathering/gather_service_loop.h"

#include <string>

#include "foundation/event.h"
#include "foundation/guarded_step.h"
#include "foundation/stopwatch.h"
#include "relay/gather/gathering/connectivity_check.h"
#include "relay/gather/gathering/inbox_archives.h"
#include "relay/gather/gathering/site_gather_threads.h"
#include "relay/gather/gathering/url_fetcher.h"
#include "relay/gather/state/gather_cache.h"
#include "relay/gather/state/gather_leftovers.h"
#include "relay/service/gather_options_manager.h"

namespace {

// Holds the loop's state for one run. The components and options are referenced, not owned.
class GatherService {
  public:
    // m_inboxFolder is read once here, so the inbox folder is not re-read on each pass. It depends
    // on m_options being declared, and therefore initialised, before it.
    explicit GatherService(const GatherServiceComponents& components)
        : m_components(components), m_options(components.options), m_inboxFolder(m_options.GetInboxFolder()) {}

    void Run() {
        // This runs before any gather is launched, so no running gather can own what is deleted.
        RunGuardedStep("Exception deleting gather leftovers: ", [this] { DeleteLeftovers(); });
        RunGuardedStep("Exception in ApplyCommSettings: ", [this] { ApplyCommSettings(m_options); });
        RunGuardedStep("Exception in CheckConnectivity test: ",
                       [this] { m_internetReached = CheckConnectivity(m_options, m_components.stop); });
        // The stopwatch starts only after the first test, so the first repeat is measured from
        // that test.
        m_sinceConnectivityTest.Start();
        // Wait(0) only polls the stop event. The blocking wait happens in Sleep.
        while (!m_components.stop.Wait(0)) {
            RunPass();
            Sleep();
        }
        // This join happens before Run returns, so GatherServiceLoop's caller never sees a gather
        // still running.
        m_gathers.JoinAll();
    }

  private:
    // What a killed relay left; no gather runs yet.
    void DeleteLeftovers() {
        const FileLocation mirrorSites = m_options.GetMirrorSitesFolder();
        DeleteMirrorSitesLeftovers(mirrorSites);
        DeleteCacheLeftovers(mirrorSites.MakeChild(GatherOptionsManager::kGatherCacheFolderName));
    }

    void RunPass() {
        // The flag is re-read on every pass, so a changed setting takes effect. The credentials
        // are applied only at start-up.
        SetUseUrlMoniker(m_options.UseUrlMoniker());
        RunGuardedStep("Exception in DeleteUnreferencedCacheFiles: ", [this] { RunOwedCacheCleanUp(); });
        RunGuardedStep("Exception launching ProcessSiteGatherRequest thread: ", [this] {
            m_gathers.LaunchSiteGather(m_options, m_components.stop, m_components.gatherState);
        });
        // ProcessInboxArchives and ServeDownloadPrograms need no barrier here because they guard
        // their own steps.
        ProcessInboxArchives(m_inboxFolder, m_options, m_components.gatherState, m_components.gatherMap);
        m_components.downloads.ServeDownloadPrograms(m_inboxFolder);
        RunGuardedStep("Exception in ServiceDownloadManager::DoWork: ", [this] { m_components.downloads.DoWork(); });
        RunGuardedStep("Exception in CheckConnectivity test: ", [this] { TestConnectivityWhenDue(); });
    }

    // Before a gather is launched: a cache that no gather shares now may be taken by the next.
    void RunOwedCacheCleanUp() {
        const FileLocation mirrorSites = m_options.GetMirrorSitesFolder();
        RunOwedGatherCacheCleanUp(mirrorSites,
                                  mirrorSites.MakeChild(GatherOptionsManager::kGatherCacheFolderName));
    }

    // A failed test leaves the last result and the stopwatch as they were: the next pass tries again.
    void TestConnectivityWhenDue() {
        // For example, after a test that reached the internet the success interval applies. After
        // a failed test, or when the first test threw and the flag kept its initial false, the
        // failure interval applies.
        const std::int64_t interval = m_internetReached ? m_options.GetConnectivitySuccessInterval()
                                                        : m_options.GetConnectivityFailureInterval();
        // An interval of 0 disables the repeat. Otherwise the elapsed time must strictly exceed
        // the interval.
        if (interval == 0 || m_sinceConnectivityTest.GetElapsed() <= static_cast<std::uint64_t>(interval)) return;
        m_internetReached = CheckConnectivity(m_options, m_components.stop);
        // The stopwatch is reset and restarted so the next interval is measured from this test.
        m_sinceConnectivityTest.Reset();
        m_sinceConnectivityTest.Start();
    }

    void Sleep() {
        // If HasDownloadsInProgress throws, active stays false and the longer inactive delay is
        // used.
        bool active = false;
        RunGuardedStep("Exception in ServiceDownloadManager::DoWork: ",
                       [this, &active] { active = m_components.downloads.HasDownloadsInProgress(); });
        // Waiting on the stop event instead of sleeping plainly lets a stop end the delay.
        m_components.stop.Wait(active ? m_options.GetActiveLoopDelay() : m_options.GetInactiveLoopDelay());
    }

    const GatherServiceComponents& m_components;
    GatherOptionsManager& m_options;
    const FileLocation m_inboxFolder;
    // The initial false value makes the failure interval govern until a test succeeds.
    bool m_internetReached = false;
    Stopwatch m_sinceConnectivityTest;
    // Last, so that the gather threads are joined before anything they use goes.
    SiteGatherThreads m_gathers;
};

}  // namespace

// Also called once at start-up from Run, under its own barrier.
void ApplyCommSettings(const GatherOptionsManager& options) {
    SetUseUrlMoniker(options.UseUrlMoniker());
    std::string name = options.GetURLMonAuthName();
    std::string phrase = options.GetURLMonAuthPhrase();
    // When both values are empty, the credentials are left as they were.
    if (!name.empty() || !phrase.empty()) SetUrlMonikerCredentials(std::move(name), std::move(phrase));
}

void GatherServiceLoop(const GatherServiceComponents& components) {
    // The temporary service is destroyed only after Run has joined every gather thread.
    GatherService(components).Run();
}
