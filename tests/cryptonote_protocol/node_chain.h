#pragma once
// A chain grown straight in a core's LMDB store, without the block checks:
// each block copies the top one, links to it and carries the coinbase of its
// own height. `extra_bytes` pads each coinbase to give blocks a size.

#include <cstddef>
#include <cstdint>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_core.h"

namespace synctest {

inline void extend_store(cryptonote::core& core, std::size_t n, std::size_t extra_bytes = 0) {
  cryptonote::BlockchainDB& db = core.get_blockchain().get_db();
  (void)db.batch_start();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t height = db.height();
    cryptonote::block b = db.get_block_from_height(height - 1);
    b.prev_id = db.top_block_hash();
    b.timestamp += 120;
    b.miner_tx.vin = {cryptonote::txin_gen{height}};
    if (extra_bytes) b.miner_tx.extra.assign(extra_bytes, static_cast<std::uint8_t>(height));
    const cryptonote::blobdata blob = cryptonote::block_to_blob(b);
    // The store checks the emission against the first era's reward.
    const std::uint64_t coins = db.get_block_already_generated_coins(height - 1) + 20000000000ull;
    db.add_block({b, blob}, blob.size(), blob.size(), height + 1, coins, {});
  }
  db.batch_stop();
}

}  // namespace synctest
