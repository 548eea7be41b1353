// DownloadRelayWork: the download relay's part of each pass of the gather service loop
// (relay/gather/gathering/gather_service_loop.h): the download programs' steps (ServeDownloadPrograms:
// their marks, the inbox's "plugin_*" messages, the sweep, each behind its own barrier), then the
// download manager's work pass (ServiceDownloadManager::DoWork), and the manager's count of downloads
// in progress, which picks the loop's sleep. The gather wing knows this work only through
// GatherLoopDownloadWork; the program, which builds both wings, joins them here.
//
// The loop is the only thread that serves the programs and drives the manager's passes; the manager,
// the program manager and this object must outlive it.
#pragma once

#include "relay/download/external_programs/download_plugin_manager.h"
#include "relay/download/service_download_manager.h"
#include "relay/gather/gathering/gather_service_loop.h"

class DownloadRelayWork : public GatherLoopDownloadWork {
  public:
    DownloadRelayWork(ServiceDownloadManager& manager, DownloadPluginManager& programs)
        : m_manager(manager), m_programs(programs) {}

    void ServeDownloadPrograms(const FileLocation& inboxFolder) override;
    void DoWork() override { m_manager.DoWork(); }
    bool HasDownloadsInProgress() override { return m_manager.GetInProgressCount() > 0; }

  private:
    ServiceDownloadManager& m_manager;
    DownloadPluginManager& m_programs;
};
