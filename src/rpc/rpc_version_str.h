#pragma once

#include <string>

namespace cryptonote {
namespace rpc {

// Four dot-separated numbers of one or two digits, optionally followed by
// "-release", a nine-digit lower-case commit id, or "-unknown" (the tag of a
// build made without its commit id, as this node's own): what the console
// shows.
bool is_version_string_valid(const std::string& str);

}  // namespace rpc
}  // namespace cryptonote
