#pragma once
// Page-lock registry for secrets: counts the registered ranges touching each
// page and keeps a page pinned in memory while any range touches it.

#include <cstddef>
#include <map>
#include <mutex>

#include "tesso/thread_annotations.h"

namespace tesso {

class mlocker {
 public:
  mlocker(void* ptr, std::size_t len);
  ~mlocker();
  mlocker(const mlocker&) = delete;
  mlocker& operator=(const mlocker&) = delete;

  // 0 where memory cannot be locked; then lock and unlock do nothing.
  static std::size_t get_page_size();
  static std::size_t get_num_locked_pages();
  static std::size_t get_num_locked_objects();

  // Never throw: a failure is at most logged.
  static void lock(void* ptr, std::size_t len);
  static void unlock(void* ptr, std::size_t len);

 private:
  static tools::mutex& mutex();
  static std::map<std::size_t, unsigned int>& map();
  static void lock_page(std::size_t page);
  static void unlock_page(std::size_t page);

  static std::size_t num_locked_objects;

  void* ptr_;
  std::size_t len_;
};

// A value whose bytes stay registered with the page-lock registry while it
// lives. For mlocked<tools::scrubbed<T>> destruction unlocks, then zeroes.
template <typename T>
struct mlocked : public T {
  using type = T;

  mlocked() : T() { protect(); }
  mlocked(const T& t) : T(t) { protect(); }
  mlocked(const mlocked& other) : T(other) { protect(); }
  mlocked& operator=(const mlocked& other) = default;
  ~mlocked() {
    try {
      mlocker::unlock(static_cast<T*>(this), sizeof(T));
    } catch (...) {
    }
  }

 private:
  void protect() { mlocker::lock(static_cast<T*>(this), sizeof(T)); }
};

template <typename T>
T& unwrap(mlocked<T>& src) {
  return src;
}

template <typename T>
const T& unwrap(const mlocked<T>& src) {
  return src;
}

}  // namespace tesso
