#include "common/expect.h"

#include <string>

#include "grendax/os.h"

namespace detail {
namespace expect {

namespace {
constexpr std::size_t base_name_limit = 255;
}

std::string generate_error(const char* message, const char* file, unsigned line) {
  std::string error;
  if (message) error.append(message);
  if (file) {
    if (message) error.append(" (");
    char name[base_name_limit + 1] = {};
    el::base::utils::File::buildBaseFilename(file, name, base_name_limit, "\\", sizeof name);
    error.append("thrown at ").append(name).append(":").append(std::to_string(line));
    if (message) error.append(")");
  }
  return error;
}

void throw_(std::error_code code, const char* message, const char* file, unsigned line) {
  if (message || file) throw std::system_error(code, generate_error(message, file, line));
  throw std::system_error(code);
}

}  // namespace expect
}  // namespace detail
