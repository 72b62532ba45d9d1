/*
 * Passes memory that somebody else owns between functions without copying it, so a span dangles
 * once its owner frees or reallocates that memory. Constness belongs to the element type: even a
 * const span<T> hands out mutable elements. The to_span and to_mut_span helpers view containers,
 * while the byte helpers view plain records and strings as raw bytes, the form in which
 * portable_storage takes its binary input. Construction and indexing check nothing.
 */
#pragma once
// Non-owning view of a contiguous run of T: a pointer and an element count.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace tesso {

template <typename T>
class span {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using pointer = T*;
  using iterator = T*;
  using const_iterator = const T*;

  constexpr span() noexcept : ptr_(nullptr), len_(0) {}
  constexpr span(std::nullptr_t) noexcept : span() {}
  constexpr span(T* ptr, std::size_t count) noexcept : ptr_(ptr), len_(count) {}
  // The whole extent counts, so a literal's closing zero is included: "abc" gives size 4, where
  // strspan of the same text gives 3.
  template <std::size_t N>
  constexpr span(T (&src)[N]) noexcept : ptr_(src), len_(N) {}
  // A span of const T from a span of T.
  template <typename U, typename = std::enable_if_t<std::is_same<const U, T>::value>>
  constexpr span(const span<U>& other) noexcept : ptr_(other.data()), len_(other.size()) {}

  constexpr T* data() const noexcept { return ptr_; }
  constexpr std::size_t size() const noexcept { return len_; }
  constexpr std::size_t size_bytes() const noexcept { return len_ * sizeof(T); }
  constexpr bool empty() const noexcept { return len_ == 0; }
  constexpr T* begin() const noexcept { return ptr_; }
  constexpr T* end() const noexcept { return ptr_ + len_; }
  constexpr T& operator[](std::size_t i) const noexcept { return ptr_[i]; }

  // Drops the first min(amount, size()) elements; returns how many went.
  std::size_t remove_prefix(std::size_t amount) noexcept {
    // Clamping keeps ptr_ within the run or one past its end: with 3 elements left and an amount
    // of 5, all three go and 3 is returned.
    if (amount > len_) amount = len_;
    ptr_ += amount;
    len_ -= amount;
    return amount;
  }

 private:
  T* ptr_;
  std::size_t len_;
};

template <typename T>
constexpr span<const T> to_span(const T* ptr, std::size_t count) noexcept {
  return {ptr, count};
}

template <typename C>
constexpr auto to_span(const C& container) noexcept -> span<const typename C::value_type> {
  return {container.data(), container.size()};
}

// A const container does not compile here, because its const data() pointer cannot become a
// pointer to mutable elements.
template <typename C>
constexpr auto to_mut_span(C& container) noexcept -> span<typename C::value_type> {
  return {container.data(), container.size()};
}

// Byte views of plain values: hashes, keys and other fixed-size records.
template <typename T>
span<const std::uint8_t> as_byte_span(const T& src) noexcept {
  // Padding bytes, if T has them, are part of the view, so two equal values may differ as bytes.
  static_assert(std::is_trivially_copyable<T>::value, "only plain records have a byte view");
  return {reinterpret_cast<const std::uint8_t*>(&src), sizeof(T)};
}

template <typename T>
span<std::uint8_t> as_mut_byte_span(T& src) noexcept {
  static_assert(std::is_trivially_copyable<T>::value, "only plain records have a byte view");
  return {reinterpret_cast<std::uint8_t*>(&src), sizeof(T)};
}

inline span<const std::uint8_t> strspan(const std::string& s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace tesso
