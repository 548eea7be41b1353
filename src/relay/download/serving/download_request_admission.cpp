/*
 * Both counts live in m_held under one lock; a Reservation records which count it charged through
 * a pointer to member and subtracts what is left of its amount when destroyed.
 */
#include "relay/download/serving/download_request_admission.h"

#include <utility>

#include "http/http_request.h"

// Nulling the source's admission makes the moved-from reservation release nothing in its
// destructor.
DownloadRequestAdmission::Reservation::Reservation(Reservation&& other) noexcept
    : m_admission(std::exchange(other.m_admission, nullptr)), m_count(other.m_count), m_amount(other.m_amount) {}

DownloadRequestAdmission::Reservation::~Reservation() {
    Release(m_amount);
}

void DownloadRequestAdmission::Reservation::Release(std::uint64_t amount) {
    if (m_admission == nullptr || amount == 0) return;
    (*LockObject(m_admission->m_held)).*m_count -= amount;
    m_amount -= amount;
}

std::optional<DownloadRequestAdmission::Reservation> DownloadRequestAdmission::ReserveBody(std::uint64_t length) {
    // A zero amount makes the destructor's Release return at once.
    if (length <= HTTPRequest::kMostHeldBodyBytes) return Reservation(*this, &Held::bodyBytes, 0);
    auto held = LockObject(m_held);
    // With 200 MiB held, a 60 MiB body gives 260 MiB, past the 256 MiB budget, so it is refused.
    if (held->bodyBytes + length > kMostBodyBytesInFlight) return std::nullopt;
    held->bodyBytes += length;
    return Reservation(*this, &Held::bodyBytes, length);
}

std::optional<DownloadRequestAdmission::Reservation> DownloadRequestAdmission::AdmitTargets(
    std::uint64_t targets, std::uint32_t mostWaiting) {
    auto held = LockObject(m_held);
    // Only the count already waiting is checked: with a bound of 1000 and 900 waiting, a
    // 500-target list is admitted and the count becomes 1400.
    if (m_inbox.CountWaitingRequestedTargets() + held->admittedTargets > mostWaiting) return std::nullopt;
    held->admittedTargets += targets;
    return Reservation(*this, &Held::admittedTargets, targets);
}
