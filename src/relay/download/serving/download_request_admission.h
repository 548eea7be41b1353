// DownloadRequestAdmission: how much the DownloadRequest plug-in (download_request_plugin.h) takes in
// at once, across its threads: the bodies it reads and the targets that wait for the download
// manager.
//
// Bodies. A body longer than the server holds for a request before the plug-in takes it
// (HTTPRequest::kMostHeldBodyBytes) reserves its length out of a budget of kMostBodyBytesInFlight
// while it is read and packed, no longer; ReserveBody gives none when the body would pass the budget.
// Shorter bodies are in memory already and reserve nothing. What a request keeps after its body is
// packed is not counted here (download_request_plugin.h says what and how it is bounded), so that a
// client that reads its reply slowly, or not at all, holds no share of the budget.
//
// Targets. AdmitTargets admits a request's targets, read and not yet tested, unless more than
// `mostWaiting` targets wait already: those waiting in the manager's inbox of requested targets
// (DownloadInbox::CountWaitingRequestedTargets) and those of the requests admitted before and not yet
// handed over. Admitted ones count as waiting until the request hands them over (Release) or ends;
// the plug-in hands over the last of them before it writes its reply.
// A request admitted below the bound brings all its targets, however many: one list may carry the
// count past the bound, and the requests after it are refused until the manager has taken enough.
//
// A reservation gives back what it holds when it goes; it may be moved, not copied. Thread-safe: both
// counts sit under one lock, and the inbox's count is read under it, so that two requests that come
// together never both take the same room. The inbox must outlive the object and its reservations.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/locked_object.h"
#include "relay/download/download_inbox.h"

class DownloadRequestAdmission {
  private:
    struct Held {
        std::uint64_t bodyBytes = 0;
        std::uint64_t admittedTargets = 0;
    };

  public:
    static constexpr std::uint64_t kMostBodyBytesInFlight = 256 * 1024 * 1024;

    // A request's share of one of the counts: body bytes, or admitted targets.
    class Reservation {
      public:
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation();

        // Gives back that much of the share early (targets handed to the manager).
        void Release(std::uint64_t amount);

      private:
        friend class DownloadRequestAdmission;
        Reservation(DownloadRequestAdmission& admission, std::uint64_t Held::*count, std::uint64_t amount)
            : m_admission(&admission), m_count(count), m_amount(amount) {}

        DownloadRequestAdmission* m_admission;
        std::uint64_t Held::*m_count;
        std::uint64_t m_amount;
    };

    explicit DownloadRequestAdmission(const DownloadInbox& inbox) : m_inbox(inbox) {}
    DownloadRequestAdmission(const DownloadRequestAdmission&) = delete;
    DownloadRequestAdmission& operator=(const DownloadRequestAdmission&) = delete;

    // None when the budget has no room for a body of `length` bytes.
    std::optional<Reservation> ReserveBody(std::uint64_t length);
    // None when more than `mostWaiting` targets wait already.
    std::optional<Reservation> AdmitTargets(std::uint64_t targets, std::uint32_t mostWaiting);

  private:
    const DownloadInbox& m_inbox;
    Guarded<Held> m_held;
};
