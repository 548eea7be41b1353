/*
 * Runs one pass of the programs' inbox work: the ended programs are marked, then each "plugin_*"
 * entry is applied and deleted, and then the marked programs' unreported downloads are failed.
 * Marking before reading lets a status file written just before a program exited still count.
 */
#include "relay/download/external_programs/download_program_inbox.h"

#include "foundation/directory_iterator.h"
#include "foundation/file_operations.h"
#include "foundation/guarded_step.h"

namespace {

void ProcessProgramMessages(DownloadPluginManager& programs, const FileLocation& inboxFolder) {
    for (DirectoryScan scan(inboxFolder, "plugin_*"); scan.IsValid(); scan.Next()) {
        const DirectoryEntry& entry = scan.Current();
        PluginFileResult result = PluginFileResult::Done;
        // A folder that is no link is never read; it only reaches the delete below.
        if (!entry.IsDirectory() || entry.IsReparsePoint())
            RunGuardedStep("Failed to process plugin_* file: ",
                           [&] { result = programs.ProcessPluginFile(entry.GetLocation()); });
        // When ProcessPluginFile throws, result stays Done, so the failed file is deleted as well.
        if (result == PluginFileResult::Done) DeleteIgnoringErrors(entry.GetLocation());
    }
}

}  // namespace

void ServeDownloadPrograms(DownloadPluginManager& programs, const FileLocation& inboxFolder) {
    RunGuardedStep("Exception in MarkDeadPlugins: ", [&] { programs.MarkDeadPlugins(); });
    RunGuardedStep("Exception in plugin_* processing loop: ",
                   [&] { ProcessProgramMessages(programs, inboxFolder); });
    RunGuardedStep("Exception in SweepDeadPlugins: ", [&] { programs.SweepDeadPlugins(); });
}
