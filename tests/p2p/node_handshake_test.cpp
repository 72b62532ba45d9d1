// The handshake, the timed sync, received peer lists and the ping-back, both
// as handler calls on fabricated connections (documentation-range addresses,
// never dialled) and between real nodes on 127.0.0.1.

#include <array>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <functional>
#include <thread>

#include "common/pruning.h"
#include "helpers/wait.h"
#include "net/tor_address.h"
#include "p2p/node_peers_util.h"
#include "tesso/storages/levin_abstract_invoke2.h"

namespace {

using namespace p2ptest;
using nodetool::COMMAND_HANDSHAKE;
using nodetool::COMMAND_TIMED_SYNC;
using nodetool::p2p_connection_context;
using nodetool::peerlist_entry;
using tesso::net_utils::ipv4_network_address;
using tesso::net_utils::network_address;

// Offers two kinds of node: offline ones, whose handlers are called directly with made-up
// contexts, and started ones that talk over loopback. The tests pass in their own payload, so two
// nodes in one test can be told apart.
class Handshake : public NodeTest {
 protected:
  // An offline node: its handlers run, nothing is bound or dialled.
  std::unique_ptr<node_t> offline_node(fake_payload& p) {
    auto node = std::make_unique<node_t>(p);
    // Throws because a gtest ASSERT can only return from a void function.
    if (!node->init(parse({"--data-dir", (dir.path() / "offline").string()})))
      throw std::runtime_error("offline node did not start");
    return node;
  }
  // An online node with a payload handler of its own.
  std::unique_ptr<node_t> start(fake_payload& p, const std::string& name, std::vector<std::string> args = {}) {
    auto node = std::make_unique<node_t>(p);
    // Has to come before init, which is where the node would otherwise be set up as offline.
    access::keep_online(*node);
    // Port 0 lets the system pick a free one, so tests ask the running node for it through addr_of
    // or loopback. Each name gets its own data directory, which keeps the nodes' stored state
    // apart.
    args.insert(args.end(),
                {"--p2p-bind-ip", "127.0.0.1", "--p2p-bind-port", "0", "--data-dir", (dir.path() / name).string()});
    if (!node->init(parse(args))) throw std::runtime_error("online node did not start");
    if (!pub(*node).m_server.run_server(2, false)) throw std::runtime_error("online node did not run");
    return node;
  }
  static access::zone_t& pub(node_t& node) { return access::zone(node, zone::public_); }
  static std::string addr_of(node_t& node) { return "127.0.0.1:" + std::to_string(node.get_this_peer_port()); }
  static network_address loopback(node_t& node) {
    return v4(127, 0, 0, 1, static_cast<std::uint16_t>(node.get_this_peer_port()));
  }
  // A request as node `from` would send it to node `to`.
  static COMMAND_HANDSHAKE::request request_from(node_t& to, std::uint64_t peer_id) {
    // Starts from the receiver's own data so that the network id matches, then replaces the
    // sender's identity. With my_port 0 the receiver has nowhere to ping back; a test that wants
    // the ping sets the port itself.
    COMMAND_HANDSHAKE::request arg{};
    to.get_local_node_data(arg.node_data, pub(to));
    arg.node_data.peer_id = peer_id;
    arg.node_data.my_port = 0;
    arg.node_data.support_flags = 1;
    return arg;
  }
  // Returns copies taken during one walk of the registry. They do not follow later changes, so a
  // waiting test must call this again each time. Returning true keeps the walk going.
  static std::vector<p2p_connection_context> connections(node_t& node) {
    std::vector<p2p_connection_context> out;
    pub(node).registry().foreach_connection([&](p2p_connection_context& c) {
      out.push_back(c);
      return true;
    });
    return out;
  }
  // Each poll takes the captured lines away, including those after the match. When two messages
  // may arrive together, waiting for one can swallow the other.
  bool logged(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return eventually(
        [&] {
          for (const auto& l : lines())
            if (l.find(text) != std::string::npos) return true;
          return false;
        },
        limit);
  }
};

TEST_F(Handshake, OwnNodeDataHidesPortsWhereNoPingBackCanReachUs) {
  struct data_case {
    std::vector<std::string> args;
    bool can_pingback;
    std::uint32_t my_port;
    std::uint16_t rpc_port;
  };
  // The first two cases differ only in --hide-my-port, which clears my_port and leaves the RPC
  // port. The third turns off ping-back, which clears both.
  const data_case cases[] = {
      {{"--p2p-external-port", "4567"}, true, 4567, 18089},
      {{"--p2p-external-port", "4567", "--hide-my-port"}, true, 0, 18089},
      {{"--p2p-external-port", "4567"}, false, 0, 0},
  };
  for (const auto& c : cases) {
    fake_payload p;
    node_t node(p);
    auto args = c.args;
    args.insert(args.end(), {"--data-dir", dir.path().string()});
    ASSERT_TRUE(node.init(parse(args)));
    node.set_rpc_port(18089);
    node.set_rpc_credits_per_hash(5);
    // Set after init so that it overrides whatever init decided for the zone.
    pub(node).m_can_pingback = c.can_pingback;
    nodetool::basic_node_data data{};
    node.get_local_node_data(data, pub(node));
    EXPECT_EQ(data.my_port, c.my_port);
    EXPECT_EQ(data.rpc_port, c.rpc_port);
    // The credits go with the RPC port: 5 where the port is announced, 0 where it is held back.
    EXPECT_EQ(data.rpc_credits_per_hash, c.rpc_port ? 5u : 0u);
    EXPECT_EQ(data.peer_id, pub(node).m_config.m_peer_id);
    EXPECT_EQ(data.network_id, access::network_id(node));
    EXPECT_EQ(data.support_flags, 1u);
  }
}

TEST_F(Handshake, IncomingRefusalsComeInOrderAndDropWithoutAnAnswer) {
  struct refusal {
    const char* name;
    bool wrong_network, incoming, already_handshaken, self, refuse_sync;
    const char* line;
    std::uint64_t score;
  };
  // The second row breaks two rules at once and gets the network line, which fixes that check as
  // the first. The score column separates the refusals that count against the host, the first
  // three, from those that merely drop the connection.
  const refusal cases[] = {
      {"wrong network", true, true, false, false, false, "WRONG NETWORK AGENT CONNECTED! id=", 1},
      {"wrong network wins over outgoing", true, false, false, false, false, "WRONG NETWORK AGENT CONNECTED! id=", 1},
      {"outgoing", false, false, false, false, false, "COMMAND_HANDSHAKE came not from incoming connection", 1},
      {"double", false, true, true, false, false, "(double COMMAND_HANDSHAKE?)", 0},
      {"self", false, true, false, true, false, "Connection to self detected, dropping connection", 0},
      {"sync data", false, true, false, false, true, "process_payload_sync_data returned false, dropping", 0},
  };
  std::uint8_t host = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_payload p;
    auto node = offline_node(p);
    p.refuse_sync_data = c.refuse_sync;
    const auto remote = v4(192, 0, 2, host++, 18080);
    auto ctx = connection(remote, c.incoming);
    // A nonzero peer_id is what marks a connection as handshaken. The check below that it is still
    // 77 shows the refused request did not overwrite it.
    if (c.already_handshaken) ctx.peer_id = 77;
    auto arg = request_from(*node, c.self ? pub(*node).m_config.m_peer_id : 4242);
    // Flipping all bits of one byte is sure to give a different id, whatever the network.
    if (c.wrong_network) arg.node_data.network_id.data[0] ^= 0xff;
    lines();

    COMMAND_HANDSHAKE::response rsp{};
    // Still 1: the handler reports a refusal by dropping the connection and leaving the response
    // untouched, not through its code.
    EXPECT_EQ(node->handle_handshake(COMMAND_HANDSHAKE::ID, arg, rsp, ctx), 1);
    const auto got = lines();
    EXPECT_EQ(count(got, c.line), 1u);
    if (c.wrong_network) {
      EXPECT_EQ(count(got, boost::uuids::to_string(arg.node_data.network_id)), 1u);
    }
    // Scores are kept per host without the port.
    EXPECT_EQ(access::fail_score(*node, remote.host_str()), c.score);
    EXPECT_EQ(ctx.peer_id, c.already_handshaken ? 77u : 0u);
    EXPECT_TRUE(rsp.local_peerlist_new.empty());
    EXPECT_EQ(rsp.node_data.peer_id, 0u);
  }
}

TEST_F(Handshake, AcceptedHandshakeAnswersAndTimedSyncsSendOnlyNewAddresses) {
  fake_payload p;
  p.sync_data.current_height = 99;
  auto node = offline_node(p);
  auto& peers = pub(*node).m_peerlist;
  for (unsigned i = 1; i <= 3; ++i) peers.append_with_peer_white(entry(v4(198, 51, 100, i, 18080), i, 5000 + i), true);

  auto ctx = connection(v4(192, 0, 2, 1, 18080), true);
  // The values set next differ from the node's own, so finding them in the context proves they
  // came from the request.
  auto arg = request_from(*node, 4242);
  arg.node_data.rpc_port = 18089;
  arg.node_data.support_flags = 3;
  arg.payload_data.pruning_seed = tools::make_pruning_seed(2, 3);
  COMMAND_HANDSHAKE::response rsp{};
  ASSERT_EQ(node->handle_handshake(COMMAND_HANDSHAKE::ID, arg, rsp, ctx), 1);

  EXPECT_EQ(ctx.peer_id, 4242u);
  EXPECT_EQ(ctx.m_rpc_port, 18089);
  EXPECT_EQ(ctx.support_flags, 3u);
  EXPECT_EQ(ctx.m_pruning_seed, arg.payload_data.pruning_seed);
  EXPECT_EQ(rsp.node_data.peer_id, pub(*node).m_config.m_peer_id);
  EXPECT_EQ(rsp.node_data.network_id, access::network_id(*node));
  EXPECT_EQ(rsp.node_data.support_flags, 1u);
  EXPECT_EQ(rsp.payload_data.current_height, 99u);
  ASSERT_EQ(rsp.local_peerlist_new.size(), 3u);
  for (const auto& pe : rsp.local_peerlist_new) EXPECT_EQ(pe.last_seen, 0);  // anonymised
  // The connection remembers which addresses it has been sent; the timed syncs below depend on
  // that.
  EXPECT_EQ(ctx.m_sent_addresses.size(), 3u);

  // A second handshake on the same connection is refused without a score.
  COMMAND_HANDSHAKE::response again{};
  node->handle_handshake(COMMAND_HANDSHAKE::ID, arg, again, ctx);
  EXPECT_TRUE(again.local_peerlist_new.empty());
  EXPECT_EQ(access::fail_score(*node, "192.0.2.1"), 0u);

  COMMAND_TIMED_SYNC::request ts{};
  COMMAND_TIMED_SYNC::response ts_rsp{};
  ASSERT_EQ(node->handle_timed_sync(COMMAND_TIMED_SYNC::ID, ts, ts_rsp, ctx), 1);
  // All three white peers went out with the handshake, so there is nothing left to send.
  EXPECT_TRUE(ts_rsp.local_peerlist_new.empty());
  EXPECT_EQ(ts_rsp.payload_data.current_height, 99u);

  // Only this address is new to the connection, so the next sync holds one entry instead of four.
  peers.append_with_peer_white(entry(v4(203, 0, 113, 9, 18080), 9, 9000), true);
  COMMAND_TIMED_SYNC::response next{};
  node->handle_timed_sync(COMMAND_TIMED_SYNC::ID, ts, next, ctx);
  ASSERT_EQ(next.local_peerlist_new.size(), 1u);
  EXPECT_EQ(next.local_peerlist_new[0].adr, v4(203, 0, 113, 9, 18080));

  // Refused sync data drops the connection and sends nothing.
  p.refuse_sync_data = true;
  COMMAND_TIMED_SYNC::response refused{};
  lines();
  node->handle_timed_sync(COMMAND_TIMED_SYNC::ID, ts, refused, ctx);
  EXPECT_EQ(count(lines(), "Failed to process_payload_sync_data(), dropping connection"), 1u);
  EXPECT_TRUE(refused.local_peerlist_new.empty());
}

TEST_F(Handshake, ReceivedPeerListsAreCappedCleanedAndMergedIntoGray) {
  const auto doc = [](unsigned i) {
    return v4(i % 2 ? 198 : 203, i % 2 ? 51 : 0, i % 2 ? 100 : 113, i % 250 + 1, 18000 + i);
  };
  const auto many = [&](std::size_t n) {
    std::vector<peerlist_entry> list;
    for (unsigned i = 0; i < n; ++i) list.push_back(entry(doc(i), i + 1));
    return list;
  };
  struct list_case {
    const char* name;
    std::vector<peerlist_entry> list;
    bool accepted;
    std::size_t gray;
  };
  // 250 entries pass and 251 are refused as a whole. Of the seeds, 0, 384 and 391 are kept, while
  // 383 and 392, just outside that range, lose their entry but not the list. One tor address in a
  // public list refuses everything, the good entries included.
  std::vector<list_case> cases = {
      {"empty", {}, true, 0},
      {"250", many(250), true, 250},
      {"251", many(251), false, 0},
      {"seeds",
       {entry(v4(198, 51, 100, 1, 1), 1, 5, 0), entry(v4(198, 51, 100, 2, 1), 2, 5, 384),
        entry(v4(198, 51, 100, 3, 1), 3, 5, 391), entry(v4(198, 51, 100, 4, 1), 4, 5, 383),
        entry(v4(198, 51, 100, 5, 1), 5, 5, 392)},
       true,
       3},
      {"another zone",
       {entry(v4(198, 51, 100, 1, 1)), entry(net::tor_address{}), entry(v4(198, 51, 100, 2, 1))},
       false,
       0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_payload p;
    // A new node for each case, so the gray count starts at 0.
    auto node = offline_node(p);
    const auto ctx = connection(v4(192, 0, 2, 1, 18080), false);
    lines();
    EXPECT_EQ(node->handle_remote_peerlist(c.list, ctx), c.accepted);
    EXPECT_EQ(pub(*node).m_peerlist.get_gray_count(), c.gray);
    if (c.list.size() == 251) {
      EXPECT_EQ(count(lines(), "peer sent 251 peers, considered spamming"), 1u);
    }
    // Turned into a std::string because comparing two char pointers would compare addresses, not
    // text.
    if (std::string(c.name) == "seeds") {
      std::vector<peerlist_entry> gray, white;
      pub(*node).m_peerlist.get_peerlist(gray, white);
      std::set<std::uint32_t> seeds;
      for (const auto& pe : gray) seeds.insert(pe.pruning_seed);
      EXPECT_EQ(seeds, (std::set<std::uint32_t>{0, 384, 391}));
      for (const auto& pe : gray) EXPECT_EQ(pe.last_seen, 0);
    }
  }

  // A white address stays out of gray; a gray one keeps its seed against a 0.
  fake_payload p;
  auto node = offline_node(p);
  auto& peers = pub(*node).m_peerlist;
  peers.append_with_peer_white(entry(v4(198, 51, 100, 9, 1), 9, 100), true);
  peers.append_with_peer_gray(entry(v4(198, 51, 100, 8, 1), 8, 100, 390));
  const auto ctx = connection(v4(192, 0, 2, 1, 18080), false);
  // Both entries arrive with less than the node already knows. The gray one must keep its seed 390
  // and its time 100 rather than take over the zeros.
  EXPECT_TRUE(node->handle_remote_peerlist({entry(v4(198, 51, 100, 9, 1)), entry(v4(198, 51, 100, 8, 1))}, ctx));
  std::vector<peerlist_entry> gray, white;
  peers.get_peerlist(gray, white);
  ASSERT_EQ(gray.size(), 1u);
  EXPECT_EQ(gray[0].adr, v4(198, 51, 100, 8, 1));
  EXPECT_EQ(gray[0].pruning_seed, 390u);
  EXPECT_EQ(gray[0].last_seen, 100);
  EXPECT_EQ(white.size(), 1u);
}

TEST_F(Handshake, CleaningDropsUnreachableAndSelfRpcEntries) {
  fake_payload p;
  auto node = offline_node(p);
  // Gives 2001:db8::1: the bytes not listed are zero, and the last one is set on the next line.
  boost::asio::ip::address_v6::bytes_type doc6{{0x20, 0x01, 0x0d, 0xb8}};
  doc6[15] = 1;
  auto same_rpc4 = entry(v4(198, 51, 100, 1, 18081));
  same_rpc4.rpc_port = 18081;
  auto same_rpc6 = entry(tesso::net_utils::ipv6_network_address{doc6, 0, 18081});
  same_rpc6.rpc_port = 18081;
  std::vector<peerlist_entry> list = {entry(v4(127, 0, 0, 1, 1)),
                                      entry(v4(10, 1, 2, 3, 1)),
                                      entry(v4(192, 168, 1, 1, 1)),
                                      entry(v4(0, 0, 0, 0, 1)),
                                      same_rpc4,
                                      same_rpc6,
                                      entry(v4(203, 0, 113, 5, 1))};
  lines();
  // True although entries were removed: dropping some is not a failure of the list.
  EXPECT_TRUE(node->sanitize_peerlist(list));
  std::set<std::string> kept;
  for (const auto& pe : list) {
    kept.insert(pe.adr.str());
    EXPECT_EQ(pe.last_seen, 0);
  }
  EXPECT_EQ(kept, (std::set<std::string>{same_rpc6.adr.str(), "203.0.113.5:1"}));
  EXPECT_EQ(count(lines(), "Ignoring "), 5u);
}

// The idle sync sets the flag while a reply clears it on another thread and
// copies of the context read it: one setter wins each round, no round is lost.
TEST(SyncPendingFlag, OneSetterWinsUntilTheReplyClearsIt) {
  nodetool::sync_pending_flag flag;
  std::atomic<int> wins{0};
  std::atomic<bool> stop{false};
  // Copies the flag without pause while others set and clear it, so an unsynchronized access has a
  // chance to show.
  std::thread copier([&] {
    while (!stop.load()) {
      const nodetool::sync_pending_flag copy = flag;
      (void)copy.is_set();
    }
  });
  constexpr int rounds = 200;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::thread> setters;
    for (int i = 0; i < 4; ++i)
      setters.emplace_back([&] {
        if (flag.try_set()) ++wins;
      });
    for (auto& t : setters) t.join();
    ASSERT_EQ(wins.load(), round + 1);
    // Copying must carry the state over, as the registry hands out contexts by copy.
    ASSERT_TRUE(nodetool::sync_pending_flag(flag).is_set());
    // Joined at once, so the next round cannot start before the flag is clear. It runs on its own
    // thread because a reply does too.
    std::thread([&] { flag.clear(); }).join();
  }
  // Must come before the join, or the copier would loop forever.
  stop = true;
  copier.join();
  EXPECT_FALSE(flag.is_set());
}

// The handshake and support-flags replies set these on the connection's strand
// while registry walks copy the context on other threads; a copy sees each
// field's values in the order they were written.
TEST(ConnectionContext, CopiesTakenWhileTheStrandWritesSeeEachFieldInOrder) {
  p2p_connection_context live;
  // Relaxed, so the counter orders nothing between the two threads.
  std::atomic<int> copies{0};
  std::atomic<bool> done{false};
  // A plain integer: only the strand thread touches it until the join, and the main thread reads
  // it after that.
  std::uint32_t last = 0;
  std::thread strand([&] {
    while (copies.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    // The limit of 60000 fits the 16-bit RPC port. Past 65535 the port would wrap to 0 and look
    // like a value out of order. The loop also ends early after 500 copies.
    while (last < 60000 && copies.load(std::memory_order_relaxed) < 500) {
      ++last;
      live.peer_id = last;
      live.support_flags = last;
      live.m_rpc_port = static_cast<std::uint16_t>(last);
      live.m_rpc_credits_per_hash = last;
    }
    done = true;
  });
  const auto fields = [](const p2p_connection_context& c) {
    return std::array<std::uint64_t, 4>{c.peer_id, c.support_flags, c.m_rpc_port, c.m_rpc_credits_per_hash};
  };
  // Each field is compared only with its own earlier value. A copy may catch peer_id one step
  // ahead of support_flags, and that is allowed.
  std::array<std::uint64_t, 4> before{};
  bool in_order = true;
  while (!done.load()) {
    const p2p_connection_context copy = live;
    copies.fetch_add(1, std::memory_order_relaxed);
    const auto now = fields(copy);
    // The upper bound catches a value that was never written, such as one half old and half new.
    for (std::size_t f = 0; f < now.size(); ++f) in_order = in_order && now[f] >= before[f] && now[f] <= 60000;
    before = now;
  }
  strand.join();
  EXPECT_TRUE(in_order);
  // With the writer joined, all four fields must hold the last value written, so no write was
  // lost.
  EXPECT_EQ(fields(p2p_connection_context(live)), (std::array<std::uint64_t, 4>{last, last, last, last}));
}

TEST_F(Handshake, TwoNodesHandshakeAndKeepTheConnection) {
  fake_payload pa, pb;
  auto a = start(pa, "a");
  // The exclusive node leaves the maker a single address to dial, so one call is enough and its
  // outcome is known.
  auto b = start(pb, "b", {"--add-exclusive-node", addr_of(*a)});

  EXPECT_TRUE(b->connections_maker());
  auto out = connections(*b);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].m_is_income);
  EXPECT_EQ(out[0].peer_id, pub(*a).m_config.m_peer_id);
  EXPECT_EQ(out[0].support_flags, 1u);
  // The outgoing side is complete when the maker returns, but the other node finishes on its own
  // threads, so its view has to be waited for.
  ASSERT_TRUE(eventually([&] {
    auto in = connections(*a);
    return in.size() == 1 && in[0].peer_id == pub(*b).m_config.m_peer_id;
  }));

  // Connected exclusive nodes are not dialled again.
  EXPECT_TRUE(b->connections_maker());
  EXPECT_EQ(connections(*b).size(), 1u);

  // A timed sync goes out and comes back on the same connection.
  const int before = pa.later_syncs;
  b->peer_sync_idle_maker();
  // Two things have to happen: the other side counts the request, and the reply clears the pending
  // flag here. The second comes later, so the count alone would be too early.
  ASSERT_TRUE(eventually([&] { return pa.later_syncs > before && !connections(*b)[0].m_timed_sync_pending.is_set(); }));
  EXPECT_EQ(connections(*b).size(), 1u);

  // A second handshake on the handshaken connection is dropped by the other side.
  lines();
  COMMAND_HANDSHAKE::request arg = request_from(*a, pub(*b).m_config.m_peer_id);
  std::atomic<bool> answered{false};
  // out[0] is an older copy of the context, but it still names the live connection. The request
  // bypasses the node's own logic, which would not send a second handshake.
  ASSERT_TRUE(tesso::net_utils::async_invoke_remote_command2<COMMAND_HANDSHAKE::response>(
      out[0], COMMAND_HANDSHAKE::ID, arg, pub(*b).registry(),
      [&answered](int, const COMMAND_HANDSHAKE::response&, p2p_connection_context&) { answered = true; }, 5000));
  EXPECT_TRUE(logged("(double COMMAND_HANDSHAKE?)"));
  // `answered` is captured by reference, so the test also waits for the callback before the
  // variable goes away. A closed connection completes the callback as well.
  EXPECT_TRUE(eventually([&] { return connections(*b).empty() && connections(*a).empty() && answered; }));
  stop(*b);
  stop(*a);
}

TEST_F(Handshake, SelfConnectionsAndOtherNetworksAreRefused) {
  fake_payload pa, pc;
  auto a = start(pa, "a");
  lines();
  // The node dials its own listener, so it plays both sides; the incoming side recognises its own
  // peer id.
  EXPECT_FALSE(a->try_to_connect_and_handshake_with_new_peer(loopback(*a)));
  EXPECT_TRUE(logged("Connection to self detected, dropping connection"));
  EXPECT_TRUE(eventually([&] { return connections(*a).empty(); }));

  auto c = start(pc, "c", {"--testnet"});
  lines();
  EXPECT_FALSE(c->try_to_connect_and_handshake_with_new_peer(loopback(*a)));
  const auto got = lines();
  // The capture holds both nodes' lines: this one is written by A and shows the id C sent, the
  // next is written by C about its failed attempt.
  EXPECT_EQ(count(got, "WRONG NETWORK AGENT CONNECTED! id=" + boost::uuids::to_string(access::network_id(*c))), 1u);
  EXPECT_EQ(count(got, "Failed to HANDSHAKE with peer 127.0.0.1:"), 1u);
  EXPECT_TRUE(eventually([&] { return connections(*a).empty() && connections(*c).empty(); }));
  stop(*c);
  stop(*a);
}

TEST_F(Handshake, AnUnreadableAnswerFailsTheHandshakeAndClosesTheConnection) {
  // Returns 1, a success code, with 13 bytes that are no storage. The failure therefore comes from
  // decoding the answer and is logged as -7.
  scripted_peer garbage([](int, tesso::byte_stream& out) {
    out.write("not a storage", 13);
    return 1;
  });
  fake_payload pa;
  auto a = start(pa, "a");
  lines();
  EXPECT_FALSE(a->try_to_connect_and_handshake_with_new_peer(garbage.address()));
  EXPECT_EQ(count(lines(), "COMMAND_HANDSHAKE invoke failed. (-7, "), 1u);
  // Checks both ends: the node forgets the connection and the scripted peer sees it close once.
  EXPECT_TRUE(eventually([&] { return connections(*a).empty() && garbage.peer.cmd.closed == 1; }));
  EXPECT_EQ(pub(*a).m_peerlist.get_gray_count(), 0u);
  stop(*a);
}

TEST_F(Handshake, APeerThatNeverAnswersTimesOutAndTheLevinLayerCloses) {
  // Listening but never accepting: the connect completes, nothing is ever read.
  boost::asio::io_context io;
  // The system completes connects for a listening socket on its own, without an accept. The dial
  // succeeds and the handshake request then goes unanswered.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  fake_payload pa;
  auto a = start(pa, "a");
  lines();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(a->try_to_connect_and_handshake_with_new_peer(v4(127, 0, 0, 1, silent.local_endpoint().port())));
  const auto waited = std::chrono::steady_clock::now() - begin;
  // The lower bound shows that the node really waited for about five seconds and did not fail at
  // once; the upper one is stretched for slow machines.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, zeld_test::scaled(std::chrono::milliseconds(9000)));
  EXPECT_EQ(count(lines(), "COMMAND_HANDSHAKE invoke failed. (-4, "), 1u);
  EXPECT_TRUE(eventually([&] { return connections(*a).empty(); }));
  stop(*a);
}

TEST_F(Handshake, OutgoingSideMergesTheListAndAsksForMissingSupportFlags) {
  fake_payload pa;
  auto a = start(pa, "a");
  const auto network = access::network_id(*a);
  scripted_peer peer([network](int command, tesso::byte_stream& out) {
    if (command == COMMAND_HANDSHAKE::ID) {
      COMMAND_HANDSHAKE::response rsp{};
      rsp.node_data.network_id = network;
      rsp.node_data.peer_id = 4242;
      // Zero makes the node send the support-flags request that the branch below answers with 7.
      rsp.node_data.support_flags = 0;
      rsp.payload_data.pruning_seed = 389;
      rsp.local_peerlist_new = {entry(v4(198, 51, 100, 1, 18080), 1, 5), entry(v4(127, 0, 0, 1, 18080), 2, 5)};
      return scripted_peer::reply(rsp, out);
    }
    if (command == nodetool::COMMAND_REQUEST_SUPPORT_FLAGS::ID) {
      nodetool::COMMAND_REQUEST_SUPPORT_FLAGS::response rsp{};
      rsp.support_flags = 7;
      return scripted_peer::reply(rsp, out);
    }
    return -1;
  });
  lines();
  ASSERT_TRUE(a->try_to_connect_and_handshake_with_new_peer(peer.address()));
  // The log prints the seed in hex: 389 is 256 + 128 + 5, which is 185.
  EXPECT_EQ(count(lines(), "New connection handshaked, pruning seed 185"), 1u);
  EXPECT_EQ(pub(*a).m_peerlist.get_gray_count(), 1u);  // the loopback entry was cleaned out
  // The flags are asked for after the handshake has succeeded, so the 7 arrives some time after
  // the connect call returns.
  ASSERT_TRUE(eventually([&] {
    auto out = connections(*a);
    return out.size() == 1 && out[0].support_flags == 7;
  }));
  EXPECT_EQ(connections(*a)[0].peer_id, 4242u);
  EXPECT_EQ(connections(*a)[0].m_pruning_seed, 389u);
  stop(*a);
}

TEST_F(Handshake, PingBackPromotesOnlyOnAnExactAnswer) {
  fake_payload pa, pb;
  auto a = start(pa, "a");
  // Every ping-back comes from 127.0.0.1: the one before may not have closed
  // on B's side when the next arrives.
  auto b = start(pb, "b", {"--max-connections-per-ip", "4"});
  // The handshakes claim to come from 192.0.2.x, where nobody listens. This sends the ping-back to
  // loopback while the node still logs and stores the claimed host.
  access::set_pingback_host(*a, "127.0.0.1");
  const auto b_port = static_cast<std::uint16_t>(b->get_this_peer_port());
  const auto b_id = pub(*b).m_config.m_peer_id;
  // Plays an incoming peer: the connection's own port is 40000, while `port` is the one it claims
  // to listen on, and that is the one pinged and stored.
  const auto handshake = [&](std::uint8_t host, std::uint16_t port, std::uint64_t id) {
    auto ctx = connection(v4(192, 0, 2, host, 40000), true);
    auto arg = request_from(*a, id);
    arg.node_data.my_port = port;
    COMMAND_HANDSHAKE::response rsp{};
    a->handle_handshake(COMMAND_HANDSHAKE::ID, arg, rsp, ctx);
  };
  const auto white = [&] {
    std::vector<peerlist_entry> gray, white;
    pub(*a).m_peerlist.get_peerlist(gray, white);
    std::vector<std::string> out;
    for (const auto& pe : white) out.push_back(pe.adr.str());
    return out;
  };

  lines();
  handshake(10, b_port, b_id);
  ASSERT_TRUE(eventually([&] { return white().size() == 1; }));
  EXPECT_EQ(white()[0], "192.0.2.10:" + std::to_string(b_port));

  // B answers "OK" with its own id, not the one of the handshake.
  handshake(11, b_port, 12345);
  EXPECT_TRUE(logged("back ping invoke wrong response \"OK\" from192.0.2.11:" + std::to_string(b_port) +
                     ", hsh_peer_id=12345, rsp.peer_id=" + nodetool::peerid_to_string(b_id)));

  // The mirror case: the id 555 matches the handshake, but the status differs in letter case. Both
  // have to be right.
  scripted_peer lower_case([](int command, tesso::byte_stream& out) {
    nodetool::COMMAND_PING::response rsp{};
    rsp.status = "ok";
    rsp.peer_id = 555;
    return command == nodetool::COMMAND_PING::ID ? scripted_peer::reply(rsp, out) : -1;
  });
  handshake(12, lower_case.address().port(), 555);
  EXPECT_TRUE(logged("back ping invoke wrong response \"ok\" from192.0.2.12:"));

  const std::string nobody = free_port();
  handshake(13, static_cast<std::uint16_t>(std::stoi(nobody)), 999);
  EXPECT_TRUE(logged("back ping connect failed to 192.0.2.13:" + nobody));
  // Of the four handshakes only the first was promoted.
  EXPECT_EQ(white().size(), 1u);
  stop(*b);
  stop(*a);
}

TEST_F(Handshake, AFailedPingBackLeavesTheHandshakenConnectionOpen) {
  fake_payload pa, pb;
  auto a = start(pa, "a");
  access::set_pingback_host(*a, "127.0.0.1");
  const std::string nobody = free_port();
  // B announces a port where nothing listens, so A's ping-back is bound to fail.
  auto b = start(pb, "b", {"--p2p-external-port", nobody});
  lines();
  ASSERT_TRUE(b->try_to_connect_and_handshake_with_new_peer(loopback(*a)));
  EXPECT_TRUE(logged("back ping connect failed to 127.0.0.1:" + nobody));
  // A failed ping-back only keeps the peer off the white list; the connection stays on both sides.
  EXPECT_EQ(connections(*b).size(), 1u);
  EXPECT_EQ(connections(*a).size(), 1u);
  stop(*b);
  stop(*a);
}

TEST_F(Handshake, LoopbackAndLocalPeersAreNotPingedBack) {
  fake_payload p;
  auto node = offline_node(p);
  nodetool::basic_node_data data{};
  data.my_port = 18080;
  // my_port is set here, so the refusal can only come from the remote address. The callback fails
  // the test if the peer is promoted all the same.
  for (const auto& remote : {v4(127, 0, 0, 1, 1), v4(10, 0, 0, 1, 1), v4(192, 168, 0, 1, 1)}) {
    auto ctx = connection(remote, true);
    EXPECT_FALSE(node->try_ping(data, ctx, [] { ADD_FAILURE() << "promoted"; })) << remote.str();
  }
  // The other way round: the address below would be allowed, and the missing port is what stops
  // the ping.
  data.my_port = 0;
  auto ctx = connection(v4(192, 0, 2, 1, 1), true);
  EXPECT_FALSE(node->try_ping(data, ctx, [] { ADD_FAILURE() << "promoted"; }));
}

}  // namespace
