#pragma once
// The client requests being served, counted so that a clean stop can let
// them finish: once the listener has stopped accepting, the stop waits until
// no request is under way (each one's answer written and its flow stored),
// within a bound, before the network threads stop.
//
// A request counts from the moment it has been read until its flow is
// stored (an Entry held for that time). A WebSocket or a relayed tunnel
// stops counting once its flow is stored and relaying begins: a relay may
// last for hours and is cut at the stop. Once the gauge is closing, every
// request served is the last of its connection: its answer tells the client
// so and the connection ends after it, so that clients that keep their
// connections cannot hold the stop with one request after another.
//
// The count is one atomic: entering and leaving cost no lock. Every call
// may be made from any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace brelvo::proxy {

class RequestGauge {
 public:
  // One request under way; counted until it leaves or is destroyed. A
  // default one counts nothing.
  class Entry {
   public:
    Entry() = default;
    Entry(Entry&& other) noexcept : gauge_(other.gauge_) { other.gauge_ = nullptr; }
    Entry& operator=(Entry&& other) noexcept {
      if (this != &other) {
        leave();
        gauge_ = other.gauge_;
        other.gauge_ = nullptr;
      }
      return *this;
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { leave(); }
    // Stops counting this request; later calls do nothing.
    void leave();

   private:
    friend class RequestGauge;
    explicit Entry(RequestGauge* gauge) : gauge_(gauge) {}
    RequestGauge* gauge_ = nullptr;  // not owned; null when not counting
  };

  RequestGauge() = default;
  RequestGauge(const RequestGauge&) = delete;
  RequestGauge& operator=(const RequestGauge&) = delete;

  // The process's gauge, which the connections count into.
  static RequestGauge& process();

  // Counts one request from now on. The gauge must outlive the entry.
  Entry enter();
  // Requests under way now.
  std::size_t under_way() const { return under_way_.load(); }

  // From now on, every request served is its connection's last. Stays so.
  void close() { closing_.store(true); }
  bool closing() const { return closing_.load(); }

  // Waits until no request is under way, or until `deadline`; true when
  // none is. Blocks: not on a thread that serves requests.
  bool wait_none_until(std::chrono::steady_clock::time_point deadline);

 private:
  void leave_one();

  std::atomic<std::size_t> under_way_{0};
  std::atomic<bool> closing_{false};
  // Someone waits in wait_none_until: the last request to leave wakes it.
  std::atomic<std::size_t> waiters_{0};
  std::mutex mutex_;
  std::condition_variable none_;
};

}  // namespace brelvo::proxy
