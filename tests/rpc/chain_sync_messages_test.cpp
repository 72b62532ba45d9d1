// Blocks, block ids, pool changes and output indexes on the binary carriers.

#include <gtest/gtest.h>

#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc_test_util.h"

using namespace cryptonote;
using tesso::misc_utils::struct_init;
namespace kv = tesso::serialization;
using Keys = std::vector<std::string>;

namespace {
// Byte i is seed + i, so seed 1 gives 1 to 32 and seed 2 gives 2 to 33. Different seeds differ in
// every byte, and swapped or shifted ids can't compare equal.
crypto::hash hash_from_seed(char seed) {
  crypto::hash h;
  for (int i = 0; i < 32; ++i) h.data[i] = static_cast<char>(seed + i);
  return h;
}

// The root keys of a binary body.
Keys binary_keys(const std::string& bin) {
  kv::portable_storage ps;
  EXPECT_TRUE(ps.load_from_binary(
      tesso::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bin.data()), bin.size())));
  Keys out;
  // The entries come in name order, so the lists the tests expect must be sorted.
  for (const auto& e : ps.root().m_named_entries) out.push_back(e.first);
  return out;
}

// Loads from a storage filled by hand, which lets a test present keys and sizes that the message's
// own writer would not produce.
template <class T>
bool load_ps(T& v, kv::portable_storage& ps) {
  return v.load(ps);
}
}  // namespace

// The base's errors() is compared here as whole lines, so the wording of the log messages is part
// of what these tests fix.
class ChainSyncMessages : public rpctest::RpcLogTest {};

TEST_F(ChainSyncMessages, BlocksFastRequest) {
  struct_init<COMMAND_RPC_GET_BLOCKS_FAST::request_t> req;
  const std::string bin = rpctest::to_binary(req);
  // Empty ids and a zero block limit are not written; a false prune and a zero start height are.
  EXPECT_EQ(binary_keys(bin), (Keys{"client", "prune", "start_height"}));
  struct_init<COMMAND_RPC_GET_BLOCKS_FAST::request_t> back;
  // The limit's key is missing from the body, so the load has to reset this 9 before the
  // comparison with the fresh request can hold.
  back.max_block_count = 9;
  ASSERT_TRUE(rpctest::from_binary(back, bin));
  EXPECT_TRUE(rpctest::same_map<COMMAND_RPC_GET_BLOCKS_FAST::request_t>(back, req));

  // 64 bytes: two ids in order; 33 bytes: none, logged, the rest still read.
  kv::portable_storage ps;
  // Ids are packed back to back without a count or separator, so their number is the blob's length
  // divided by 32.
  std::string two(reinterpret_cast<const char*>(hash_from_seed(1).data), 32);
  two.append(hash_from_seed(2).data, 32);
  ps.set_value("block_ids", two, nullptr);
  ps.set_value("start_height", std::uint64_t(77), nullptr);
  ASSERT_TRUE(back.load(ps));
  EXPECT_EQ(back.block_ids, (std::list<crypto::hash>{hash_from_seed(1), hash_from_seed(2)}));
  // Replaces the good blob in the same storage. The message still holds two ids from the load
  // before, so an empty list shows they were cleared and not kept.
  ps.set_value("block_ids", two.substr(0, 33), nullptr);
  ps.set_value("start_height", std::uint64_t(78), nullptr);
  ASSERT_TRUE(back.load(ps));
  EXPECT_TRUE(back.block_ids.empty());
  EXPECT_EQ(back.start_height, 78u);
  // N6crypto4hashE is the mangled type name as GCC and Clang give it, so this text depends on the
  // compiler's naming scheme.
  EXPECT_EQ(errors(), (Keys{"serialization|size in blob 33 not have not zero modulo for sizeof(value_type) = 32, "
                            "type N6crypto4hashE"}));
}

TEST_F(ChainSyncMessages, PoolKeysFollowTheExtent) {
  using response = struct_init<COMMAND_RPC_GET_BLOCKS_FAST::response_t>;
  // These keys are written whatever the extent is; pool_keys filters them out so that each check
  // below lists just the pool's part.
  const Keys base{"credits", "current_height", "start_height", "status", "top_hash", "untrusted"};
  auto pool_keys = [&](const response& r) {
    Keys out;
    for (const std::string& k : binary_keys(rpctest::to_binary(r)))
      if (std::find(base.begin(), base.end(), k) == base.end()) out.push_back(k);
    return out;
  };
  response r;
  COMMAND_RPC_GET_BLOCKS_FAST::pool_tx_info added;
  added.tx_hash = hash_from_seed(5);
  added.tx_blob = "blob";
  r.added_pool_txs = {added};
  r.remaining_added_pool_txids = {hash_from_seed(6)};
  r.removed_pool_txids = {hash_from_seed(7), hash_from_seed(8)};
  EXPECT_EQ(pool_keys(r), Keys{});  // extent 0
  r.pool_info_extent = 2;
  // Extent 2 holds back the removed ids although the list is filled; extent 1 below writes all
  // three lists.
  EXPECT_EQ(pool_keys(r), (Keys{"added_pool_txs", "pool_info_extent", "remaining_added_pool_txids"}));
  r.pool_info_extent = 1;
  EXPECT_EQ(pool_keys(r),
            (Keys{"added_pool_txs", "pool_info_extent", "remaining_added_pool_txids", "removed_pool_txids"}));
  // The extent permits the lists but doesn't force them: an empty one still gets no key.
  response empty_lists;
  empty_lists.pool_info_extent = 1;
  EXPECT_EQ(pool_keys(empty_lists), Keys{"pool_info_extent"});

  response back;
  // The extent is still 1 from the check above, which is why the removed ids make the trip as
  // well.
  ASSERT_TRUE(rpctest::from_binary(back, rpctest::to_binary(r)));
  ASSERT_EQ(back.added_pool_txs.size(), 1u);
  EXPECT_EQ(back.added_pool_txs[0].tx_hash, hash_from_seed(5));
  EXPECT_EQ(back.added_pool_txs[0].tx_blob, "blob");
  EXPECT_EQ(back.removed_pool_txids, r.removed_pool_txids);
  EXPECT_EQ(back.remaining_added_pool_txids, r.remaining_added_pool_txids);

  // A reader takes the pool keys only as far as the extent it just read.
  kv::portable_storage ps;
  // 64 bytes are two well-formed ids, so when the list stays empty at extent 2 it is the extent
  // that stopped them, not their size.
  const std::string removed(64, 'r');
  ps.set_value("removed_pool_txids", removed, nullptr);
  ps.set_value("remaining_added_pool_txids", std::string(32, 'q'), nullptr);
  ps.set_value("pool_info_extent", std::uint8_t(2), nullptr);
  response two;
  ASSERT_TRUE(load_ps(two, ps));
  EXPECT_TRUE(two.removed_pool_txids.empty());
  EXPECT_EQ(two.remaining_added_pool_txids.size(), 1u);
  // The other keys are still in the storage. At 0 even the remaining ids, which were read at 2,
  // must be ignored.
  ps.set_value("pool_info_extent", std::uint8_t(0), nullptr);
  response zero;
  ASSERT_TRUE(load_ps(zero, ps));
  EXPECT_TRUE(zero.remaining_added_pool_txids.empty());
  // Keys passed over because of the extent are not logged as errors.
  EXPECT_TRUE(errors().empty());
}

TEST_F(ChainSyncMessages, BlocksAndOutputIndices) {
  struct_init<COMMAND_RPC_GET_BLOCKS_FAST::response_t> r;
  block_complete_entry full;
  // The length is given because the second byte is zero; without it the string would end after one
  // byte.
  full.block = std::string("\x01\x00\xff", 3);
  full.txs = {{"tx-a", hash_from_seed(1)}, {"tx-b", hash_from_seed(2)}};
  // Both entries hold the same transactions, so any difference after the round trip comes from the
  // pruned flag.
  block_complete_entry pruned = full;
  pruned.pruned = true;
  pruned.block_weight = 4096;
  r.blocks = {full, pruned};
  COMMAND_RPC_GET_BLOCKS_FAST::block_output_indices no_miner;
  // Two transactions: the first without any indexes, the second with 10 and 11.
  no_miner.indices = {{}, {{10, 11}}};
  r.output_indices = {no_miner};

  struct_init<COMMAND_RPC_GET_BLOCKS_FAST::response_t> back;
  ASSERT_TRUE(rpctest::from_binary(back, rpctest::to_binary(r)));
  ASSERT_EQ(back.blocks.size(), 2u);
  // Unpruned: blobs only, the hashes stay zero.
  EXPECT_FALSE(back.blocks[0].pruned);
  EXPECT_EQ(back.blocks[0].block, full.block);
  ASSERT_EQ(back.blocks[0].txs.size(), 2u);
  EXPECT_EQ(back.blocks[0].txs[1].blob, "tx-b");
  // The hash set before sending is lost here, so a reader can't rely on it unless the entry is
  // marked pruned.
  EXPECT_EQ(back.blocks[0].txs[1].prunable_hash, crypto::null_hash);
  EXPECT_TRUE(back.blocks[1].pruned);
  EXPECT_EQ(back.blocks[1].block_weight, 4096u);
  ASSERT_EQ(back.blocks[1].txs.size(), 2u);
  EXPECT_EQ(back.blocks[1].txs[1].prunable_hash, hash_from_seed(2));
  ASSERT_EQ(back.output_indices.size(), 1u);
  ASSERT_EQ(back.output_indices[0].indices.size(), 2u);
  // The empty entry must keep its place, or the second transaction's indexes would move to the
  // first.
  EXPECT_TRUE(back.output_indices[0].indices[0].indices.empty());
  EXPECT_EQ(back.output_indices[0].indices[1].indices, (std::vector<std::uint64_t>{10, 11}));

  // The form of "txs" follows the "pruned" of its own section.
  const std::string json = rpctest::to_json(r);
  EXPECT_NE(json.find(R"("txs":["tx-a","tx-b"])"), std::string::npos) << json;
  // An entry without indexes is written as an empty object, which is what holds its position in
  // the list.
  EXPECT_NE(json.find(R"("output_indices":[{"indices":[{},{"indices":[10,11]}]}])"), std::string::npos) << json;
}

TEST_F(ChainSyncMessages, HashesAndIndexes) {
  kv::portable_storage ps;
  // This answer's key is m_block_ids, so the same bytes under block_ids, the request's name, must
  // be ignored without failing the load.
  ps.set_value("block_ids", std::string(64, 'x'), nullptr);
  struct_init<COMMAND_RPC_GET_HASHES_FAST::response_t> hashes;
  ASSERT_TRUE(load_ps(hashes, ps));
  EXPECT_TRUE(hashes.m_block_ids.empty());
  ps.set_value("m_block_ids", std::string(64, 'x'), nullptr);
  ASSERT_TRUE(load_ps(hashes, ps));
  EXPECT_EQ(hashes.m_block_ids.size(), 2u);

  kv::portable_storage req_ps;
  // One byte short of a hash. The load still succeeds and leaves the id zero, so the logged line
  // is the one sign of the bad size, and a handler sees a null hash.
  req_ps.set_value("txid", std::string(31, 't'), nullptr);
  struct_init<COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t> req;
  EXPECT_TRUE(load_ps(req, req_ps));
  EXPECT_EQ(req.txid, crypto::null_hash);
  EXPECT_EQ(errors(), (Keys{"serialization|unserialize_t_val_as_blob: size of N6crypto4hashE = 32, but stored blod "
                            "size = 31, value name = txid"}));

  struct_init<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request_t> heights;
  // An empty list of heights is left out altogether.
  EXPECT_EQ(binary_keys(rpctest::to_binary(heights)), Keys{"client"});
  struct_init<COMMAND_RPC_GET_ALT_BLOCKS_HASHES::request_t> alt;
  ASSERT_TRUE(kv::load_t_from_json(alt, "{}"));
  EXPECT_EQ(alt.client, "");
}
