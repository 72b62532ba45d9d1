#pragma once
// What the transaction relay needs of the core: the chain height, whether
// the node is synchronised, and where to record how transactions went out.

#include <cstdint>

#include "cryptonote_basic/blobdatatype.h"
#include "tesso/span.h"

namespace cryptonote {

// Defined with the chain store; only named here.
enum class relay_method : std::uint8_t;

struct i_core_events {
  virtual ~i_core_events() noexcept {}
  virtual std::uint64_t get_current_blockchain_height() const = 0;
  virtual bool is_synchronized() const = 0;
  virtual void on_transactions_relayed(tesso::span<const blobdata> tx_blobs, relay_method tx_relay) = 0;
};

}  // namespace cryptonote
