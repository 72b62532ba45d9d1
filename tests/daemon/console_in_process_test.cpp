// The console executor in process: the node's own RPC handlers over a chain
// in a temporary LMDB store, without any network in between.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console_in_process_fixture.h"
#include "console_test_util.h"

namespace {

using console_test::printed_by;

using ConsoleInProcess = console_test::InProcessConsoleTest<5>;

// The fixture builds five blocks, at heights 0 to 4. The height commands print is the number of
// blocks, so it is 5 here while the top block is 4.
TEST_F(ConsoleInProcess, SimpleCommandsAndTheirFailureLines) {
  EXPECT_EQ("print_status makes no sense in interactive mode\n", printed_by([&] { return exec->print_status(); }).out);
  EXPECT_EQ("5\n", printed_by([&] { return exec->print_height(); }).out);

  const auto stop = printed_by([&] { return exec->stop_daemon(); });
  EXPECT_EQ("Stop signal sent\n", stop.out);
  // The stop request ends up as a count in the fixture's p2p object and ends no process, so the
  // commands below still get answers.
  EXPECT_EQ(1, p2p.stop_signals);

  const auto mining = printed_by([&] { return exec->stop_mining(); });
  EXPECT_EQ("Error: Mining did not stop -- Mining never started\n", mining.out);
  // A command that failed still returns true once it has printed its error line: the console loop
  // takes false from a handler for an unknown command and would print the usage hint as well.
  EXPECT_TRUE(mining.result);

  EXPECT_EQ("Error: Couldn't set limit -- Invalid parameter\n", printed_by([&] { return exec->set_limit(-5, 0); }).out);
  // With false the 0 is not applied as a new limit: the line shows 64, the value in force.
  EXPECT_EQ("Max number of in peers set to 64\n\n", printed_by([&] { return exec->in_peers(false, 0); }).out);
  EXPECT_EQ("Blockchain is not pruned\n", printed_by([&] { return exec->check_blockchain_pruning(); }).out);
}

TEST_F(ConsoleInProcess, StatusAndSyncInfo) {
  const auto status = printed_by([&] { return exec->show_status(); });
  // A find result of 0 means the output starts with this text; what follows on the line is left
  // open.
  EXPECT_EQ(0u, status.out.find("Height: 5/5 (100.0%) on mainnet, ")) << status.out;
  EXPECT_NE(std::string::npos, status.out.find(" connections")) << status.out;
  EXPECT_EQ(1u, status.lines().size()) << status.out;

  const auto sync = printed_by([&] { return exec->sync_info(); });
  const auto lines = sync.lines();
  // This must be an ASSERT, since the lines up to index 4 are read below and a shorter answer
  // would be indexed past its end.
  ASSERT_GE(lines.size(), 5u) << sync.out;
  EXPECT_EQ("Height: 5, target: 5 (100%)", lines[0]);
  EXPECT_EQ("Downloading at 0 kB/s", lines[1]);
  EXPECT_EQ("0 peers", lines[2]);
  EXPECT_EQ("0 spans, 0 MB", lines[4]);
}

TEST_F(ConsoleInProcess, BlocksAndRanges) {
  auto p = printed_by([&] { return exec->print_block_by_height(1, true); });
  auto lines = p.lines();
  ASSERT_GE(lines.size(), 19u) << p.out;
  EXPECT_EQ(hex(cryptonote::block_to_blob(node.get_blockchain().get_db().get_block_from_height(1))), lines[0]);
  // Blocks are 60 seconds apart from 1700000000 at height 0, so block 1 has 1700000060 and block
  // 3, further down, 1700000180. The readable time is in UTC.
  EXPECT_EQ("timestamp: 1700000060 (2023-11-14 22:14:20)", lines[2]);
  EXPECT_EQ("height: 1", lines[6]);

  p = printed_by([&] { return exec->print_block_by_height(99, false); });
  // one line: the command's, ending in the node's own message
  ASSERT_EQ(1u, p.lines().size()) << p.out;
  EXPECT_EQ(
      "Error: Unsuccessful -- the node answered: Requested block height: 99 greater than current top block height: 4 "
      "(code -2)",
      p.lines()[0]);

  // A negative start counts back from the height: 5 - 2 = 3, and two blocks from there are 3 and
  // 4. The entry for block 4 begins at index 7 of the twelve lines.
  p = printed_by([&] { return exec->print_blockchain_info(-2, 2); });
  lines = p.lines();
  ASSERT_EQ(12u, lines.size()) << p.out;
  EXPECT_EQ(0u, lines[0].find("height: 3, timestamp: 1700000180 ")) << lines[0];
  EXPECT_EQ(0u, lines[7].find("height: 4, ")) << lines[7];
  EXPECT_EQ("Error: start offset is larger than blockchain height\n",
            printed_by([&] { return exec->print_blockchain_info(-5, 5); }).out);

  // The end is exclusive, so [0, 5) covers the whole chain, heights 0 to 4.
  p = printed_by([&] { return exec->print_coinbase_tx_sum(0, 5); });
  EXPECT_EQ(0u, p.out.find("Sum of coinbase transactions between block heights [0, 5) is ")) << p.out;

  p = printed_by([&] { return exec->hard_fork_info(0); });
  ASSERT_EQ(2u, p.lines().size()) << p.out;
  EXPECT_EQ(0u, p.lines()[1].find("current version 16, voting for version ")) << p.out;
}

TEST_F(ConsoleInProcess, PeersAndAlternativeChains) {
  auto p = printed_by([&] { return exec->print_peer_list(); });
  // An empty peer list prints nothing at all, not even a heading, and is still a success.
  EXPECT_EQ("", p.out);
  EXPECT_TRUE(p.result);
  EXPECT_EQ("White list size: 0/1000 (0%)\nGray list size: 0/5000 (0%)\n",
            printed_by([&] { return exec->print_peer_list_stats(); }).out);
  // An empty first argument lists the known alternative chains; any other text is looked up as a
  // chain's tip, so even the short "ab" ends in the not-found line.
  EXPECT_EQ("0 alternate chains found:\n", printed_by([&] { return exec->alt_chain_info("", 0, 0); }).out);
  EXPECT_EQ("Error: Block hash ab is not the tip of any known alternate chain\n",
            printed_by([&] { return exec->alt_chain_info("ab", 0, 0); }).out);
}

}  // namespace
