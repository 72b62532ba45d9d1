// The sync handler's life cycle, sync data, callbacks, peer policy, reports
// and pruning stripes over a test core and a recording endpoint.

#include <tuple>

#include "cryptonote_protocol/handler_fixture.h"
#include "net/tor_address.h"

namespace {

using namespace synctest;
using cryptonote::CORE_SYNC_DATA;

// Value initialisation leaves the fields not set here, such as both difficulty halves, at zero.
// The defaults describe an unpruned peer on version 1.
CORE_SYNC_DATA sync_data(std::uint64_t height, const crypto::hash& top, std::uint32_t seed = 0,
                         std::uint8_t version = 1) {
  CORE_SYNC_DATA d{};
  d.current_height = height;
  d.top_id = top;
  d.pruning_seed = seed;
  d.top_version = version;
  return d;
}

// Takes stripes 1 to 8: stripe 1 gives 0x180 and stripe 8 gives 0x187. Stripe 0 must not be
// passed, since the unsigned subtraction would wrap and set every bit; an unpruned peer has the
// plain seed 0.
std::uint32_t seed_for_stripe(std::uint32_t stripe) { return 0x180 | (stripe - 1); }

class SyncHandler : public HandlerTest {};

TEST_F(SyncHandler, SyncDataCarriesChainHeightTopAndBothDifficultyHalves) {
  core.extend(4);
  core.pruning_seed = 0x183;
  core.ideal_version = 3;
  // The 3 lands above bit 63 and the 7 below it, so a handler that mixed up or truncated the
  // halves would fail one of the two checks further down.
  core.cumulative_difficulty = (cryptonote::difficulty_type(3) << 64) + 7;
  CORE_SYNC_DATA d{};
  ASSERT_TRUE(handler->get_payload_sync_data(d));
  EXPECT_EQ(d.current_height, 5u);
  EXPECT_EQ(d.top_id, core.chain.back());
  EXPECT_EQ(d.top_version, 3);
  EXPECT_EQ(d.cumulative_difficulty, 7u);
  EXPECT_EQ(d.cumulative_difficulty_top64, 3u);
  EXPECT_EQ(d.pruning_seed, 0x183u);
}

// Covers both ends of the accepted range 0x180 to 0x187, the first seed past it, two seeds of
// another form, and 0 for an unpruned peer.
TEST_F(SyncHandler, PruningSeedsOutsideEightStripesAreRefused) {
  const std::vector<std::pair<std::uint32_t, bool>> cases{{0, true},      {0x180, true},  {0x187, true},
                                                          {0x188, false}, {0x100, false}, {0x200, false}};
  for (const auto& [seed, accepted] : cases) {
    SCOPED_TRACE(seed);
    // The peer list grows by one per case, so size plus one gives every case a fresh id and a
    // context untouched by the case before.
    peer& p = endpoint.add(static_cast<std::uint32_t>(endpoint.peers.size() + 1), state::state_before_handshake);
    EXPECT_EQ(handler->process_payload_sync_data(sync_data(1, core.chain.back(), seed), p.context, true), accepted);
    const auto all = lines();
    if (accepted) {
      EXPECT_EQ(p.context.m_state, state::state_normal);
      EXPECT_EQ(p.context.m_pruning_seed, seed);
    } else {
      // A refusal must come before anything is stored: the claimed height of 1 does not reach the
      // context and the state does not move.
      EXPECT_EQ(p.context.m_state, state::state_before_handshake);
      EXPECT_EQ(p.context.m_remote_blockchain_height, 0u);
      std::ostringstream hex;
      // The message prints the seed in hex without a prefix, so 0x188 is looked for as "188".
      hex << std::hex << seed;
      EXPECT_TRUE(logged(all, " peer claim unexpected pruning seed " + hex.str() + ", disconnecting"));
    }
  }
}

// The core's expected version is changed midway: with 6, the claims 5 and 7 are both refused, and
// with 5 a claim of 4 passes. The same peer can be reused because a refusal leaves it before the
// handshake.
TEST_F(SyncHandler, VersionMismatchFromSixIsRefusedButHeightZeroSkipsTheCheck) {
  core.ideal_version = 6;
  peer& p = endpoint.add(1, state::state_before_handshake);
  EXPECT_FALSE(handler->process_payload_sync_data(sync_data(1, core.chain.back(), 0, 5), p.context, true));
  EXPECT_EQ(p.context.m_state, state::state_before_handshake);
  // Only a peer ahead of the version we run is named in the log, as a hint
  // that we may be the ones left behind.
  EXPECT_FALSE(logged(lines(), "peer claims higher version"));
  EXPECT_FALSE(handler->process_payload_sync_data(sync_data(1, core.chain.back(), 0, 7), p.context, true));
  EXPECT_TRUE(logged(lines(), " peer claims higher version than we think (7 for 0 instead of 6) - we may be forked"));
  // The version 5 that was refused at height 1 is accepted at height 0.
  EXPECT_TRUE(handler->process_payload_sync_data(sync_data(0, core.chain.back(), 0, 5), p.context, true));
  core.ideal_version = 5;
  EXPECT_TRUE(handler->process_payload_sync_data(sync_data(1, core.chain.back(), 0, 4), p.context, true));
}

// The last argument of process_payload_sync_data tells a handshake (true) from a timed sync
// (false). The first peer gets a timed sync too early; the second gets one of each while it is
// already synchronizing.
TEST_F(SyncHandler, TimedSyncBeforeHandshakeAndAnySyncWhileSynchronizingChangeNothing) {
  peer& fresh = endpoint.add(1, state::state_before_handshake);
  EXPECT_TRUE(handler->process_payload_sync_data(sync_data(50, hash_of(50)), fresh.context, false));
  EXPECT_EQ(fresh.context.m_state, state::state_before_handshake);
  EXPECT_EQ(fresh.context.m_remote_blockchain_height, 0u);

  peer& busy = endpoint.add(2, state::state_synchronizing);
  busy.context.m_remote_blockchain_height = 40;
  EXPECT_TRUE(handler->process_payload_sync_data(sync_data(90, hash_of(90)), busy.context, true));
  EXPECT_TRUE(handler->process_payload_sync_data(sync_data(10, hash_of(10)), busy.context, false));
  // Neither the claim of 90 nor the one of 10 replaces the stored 40, and the lower one costs no
  // score, unlike for a peer in the normal state.
  EXPECT_EQ(busy.context.m_remote_blockchain_height, 40u);
  EXPECT_EQ(busy.context.m_score, 0);
  EXPECT_EQ(core.target_height, 0u);
  EXPECT_TRUE(endpoint.callbacks.empty());
}

// The heights go 30, 20, 10. The first step down takes the score to -1, which is tolerated; the
// second takes it to -2, which drops the peer and adds 5 to the fail score of its host.
TEST_F(SyncHandler, TwoLowerHeightAnnouncementsDropThePeerWithFive) {
  peer& p = endpoint.add(1, state::state_normal);
  p.context.m_remote_blockchain_height = 30;
  EXPECT_TRUE(handler->process_payload_sync_data(sync_data(20, core.chain.back()), p.context, false));
  EXPECT_EQ(p.context.m_score, -1);
  EXPECT_TRUE(endpoint.drops.empty());
  EXPECT_TRUE(logged(lines(), "Claims 20, claimed 30 before"));
  EXPECT_TRUE(handler->process_payload_sync_data(sync_data(10, core.chain.back()), p.context, false));
  EXPECT_EQ(p.context.m_score, -2);
  ASSERT_EQ(endpoint.drops.size(), 1u);
  EXPECT_EQ(endpoint.fail_scores[p.context.m_remote_address.host_str()], 5u);
  // The lower height is stored even on the call that drops the peer.
  EXPECT_EQ(p.context.m_remote_blockchain_height, 10u);
}

TEST_F(SyncHandler, PeerAheadStartsSynchronizingAndLeavesSafeModeOnlyFiveAhead) {
  core.extend(9);  // height 10
  for (const auto& [lead, leaves_safe_mode] : std::vector<std::pair<std::uint64_t, bool>>{{4, false}, {5, true}}) {
    SCOPED_TRACE(lead);
    // Core, endpoint and handler live on through both rounds, so what the first round left behind
    // must go before the second is judged.
    core.target_height = 0;
    core.safesyncmode_calls.clear();
    endpoint.callbacks.clear();
    // The lead doubles as the peer number, which keeps the two peers distinct.
    peer& p = endpoint.add(static_cast<std::uint32_t>(lead), state::state_before_handshake);
    EXPECT_TRUE(handler->process_payload_sync_data(sync_data(10 + lead, hash_of(777)), p.context, true));
    EXPECT_EQ(p.context.m_state, state::state_synchronizing);
    EXPECT_EQ(p.context.m_callback_request_count, 1u);
    EXPECT_EQ(endpoint.callbacks, std::vector<boost::uuids::uuid>{p.context.m_connection_id});
    EXPECT_EQ(core.target_height, 10 + lead);
    // A lead of 4 must cause no call at all, while a lead of 5 causes exactly one, with false.
    EXPECT_EQ(core.safesyncmode_calls, leaves_safe_mode ? std::vector<bool>{false} : std::vector<bool>{});
    const auto all = lines();
    const std::string behind = "Sync data returned a new top block candidate: 10 -> " + std::to_string(10 + lead) +
                               " [Your node is " + std::to_string(lead) + " blocks (";
    EXPECT_TRUE(logged(all, behind));
    EXPECT_TRUE(logged(all, ") behind] \nSYNCHRONIZATION started"));
  }
}

TEST_F(SyncHandler, TorPeersAndNoSyncStayNormal) {
  peer& tor = endpoint.add(1, state::state_before_handshake);
  // Only the kind of address matters here, so a default-constructed one will do. The peer claims
  // height 50 against our 1 and would otherwise start synchronizing.
  tor.context.m_remote_address = net::tor_address{};
  EXPECT_TRUE(handler->process_payload_sync_data(sync_data(50, hash_of(50)), tor.context, true));
  EXPECT_EQ(tor.context.m_state, state::state_normal);

  // The same claim from an ordinary address now stays normal as well, this time because of the
  // switch.
  handler->set_no_sync(true);
  peer& p = endpoint.add(2, state::state_before_handshake);
  EXPECT_TRUE(handler->process_payload_sync_data(sync_data(50, hash_of(50)), p.context, true));
  EXPECT_EQ(p.context.m_state, state::state_normal);
  EXPECT_TRUE(endpoint.callbacks.empty());
}

TEST_F(SyncHandler, NoSyncReportsNotSynchronizedWhateverTheFlag) {
  // Starts with a handler that already counts as synchronized, so that the change to false can
  // come only from set_no_sync().
  make_handler(true);
  EXPECT_TRUE(handler->is_synchronized());
  handler->set_no_sync(true);
  EXPECT_FALSE(handler->is_synchronized());
  EXPECT_TRUE(handler->no_sync());
}

TEST_F(SyncHandler, HandshakeAtTheTopRunsTheSynchronisedTransitionOnce) {
  // Stays before the handshake for the whole test. The pool-complement walk logs "not ready,
  // ignoring" when it meets such a peer, which makes the walk visible to the checks.
  peer& waiting = endpoint.add(1, state::state_before_handshake);
  peer& p = endpoint.add(2, state::state_before_handshake);
  EXPECT_FALSE(handler->is_synchronized());
  // The peer claims our own height and top hash, so there is nothing to fetch and the handshake
  // itself completes the synchronisation.
  EXPECT_TRUE(handler->process_payload_sync_data(sync_data(1, core.chain.back()), p.context, true));
  EXPECT_TRUE(handler->is_synchronized());
  EXPECT_EQ(core.synchronized_calls, 1);
  EXPECT_EQ(endpoint.cleared_stripe_peers, 1);
  EXPECT_EQ(core.safesyncmode_calls, std::vector<bool>{true});
  const auto all = lines();
  EXPECT_TRUE(logged(all, "You are now synchronized with the network. You may now start tarvik-wallet-cli."));
  EXPECT_TRUE(logged(all, "\n**********************************************************************\nYou are now"));
  EXPECT_TRUE(logged(all, "Use the \"help\" command to see the list of available commands."));
  EXPECT_TRUE(logged(all, "not ready, ignoring"));
  (void)waiting;

  // The banner and the pool-complement walk belong to the first transition only.
  peer& q = endpoint.add(3, state::state_before_handshake);
  EXPECT_TRUE(handler->process_payload_sync_data(sync_data(1, core.chain.back()), q.context, true));
  EXPECT_EQ(core.synchronized_calls, 1);
  // Unlike the banner and the walk, the clearing of stripe peers runs again for the second
  // handshake.
  EXPECT_EQ(endpoint.cleared_stripe_peers, 2);
  const auto again = lines();
  EXPECT_FALSE(logged(again, "You are now synchronized"));
  EXPECT_FALSE(logged(again, "not ready, ignoring"));
}

// on_callback() must be matched by an earlier request, counted in m_callback_request_count; with a
// count of 0 it returns false.
TEST_F(SyncHandler, CallbackWithoutRequestIsRefused) {
  peer& p = endpoint.add(1, state::state_normal);
  EXPECT_FALSE(handler->on_callback(p.context));
  EXPECT_TRUE(logged(lines(), "]false callback fired, but context.m_callback_request_count=0"));
}

TEST_F(SyncHandler, CallbackOfSynchronizingPeerRequestsTheChainOnce) {
  core.extend(9);
  // The third argument switches on pruned synchronisation, which shows up below as `sent.prune`.
  make_handler(false, 0, true);
  peer& p = endpoint.add(1, state::state_before_handshake);
  // The handshake sets the peer to synchronizing and also registers the callback request that
  // on_callback() needs next.
  ASSERT_TRUE(handler->process_payload_sync_data(sync_data(40, hash_of(999)), p.context, true));
  ASSERT_TRUE(handler->on_callback(p.context));
  ASSERT_EQ(endpoint.commands(), std::vector<int>{2006});
  EXPECT_EQ(p.context.m_expect_response, 2007);
  // The expected height is our own chain height: the initial block plus the nine added.
  EXPECT_EQ(p.context.m_expect_height, 10u);
  EXPECT_EQ(p.context.m_last_request_time.load(), now);

  // Decodes the bytes that were sent and compares them with the short history taken straight from
  // the core, so both the choice of ids and their order are checked.
  cryptonote::NOTIFY_REQUEST_CHAIN::request sent{};
  tesso::serialization::portable_storage storage;
  ASSERT_TRUE(storage.load_from_binary(tesso::strspan(endpoint.sent[0].body)));
  ASSERT_TRUE(sent.load(storage));
  std::list<crypto::hash> history;
  std::uint64_t h = 0;
  core.get_short_chain_history(history, h);
  EXPECT_EQ(sent.block_ids, history);
  EXPECT_TRUE(sent.prune);
  EXPECT_TRUE(logged(lines(), "-->>NOTIFY_REQUEST_CHAIN: m_block_ids.size()=" + std::to_string(history.size())));

  // The first call used up the single registered request, so a second one is refused and sends
  // nothing.
  EXPECT_FALSE(handler->on_callback(p.context));
  EXPECT_EQ(endpoint.sent.size(), 1u);
}

// The first kick costs one point of score, the second goes over the limit. The fail score then
// depends on what the peer owed: 5 while a response was outstanding (2007), 1 when none was (0).
TEST_F(SyncHandler, IdleKickSendsToStandbyThenDrops) {
  for (const auto& [owed, score] : std::vector<std::pair<int, unsigned>>{{2007, 5}, {0, 1}}) {
    // Copies: clang before 16 cannot capture a structured binding in a lambda.
    const int expecting = owed;
    const unsigned fail = score;
    SCOPED_TRACE(expecting);
    endpoint.drops.clear();
    endpoint.fail_scores.clear();
    peer& p = endpoint.add(static_cast<std::uint32_t>(endpoint.peers.size() + 1), state::state_synchronizing);
    // Rebuilds the idle situation before each call, because on_callback() clears the expected
    // response and the request time. The 241 seconds are one past the longer idle limit, and
    // raising the request count keeps the callback from being refused as false.
    const auto kick = [&] {
      p.context.m_state = state::state_synchronizing;
      p.context.m_expect_response = expecting;
      p.context.m_last_request_time = now - boost::posix_time::seconds(241);
      p.context.m_idle_peer_notification = 1;
      ++p.context.m_callback_request_count;
      return handler->on_callback(p.context);
    };
    // Kicked to standby, and on from there straight to adding blocks, which
    // finds nothing this peer could still give and lets it go without a score.
    EXPECT_TRUE(kick());
    EXPECT_EQ(p.context.m_state, state::state_synchronizing);
    EXPECT_TRUE(endpoint.sent.empty());
    EXPECT_EQ(p.context.m_score, -1);
    EXPECT_EQ(p.context.m_expect_response, 0);
    EXPECT_TRUE(p.context.m_last_request_time.load().is_special());
    // Dropped once after the first kick, with a fail score of 0; the second kick adds another drop
    // of the same connection, now with a penalty.
    EXPECT_EQ(endpoint.drops, std::vector<boost::uuids::uuid>{p.context.m_connection_id});
    EXPECT_EQ(endpoint.fail_scores[p.context.m_remote_address.host_str()], 0u);
    EXPECT_FALSE(kick());
    EXPECT_EQ(endpoint.drops, std::vector<boost::uuids::uuid>(2, p.context.m_connection_id));
    EXPECT_EQ(endpoint.fail_scores[p.context.m_remote_address.host_str()], fail);
  }
}

TEST_F(SyncHandler, IdleLimitsAre240SecondsOr20WhileAResponseIsOwed) {
  struct row {
    int seconds_ago;
    int expecting;
    bool flagged;
  };
  // Each limit is tested at its exact value and one second past it: 240 and 20 seconds are still
  // allowed, 241 and 21 are not.
  for (const row& r : std::vector<row>{{240, 0, false}, {241, 0, true}, {20, 2004, false}, {21, 2004, true}}) {
    peer& p = endpoint.add(static_cast<std::uint32_t>(endpoint.peers.size() + 1), state::state_synchronizing);
    p.context.m_expect_response = r.expecting;
    p.context.m_last_request_time = now - boost::posix_time::seconds(r.seconds_ago);
  }
  endpoint.add(9, state::state_synchronizing);  // nothing requested: never idle
  handler->kick_idle_peers();
  std::vector<bool> flagged;
  // The flags are collected in the order in which the peers were added, so the expected list lines
  // up with the rows, plus the fifth peer at the end.
  for (const peer& p : endpoint.peers) flagged.push_back(p.context.m_idle_peer_notification == 1);
  EXPECT_EQ(flagged, (std::vector<bool>{false, true, false, true, false}));
  // One callback is requested per flagged peer, here the second and the fourth.
  EXPECT_EQ(endpoint.callbacks.size(), 2u);
}

TEST_F(SyncHandler, IdleStepRunsEachCheckOnItsOwnInterval) {
  // A standby peer makes the step visible: whenever the standby check runs, it requests one
  // callback for this peer.
  peer& standby = endpoint.add(1, state::state_standby);
  // Moves the test clock on and returns just the callbacks of this step, since the list is emptied
  // first.
  const auto run = [&](int advance_ms) {
    now += boost::posix_time::milliseconds(advance_ms);
    endpoint.callbacks.clear();
    EXPECT_TRUE(handler->on_idle());
    return endpoint.callbacks.size();
  };
  EXPECT_EQ(run(0), 1u);  // first call runs all three
  EXPECT_EQ(run(100), 0u);
  // 101 ms have now passed since the first run. At exactly 100 ms the check did not run, so the
  // interval must be exceeded, not merely reached.
  EXPECT_EQ(run(1), 1u);
  // The core's idle step has no such interval: it ran on all three calls, including the one
  // without a callback.
  EXPECT_EQ(core.idle_calls, 3);
  (void)standby;
}

TEST_F(SyncHandler, ClosingTheLastPeerDisconnectsTheNode) {
  endpoint.add(2, state::state_before_handshake);  // visited first by the complement walk
  peer& p = endpoint.add(1, state::state_normal);
  p.context.m_remote_blockchain_height = 50;
  handler->on_connection_synchronized();  // takes the complement request armed at start-up
  // Discards the output of the first walk, so that the next check sees just what the second call
  // logs.
  lines();
  handler->on_connection_synchronized();
  EXPECT_FALSE(logged(lines(), "not ready, ignoring"));

  core.target_height = 50;
  // The closing peer is still in the endpoint's list, so its own claim of 50 must be left out when
  // the new target is worked out. The other peer has not completed its handshake and claims no
  // height, which leaves 0.
  handler->on_connection_close(p.context);
  EXPECT_EQ(core.target_height, 0u);
  const auto all = lines();
  EXPECT_TRUE(logged(all, "Target height decreasing from 50 to 0"));
  EXPECT_TRUE(logged(all, "tarvikd is now disconnected from the network"));
  EXPECT_TRUE(logged(all, "state: closed in state normal"));
  // Losing the last peer arms the complement request again, so this call walks the peers once more
  // and meets the one that is not ready.
  handler->on_connection_synchronized();
  EXPECT_TRUE(logged(lines(), "not ready, ignoring"));

  // With no target height only the spans and the state line change.
  handler->on_connection_close(p.context);
  const auto quiet = lines();
  EXPECT_FALSE(logged(quiet, "Target height decreasing"));
  EXPECT_TRUE(logged(quiet, "state: closed"));
}

TEST_F(SyncHandler, ClosingWhileStoppingOnlyLowersTheTarget) {
  peer& p = endpoint.add(1, state::state_normal);
  peer& other = endpoint.add(2, state::state_normal);
  // The best height left after the first close, so the target falls from 50 to 20 and not to 0.
  other.context.m_remote_blockchain_height = 20;
  core.target_height = 50;
  handler->stop();
  EXPECT_EQ(core.stop_calls, 1);
  handler->on_connection_close(p.context);
  EXPECT_EQ(core.target_height, 20u);
  // Removes `other`, leaving no remaining peer to hold the target up when `p` closes again.
  endpoint.peers.pop_back();
  handler->on_connection_close(p.context);
  EXPECT_EQ(core.target_height, 0u);
  // The target reached 0 just as in the previous test, but after stop() the disconnect notice is
  // left out.
  EXPECT_FALSE(logged(lines(), "disconnected from the network"));
}

TEST_F(SyncHandler, HitScoreDropsBelowMinusOne) {
  peer& p = endpoint.add(1);
  // A hit must be positive. Zero and negative values are logged and leave the score alone, so a
  // hit cannot be used to raise it.
  handler->hit_score(p.context, 0);
  handler->hit_score(p.context, -3);
  EXPECT_EQ(p.context.m_score, 0);
  EXPECT_TRUE(logged(lines(), "Negative score hit"));
  handler->hit_score(p.context, 1);
  EXPECT_TRUE(endpoint.drops.empty());
  // Two hits of 1 take the score from 0 to -2; the -1 in between is still tolerated.
  handler->hit_score(p.context, 1);
  EXPECT_EQ(endpoint.drops.size(), 1u);
  EXPECT_EQ(endpoint.fail_scores[p.context.m_remote_address.host_str()], 5u);
}

TEST_F(SyncHandler, DropsReleaseSpansAndScoreZeroAddsNoFail) {
  auto& queue = access::queue(*handler);
  peer& p = endpoint.add(1);
  // Reserves five blocks from height 10 for this peer, so there is something to release when it is
  // dropped.
  queue.add_blocks(10, 5, p.context.m_connection_id, p.context.m_remote_address, now);
  // A score of 0 still drops the connection and frees its span, but leaves no entry for the host.
  handler->drop_connection_with_score(p.context, 0, false);
  EXPECT_TRUE(endpoint.fail_scores.empty());
  EXPECT_FALSE(queue.has_spans(p.context.m_connection_id));
  // Dropping by connection id alone adds a fail score of 1. The endpoint records this as a second
  // drop, although the connection is the same.
  handler->drop_connection(p.context.m_connection_id);
  EXPECT_EQ(endpoint.fail_scores[p.context.m_remote_address.host_str()], 1u);
  EXPECT_EQ(endpoint.drops.size(), 2u);
}

TEST_F(SyncHandler, DroppingAHostAddsFivePlusOnePerConnection) {
  for (std::uint16_t port : {1000, 1001, 1002}) {
    peer& p = endpoint.add(port);
    // The address is held in network byte order: on a little-endian machine 0x0500000a is stored
    // as 0a 00 00 05, which reads 10.0.0.5. The three peers share this host and differ in port.
    p.context.m_remote_address = tesso::net_utils::ipv4_network_address{0x0500000a, port};
  }
  endpoint.add(7);
  handler->drop_connections(endpoint.peers[0].context.m_remote_address);
  // Five for the host plus one for each of its three connections makes 8. The fourth peer has
  // another address and is not dropped.
  EXPECT_EQ(endpoint.fail_scores["10.0.0.5"], 8u);
  EXPECT_EQ(endpoint.drops.size(), 3u);
}

// With 12 outgoing connections allowed, 11 synced and 1 syncing fill the limit and one synced peer
// must go. With 10 and 2 enough peers are syncing, with 10 and 1 there is still a free place, and
// anchors are spared.
TEST_F(SyncHandler, SyncSearchDropsTheLastSyncedPeerOnlyWhenRoomIsNeeded) {
  struct row {
    int synced, syncing;
    bool anchors;
    bool dropped;
  };
  for (const row& r :
       std::vector<row>{{11, 1, false, true}, {10, 2, false, false}, {11, 1, true, false}, {10, 1, false, false}}) {
    // Rows one and three share the trace value 1101; they differ only in whether the synced peers
    // are anchors.
    SCOPED_TRACE(r.synced * 100 + r.syncing);
    endpoint.peers.clear();
    endpoint.drops.clear();
    handler->set_max_out_peers(tesso::net_utils::zone::public_, 12);
    std::uint32_t n = 1;
    for (int i = 0; i < r.synced; ++i) endpoint.add(n++, state::state_normal).context.m_anchor = r.anchors;
    for (int i = 0; i < r.syncing; ++i) endpoint.add(n++, state::state_synchronizing);
    endpoint.add(n++, state::state_normal, 0, true);     // incoming: not counted
    endpoint.add(n++, state::state_normal).peer_id = 0;  // no handshake peer id: not counted
    handler->update_sync_search();
    // Synced peers are added first with ids from 1, so the last of them has the id `r.synced`,
    // here 11. The two peers added at the end must not be picked instead.
    if (r.dropped)
      EXPECT_EQ(endpoint.drops, std::vector<boost::uuids::uuid>{id_of(static_cast<std::uint32_t>(r.synced))});
    else
      EXPECT_TRUE(endpoint.drops.empty());
    // The drop only makes room, so the peer's host gets no fail score.
    EXPECT_TRUE(endpoint.fail_scores.empty());
  }
}

TEST_F(SyncHandler, SyncSearchWaitsWhileBehindTheTarget) {
  // Our chain has height 1, below this target, so even 12 peers in the normal state are left
  // alone.
  core.target_height = 5;
  for (std::uint32_t n = 1; n <= 12; ++n) endpoint.add(n, state::state_normal);
  handler->update_sync_search();
  EXPECT_TRUE(endpoint.drops.empty());
}

// The distance in the row names is the peer's stripe minus the next one: 2 against 1 is 1, and 8
// against 1 is 7. With 4 outgoing peers allowed, one other plus the tested peer is below the
// target, and three others plus the tested one reach it.
TEST_F(SyncHandler, StripeDropRules) {
  handler->set_max_out_peers(tesso::net_utils::zone::public_, 4);
  struct row {
    const char* name;
    std::uint32_t peer_stripe;  // 0: unpruned
    bool anchor;
    std::uint32_t next_stripe;
    int peers_on_next;
    int out_peers;  // outgoing connections besides the tested one
    bool drop;
  };
  const std::vector<row> rows{
      {"anchor", 3, true, 5, 0, 0, false},
      {"unpruned", 0, false, 5, 0, 0, false},
      {"has the stripe", 5, false, 5, 0, 0, false},
      {"next stripe 0", 3, false, 0, 0, 9, false},
      {"distance 1 below target", 2, false, 1, 0, 1, false},
      {"distance 1 at target without next", 2, false, 1, 0, 3, true},
      {"distance 1 at target with next", 2, false, 1, 1, 3, false},
      {"distance 2 with two on next", 3, false, 1, 2, 0, true},
      {"distance 2 with three on next", 3, false, 1, 3, 0, false},
      {"distance 3", 4, false, 1, 5, 0, true},
      {"distance 7", 8, false, 1, 5, 0, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    endpoint.peers.clear();
    // Stripe 0 in a row stands for an unpruned peer and must become seed 0, as seed_for_stripe(0)
    // would wrap.
    peer& p = endpoint.add(1, state::state_synchronizing, r.peer_stripe ? seed_for_stripe(r.peer_stripe) : 0);
    p.context.m_anchor = r.anchor;
    std::uint32_t n = 2;
    // These peers are incoming, so they count towards the next stripe without changing the number
    // of outgoing connections.
    for (int i = 0; i < r.peers_on_next; ++i)
      endpoint.add(n++, state::state_normal, seed_for_stripe(r.next_stripe), true);
    // Peers before the handshake fill up outgoing places without adding to those on the next
    // stripe.
    for (int i = 0; i < r.out_peers; ++i) endpoint.add(n++, state::state_before_handshake);
    // The tested peer was added first and is therefore at the front of the list.
    EXPECT_EQ(handler->should_drop_connection(endpoint.peers.front().context, r.next_stripe), r.drop);
  }
}

TEST_F(SyncHandler, OutgoingTargetsAndTheNeedForSyncConnections) {
  // No limit has been set for this zone, so the default of 12 comes back along with a log line.
  EXPECT_EQ(handler->get_max_out_peers(tesso::net_utils::zone::tor), 12u);
  EXPECT_TRUE(logged(lines(), "tor max out peers not set, using default"));
  handler->set_max_out_peers(tesso::net_utils::zone::public_, 2);
  EXPECT_TRUE(handler->needs_new_sync_connections(tesso::net_utils::zone::public_));
  endpoint.add(1);
  // An incoming peer does not count, so there is still one outgoing connection where two are
  // wanted.
  endpoint.add(2, state::state_normal, 0, true);
  EXPECT_TRUE(handler->needs_new_sync_connections(tesso::net_utils::zone::public_));
  endpoint.add(3);
  EXPECT_FALSE(handler->needs_new_sync_connections(tesso::net_utils::zone::public_));
  // Back to one outgoing connection of two, so the next answer depends on the target height and no
  // longer on the peer count.
  endpoint.peers.pop_back();
  core.target_height = 1;  // reached
  EXPECT_FALSE(handler->needs_new_sync_connections(tesso::net_utils::zone::public_));
}

TEST_F(SyncHandler, NextNeededStripeBalancesPeersOnTheCurrentAndNextStripe) {
  handler->set_max_out_peers(tesso::net_utils::zone::public_, 12);
  // Chain height 1, no target: height 1 in a 500,000,000-block chain is on stripe 1.
  struct row {
    int on, next;
    std::uint32_t chosen;
  };
  // With 7 peers on the current stripe, one on the next still moves the choice to stripe 2, while
  // two keep it at 1. With none on the next, 3 peers are enough to move on and 2 are not.
  for (const row& r : std::vector<row>{{7, 1, 2}, {7, 2, 1}, {3, 0, 2}, {2, 0, 1}}) {
    SCOPED_TRACE(r.on * 10 + r.next);
    endpoint.peers.clear();
    std::uint32_t n = 1;
    // Every second peer is unpruned (seed 0) and must count towards the current stripe just as the
    // others do. For 7 peers that is four on stripe 1 and three unpruned.
    for (int i = 0; i < r.on; ++i) endpoint.add(n++, state::state_normal, i % 2 ? 0 : seed_for_stripe(1));
    for (int i = 0; i < r.next; ++i) endpoint.add(n++, state::state_normal, seed_for_stripe(2));
    endpoint.add(n++, state::state_before_handshake, seed_for_stripe(2));  // not counted
    endpoint.add(n++, state::state_normal, seed_for_stripe(5));            // others
    EXPECT_EQ(handler->get_next_needed_pruning_stripe(), std::make_pair(1u, r.chosen));
  }
}

TEST_F(SyncHandler, NextNeededStripeWrapsAndIsZeroNearTheTip) {
  handler->set_max_out_peers(tesso::net_utils::zone::public_, 12);
  // Three unpruned peers cover the current stripe and nobody is on the next one, the case in which
  // the choice moves on.
  for (std::uint32_t n = 1; n <= 3; ++n) endpoint.add(n, state::state_normal);
  // Stripes are 4096 blocks long and 28672 / 4096 = 7, so this height is the first of the eighth
  // stripe. The one after it wraps round to stripe 1.
  core.extend(7 * 4096 - 1);  // chain height 28672: stripe 8
  EXPECT_EQ(handler->get_next_needed_pruning_stripe(), std::make_pair(8u, 1u));
  EXPECT_TRUE(logged(lines(), "-> 1 (+1), current peers 110 110 110 "));
  core.target_height = core.chain.size() + 10;  // the next height is among the unstriped recent blocks
  EXPECT_EQ(handler->get_next_needed_pruning_stripe(), std::make_pair(0u, 0u));
}

TEST_F(SyncHandler, PrunedDataIsNeverAskedForWithoutACompiledArea) {
  make_handler(false, 0, true);
  // The node keeps stripe 2 and the peer stripe 3. Height 2 * 4096 = 8192 starts stripe 3 and
  // height 4096 starts the node's own.
  core.pruning_seed = seed_for_stripe(2);
  peer& p = endpoint.add(1, state::state_synchronizing, seed_for_stripe(3));
  p.context.m_remote_blockchain_height = 100000;
  EXPECT_FALSE(handler->should_ask_for_pruned_data(p.context, 2 * 4096, 10, true));
  // Only this flag changes between the two calls, so the compiled area alone turns the answer from
  // no to yes.
  core.compiled_area = true;
  EXPECT_TRUE(handler->should_ask_for_pruned_data(p.context, 2 * 4096, 10, true));
  // The node's own stripe is always fetched in full.
  EXPECT_FALSE(handler->should_ask_for_pruned_data(p.context, 4096, 10, true));
  // A new handler with pruned synchronisation off, over the same core: the area is still compiled
  // and the answer is no all the same.
  make_handler(false, 0, false);
  EXPECT_FALSE(handler->should_ask_for_pruned_data(p.context, 2 * 4096, 10, true));
}

TEST_F(SyncHandler, ReportsWithoutConnections) {
  EXPECT_TRUE(handler->get_connections().empty());
  EXPECT_EQ(handler->get_peers_overview(), "");
  EXPECT_EQ(handler->get_synchronizing_connections_count(), 0u);
  handler->log_connections();
  const auto all = lines();
  // The table arrives as a single log entry. Both size checks are assertions that stop the test,
  // because the code after them indexes into the lists.
  ASSERT_EQ(all.size(), 1u);
  std::istringstream table(all[0]);
  std::vector<std::string> rows;
  for (std::string row; std::getline(table, row);) rows.push_back(row);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "Connections: ");
  // rfind() with position 0 can match only at the start, so this checks the beginning of the
  // header and leaves the remaining columns open.
  EXPECT_EQ(rows[1].rfind("Remote Host                   Peer id             Support Flags", 0), 0u);
  EXPECT_EQ(rows[2], "");
  // With no connections the totals line is still printed, and its averages come out as zero
  // instead of failing on a division by the empty count.
  EXPECT_EQ(rows[3], std::string(125, ' ') + "0.000000    0.000000      0.000000  0.000000     ");
}

TEST_F(SyncHandler, ReportsOverConnections) {
  peer& normal = endpoint.add(5, state::state_normal);
  normal.support_flags = 0x1f;
  peer& syncing = endpoint.add(6, state::state_synchronizing, seed_for_stripe(3));
  syncing.context.m_last_request_time = now - boost::posix_time::seconds(241);
  peer& asked = endpoint.add(7, state::state_standby);
  asked.context.m_last_request_time = now - boost::posix_time::seconds(10);
  // The mark depends on the last request: none for the first peer, "!" for the one asked 241
  // seconds ago, which is past the idle limit, and "?" for the one asked 10 seconds ago.
  EXPECT_EQ(handler->get_peers_overview(), "110 118! 119? ");
  EXPECT_EQ(handler->get_synchronizing_connections_count(), 1u);
  const auto rows = handler->get_connections();
  ASSERT_EQ(rows.size(), 3u);
  // The peer id is written with leading zeros to 16 digits.
  EXPECT_EQ(rows.front().peer_id, "0000000000000005");
  EXPECT_EQ(rows.front().support_flags, 0x1fu);
  EXPECT_EQ(rows.front().state, "normal");
}

TEST_F(SyncHandler, PeriodicEstimateWaitsForItsPeriodAndComesOncePer120Seconds) {
  EXPECT_EQ(handler->get_estimated_remaining_sync_seconds(10, 10), 0u);
  // A height already past the target gives 0; an unsigned subtraction of 11 from 10 would wrap to
  // a huge number.
  EXPECT_EQ(handler->get_estimated_remaining_sync_seconds(11, 10), 0u);
  EXPECT_EQ(handler->get_periodic_sync_estimate(1, 10), "");  // no period started
  // Exactly 120 seconds ago is not enough; the estimate appears one second later, when the period
  // has been exceeded.
  access::set_period_start_time(*handler, now - boost::posix_time::seconds(120));
  EXPECT_EQ(handler->get_periodic_sync_estimate(1, 10), "");
  now += boost::posix_time::seconds(1);
  EXPECT_NE(handler->get_periodic_sync_estimate(1, 10), "");
  EXPECT_EQ(handler->get_periodic_sync_estimate(1, 10), "");  // the period starts again
}

TEST_F(SyncHandler, RemainingTimeExtrapolatesTheRateSinceTheSyncStarted) {
  // On the fake chain a block weighs one: 100 blocks in 600 s leave 150 blocks for 900 s.
  access::set_sync_start(*handler, now - boost::posix_time::seconds(600), 50);
  // The sync began at height 50, so reaching 150 took 6 seconds a block, and the 150 blocks up to
  // 300 need 150 * 6 = 900 seconds.
  EXPECT_EQ(handler->get_estimated_remaining_sync_seconds(150, 300), 900u);
}

// A new handler has no block sizes to average, so it logs the empty buffer and falls back to a
// fixed value.
TEST_F(SyncHandler, AverageBlockSizeWithoutSamplesIs500) {
  EXPECT_EQ(handler->get_avg_block_size(), 500.0);
  EXPECT_TRUE(logged(lines(), "m_avg_buffer.size() == 0"));
  EXPECT_FALSE(handler->is_busy_syncing());
}

}  // namespace
