// A switch of the chain's top blocks that commits between two reads of one
// answer: the top and its header, a block batch and its output indices. The
// answer is the one the chain gave before the switch, over HTTP and ZMQ.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blockchain_db_lmdb/switching_store.h"
#include "chain_rpc_fixture.h"
#include "rpc/daemon_handler_fixture.h"

namespace {

using zeld_test::switching_store;
using after = switching_store::after;

class HttpSwitchReads : public chain_rpc_test::ChainRpcTest {
 protected:
  using fast = cryptonote::COMMAND_RPC_GET_BLOCKS_FAST;

  zeld_test::test_store* make_store() override { return switching = new switching_store; }

  // Blocks with transactions below the top two, which the switch replaces.
  void build() {
    add_blocks(2);
    add_block({m.v1(1, 2), m.v1(1, 3)});
    add_blocks(2);
  }
  // The top two blocks and their transactions leave the store for two others.
  void replace_top_two() {
    store->pop_block();
    store->pop_block();
    add_blocks(2);
  }

  switching_store* switching = nullptr;
};

TEST_F(HttpSwitchReads, TopHeaderAndBlockBatchStandForTheChainTheyBeganOn) {
  build();
  start_both();
  const std::string old_top = hex(store->top_block_hash());

  const rapidjson::Document before = rpc(*normal, "get_last_block_header");
  ASSERT_TRUE(before.HasMember("result"));
  ASSERT_STREQ(before["result"]["status"].GetString(), "OK");
  switching->arm(after::top, [&] { replace_top_two(); });
  const rapidjson::Document during = rpc(*normal, "get_last_block_header");
  ASSERT_TRUE(during.HasMember("result")) << (during.HasMember("error") ? during["error"]["message"].GetString() : "");
  ASSERT_TRUE(switching->landed());
  EXPECT_TRUE(during["result"] == before["result"]);
  EXPECT_EQ(std::string(during["result"]["block_header"]["hash"].GetString()), old_top);
  EXPECT_NE(hex(store->top_block_hash()), old_top);

  fast::request_t req{};
  req.block_ids = {store->get_block_hash_from_height(0)};
  for (cryptonote::core_rpc_server* s : {normal, restricted}) {
    fast::response_t quiet{}, switched{};
    ASSERT_TRUE(bin<fast>(*s, "/get_blocks.bin", req, quiet));
    ASSERT_EQ(quiet.status, "OK");
    switching->arm(after::block_batch, [&] { replace_top_two(); });
    ASSERT_TRUE(bin<fast>(*s, "/get_blocks.bin", req, switched));
    ASSERT_TRUE(switching->landed());
    ASSERT_EQ(switched.status, "OK");
    ASSERT_EQ(switched.blocks.size(), quiet.blocks.size());
    for (std::size_t b = 0; b < quiet.blocks.size(); ++b) {
      EXPECT_EQ(switched.blocks[b].block, quiet.blocks[b].block) << b;
      ASSERT_EQ(switched.output_indices[b].indices.size(), quiet.output_indices[b].indices.size()) << b;
      for (std::size_t t = 0; t < quiet.output_indices[b].indices.size(); ++t)
        EXPECT_EQ(switched.output_indices[b].indices[t].indices, quiet.output_indices[b].indices[t].indices) << b;
    }
    EXPECT_NE(cryptonote::block_to_blob(store->get_top_block()), quiet.blocks.back().block);
  }
}

class ZmqSwitchReads : public zeld_test::daemon_handler_fixture {
 protected:
  zeld_test::test_store* new_store() override { return switching = new switching_store; }

  void replace_top_two() {
    store->pop_block();
    store->pop_block();
    add_block();
    add_block();
  }

  switching_store* switching = nullptr;
};

TEST_F(ZmqSwitchReads, TopHeaderAndBlockBatchStandForTheChainTheyBeganOn) {
  const cryptonote::block genesis = add_block();
  add_block({m.rct(rct::RCTSigBulletproofPlus, 1, 3, 16)});
  add_block();
  add_block();
  const struct {
    const char* method;
    std::string params;
    after read;
  } cases[] = {
      {"get_last_block_header", "null", after::top},
      {"get_blocks_fast",
       "{\"block_ids\":[\"" + zeld_test::hex(genesis.hash) + "\"],\"start_height\":0,\"prune\":false}",
       after::block_batch},
  };
  for (const auto& c : cases) {
    const std::string quiet = call(*open, c.method, c.params);
    ASSERT_EQ(quiet.find("\"error\""), std::string::npos) << quiet;
    const crypto::hash old_top = store->top_block_hash();
    switching->arm(c.read, [&] { replace_top_two(); });
    EXPECT_EQ(call(*open, c.method, c.params), quiet) << c.method;
    ASSERT_TRUE(switching->landed()) << c.method;
    EXPECT_NE(store->top_block_hash(), old_top) << c.method;
  }
}

}  // namespace
