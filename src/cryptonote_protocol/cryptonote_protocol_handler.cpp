// The handler over the node core, built once here.

#include "cryptonote_protocol/cryptonote_protocol_handler.h"

#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_protocol/cryptonote_protocol_handler.inl"
#include "cryptonote_protocol/cryptonote_protocol_handler_receive.inl"
#include "cryptonote_protocol/cryptonote_protocol_handler_relay.inl"

namespace cryptonote {

sync_clock sync_clock::system() {
  return {[] { return boost::posix_time::microsec_clock::universal_time(); }, [] { return std::time(nullptr); },
          [] { return tools::ticks_to_ns(tools::get_tick_count()); }};
}

// Without it the handler would hand round members to the core one by one.
static_assert(takes_whole_rounds<core>);

template class t_cryptonote_protocol_handler<core>;

}  // namespace cryptonote
