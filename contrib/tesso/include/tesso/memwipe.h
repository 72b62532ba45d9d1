#pragma once
// Zeroing that the optimiser may not drop, and a wrapper that zeroes its
// value on destruction.

#include <stddef.h>

#ifdef __cplusplus
#include <type_traits>

extern "C" {
#endif

// Writes `n` zero bytes at `src` and returns `src`.
void* memwipe(void* src, size_t n);

#ifdef __cplusplus
}

namespace tools {

// A plain value whose bytes are zeroed when it is destroyed.
template <typename T>
struct scrubbed : public T {
  static_assert(std::is_trivially_copyable<T>::value, "only plain values can be scrubbed");
  using type = T;

  ~scrubbed() { scrub(); }

  void scrub() { memwipe(static_cast<T*>(this), sizeof(T)); }
};

template <typename T>
T& unwrap(scrubbed<T>& src) {
  return src;
}

template <typename T>
const T& unwrap(const scrubbed<T>& src) {
  return src;
}

}  // namespace tools
#endif
