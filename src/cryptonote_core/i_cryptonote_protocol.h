#pragma once
// What the node core needs of the block synchronisation protocol: whether the
// node is synchronised, and where blocks and transactions are relayed. The
// stub stands in while no protocol handler is installed.

#include <boost/uuid/uuid.hpp>

#include "blockchain_db/blockchain_db.h"
#include "cryptonote_basic/connection_context.h"
#include "cryptonote_core/cryptonote_protocol_defs.h"
#include "tesso/net/net_utils_base.h"

namespace cryptonote {

// No virtual destructor: the core never owns its protocol handler.
struct i_cryptonote_protocol {
  virtual bool is_synchronized() const = 0;
  virtual bool relay_block(NOTIFY_NEW_FLUFFY_BLOCK::request& arg, cryptonote_connection_context& exclude_context) = 0;
  virtual bool relay_transactions(NOTIFY_NEW_TRANSACTIONS::request& arg, const boost::uuids::uuid& source,
                                  tesso::net_utils::zone zone, relay_method tx_relay) = 0;

 protected:
  ~i_cryptonote_protocol() = default;
};

// Relays nothing and is never synchronised.
struct cryptonote_protocol_stub : public i_cryptonote_protocol {
  bool is_synchronized() const override { return false; }
  bool relay_block(NOTIFY_NEW_FLUFFY_BLOCK::request&, cryptonote_connection_context&) override { return false; }
  bool relay_transactions(NOTIFY_NEW_TRANSACTIONS::request&, const boost::uuids::uuid&, tesso::net_utils::zone,
                          relay_method) override {
    return false;
  }
};

}  // namespace cryptonote
