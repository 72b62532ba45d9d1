// The chain funding view: the staking clock, the funding unlock rule, and a
// view pinned to one thread and one tip over a real LMDB store.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "blockchain_db/lmdb/drav_policy.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/drav_staking_chain.h"
#include "cryptonote_core/drav_staking_funding_view.h"

namespace {

using namespace cryptonote;
namespace ds = cryptonote::drav_staking;
using drav_chain::Chain;
using drav_chain::db_error_text;

// Checks two rules on plain numbers, a clock from sixty timestamps and the unlocking of an output,
// and then a view that applies them to a stored chain. The view tests grow a chain with the
// helper, open a view on it and read through the view or through the ledger it hands out. Both
// answer with an error on another thread, after the tip has moved, or once the view is closed. The
// last test covers a view opened inside a transaction that its caller already holds.
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// If the two names ever came to mean different types, the build would stop here, before a test
// could run.
static_assert(std::is_same<ds::stake_outpoint, drav_policy::lock_key>::value, "one outpoint type everywhere");

std::vector<std::uint64_t> run(std::uint64_t first) {
  std::vector<std::uint64_t> v;
  for (std::uint64_t i = 0; i < 60; ++i) v.push_back(first + i);
  return v;
}

// The expected clock is the lower of latest + 60 and median + 1830. For 1000..1059 that is 1059 +
// 60 = 1119, below 1029 + 1830 = 2859. The reversed list gives the same result, so callers need
// not sort.
TEST(DravStakingClock, MedianAndLatestOfSixty) {
  // One far-ahead timestamp cannot drag the clock along: the median stays 1000, so the result is
  // 1000 + 1830 = 2830 and not 900060.
  std::vector<std::uint64_t> spread(59, 1000);
  spread.push_back(900000);
  // The median is 0 here, but latest + 60 is one past the 64-bit range. An overflow in either sum
  // refuses the input, even where the other sum is the lower one.
  std::vector<std::uint64_t> latest_high(59, 0);
  latest_high.push_back(max_u64 - 59);
  std::vector<std::uint64_t> reversed = run(1000);
  std::reverse(reversed.begin(), reversed.end());
  const struct {
    const char* what;
    std::vector<std::uint64_t> times;
    bool ok;
    std::uint64_t clock;
  } cases[] = {
      {"1000..1059", run(1000), true, 1119},
      {"unsorted", reversed, true, 1119},
      {"sixty equal", std::vector<std::uint64_t>(60, 777777), true, 777837},
      {"median bound", spread, true, 2830},
      {"59 timestamps", std::vector<std::uint64_t>(59, 5), false, 0},
      {"61 timestamps", std::vector<std::uint64_t>(61, 5), false, 0},
      {"median at its bound", std::vector<std::uint64_t>(60, max_u64 - 1830), true, max_u64 - 1770},
      {"median overflows", std::vector<std::uint64_t>(60, max_u64 - 1829), false, 0},
      {"latest overflows", latest_high, false, 0},
  };
  for (const auto& c : cases) {
    // A refused input must leave the caller's value alone, so this 42 has to survive the failing
    // rows.
    std::uint64_t out = 42;
    EXPECT_EQ(ds::deterministic_parent_time(c.times, out), c.ok) << c.what;
    EXPECT_EQ(out, c.ok ? c.clock : 42) << c.what;
  }
  // The median rounds down between the two middle values.
  std::vector<std::uint64_t> halves(30, 100);
  halves.insert(halves.end(), 30, 103);
  std::uint64_t out = 0;
  ASSERT_TRUE(ds::deterministic_parent_time(halves, out));
  EXPECT_EQ(out, 163u);
}

// An output needs ten blocks of depth as well as a reached unlock time. With the view at 100,
// height 90 is deep enough and height 91 is not.
TEST(DravStakingClock, FundingUnlockRule) {
  // The clock lies far above 499999999, which lets that row tell the two forms apart: read as a
  // time it would be long past, read as a height it is far above 100 and stays locked.
  const std::uint64_t h = 100, t = 1800000000;
  const struct {
    const char* what;
    std::uint64_t output_height, unlock_time, chain_time;
    bool unlocked;
  } cases[] = {
      {"9 deep", h - 9, 0, t, false},
      {"10 deep", h - 10, 0, t, true},
      {"at the view height", h, 0, t, false},
      {"above the view height", h + 5, 0, t, false},
      {"height form, at the view height", 10, h, t, true},
      {"height form, one past", 10, h + 1, t, false},
      {"largest height form", 10, 499999999, t, false},
      {"time form, clock + 60", 10, t + 60, t, true},
      {"time form, clock + 61", 10, t + 61, t, false},
      {"time form at the top of the clock", 10, max_u64, max_u64, true},
  };
  // In the last row, clock + 60 would wrap around to 59 and lock the output; the rule has to
  // compare without that overflow.
  for (const auto& c : cases)
    EXPECT_EQ(ds::canonical_funding_unlocked(c.output_height, c.unlock_time, h, c.chain_time), c.unlocked) << c.what;
}

class DravFundingView : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so no blocks or moved tip carry over.
  Chain chain;
};

TEST_F(DravFundingView, OpensOnSixtyBlocksAndPinsTheirClock) {
  chain.grow(59);
  EXPECT_EQ(db_error_text([&] { ds::chain_funding_view v(chain.db); }),
            "Insufficient parent history for native staking clock");
  chain.grow(1);
  ds::chain_funding_view view(chain.db);
  EXPECT_EQ(view.height(), 60u);
  EXPECT_EQ(view.chain_time(), 1119u);  // blocks 0..59 at 1000..1059
  EXPECT_EQ(view.tip(), chain.db.top_block_hash());
  EXPECT_EQ(view.genesis(), chain.db.get_block_hash_from_height(0));

  // This form takes the expected genesis from the caller, so the helper's own first block can be
  // matched.
  const ds::context ctx = view.candidate_context(MAINNET, 17, chain.db.get_block_hash_from_height(0));
  EXPECT_EQ(ctx.genesis, view.genesis());
  EXPECT_EQ(ctx.chain_time, 1119u);
  EXPECT_EQ(ctx.hf_version, 17);
  EXPECT_EQ(ctx.network_id, get_config(MAINNET).network_id);
  crypto::hash other = view.genesis();
  other.data[0] ^= 1;
  EXPECT_EQ(db_error_text([&] { view.candidate_context(MAINNET, 17, other); }),
            "Native funding view network/genesis mismatch");
  // The genesis is the right one here, so the refusal comes from the network value alone.
  EXPECT_EQ(db_error_text([&] { view.candidate_context(static_cast<network_type>(7), 17, view.genesis()); }),
            "Native funding view network/genesis mismatch");
}

TEST_F(DravFundingView, CandidateContextRebuildsTheConfiguredGenesis) {
  block genesis;
  ASSERT_TRUE(generate_genesis_block(genesis, get_config(MAINNET).genesis_tx, get_config(MAINNET).genesis_nonce));
  // Must be stored before growing, because the view takes the block at height 0 as its genesis.
  // The 59 that follow complete the sixty.
  chain.store(genesis);
  chain.grow(59);
  ds::chain_funding_view view(chain.db);
  EXPECT_EQ(view.candidate_context(MAINNET, 17).genesis, get_block_hash(genesis));
  for (network_type other : {TESTNET, STAGENET, static_cast<network_type>(7)})
    EXPECT_EQ(db_error_text([&] { view.candidate_context(other, 17); }), "Native funding view network/genesis mismatch")
        << int(other);
}

TEST_F(DravFundingView, BoundToItsThreadAndItsTip) {
  chain.grow(61);
  auto view = std::make_unique<ds::chain_funding_view>(chain.db);
  // Taken while the view is still good: the same ledger is used below from another thread, after
  // the tip moves and after the close.
  const ds::funding_ledger ledger = view->ledger();
  std::string from_thread[3];
  // Errors are caught inside the thread and kept as text, since an exception leaving a thread
  // function would end the process. The strings are read only after the join.
  std::thread([&] {
    from_thread[0] = db_error_text([&] { view->height(); });
    from_thread[1] = db_error_text([&] { ledger.is_spent(crypto::key_image{}); });
    from_thread[2] = db_error_text([&] {
      ds::funding_output out;
      ledger.output_at(0, out);
    });
  }).join();
  for (const std::string& t : from_thread) EXPECT_EQ(t, "Cross-thread native staking chain view");
  ds::funding_output out;
  // The failed calls from the other thread have not spoilt the view for its own thread.
  EXPECT_TRUE(ledger.output_at(0, out));

  // A block stored on the same thread moves the tip under the view.
  chain.grow(1);
  const std::string moved = "Native staking parent changed inside validation view";
  EXPECT_EQ(db_error_text([&] { view->chain_time(); }), moved);
  EXPECT_EQ(db_error_text([&] { ledger.output_at(0, out); }), moved);
  EXPECT_EQ(db_error_text([&] { ledger.is_spent(crypto::key_image{}); }), moved);

  view->close();
  // A second close must be harmless.
  view->close();
  EXPECT_EQ(db_error_text([&] { view->tip(); }), "Closed chain view");
  EXPECT_EQ(db_error_text([&] { view->ledger(); }), "Closed chain view");
  // The view object still exists, so it is the close and not destruction that expires a ledger
  // handed out earlier.
  EXPECT_EQ(db_error_text([&] { ledger.output_at(0, out); }), "Expired native staking chain view");
  EXPECT_EQ(db_error_text([&] { ledger.is_spent(crypto::key_image{}); }), "Expired native staking chain view");

  // A popped block moves it as well.
  ds::chain_funding_view again(chain.db);
  const std::uint64_t h = again.height();
  chain.db.pop_block();
  EXPECT_EQ(db_error_text([&] { again.height(); }), moved);
  EXPECT_EQ(chain.db.height(), h - 1);
}

TEST(DravFundingViewOutputs, UnlockKeysCommitmentsAndKeyImages) {
  // Timestamps large enough for the time form of unlock times.
  Chain chain(1700000000);
  chain.grow(40);
  // Height 40. The three special blocks below land on 40, 41 and 42, which is how the table finds
  // them.
  const std::uint64_t height_form = chain.db.height();
  // One block whose outputs unlock at the view height, one at the clock + 61, one at the clock + 60.
  const std::uint64_t clock = 1700000000 + 63 + 60;  // blocks 4..63, one second apart: latest + 60
  chain.add_block(chain.first_time + chain.db.height(), 1, 64);
  chain.add_block(chain.first_time + chain.db.height(), 1, clock + 61);
  chain.add_block(chain.first_time + chain.db.height(), 1, clock + 60);
  const std::uint64_t stake_index = chain.add_stake_output();
  chain.grow(64 - chain.db.height());
  ASSERT_EQ(chain.db.height(), 64u);

  ds::chain_funding_view view(chain.db);
  ASSERT_EQ(view.chain_time(), clock);
  const ds::funding_ledger ledger = view.ledger();
  const std::uint64_t count = chain.db.get_num_outputs(0);
  ASSERT_EQ(count, chain.outputs.size());

  // Throws if the height has no output, so that a row cannot silently test a different one.
  const auto first_of_height = [&](std::uint64_t h) {
    for (std::uint64_t i = 0; i < chain.outputs.size(); ++i)
      if (chain.outputs[i].height == h) return i;
    throw std::logic_error("no output at that height");
  };
  // Depth counts up to the view height: 54 + 10 = 64 is unlocked, 55 + 10 = 65 is not. The stake
  // output must come back both marked as stake and locked.
  const struct {
    const char* what;
    std::uint64_t index;
    bool unlocked;
    bool stake;
  } cases[] = {
      {"genesis output", 0, true, false},
      {"10 deep", first_of_height(54), true, false},
      {"9 deep", first_of_height(55), false, false},
      {"top block", count - 1, false, false},
      {"height form at the view height", first_of_height(height_form), true, false},
      {"time form at the clock + 61", first_of_height(height_form + 1), false, false},
      {"time form at the clock + 60", first_of_height(height_form + 2), true, false},
      {"stake output", stake_index, false, true},
  };
  for (const auto& c : cases) {
    ds::funding_output out;
    ASSERT_TRUE(ledger.output_at(c.index, out)) << c.what;
    EXPECT_EQ(out.unlocked, c.unlocked) << c.what;
    EXPECT_EQ(out.stake, c.stake) << c.what;
    EXPECT_EQ(out.key, chain.outputs[c.index].pub) << c.what;
    if (!c.stake) {
      EXPECT_EQ(out.commitment, chain.commitment(c.index)) << c.what;
    }
  }
  ds::funding_output untouched;
  // Set beforehand so that a write to the struct would show: count is one past the last index, and
  // a failed lookup must change nothing.
  untouched.unlocked = true;
  EXPECT_FALSE(ledger.output_at(count, untouched));
  EXPECT_TRUE(untouched.unlocked);

  const crypto::key_image spent = drav_chain::key_image_of(chain.outputs[3]);
  EXPECT_FALSE(ledger.is_spent(spent));
  view.close();
  chain.spend(spent);
  ds::chain_funding_view after(chain.db);
  EXPECT_TRUE(after.ledger().is_spent(spent));
  // Another output stays unspent, so the answer depends on the key image asked for.
  EXPECT_FALSE(after.ledger().is_spent(drav_chain::key_image_of(chain.outputs[4])));
}

TEST_F(DravFundingView, LeavesAnOuterReadTransactionOpen) {
  chain.grow(60);
  cryptonote::db_rtxn_guard outer(&chain.db);
  {
    ds::chain_funding_view view(chain.db);
    EXPECT_EQ(view.height(), 60u);
  }
  // Still inside the outer transaction's snapshot: a block stored elsewhere is not seen.
  std::thread([&] { chain.grow(1); }).join();
  // Had the inner view ended the outer transaction, this read would find 61 blocks.
  EXPECT_EQ(chain.db.height(), 60u);
  outer.stop();
  EXPECT_EQ(chain.db.height(), 61u);

  // Inside the writer's transaction the view reads through it and leaves it to the writer.
  chain.db.block_wtxn_start();
  chain.db.add_spent_key(crypto::key_image{});
  {
    ds::chain_funding_view view(chain.db);
    // The key image is not committed yet; it is visible because the view shares the writer's
    // transaction.
    EXPECT_TRUE(view.ledger().is_spent(crypto::key_image{}));
  }
  // Writing again after the view is gone, and then committing, works only if the view left the
  // write transaction open.
  chain.db.add_spent_key(drav_chain::key_image_of(chain.outputs[0]));
  chain.db.block_wtxn_stop();
  EXPECT_TRUE(chain.db.has_key_image(drav_chain::key_image_of(chain.outputs[0])));
}

}  // namespace
