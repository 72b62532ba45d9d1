#include "cryptonote_protocol/net_node_common.h"

#include <ios>
#include <sstream>

#include "tesso/string_tools.h"

namespace nodetool {

std::string peerid_to_string(std::uint64_t id) {
  std::ostringstream s;
  s << std::hex << id;
  return tesso::string_tools::pad_string(s.str(), 16, '0', true);
}

}  // namespace nodetool
