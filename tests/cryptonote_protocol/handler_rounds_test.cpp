// Blocks of a round network reach the core as whole HTP rounds: first the
// handler over a test core whose chain takes rounds only (spans that cut
// rounds apart, fluffy members arriving one by one, rounds found elsewhere),
// then real nodes on 127.0.0.1 over real LMDB stores: a fresh node downloads a
// chain of mined rounds, and a round appended on one node, with a transaction
// first relayed to the pools, reaches the others, one of them asking for the
// transaction it lacks.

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
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/zeld_htp.h"
#include "cryptonote_core/zeld_htp_detail.h"
#include "cryptonote_protocol/cryptonote_protocol_handler.h"
#include "cryptonote_protocol/cryptonote_protocol_handler.inl"
#include "cryptonote_protocol/cryptonote_protocol_handler_receive.inl"
#include "cryptonote_protocol/cryptonote_protocol_handler_relay.inl"
#include "cryptonote_protocol/handler_fixture.h"
#include "cryptonote_protocol/node_chain.h"
#include "cryptonote_protocol/sync_samples.h"
#include "cryptonote_protocol/sync_node.h"
#include "helpers/temp_dir.h"
#include "helpers/tx_builder.h"
#include "logging/log_fixture.h"
#include "p2p/p2p_test_util.h"
#include "ringct/rctOps.h"

namespace {

using cryptonote::block;
using cryptonote::NOTIFY_NEW_FLUFFY_BLOCK;
using cryptonote::NOTIFY_REQUEST_FLUFFY_MISSING_TX;
using synctest::node;
using synctest::peer;
using synctest::state;

// ---------------------------------------------------------------------------
// The handler over a test core

// The test core on a round network: its chain takes complete rounds only,
// each on the top block with the last member's transactions at hand.
struct round_core : synctest::test_core {
  struct round_chain {
    round_core& core;
    std::vector<std::vector<crypto::hash>> rounds;
    std::vector<std::size_t> supplied;  // transactions handed over with each round
    bool refuse = false;
    std::vector<std::function<void(std::uint64_t, tesso::span<const block>)>> notifiers;

    bool append_zeld_round(const std::vector<block>& round, cryptonote::pool_supplement s) {
      if (refuse || round.size() < 2 || round.front().prev_id != core.chain.back()) return false;
      for (const crypto::hash& tx : round.back().tx_hashes)
        if (!s.txs_by_id.count(tx) && !core.pool.count(tx)) return false;
      const std::uint64_t height = core.chain.size();
      std::vector<crypto::hash> ids;
      for (const block& b : round) ids.push_back(cryptonote::get_block_hash(b));
      core.chain.insert(core.chain.end(), ids.begin(), ids.end());
      rounds.push_back(ids);
      supplied.push_back(s.txs_by_id.size());
      for (auto& n : notifiers) n(height, tesso::span<const block>(round.data(), round.size()));
      return true;
    }
    void add_block_notify(std::function<void(std::uint64_t, tesso::span<const block>)> f) {
      notifiers.push_back(std::move(f));
    }
  };
  round_chain blockchain{*this, {}, {}, false, {}};
  round_chain& get_blockchain() { return blockchain; }
};

using round_handler_t = cryptonote::t_cryptonote_protocol_handler<round_core>;

// A two-lane round on `prev` at `height`, tagged (its proofs are not checked
// here), the last member naming `txs` transactions.
std::vector<syncsamples::sample_block> round_of(syncsamples::chain_maker& maker, const crypto::hash& prev,
                                                std::uint64_t height, std::size_t txs = 0) {
  std::vector<syncsamples::sample_block> members{maker.block(prev, height, 0), maker.block(prev, height + 1, txs)};
  std::vector<block> blocks;
  for (auto& m : members) {
    m.b.nonce = 0;
    m.b.timestamp = 1700000000;
    blocks.push_back(m.b);
  }
  cryptonote::zeld_htp::detail::Round round;
  round.lane_mask = 3;
  round.proofs[0] = round.proofs[1] = cryptonote::zeld_htp::detail::Proof{1700000000, 0, 0};
  if (!cryptonote::zeld_htp::detail::attach_mining_proofs(blocks, round)) throw std::runtime_error("no tags");
  for (std::size_t k = 0; k < members.size(); ++k) {
    members[k].b = blocks[k];
    syncsamples::chain_maker::seal(members[k]);
  }
  return members;
}

template <class Message>
typename Message::request decoded(const std::string& body) {
  typename Message::request r{};
  EXPECT_TRUE(p2ptest::from_binary(r, body));
  return r;
}

class RoundHandler : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("net.cn:DEBUG,net.p2p.msg:INFO,global:INFO", true);
    // Synchronised from the start, as an offline handler is.
    handler = std::make_unique<round_handler_t>(core, &endpoint, true);
    ASSERT_TRUE(handler->init(synctest::handler_options()));
    core.extend(10);  // heights 0..10
    crypto::hash prev = core.chain.back();
    for (std::uint64_t h = 11; h < 17; h += 2) {
      auto r = round_of(maker, prev, h);
      prev = r.back().id;
      blocks.insert(blocks.end(), r.begin(), r.end());
    }
    capture->take();
  }
  std::vector<std::string> lines() { return synctest::taken_lines(*capture); }
  static bool has(const std::vector<std::string>& all, const std::string& text) {
    return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  cryptonote::block_queue& queue() { return const_cast<cryptonote::block_queue&>(handler->get_block_queue()); }
  // A peer that announced heights up to 16, as one that delivered a span.
  peer& delivering(std::uint32_t n) {
    peer& p = endpoint.add(n, state::state_synchronizing);
    p.context.m_remote_blockchain_height = 17;
    p.context.m_last_response_height = 16;
    return p;
  }
  void file_span(peer& p, std::size_t first, std::size_t n) {
    std::vector<cryptonote::block_complete_entry> entries;
    for (std::size_t i = first; i < first + n; ++i) entries.push_back(blocks[i].entry());
    queue().add_blocks(11 + first, entries, p.context.m_connection_id, p.context.m_remote_address, 1.f, 100);
  }
  std::vector<crypto::hash> ids(std::size_t first, std::size_t n) const {
    std::vector<crypto::hash> out;
    for (std::size_t i = first; i < first + n; ++i) out.push_back(blocks[i].id);
    return out;
  }
  void fluffy(peer& p, const syncsamples::sample_block& b, bool with_txs = false) {
    NOTIFY_NEW_FLUFFY_BLOCK::request arg{};
    arg.b.block = b.blob;
    if (with_txs)
      for (const auto& t : b.txs) arg.b.txs.push_back(t.full_entry());
    arg.current_blockchain_height = 40;
    EXPECT_EQ(handler->handle_notify_new_fluffy_block(NOTIFY_NEW_FLUFFY_BLOCK::ID, arg, p.context), 1);
  }
  unsigned fail_score(const peer& p) { return endpoint.fail_scores[p.context.m_remote_address.host_str()]; }
  bool dropped(const peer& p) {
    return std::count(endpoint.drops.begin(), endpoint.drops.end(), p.context.m_connection_id) != 0;
  }
  std::vector<std::string> relayed_blocks() {
    std::vector<std::string> out;
    for (const auto& r : endpoint.relayed)
      if (r.command == NOTIFY_NEW_FLUFFY_BLOCK::ID) out.push_back(decoded<NOTIFY_NEW_FLUFFY_BLOCK>(r.body).b.block);
    return out;
  }

  round_core core;
  synctest::recording_endpoint endpoint;
  std::unique_ptr<round_handler_t> handler;
  syncsamples::chain_maker maker{23};
  std::vector<syncsamples::sample_block> blocks;  // three rounds, heights 11..16
};

TEST_F(RoundHandler, SpansThatCutRoundsApartAddWholeRounds) {
  core.target_height = 17;
  peer& p = delivering(1);
  peer& q = delivering(2);
  // 11..13 ends with the first member of the second round: the first round
  // goes in and the span waits, queued, for the rest.
  file_span(p, 0, 3);
  handler->try_add_next_blocks(p.context);
  EXPECT_EQ(core.blockchain.rounds, std::vector<std::vector<crypto::hash>>{ids(0, 2)});
  EXPECT_EQ(queue().get_num_filled_spans(), 1u);
  EXPECT_TRUE(has(lines(), "waits for the rest of its last round"));

  file_span(q, 3, 3);
  handler->try_add_next_blocks(q.context);
  EXPECT_EQ(core.blockchain.rounds, (std::vector<std::vector<crypto::hash>>{ids(0, 2), ids(2, 2), ids(4, 2)}));
  EXPECT_EQ(core.chain.size(), 17u);
  EXPECT_EQ(queue().get_num_filled_spans(), 0u);
  EXPECT_TRUE(has(lines(), "Synced 17/17"));
  // No member went through the per-block batch, and nobody was punished.
  EXPECT_TRUE(core.prepared.empty());
  EXPECT_TRUE(endpoint.drops.empty());
  EXPECT_EQ(core.mine_paused, 0);
}

TEST_F(RoundHandler, SpansThatCannotBeAddedDropTheirDeliverer) {
  struct row {
    const char* what;
    std::function<void()> change;
    unsigned score;
  };
  const row rows[] = {
      {"round refused", [&] { core.blockchain.refuse = true; }, 1},
      {"the announced chain ends inside a round",
       [&] {
         core.blockchain.refuse = false;
         core.target_height = 14;
       },
       1},
      {"a block without a member tag",
       [&] {
         core.target_height = 0;
         blocks[3] = maker.block(blocks[2].id, 14, 0);
         blocks[4].b.prev_id = blocks[3].id;
         syncsamples::chain_maker::seal(blocks[4]);
       },
       10},
  };
  std::uint32_t n = 1;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    r.change();
    endpoint.fail_scores.clear();
    core.chain.resize(11);
    peer& p = delivering(n++);
    file_span(p, 0, core.target_height == 14 ? 3 : 6);
    handler->try_add_next_blocks(p.context);
    EXPECT_TRUE(dropped(p));
    // 5 for the host, 1 for the connection, then the span's own score.
    EXPECT_EQ(fail_score(p), 6 + r.score);
    EXPECT_EQ(queue().get_num_filled_spans(), 0u);
    EXPECT_EQ(core.mine_paused, 0);
  }
}

TEST_F(RoundHandler, FluffyMembersWaitForTheirRoundAndMissingTransactionsAreAsked) {
  peer& sender = endpoint.add(1);
  endpoint.add(2);
  core.chain.resize(11);
  auto round = round_of(maker, core.chain.back(), 11, 1);

  fluffy(sender, round[0]);
  EXPECT_TRUE(core.blockchain.rounds.empty());
  EXPECT_TRUE(endpoint.relayed.empty());

  // The last member comes without its transaction, which we do not have.
  fluffy(sender, round[1]);
  EXPECT_TRUE(core.blockchain.rounds.empty());
  ASSERT_EQ(endpoint.sent.size(), 1u);
  ASSERT_EQ(endpoint.sent[0].command, NOTIFY_REQUEST_FLUFFY_MISSING_TX::ID);
  const auto ask = decoded<NOTIFY_REQUEST_FLUFFY_MISSING_TX>(endpoint.sent[0].body);
  EXPECT_EQ(ask.block_hash, round[1].id);
  EXPECT_EQ(ask.missing_tx_indices, std::vector<std::uint64_t>{0});

  // The answer brings it: the round goes in whole and both members go on.
  fluffy(sender, round[1], true);
  ASSERT_EQ(core.blockchain.rounds.size(), 1u);
  EXPECT_EQ(core.blockchain.rounds[0], (std::vector<crypto::hash>{round[0].id, round[1].id}));
  EXPECT_EQ(core.blockchain.supplied[0], 1u);
  EXPECT_EQ(relayed_blocks(), (std::vector<std::string>{round[0].blob, round[1].blob}));
  for (const auto& r : endpoint.relayed)
    for (const auto& to : r.to) EXPECT_NE(to.second, sender.context.m_connection_id);
  // Its chain notice does not relay it a second time; later copies are ignored.
  handler->on_idle();
  fluffy(endpoint.add(3), round[0]);
  EXPECT_EQ(relayed_blocks().size(), 2u);
  EXPECT_TRUE(endpoint.drops.empty());
  EXPECT_EQ(core.mine_paused, 0);
}

TEST_F(RoundHandler, MembersFromDifferentPeersOutOfOrderStillMakeTheRound) {
  peer& late = endpoint.add(1);
  peer& early = endpoint.add(2);
  core.chain.resize(11);
  fluffy(early, blocks[1]);
  EXPECT_TRUE(core.blockchain.rounds.empty());
  fluffy(late, blocks[0]);
  EXPECT_EQ(core.blockchain.rounds, std::vector<std::vector<crypto::hash>>{ids(0, 2)});
  EXPECT_TRUE(endpoint.drops.empty());
}

TEST_F(RoundHandler, RefusedFluffyRoundDropsTheSender) {
  peer& sender = endpoint.add(1);
  core.chain.resize(11);
  core.blockchain.refuse = true;
  fluffy(sender, blocks[0]);
  fluffy(sender, blocks[1]);
  EXPECT_TRUE(has(lines(), "Block verification failed, dropping connection"));
  EXPECT_TRUE(dropped(sender));
  EXPECT_EQ(fail_score(sender), 1u);
  EXPECT_TRUE(endpoint.relayed.empty());
}

TEST_F(RoundHandler, RoundTakenElsewhereIsRelayedFromTheIdleLoop) {
  endpoint.add(1);
  core.chain.resize(11);
  const std::vector<block> round{blocks[0].b, blocks[1].b};
  // The chain's notice of one member alone, sent while the round is written, is no round.
  for (auto& n : core.blockchain.notifiers) n(11, tesso::span<const block>(round.data(), 1));
  handler->on_idle();
  EXPECT_TRUE(endpoint.relayed.empty());
  ASSERT_TRUE(core.blockchain.append_zeld_round(round, {}));
  EXPECT_TRUE(endpoint.relayed.empty());  // not under the chain's locks
  handler->on_idle();
  EXPECT_EQ(relayed_blocks(), (std::vector<std::string>{blocks[0].blob, blocks[1].blob}));
  EXPECT_EQ(decoded<NOTIFY_NEW_FLUFFY_BLOCK>(endpoint.relayed[1].body).current_blockchain_height, 13u);

  // Not while the node is still syncing, and not once the handler is gone.
  round_handler_t syncing(core, &endpoint, false);
  ASSERT_TRUE(syncing.init(synctest::handler_options()));
  const std::vector<block> next{blocks[2].b, blocks[3].b};
  handler.reset();
  ASSERT_TRUE(core.blockchain.append_zeld_round(next, {}));
  syncing.on_idle();
  EXPECT_EQ(relayed_blocks().size(), 2u);
}

// ---------------------------------------------------------------------------
// Real nodes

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
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
      for (const auto& r : capture->take()) seen.push_back(r.message);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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
