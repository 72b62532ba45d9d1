#pragma once
// Result type holding either a value or a std::error_code. An error value of
// 0 means the value is held, so an expect built from an error never holds 0.

#include <cassert>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "common/error.h"

namespace detail {
namespace expect {

// "<message>", "thrown at <base name>:<line>" or "<message> (thrown at <base name>:<line>)".
std::string generate_error(const char* message, const char* file, unsigned line);

// Throws std::system_error carrying `code`, with the text above when either
// `message` or `file` is given.
[[noreturn]] void throw_(std::error_code code, const char* message, const char* file, unsigned line);

}  // namespace expect
}  // namespace detail

template <typename T>
class expect;

namespace detail {
namespace expect {
// The zero rule: a success code is no error to carry.
inline std::error_code nonzero(std::error_code code) noexcept {
  return code ? code : make_error_code(common_code::zero_error_value);
}
}  // namespace expect
}  // namespace detail

template <typename T>
class expect {
  static_assert(std::is_nothrow_destructible<T>::value, "held values must not throw on destruction");
  static_assert(!std::is_reference<T>::value, "hold a pointer or a reference wrapper instead");

 public:
  using value_type = T;
  using error_type = std::error_code;

  expect() = delete;

  expect(std::error_code const& code) noexcept : code_(detail::expect::nonzero(code)) {}

  template <typename E, typename = std::enable_if_t<std::is_error_code_enum<E>::value>>
  expect(E code) noexcept : expect(std::error_code{make_error_code(code)}) {}

  expect(T value) noexcept(std::is_nothrow_move_constructible<T>::value) : code_() { store(std::move(value)); }

  expect(expect const& src) noexcept(std::is_nothrow_copy_constructible<T>::value) : code_(src.code_) {
    if (src.has_value()) store(src.value_);
  }

  expect(expect&& src) noexcept(std::is_nothrow_move_constructible<T>::value) : code_(src.code_) {
    if (src.has_value()) store(std::move(src.value_));
  }

  ~expect() noexcept {
    if (has_value()) value_.~T();
  }

  expect& operator=(expect const& src) {
    if (this != &src) assign(src);
    return *this;
  }

  expect& operator=(expect&& src) noexcept(
      std::is_nothrow_move_constructible<T>::value&& std::is_nothrow_move_assignable<T>::value) {
    if (this != &src) assign(std::move(src));
    return *this;
  }

  explicit operator bool() const noexcept { return has_value(); }
  bool has_value() const noexcept { return !code_; }
  bool has_error() const noexcept { return bool(code_); }
  bool is_error() const noexcept { return has_error(); }

  // Value 0 when a value is held.
  std::error_code error() const noexcept { return code_; }
  std::error_code code() const noexcept { return code_; }

  // Only after is_error() answered false.
  T& get() noexcept {
    assert(has_value());
    return value_;
  }
  T const& get() const noexcept {
    assert(has_value());
    return value_;
  }

  // Throw the held error as std::system_error.
  T& value() & {
    maybe_throw();
    return value_;
  }
  T const& value() const& {
    maybe_throw();
    return value_;
  }
  T&& value() && {
    maybe_throw();
    return std::move(value_);
  }

  T* operator->() noexcept { return std::addressof(get()); }
  T const* operator->() const noexcept { return std::addressof(get()); }
  T& operator*() noexcept { return get(); }
  T const& operator*() const noexcept { return get(); }

  // True when an error is held and it compares equal to `condition`.
  bool matches(std::error_condition const& condition) const noexcept { return has_error() && code_ == condition; }

 private:
  template <typename U>
  void store(U&& value) {
    ::new (static_cast<void*>(std::addressof(value_))) T(std::forward<U>(value));
  }

  void maybe_throw() const {
    if (has_error()) detail::expect::throw_(code_, nullptr, nullptr, 0);
  }

  template <typename Src>
  void assign(Src&& src) {
    if (has_value() && src.has_value()) {
      value_ = std::forward<Src>(src).value_;
    } else if (has_value()) {
      value_.~T();
      code_ = src.code_;
    } else {
      if (src.has_value()) store(std::forward<Src>(src).value_);
      code_ = src.code_;
    }
  }

  std::error_code code_;
  union {
    T value_;
  };
};

template <>
class expect<void> {
 public:
  using value_type = void;
  using error_type = std::error_code;

  // Success.
  expect() noexcept : code_() {}

  expect(std::error_code const& code) noexcept : code_(detail::expect::nonzero(code)) {}

  template <typename E, typename = std::enable_if_t<std::is_error_code_enum<E>::value>>
  expect(E code) noexcept : expect(std::error_code{make_error_code(code)}) {}

  explicit operator bool() const noexcept { return has_value(); }
  bool has_value() const noexcept { return !code_; }
  bool has_error() const noexcept { return bool(code_); }
  bool is_error() const noexcept { return has_error(); }
  std::error_code error() const noexcept { return code_; }
  std::error_code code() const noexcept { return code_; }

  void value() const {
    if (has_error()) detail::expect::throw_(code_, nullptr, nullptr, 0);
  }

  bool matches(std::error_condition const& condition) const noexcept { return has_error() && code_ == condition; }

 private:
  std::error_code code_;
};

inline expect<void> success() noexcept { return expect<void>{}; }

namespace detail {
namespace expect {

template <typename T>
T unwrap(::expect<T>&& result, const char* message, const char* file, unsigned line) {
  if (result.has_error()) throw_(result.error(), message, file, line);
  return std::move(result.get());
}

inline void unwrap(::expect<void>&& result, const char* message, const char* file, unsigned line) {
  if (result.has_error()) throw_(result.error(), message, file, line);
}

}  // namespace expect
}  // namespace detail

// The value of an expect, or its error thrown with the caller's file and line.
#define TARVIK_UNWRAP(...) ::detail::expect::unwrap((__VA_ARGS__), nullptr, __FILE__, __LINE__)

// Throws `code` as std::system_error with `message` and the caller's file and line.
#define TARVIK_THROW(code, message) ::detail::expect::throw_((code), (message), __FILE__, __LINE__)
