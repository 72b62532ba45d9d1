#pragma once
// Error codes of the support library itself.

#include <system_error>

enum class common_code : int {
  invalid_argument = 1,  // maps to the generic invalid-argument condition
  zero_error_value,      // an expect was built from an error code of value 0
};

// The single process-wide category; its name is "common_category()".
const std::error_category& common_category() noexcept;

inline std::error_code make_error_code(common_code value) noexcept {
  return std::error_code{static_cast<int>(value), common_category()};
}

namespace std {
template <>
struct is_error_code_enum<::common_code> : true_type {};
}  // namespace std
