// RelayTreeProcesses: a whole relay tree on loopback for the end-to-end roads: a scripted root, a
// parent relay whose parent is the root, and a child relay whose parent is the parent relay, with
// one client of the child (a UDP socket on 127.0.0.10, where agents hear their notifications).
//
// The root is one ScriptedParent that answers each road by its path:
//   "/cgi-bin/vtdaruravidu/clientregister.exe"   grants every registration (computer ID 4711)
//   "/cgi-bin/vtdaruravidu/PostResults.exe"      takes every batch of results (Batches, Reports)
//   "/cgi-bin/vtdaruravidu/KVRGatherMirror.exe"  the signed sites of `sites` (support/site_parent.h)
//   ".../kvrgathermirror.exe/-siteversion"       the version set by SetSiteVersion
//   "/DownloadRequest"                           answers every target Available
//   "/vtmirror/downloads/..."                    what ServeDownload serves, honouring "Range"
//
// Both relays gather, fetch, post results and register upward through their parent, work their
// downloads and gathers every 200 ms, try a failed download again at the next pass, log verbosely
// and keep access logs ("<folder>/accesslog"). The parent fetches with a bandwidth limit, so that
// its requests carry the throttle headers, gives a download up after the usual 5 tries and shows no
// diagnostics page; the child keeps asking its parent (1000 tries) and carries its uploads to the
// parent, which keeps them. Nothing is started before Start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "e2e/relay_process.h"
#include "support/loopback_sockets.h"
#include "support/port_reservation.h"
#include "support/scripted_parent.h"
#include "support/site_parent.h"

inline constexpr std::uint32_t kTreeParentID = 100;
inline constexpr std::uint32_t kTreeChildID = 200;
inline constexpr const char* kTreeClientAddress = "127.0.0.10";
inline constexpr std::uint64_t kTreeParentBytesPerSecond = 4'000'000;

class RelayTreeProcesses {
  private:
    // Read by the root's connection threads: made before the root and gone after it.
    std::atomic<std::uint32_t> m_siteVersion{1};

  public:
    RelayTreeProcesses();
    RelayTreeProcesses(const RelayTreeProcesses&) = delete;
    RelayTreeProcesses& operator=(const RelayTreeProcesses&) = delete;

    // Starts the parent, then the child; false (with the relay's log on standard error) when either
    // does not serve.
    bool Start();
    // Stops the child, then the parent; their exit statuses.
    std::pair<int, int> Stop();

    // From now on the root serves the bytes at the path (under "/vtmirror/downloads/"): a GET with a
    // "Range" gets the bytes from where it starts, with 206.
    void ServeDownload(const std::string& path, const std::string& bytes);
    void SetSiteVersion(std::uint32_t version);
    // The root's result batches (bodies) and the reports in them, in arrival order.
    std::vector<std::string> Batches() const;
    std::vector<std::string> Reports() const;

    // The next datagram at the client that starts with the prefix, within the limit; other ones are
    // passed over. Empty when none came.
    std::string AwaitClientPacket(const std::string& prefix, std::chrono::milliseconds limit);

    ScriptedParent root;
    SiteParent sites{root};
    PortReservation clientPort;
    UDPReceiver client;
    // Where the parent would ping clients of its own: nobody listens, so what reaches the client came
    // through the child.
    PortReservation parentClientPort;
    RelayProcess parent;
    RelayProcess child;

  private:
    static void Configure(RelayProcess& relay, std::uint32_t ownID);
    static void PointAtParent(RelayProcess& relay, const std::string& parentBase,
                              const std::string& gatherURL);
    void PointChildAtParent();
    static bool StartRelay(RelayProcess& relay);
};
