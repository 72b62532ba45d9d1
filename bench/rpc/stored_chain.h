#pragma once
// The chain the RPC benchmarks stand on: a core over a fresh LMDB store with
// version 1 at height 0 and version 16 above, blocks a minute apart, each with
// its miner transaction; a benchmark adds its own outputs and transactions.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/blockchain_fixture.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/hardfork.h"
#include "helpers/temp_dir.h"

namespace rpc_bench {

using block_txs = std::vector<std::pair<cryptonote::transaction, cryptonote::blobdata>>;
// Adds to the block at `height` before it is stored, from the chain's sample
// maker: outputs of the miner transaction, or transactions (their hashes in
// the block, the pairs in `txs`).
using extend_block = std::function<void(std::uint64_t height, samples::maker& m, cryptonote::block& b, block_txs& txs)>;

struct stored_chain {
  stored_chain(std::uint64_t blocks, std::uint64_t seed, const extend_block& extend = {}) {
    store = new zeld_test::test_store;
    store->open(dir.file("lmdb"), cryptonote::DB_OPEN_FAST);
    auto* hf = new cryptonote::HardFork(*store);
    hf->add_fork(1, 0, 0, 1);
    hf->add_fork(16, 1, 0, 2);
    hf->init();
    store->set_hard_fork(hf);
    node = std::make_unique<cryptonote::core>(nullptr);
    cryptonote::blockchain_test_access::attach(node->get_blockchain(), store, hf, cryptonote::MAINNET);

    samples::maker m(seed);
    store->block_wtxn_start();
    for (std::uint64_t height = 0; height < blocks; ++height) {
      cryptonote::block b;
      b.major_version = height == 0 ? 1 : 16;
      b.minor_version = b.major_version;
      b.timestamp = 1700000000 + 60 * height;
      if (height > 0) b.prev_id = store->top_block_hash();
      b.miner_tx = m.miner_tx(height, 2);
      block_txs txs;
      if (extend) extend(height, m, b, txs);
      store->add_block({b, cryptonote::block_to_blob(b)}, 1000, 1000, height + 1,
                       15000000000000000ull + 1000 * (height + 1), txs);
    }
    store->block_wtxn_stop();
  }

  zeld_test::temp_dir dir;
  zeld_test::test_store* store = nullptr;
  std::unique_ptr<cryptonote::core> node;
};

}  // namespace rpc_bench
