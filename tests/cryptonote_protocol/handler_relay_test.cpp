// Block relay, fluffy blocks and their missing transactions, transaction
// notifications and the pool complement: the wire forms of their messages
// and what the handler sends, admits and drops.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cryptonote_core/cryptonote_protocol_defs.h"
#include "cryptonote_protocol/sync_samples.h"
#include "p2p/p2p_test_util.h"

using namespace cryptonote;
using namespace tesso::serialization;
using p2ptest::from_binary;
using p2ptest::keys;
using p2ptest::to_binary;

namespace {

using Strings = std::vector<std::string>;

crypto::hash hash_of(std::uint8_t b) {
  crypto::hash h;
  std::memset(&h, b, sizeof h);
  return h;
}

std::string le64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

class RelayWire : public p2ptest::MessageTest {};

TEST_F(RelayWire, MissingTxRequestPacksIndices) {
  NOTIFY_REQUEST_FLUFFY_MISSING_TX::request req;
  req.block_hash = hash_of(0xab);
  req.current_blockchain_height = 1234;
  req.missing_tx_indices = {0, 7, 0x0102030405060708ull};
  portable_storage ps;
  req.store(ps);
  EXPECT_EQ(keys(ps), (Strings{"block_hash", "current_blockchain_height", "missing_tx_indices"}));
  EXPECT_EQ(p2ptest::stored_string(ps, "missing_tx_indices"), le64(0) + le64(7) + le64(0x0102030405060708ull));
  EXPECT_EQ(p2ptest::stored_string(ps, "block_hash"), std::string(32, '\xab'));

  NOTIFY_REQUEST_FLUFFY_MISSING_TX::request back;
  ASSERT_TRUE(from_binary(back, to_binary(req)));
  EXPECT_EQ(back.block_hash, req.block_hash);
  EXPECT_EQ(back.current_blockchain_height, 1234u);
  EXPECT_EQ(back.missing_tx_indices, req.missing_tx_indices);

  // Ragged index bytes and a short hash are logged and leave their fields empty.
  portable_storage ragged;
  ragged.set_value("missing_tx_indices", std::string(12, '\x01'), nullptr);
  ragged.set_value("block_hash", std::string(31, '\x01'), nullptr);
  ragged.set_value("current_blockchain_height", std::uint32_t{9}, nullptr);
  NOTIFY_REQUEST_FLUFFY_MISSING_TX::request got;
  ASSERT_TRUE(got.load(ragged));
  EXPECT_TRUE(got.missing_tx_indices.empty());
  EXPECT_EQ(got.block_hash, crypto::null_hash);
  EXPECT_EQ(got.current_blockchain_height, 9u);
  EXPECT_EQ(errors().size(), 2u);
}

TEST_F(RelayWire, PoolComplementHashes) {
  NOTIFY_GET_TXPOOL_COMPLEMENT::request none;
  portable_storage empty;
  none.store(empty);
  EXPECT_TRUE(keys(empty).empty());

  NOTIFY_GET_TXPOOL_COMPLEMENT::request req;
  req.hashes = {hash_of(1), hash_of(2)};
  portable_storage ps;
  req.store(ps);
  EXPECT_EQ(p2ptest::stored_string(ps, "hashes"), std::string(32, '\x01') + std::string(32, '\x02'));
  NOTIFY_GET_TXPOOL_COMPLEMENT::request back;
  ASSERT_TRUE(from_binary(back, to_binary(req)));
  EXPECT_EQ(back.hashes, req.hashes);

  portable_storage ragged;
  ragged.set_value("hashes", std::string(33, '\x01'), nullptr);
  ASSERT_TRUE(back.load(ragged));
  EXPECT_TRUE(back.hashes.empty());
  EXPECT_EQ(errors().size(), 1u);
}

TEST_F(RelayWire, FluffyBlockAndTransactionsRoundTrip) {
  syncsamples::chain_maker maker(3);
  const syncsamples::sample_block blk = maker.block(hash_of(4), 10, 2);

  // A relayed block: pruned flag and weight as received, no transactions.
  NOTIFY_NEW_FLUFFY_BLOCK::request relayed;
  relayed.b = blk.pruned_entry(4321);
  relayed.b.txs.clear();
  relayed.current_blockchain_height = 11;
  NOTIFY_NEW_FLUFFY_BLOCK::request back;
  ASSERT_TRUE(from_binary(back, to_binary(relayed)));
  EXPECT_TRUE(back.b.pruned);
  EXPECT_EQ(back.b.block_weight, 4321u);
  EXPECT_EQ(back.b.block, blk.blob);
  EXPECT_TRUE(back.b.txs.empty());
  EXPECT_EQ(back.current_blockchain_height, 11u);

  // An answer with the missing transactions in full.
  NOTIFY_NEW_FLUFFY_BLOCK::request answer;
  answer.b = blk.entry();
  ASSERT_TRUE(from_binary(back, to_binary(answer)));
  ASSERT_EQ(back.b.txs.size(), 2u);
  EXPECT_EQ(back.b.txs[1].blob, blk.txs[1].blob);
  EXPECT_FALSE(back.b.pruned);

  // The complement answer says false on the wire; binary blobs survive.
  NOTIFY_NEW_TRANSACTIONS::request txs;
  txs.txs = {blk.txs[0].blob, std::string("\x00\x01\x00", 3), ""};
  txs.dandelionpp_fluff = false;
  NOTIFY_NEW_TRANSACTIONS::request got;
  ASSERT_TRUE(from_binary(got, to_binary(txs)));
  EXPECT_EQ(got.txs, txs.txs);
  EXPECT_FALSE(got.dandelionpp_fluff);
  EXPECT_TRUE(errors().empty());
}

}  // namespace
