#include "relay/program/download_relay_work.h"

#include "relay/download/external_programs/download_plugin_inbox.h"

void DownloadRelayWork::ServePlugins(const FileLocation& inboxFolder) {
    ServeDownloadPlugins(m_plugins, inboxFolder);
}
