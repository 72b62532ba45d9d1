#include "rpc/rpc_version_str.h"

#include <regex>

namespace cryptonote {
namespace rpc {

bool is_version_string_valid(const std::string& str) {
  static const std::regex pattern("^\\d{1,2}(\\.\\d{1,2}){3}(-(release|unknown|[0-9a-f]{9}))?$",
                                  std::regex::ECMAScript | std::regex::nosubs);
  return std::regex_match(str, pattern);
}

}  // namespace rpc
}  // namespace cryptonote
