#pragma once
// Pool rows of two-input transactions with fresh key images, written as
// admission writes them, their input checks marked as passed so that every
// row is ready for a block template. Their inputs spend nothing real: a
// template carries them, a chain refuses them.

#include <cstdint>
#include <ctime>
#include <mutex>
#include <tuple>

#include "blockchain_db/locked_txn.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {

// Returns the sum of the rows' fees.
inline std::uint64_t fill_ready_pool(cryptonote::core& node, int count) {
  using namespace cryptonote;
  Blockchain& chain = node.get_blockchain();
  tx_memory_pool& pool = node.get_tx_pool();
  samples::maker m(89);
  std::uint64_t fees = 0;
  {
    const tx_memory_pool::guard pool_guard(pool);
    const Blockchain::guard chain_guard(chain);
    LockedTXN batch(chain.get_db());
    for (int i = 0; i < count; ++i) {
      transaction tx;
      tx.set_null();
      tx.version = 2;
      tx.extra.assign(33, static_cast<std::uint8_t>(i));
      for (int k = 0; k < 2; ++k) {
        txin_to_key in;
        in.key_offsets = {1 + m.number(1000)};
        in.k_image = m.bytes<crypto::key_image>();
        tx.vin.push_back(in);
      }
      const crypto::hash id = get_transaction_hash(tx);
      txpool_tx_meta_t meta{};
      meta.weight = 2000;
      meta.fee = 100000 + m.number(50000);
      fees += meta.fee;
      meta.receive_time = 1800000000 + i;
      meta.last_relayed_time = ~0ull;
      meta.set_relay_method(relay_method::fluff);
      pool.insert_key_images(tx, id, relay_method::fluff);
      chain.add_txpool_tx(id, tx_to_blob(tx), meta);
      pool.add_tx_to_transient_lists(id, static_cast<double>(meta.fee) / static_cast<double>(meta.weight),
                                     static_cast<std::time_t>(meta.receive_time));
    }
    batch.commit();
  }
  {
    const tx_memory_pool::guard pool_guard(pool);
    const Blockchain::guard chain_guard(chain);
    chain.for_all_txpool_txes(
        [&](const crypto::hash& id, const txpool_tx_meta_t&, const blobdata_ref*) {
          tx_memory_pool_test_access::input_cache(pool)[id] =
              std::make_tuple(true, tx_verification_context{}, 0, crypto::null_hash);
          return true;
        },
        false, relay_category::all);
  }
  return fees;
}

}  // namespace zeld_test
