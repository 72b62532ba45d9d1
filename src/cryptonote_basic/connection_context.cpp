#include "cryptonote_basic/connection_context.h"

#include <limits>

namespace cryptonote {

std::uint64_t cryptonote_connection_context::get_max_bytes(int command) noexcept {
  switch (command) {
    case 1001:  // handshake
    case 1002:  // timed sync
      return 65536;
    case 1003:  // ping
    case 1007:  // support flags
      return 4096;
    case 2001:  // new block
    case 2002:  // new transactions
    case 2004:  // response get objects
      return 134217728;
    case 2003:  // request get objects
      return 2097152;
    case 2006:  // request chain
      return 524288;
    case 2007:  // response chain entry
    case 2008:  // new fluffy block
    case 2010:  // get txpool complement
      return 4194304;
    case 2009:  // request fluffy missing tx
      return 1048576;
    default:
      return std::numeric_limits<std::uint64_t>::max();
  }
}

}  // namespace cryptonote
