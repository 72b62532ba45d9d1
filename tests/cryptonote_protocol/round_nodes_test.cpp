// Real nodes on 127.0.0.1 over real LMDB stores on a round network: a fresh
// node downloads a chain of mined rounds, and a round appended on one node,
// with a transaction first relayed to the pools, reaches the others, one of
// them asking for the transaction it lacks.

#include <gtest/gtest.h>

#include <boost/uuid/nil_generator.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/wall_clock.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/zeld_htp.h"
#include "cryptonote_protocol/cryptonote_protocol_handler.h"
#include "cryptonote_protocol/node_chain.h"
#include "cryptonote_protocol/sync_node.h"
#include "helpers/temp_dir.h"
#include "helpers/wait.h"
#include "helpers/tx_builder.h"
#include "logging/log_fixture.h"
#include "ringct/rctOps.h"

namespace {

using cryptonote::block;
using synctest::node;

// Mines two-lane rounds on a node's tip whose members pay one output each to
// a key the miner keeps, and appends them the way a submitted round goes in.
class round_miner {
 public:
  explicit round_miner(cryptonote::core& core) : core_(core) {
    const std::uint64_t now = static_cast<std::uint64_t>(platform::wall_clock_seconds());
    last_time_ = std::max(core.get_blockchain().get_db().get_top_block_timestamp(), now - 2 * 86400);
  }

  std::vector<block> mine(const std::vector<zeld_test::built_tx>& txs = {}) {
    cryptonote::Blockchain& chain = core_.get_blockchain();
    cryptonote::BlockchainDB& db = chain.get_db();
    const std::uint64_t height = db.height();
    std::uint64_t fees = 0;
    for (const zeld_test::built_tx& t : txs) fees += cryptonote::get_tx_fee(t.tx);
    std::vector<block> blocks;
    for (std::uint64_t k = 0; k < 2; ++k) {
      const std::uint64_t h = height + k;
      blocks.push_back(coinbase(h, cryptonote::zeld_htp::subsidy(h) + (k == 1 ? fees : 0)));
      blocks.back().prev_id = db.top_block_hash();
    }
    cryptonote::pool_supplement supplement;
    for (const zeld_test::built_tx& t : txs) {
      blocks.back().tx_hashes.push_back(cryptonote::get_transaction_hash(t.tx));
      supplement.txs_by_id[cryptonote::get_transaction_hash(t.tx)] = {t.tx, t.blob};
    }
    const std::uint64_t t = last_time_ + 180;
    if (!cryptonote::zeld_htp::mine_regtest_round(blocks, db, t, nonce_, t, 3))
      throw std::runtime_error("the round could not be mined");
    nonce_ += 1u << 20;
    if (!chain.append_zeld_round(blocks, supplement)) throw std::runtime_error("the round was refused");
    last_time_ = t;
    return blocks;
  }

  // The chain's RingCT outputs that are unlocked, index for index, and one of
  // them this miner can spend.
  zeld_test::owned_output spendable(zeld_test::output_store& mirror) const {
    const cryptonote::BlockchainDB& db = core_.get_blockchain().get_db();
    const std::uint64_t height = db.height();
    std::vector<cryptonote::output_data_t> outs;
    for (std::uint64_t i = 0; i < db.get_num_outputs(0); ++i) {
      const cryptonote::output_data_t o = db.get_output_key(0, i);
      if (o.unlock_time + 12 > height || o.height + 12 > height) break;
      rct::ctkey key;
      std::memcpy(key.dest.bytes, &o.pubkey, 32);
      key.mask = o.commitment;
      mirror.add(key);
      outs.push_back(o);
    }
    for (std::size_t i = 0; i < outs.size(); ++i) {
      const auto it = owned_.find(std::string(reinterpret_cast<const char*>(&outs[i].pubkey), 32));
      if (it == owned_.end()) continue;
      zeld_test::owned_output o = it->second;
      o.index = i;
      return o;
    }
    throw std::runtime_error("no spendable output yet");
  }

 private:
  block coinbase(std::uint64_t height, std::uint64_t amount) {
    block b;
    b.major_version = b.minor_version = core_.get_ideal_hard_fork_version(height);
    b.miner_tx.version = 2;
    b.miner_tx.unlock_time = height + 60;
    b.miner_tx.vin.push_back(cryptonote::txin_gen{height});
    zeld_test::owned_output o;
    b.miner_tx.vout.push_back(zeld_test::miner_output(amount, crypto::view_tag{}, o));
    const crypto::public_key& key = boost::get<cryptonote::txout_to_tagged_key>(b.miner_tx.vout.back().target).key;
    owned_[std::string(reinterpret_cast<const char*>(&key), 32)] = o;
    zeld_test::add_fresh_tx_pub_key(b.miner_tx);
    return b;
  }

  cryptonote::core& core_;
  std::uint64_t last_time_ = 0;
  std::uint32_t nonce_ = 0;
  std::map<std::string, zeld_test::owned_output> owned_;
};

crypto::hash top_of(node& n) {
  std::uint64_t height = 0;
  crypto::hash id;
  n.core.get_blockchain_top(height, id);
  return id;
}

class RoundNodes : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories(std::getenv("SYNC_TEST_LOG") ? std::getenv("SYNC_TEST_LOG")
                                                            : "*:WARNING,net.p2p.msg:INFO,net.cn:INFO,global:INFO",
                               true);
    // Every node here is 127.0.0.1.
    ahead = std::make_unique<node>(dir, "a", std::vector<std::string>{"--max-connections-per-ip", "4"});
    miner = std::make_unique<round_miner>(ahead->core);
  }
  void TearDown() override {
    for (const auto& r : capture->take()) seen.push_back(r.message);
    if (std::getenv("SYNC_TEST_DUMP"))
      for (const auto& l : seen) std::cerr << l << "\n";
    others.clear();
    ahead.reset();
    LogFixture::TearDown();
  }

  node& start_follower(const std::string& name, std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--add-exclusive-node", ahead->address()});
    others.push_back(std::make_unique<node>(dir, name, args));
    others.back()->run();
    if (!others.back()->server.connections_maker()) throw std::runtime_error("no connection made");
    return *others.back();
  }

  // Polls `done` for at most `seconds`, keeping the log lines seen meanwhile.
  bool wait_for(const std::function<bool()>& done, int seconds = 30) {
    return zeld_test::wait_until(
        [&] {
          for (const auto& r : capture->take()) seen.push_back(r.message);
          return done();
        },
        std::chrono::seconds(seconds), std::chrono::milliseconds(20));
  }
  bool logged(const std::vector<std::string>& parts) const {
    return std::any_of(seen.begin(), seen.end(), [&](const std::string& l) {
      return std::all_of(parts.begin(), parts.end(),
                         [&](const std::string& p) { return l.find(p) != std::string::npos; });
    });
  }
  bool level_with_ahead(node& n) {
    return n.core.get_current_blockchain_height() == ahead->core.get_current_blockchain_height() &&
           top_of(n) == top_of(*ahead);
  }

  zeld_test::temp_dir dir;
  std::unique_ptr<node> ahead;
  std::unique_ptr<round_miner> miner;
  std::vector<std::unique_ptr<node>> others;
  std::vector<std::string> seen;
};

TEST_F(RoundNodes, FreshNodeDownloadsAChainOfRoundsInSpansThatCutRoundsApart) {
  for (int r = 0; r < 12; ++r) miner->mine();
  ASSERT_EQ(ahead->core.get_current_blockchain_height(), 25u);
  ahead->run();
  // Spans of 5 blocks end in the middle of every other round.
  node& behind = start_follower("b", {"--block-sync-size", "5"});
  ASSERT_TRUE(wait_for([&] { return level_with_ahead(behind) && logged({"Synced 25/25"}); }))
      << behind.core.get_current_blockchain_height();
  EXPECT_FALSE(logged({"complete, verified HTP round"}));
  EXPECT_FALSE(logged({"Sent invalid chain"}));
  // Every member went in with its round: the chain replays as rounds.
  std::vector<block> first;
  EXPECT_TRUE(cryptonote::zeld_htp::read_closed_round(behind.core.get_blockchain().get_db(), 23, first));
  EXPECT_EQ(first.size(), 2u);
}

TEST_F(RoundNodes, PeerServingABlockOutsideAnyRoundIsDroppedWithoutBlockingLoopback) {
  for (int r = 0; r < 3; ++r) miner->mine();
  // Two blocks written past the chain's checks, without member tags.
  synctest::extend_store(ahead->core, 2, 8);
  ahead->run();
  node& behind = start_follower("b");
  ASSERT_TRUE(wait_for([&] { return logged({"Block verification failed, dropping connection"}); }));
  EXPECT_TRUE(logged({"Span holds a block that is no round member"}));
  // The rounds before the bad block stay; the local host stays welcome.
  EXPECT_EQ(behind.core.get_current_blockchain_height(), 7u);
  ASSERT_TRUE(wait_for([&] { return behind.states().empty(); }));
  EXPECT_TRUE(behind.server.get_blocked_hosts().empty());
  EXPECT_TRUE(behind.server.connections_maker());
  EXPECT_TRUE(wait_for([&] { return !behind.states().empty(); }));
}

TEST_F(RoundNodes, RoundsAndTransactionsPropagateAndAMissingTransactionIsFetched) {
  // Enough rounds that the first outputs are unlocked and rings can be drawn.
  for (int r = 0; r < 52; ++r) miner->mine();
  ahead->run();
  node& b = start_follower("b");
  node& c = start_follower("c");
  ASSERT_TRUE(wait_for([&] { return level_with_ahead(b) && level_with_ahead(c); }, 60));
  ASSERT_TRUE(wait_for([&] { return b.handler.is_synchronized() && c.handler.is_synchronized(); }));

  // A round appended on A, as a submitted one is, reaches both.
  miner->mine();
  ASSERT_TRUE(wait_for([&] { return level_with_ahead(b) && level_with_ahead(c); }))
      << b.core.get_current_blockchain_height() << " " << c.core.get_current_blockchain_height();
  EXPECT_FALSE(logged({"Block verification failed"}));

  // A transaction admitted on A reaches the others' pools.
  zeld_test::output_store mirror;
  const zeld_test::owned_output coin = miner->spendable(mirror);
  ASSERT_GE(mirror.size(), 16u);  // a whole ring of the chain's own outputs
  zeld_test::tx_builder builder(mirror, 3);
  const std::uint64_t fee = coin.amount / 4;
  std::vector<zeld_test::built_tx> txs{
      builder.build({coin}, {coin.amount / 2, coin.amount - coin.amount / 2 - fee}, fee, 16)};
  const crypto::hash tx_id = cryptonote::get_transaction_hash(txs[0].tx);
  cryptonote::tx_verification_context tvc{};
  ASSERT_TRUE(ahead->core.handle_incoming_tx(txs[0].blob, tvc, cryptonote::relay_method::fluff, false))
      << "input " << tvc.invalid_input << " ring " << tvc.low_mixin << " fee " << tvc.fee_too_low << " output "
      << tvc.invalid_output << " spent " << tvc.double_spend << " overspend " << tvc.overspend;
  ASSERT_FALSE(tvc.verification_failed);
  cryptonote::NOTIFY_NEW_TRANSACTIONS::request relay{};
  relay.txs.push_back(txs[0].blob);
  ahead->handler.relay_transactions(relay, boost::uuids::nil_uuid(), tesso::net_utils::zone::public_,
                                    cryptonote::relay_method::fluff);
  ASSERT_TRUE(wait_for([&] { return b.core.pool_has_tx(tx_id) && c.core.pool_has_tx(tx_id); }));

  // B loses it, so the round confirming it is completed with a request to A.
  ASSERT_TRUE(b.core.get_blockchain().flush_txes_from_pool({tx_id}));
  ASSERT_FALSE(b.core.pool_has_tx(tx_id));
  miner->mine(txs);
  ASSERT_TRUE(wait_for([&] { return level_with_ahead(b) && level_with_ahead(c); }))
      << b.core.get_current_blockchain_height() << " " << c.core.get_current_blockchain_height();
  EXPECT_TRUE(logged({"-->>NOTIFY_REQUEST_FLUFFY_MISSING_TX: missing_tx_indices.size()=1"}));
  EXPECT_TRUE(logged({"Received NOTIFY_REQUEST_FLUFFY_MISSING_TX (1 txes)"}));
  EXPECT_TRUE(b.core.get_blockchain().get_db().tx_exists(tx_id));
  EXPECT_TRUE(c.core.get_blockchain().get_db().tx_exists(tx_id));
  EXPECT_FALSE(logged({"Block verification failed"}));
}

}  // namespace
