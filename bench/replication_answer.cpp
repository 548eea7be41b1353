// replication-answer [RECORDS]: what one Replicate answer costs the relay in memory and time, read as
// ReplicationRequest reads it: a "ReplicationRecordList" of RECORDS records (default: as many as fit
// in kReplicationAnswerSizeLimit), each with every attribute a server sends, fed from a file into
// XMLTreeParserPL by ParseReplicationAnswer and then read into records.
//
// Printed: the answer's size and bytes per record; the time to parse and to read; how much the peak
// resident memory (VmHWM) grew while the answer was parsed and read, in MiB and as a multiple of the
// answer's size. The answer is built in a temporary file, which is removed afterwards.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/file_location.h"
#include "formats/xml_tree_parser.h"
#include "relay/register/replication_record.h"
#include "relay/register/replication_request.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsOf(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// VmHWM of this process, in bytes.
std::uint64_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

std::string RecordElement(std::uint64_t id) {
    return "<ReplicationRecord ClientID=\"" + std::to_string(1'000'000'000 + id) +
           "\" ParentID=\"1000000001\" IsRelay=\"0\" RegTime=\"Fri, 11 Dec 2026 01:00:00 +0000\" "
           "RegSequenceNumber=\"" +
           std::to_string(id % 1000 + 1) +
           "\" CanHandleMVPings=\"1\" OriginServer=\"3\" "
           "OriginSequence=\"" +
           std::to_string(id + 1) +
           "\" Subnet=\"10.1.0.0/16\" MACAddress=\"00-1a-2b-3c-4d-5e\" "
           "CanForwardWoL=\"1\"/>\r\n";
}

// Writes the answer and returns how many records it holds.
std::uint64_t WriteAnswer(const std::filesystem::path& file, std::uint64_t records) {
    std::ofstream out(file, std::ios::binary);
    const std::string head = "<?xml version=\"1.0\"?>\r\n<ReplicationRecordList>\r\n";
    const std::string tail = "</ReplicationRecordList>";
    out << head;
    std::uint64_t size = head.size() + tail.size();
    std::uint64_t written = 0;
    for (; records == 0 || written < records; ++written) {
        const std::string element = RecordElement(written);
        if (records == 0 && size + element.size() > kReplicationAnswerSizeLimit) break;
        out << element;
        size += element.size();
    }
    out << tail;
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t asked = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("replication-answer-" + std::to_string(::getpid()) + ".xml");
    const std::uint64_t records = WriteAnswer(file, asked);
    const std::uint64_t bytes = std::filesystem::file_size(file);

    const std::uint64_t residentBefore = PeakResidentBytes();
    Clock::time_point start = Clock::now();
    XMLTreeParserPL parser;
    ParseReplicationAnswer(FileLocation(file.c_str()), parser);
    const double parseSeconds = SecondsOf(start);
    start = Clock::now();
    ListPL<ReplicationRecord> read;
    ReadReplicationRecords(parser, read);
    const double readSeconds = SecondsOf(start);
    const std::uint64_t grown = PeakResidentBytes() - residentBefore;
    std::filesystem::remove(file);

    std::printf("answer:           %llu records, %.1f MiB, %.0f bytes per record (limit %.0f MiB)\n",
                static_cast<unsigned long long>(read.Count()), bytes / 1048576.0,
                static_cast<double>(bytes) / static_cast<double>(records),
                kReplicationAnswerSizeLimit / 1048576.0);
    std::printf("parse, read:      %.2f s, %.2f s\n", parseSeconds, readSeconds);
    std::printf("peak memory grew: %.0f MiB, %.1f times the answer\n", grown / 1048576.0,
                static_cast<double>(grown) / static_cast<double>(bytes));
    return read.Count() == records ? 0 : 1;
}
