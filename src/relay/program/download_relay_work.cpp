/*
 * Forwards the gather loop's program-serving step to the free ServeDownloadPrograms with the held
 * program manager.
 */
#include "relay/program/download_relay_work.h"

#include "relay/download/external_programs/download_program_inbox.h"

void DownloadRelayWork::ServeDownloadPrograms(const FileLocation& inboxFolder) {
    ::ServeDownloadPrograms(m_programs, inboxFolder);
}
