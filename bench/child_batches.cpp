// child-batches [SECONDS] [PAIRS] [CLIENTS]: how many ordinary DownloadRequest batches of child relays
// a relay answers a second, as built and with its hand-back of freed heap turned off, in one run.
//
// A batch is what a child relay posts for its clients' downloads: 1,000 indexed targets with SHA-1,
// size and URL ("aid=<action>,index=<n>,sha1=<40 hex digits>,size=<bytes>,url=<a percent-encoded
// http URL>", some 160 bytes a line, 158 KB a body). CLIENTS clients (default 8) each post a batch of
// their own again and again, one connection per post (HTTP/1.0, as relays post), as fast as the
// answers come, for SECONDS (default 30); each has posted its batch once before the time starts, so
// that every run finds the same download state. The relay holds none of the files, so every target
// is answered InProcess and handed to the download manager, which asks the parent (a parent
// scripted here, which answers every post with an empty list) once per target and then waits.
//
// Two configurations of the same relay (`kvrrelay -d` of this build, bench_relay.h, a fresh folder each
// run): "as built", and "no trim", started with LD_PRELOAD of libno-malloc-trim.so (built beside this
// program from no_malloc_trim.cpp), whose malloc_trim does nothing; a sanitizer build refuses the
// preloaded library, so run it from build/release. PAIRS pairs (default 3) run
// one after the other, the configurations alternating which goes first, so that a change in the
// machine's load falls on both. Printed per run: the answers a second (whole 200s, each with a line
// for every target), answers of any other kind, the median and p99 time of a post (connect to the end
// of the answer), the relay's resident memory at the end and its peak, and the load average before
// and after; then the medians of each configuration and the ratio as built / no trim. Exits 1 when an
// answer is other than a whole 200.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_relay.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTargetsPerBatch = 1'000;
constexpr std::uint32_t kFirstAction = 500;
constexpr const char* kPath = "/cgi-bin/DownloadRequest";

double Seconds(Clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

double LoadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Client k's batch: 1,000 downloads of action 500 + k, as a child relay lists them.
std::string Batch(int client) {
    const std::uint32_t action = kFirstAction + static_cast<std::uint32_t>(client);
    std::string body = "0\n";
    for (int index = 0; index < kTargetsPerBatch; ++index) {
        const std::string name =
            "package-" + std::to_string(action) + "%2Fupdate-" + std::to_string(index) + ".bin";
        body += "aid=" + std::to_string(action) + ",index=" + std::to_string(index) +
                ",sha1=" + Sha1Text(std::to_string(action) + "/" + std::to_string(index)) +
                ",size=" + std::to_string(1'048'576 + index) +
                ",url=http%3A%2F%2Fsoftware.example.com%2Fdownloads%2F" + name + "\n";
    }
    return body;
}

// A 200 whose body has the version line and a line for every target.
bool IsWholeAnswer(const std::string& reply) {
    const std::size_t start = reply.find("\r\n\r\n");
    return reply.rfind("HTTP/1.1 200 ", 0) == 0 && start != std::string::npos &&
           std::count(reply.begin() + static_cast<std::ptrdiff_t>(start + 4), reply.end(), '\n') ==
               kTargetsPerBatch + 1;
}

struct Run {
    const char* configuration = "";
    double requestsPerSecond = 0;
    int others = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double endMiB = 0;
    double peakMiB = 0;
    double loadBefore = 0;
    double loadAfter = 0;
};

Run Measure(const char* configuration, const std::vector<std::string>& environment,
            const std::vector<std::string>& heads, const std::vector<std::string>& batches, int seconds) {
    Run run;
    run.configuration = configuration;
    run.loadBefore = LoadAverage();
    // The parent answers every post with an empty response list.
    ScriptedServer parent([](const std::string&) {
        return std::string("HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n0\n");
    });
    BenchRelay relay({{"__Relay_Control_Server1", parent.Base() + "/"}}, "", environment);
    const std::size_t clients = batches.size();
    for (std::size_t client = 0; client < clients; ++client)
        if (!IsWholeAnswer(Exchange(relay.Port(), heads[client] + batches[client])))
            Fail("a first batch was not answered");

    std::vector<std::vector<double>> times(clients);
    std::atomic<int> whole{0};
    std::atomic<int> others{0};
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    for (std::size_t client = 0; client < clients; ++client) {
        threads.emplace_back([&, client] {
            const std::string request = heads[client] + batches[client];
            for (Clock::time_point sent = Clock::now(); sent < end; sent = Clock::now()) {
                const bool answered = IsWholeAnswer(Exchange(relay.Port(), request));
                times[client].push_back(Seconds(Clock::now() - sent) * 1000);
                ++(answered ? whole : others);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const double elapsed = Seconds(Clock::now() - start);
    run.endMiB = ProcessStatusNumber(relay.Pid(), "VmRSS") / 1024;
    run.peakMiB = ProcessStatusNumber(relay.Pid(), "VmHWM") / 1024;
    run.loadAfter = LoadAverage();

    std::vector<double> all;
    for (const std::vector<double>& client : times) all.insert(all.end(), client.begin(), client.end());
    std::sort(all.begin(), all.end());
    run.requestsPerSecond = whole / elapsed;
    run.others = others;
    if (!all.empty()) {
        run.medianMs = all[all.size() / 2];
        run.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return run;
}

void Print(int pair, const Run& run) {
    std::printf("| %d | %s | %.1f | %d | %.1f ms | %.1f ms | %.1f | %.1f | %.1f, %.1f |\n", pair,
                run.configuration, run.requestsPerSecond, run.others, run.medianMs, run.p99Ms, run.endMiB,
                run.peakMiB, run.loadBefore, run.loadAfter);
    std::fflush(stdout);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 3;
    const int clients = argc > 3 ? std::atoi(argv[3]) : 8;
    if (seconds <= 0 || pairs <= 0 || clients <= 0) {
        std::fprintf(stderr, "usage: child-batches [SECONDS] [PAIRS] [CLIENTS]\n");
        return 2;
    }
    RaiseDescriptorLimit(4 * clients);
    const std::string noTrim = ProgramFolder() + "/libno-malloc-trim.so";
    if (!std::filesystem::exists(noTrim)) Fail("no " + noTrim);

    std::vector<std::string> batches;
    std::vector<std::string> heads;
    for (int client = 0; client < clients; ++client) {
        batches.push_back(Batch(client));
        heads.push_back(std::string("POST ") + kPath + " HTTP/1.0\r\nHost: bench\r\nContent-Length: " +
                        std::to_string(batches.back().size()) + "\r\n\r\n");
    }
    std::printf("%d clients, batches of %d targets, %zu bytes; %d s a run\n\n", clients, kTargetsPerBatch,
                batches.front().size(), seconds);
    std::printf(
        "| pair | configuration | answers/s | other answers | median post | p99 post | end MiB | peak MiB | "
        "load |\n"
        "|---|---|---|---|---|---|---|---|---|\n");
    std::vector<double> built;
    std::vector<double> withoutTrim;
    bool failed = false;
    for (int pair = 1; pair <= pairs; ++pair) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool asBuilt = (pair + turn) % 2 == 1;
            const Run run = asBuilt ? Measure("as built", {}, heads, batches, seconds)
                                    : Measure("no trim", {"LD_PRELOAD=" + noTrim}, heads, batches, seconds);
            Print(pair, run);
            (asBuilt ? built : withoutTrim).push_back(run.requestsPerSecond);
            failed = failed || run.others > 0;
        }
    }
    const double builtMedian = Median(built);
    const double withoutMedian = Median(withoutTrim);
    std::printf("\nmedian answers/s: as built %.1f, no trim %.1f; as built / no trim %.2f\n", builtMedian,
                withoutMedian, builtMedian / withoutMedian);
    return failed ? 1 : 0;
}
