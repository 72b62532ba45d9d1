// The transactions that come with a block: which lists are refused with which
// line, and what the supplement holds afterwards.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cryptonote_basic/block_reward.h"
#include "cryptonote_protocol/blob_text.h"
#include "cryptonote_protocol/pool_supplement.h"
#include "cryptonote_protocol/sync_samples.h"
#include "p2p/p2p_test_util.h"

using namespace cryptonote;

namespace {

using Strings = std::vector<std::string>;
using position_map = std::unordered_map<crypto::hash, std::uint64_t>;

std::string formatted(const crypto::hash& h) {
  std::ostringstream s;
  s << h;
  return s.str();
}

class PoolSupplement : public p2ptest::MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    blk = maker.block(crypto::null_hash, 5, 3);
    for (std::size_t i = 0; i < blk.txs.size(); ++i) positions.emplace(blk.txs[i].id, i);
  }
  // The parsers' own lines ("cn") are theirs; these are the supplement's.
  Strings errors() {
    Strings out;
    for (std::string& line : MessageTest::errors())
      if (line.rfind("net.cn|", 0) == 0) out.push_back(std::move(line));
    return out;
  }
  syncsamples::chain_maker maker{7};
  syncsamples::sample_block blk;
  position_map positions;
};

TEST_F(PoolSupplement, RefusedListsAndTheirLines) {
  const syncsamples::sample_tx foreign = maker.tx();
  struct row {
    const char* what;
    std::vector<tx_blob_entry> txs;
    bool allow_pruned;
    std::string line;
  };
  const std::string too_big(get_max_tx_size() + 1, '\x02');
  const row rows[] = {
      // Four garbage blobs for three hashes: refused on the count, not on a parse.
      {"surplus",
       {{"x", {}}, {"y", {}}, {"z", {}}, {"w", {}}},
       false,
       "net.cn|Failed to make pool supplement: Too many transaction blobs!"},
      {"one byte too large",
       {blk.txs[0].full_entry(), {too_big, {}}},
       false,
       "net.cn|Transaction blob of length 1000001 is too large to unpack!"},
      {"exactly the limit gets to the parser",
       {{std::string(get_max_tx_size(), '\x02'), {}}},
       false,
       "net.cn|failed to parse and/or validate transaction: " + blob_text(std::string(get_max_tx_size(), '\x02'))},
      {"pruned in a fluffy block", {blk.txs[1].pruned_entry()}, false, "net.cn|Pruned transaction not allowed here"},
      {"foreign",
       {blk.txs[0].full_entry(), foreign.full_entry()},
       false,
       "net.cn|transaction " + formatted(foreign.id) + " not in block"},
      {"pruned blob without its prunable part marked",
       {{blk.txs[2].pruned_blob, {}}},
       true,
       "net.cn|failed to parse and/or validate transaction: " + blob_text(blk.txs[2].pruned_blob)},
  };
  for (const row& r : rows) {
    pool_supplement sup;
    EXPECT_FALSE(make_pool_supplement_from_block_entry(r.txs, positions, r.allow_pruned, sup)) << r.what;
    EXPECT_EQ(errors(), Strings{r.line}) << r.what;
  }
}

TEST_F(PoolSupplement, AcceptedListsFillTheSupplement) {
  // Nothing sent: nothing to add, even for a block with transactions.
  pool_supplement empty;
  empty.verified_hf_version = 16;
  EXPECT_TRUE(make_pool_supplement_from_block_entry({}, positions, false, empty));
  EXPECT_TRUE(empty.txs_by_id.empty());
  EXPECT_EQ(empty.verified_hf_version, 0);

  // A pruned entry where pruned data is allowed gets the id of the full transaction.
  pool_supplement sup;
  const std::unordered_set<crypto::hash> set(blk.b.tx_hashes.begin(), blk.b.tx_hashes.end());
  ASSERT_TRUE(
      make_pool_supplement_from_block_entry({blk.txs[0].pruned_entry(), blk.txs[1].full_entry()}, set, true, sup));
  ASSERT_EQ(sup.txs_by_id.size(), 2u);
  EXPECT_EQ(sup.txs_by_id.at(blk.txs[0].id).second, blk.txs[0].pruned_blob);
  EXPECT_EQ(sup.txs_by_id.at(blk.txs[1].id).second, blk.txs[1].blob);

  // The same blob twice is no fault; it is held once, and what it displaced is simply absent.
  pool_supplement twice;
  ASSERT_TRUE(make_pool_supplement_from_block_entry(
      {blk.txs[2].full_entry(), blk.txs[2].full_entry(), blk.txs[0].full_entry()}, positions, false, twice));
  EXPECT_EQ(twice.txs_by_id.size(), 2u);
  EXPECT_EQ(twice.txs_by_id.count(blk.txs[1].id), 0u);
  EXPECT_TRUE(errors().empty());
}

TEST_F(PoolSupplement, WholeBlockEntries) {
  pool_supplement sup;
  ASSERT_TRUE(make_full_pool_supplement_from_block_entry(blk.entry(), sup));
  EXPECT_EQ(sup.txs_by_id.size(), 3u);
  pool_supplement pruned;
  ASSERT_TRUE(make_full_pool_supplement_from_block_entry(blk.pruned_entry(1000), pruned));
  EXPECT_EQ(pruned.txs_by_id.count(blk.txs[2].id), 1u);
  EXPECT_TRUE(errors().empty());

  // Pruned blobs in an entry that does not say pruned.
  block_complete_entry unmarked = blk.pruned_entry(1000);
  unmarked.pruned = false;
  EXPECT_FALSE(make_full_pool_supplement_from_block_entry(unmarked, sup));
  EXPECT_EQ(errors(), Strings{"net.cn|Pruned transaction not allowed here"});

  // A block naming one transaction twice: the count line with one blob per
  // listed hash, the duplicate line with one blob per distinct transaction.
  syncsamples::sample_block dup = blk;
  dup.b.tx_hashes = {blk.txs[0].id, blk.txs[0].id};
  syncsamples::chain_maker::seal(dup);
  block_complete_entry per_hash;
  per_hash.block = dup.blob;
  per_hash.txs = {blk.txs[0].full_entry(), blk.txs[0].full_entry()};
  block_complete_entry per_tx = per_hash;
  per_tx.txs.pop_back();
  EXPECT_FALSE(make_full_pool_supplement_from_block_entry(per_hash, sup));
  EXPECT_EQ(errors(), Strings{"net.cn|sent bad block entry: number of hashes is not equal number of tx blobs: " +
                              blob_text(dup.blob)});
  EXPECT_FALSE(make_full_pool_supplement_from_block_entry(per_tx, sup));
  EXPECT_EQ(errors(), Strings{"net.cn|sent bad block entry: there are duplicate tx hashes in parsed block: " +
                              blob_text(dup.blob)});

  block_complete_entry missing = blk.entry();
  missing.txs.pop_back();
  EXPECT_FALSE(make_full_pool_supplement_from_block_entry(missing, sup));
  EXPECT_EQ(errors().size(), 1u);

  block_complete_entry garbage;
  garbage.block = "not a block";
  EXPECT_FALSE(make_full_pool_supplement_from_block_entry(garbage, sup));
  EXPECT_EQ(errors(),
            Strings{"net.cn|sent bad block: failed to parse and/or validate block: " + blob_text("not a block")});
}

TEST(BlobText, LongBlobsShowTheirStartAndLength) {
  EXPECT_EQ(blob_text(std::string("\x01\xab", 2)), "01ab");
  std::string whole;
  for (std::size_t i = 0; i < blob_text_bytes; ++i) whole += "10";
  EXPECT_EQ(blob_text(std::string(blob_text_bytes, '\x10')), whole);
  EXPECT_EQ(blob_text(std::string(131072, '\xff')), std::string(2 * blob_text_bytes, 'f') + "... (131072 bytes)");
}

}  // namespace
