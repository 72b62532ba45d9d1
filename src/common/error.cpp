#include "common/error.h"

#include <string>

namespace {

struct common_category_impl final : std::error_category {
  ~common_category_impl() noexcept override {}

  const char* name() const noexcept override { return "common_category()"; }

  std::string message(int value) const override {
    switch (static_cast<common_code>(value)) {
      case common_code::invalid_argument:
        return std::make_error_condition(std::errc::invalid_argument).message();
      case common_code::zero_error_value:
        return "expect<T> was given an error value of zero";
    }
    return "Unknown basic_category() value";
  }

  std::error_condition default_error_condition(int value) const noexcept override {
    switch (static_cast<common_code>(value)) {
      case common_code::invalid_argument:
      case common_code::zero_error_value:
        return std::errc::invalid_argument;
    }
    return std::error_condition{value, *this};
  }
};

}  // namespace

const std::error_category& common_category() noexcept {
  static const common_category_impl instance{};
  return instance;
}
