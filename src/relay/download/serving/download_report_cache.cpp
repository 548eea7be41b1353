/*
 * Text answers every call from m_report under m_lock; it builds inline only when there is none,
 * and otherwise starts Rebuild on m_rebuilds once the report is older than RefreshInterval. Store
 * records the report with its build time and duration, and that duration sets the next interval.
 * m_rebuilding is set and cleared under the lock, so at most one rebuild runs at a time.
 */
#include "relay/download/serving/download_report_cache.h"

#include <utility>

#include "foundation/interruptor.h"
#include "foundation/log_manager.h"
#include "relay/download/serving/download_report.h"

DownloadReportCache::DownloadReportCache(Builder builder, Clock clock)
    : m_builder(std::move(builder)), m_clock(std::move(clock)) {}

std::string DownloadReportCache::Text(Form form) {
    CriticalSectionGuard guard(m_lock);
    if (!m_report) {
        // The start is read before the builder runs so the stored duration covers the whole build;
        // if the builder throws, Store is skipped, m_report stays empty and the next call builds
        // again.
        const std::int64_t start = m_clock();
        Store(m_builder(), start);
    } else if (m_clock() - m_builtAt > RefreshInterval() && !m_rebuilding) {
        // Started under the lock: the group has one user at a time, as it requires.
        m_rebuilds.Start([this] { Rebuild(); });
        m_rebuilding = true;
    }
    return form == Form::Plain ? m_report->plain : m_report->compressed;
}

std::int64_t DownloadReportCache::RefreshInterval() const {
    // A build of 2 s gives the 5 s minimum; a build of 8 s gives 16 s.
    return m_buildDuration > kMinimumRefreshInterval ? 2 * m_buildDuration : kMinimumRefreshInterval;
}

void DownloadReportCache::Store(XMLDownloadReport report, std::int64_t buildStart) {
    m_report = std::move(report);
    m_builtAt = m_clock();
    m_buildDuration = m_builtAt - buildStart;
}

void DownloadReportCache::Rebuild() {
    try {
        const std::int64_t start = m_clock();
        // The builder runs without the lock, so Text keeps answering with the old report
        // meanwhile.
        XMLDownloadReport report = m_builder();
        CriticalSectionGuard guard(m_lock);
        Store(std::move(report), start);
    } catch (const StopRequest&) {
    } catch (...) {
        KVR_LOG("critical") << "Download report rebuild failed: " << CurrentExceptionText();
    }
    // Reached after success, a stop or a failure alike, so a later Text can start another rebuild.
    CriticalSectionGuard guard(m_lock);
    m_rebuilding = false;
}

void SendTextDownloadReport(ClientWriter& writer, DownloadReportCache::Form form,
                            DownloadReportCache& cache) {
    const std::string body = cache.Text(form);
    writer.Receive(ConstData(NoCacheReplyHead("text/plain")));
    writer.Receive(ConstData(body));
    writer.End();
}
