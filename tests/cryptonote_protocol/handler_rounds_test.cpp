// Blocks of a round network reach the core as whole HTP rounds: the handler
// over a test core whose chain takes rounds only (spans that cut rounds apart,
// fluffy members arriving one by one, rounds found elsewhere). Real nodes on
// rounds are in round_nodes_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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
#include "cryptonote_protocol/sync_samples.h"
#include "logging/log_fixture.h"
#include "p2p/p2p_test_util.h"

namespace {

using p2ptest::decoded;

using cryptonote::block;
using cryptonote::NOTIFY_NEW_FLUFFY_BLOCK;
using cryptonote::NOTIFY_REQUEST_FLUFFY_MISSING_TX;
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

}  // namespace
