// The core's own answers among its pass-throughs: appending block lists, the
// pool's legacy category, emptied result lists and the fixed replies.

#include <string>
#include <vector>

#include "cryptonote_core/core_fixture.h"
#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {
namespace {

using cryptonote::relay_method;

class core_queries : public core_fixture {
 protected:
  // A pool row with one fresh key image, written the way admission writes it.
  crypto::hash pool_row(relay_method relay, crypto::key_image& image) {
    cryptonote::transaction tx;
    tx.version = 2;
    cryptonote::txin_to_key in;
    in.key_offsets = {1, 2};
    image = m.bytes<crypto::key_image>();
    in.k_image = image;
    tx.vin.push_back(in);
    tx.vout.push_back(m.tagged_output(5));
    return core_fixture::pool_row(tx, relay);
  }
};

TEST_F(core_queries, parsed_blocks_are_appended_after_what_the_list_held) {
  std::vector<cryptonote::block> mined;
  for (int i = 0; i < 5; ++i) mined.push_back(append());
  std::vector<cryptonote::block> blocks(mined.begin(), mined.begin() + 3);
  EXPECT_TRUE(node->get_blocks(3, 2, blocks));
  ASSERT_EQ(blocks.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(cryptonote::get_block_hash(blocks[i]), mined[i].hash) << i;

  // Asked past the tip, the chain manager refuses and the list stays as it was.
  EXPECT_FALSE(node->get_blocks(9, 2, blocks));
  EXPECT_EQ(blocks.size(), 5u);

  std::uint64_t height = 0;
  crypto::hash top{};
  node->get_blockchain_top(height, top);
  EXPECT_EQ(height, 4u);
  EXPECT_EQ(top, mined[4].hash);
}

TEST_F(core_queries, pool_questions_use_the_legacy_category_and_fresh_result_lists) {
  crypto::key_image stem_image, fluff_image;
  const crypto::hash stem = pool_row(relay_method::stem, stem_image);
  const crypto::hash fluff = pool_row(relay_method::fluff, fluff_image);
  // A transaction still in its stem phase is not announced as held.
  EXPECT_FALSE(node->pool_has_tx(stem));
  EXPECT_TRUE(node->pool_has_tx(fluff));
  EXPECT_FALSE(node->pool_has_tx(m.bytes<crypto::hash>()));

  std::vector<bool> spent{true, true, true, true};
  EXPECT_TRUE(node->are_key_images_spent_in_pool({fluff_image, m.bytes<crypto::key_image>()}, spent));
  EXPECT_EQ(spent, (std::vector<bool>{true, false}));
}

TEST_F(core_queries, fixed_replies_and_the_target_height) {
  EXPECT_TRUE(node->update_checkpoints(false));
  EXPECT_TRUE(node->update_checkpoints(true));
  EXPECT_TRUE(node->load_state_data());
  EXPECT_EQ(node->get_target_blockchain_height(), 0u);
  node->set_target_blockchain_height(1234);
  EXPECT_EQ(node->get_target_blockchain_height(), 1234u);
  node->set_checkpoints_file_path("/nowhere/checkpoints.json");
  EXPECT_EQ(core_test_access::checkpoints_file(*node), "/nowhere/checkpoints.json");
}

}  // namespace
}  // namespace zeld_test
