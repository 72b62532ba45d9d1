// The peer-state file ("p2pstate.bin") in both of its archive forms: any
// bytes open or are refused without a crash, and what opens stores again.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "p2p/net_peerlist.h"
#include "quiet_logs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const bool portable : {true, false}) {
    std::istringstream in(bytes);
    auto storage = nodetool::peerlist_storage::open(in, portable);
    if (!storage) continue;
    std::ostringstream out;
    try {
      storage->store(out, nodetool::peerlist_types{});
    } catch (const std::exception&) {
      // an address the archive cannot write is refused by a throw
    }
    storage->take_zone(tesso::net_utils::zone::public_);
  }
  return 0;
}
