/*
 * Pins the per-network constants and decodes the genesis transactions built into them. The first
 * tests look up each record by network type and compare its fields, and check that an unknown type
 * throws. The last one turns the genesis hex into bytes, parses them as a transaction and follows
 * the result down to the public key in its extra.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "tesso/hex.h"
#include "helpers/genesis.h"

using namespace cryptonote;

namespace {
std::string id_hex(const boost::uuids::uuid& id) {
  // Takes the id bytes in stored order, so the expected strings read in the same order.
  return tesso::to_hex::string(tesso::span<const std::uint8_t>(id.data, sizeof id.data));
}
}  // namespace

TEST(NetworkConfig, Records) {
  const struct {
    network_type net;
    std::uint64_t prefixes[3];
    std::uint16_t ports[3];
    const char* id;
    std::uint32_t nonce;
  } cases[] = {
      {MAINNET, {0x42, 0x43, 0x44}, {32880, 32881, 32882}, "2e16ec53b6c35047856d0d8f20de1ff6", 328003},
      {FAKECHAIN, {0x42, 0x43, 0x44}, {32880, 32881, 32882}, "2e16ec53b6c35047856d0d8f20de1ff6", 328003},
      {TESTNET, {121, 122, 123}, {41780, 41781, 41782}, "6c85d9f71b89291fffad66489f6717a0", 417001},
      {STAGENET, {124, 125, 126}, {51780, 51781, 51782}, "e0718975ef430f9ef65d7b9a67fc5d58", 517001},
  };
  for (const auto& c : cases) {
    const network_config& cfg = get_config(c.net);
    EXPECT_EQ(cfg.address_prefix, c.prefixes[0]);
    EXPECT_EQ(cfg.integrated_address_prefix, c.prefixes[1]);
    EXPECT_EQ(cfg.subaddress_prefix, c.prefixes[2]);
    EXPECT_EQ(cfg.p2p_port, c.ports[0]);
    EXPECT_EQ(cfg.rpc_port, c.ports[1]);
    EXPECT_EQ(cfg.zmq_rpc_port, c.ports[2]);
    EXPECT_EQ(id_hex(cfg.network_id), c.id);
    EXPECT_EQ(cfg.genesis_nonce, c.nonce);
  }
  // Compares addresses: both types must yield the very same record, not two equal copies.
  EXPECT_EQ(&get_config(FAKECHAIN), &get_config(MAINNET));
  EXPECT_EQ(get_config(MAINNET).genesis_tx, zeld_test::kMainnetGenesisTx);
  EXPECT_EQ(get_config(TESTNET).genesis_tx, zeld_test::kTestnetGenesisTx);
  EXPECT_EQ(get_config(STAGENET).genesis_tx, get_config(TESTNET).genesis_tx);
}

TEST(NetworkConfig, InvalidNetworkTypeThrows) {
  // The casts make values that have no record; the lookup must throw for them instead of falling
  // back to some network.
  for (int v : {4, 100, 255}) {
    try {
      get_config(static_cast<network_type>(v));
      ADD_FAILURE() << v;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid network type");
    }
  }
}

TEST(NetworkConfig, GenesisTransactions) {
  const struct {
    network_type net;
    std::uint64_t amount;
  } cases[] = {{MAINNET, 15000000000000000ull}, {TESTNET, 1500000000000000ull}, {STAGENET, 1500000000000000ull}};
  for (const auto& c : cases) {
    std::string blob;
    ASSERT_TRUE(tesso::from_hex::to_string(blob, get_config(c.net).genesis_tx));
    // The bytes add up as version 1, unlock time 1, input count 1, input tag 1, height 1, output
    // count 1, amount 8 (a varint), target tag 1, key 32, extra length 1 and extra 33, which makes
    // 81.
    ASSERT_EQ(blob.size(), 81u);
    // The whole-blob parse takes every byte.
    transaction tx;
    ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, tx));
    EXPECT_EQ(tx.version, 1u);
    EXPECT_EQ(tx.unlock_time, 60u);
    ASSERT_EQ(tx.vin.size(), 1u);
    // The pointer form of get gives null for another input type, where the reference form on the
    // next line would throw.
    ASSERT_NE(boost::get<txin_gen>(&tx.vin[0]), nullptr);
    EXPECT_EQ(boost::get<txin_gen>(tx.vin[0]).height, 0u);
    ASSERT_EQ(tx.vout.size(), 1u);
    EXPECT_EQ(tx.vout[0].amount, c.amount);
    EXPECT_NE(boost::get<txout_to_key>(&tx.vout[0].target), nullptr);
    // The extra is one tx public key record.
    ASSERT_EQ(tx.extra.size(), 33u);
    std::vector<tx_extra_field> fields;
    ASSERT_TRUE(parse_tx_extra(tx.extra, fields));
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(get_tx_pub_key_from_extra(tx), boost::get<tx_extra_pub_key>(fields[0]).pub_key);
    const crypto::public_key key = get_tx_pub_key_from_extra(tx);
    // The extra ends with the key, and a generating input brings no signatures after it, so the
    // key is the last 32 bytes of the blob.
    EXPECT_EQ(std::memcmp(&key, blob.data() + blob.size() - 32, 32), 0);
  }
}
