#pragma once
// A node core whose chain manager runs over a real LMDB store in a temporary
// folder, with the wall clock pinned so the core's timers can be read exactly.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "blockchain_db/locked_txn.h"
#include "common/platform/wall_clock.h"
#include "cryptonote_core/blockchain_fixture.h"
#include "cryptonote_core/core_test_access.h"
#include "cryptonote_core/cryptonote_core.h"

namespace zeld_test {

using cryptonote::core_test_access;

// The chain manager the base fixture builds is let go again: the core's own
// takes over the store and the hard-fork tracker.
class core_fixture : public blockchain_fixture {
 protected:
  static constexpr std::uint64_t construction_us = 13400000000000000ull;  // some day in 2025, since 1601

  void SetUp() override {
    platform::pin_wall_clock_us(construction_us);
    blockchain_fixture::SetUp();
    blockchain_test_access::attach(*chain, nullptr, nullptr, cryptonote::MAINNET);
    chain.reset();
    node = std::make_unique<cryptonote::core>(nullptr);
    blockchain_test_access::attach(node->get_blockchain(), store, hf, cryptonote::MAINNET);
  }
  void TearDown() override {
    node.reset();
    blockchain_fixture::TearDown();
    platform::unpin_wall_clock();
  }

  // A pool row relayed by `relay`, written the way admission writes it: the
  // row, the transaction's key images and its place in the fee index.
  crypto::hash pool_row(const cryptonote::transaction& tx, cryptonote::relay_method relay) {
    const crypto::hash id = cryptonote::get_transaction_hash(tx);
    cryptonote::Blockchain& bc = node->get_blockchain();
    cryptonote::txpool_tx_meta_t meta{};
    meta.weight = 1000;
    meta.fee = 100;
    meta.receive_time = 1234;
    meta.last_relayed_time = ~0ull;
    meta.set_relay_method(relay);
    const cryptonote::tx_memory_pool::guard pool_guard(node->get_tx_pool());
    const cryptonote::Blockchain::guard chain_guard(bc);
    cryptonote::LockedTXN batch(*store);
    EXPECT_TRUE(node->get_tx_pool().insert_key_images(tx, id, relay));
    bc.add_txpool_tx(id, cryptonote::tx_to_blob(tx), meta);
    node->get_tx_pool().add_tx_to_transient_lists(id, 0.1, 1234);
    EXPECT_TRUE(batch.commit());
    return id;
  }

  std::unique_ptr<cryptonote::core> node;
};

// A protocol handler that records what the core hands it.
struct recording_protocol : cryptonote::i_cryptonote_protocol {
  bool is_synchronized() const override { return synchronized; }
  bool relay_block(cryptonote::NOTIFY_NEW_FLUFFY_BLOCK::request& arg,
                   cryptonote::cryptonote_connection_context&) override {
    blocks.push_back(arg);
    return true;
  }
  bool relay_transactions(cryptonote::NOTIFY_NEW_TRANSACTIONS::request& arg, const boost::uuids::uuid&,
                          tesso::net_utils::zone zone, cryptonote::relay_method tx_relay) override {
    txs.push_back({arg.txs, zone, tx_relay});
    return true;
  }

  struct tx_batch {
    std::vector<std::string> blobs;
    tesso::net_utils::zone zone;
    cryptonote::relay_method tx_relay;
  };
  bool synchronized = true;
  std::vector<cryptonote::NOTIFY_NEW_FLUFFY_BLOCK::request> blocks;
  std::vector<tx_batch> txs;
};

}  // namespace zeld_test
