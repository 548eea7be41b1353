#include "relay/download/fetching/versioned_object_list.h"

std::vector<DownloadRequestTarget> ReadDownloadRequestTargetList(DataReader& reader) {
    std::vector<DownloadRequestTarget> targets;
    VersionedObjectListReceiver<DownloadRequestTargetParser> receiver(targets);
    PumpLines(reader, receiver);
    return targets;
}

void WriteDownloadRequestTargetList(const std::vector<DownloadRequestTarget>& targets,
                                    DataReceiver& receiver) {
    WriteVersionedObjectList(targets, receiver, downloadRequestTargetText);
}
