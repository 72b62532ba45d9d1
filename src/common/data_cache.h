#pragma once
// A bounded set of recently seen values: the oldest added value leaves first.

#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "common/thread_annotations.h"

namespace tools {

template <class T, std::size_t N>
class data_cache {
 public:
  void add(const T& value) {
    tools::lock_guard lock(mutex_);
    if (!set_.insert(value).second) return;  // already there: its place is not refreshed
    const std::size_t slot = counter_++ % N;
    // The slot may hold this very value (the ring starts all zero): keep it cached.
    if (!(ring_[slot] == value)) set_.erase(ring_[slot]);
    ring_[slot] = value;
  }

  bool has(const T& value) const {
    tools::lock_guard lock(mutex_);
    return set_.count(value) != 0;
  }

 private:
  mutable tools::mutex mutex_;
  std::unordered_set<T> set_ GUARDED_BY(mutex_);
  T ring_[N] GUARDED_BY(mutex_) = {};
  std::uint64_t counter_ GUARDED_BY(mutex_) = 0;
};

}  // namespace tools
