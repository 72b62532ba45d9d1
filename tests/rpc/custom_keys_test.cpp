// The keys a structure's custom pair writes are the keys it lists for the
// reference: each state of the structure writes only listed keys, and each
// listed key is written in some state.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cryptonote_core/block_complete_entry.h"
#include "message_walk.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/core_rpc_server_commands_defs_outputs.h"
#include "rpc/rpc_doc.h"
#include "tesso/serialization/keyvalue_json.h"

using namespace cryptonote;

namespace {

using key_set = std::set<std::string>;

// Reduces a dotted path to the name after its last dot, so "a.b" becomes "b"; a key without a dot
// comes back whole. Written JSON objects hold bare names, so both sides need this form to be
// comparable.
std::string last_part(const std::string& key) {
  const auto dot = key.rfind('.');
  return dot == std::string::npos ? key : key.substr(dot + 1);
}

// Every key the reference lists for T, nested ones included, by its last part.
template <class T>
key_set documented_keys() {
  std::vector<rpc_doc::field> fields;
  rpc_doc::detail::describe_map<T>(fields, "", 0);
  key_set out;
  // Fields at different depths that share a name fall into one entry, so later checks compare
  // names and not where they sit.
  for (const auto& f : fields) out.insert(last_part(f.key));
  return out;
}

// Serialises the value and pours the keys of all the reported JSON objects into one flat set, the
// same shape documented_keys() returns.
template <class T>
key_set written_keys(const T& value) {
  std::string json;
  tesso::serialization::write_t_to_json(value, json);
  key_set out;
  for (const auto& object : rpctest::json_object_keys(json)) out.insert(object.begin(), object.end());
  return out;
}

// Every state writes documented keys only, and together they write every
// key the custom pair lists.
template <class T>
void expect_states_match(const std::vector<T>& states) {
  const key_set documented = documented_keys<T>();
  key_set listed;
  // This set is narrower than the documented one, which also holds nested fields. The first check
  // therefore uses the wide set and the last check the narrow one.
  for (const auto& k : T::kv_custom_keys) listed.insert(last_part(k.key));
  key_set seen;
  for (std::size_t i = 0; i < states.size(); ++i)
    for (const auto& key : written_keys(states[i])) {
      EXPECT_EQ(documented.count(key), 1u) << "state " << i << " writes the undocumented key " << key;
      seen.insert(key);
    }
  // Runs after the loop because a key may be written in one state and left out in another; only
  // the union has to cover the list.
  for (const auto& key : listed) EXPECT_EQ(seen.count(key), 1u) << "no state writes the listed key " << key;
}

// Repeats one byte through the whole hash, so a non-zero argument gives a hash that differs from
// the null one.
crypto::hash some_hash(unsigned char b) {
  crypto::hash h{};
  for (auto& c : h.data) c = static_cast<char>(b);
  return h;
}

TEST(CustomKeys, BlockEntryWithWholeAndPrunedTransactions) {
  block_complete_entry whole{};
  whole.block = "b";
  whole.txs = {tx_blob_entry{"t", crypto::hash{}}};
  block_complete_entry pruned = whole;
  pruned.pruned = true;
  pruned.block_weight = 7;
  pruned.txs[0].prunable_hash = some_hash(3);
  expect_states_match<block_complete_entry>({whole, pruned});
}

TEST(CustomKeys, BlocksAnswerAtEachPoolExtent) {
  COMMAND_RPC_GET_BLOCKS_FAST::response_t none{};
  none.status = "OK";
  none.daemon_time = 1;
  none.blocks.emplace_back();
  none.blocks.back().block = "b";
  none.blocks.back().txs = {tx_blob_entry{"t", crypto::hash{}}};
  COMMAND_RPC_GET_BLOCKS_FAST::tx_output_indices tx{};
  tx.indices = {1, 2};
  none.output_indices.emplace_back();
  none.output_indices.back().indices.push_back(tx);
  // The states are built by copying, each from the one before. The last one therefore still holds
  // a removed pool id, without which the closing check that no removals are written would prove
  // nothing.
  auto changes = none;
  changes.pool_info_extent = 1;
  changes.added_pool_txs.emplace_back();
  changes.added_pool_txs.back().tx_hash = some_hash(1);
  changes.added_pool_txs.back().tx_blob = "blob";
  changes.remaining_added_pool_txids = {some_hash(2)};
  changes.removed_pool_txids = {some_hash(4)};
  auto whole = changes;
  whole.pool_info_extent = 2;
  expect_states_match<COMMAND_RPC_GET_BLOCKS_FAST::response_t>({none, changes, whole});
  // The extent that sends no removals writes none, though the list holds one.
  EXPECT_EQ(written_keys(whole).count("removed_pool_txids"), 0u);
}

TEST(CustomKeys, TransactionEntryInThePoolAndInTheChain) {
  COMMAND_RPC_GET_TRANSACTIONS::entry pool{};
  pool.in_pool = true;
  pool.output_indices = {5};
  // The two entries differ only in in_pool, so a difference in their written keys comes from that
  // flag.
  auto chain = pool;
  chain.in_pool = false;
  expect_states_match<COMMAND_RPC_GET_TRANSACTIONS::entry>({pool, chain});
  EXPECT_EQ(written_keys(pool).count("block_height"), 0u);
  EXPECT_EQ(written_keys(chain).count("relayed"), 0u);
}

TEST(CustomKeys, DistributionInEachOfItsForms) {
  COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::distribution numbers{};
  numbers.amount = 0;
  numbers.data.distribution = {1, 2, 3};
  numbers.data.start_height = 1;
  auto raw = numbers;
  raw.binary = true;
  // Compression is set on top of binary, which gives three forms: plain numbers, binary, and
  // binary with compression.
  auto compressed = raw;
  compressed.compress = true;
  expect_states_match<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::distribution>({numbers, raw, compressed});
  EXPECT_EQ(written_keys(compressed).count("distribution"), 0u);
}

}  // namespace
