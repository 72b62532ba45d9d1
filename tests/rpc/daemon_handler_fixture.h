#pragma once
// A ZMQ request handler over a real node core whose chain lives in a real
// LMDB store in a temporary folder, and a real (offline) P2P node object.
// Blocks go in through the store's own write path with a two-output miner
// transaction and a per-block difficulty of 1000 × (height + 1).

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cryptonote_basic/address_text.h"
#include "cryptonote_core/core_fixture.h"
#include "helpers/hex.h"
#include "p2p/node_fake.h"
#include "rpc/daemon_handler.h"

namespace zeld_test {

inline std::string hex(const crypto::hash& h) { return to_hex(&h, sizeof(h)); }

// A fresh address of the network, standard or subaddress.
inline std::string address(cryptonote::network_type net, bool subaddress = false) {
  cryptonote::account_public_address a{};
  crypto::secret_key sec;
  crypto::crypto_ops::generate_keys(a.spend_public_key, sec);
  crypto::crypto_ops::generate_keys(a.view_public_key, sec);
  return cryptonote::get_account_address_as_str(net, subaddress, a);
}

class daemon_handler_fixture : public core_fixture {
 protected:
  void SetUp() override {
    core_fixture::SetUp();
    core_test_access::network_type(*node) = cryptonote::TESTNET;
    blockchain_test_access::set_nettype(node->get_blockchain(), cryptonote::TESTNET);
    p2p = std::make_unique<p2ptest::node_t>(payload);
    open = std::make_unique<cryptonote::rpc::DaemonHandler>(*node, *p2p, false);
    restricted = std::make_unique<cryptonote::rpc::DaemonHandler>(*node, *p2p, true);
  }
  void TearDown() override {
    restricted.reset();
    open.reset();
    p2p.reset();
    core_fixture::TearDown();
  }

  static cryptonote::difficulty_type difficulty_at(std::uint64_t height) { return 1000 * (height + 1); }
  static cryptonote::difficulty_type cumulative_at(std::uint64_t height) { return 500 * (height + 1) * (height + 2); }

  // A block on the tip carrying `txs`; returned with its id cached.
  cryptonote::block add_block(const std::vector<cryptonote::transaction>& txs = {}) {
    const std::uint64_t height = store->height();
    cryptonote::block b;
    b.major_version = std::min<std::uint8_t>(hf->get_ideal_version(height), 16);
    b.minor_version = height == 0 ? b.major_version : b.major_version + 1;
    b.timestamp = 1700000000 + 60 * height;
    b.nonce = static_cast<std::uint32_t>(7 * height + 3);
    if (height > 0) b.prev_id = store->top_block_hash();
    b.miner_tx = miner_tx(height);
    std::vector<std::pair<cryptonote::transaction, cryptonote::blobdata>> with_blobs;
    for (const cryptonote::transaction& tx : txs) {
      b.tx_hashes.push_back(cryptonote::get_transaction_hash(tx));
      with_blobs.emplace_back(tx, cryptonote::tx_to_blob(tx));
    }
    in_wtxn([&] {
      store->add_block({b, cryptonote::block_to_blob(b)}, 1000, 1000, cumulative_at(height),
                       premine + 1000 * (height + 1), with_blobs);
    });
    cryptonote::get_block_hash(b);
    return b;
  }

  // Replaces the fork table (version, first height) of a chain that has no block yet.
  void use_forks(const std::vector<std::pair<std::uint8_t, std::uint64_t>>& forks) {
    ASSERT_EQ(0u, store->height());
    auto* table = new cryptonote::HardFork(*store);
    std::time_t t = 1;
    for (const auto& f : forks) ASSERT_TRUE(table->add_fork(f.first, f.second, 0, t++));
    table->init();
    store->set_hard_fork(table);
    // the chain manager owns the tracker it holds
    blockchain_test_access::attach(node->get_blockchain(), store, table, cryptonote::TESTNET);
    delete hf;
    hf = table;
  }

  // Two outputs, so that a reward summed from one of them is caught.
  cryptonote::transaction miner_tx(std::uint64_t height) {
    cryptonote::transaction tx = m.miner_tx(height, 2);
    tx.vout.push_back(m.tagged_output(4000 + height));
    return tx;
  }

  // A stored alternative block at `height` (holding `blob`); returns its id.
  crypto::hash add_alt_block(const cryptonote::block& b, const cryptonote::blobdata& blob, std::uint64_t height) {
    cryptonote::block copy = b;
    const crypto::hash id = cryptonote::get_block_hash(copy);
    in_wtxn([&] { store->add_alt_block(id, cryptonote::alt_block_data_t{height, 1000, 2, 0, 2000}, blob); });
    return id;
  }

  // A pool row relayed by `relay`.
  crypto::hash pool_row(cryptonote::relay_method relay) { return core_fixture::pool_row(m.v1(1, 2), relay); }

  static std::string text(const tesso::byte_slice& reply) {
    return std::string(reinterpret_cast<const char*>(reply.data()), reply.size());
  }
  static std::string request(const std::string& method, const std::string& params = "{}", const std::string& id = "1") {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + method + "\",\"params\":" + params + "}";
  }
  static std::string call(cryptonote::rpc::DaemonHandler& h, const std::string& method,
                          const std::string& params = "{}", const std::string& id = "1") {
    return text(h.handle(request(method, params, id)));
  }
  static std::string error_reply(const std::string& id, const std::string& status, const std::string& message) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"error\":{\"code\":1,\"error_str\":\"" + status +
           "\",\"message\":\"" + message + "\"}}";
  }
  static std::string failed(const std::string& message, const std::string& id = "1") {
    return error_reply(id, "Failed", message);
  }
  static rapidjson::Document parse(const std::string& reply) {
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    EXPECT_FALSE(doc.HasParseError()) << reply;
    return doc;
  }

  p2ptest::fake_payload payload;
  std::unique_ptr<p2ptest::node_t> p2p;
  std::unique_ptr<cryptonote::rpc::DaemonHandler> open;
  std::unique_ptr<cryptonote::rpc::DaemonHandler> restricted;
};

}  // namespace zeld_test
