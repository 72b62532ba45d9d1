// Serving block objects and chains, checking chain entries and scheduling
// block requests, over a test core, the real block queue and a recording
// endpoint; answers are decoded from the bytes the handler sent.

#include <functional>
#include <future>
#include <thread>

#include "cryptonote_protocol/handler_fixture.h"

namespace {

using namespace synctest;
using cryptonote::NOTIFY_REQUEST_CHAIN;
using cryptonote::NOTIFY_REQUEST_GET_OBJECTS;
using cryptonote::NOTIFY_RESPONSE_CHAIN_ENTRY;
using cryptonote::NOTIFY_RESPONSE_GET_OBJECTS;

struct stored_body {
  tesso::serialization::portable_storage storage;
  std::set<std::string> keys() {
    std::set<std::string> out;
    for (const auto& [name, entry] : storage.root().m_named_entries) out.insert(name);
    return out;
  }
};

std::unique_ptr<stored_body> load_body(const std::string& body) {
  auto d = std::make_unique<stored_body>();
  EXPECT_TRUE(d->storage.load_from_binary(tesso::strspan(body)));
  return d;
}

template <class Message>
typename Message::request load_message(const std::string& body) {
  typename Message::request r{};
  tesso::serialization::portable_storage storage;
  EXPECT_TRUE(storage.load_from_binary(tesso::strspan(body)));
  EXPECT_TRUE(r.load(storage));
  return r;
}

std::vector<crypto::hash> fresh_ids(std::size_t n, std::uint64_t base = 5000000) {
  std::vector<crypto::hash> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(hash_of(base + i));
  return out;
}

class SyncRequests : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    core.extend(10);  // heights 0..10, chain height 11
  }
  // A synchronizing peer awaiting the chain entry it was asked for at chain height 11.
  peer& awaiting_entry(std::uint32_t n = 1) {
    peer& p = endpoint.add(n, state::state_synchronizing);
    p.context.m_expect_response = NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
    p.context.m_expect_height = core.chain.size();
    p.context.m_last_request_time = now;
    return p;
  }
  // Starts at our top block (height 10) and goes on with `n_new` blocks we lack.
  NOTIFY_RESPONSE_CHAIN_ENTRY::request entry(std::size_t n_new) {
    NOTIFY_RESPONSE_CHAIN_ENTRY::request e{};
    e.start_height = 10;
    e.m_block_ids.push_back(core.chain[10]);
    for (const crypto::hash& id : fresh_ids(n_new)) e.m_block_ids.push_back(id);
    e.total_height = e.start_height + e.m_block_ids.size();
    return e;
  }
  unsigned fail_score(const peer& p) { return endpoint.fail_scores[p.context.m_remote_address.host_str()]; }
};

// ---------------------------------------------------------------------------
// Serving block objects

TEST_F(SyncRequests, AtMostOneHundredIdsAreServed) {
  for (const auto& [count, served] : std::vector<std::pair<std::size_t, bool>>{{100, true}, {101, false}}) {
    SCOPED_TRACE(count);
    endpoint.sent.clear();
    endpoint.drops.clear();
    peer& p = endpoint.add(static_cast<std::uint32_t>(count));
    NOTIFY_REQUEST_GET_OBJECTS::request req{};
    req.blocks = fresh_ids(count);
    EXPECT_EQ(handler->handle_request_get_objects(2003, req, p.context), 1);
    const auto all = lines();
    if (served) {
      EXPECT_EQ(endpoint.commands(), std::vector<int>{2004});
      EXPECT_TRUE(endpoint.drops.empty());
      EXPECT_EQ(p.context.m_last_request_time.load(), now);
    } else {
      EXPECT_TRUE(endpoint.sent.empty());
      EXPECT_EQ(endpoint.drops.size(), 1u);
      EXPECT_EQ(fail_score(p), 0u);
      EXPECT_TRUE(logged(all, "Requested objects count is too big (101) expected not more then 100"));
    }
  }
}

TEST_F(SyncRequests, UnknownIdsComeBackInRequestOrderWithoutABlocksKey) {
  peer& p = endpoint.add(1);
  NOTIFY_REQUEST_GET_OBJECTS::request req{};
  req.blocks = {hash_of(77), hash_of(11), hash_of(99)};
  handler->handle_request_get_objects(2003, req, p.context);
  ASSERT_EQ(endpoint.sent.size(), 1u);
  EXPECT_EQ(load_body(endpoint.sent[0].body)->keys(),
            (std::set<std::string>{"current_blockchain_height", "missed_ids"}));
  const auto rsp = load_message<NOTIFY_RESPONSE_GET_OBJECTS>(endpoint.sent[0].body);
  EXPECT_EQ(rsp.missed_ids, req.blocks);
  EXPECT_EQ(rsp.current_blockchain_height, 11u);
  const auto all = lines();
  EXPECT_TRUE(logged(all, "Received NOTIFY_REQUEST_GET_OBJECTS (3 blocks)"));
  EXPECT_TRUE(logged(all,
                     "-->>NOTIFY_RESPONSE_GET_OBJECTS: blocks.size()=0, rsp.m_current_blockchain_height=11, "
                     "missed_ids.size()=3"));
}

TEST_F(SyncRequests, PruneDecidesWhetherEntriesCarryTheirWeight) {
  for (const bool prune : {false, true}) {
    SCOPED_TRACE(prune);
    endpoint.sent.clear();
    peer& p = endpoint.add(prune ? 2 : 1);
    NOTIFY_REQUEST_GET_OBJECTS::request req{};
    req.blocks = {core.chain[3], core.chain[4]};
    req.prune = prune;
    handler->handle_request_get_objects(2003, req, p.context);
    ASSERT_EQ(endpoint.sent.size(), 1u);
    EXPECT_EQ(load_body(endpoint.sent[0].body)->keys(), (std::set<std::string>{"blocks", "current_blockchain_height"}));
    const auto rsp = load_message<NOTIFY_RESPONSE_GET_OBJECTS>(endpoint.sent[0].body);
    ASSERT_EQ(rsp.blocks.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(rsp.blocks[i].pruned, prune);
      EXPECT_EQ(rsp.blocks[i].block_weight, prune ? 1003 + i : 0);
      EXPECT_EQ(rsp.blocks[i].block, "block" + std::to_string(3 + i));
    }
  }
}

TEST_F(SyncRequests, RaggedIdStringReadsAsAnEmptyRequestAnsweredWithTheHeight) {
  tesso::serialization::portable_storage storage;
  storage.set_value("blocks", std::string(33, 'x'), nullptr);
  tesso::byte_slice bytes;
  ASSERT_TRUE(storage.store_to_binary(bytes));
  NOTIFY_REQUEST_GET_OBJECTS::request req{};
  tesso::serialization::portable_storage in;
  ASSERT_TRUE(in.load_from_binary({bytes.data(), bytes.size()}));
  req.load(in);
  EXPECT_TRUE(req.blocks.empty());
  peer& p = endpoint.add(1);
  handler->handle_request_get_objects(2003, req, p.context);
  ASSERT_EQ(endpoint.sent.size(), 1u);
  EXPECT_EQ(load_body(endpoint.sent[0].body)->keys(), std::set<std::string>{"current_blockchain_height"});
}

TEST_F(SyncRequests, ServingRefusalsDropWithScoreZeroAndSendNothing) {
  peer& early = endpoint.add(1, state::state_before_handshake);
  NOTIFY_REQUEST_GET_OBJECTS::request req{};
  req.blocks = {core.chain[1]};
  handler->handle_request_get_objects(2003, req, early.context);
  EXPECT_TRUE(logged(lines(), "Requested objects before handshake, dropping connection"));

  core.get_objects = [](auto&, auto&) { return false; };
  peer& p = endpoint.add(2);
  handler->handle_request_get_objects(2003, req, p.context);
  EXPECT_TRUE(logged(lines(), "failed to handle request NOTIFY_REQUEST_GET_OBJECTS, dropping connection"));
  EXPECT_TRUE(endpoint.sent.empty());
  EXPECT_EQ(endpoint.drops.size(), 2u);
  EXPECT_TRUE(endpoint.fail_scores.empty());
}

// ---------------------------------------------------------------------------
// Serving chains

TEST_F(SyncRequests, ChainAnswerCarriesTheBlockAfterTheCommonOne) {
  peer& p = endpoint.add(1);
  NOTIFY_REQUEST_CHAIN::request req{};
  req.block_ids = {core.chain[8], core.chain[0]};
  handler->handle_request_chain(2006, req, p.context);
  ASSERT_EQ(endpoint.commands(), std::vector<int>{2007});
  const auto e = load_message<NOTIFY_RESPONSE_CHAIN_ENTRY>(endpoint.sent[0].body);
  EXPECT_EQ(e.start_height, 8u);
  EXPECT_EQ(e.total_height, 11u);
  EXPECT_EQ(e.m_block_ids, (std::vector<crypto::hash>{core.chain[8], core.chain[9], core.chain[10]}));
  cryptonote::block nine{};
  nine.timestamp = 9;
  EXPECT_EQ(e.first_block, cryptonote::block_to_blob(nine));
  const auto all = lines();
  EXPECT_TRUE(logged(all, "Received NOTIFY_REQUEST_CHAIN (2 blocks"));
  EXPECT_TRUE(logged(all,
                     "-->>NOTIFY_RESPONSE_CHAIN_ENTRY: m_start_height=8, m_total_height=11, "
                     "m_block_ids.size()=3"));
}

TEST_F(SyncRequests, ChainAnswerWithOneIdHasAnEmptyFirstBlock) {
  peer& p = endpoint.add(1);
  NOTIFY_REQUEST_CHAIN::request req{};
  req.block_ids = {core.chain[10], core.chain[0]};
  handler->handle_request_chain(2006, req, p.context);
  ASSERT_EQ(endpoint.sent.size(), 1u);
  EXPECT_TRUE(load_body(endpoint.sent[0].body)->keys().count("first_block"));
  EXPECT_TRUE(load_message<NOTIFY_RESPONSE_CHAIN_ENTRY>(endpoint.sent[0].body).first_block.empty());
}

TEST_F(SyncRequests, ChainRequestsTheCoreCannotServeAreDropped) {
  peer& early = endpoint.add(1, state::state_before_handshake);
  NOTIFY_REQUEST_CHAIN::request req{};
  req.block_ids = {core.chain[0]};
  handler->handle_request_chain(2006, req, early.context);
  EXPECT_TRUE(logged(lines(), "Requested chain before handshake, dropping connection"));
  for (const std::list<crypto::hash>& ids : {std::list<crypto::hash>{}, std::list<crypto::hash>{hash_of(3)}}) {
    peer& p = endpoint.add(static_cast<std::uint32_t>(ids.size() + 2));
    req.block_ids = ids;
    handler->handle_request_chain(2006, req, p.context);
    EXPECT_TRUE(logged(lines(), "Failed to handle NOTIFY_REQUEST_CHAIN."));
  }
  EXPECT_TRUE(endpoint.sent.empty());
  EXPECT_EQ(endpoint.drops.size(), 3u);
  EXPECT_TRUE(endpoint.fail_scores.empty());
}

TEST_F(SyncRequests, PruneFlagOfAChainRequestTurnsOffClipping) {
  std::vector<bool> clipped;
  core.supplement = [&](const std::list<crypto::hash>&, bool clip, NOTIFY_RESPONSE_CHAIN_ENTRY::request& r) {
    clipped.push_back(clip);
    r.m_block_ids = {core.chain[10]};
    return true;
  };
  peer& p = endpoint.add(1);
  NOTIFY_REQUEST_CHAIN::request req{};
  req.block_ids = {core.chain[0]};
  handler->handle_request_chain(2006, req, p.context);
  req.prune = true;
  handler->handle_request_chain(2006, req, p.context);
  EXPECT_EQ(clipped, (std::vector<bool>{true, false}));
}

// ---------------------------------------------------------------------------
// Chain entries

TEST_F(SyncRequests, ChainEntryRefusals) {
  struct row {
    const char* error;
    unsigned score;
    std::function<void(NOTIFY_RESPONSE_CHAIN_ENTRY::request&, peer&)> change;
  };
  const crypto::hash invalid = hash_of(424242);
  core.invalid_blocks.insert(invalid);
  const std::vector<row> rows{
      {"Got NOTIFY_RESPONSE_CHAIN_ENTRY out of the blue, dropping connection", 1,
       [](auto&, peer& p) { p.context.m_expect_response = 0; }},
      {"Got NOTIFY_RESPONSE_CHAIN_ENTRY past expected height, dropping connection", 1,
       [](auto& e, peer&) { e.start_height = 11; }},
      {"sent empty m_block_ids, dropping connection", 1, [](auto& e, peer&) { e.m_block_ids.clear(); }},
      {"sent invalid start/nblocks/height, dropping connection", 1, [](auto& e, peer&) { e.total_height = 12; }},
      {"sent invalid block weight array, dropping connection", 1,
       [](auto& e, peer&) {
         e.m_block_weights = {1, 2};
       }},
      {"sent wrong NOTIFY_RESPONSE_CHAIN_ENTRY, with total_height=500000000 and block_ids=3", 0,
       [](auto& e, peer&) { e.total_height = 500000000; }},
      {"sent wrong NOTIFY_RESPONSE_CHAIN_ENTRY, with total_height=25011 and block_ids=25001", 0,
       [](auto& e, peer&) {
         e.m_block_ids.resize(1);
         for (const crypto::hash& id : fresh_ids(25000)) e.m_block_ids.push_back(id);
         e.total_height = 10 + e.m_block_ids.size();
       }},
      {"Most blocks are invalid, dropping connection", 1,
       [this](auto&, peer&) {
         core.compiled_area = true;
         core.prevalidate = [](auto, auto&, auto&) { return 0; };
       }},
      {"Most blocks are invalid, dropping connection", 1,
       [this](auto& e, peer&) {
         for (const crypto::hash& id : fresh_ids(510, 7000000)) e.m_block_ids.push_back(id);
         e.total_height = 10 + e.m_block_ids.size();
         core.prevalidate = [](auto, auto&, auto&) { return 1; };  // 513 ids, 1 usable
       }},
      {"Duplicate blocks in chain entry response, dropping connection", 5,
       [](auto& e, peer&) { e.m_block_ids[2] = e.m_block_ids[1]; }},
      {"First block hash is unknown, dropping connection", 5,
       [](auto& e, peer&) { e.m_block_ids[0] = hash_of(31337); }},
      {"Block is on the main chain, but we did not expect a known block, dropping connection", 5,
       [this](auto& e, peer&) { e.m_block_ids[2] = core.chain[5]; }},
      {"Block is on the main chain, but not at the expected height, dropping connection", 5,
       [this](auto& e, peer&) { e.m_block_ids[1] = core.chain[5]; }},
      {"Block is invalid or known without known type, dropping connection", 1,
       [invalid](auto& e, peer&) { e.m_block_ids[1] = invalid; }},
  };
  std::uint32_t n = 1;
  for (const row& r : rows) {
    SCOPED_TRACE(r.error);
    core.prevalidate = nullptr;
    core.compiled_area = false;
    endpoint.drops.clear();
    peer& p = awaiting_entry(n++);
    auto e = entry(2);
    r.change(e, p);
    EXPECT_EQ(handler->handle_response_chain_entry(2007, e, p.context), 1);
    EXPECT_TRUE(logged(lines(), r.error));
    EXPECT_EQ(endpoint.drops, std::vector<boost::uuids::uuid>{p.context.m_connection_id});
    EXPECT_EQ(fail_score(p), r.score);
    EXPECT_TRUE(endpoint.sent.empty());
  }
}

TEST_F(SyncRequests, ChainEntryLimitsAreInclusive) {
  const std::vector<std::pair<const char*, std::function<void(NOTIFY_RESPONSE_CHAIN_ENTRY::request&)>>> rows{
      {"starts one below the requesting height", [](auto&) {}},
      {"total height 499,999,999", [](auto& e) { e.total_height = 499999999; }},
      {"no id prevalidated outside the compiled area",
       [this](auto&) { core.prevalidate = [](auto, auto&, auto&) { return 0; }; }},
      {"25,000 ids",
       [](auto& e) {
         e.m_block_ids.resize(1);
         for (const crypto::hash& id : fresh_ids(24999)) e.m_block_ids.push_back(id);
         e.total_height = 10 + e.m_block_ids.size();
       }},
  };
  std::uint32_t n = 1;
  for (const auto& [name, change] : rows) {
    SCOPED_TRACE(name);
    core.target_height = 0;
    core.prevalidate = nullptr;
    peer& p = awaiting_entry(n++);
    auto e = entry(30);
    change(e);
    handler->handle_response_chain_entry(2007, e, p.context);
    EXPECT_TRUE(endpoint.drops.empty());
    EXPECT_EQ(p.context.m_remote_blockchain_height, e.total_height);
    EXPECT_EQ(core.target_height, e.total_height);
  }
}

TEST_F(SyncRequests, AcceptedEntryBecomesTheNeededListAndTheFirstSpanIsRequested) {
  for (const bool with_weights : {false, true}) {
    SCOPED_TRACE(with_weights);
    endpoint.peers.clear();
    endpoint.sent.clear();
    make_handler();
    peer& p = awaiting_entry();
    auto e = entry(30);
    if (with_weights)
      for (std::size_t i = 0; i < e.m_block_ids.size(); ++i) e.m_block_weights.push_back(100 + i);
    handler->handle_response_chain_entry(2007, e, p.context);
    ASSERT_TRUE(endpoint.drops.empty());
    EXPECT_EQ(p.context.m_expected_hashes, e.m_block_ids);
    EXPECT_EQ(p.context.m_expected_hashes_start, 10u);
    EXPECT_EQ(p.context.m_last_response_height, 40u);
    EXPECT_EQ(p.context.m_num_requested, 0u);

    // The known top block is skipped, the next 20 are asked for, 10 stay needed.
    ASSERT_EQ(endpoint.commands(), std::vector<int>{2003});
    const auto req = load_message<NOTIFY_REQUEST_GET_OBJECTS>(endpoint.sent[0].body);
    EXPECT_EQ(req.blocks, std::vector<crypto::hash>(e.m_block_ids.begin() + 1, e.m_block_ids.begin() + 21));
    EXPECT_FALSE(req.prune);
    EXPECT_EQ(p.context.m_expect_response, 2004);
    EXPECT_EQ(p.context.m_expect_height, 11u);
    ASSERT_EQ(p.context.m_needed_objects.size(), 10u);
    EXPECT_EQ(p.context.m_needed_objects[0].first, e.m_block_ids[21]);
    EXPECT_EQ(p.context.m_needed_objects[0].second, with_weights ? 121u : 0u);
    EXPECT_TRUE(logged(lines(),
                       "-->>NOTIFY_REQUEST_GET_OBJECTS: blocks.size()=20requested blocks count=20 / 20 "
                       "from 11, first hash <"));
    EXPECT_TRUE(access::queue(*handler).requested(e.m_block_ids[1]));
  }
}

TEST_F(SyncRequests, UnknownCommonBlockIsAcceptedWhenQueuedAtTheStart) {
  auto& queue = access::queue(*handler);
  const std::vector<crypto::hash> queued = fresh_ids(5, 9000000);
  std::vector<std::pair<crypto::hash, std::uint64_t>> weighted;
  for (const crypto::hash& id : queued) weighted.emplace_back(id, 0);
  const boost::uuids::uuid other = id_of(99);
  const auto span =
      queue.reserve_span(11, 15, 5, other, tesso::net_utils::network_address{}, false, 0, 0, 100, weighted, now);
  ASSERT_EQ(span, std::make_pair(std::uint64_t{11}, std::uint64_t{5}));
  std::vector<cryptonote::block_complete_entry> blocks(5);
  queue.add_blocks(11, std::move(blocks), other, tesso::net_utils::network_address{}, 1.0f, 100);
  ASSERT_EQ(queue.have_height(queued[4]), 15u);

  peer& p = awaiting_entry();
  p.context.m_expect_height = 16;
  NOTIFY_RESPONSE_CHAIN_ENTRY::request e{};
  e.start_height = 15;
  e.m_block_ids = {queued[4], hash_of(8000001), hash_of(8000002)};
  e.total_height = 18;
  handler->handle_response_chain_entry(2007, e, p.context);
  EXPECT_TRUE(endpoint.drops.empty());

  // Once the chain is left, a later known block contradicts the entry.
  peer& q = awaiting_entry(2);
  q.context.m_expect_height = 16;
  e.m_block_ids = {queued[4], hash_of(8000001), core.chain[2]};
  handler->handle_response_chain_entry(2007, e, q.context);
  EXPECT_EQ(fail_score(q), 5u);
}

// ---------------------------------------------------------------------------
// Span scheduling

class SyncScheduling : public SyncRequests {
 protected:
  // A scheduled span at the chain height held by another peer, then `filled`
  // spans of 100 blocks and 200 bytes each; the tested peer needs the 20
  // blocks after them and is far ahead.
  peer& queued_peer(std::size_t filled, bool incoming = false) {
    auto& queue = access::queue(*handler);
    endpoint.add(99, state::state_synchronizing, 0, true);  // the holder of the next span
    queue.add_blocks(11, 100, id_of(99), tesso::net_utils::network_address{}, now);
    for (std::size_t i = 0; i < filled; ++i)
      queue.add_blocks(111 + 100 * i, std::vector<cryptonote::block_complete_entry>(100), id_of(98),
                       tesso::net_utils::network_address{}, 1.0f, 200);
    const std::uint64_t first = 111 + 100 * filled;
    peer& p = endpoint.add(1, state::state_synchronizing, 0, incoming);
    p.context.m_remote_blockchain_height = 5000;
    for (const crypto::hash& id : fresh_ids(20)) p.context.m_needed_objects.emplace_back(id, 0);
    p.context.m_last_response_height = first + 19;
    p.context.m_num_requested = 1;
    core.target_height = 5000;
    return p;
  }
};

TEST_F(SyncScheduling, QueuePausesAtTenFilledSpansAndTheByteLimit) {
  struct row {
    std::size_t filled;
    std::uint64_t limit;
    bool requests;
  };
  for (const row& r : std::vector<row>{{9, 1000, true}, {10, 1000, false}, {10, 10000, true}}) {
    SCOPED_TRACE(r.filled * 100000 + r.limit);
    endpoint.peers.clear();
    endpoint.sent.clear();
    make_handler(false, r.limit);
    peer& p = queued_peer(r.filled);
    EXPECT_TRUE(handler->request_missing_objects(p.context, false, false));
    if (r.requests) {
      EXPECT_EQ(endpoint.commands(), std::vector<int>{2003});
      EXPECT_EQ(p.context.m_state, state::state_synchronizing);
    } else {
      EXPECT_TRUE(endpoint.sent.empty());
      EXPECT_EQ(p.context.m_state, state::state_standby);
      const auto all = lines();
      EXPECT_TRUE(logged(all, "Block queue is 10 and 2000, pausing"));
      EXPECT_TRUE(logged(all, "state: pausing in state standby"));
      // Waiting again is silent.
      EXPECT_TRUE(handler->request_missing_objects(p.context, false, false));
      EXPECT_FALSE(logged(lines(), "pausing"));
    }
  }
}

TEST_F(SyncScheduling, DefaultByteLimitIsOneHundredMebibytes) {
  peer& p = queued_peer(10);
  auto& queue = access::queue(*handler);
  ASSERT_EQ(queue.get_data_size(), 2000u);
  EXPECT_TRUE(handler->request_missing_objects(p.context, false, false));
  EXPECT_EQ(endpoint.commands(), std::vector<int>{2003});
}

TEST_F(SyncScheduling, BlocksWithinAThousandOfTheChainAreFetchedEvenWhenTheQueueIsFull) {
  for (const auto& [offset, near] : std::vector<std::pair<std::uint64_t, bool>>{{999, true}, {1000, false}}) {
    SCOPED_TRACE(offset);
    endpoint.peers.clear();
    make_handler(false, 1000);
    peer& p = queued_peer(10);
    p.context.m_last_response_height = 11 + offset + 19;  // next needed block at 11 + offset
    handler->request_missing_objects(p.context, false, false);
    EXPECT_TRUE(logged(lines(), near ? "proceed 1 (queue 0, stripe 1/1)" : "proceed 0 (queue 0, stripe 0/1)"));
  }
}

TEST_F(SyncScheduling, WaitingOutgoingPeersAreDroppedWhenBlockAddingWedges) {
  struct row {
    bool incoming;
    std::uint64_t ended_ns_ago;  // 0: no adding pass has ended
    bool kept;
  };
  for (const row& r : std::vector<row>{{false, 30000000000ull, false},
                                       {false, 29999999999ull, true},
                                       {true, 60000000000ull, true},
                                       {false, 0, true}}) {
    SCOPED_TRACE(r.ended_ns_ago + r.incoming);
    endpoint.peers.clear();
    make_handler(false, 1000);
    access::set_last_add_end_time(*handler, r.ended_ns_ago ? ticks - r.ended_ns_ago : 0);
    peer& p = queued_peer(10, r.incoming);
    EXPECT_EQ(handler->request_missing_objects(p.context, false, false), r.kept);
    EXPECT_EQ(logged(lines(), "Block addition seems to have wedged, dropping connection"), !r.kept);
  }
}

TEST_F(SyncScheduling, ReservedNextSpanIsTakenOverAfterThirtySeconds) {
  for (const auto& [age_ms, take] : std::vector<std::pair<int, bool>>{{29900, false}, {30000, true}}) {
    SCOPED_TRACE(age_ms);
    endpoint.peers.clear();
    make_handler();
    endpoint.add(99, state::state_synchronizing);  // the holder, alive
    access::queue(*handler).add_blocks(11, 100, id_of(99), tesso::net_utils::network_address{},
                                       now - boost::posix_time::milliseconds(age_ms));
    peer& p = endpoint.add(1, state::state_synchronizing);
    p.context.m_remote_blockchain_height = 5000;
    EXPECT_EQ(handler->should_download_next_span(p.context, false), take);
  }
}

TEST_F(SyncScheduling, StandbyPeerTakesOverFromAClosedHolderWithAWarning) {
  access::queue(*handler).add_blocks(11, 100, id_of(99), tesso::net_utils::network_address{},
                                     now - boost::posix_time::seconds(6));
  peer& p = endpoint.add(1, state::state_standby);
  p.context.m_remote_blockchain_height = 5000;
  EXPECT_FALSE(handler->should_download_next_span(p.context, true));  // no speed known yet
  p.context.m_max_speed_down = 1000;
  EXPECT_TRUE(handler->should_download_next_span(p.context, true));
  EXPECT_TRUE(logged(lines(), " we should download it as the downloading peer is unexpectedly not known to us"));
}

TEST_F(SyncScheduling, PeerWithOnlyKnownBlocksIsDoneOrDropped) {
  for (const auto& [remote, kept] : std::vector<std::pair<std::uint64_t, bool>>{{11, true}, {5000, false}}) {
    SCOPED_TRACE(remote);
    endpoint.peers.clear();
    peer& p = endpoint.add(1, state::state_synchronizing);
    p.context.m_remote_blockchain_height = remote;
    p.context.m_needed_objects = {{core.chain[9], 0}, {core.chain[10], 0}};
    p.context.m_last_response_height = 10;
    EXPECT_EQ(handler->request_missing_objects(p.context, false, false), kept);
    const auto all = lines();
    if (kept) {
      EXPECT_EQ(p.context.m_state, state::state_normal);
      EXPECT_TRUE(logged(all, "Nothing to get from this peer, and it's not ahead of us, all done"));
    } else {
      EXPECT_TRUE(logged(all, "Nothing we can request from this peer, and we did not request anything previously"));
    }
  }
}

TEST_F(SyncScheduling, LastKnownIdLeadsTheNextChainRequest) {
  // The last needed id, already known, becomes the chain request's first id
  // unless the short history starts with it anyway.
  for (const std::size_t last : {9, 10}) {
    SCOPED_TRACE(last);
    endpoint.peers.clear();
    endpoint.sent.clear();
    peer& p = endpoint.add(1, state::state_synchronizing);
    p.context.m_remote_blockchain_height = 5000;
    p.context.m_needed_objects = {{core.chain[last - 1], 0}, {core.chain[last], 0}};
    p.context.m_last_response_height = last;
    p.context.m_num_requested = 3;
    core.target_height = 5000;
    EXPECT_TRUE(handler->request_missing_objects(p.context, false, false));
    EXPECT_EQ(p.context.m_last_known_hash, core.chain[last]);
    ASSERT_EQ(endpoint.commands(), std::vector<int>{2006});
    const auto req = load_message<NOTIFY_REQUEST_CHAIN>(endpoint.sent[0].body);
    std::list<crypto::hash> history;
    std::uint64_t h = 0;
    core.get_short_chain_history(history, h);
    if (last == 9) {
      history.push_front(core.chain[9]);
      EXPECT_EQ(p.context.m_expect_height, std::numeric_limits<std::uint64_t>::max());
    } else {
      EXPECT_EQ(p.context.m_expect_height, 11u);
    }
    EXPECT_EQ(req.block_ids, history);
    EXPECT_EQ(p.context.m_expect_response, 2007);
  }
}

TEST_F(SyncScheduling, APeerWithNothingToAskAddsTheQueuedSpanWhenNoRunIsAdding) {
  // Each row: a downloaded span waits at the chain height, the target is above
  // the chain, another thread holds the adding lock.
  struct row {
    bool span_queued;
    bool behind_target;
    bool adding_elsewhere;
    bool resumes;
  };
  for (const row& r : std::vector<row>{{true, true, false, true},
                                       {false, true, false, false},
                                       {true, false, false, false},
                                       {true, true, true, false}}) {
    SCOPED_TRACE(r.span_queued * 100 + r.behind_target * 10 + r.adding_elsewhere);
    endpoint.peers.clear();
    endpoint.sent.clear();
    endpoint.callbacks.clear();
    make_handler();
    if (r.span_queued)
      access::queue(*handler).add_blocks(11, std::vector<cryptonote::block_complete_entry>(3), id_of(98),
                                         tesso::net_utils::network_address{}, 1.0f, 200);
    core.target_height = r.behind_target ? 5000 : 0;
    peer& p = endpoint.add(1, state::state_synchronizing);
    p.context.m_remote_blockchain_height = 5000;
    p.context.m_last_response_height = 10;

    std::promise<void> held, release;
    std::thread adder;
    if (r.adding_elsewhere) {
      adder = std::thread([&] {
        tools::lock_guard lock(access::sync_lock(*handler));
        held.set_value();
        release.get_future().wait();
      });
      held.get_future().wait();
    }
    EXPECT_TRUE(handler->request_chain_or_finish(p.context));
    if (adder.joinable()) {
      release.set_value();
      adder.join();
    }

    const auto all = lines();
    EXPECT_EQ(logged(all, "No other thread is adding blocks, resuming"), r.resumes);
    if (r.resumes) {
      EXPECT_EQ(p.context.m_state, state::state_standby);
      EXPECT_EQ(endpoint.callbacks, std::vector<boost::uuids::uuid>{p.context.m_connection_id});
      EXPECT_TRUE(endpoint.sent.empty());
    } else {
      EXPECT_EQ(p.context.m_state, state::state_synchronizing);
      EXPECT_TRUE(endpoint.callbacks.empty());
      EXPECT_EQ(endpoint.commands(), std::vector<int>{2006});
    }
  }
}

}  // namespace
