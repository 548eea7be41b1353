/*
 * Reads and writes download-target lists in the versioned list form: reading parses each line into
 * a PackedTargetList, and writing formats each target with downloadRequestTargetText.
 */
#include "relay/download/fetching/versioned_object_list.h"

PackedTargetList ReadDownloadRequestTargetList(DataReader& reader) {
    PackedTargetList targets;
    VersionedObjectListReceiver<DownloadRequestTargetParser, PackedTargetList> receiver(targets);
    PumpLines(reader, receiver);
    return targets;
}

void WriteDownloadRequestTargetList(std::span<const DownloadRequestTarget> targets, DataReceiver& receiver) {
    WriteVersionedObjectList(targets, receiver, downloadRequestTargetText);
}
