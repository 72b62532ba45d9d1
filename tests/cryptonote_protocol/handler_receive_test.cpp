// Receiving block objects and adding downloaded spans: the checks on a
// peer's answer, the queue, the core's batch and who is dropped when a span
// does not fit, over real block and transaction blobs.

#include <functional>
#include <thread>

#include "common/pruning.h"
#include "cryptonote_protocol/blob_text.h"
#include "cryptonote_protocol/handler_fixture.h"
#include "cryptonote_protocol/sync_samples.h"
#include "tesso/hex.h"

namespace {

using namespace synctest;
using cryptonote::block_complete_entry;
using cryptonote::NOTIFY_RESPONSE_GET_OBJECTS;
using verdict = test_core::verdict;

// The core starts with heights 0 to 10, and six sample blocks continue it, so blocks[i] has height
// 11 + i and chain.size() is 11 until something is added. A test prepares a peer with asked(),
// builds the matching reply with answer() and passes it in with deliver(); the result is then read
// from the core's chain, the queue and the endpoint's list of drops.
class SyncReceive : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    core.extend(10);                                    // heights 0..10
    // Linked to the core's last block, so it has to follow extend(). Each sample carries one
    // transaction, which is why the supplement sizes are 1 and a cleared list is a mismatch of 1
    // against 0.
    blocks = maker.chain(core.chain.back(), 11, 6, 1);  // heights 11..16
  }

  // A synchronizing peer that announced heights 10..16 and was asked for `n` blocks from height 11 + first.
  peer& asked(std::size_t first, std::size_t n, std::uint32_t id = 1) {
    peer& p = endpoint.add(id, state::state_synchronizing);
    cryptonote_connection_context& c = p.context;
    c.m_expect_response = NOTIFY_RESPONSE_GET_OBJECTS::ID;
    c.m_last_request_time = now - boost::posix_time::seconds(1);
    // Position 0 of the expected hashes stands for height 10, the block both sides share. Height h
    // is therefore at position h - 10: blocks[0] is at 1 and blocks[1] at 2, which the rows that
    // edit this list depend on.
    c.m_expected_hashes_start = 10;
    c.m_expected_hashes = {core.chain[10]};
    for (const auto& b : blocks) c.m_expected_hashes.push_back(b.id);
    // Blocks inside the span count as requested and those after it as still needed; blocks before
    // it go in neither list. With n = 0 nothing is requested and everything from `first` on is
    // needed.
    for (std::size_t i = first; i < first + n; ++i) c.m_requested_objects.insert(blocks[i].id);
    for (std::size_t i = first + n; i < blocks.size(); ++i) c.m_needed_objects.emplace_back(blocks[i].id, 0);
    c.m_expect_height = 11 + first;
    // This is a count, one more than the top height 16, while m_last_response_height below is a
    // height. A claim of 16 is thus lower than announced but still not below the entry.
    c.m_remote_blockchain_height = 17;
    c.m_last_response_height = 16;
    return p;
  }
  // With the same arguments as asked() this is a reply that passes every check; tests then spoil
  // one thing in it.
  NOTIFY_RESPONSE_GET_OBJECTS::request answer(std::size_t first, std::size_t n) {
    NOTIFY_RESPONSE_GET_OBJECTS::request r{};
    for (std::size_t i = first; i < first + n; ++i) r.blocks.push_back(blocks[i].entry());
    r.current_blockchain_height = 17;
    return r;
  }
  // The message is taken by value, so the caller's copy stays as it was. The handler returns 1 for
  // refused answers as well, so a refusal has to be looked for in the drops, the scores and the
  // log.
  void deliver(peer& p, NOTIFY_RESPONSE_GET_OBJECTS::request r) {
    EXPECT_EQ(handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, r, p.context), 1);
  }
  // The getter gives a const reference; the cast lets a test put spans in the queue directly,
  // without an answer that would first have to pass the checks.
  cryptonote::block_queue& queue() { return const_cast<cryptonote::block_queue&>(handler->get_block_queue()); }
  // Scores are kept by host, so connections from one host share a number. Reading a host that
  // never failed creates its entry with 0.
  unsigned fail_score(const peer& p) { return endpoint.fail_scores[p.context.m_remote_address.host_str()]; }
  bool dropped(const peer& p) {
    return std::count(endpoint.drops.begin(), endpoint.drops.end(), p.context.m_connection_id) != 0;
  }
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == el::Level::Error && r.logger == "net.cn") out.push_back(r.message);
    return out;
  }
  // Cuts everything up to and including the first "] ", so the rest can be compared exactly. The
  // line must contain that separator.
  static std::string without_prefix(const std::string& line) { return line.substr(line.find("] ") + 2); }
  std::vector<std::string> progress_lines() {
    std::vector<std::string> out;
    for (const auto& rec : capture->take())
      if (rec.logger == "global" && rec.message.find("Synced ") != std::string::npos)
        out.push_back(without_prefix(rec.message));
    return out;
  }

  syncsamples::chain_maker maker{11};
  std::vector<syncsamples::sample_block> blocks;
};

TEST_F(SyncReceive, AcceptedSpanReachesTheChainInOneBatch) {
  peer& p = asked(0, 3);
  deliver(p, answer(0, 3));
  // Eleven blocks plus the three delivered. This is an ASSERT because the loop below indexes up to
  // position 13.
  ASSERT_EQ(core.chain.size(), 14u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(core.chain[11 + i], blocks[i].id);
  // A single element of value 3 means that the core was asked once to prepare three blocks, not
  // three times to prepare one.
  EXPECT_EQ(core.prepared, std::vector<std::size_t>{3});
  EXPECT_EQ(core.update_template, (std::vector<bool>{false, false, false}));  // no template per block
  EXPECT_EQ(core.supplement_sizes, (std::vector<std::size_t>{1, 1, 1}));
  // Both counters have to come back to zero: a batch left open or mining left paused would outlast
  // the answer.
  EXPECT_EQ(core.batches_open, 0);
  EXPECT_EQ(core.mine_paused, 0);
  EXPECT_EQ(queue().get_num_filled_spans(), 0u);
  EXPECT_FALSE(dropped(p));
  EXPECT_EQ(p.context.m_last_known_hash, blocks[2].id);
  EXPECT_EQ(core.target_height, 17u);
  // Then the rest is asked for.
  EXPECT_EQ(endpoint.commands(), std::vector<int>{cryptonote::NOTIFY_REQUEST_GET_OBJECTS::ID});
  EXPECT_EQ(p.context.m_expect_response, NOTIFY_RESPONSE_GET_OBJECTS::ID);
  // 14 * 100 / 17 = 82; the estimate needs 120 s of adding before it shows.
  const auto all = lines();
  EXPECT_TRUE(logged(all, "Synced 14/17 (82%, 3 left) (")) << ::testing::PrintToString(all);
  EXPECT_GT(handler->get_avg_block_size(), 500.0);  // the answer's size was recorded
}

TEST_F(SyncReceive, RefusedAnswers) {
  const std::string garbage = "not a block at all";
  syncsamples::sample_block two_inputs = blocks[0];
  two_inputs.b.miner_tx.vin.push_back(cryptonote::txin_gen{11});
  // The blob and id have to be rebuilt after the change to the miner transaction, or the row would
  // send the bytes of the unchanged block.
  syncsamples::chain_maker::seal(two_inputs);
  syncsamples::sample_block relinked = maker.block(hash_of(77), 12, 1);   // announced, but not on blocks[0]
  syncsamples::sample_block skipping = maker.block(blocks[0].id, 13, 1);  // linked, but says height 13
  // Announced at height 0 and also expected there by its row, so neither the id list nor the
  // expected height can be what refuses it.
  syncsamples::sample_block genesis_child = maker.block(hash_of(78), 0, 0);
  // The log names a block by the hash of its raw blob, so the expected text is computed from the
  // blob and not taken from the sample's id.
  const auto hex_id = [](const std::string& blob) {
    return tesso::to_hex::string(tesso::as_byte_span(cryptonote::get_blob_hash(blob)));
  };

  // Each row starts from a valid peer and answer, and `change` breaks one rule in either of them.
  // `line` is the full text of the first error after its prefix, and `score` is what the host is
  // charged; a drop with score 0 costs it nothing.
  struct row {
    const char* what;
    std::function<void(cryptonote_connection_context&, NOTIFY_RESPONSE_GET_OBJECTS::request&)> change;
    std::string line;
    unsigned score;
  };
  const row rows[] = {
      {"not awaited", [](auto& c, auto&) { c.m_expect_response = 0; },
       "Got NOTIFY_RESPONSE_GET_OBJECTS out of the blue, dropping connection", 1},
      {"no blocks", [](auto&, auto& r) { r.blocks.clear(); }, "sent wrong NOTIFY_HAVE_OBJECTS: no blocks", 1},
      {"height below the entry", [](auto&, auto& r) { r.current_blockchain_height = 15; },
       "sent wrong NOTIFY_HAVE_OBJECTS: arg.m_current_blockchain_height=15 < m_last_response_height=16, dropping "
       "connection",
       0},
      {"unparsable", [&](auto&, auto& r) { r.blocks[1].block = garbage; },
       "sent wrong block: failed to parse and validate block: " + cryptonote::blob_text(garbage) +
           ", dropping connection",
       0},
      {"two miner inputs", [&](auto&, auto& r) { r.blocks[0].block = two_inputs.blob; },
       "sent wrong block: block: miner tx does not have exactly one txin_gen input" +
           cryptonote::blob_text(two_inputs.blob) + ", dropping connection",
       0},
      {"id not announced", [](auto& c, auto&) { c.m_expected_hashes[2] = hash_of(5); }, "Sent invalid chain", 0},
      {"broken link",
       [&](auto& c, auto& r) {
         r.blocks[1] = relinked.entry();
         c.m_expected_hashes[2] = relinked.id;
         // The replacement is both announced and requested, and its height 12 is right. Only its
         // parent differs from blocks[0], so only the link check can refuse it.
         c.m_requested_objects.insert(relinked.id);
       },
       "Sent invalid chain", 0},
      {"height gap",
       [&](auto& c, auto& r) {
         r.blocks[1] = skipping.entry();
         // The block claims height 13, and 13 - 10 = 3, so its id goes to position 3. The id then
         // matches the announcement, and what is left to object to is the jump from 11 to 13.
         c.m_expected_hashes[3] = skipping.id;
         c.m_requested_objects.insert(skipping.id);
       },
       "Sent invalid chain", 0},
      {"height 0",
       [&](auto& c, auto& r) {
         r.blocks = {genesis_child.entry()};
         c.m_expected_hashes_start = 0;
         c.m_expected_hashes = {genesis_child.id};
         // The start of the hashes and the expected height both move to 0 to agree with the block,
         // which leaves the height itself as the reason for the refusal.
         c.m_expect_height = 0;
       },
       "Sent invalid chain", 0},
      {"ahead of the request", [](auto& c, auto&) { c.m_expect_height = 10; },
       "sent block ahead of expected height, dropping connection", 0},
      {"not requested", [&](auto& c, auto&) { c.m_requested_objects.erase(blocks[1].id); },
       "sent wrong NOTIFY_RESPONSE_GET_OBJECTS: block with id=" + hex_id(blocks[1].blob) +
           " wasn't requested, dropping connection",
       0},
      {"transaction count", [](auto&, auto& r) { r.blocks[2].txs.clear(); },
       "sent wrong NOTIFY_RESPONSE_GET_OBJECTS: block with id=" + hex_id(blocks[2].blob) +
           ", tx_hashes.size()=1 mismatch with block_complete_entry.m_txs.size()=0, dropping connection",
       0},
      {"one requested block missing", [&](auto& c, auto&) { c.m_requested_objects.insert(blocks[3].id); },
       "returned not all requested objects (context.m_requested_objects.size()=1), dropping connection", 0},
      {"pruned block", [](auto&, auto& r) { r.blocks[0].pruned = true; },
       "returned a pruned block, dropping connection", 0},
      {"weight on a full block", [](auto&, auto& r) { r.blocks[1].block_weight = 300; },
       "returned a block weight for a non pruned block, dropping connection", 0},
      {"pruned transaction", [&](auto&, auto& r) { r.blocks[2].txs[0] = blocks[2].txs[0].pruned_entry(); },
       "returned at least one pruned object which we did not expect, dropping connection", 0},
  };
  std::uint32_t n = 1;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new id for each row gives a new connection on its own host, so the drop and the score of
    // one row cannot show up in the next.
    peer& p = asked(0, 3, n++);
    NOTIFY_RESPONSE_GET_OBJECTS::request a = answer(0, 3);
    r.change(p.context, a);
    // Throws away what was logged so far, so the first error read below belongs to this answer.
    capture->take();
    deliver(p, a);
    const auto lines = errors();
    // Stops here when nothing was logged, since front() of an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(without_prefix(lines.front()), r.line);
    EXPECT_TRUE(dropped(p));
    EXPECT_EQ(fail_score(p), r.score);
    EXPECT_EQ(core.chain.size(), 11u);
    // A refused answer leaves no trace: neither its good blocks nor any part of its span are
    // filed.
    EXPECT_EQ(queue().get_num_filled_spans(), 0u);
  }
  // Only the answers that were awaited count towards the size average.
  EXPECT_GT(handler->get_avg_block_size(), 500.0);
}

TEST_F(SyncReceive, UnawaitedAnswerLeavesTheCountersAlone) {
  peer& p = asked(0, 3);
  // The peer is waiting on a chain entry, so a well-formed objects answer still counts as unasked.
  // It is dropped before its size is recorded, which the unchanged average shows.
  p.context.m_expect_response = cryptonote::NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
  deliver(p, answer(0, 3));
  EXPECT_TRUE(dropped(p));
  EXPECT_EQ(handler->get_avg_block_size(), 500.0);  // no sample: the fallback
}

TEST_F(SyncReceive, LowerHeightClaimCostsAPointAndStillFilesTheSpan) {
  peer& p = asked(0, 3);
  // One point above the value at which this peer is dropped: the lower claim takes it from -1 to
  // -2, and that is enough.
  p.context.m_score = -1;
  NOTIFY_RESPONSE_GET_OBJECTS::request a = answer(0, 3);
  a.current_blockchain_height = 16;  // below the 17 it announced, not below its entry
  deliver(p, a);
  EXPECT_EQ(p.context.m_score, -2);
  EXPECT_TRUE(dropped(p));
  EXPECT_EQ(fail_score(p), 5u);
  // The stored height follows the peer's newest claim even when that goes down.
  EXPECT_EQ(p.context.m_remote_blockchain_height, 16u);
  EXPECT_EQ(core.chain.size(), 14u);  // handling went on to its end
}

TEST_F(SyncReceive, DiscardedDownloadsStayQueued) {
  // With this set the span passes the checks and is filed, but adding never starts, so the core is
  // not asked to prepare anything.
  core.drop_download = true;
  peer& p = asked(0, 3);
  deliver(p, answer(0, 3));
  EXPECT_EQ(queue().get_num_filled_spans(), 1u);
  EXPECT_EQ(core.chain.size(), 11u);
  EXPECT_TRUE(core.prepared.empty());
}

TEST_F(SyncReceive, PrunedSpansWhenThePeerMayServeThem) {
  make_handler(false, 0, true);
  core.compiled_area = true;
  // Stripe 1 of 8, as the second argument is the base 2 logarithm of the number of stripes.
  core.pruning_seed = tools::make_pruning_seed(1, 3);
  for (const bool weighted : {true, false}) {
    SCOPED_TRACE(weighted);
    peer& p = asked(0, 2, weighted ? 1 : 2);
    NOTIFY_RESPONSE_GET_OBJECTS::request a{};
    // The two answers differ only in the weight: 5000 is accepted, while 0 on a pruned block gets
    // the peer dropped.
    for (std::size_t i = 0; i < 2; ++i) a.blocks.push_back(blocks[i].pruned_entry(weighted ? 5000 : 0));
    a.current_blockchain_height = 17;
    core.drop_download = true;  // keep the span where it can be seen
    deliver(p, a);
    EXPECT_EQ(dropped(p), !weighted);
    if (!weighted) {
      EXPECT_EQ(without_prefix(errors().front()),
                "returned at least one pruned block with 0 weight, dropping connection");
    }
  }
  // Counts over both rounds: the span of the weighted peer is still there and the unweighted one
  // was never filed.
  EXPECT_EQ(queue().get_num_filled_spans(), 1u);
}

// ---------------------------------------------------------------------------
// Adding queued spans

TEST_F(SyncReceive, FailedBlocksDropTheirDeliverer) {
  // `change` either edits the answer or sets a verdict in the core, aimed at the second block in
  // both cases, so every row has one good block before the bad one. `score` is only the part added
  // on top of the fixed 6.
  struct row {
    const char* what;
    std::function<void(NOTIFY_RESPONSE_GET_OBJECTS::request&)> change;
    unsigned score;
    const char* line;
  };
  // Made apart from the sample blocks, so blocks[1] does not name it although the number of
  // transactions still matches.
  const syncsamples::sample_tx foreign = maker.tx();
  const row rows[] = {
      {"verification", [&](auto&) { core.verdicts[blocks[1].id] = verdict::fail; }, 1,
       "Block verification failed, dropping connection"},
      {"bad proof of work", [&](auto&) { core.verdicts[blocks[1].id] = verdict::fail_bad_pow; }, 10,
       "Block verification failed, dropping connection"},
      {"orphaned", [&](auto&) { core.verdicts[blocks[1].id] = verdict::orphan; }, 1,
       "Block received at sync phase was marked as orphaned, dropping connection"},
      {"transactions", [&](auto& r) { r.blocks[1].txs[0] = foreign.full_entry(); }, 0,
       "transaction parsing failed for 1 or more txs in NOTIFY_RESPONSE_GET_OBJECTS,dropping connections"},
  };
  std::uint32_t n = 1;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The previous row left its good first block on the chain. Without the cut the new span would
    // start with a block the core already has.
    core.chain.resize(11);
    // Must come before r.change(), which is where a row sets its own verdict.
    core.verdicts.clear();
    endpoint.fail_scores.clear();
    peer& p = asked(0, 3, n++);
    NOTIFY_RESPONSE_GET_OBJECTS::request a = answer(0, 3);
    r.change(a);
    capture->take();
    deliver(p, a);
    EXPECT_EQ(core.chain.size(), 12u);  // the block before the bad one stays
    EXPECT_TRUE(dropped(p));
    // Its host: 5 for the host, 1 for the connection, then the block's own score.
    EXPECT_EQ(fail_score(p), 6 + r.score);
    EXPECT_TRUE(logged(lines(), r.line));
    EXPECT_EQ(queue().get_num_filled_spans(), 0u);
    // The failure path has to close the batch and resume mining just as the successful one does.
    EXPECT_EQ(core.batches_open, 0);
    EXPECT_EQ(core.mine_paused, 0);
  }
}

TEST_F(SyncReceive, LocalPeersAreNotDroppedForAnotherLocalPeersBlock) {
  peer& bad = asked(0, 3, 1);
  peer& other = endpoint.add(2, state::state_normal);
  bad.context.m_remote_address = tesso::net_utils::ipv4_network_address{0x0100007f, 30001};
  other.context.m_remote_address = tesso::net_utils::ipv4_network_address{0x0100007f, 30002};
  core.verdicts[blocks[0].id] = verdict::fail_bad_pow;
  deliver(bad, answer(0, 3));
  EXPECT_TRUE(dropped(bad));
  EXPECT_FALSE(dropped(other));

  core.verdicts.clear();
  // The second half repeats the case for the other way an add can fail, before any block is
  // handled. It needs a new peer because the first one has been dropped.
  core.prepare_fails = true;
  peer& again = asked(0, 3, 3);
  again.context.m_remote_address = tesso::net_utils::ipv4_network_address{0x0100007f, 30003};
  deliver(again, answer(0, 3));
  EXPECT_TRUE(logged(lines(), "Failure in prepare_handle_incoming_blocks"));
  EXPECT_TRUE(dropped(again));
  EXPECT_FALSE(dropped(other));
}

TEST_F(SyncReceive, PrepareFailureDropsTheWholeHost) {
  core.prepare_fails = true;
  peer& p = asked(0, 3, 1);
  peer& same_host = endpoint.add(2, state::state_normal);
  // Takes the address of the first peer with another port, which makes this a second connection of
  // the same host. It delivered nothing and is dropped all the same.
  same_host.context.m_remote_address = tesso::net_utils::ipv4_network_address{
      p.context.m_remote_address.template as<tesso::net_utils::ipv4_network_address>().ip(), 28080};
  peer& elsewhere = endpoint.add(3, state::state_normal);
  deliver(p, answer(0, 3));
  EXPECT_TRUE(dropped(p));
  EXPECT_TRUE(dropped(same_host));
  EXPECT_FALSE(dropped(elsewhere));
  // The host is charged once and each of its two connections once: 5 + 1 + 1 = 7.
  EXPECT_EQ(fail_score(p), 7u);  // 5 and 1 per connection
  EXPECT_EQ(core.chain.size(), 11u);
}

TEST_F(SyncReceive, StoppingKeepsTheSpanAndRequestsNothing) {
  peer& p = asked(0, 3);
  // The hook runs before each block with the number already handled. Stopping at 0 still lets the
  // first block finish, so the chain grows to 12; the other two are not handled and the span is
  // not removed.
  core.before_block = [&](std::size_t handled) {
    if (handled == 0) handler->stop();
  };
  endpoint.sent.clear();
  deliver(p, answer(0, 3));
  EXPECT_EQ(core.chain.size(), 12u);
  EXPECT_EQ(queue().get_num_filled_spans(), 1u);
  EXPECT_EQ(core.batches_open, 0);
  EXPECT_EQ(core.mine_paused, 0);
  EXPECT_TRUE(endpoint.sent.empty());
  EXPECT_FALSE(dropped(p));
}

TEST_F(SyncReceive, ABusyAdderSendsTheOtherConnectionBackToDownload) {
  peer& adder = asked(0, 3, 1);
  peer& other = asked(3, 3, 2);
  std::vector<std::string> seen;
  core.before_block = [&](std::size_t handled) {
    if (handled != 0) return;
    // The second attempt has to come from another thread while the first one is inside its batch
    // and holds the lock. The join ensures that it has given up before the adder goes on, and the
    // log is read at that point.
    std::thread t([&] { handler->try_add_next_blocks(other.context); });
    t.join();
    seen = lines();
  };
  deliver(adder, answer(0, 3));
  EXPECT_TRUE(logged(seen, "Failed to lock m_sync_lock, going back to download"));
  // Still only one batch, so the second connection added nothing.
  EXPECT_EQ(core.prepared, std::vector<std::size_t>{3});
  EXPECT_EQ(core.chain.size(), 14u);
}

TEST_F(SyncReceive, QueuedSpansThatDoNotFitTheChain) {
  // Nothing is requested from this peer; it only serves as the owner of spans that are queued by
  // hand.
  peer& p = asked(0, 0);
  const auto entries = [&](std::size_t first, std::size_t n) {
    std::vector<block_complete_entry> out;
    for (std::size_t i = first; i < first + n; ++i) out.push_back(blocks[i].entry());
    return out;
  };

  // Already in the chain: removed and counted as old, nothing handed to the core.
  core.chain.push_back(blocks[0].id);
  core.chain.push_back(blocks[1].id);
  queue().add_blocks(11, entries(0, 2), p.context.m_connection_id, p.context.m_remote_address, 1.f, 100);
  handler->try_add_next_blocks(p.context);
  // The height in the message is the chain's size: heights 0 to 12 make 13, and the span ends at
  // 12.
  EXPECT_TRUE(logged(lines(), "These are old blocks, ignoring: blocks 11 - 12, blockchain height 13"));
  EXPECT_EQ(queue().get_num_filled_spans(), 0u);
  EXPECT_TRUE(core.prepared.empty());
  core.chain.resize(11);

  // Ahead of the chain with an unknown parent, from an unstriped peer: kept for later.
  queue().add_blocks(13, entries(2, 2), p.context.m_connection_id, p.context.m_remote_address, 1.f, 100);
  // The span starts at 13 while the chain ends at 10, and its parent blocks[1] is not on the
  // chain.
  handler->try_add_next_blocks(p.context);
  EXPECT_TRUE(logged(lines(), "but peer does not have that block - back to download"));
  EXPECT_EQ(queue().get_num_filled_spans(), 1u);

  // The same from a peer on a far stripe: dropped with its spans.
  const std::uint32_t wanted = tools::get_pruning_stripe(11, 500000000, 3);
  // Picks the stripe four places from the wanted one, wrapped to 1 to 8: stripe 1 gives 5 and
  // stripe 8 gives 4. The span queued in the step before is used again; only the peer's seed has
  // changed.
  p.context.m_pruning_seed = tools::make_pruning_seed(1 + (wanted + 3) % 8, 3);
  endpoint.drops.clear();
  handler->try_add_next_blocks(p.context);
  EXPECT_TRUE(logged(lines(), "but peer does not have that block - dropping connection"));
  EXPECT_EQ(endpoint.drops, std::vector<boost::uuids::uuid>{p.context.m_connection_id});
  // Dropped without a charge to its host, unlike a peer whose block fails.
  EXPECT_EQ(fail_score(p), 0u);
  EXPECT_EQ(queue().get_num_filled_spans(), 0u);

  // At the chain's top with a parent nobody knows: the peer's ids are asked for again.
  peer& q = asked(0, 0, 2);
  // A marker id: if it is no longer at the front afterwards, the old list was thrown away.
  q.context.m_needed_objects = {{hash_of(9), 0}};
  q.context.m_last_response_height = 16;
  const syncsamples::sample_block stray = maker.block(hash_of(79), 11, 0);
  queue().add_blocks(11, {stray.entry()}, q.context.m_connection_id, q.context.m_remote_address, 1.f, 100);
  handler->try_add_next_blocks(q.context);
  EXPECT_TRUE(logged(lines(), "Got block with unknown parent which was not requested - querying block hashes"));
  EXPECT_EQ(queue().get_num_filled_spans(), 0u);
  EXPECT_TRUE(q.context.m_needed_objects.empty() || q.context.m_needed_objects.front().first != hash_of(9));
  // Holds for the whole test: none of the four spans got as far as a batch.
  EXPECT_TRUE(core.prepared.empty());
}

TEST_F(SyncReceive, ProgressLine) {
  el::Loggers::setCategories("net.cn:DEBUG,global:INFO,sync-info:WARNING", true);
  struct row {
    std::uint64_t target;
    std::size_t count;
    const char* line;
  };
  // The percentage is cut, not rounded: 17 * 100 / 1000 is 1.7 and shows as 1. At the target the
  // bracket is left out.
  const row rows[] = {
      {17, 3, "Synced 14/17 (82%, 3 left)"}, {14, 3, "Synced 14/14"}, {1000, 6, "Synced 17/1000 (1%, 983 left)"}};
  std::uint32_t n = 1;
  // Delivers the asked span [first, first + count) of a chain `target` high; returns the progress lines logged.
  const auto sync_span = [&](std::size_t first, std::size_t count, std::uint64_t target) {
    peer& p = asked(first, count, n++);
    NOTIFY_RESPONSE_GET_OBJECTS::request a = answer(first, count);
    a.current_blockchain_height = target;
    p.context.m_remote_blockchain_height = target;
    // Targets such as 14 and 13 lie below the usual 16, and an answer claiming less than the
    // entry's height would be refused before adding anything.
    p.context.m_last_response_height = 0;
    // Set directly so that it can also go down between calls, as from 17 to 14.
    core.target_height = target;
    capture->take();
    deliver(p, a);
    return progress_lines();
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    core.chain.resize(11);
    EXPECT_EQ(sync_span(0, r.count, r.target), std::vector<std::string>{r.line});
  }

  // The rate is the blocks added since the previous line over the time since it. A line without time since keeps
  // the window open; the line at the target closes it, so the next sync's first line has no rate.
  struct step {
    std::size_t first, count;
    int advance_ms;
    std::uint64_t target;
    const char* line;
  };
  // Second step: one block in 0.5 s gives 2.0. The third has no time since the line before, so its
  // block is carried over, and the fourth shows (1 + 2) blocks in 1 s as 3.0. The last step adds
  // four blocks after a full second and still has no rate, because the step before it reached its
  // target.
  const step steps[] = {
      {0, 2, 0, 1000, "Synced 13/1000 (1%, 987 left)"},
      {2, 1, 500, 1000, "Synced 14/1000 (1%, 986 left, 2.0 blocks/sec)"},
      {3, 1, 0, 1000, "Synced 15/1000 (1%, 985 left)"},
      {4, 2, 1000, 1000, "Synced 17/1000 (1%, 983 left, 3.0 blocks/sec)"},
      {0, 2, 1000, 13, "Synced 13/13"},
      {2, 4, 1000, 1000, "Synced 17/1000 (1%, 983 left)"},
  };
  core.chain.resize(11);
  for (const step& st : steps) {
    SCOPED_TRACE(st.line);
    // Only steps that begin with the first sample start from a fresh chain. The others build on
    // the step before, so the table's order matters.
    if (st.first == 0) core.chain.resize(11);
    // Moves the fixture's clock instead of sleeping, and does so before the delivery, whose
    // progress line is measured against it.
    now += boost::posix_time::milliseconds(st.advance_ms);
    const std::vector<std::string> logged = sync_span(st.first, st.count, st.target);
    ASSERT_EQ(core.chain.size(), 11 + st.first + st.count);
    EXPECT_EQ(logged, std::vector<std::string>{st.line});
  }
}

}  // namespace
