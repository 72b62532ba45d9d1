// Next-block difficulty on the main chain and on alternative chains, its
// per-tip cache and sliding window, stored block difficulties, difficulty
// checkpoints and the recalculation of drifted cumulative difficulties.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <future>
#include <limits>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chain_rules_fixture.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

// Compares the chain's difficulty answers with values the tests work out themselves from the
// stored timestamps and cumulative difficulties. window() and alt_window() supply the inputs, and
// classic() and fast() run the two retarget formulas over them. The store counts its reads, which
// is how the tests tell a cached answer, a window moved by one block and a full load apart.
// start() leaves an empty chain, so after grow(n) the height is n and the next block is block n.
// Recalculation reuses this with a chain whose stored values match the classic formula until a
// test spoils one.
constexpr std::uint64_t WINDOW = 735;

difficulty_type classic(const std::pair<std::vector<std::uint64_t>, std::vector<difficulty_type>>& w) {
  return next_difficulty(w.first, w.second, 60);
}
difficulty_type fast(const std::pair<std::vector<std::uint64_t>, std::vector<difficulty_type>>& w) {
  return next_difficulty_fast_experimental(w.first, w.second, 60);
}

// The first height of the window below the block at `height`; never block 0.
std::uint64_t window_start(std::uint64_t height) {
  // The inner min keeps the unsigned subtraction from wrapping on short chains. Height 100 gives
  // 0, which max lifts to 1, and height 800 gives 65.
  return std::max<std::uint64_t>(1, height - std::min(height, WINDOW));
}

// Runs `f` while another thread holds the chain lock; false when `f` waited for it.
template <typename F>
bool runs_without_chain_lock(Blockchain& chain, F f) {
  // `held` tells this thread that the lock is taken, and `release` tells the holder to let it go.
  // Waiting on `held` first ensures that `f` never starts before the lock is in other hands.
  std::promise<void> held, release;
  std::thread holder([&] {
    std::lock_guard<resize_held_mutex> lock(blockchain_test_access::chain_lock(chain));
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  auto done = std::async(std::launch::async, f);
  // Five seconds without a result count as waiting for the lock.
  const bool finished = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Must come before done.get(): if `f` is blocked on the lock, it can only finish once the holder
  // has let go. get() also passes on an exception thrown by `f`.
  release.set_value();
  holder.join();
  done.get();
  return finished;
}

class Difficulty : public chain_rules_fixture {
 protected:
  difficulty_type next() { return chain->get_difficulty_for_next_block(); }
  std::uint64_t reads() const { return store->timestamp_reads + store->difficulty_reads; }

  // An alternative chain of `length` blocks whose first block sits at `first_height`.
  std::list<Blockchain::block_extended_info> alt_chain(std::uint64_t first_height, std::uint64_t length) {
    std::list<Blockchain::block_extended_info> out;
    std::uint64_t t = 1800000000;
    // Starts above what 64 bits can hold, so the alternative chains also exercise the wide
    // difficulty type.
    difficulty_type c = difficulty_type(1) << 70;
    for (std::uint64_t i = 0; i < length; ++i) {
      Blockchain::block_extended_info bei;
      bei.height = first_height + i;
      bei.block.timestamp = t += 30 + m.number(60);
      bei.cumulative_difficulty = c += 5000 + m.number(5000);
      out.push_back(bei);
    }
    return out;
  }
  // Leaves out the first `skip` blocks, which gives the part of a long alternative chain that
  // still lies inside the window.
  static std::pair<std::vector<std::uint64_t>, std::vector<difficulty_type>> alt_window(
      const std::list<Blockchain::block_extended_info>& alt, std::size_t skip) {
    std::pair<std::vector<std::uint64_t>, std::vector<difficulty_type>> w;
    std::size_t i = 0;
    for (const auto& b : alt)
      if (i++ >= skip) {
        w.first.push_back(b.block.timestamp);
        w.second.push_back(b.cumulative_difficulty);
      }
    return w;
  }
};

TEST_F(Difficulty, WindowHoldsUpTo735BlocksBelowTheTipAndNeverTheGenesis) {
  start();
  // The chain is still empty here, so there is no window to work from.
  EXPECT_EQ(next(), 1u) << "the genesis block's difficulty";
  // The heights must rise, because grow() gets the difference to the current height. They straddle
  // the point where the window fills: 735 uses blocks 1 to 734, 736 uses 1 to 735, and 737 uses 2
  // to 736.
  for (std::uint64_t height : {1, 2, 100, 735, 736, 737, 800}) {
    SCOPED_TRACE("H = " + std::to_string(height));
    grow(height - store->height());
    store->reset_counts();
    EXPECT_EQ(next(), classic(window(window_start(height), height)));
    // A full load: one timestamp and one difficulty per block, block 0 never.
    EXPECT_EQ(store->timestamp_reads, height - window_start(height));
    // Height 737 follows 736 by one block and still costs 735 reads, because this test does not
    // clear the stale flag as the sliding test does.
    EXPECT_EQ(store->difficulty_reads, height - window_start(height));
  }
  // The windows the table names, spelled out.
  EXPECT_EQ(window_start(1), 1u);
  EXPECT_EQ(window_start(736), 1u);
  EXPECT_EQ(window_start(737), 2u);
}

TEST_F(Difficulty, FullWindowSlidesByOneReadPerNewBlock) {
  start();
  // Allows the window to be moved on. While the flag is set, each query for a new tip loads the
  // whole window.
  blockchain_test_access::difficulty_window_stale(*chain) = false;
  grow(736);
  // Fills the window with blocks 1 to 735. The first round then drops block 1 and reads only block
  // 736.
  next();
  for (int i = 0; i < 5; ++i) {
    grow(1);
    store->reset_counts();
    const std::uint64_t height = store->height();
    EXPECT_EQ(next(), classic(window(height - WINDOW, height)));
    EXPECT_EQ(store->timestamp_reads, 1u);
    EXPECT_EQ(store->difficulty_reads, 1u);
    EXPECT_EQ(blockchain_test_access::difficulty_window_height(*chain), height);
  }
}

TEST_F(Difficulty, PopOrStaleFlagReloadsTheWindowInFull) {
  start();
  blockchain_test_access::difficulty_window_stale(*chain) = false;
  grow(740);
  next();

  // The height no longer follows the window: the whole window is read again.
  pop();
  store->reset_counts();
  // Now 739, one below the height the window was loaded for, so blocks 4 to 738 are expected.
  std::uint64_t height = store->height();
  EXPECT_EQ(next(), classic(window(height - WINDOW, height)));
  EXPECT_EQ(store->timestamp_reads, WINDOW);

  // One block up, but marked stale (as a reorganisation does): full load again.
  blockchain_test_access::difficulty_window_stale(*chain) = true;
  // Height 740 is exactly one above the loaded window, which would normally cost a single read.
  // Only the flag forces the full load.
  grow(1);
  store->reset_counts();
  height = store->height();
  EXPECT_EQ(next(), classic(window(height - WINDOW, height)));
  EXPECT_EQ(store->timestamp_reads, WINDOW);
}

TEST_F(Difficulty, SameTipIsAnsweredFromTheCacheWithoutTheChainLock) {
  start();
  grow(50);
  const difficulty_type first = next();
  store->reset_counts();

  difficulty_type again = 0;
  // Another thread holds the chain lock meanwhile, so finishing in time shows that the answer did
  // not need it. The zero read count shows that it came from the cache.
  EXPECT_TRUE(runs_without_chain_lock(*chain, [&] { again = next(); }));
  EXPECT_EQ(again, first);
  EXPECT_EQ(reads(), 0u);
  EXPECT_EQ(blockchain_test_access::next_difficulty_tip(*chain), store->top_block_hash());

  grow(1);
  // A new tip makes the cached answer useless. The window is now blocks 1 to 50.
  EXPECT_EQ(next(), classic(window(1, 51)));
  EXPECT_GT(reads(), 0u);
}

TEST_F(Difficulty, FastRetargetFromHeight10000OnlyWhereTheNetworkRunsIt) {
  start();
  grow(9999);
  // At H = 9999 the classic retarget.
  EXPECT_EQ(next(), classic(window(9999 - WINDOW, 9999)));

  grow(1);
  const auto w = window(10000 - WINDOW, 10000);
  // If both formulas gave the same number, the rows below would pass whichever one the chain used.
  ASSERT_NE(classic(w), fast(w)) << "the fixture must tell the two retargets apart";
  struct row {
    network_type nettype;
    bool native_staking;
    bool fast;
  };
  // The main network runs the fast retarget with or without native staking, the fake chain only
  // with it, and the other two networks not at all.
  const row rows[] = {
      {MAINNET, false, true},  {MAINNET, true, true},  {FAKECHAIN, false, false},
      {FAKECHAIN, true, true}, {TESTNET, true, false}, {STAGENET, true, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("nettype " + std::to_string(r.nettype) + " native staking " + std::to_string(r.native_staking));
    blockchain_test_access::set_nettype(*chain, r.nettype);
    blockchain_test_access::set_drav_branch_enabled(*chain, r.native_staking);
    // The tip is the same for all rows, so without this the cache would answer with the previous
    // row's difficulty.
    blockchain_test_access::forget_next_difficulty(*chain);
    EXPECT_EQ(chain->drav_fast_difficulty_active(10000), r.fast);
    EXPECT_FALSE(chain->drav_fast_difficulty_active(9999));
    EXPECT_EQ(next(), r.fast ? fast(w) : classic(w));
  }
}

TEST_F(Difficulty, FastRetargetNeedsAScheduledForkAbove16) {
  // The fork table ends at version 16, so no height, however large, turns the fast retarget on,
  // even on the main network.
  start(MAINNET, {{1, 0}, {16, 1}});
  EXPECT_FALSE(chain->drav_fast_difficulty_active(10000));
  EXPECT_FALSE(chain->drav_fast_difficulty_active(5000000));
  EXPECT_EQ(chain->get_difficulty_target(), 60u);
}

TEST_F(Difficulty, AlternativeChainBorrowsMainBlocksBelowItsForkPoint) {
  start();
  grow(800);
  struct row {
    std::uint64_t first_height;  // of the first alternative block
    std::uint64_t length;
  };
  const row rows[] = {{1, 3}, {1, 0}, {50, 10}, {800, 10}, {800, 0}, {400, 734}};
  for (const row& r : rows) {
    SCOPED_TRACE("alt chain of " + std::to_string(r.length) + " from " + std::to_string(r.first_height));
    const auto alt = alt_chain(r.first_height, r.length);
    Blockchain::block_extended_info new_block;
    new_block.height = r.first_height + r.length;

    const std::uint64_t stop = r.first_height;
    // The alternative blocks use up part of the window and the main chain fills the rest. Ten
    // blocks from 800 leave 725, so main blocks 75 to 799 are borrowed; 734 blocks from 400 leave
    // room for block 399 alone. From 50 the chain runs out first, and blocks 1 to 49 are used.
    const std::uint64_t first = std::max<std::uint64_t>(1, stop - std::min(WINDOW - r.length, stop));
    auto expected = window(first, stop);
    const auto tail = alt_window(alt, 0);
    // The main blocks come first, since the alternative ones sit above them and the window has to
    // stay in height order.
    expected.first.insert(expected.first.end(), tail.first.begin(), tail.first.end());
    expected.second.insert(expected.second.end(), tail.second.begin(), tail.second.end());

    store->reset_counts();
    EXPECT_EQ(chain->get_next_difficulty_for_alternative_chain(alt, new_block), classic(expected));
    EXPECT_EQ(store->timestamp_reads, stop - first);
  }
  // With the tip as fork point and no alternative block it is the next main-chain difficulty.
  Blockchain::block_extended_info on_tip;
  on_tip.height = 800;
  // An empty alternative chain leaves the whole window to the main chain, so both queries must
  // agree.
  EXPECT_EQ(chain->get_next_difficulty_for_alternative_chain({}, on_tip), next());
}

TEST_F(Difficulty, LongAlternativeChainReadsNoMainBlockAndTakesNoLock) {
  start();
  grow(10);
  struct row {
    std::uint64_t first_height;
    std::uint64_t length;
    bool fast;  // the block after it is at 10000 or above
  };
  // The height of the new block decides the formula: 9000 + 740 = 9740 is still classic, while
  // 9300 + 740 = 10040 is fast. The main chain has only 10 blocks, which does not matter as none
  // of them is read.
  for (const row& r : {row{9000, 735, false}, row{9000, 740, false}, row{9300, 740, true}}) {
    SCOPED_TRACE("alt chain of " + std::to_string(r.length) + " from " + std::to_string(r.first_height));
    const auto alt = alt_chain(r.first_height, r.length);
    Blockchain::block_extended_info new_block;
    new_block.height = r.first_height + r.length;
    // Only the newest 735 blocks count, so a chain of 740 drops its first 5.
    const auto expected = alt_window(alt, r.length - WINDOW);
    ASSERT_NE(classic(expected), fast(expected));

    store->reset_counts();
    difficulty_type d = 0;
    EXPECT_TRUE(
        runs_without_chain_lock(*chain, [&] { d = chain->get_next_difficulty_for_alternative_chain(alt, new_block); }));
    EXPECT_EQ(d, r.fast ? fast(expected) : classic(expected));
    EXPECT_EQ(reads(), 0u);
  }
}

TEST_F(Difficulty, FixedDifficultyShortCutsEverything) {
  start(TESTNET);
  blockchain_test_access::set_fixed_difficulty(*chain, 12345);
  Blockchain::block_extended_info bei;
  bei.height = 0;
  // The fixed value does not apply to the very first block, whose difficulty is 1.
  EXPECT_EQ(next(), 1u);
  EXPECT_EQ(chain->get_next_difficulty_for_alternative_chain({}, bei), 1u);

  grow(20);
  bei.height = 20;
  store->reset_counts();
  EXPECT_EQ(next(), 12345u);
  EXPECT_EQ(chain->get_next_difficulty_for_alternative_chain({}, bei), 12345u);
  // With a fixed difficulty there is nothing to recompute. Both calls return 0 corrected blocks
  // without reading a single one.
  EXPECT_EQ(chain->recalculate_difficulties(), 0u);
  EXPECT_EQ(chain->recalculate_difficulties(1), 0u);
  EXPECT_EQ(reads(), 0u);
}

TEST_F(Difficulty, BlockDifficultyIsTheStepInCumulativeDifficulty) {
  start();
  grow(10);
  // Block 0 has no predecessor to subtract, so its difficulty is its whole cumulative value.
  EXPECT_EQ(chain->block_difficulty(0), cumulative[0]);
  EXPECT_EQ(chain->block_difficulty(5), cumulative[5] - cumulative[4]);
  EXPECT_EQ(chain->block_difficulty(9), cumulative[9] - cumulative[8]);
  capture->take();
  // Heights run from 0 to 9, so 10 is the first one out of range. It gives 0 and a logged error,
  // not an exception.
  EXPECT_EQ(chain->block_difficulty(10), 0u);
  EXPECT_EQ(logged(el::Level::Error, "blockchain"),
            std::vector<std::string>{"Attempted to get block difficulty for height above blockchain height"});
}

TEST_F(Difficulty, CheckpointsCompareStoredCumulativeDifficultiesBelowTheChainHeight) {
  start();
  grow(40);
  // Only difficulties are compared here, so one well-formed hash serves for every checkpoint.
  const std::string any_hash(64, 'a');
  auto text = [](const difficulty_type& d) { return d.str(); };
  struct row {
    std::vector<std::pair<std::uint64_t, std::string>> points;
    // Whether the comparison passed, and the height of the last checkpoint that matched before it
    // ended, or 0 if none did. With a wrong value at 20 the result is false and 10, although the
    // one at 30 is right.
    std::pair<bool, std::uint64_t> expected;
  };
  const std::vector<row> rows = {
      {{}, {true, 0}},
      {{{10, text(cumulative[10])}, {20, text(cumulative[20])}}, {true, 20}},
      {{{10, text(cumulative[10])}, {20, "7"}, {30, text(cumulative[30])}}, {false, 10}},
      {{{5, "7"}}, {false, 0}},
      // At or above the chain height nothing is compared.
      {{{10, text(cumulative[10])}, {40, "7"}, {1000, "7"}}, {true, 10}},
  };
  for (const row& r : rows) {
    checkpoints points;
    for (const auto& p : r.points) ASSERT_TRUE(points.add_checkpoint(p.first, any_hash, p.second));
    chain->set_checkpoints(std::move(points));
    const cryptonote::Blockchain::guard chain_guard(*chain);
    EXPECT_EQ(chain->check_difficulty_checkpoints(), r.expected) << r.points.size() << " points";
  }
}

// Main network and fake chain: every block above the genesis carries its HTP
// round's difficulty, which the classic retarget does not reproduce.
TEST_F(Difficulty, RecalculationLeavesHtpChainsAlone) {
  start();
  // 300 blocks one minute apart span five hours, so a start a week ago keeps all timestamps in the
  // past.
  const std::uint64_t week_ago = static_cast<std::uint64_t>(std::time(nullptr)) - 7 * 24 * 3600;
  std::vector<block_spec> specs;
  for (std::uint64_t h = 0; h < 300; ++h)
    specs.push_back({week_ago + 60 * h, difficulty_type(1000) * (h + 1) * (h + 1)});
  append_all(specs);
  // The cumulative values are 1000 times a square: 1000, 4000, 9000. If the classic formula gave
  // the same step of 5000 at block 2, a recalculation would find nothing to change and the test
  // would prove nothing.
  ASSERT_NE(cumulative[2], cumulative[1] + classic(window(1, 2))) << "the stored values must differ from classic ones";

  for (network_type nettype : {MAINNET, FAKECHAIN}) {
    blockchain_test_access::set_nettype(*chain, nettype);
    // Covers the default start as well as explicit ones at the genesis, just above it and in the
    // middle of the chain.
    for (boost::optional<std::uint64_t> from : {boost::optional<std::uint64_t>{}, boost::optional<std::uint64_t>{0},
                                                boost::optional<std::uint64_t>{1}, boost::optional<std::uint64_t>{150}})
      EXPECT_EQ(chain->recalculate_difficulties(from), 0u) << "nettype " << nettype;
  }
  for (std::uint64_t h = 0; h < 300; ++h) ASSERT_EQ(store->get_block_cumulative_difficulty(h), cumulative[h]) << h;
}

class Recalculation : public Difficulty {
 protected:
  // A test-network chain whose cumulative difficulties are the classic ones.
  void SetUp() override {
    Difficulty::SetUp();
    start(TESTNET, {{1, 0}, {16, 1}});
    std::vector<std::uint64_t> t{1700000000};
    std::vector<difficulty_type> c{1};
    for (std::uint64_t h = 1; h < 60; ++h) {
      t.push_back(t.back() + 20 + m.number(80));
      // Block h may only depend on the blocks below it. Its own timestamp was pushed just before,
      // hence end() - 1, while its cumulative value is still missing, hence the plain end(). Block
      // 0 is skipped in both, as the chain does.
      c.push_back(c.back() + next_difficulty({t.begin() + 1, t.end() - 1}, {c.begin() + 1, c.end()}, 60));
    }
    std::vector<block_spec> specs;
    for (std::size_t h = 0; h < t.size(); ++h) specs.push_back({t[h], c[h]});
    append_all(specs);
    classic_values = c;
  }

  // Block `height` gets `value`; every other block its classic value.
  void store_one(std::uint64_t height, const difficulty_type& value) {
    std::vector<difficulty_type> values = classic_values;
    values[height] = value;
    // Writes all values from height 0, so the spoilt block of an earlier round is put right at the
    // same time.
    store->correct_block_cumulative_difficulties(0, values);
  }
  std::vector<difficulty_type> stored() const {
    std::vector<difficulty_type> out;
    for (std::uint64_t h = 0; h < store->height(); ++h) out.push_back(store->get_block_cumulative_difficulty(h));
    return out;
  }

  std::vector<difficulty_type> classic_values;
};

TEST_F(Recalculation, MatchingChainWritesNothing) {
  // Fills the cache, so the last check can tell whether the recalculation left it in place.
  next();
  EXPECT_EQ(chain->recalculate_difficulties(), 0u);
  EXPECT_EQ(chain->recalculate_difficulties(30), 0u);
  EXPECT_EQ(stored(), classic_values);
  // Nothing rewritten, so the cached difficulty stays.
  EXPECT_EQ(blockchain_test_access::next_difficulty_tip(*chain), store->top_block_hash());
}

TEST_F(Recalculation, DriftRewritesEveryBlockFromTheFirstMismatch) {
  struct row {
    std::uint64_t drift;
    boost::optional<std::uint64_t> from;
  };
  // The start is given as absent, below the drift and exactly on it, and the drift lies in the
  // middle, at the genesis and at the tip.
  for (const row& r : {row{20, boost::none}, row{20, std::uint64_t{10}}, row{20, std::uint64_t{20}},
                       row{0, boost::none}, row{59, boost::none}}) {
    SCOPED_TRACE("drift at " + std::to_string(r.drift) + " from " + (r.from ? std::to_string(*r.from) : "checkpoint"));
    // One wrong value; the blocks above it still hold their classic values.
    store_one(r.drift, classic_values[r.drift] + 7);
    next();
    capture->take();

    // All blocks from the mismatch up are written and counted, even those that already hold the
    // right value: 40 for drift at 20, all 60 at 0, and 1 at 59.
    EXPECT_EQ(chain->recalculate_difficulties(r.from), 60 - r.drift);
    EXPECT_EQ(stored(), classic_values);
    std::ostringstream drift_line;
    drift_line << "Difficulty drift found at height:" << r.drift
               << ", hash:" << store->get_block_hash_from_height(r.drift)
               << ", existing:" << classic_values[r.drift] + 7 << ", recalculated:" << classic_values[r.drift];
    std::vector<std::string> expected{drift_line.str()};
    // Height 0 is a multiple of the progress interval.
    if (r.drift == 0) expected.push_back("0 / 59 (0.0%)");
    expected.push_back("Writing to the DB...");
    expected.push_back("Corrected difficulties for " + std::to_string(60 - r.drift) + " blocks");
    EXPECT_EQ(logged(el::Level::Error, "blockchain"), expected);
    // The next query starts over.
    EXPECT_EQ(blockchain_test_access::next_difficulty_tip(*chain), crypto::null_hash);
    // Height 0 marks the window as empty. A window kept across the rewrite would still hold the
    // old cumulative values.
    EXPECT_EQ(blockchain_test_access::difficulty_window_height(*chain), 0u);
  }
}

TEST_F(Recalculation, FailedCorrectionIsLoggedAndStillCounted) {
  store_one(30, classic_values[30] + 1);
  store->fail_corrections = true;
  next();
  capture->take();
  // Blocks 30 to 59 make 30. The count says how many values were to be written, whether or not the
  // store accepted them.
  EXPECT_EQ(chain->recalculate_difficulties(), 30u);
  const std::vector<std::string> errors = logged(el::Level::Error, "blockchain");
  // The drift line, the line announcing the write, the refusal and the closing count, in this
  // order.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[2], "Error correcting cumulative difficulties from height 30, what = correction refused");
  EXPECT_EQ(errors[3], "Corrected difficulties for 30 blocks");
  // The cache is dropped even though the store kept its old values, so the next query reads them
  // afresh.
  EXPECT_EQ(blockchain_test_access::next_difficulty_tip(*chain), crypto::null_hash);
  store->fail_corrections = false;
  EXPECT_EQ(store->get_block_cumulative_difficulty(30), classic_values[30] + 1);
}

TEST_F(Recalculation, OverflowThrowsWithTheChainLockReleased) {
  store_one(10, std::numeric_limits<difficulty_type>::max());
  try {
    // Block 11 adds its difficulty to the cumulative value of block 10, which is already the
    // largest one possible.
    chain->recalculate_difficulties(11);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Difficulty overflow!");
  }
  // Tried from a second thread, because a try_lock by the thread that might still own the lock
  // could not settle the question.
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                // unlock() returns nothing, so the comma with true turns a successful lock and
                // release into the result of the check.
                return blockchain_test_access::chain_lock(*chain).try_lock() &&
                       (blockchain_test_access::chain_lock(*chain).unlock(), true);
              }).get());
}

}  // namespace
