// ServeDownloadPrograms: the download programs' steps of one pass of the loop that drives the download
// manager, run before the manager's work pass, each behind its own failure barrier (guarded_step.h),
// whose log text names the step:
//
//   1. DownloadPluginManager::MarkDeadPlugins
//   2. every "plugin_*" entry of the inbox folder, the scan behind one barrier and each file behind
//      another: a file goes through ProcessPluginFile, then the entry is deleted (a file or link
//      removed, an empty folder removed, a full one left; failures ignored), so a bad message is
//      tried once only; a file that ProcessPluginFile finds still being written stays for a later pass
//   3. DownloadPluginManager::SweepDeadPlugins
//
// Names match "plugin_*" ignoring ASCII case, as every inbox scan does. Runs on the manager's thread.
#pragma once

#include "base/file_location.h"
#include "relay/download/external_programs/download_plugin_manager.h"

void ServeDownloadPrograms(DownloadPluginManager& programs, const FileLocation& inboxFolder);
