// Two real nodes on 127.0.0.1, each a node server over the sync handler over
// a core with its own LMDB store on the fake-chain network: the node with the
// shorter chain starts synchronising after the handshake and walks through
// chain request, chain entry and block request.

#include <gtest/gtest.h>

#include <boost/program_options.hpp>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/command_line.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_protocol/cryptonote_protocol_handler.h"
#include "cryptonote_protocol/node_chain.h"
#include "helpers/temp_dir.h"
#include "helpers/wait.h"
#include "logging/log_fixture.h"
#include "p2p/net_node.h"
#include "p2p/node_test_util.h"
#include "cryptonote_protocol/sync_node.h"

namespace {

using synctest::node;

// Both nodes run in this process and log into one capture, so the tests tell them apart by
// direction: "OUT]" marks lines from `behind`, which opens the connection, and "INC]" lines from
// `ahead`. The tests trigger the connection themselves through connections_maker().
class SyncNodes : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories(
        "*:WARNING,net.p2p.msg:INFO,net.cn:INFO,global:INFO,net:INFO,net.p2p:INFO,serialization:INFO", true);
    ahead = std::make_unique<node>(dir, "a", std::vector<std::string>{});
    // One genesis block plus 30 gives the height of 31 that the tests expect; the chain is grown
    // before the node runs.
    synctest::extend_store(ahead->core, 30);
    ahead->run();
    // `ahead` has to exist first, because its address is the argument that tells `behind` which
    // peer to use.
    behind = std::make_unique<node>(dir, "b", std::vector<std::string>{"--add-exclusive-node", ahead->address()});
    behind->run();
    // Throws away the start-up lines, so that logged() searches only what comes later.
    capture->take();
  }
  void TearDown() override {
    // Any value of the variable counts, even an empty one. The dump holds only lines that logged()
    // has already moved into `seen`.
    if (std::getenv("SYNC_TEST_DUMP"))
      for (const auto& l : seen) std::cerr << l << "\n";
    // The node that opened the connection goes first, and both go before the base class takes down
    // its logging.
    behind.reset();
    ahead.reset();
    LogFixture::TearDown();
  }

  // Waits, at most 10 s, for a line holding all of `parts`.
  bool logged(const std::vector<std::string>& parts) {
    // Each poll moves newly captured lines into `seen` and then searches the whole of it. A line
    // fetched during an earlier call is therefore still found, and the expectations need not
    // follow the order of logging.
    return zeld_test::wait_until(
        [&] {
          for (const auto& r : capture->take()) {
            seen.push_back(r.message);
          }
          for (const auto& l : seen) {
            // The parts must all occur in the same line, but in whatever order.
            bool all = true;
            for (const auto& p : parts) all = all && l.find(p) != std::string::npos;
            if (all) return true;
          }
          return false;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(10));
  }

  // Declared before the nodes and so destroyed after them, should they still be alive when the
  // fixture goes.
  zeld_test::temp_dir dir;
  std::unique_ptr<node> ahead;
  std::unique_ptr<node> behind;
  std::vector<std::string> seen;
};

TEST_F(SyncNodes, ShorterChainSynchronizesAfterTheHandshakeAndRequestsTheChain) {
  ASSERT_EQ(ahead->core.get_current_blockchain_height(), 31u);
  ASSERT_EQ(behind->core.get_current_blockchain_height(), 1u);
  ASSERT_TRUE(behind->server.connections_maker());
  EXPECT_TRUE(logged({"OUT]", "Sync data returned a new top block candidate: 1 -> 31"}));
  EXPECT_TRUE(logged({"OUT]", "state: requesting callback in state synchronizing"}));
  // A chain of height 1 has just its genesis block to offer as history.
  EXPECT_TRUE(logged({"OUT]", "-->>NOTIFY_REQUEST_CHAIN: m_block_ids.size()=1"}));
  EXPECT_TRUE(logged({"INC]", "Received NOTIFY_REQUEST_CHAIN (1 blocks"}));
  // Read without polling: the waits above make sure that the sync data has been handled by now.
  EXPECT_EQ(behind->core.get_target_blockchain_height(), 31u);
  EXPECT_EQ(behind->states(), std::vector<cryptonote::cryptonote_connection_context::state>{
                                  cryptonote::cryptonote_connection_context::state_synchronizing});
}

TEST_F(SyncNodes, ChainEntryIsAcceptedAndBlocksAreRequestedInSpans) {
  const std::size_t span = behind->core.get_block_sync_size(1);
  ASSERT_TRUE(behind->server.connections_maker());
  EXPECT_TRUE(logged({"INC]",
                      "-->>NOTIFY_RESPONSE_CHAIN_ENTRY: m_start_height=0, m_total_height=31, "
                      "m_block_ids.size()=31"}));
  EXPECT_TRUE(logged({"OUT]",
                      "Received NOTIFY_RESPONSE_CHAIN_ENTRY: m_block_ids.size()=31, m_start_height=0, "
                      "m_total_height=31"}));
  // `behind` lacks blocks 1 to 30, so a request holds the smaller of the span and 30. A span of 20
  // gives "20 / 20", a span of 100 gives "30 / 100". The missing space before "requested" belongs
  // to the expected text.
  const std::string count = std::to_string(std::min<std::size_t>(span, 30));
  EXPECT_TRUE(logged({"OUT]", "-->>NOTIFY_REQUEST_GET_OBJECTS: blocks.size()=" + count + "requested blocks count=" +
                                  count + " / " + std::to_string(span) + " from 1, first hash <"}));
  EXPECT_TRUE(logged({"INC]", "Received NOTIFY_REQUEST_GET_OBJECTS (" + count + " blocks)"}));
  EXPECT_TRUE(logged({"INC]", "-->>NOTIFY_RESPONSE_GET_OBJECTS: blocks.size()=" + count +
                                  ", rsp.m_current_blockchain_height=31, missed_ids.size()=0"}));
}

}  // namespace
