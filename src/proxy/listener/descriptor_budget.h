#pragma once
// How many client connections the process may hold without running out of
// descriptors. Past the limit, every open() fails: the store could not open
// the journal of its next transaction, and flows already answered would be
// lost. The listener admits a connection only while the descriptors it may
// need leave a reserve free for the store and the rest of the process.
//
// A connection is counted at two descriptors: its own socket and the one
// toward its upstream (an exchange has one upstream connection at a time;
// a WebSocket or a passed-through tunnel has exactly one).
#include <atomic>
#include <cstddef>
#include <optional>

namespace brelvo::proxy {

class DescriptorBudget {
 public:
  static constexpr std::size_t kPerConnection = 2;
  // Descriptors kept free: an eighth of the limit, between 8 and 64. The
  // store needs its journal (and at times a statement journal or a
  // temporary file), and name lookups, client-application lookups and the
  // certificate files open a few for a moment.
  static std::size_t reserve_for(std::size_t limit);

  // `limit`: the process's descriptor limit; `in_use`: the descriptors
  // open besides client connections and their upstreams.
  DescriptorBudget(std::size_t limit, std::size_t in_use);

  // The process's budget: made on first use from the soft RLIMIT_NOFILE
  // and the descriptors then open (so call it once the store is open and
  // the listeners are bound). Thread-safe.
  static DescriptorBudget& process();

  // One admitted connection's share; gives it back when destroyed.
  class Admission {
   public:
    Admission(Admission&& other) noexcept : budget_(other.budget_) { other.budget_ = nullptr; }
    Admission& operator=(Admission&&) = delete;
    ~Admission() {
      if (budget_) budget_->release();
    }

   private:
    friend class DescriptorBudget;
    explicit Admission(DescriptorBudget* budget) : budget_(budget) {}
    DescriptorBudget* budget_;
  };

  // Admits one more connection when its descriptors leave the reserve
  // free (in_use + kPerConnection * connections + reserve <= limit with it);
  // none otherwise, with nothing taken. Thread-safe.
  std::optional<Admission> admit();

  std::size_t connections() const { return connections_.load(std::memory_order_relaxed); }
  std::size_t capacity() const { return capacity_; }

 private:
  void release() { connections_.fetch_sub(1, std::memory_order_relaxed); }

  std::size_t capacity_;  // connections admitted at most
  std::atomic<std::size_t> connections_{0};
};

// Descriptors the process has open now (counted in /proc/self/fd, or
// /dev/fd); none when they cannot be counted.
std::size_t open_descriptor_count();

}  // namespace brelvo::proxy
