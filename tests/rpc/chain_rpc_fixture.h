/*
 * Sets up a chain that tests fill directly and then query over HTTP. SetUp opens the store,
 * installs the fork table and hands both to the core, so blocks and pool rows written by the
 * helpers are what the servers answer from. The server pointers stay null until start_both has
 * run. The json and rpc helpers report trouble as test failures and return a document, while bin
 * returns false and leaves the judgement to the caller.
 */
#pragma once
// A normal and a restricted RPC instance on 127.0.0.1 over a node core whose
// chain lives in a real LMDB store in a temporary folder. Blocks go in
// through the store's own write path; pool rows the way admission writes
// them.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blockchain_db/locked_txn.h"
#include "cryptonote_core/blockchain_fixture.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc_server_fixture.h"
#include "tesso/span.h"
#include "tesso/storages/portable_storage.h"

namespace chain_rpc_test {

using namespace rpc_server_test;
using cryptonote::blockchain_test_access;

class ChainRpcTest : public RpcServerTest {
 protected:
  static constexpr std::uint64_t premine = 15000000000000000ull;

  void SetUp() override {
    RpcServerTest::SetUp();
    // Called from SetUp and not from a constructor, where a derived class's override would not be
    // reached yet.
    store = make_store();
    store->open(folder.file("lmdb"));
    hf = new cryptonote::HardFork(*store);
    // Version 1 holds at height 0 and version 16 from height 1, the same split add_block uses for
    // its block versions; change both together. The forks are added before init.
    ASSERT_TRUE(hf->add_fork(1, 0, 0, 1));
    ASSERT_TRUE(hf->add_fork(16, 1, 0, 2));
    hf->init();
    store->set_hard_fork(hf);
    cryptonote::core_test_access::data_dir(node) = folder.path().string();
    // from here the core's chain manager owns both
    blockchain_test_access::attach(node.get_blockchain(), store, hf, cryptonote::FAKECHAIN);
  }

  // An override must return a new heap object, since the chain manager takes ownership of it.
  virtual zeld_test::test_store* make_store() { return new zeld_test::test_store; }

  void start_both() {
    normal = start({});
    restricted = start({}, true);
    ASSERT_NE(normal, nullptr);
    ASSERT_NE(restricted, nullptr);
  }

  // The store's height is the index of the next block, so it decides everything that varies: block
  // 2 gets timestamp 1700000120 and nonce 17. The first block has no predecessor and keeps the
  // default prev_id.
  cryptonote::block add_block(const std::vector<cryptonote::transaction>& txs = {}) {
    const std::uint64_t height = store->height();
    cryptonote::block b;
    b.major_version = height == 0 ? 1 : 16;
    b.minor_version = b.major_version;
    b.timestamp = 1700000000 + 60 * height;
    b.nonce = static_cast<std::uint32_t>(7 * height + 3);
    if (height > 0) b.prev_id = store->top_block_hash();
    b.miner_tx = m.miner_tx(height, 2);
    std::vector<std::pair<cryptonote::transaction, cryptonote::blobdata>> with_blobs;
    for (const cryptonote::transaction& tx : txs) {
      b.tx_hashes.push_back(cryptonote::get_transaction_hash(tx));
      with_blobs.emplace_back(tx, cryptonote::tx_to_blob(tx));
    }
    store->block_wtxn_start();
    try {
      // Difficulty and coin totals grow with the height: block 0 gets 1 and 15000000000001000,
      // block 2 gets 3 and 15000000000003000.
      store->add_block({b, cryptonote::block_to_blob(b)}, 1000, 1000, cryptonote::difficulty_type(height + 1),
                       premine + 1000 * (height + 1), with_blobs);
    } catch (...) {
      // Ends the write transaction before the exception leaves, so that a failed block doesn't
      // leave it open for the next one.
      store->block_wtxn_abort();
      throw;
    }
    store->block_wtxn_stop();
    cryptonote::get_block_hash(b);
    return b;
  }
  void add_blocks(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) add_block();
  }

  // A pool row relayed by `relay`, with its key images and fee-index place.
  crypto::hash pool_row(const cryptonote::transaction& tx, cryptonote::relay_method relay,
                        std::uint64_t received = 1234) {
    const crypto::hash id = cryptonote::get_transaction_hash(tx);
    cryptonote::Blockchain& bc = node.get_blockchain();
    cryptonote::txpool_tx_meta_t meta{};
    meta.weight = 1000;
    meta.fee = 100;
    meta.receive_time = received;
    meta.last_relayed_time = ~0ull;
    meta.set_relay_method(relay);
    // The pool's lock, then the chain's, as the node takes them.
    const cryptonote::tx_memory_pool::guard pool_guard(node.get_tx_pool());
    const cryptonote::Blockchain::guard chain_guard(bc);
    // Declared after both guards, so it is destroyed before either lock is released.
    cryptonote::LockedTXN batch(*store);
    EXPECT_TRUE(node.get_tx_pool().insert_key_images(tx, id, relay));
    bc.add_txpool_tx(id, cryptonote::tx_to_blob(tx), meta);
    // The 0.1 is the fee per weight of the row above, 100 / 1000; a change to either figure must
    // be made here too.
    node.get_tx_pool().add_tx_to_transient_lists(id, 0.1, received);
    EXPECT_TRUE(batch.commit());
    return id;
  }

  static std::string hex(const crypto::hash& h) { return tesso::to_hex::string(tesso::as_byte_span(h)); }
  static std::string hex(const std::string& blob) { return tesso::to_hex::string(tesso::strspan(blob)); }

  // A JSON path; the parsed body, or an empty document when the code differs.
  rapidjson::Document json(core_rpc_server& s, const std::string& path, const std::string& body = "{}",
                           int expected_code = 200) {
    client c(s.get_binded_port());
    const auto* info = c.get(path, body);
    rapidjson::Document doc;
    EXPECT_NE(info, nullptr) << path;
    if (info == nullptr) return doc;
    EXPECT_EQ(info->m_response_code, expected_code) << path << " " << body;
    // Tests for 200 and not for expected_code: a call that expects an error code passes the check
    // above and still gets an empty document.
    if (info->m_response_code != 200) return doc;
    doc.Parse(info->m_body.c_str());
    EXPECT_FALSE(doc.HasParseError()) << info->m_body;
    return doc;
  }

  rapidjson::Document rpc(core_rpc_server& s, const std::string& method, const std::string& params = "{}") {
    // The parameters are pasted in as they are, so they must already be valid JSON. The reply's
    // own "result" or "error" is left for the caller to look at.
    return json(s, "/json_rpc", R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}");
  }

  // A binary path; false when the answer is not 200 or does not decode.
  template <class C>
  bool bin(core_rpc_server& s, const std::string& path, const typename C::request_t& req, typename C::response_t& res,
           int* code = nullptr) {
    tesso::byte_slice body;
    if (!tesso::serialization::store_t_to_binary(req, body)) return false;
    client c(s.get_binded_port());
    // Built with an explicit length, because a binary body may contain zero bytes.
    const auto* info = c.get(path, std::string(reinterpret_cast<const char*>(body.data()), body.size()));
    if (info == nullptr) return false;
    // Set before the check for 200, so a caller can read the code of a refused request. It stays
    // untouched when the request can't be encoded or no reply arrives.
    if (code) *code = info->m_response_code;
    if (info->m_response_code != 200) return false;
    return tesso::serialization::load_t_from_binary(res, tesso::strspan(info->m_body));
  }

  zeld_test::temp_dir folder;
  samples::maker m{20261217};
  zeld_test::test_store* store = nullptr;
  cryptonote::HardFork* hf = nullptr;
  core_rpc_server* normal = nullptr;
  core_rpc_server* restricted = nullptr;
};

}  // namespace chain_rpc_test
