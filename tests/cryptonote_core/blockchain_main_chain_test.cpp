// The main-chain block path: an accepted block and who hears of it, what each
// refusal sets and logs, the round rule of the main network, and the coin cap.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/block_path_fixture.h"
#include "cryptonote_core/zeld_htp.h"
#include "tesso/hex.h"

namespace zeld_test {
namespace {

using cryptonote::block;
using cryptonote::block_verification_context;

// Hands blocks to the chain and checks, for each outcome, the verification flags, the log text,
// what the store holds and who was notified. next_block builds a candidate on the current tip, a
// test may spoil it, and handle or add passes it on with a verification context. collect then
// gathers the captured lines into seen, where they pile up until cleared, so it has to run before
// a log check. Logging is raised to debug only after the base setup, whose own lines are thrown
// away. The main network's round rule is tested with a fixture of its own.
class MainChainPath : public block_path_fixture {
 protected:
  void SetUp() override {
    block_path_fixture::SetUp();
    el::Loggers::setCategories("*:DEBUG", true);
    capture->take();
  }
};

TEST_F(MainChainPath, AcceptedBlockIsStoredAndAnnouncedInOrder) {
  std::vector<std::string> calls;
  std::vector<std::uint64_t> block_heights;
  // Block notifiers add up, and run in the order they were added; a second one does not replace
  // the first.
  chain->add_block_notify([&](std::uint64_t height, tesso::span<const block> blocks) {
    calls.push_back("first");
    block_heights.push_back(height);
    ASSERT_EQ(blocks.size(), 1u);
    // The block must already be the top of the store when the notifier runs, so a subscriber can
    // read it back at once.
    EXPECT_EQ(cryptonote::get_block_hash(blocks[0]), store->top_block_hash());
  });
  chain->add_block_notify([&](std::uint64_t, tesso::span<const block>) { calls.push_back("second"); });
  // Keeps copies, since the ids arrive as references that need not outlive the call.
  struct miner_call {
    std::uint8_t major;
    std::uint64_t height;
    crypto::hash prev_id, seed;
    cryptonote::difficulty_type difficulty;
    std::uint64_t coins;
  };
  std::vector<miner_call> miner_calls;
  chain->add_miner_notify([&](std::uint8_t major, std::uint64_t height, const crypto::hash& prev_id,
                              const crypto::hash& seed, cryptonote::difficulty_type difficulty, std::uint64_t,
                              std::uint64_t coins, const std::vector<cryptonote::tx_block_template_backlog_entry>&) {
    miner_calls.push_back({major, height, prev_id, seed, difficulty, coins});
  });

  const block b = next_block();
  const crypto::hash id = cryptonote::get_block_hash(b);
  const std::uint64_t coins_before = store->get_block_already_generated_coins(0);
  block_verification_context bvc{};
  ASSERT_TRUE(handle(b, bvc));
  collect();

  EXPECT_EQ(flags(bvc), "added ");
  EXPECT_EQ(store->height(), 2u);
  EXPECT_EQ(store->top_block_hash(), id);
  EXPECT_EQ(store->get_block_already_generated_coins(1), coins_before + reward_at(1));
  // The difficulty here is 1, so the cumulative value grows by exactly that.
  EXPECT_EQ(store->get_block_cumulative_difficulty(1), store->get_block_cumulative_difficulty(0) + 1);
  EXPECT_EQ(blockchain_test_access::blocks_since_sync(*chain), 2u);  // the genesis block and this one
  EXPECT_TRUE(logged_text("blockchain", "+++++ BLOCK SUCCESSFULLY ADDED"));
  EXPECT_TRUE(logged_text("blockchain", "HEIGHT 1, difficulty:\t1"));

  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(block_heights, (std::vector<std::uint64_t>{1}));
  ASSERT_EQ(miner_calls.size(), 1u);
  EXPECT_EQ(miner_calls[0].major, 16);
  // Miners are told about the block to build next: after the block at height 1 is stored they get
  // height 2, with that block's id as the previous one.
  EXPECT_EQ(miner_calls[0].height, 2u);
  EXPECT_EQ(miner_calls[0].prev_id, id);
  EXPECT_EQ(miner_calls[0].seed, cryptonote::get_block_hash(genesis));  // the seed of heights below the first epoch
  EXPECT_EQ(miner_calls[0].difficulty, 1);
  EXPECT_EQ(miner_calls[0].coins, store->get_block_already_generated_coins(1));
}

TEST_F(MainChainPath, EachRefusalSetsItsFlagsLogsAndStoresNothing) {
  struct refusal {
    const char* name;
    // spoil edits the finished block, while arrange changes the chain before the block is built.
    // Either may be empty, and the loop checks for that.
    std::function<void(block&)> spoil;
    std::function<void()> arrange;
    const char* flags;
    const char* category;
    const char* text;
  };
  // The genesis coinbase is a transaction the store already holds, so listing its hash in a new
  // block makes a duplicate.
  const crypto::hash genesis_tx = cryptonote::get_transaction_hash(genesis.miner_tx);
  const std::vector<refusal> cases = {
      {"previous id", [&](block& b) { b.prev_id = m.bytes<crypto::hash>(); }, nullptr, "failed ", "verify",
       "has wrong prev_id: "},
      {"version", [&](block& b) { b.major_version = b.minor_version = 1; }, nullptr, "failed ", "verify",
       "has old version: 1\ncurrent: 16"},
      {"timestamp", [&](block& b) { b.timestamp = std::time(nullptr) + 3 * 3600; }, nullptr, "failed ", "verify",
       "has invalid timestamp: "},
      {"proof of work",
       [&](block& b) {
         // A hash of all ones is the largest 256-bit value. It still meets difficulty 1, but
         // multiplied by 2 it passes 2^256, which is why this case also raises the fixed
         // difficulty to 2.
         crypto::hash weak;
         std::memset(&weak, 0xff, sizeof(weak));
         precompute(b, weak);
       },
       [&] { blockchain_test_access::set_fixed_difficulty(*chain, 2); }, "failed bad_pow ", "verify",
       "does not have enough proof of work: "},
      {"checkpoint", nullptr,
       [&] {
         // Pins height 1, where the next block goes, to an id that block does not have.
         cryptonote::checkpoints points;
         ASSERT_TRUE(points.add_checkpoint(1, tesso::to_hex::string(tesso::as_byte_span(m.bytes<crypto::hash>()))));
         chain->set_checkpoints(std::move(points));
       },
       "failed ", "blockchain", "CHECKPOINT VALIDATION FAILED"},
      {"coinbase shape", [&](block& b) { b.miner_tx.vin.push_back(cryptonote::txin_gen{1}); }, nullptr, "failed ",
       "verify", "failed to pass prevalidation"},
      {"coinbase amount", [&](block& b) { b.miner_tx.vout[0].amount -= 1; }, nullptr, "failed ", "verify",
       "has incorrect miner transaction"},
      {"stored transaction", [&](block& b) { b.tx_hashes.push_back(genesis_tx); }, nullptr, "failed ", "blockchain",
       "attempting to add transaction already in blockchain with id: "},
      {"unknown transaction", [&](block& b) { b.tx_hashes.push_back(m.bytes<crypto::hash>()); }, nullptr,
       "failed missing_txs ", "blockchain", "has at least one unknown transaction with id: "},
  };

  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases may have left a higher difficulty or a checkpoint behind. Both are reset
    // before arrange, or a later block would be refused for the wrong reason.
    blockchain_test_access::set_fixed_difficulty(*chain, 1);
    chain->set_checkpoints(cryptonote::checkpoints{});
    if (c.arrange) c.arrange();
    block b = next_block();
    if (c.spoil) c.spoil(b);
    // Spoiling changes the block's id, and proof-of-work hashes are looked up by id, so this has
    // to come after it. A hash that spoil set itself is kept; the other cases get the null hash,
    // which meets any difficulty, so that they fail on their own fault.
    precompute(b, blockchain_test_access::batch_pow_hashes(*chain).count(cryptonote::get_block_hash(b))
                      ? blockchain_test_access::batch_pow_hashes(*chain)[cryptonote::get_block_hash(b)]
                      : crypto::null_hash);
    block_verification_context bvc{};
    // Clears both the gathered lines and the pending ones, so the text found below can only come
    // from this case.
    seen.clear();
    capture->take();
    EXPECT_FALSE(handle(b, bvc));
    collect();
    EXPECT_EQ(flags(bvc), c.flags);
    EXPECT_TRUE(logged_text(c.category, c.text)) << c.text;
    // Only genesis is stored, which also means that every case starts from the same tip.
    EXPECT_EQ(store->height(), 1u);
    EXPECT_FALSE(store->block_exists(cryptonote::get_block_hash(b)));
  }
}

TEST_F(MainChainPath, AFailedContextIsRefusedAtOnce) {
  const block b = next_block();
  block_verification_context bvc{};
  // The flag is set before the call on an otherwise good block, so the refusal can only come from
  // the context.
  bvc.m_verification_failed = true;
  EXPECT_FALSE(handle(b, bvc));
  collect();
  EXPECT_TRUE(logged_text("blockchain", "Blocks that failed verification should not reach here"));
  EXPECT_EQ(store->height(), 1u);
}

TEST_F(MainChainPath, FutureVersionWarningAppearsOncePerProcess) {
  // In a fresh process (no other test has printed it yet): the first block of
  // a later version prints the warning, the next ones do not, whatever
  // happens to the blocks.
  const auto warnings = [&] {
    // The count runs over everything seen so far, not just the last block. One warning at the
    // first block and none later therefore reads 1, 1, 1; a warning per block would read 1, 2, 3.
    collect();
    std::size_t n = 0;
    for (const std::string& line : seen["global"])
      if (line == "A block was seen on the network with a version higher than the last") ++n;
    return n;
  };
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // In this style the child process starts the test program anew and runs just this test, so a
  // once-per-process warning cannot have been used up by another test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::size_t counts[3];
        for (std::size_t& count : counts) {
          // Version 17 is one above the 16 that the chain runs at.
          const block b = next_block(0, 17);
          block_verification_context bvc{};
          handle(b, bvc);
          count = warnings();
        }
        std::fprintf(stderr, "warnings after each block: %zu %zu %zu\n", counts[0], counts[1], counts[2]);
        std::_Exit(counts[0] == 1 && counts[1] == 1 && counts[2] == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The flag is global to the test program, so it is put back for the tests that follow.
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(MainChainPath, KnownBlocksOnlyReportThatTheyExist) {
  const block b = next_block();
  block_verification_context first{};
  ASSERT_TRUE(add(b, first));
  block_verification_context again{};
  EXPECT_FALSE(add(b, again));
  // A repeat returns false but is not marked as failed, so callers have to look at the flags to
  // tell it from a bad block.
  EXPECT_EQ(flags(again), "exists ");

  // A block recorded as invalid is known too.
  block bad = next_block();
  bad.tx_hashes.push_back(m.bytes<crypto::hash>());
  // Records the block under its id without adding it to the chain; the add below is answered from
  // that record.
  ASSERT_TRUE(chain->add_block_as_invalid(bad, cryptonote::get_block_hash(bad)));
  block_verification_context invalid{};
  EXPECT_FALSE(add(bad, invalid));
  EXPECT_EQ(flags(invalid), "exists ");
}

TEST_F(MainChainPath, GeneratedCoinsStopAtTheSupply) {
  // A tip that holds all coins but 5, written straight into the store: the next reward is 5.
  const std::uint64_t supply = cryptonote::PREMINE_AMOUNT + cryptonote::BASE_EMISSION_CAP;
  const block b1 = next_block();
  (void)store->batch_start();
  // Going straight to the store skips the reward check, which would not let a single block bring
  // the total to supply - 5.
  store->add_block({b1, cryptonote::block_to_blob(b1)}, 100, 100, store->get_block_cumulative_difficulty(0) + 1,
                   supply - 5, {});
  store->batch_stop();

  const block b2 = next_block();
  ASSERT_EQ(b2.miner_tx.vout[0].amount, 5u);
  block_verification_context bvc{};
  ASSERT_TRUE(handle(b2, bvc)) << flags(bvc);
  // supply - 5 plus the reward of 5 lands exactly on the supply.
  EXPECT_EQ(store->get_block_already_generated_coins(2), supply);
}

// Like the fixture above, but switched to the main network. The switch comes after the base setup,
// so the chain is already built by then.
class MainNetworkRoundRule : public block_path_fixture {
 protected:
  void SetUp() override {
    block_path_fixture::SetUp();
    blockchain_test_access::set_nettype(*chain, cryptonote::MAINNET);
    el::Loggers::setCategories("*:DEBUG", true);
    capture->take();
  }
};

TEST_F(MainNetworkRoundRule, ABlockAloneIsRefusedAndARoundMemberIsTaken) {
  std::size_t announced = 0;
  chain->add_block_notify([&](std::uint64_t, tesso::span<const block>) { ++announced; });
  block b = next_block();
  // The coinbase is rebuilt with the round subsidy for height 1. The same block is taken further
  // down, so its refusal here is due to the absent round alone.
  b.miner_tx = coinbase(1, cryptonote::zeld_htp::subsidy(1));
  block_verification_context bvc{};
  EXPECT_FALSE(handle(b, bvc));
  collect();
  EXPECT_EQ(flags(bvc), "failed bad_pow ");
  EXPECT_TRUE(logged_text("verify", "ZELD block requires a complete, verified HTP round"));
  EXPECT_EQ(store->height(), 1u);

  // Off the tip: refused without storing anything, not even as an alternative.
  block off = next_block();
  // An unknown previous id takes the block off the tip. The flags then show a plain failure,
  // without the bad_pow that a lone block on the tip gets.
  off.prev_id = m.bytes<crypto::hash>();
  block_verification_context off_bvc{};
  EXPECT_FALSE(add(off, off_bvc));
  EXPECT_EQ(flags(off_bvc), "failed ");
  EXPECT_EQ(store->get_alt_block_count(), 0u);

  // The member a verified round names goes in at the round's difficulty, unhashed;
  // the round code announces the whole round afterwards.
  blockchain_test_access::set_verified_round(*chain, cryptonote::get_block_hash(b), 1000);
  block_verification_context member{};
  EXPECT_TRUE(handle(b, member)) << flags(member);
  EXPECT_EQ(flags(member), "added ");
  EXPECT_EQ(store->get_block_cumulative_difficulty(1), store->get_block_cumulative_difficulty(0) + 1000);
  EXPECT_EQ(announced, 0u);
  blockchain_test_access::set_verified_round(*chain, crypto::null_hash, 0);
}

}  // namespace
}  // namespace zeld_test
