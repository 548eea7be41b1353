// A stand-in for a many-version gather that shares the gather cache: on a thread of its own it takes
// its share, holds it until End, and lets it go.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <shared_mutex>
#include <thread>

class SharingGather {
  public:
    using Share = std::function<std::shared_lock<std::shared_mutex>()>;

    explicit SharingGather(Share share)
        : m_thread([this, share = std::move(share), ends = m_ends.get_future()] {
              const std::shared_lock<std::shared_mutex> held = share();
              m_shares.set_value();
              ends.wait();
              holds = false;
          }) {}
    ~SharingGather() { End(); }
    SharingGather(const SharingGather&) = delete;
    SharingGather& operator=(const SharingGather&) = delete;

    // Returns once the gather holds its share.
    void AwaitShare() { m_shares.get_future().wait(); }
    // Lets the share go and waits for the thread to end.
    void End() {
        if (!m_thread.joinable()) return;
        m_ends.set_value();
        m_thread.join();
    }

    std::atomic<bool> holds = true;  // false just before the share goes

  private:
    std::promise<void> m_shares;
    std::promise<void> m_ends;
    std::thread m_thread;  // last: it uses the members above
};
