#pragma once
// Transaction relay over the levin connections of one network zone: fluff
// with per-connection Poisson delays, Dandelion++ stems chosen per epoch,
// and, on zones with a noise message, fixed-size covert channels.

#include <boost/uuid/uuid.hpp>
#include <memory>
#include <string>
#include <vector>

#include "tesso/byte_slice.h"
#include "cryptonote_basic/connection_context.h"
#include "cryptonote_core/i_core_events.h"
#include "tesso/net/net_utils_base.h"
#include "net/p2p_connection_context.h"

namespace tesso {
namespace levin {
template <class t_connection_context>
class async_protocol_handler_config;
}  // namespace levin
}  // namespace tesso

namespace cryptonote {
namespace levin {

// The registry of one zone's levin connections.
using connections =
    tesso::levin::async_protocol_handler_config<nodetool::p2p_connection_context_t<cryptonote_connection_context>>;

namespace detail {
struct zone;
}

class notify {
 public:
  struct relay_status {
    bool noise_enabled;
    bool channels_full;
    bool has_outgoing;
  };

  // Without a zone: every operation does nothing.
  notify() noexcept : zone_(), core_(nullptr) {}

  // `noise` non-empty gives the zone covert channels with messages of its
  // size. Throws std::logic_error when `p2p` is null.
  notify(boost::asio::io_context& service, std::shared_ptr<connections> p2p, tesso::byte_slice noise,
         tesso::net_utils::zone zone, bool pad_txs, i_core_events& core);

  notify(const notify&) = delete;
  notify& operator=(const notify&) = delete;
  notify(notify&&) = default;
  notify& operator=(notify&&) = default;
  ~notify() noexcept;

  relay_status get_status() const noexcept;

  // Refreshes the noise channels when some still lack a connection.
  void new_out_connection();

  void on_handshake_complete(const boost::uuids::uuid& id, bool is_incoming);
  void on_connection_close(const boost::uuids::uuid& id);

  // Make the epoch, the noise sends or the fluff flush happen now.
  void run_epoch();
  void run_stems();
  void run_fluff();

  // `source` nil: the node's own transactions. False when the method cannot
  // be relayed here or a covert message would be too large.
  bool send_txs(std::vector<blobdata> txs, const boost::uuids::uuid& source, relay_method tx_relay);

 private:
  std::shared_ptr<detail::zone> zone_;
  i_core_events* core_;
};

}  // namespace levin
}  // namespace cryptonote
