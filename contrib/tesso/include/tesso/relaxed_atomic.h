#pragma once
#include <atomic>

namespace tesso {

// A field that other threads read while the connection's own thread writes
// it; nothing else is ordered by it, so relaxed loads and stores suffice.
// Copying one reads the value, so a context that holds it stays copyable.
template <class T>
class relaxed_atomic {
 public:
  relaxed_atomic(T value = T()) noexcept : m_value(value) {}
  relaxed_atomic(const relaxed_atomic& other) noexcept : m_value(other.load()) {}
  relaxed_atomic& operator=(const relaxed_atomic& other) noexcept {
    store(other.load());
    return *this;
  }
  relaxed_atomic& operator=(T value) noexcept {
    store(value);
    return *this;
  }
  operator T() const noexcept { return load(); }
  T load() const noexcept { return m_value.load(std::memory_order_relaxed); }
  void store(T value) noexcept { m_value.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<T> m_value;
};

}  // namespace tesso
