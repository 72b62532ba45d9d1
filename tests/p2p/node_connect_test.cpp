// The connection maker and the peer choice over a recording connect
// operation: it dials nothing, except that an address the test picks is
// answered by a scripted peer on 127.0.0.1.

#include <algorithm>
#include <mutex>
#include <set>

#include "common/pruning.h"
#include "p2p/node_peers_util.h"

namespace {

using namespace p2ptest;
using node_base = nodetool::node_server_base;

// recording_connect is a free function with no fixture to reach, so its log and its script live in
// this one global. Take the lock before touching a member.
struct connect_log {
  std::mutex lock;
  std::vector<std::string> attempts;
  std::set<std::string> answer_once;  // these are put through to `peer`
  network_address peer;
} g_connects;

// Logs the address the caller asked for, then either refuses or dials `peer` in its place. The
// node goes on believing it reached the address it asked for, which is what lets a loopback peer
// play an anchor.
boost::optional<p2p_connection_context> recording_connect(node_base::network_zone& zone, const network_address& address,
                                                          tesso::net_utils::ssl_support_t ssl) {
  network_address through;
  {
    std::lock_guard<std::mutex> guard(g_connects.lock);
    g_connects.attempts.push_back(address.str());
    if (!g_connects.answer_once.erase(address.str())) return boost::none;
    through = g_connects.peer;
  }
  // Runs after the guard is released, on a copy of the peer address, so a slow dial does not hold
  // the lock.
  return node_base::public_connect(zone, through, ssl);
}

class Connect : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    forget_attempts();
  }
  // `peer` may keep its old value, as it is read only for an address found in answer_once.
  static void forget_attempts() {
    std::lock_guard<std::mutex> guard(g_connects.lock);
    g_connects.attempts.clear();
    g_connects.answer_once.clear();
  }
  // The caller owns the node; node_ only points at it, so zone() works from this call until the
  // returned pointer is destroyed. A later call moves node_ to the new node.
  std::unique_ptr<node_t> node_with(std::vector<std::string> args = {}) {
    auto node = online_node(std::move(args));
    node_ = node.get();
    zone().m_connect = &recording_connect;
    return node;
  }
  access::zone_t& zone() { return access::zone(*node_, zone::public_); }
  static std::vector<std::string> attempts() {
    std::lock_guard<std::mutex> guard(g_connects.lock);
    return g_connects.attempts;
  }
  // Anchors in 192.0.2.0/24, white peers in 198.51.100.0/24, gray peers in 203.0.113.0/24.
  void fill(unsigned anchors, unsigned whites, unsigned grays) {
    auto& peers = zone().m_peerlist;
    for (unsigned i = 1; i <= anchors; ++i) {
      nodetool::anchor_peerlist_entry a{};
      a.adr = v4(192, 0, 2, i, 1);
      a.id = 100 + i;
      a.first_seen = 1000 + i;
      peers.append_with_peer_anchor(a);
    }
    for (unsigned i = 1; i <= whites; ++i) peers.append_with_peer_white(entry(v4(198, 51, 100, i, 1), 200 + i), true);
    for (unsigned i = 1; i <= grays; ++i) peers.append_with_peer_gray(entry(v4(203, 0, 113, i, 1), 300 + i));
  }
  // The list each attempt came from: 'A', 'W', 'G', or 'S' for the seed
  // 192.0.2.77 and the built-in seed that the empty DNS answer brings in.
  static std::string kinds(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& a : list) {
      // The seeds lie inside the anchor and gray ranges, so they must be matched before the
      // shorter prefixes. The colon keeps the match to the whole host.
      if (a.rfind("192.0.2.77:", 0) == 0 || a.rfind("203.0.113.80:", 0) == 0)
        out += 'S';
      else if (a.rfind("192.0.2.", 0) == 0)
        out += 'A';
      else if (a.rfind("198.51.100.", 0) == 0)
        out += 'W';
      else
        out += 'G';
    }
    return out;
  }
  node_t* node_ = nullptr;
};

TEST_F(Connect, RandomIndexIsBiasedTowardsTheFront) {
  std::map<std::uint64_t, int> hits;
  // The expected counts fit x^3 / (16^3 * 19^2) rounded down: 113^3 is still below 1478656 and
  // 114^3 is above it, so 0 comes up for the 114 values 0 to 113. Only x = 304 reaches 19.
  for (std::uint64_t x = 0; x <= 16 * 19; ++x) ++hits[node_base::fixed_probability_index(x, 19)];
  EXPECT_EQ(hits[0], 114);
  EXPECT_EQ(hits[1], 30);
  EXPECT_EQ(hits[2], 21);
  EXPECT_EQ(hits[19], 1);
  EXPECT_EQ(hits.rbegin()->first, 19u);
  // The argument is the highest index, not the size: 0 is a list of one entry, and 3 may itself be
  // returned.
  EXPECT_EQ(node_base::get_random_index_with_fixed_probability(0), 0u);
  for (int i = 0; i < 200; ++i) EXPECT_LE(node_base::get_random_index_with_fixed_probability(3), 3u);
}

TEST_F(Connect, MakerPhasesFollowTheMaximum) {
  struct maker_case {
    const char* name;
    const char* out_peers;
    const char* expected;  // lists of the attempts, in order
  };
  // Every attempt fails: each phase makes its attempts once, then seeds are tried
  // (a list of two seeds gets three tries) when nothing connected at all.
  const maker_case cases[] = {
      {"maximum 12", "12", "AAAAAWWWGGGSSS"},
      {"maximum 1: gray first, no anchors", "1", "GGGWWWSSS"},
      {"maximum 0: nothing, no seed", "0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log outlives each node, so without this a case would also see the attempts of the one
    // before.
    forget_attempts();
    auto node = node_with({"--out-peers", c.out_peers, "--seed-node", "192.0.2.77:1"});
    // Five of each are on offer, so the runs of three W and three G are not a list running out.
    fill(5, 5, 5);
    // True although every attempt failed: the result does not tell whether a connection was made.
    EXPECT_TRUE(node->connections_maker());
    EXPECT_EQ(kinds(attempts()), c.expected);
    stop(*node);
  }
}

TEST_F(Connect, ExclusiveNodesAreTheOnlyOnesContacted) {
  auto node = node_with({"--add-exclusive-node", "192.0.2.50:1", "--seed-node", "192.0.2.77:1"});
  fill(2, 2, 2);
  EXPECT_TRUE(node->connections_maker());
  // The whole vector is compared, so a repeat or a fallback to the seed would fail here, even
  // though the one exclusive node refused.
  EXPECT_EQ(attempts(), (std::vector<std::string>{"192.0.2.50:1"}));
  stop(*node);
}

TEST_F(Connect, AnAnchorThatConnectsDropsTheRestOfTheList) {
  // A maximum of 2 leaves a slot free after the first connection, so the maker goes through the
  // anchors again.
  auto node = node_with({"--out-peers", "2"});
  const auto network = access::network_id(*node);
  scripted_peer peer([network](int command, tesso::byte_stream& out) {
    if (command != nodetool::COMMAND_HANDSHAKE::ID) return -1;
    nodetool::COMMAND_HANDSHAKE::response rsp{};
    rsp.node_data.network_id = network;
    rsp.node_data.peer_id = 4242;
    // Nonzero, because a node that receives 0 asks for the flags in a second command, and this
    // peer has no answer for that.
    rsp.node_data.support_flags = 1;
    return scripted_peer::reply(rsp, out);
  });
  {
    std::lock_guard<std::mutex> guard(g_connects.lock);
    g_connects.peer = peer.address();
    g_connects.answer_once.insert("192.0.2.2:1");
  }
  fill(5, 0, 0);
  EXPECT_TRUE(node->connections_maker());
  const auto made = attempts();
  EXPECT_EQ(std::count(made.begin(), made.end(), "192.0.2.1:1"), 1);
  for (const char* dropped : {"192.0.2.3:1", "192.0.2.4:1", "192.0.2.5:1"})
    EXPECT_EQ(std::count(made.begin(), made.end(), dropped), 0) << dropped;
  EXPECT_EQ(node->get_outgoing_connections_count(zone()), 1u);

  // The next anchor phase saw only the anchor the connection added (which the
  // recording connect refuses the second time), and took it off the list.
  EXPECT_EQ(std::count(made.begin(), made.end(), "192.0.2.2:1"), 2);
  nodetool::peerlist_types lists;
  zone().m_peerlist.get_peerlist(lists);
  EXPECT_TRUE(lists.anchor.empty());
  ASSERT_EQ(lists.white.size(), 1u);
  EXPECT_EQ(lists.white[0].adr, v4(192, 0, 2, 2, 1));
  EXPECT_EQ(lists.white[0].id, 4242u);
  stop(*node);
}

TEST_F(Connect, OwnAddressAndAFullZoneFailSilently) {
  auto node = node_with({"--out-peers", "0"});
  lines();
  EXPECT_FALSE(node->try_to_connect_and_handshake_with_new_peer(v4(192, 0, 2, 9, 1)));
  // Makes room in the zone, so the next refusal can only come from the own address. Under a
  // maximum of 0 both calls would fail for the same reason.
  zone().m_config.m_net_config.max_out_connections = 4;
  zone().m_own_address = v4(192, 0, 2, 9, 1);
  EXPECT_FALSE(node->try_to_connect_and_handshake_with_new_peer(v4(192, 0, 2, 9, 1)));
  EXPECT_TRUE(attempts().empty());
  EXPECT_FALSE(node->is_addr_recently_failed(v4(192, 0, 2, 9, 1)));

  // The counterpart: an ordinary address reaches the connect operation, is logged and is
  // remembered as failed, so the silence above means something.
  EXPECT_FALSE(node->try_to_connect_and_handshake_with_new_peer(v4(192, 0, 2, 10, 1)));
  EXPECT_EQ(attempts().size(), 1u);
  EXPECT_EQ(count(lines(), "Connect failed to 192.0.2.10:1"), 1u);
  EXPECT_TRUE(node->is_addr_recently_failed(v4(192, 0, 2, 10, 1)));
  stop(*node);
}

TEST_F(Connect, ChoiceKeepsOneEntryPerHostTheMostRecent) {
  auto node = node_with();
  for (unsigned port = 1; port <= 5; ++port)
    zone().m_peerlist.append_with_peer_gray(entry(v4(198, 51, 100, 7, port), port, 100 * port));
  lines();
  // False selects the gray list, true the white one. Ports 1 to 5 were last seen at 100 to 500, so
  // port 5 is the one kept; once it has failed, the next pass finds nobody.
  EXPECT_FALSE(node->make_new_connection_from_peerlist(zone(), false));
  EXPECT_EQ(attempts(), (std::vector<std::string>{"198.51.100.7:5"}));
  const auto got = lines();
  EXPECT_EQ(count(got, "Looking at 1 port-deduplicated peers out of 5, i.e. dropping 4"), 1u);
  EXPECT_EQ(count(got, "No available peer in gray list filtered by 0"), 1u);
  stop(*node);
}

TEST_F(Connect, ChoiceSpreadsOverSubnets) {
  auto node = node_with();
  auto& peers = zone().m_peerlist;
  peers.append_with_peer_gray(entry(v4(198, 51, 100, 1, 1), 1, 10));
  peers.append_with_peer_gray(entry(v4(198, 51, 100, 2, 1), 2, 20));
  peers.append_with_peer_gray(entry(v4(203, 0, 113, 1, 1), 3, 30));
  lines();
  EXPECT_FALSE(node->make_new_connection_from_peerlist(zone(), false));
  const auto got = lines();
  EXPECT_EQ(count(got, "Looking at 2 subnet-deduplicated peers out of 3, i.e. dropping 1"), 3u);  // every pass
  // A /24 left out of the spread list is still offered once nothing else is left.
  auto made = attempts();
  // Sorted because only the set of attempts matters here, not their order.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"198.51.100.1:1", "198.51.100.2:1", "203.0.113.1:1"}));
  stop(*node);
}

TEST_F(Connect, ChoicePrefersTheNeededStripeAndRemembersItsPeers) {
  auto node = node_with();
  payload.needed_stripe = 3;
  auto& peers = zone().m_peerlist;
  const auto s3 = v4(198, 51, 100, 3, 1), s5 = v4(203, 0, 113, 5, 1), s0 = v4(192, 0, 2, 1, 1);
  peers.append_with_peer_white(entry(s3, 3, 300, tools::make_pruning_seed(3, 3)), true);
  peers.append_with_peer_white(entry(s5, 5, 500, tools::make_pruning_seed(5, 3)), true);
  peers.append_with_peer_white(entry(s0, 9, 100, 0), true);
  // The first remembered peer picks the seed-0 entry; the second is no candidate.
  access::add_used_stripe_peer(*node, 3, s0);
  access::add_used_stripe_peer(*node, 3, v4(192, 0, 2, 200, 1));
  lines();
  EXPECT_FALSE(node->make_new_connection_from_peerlist(zone(), true));
  // s0 goes first although it was seen longest ago, because it is remembered for stripe 3; s3
  // follows by its seed. s5 is the most recent and is still never tried.
  EXPECT_EQ(attempts(), (std::vector<std::string>{s0.str(), s3.str()}));
  const auto got = lines();
  EXPECT_EQ(count(got, "Reusing stripe 3 peer " + s0.str()), 1u);
  EXPECT_EQ(count(got, "No available peer in white list filtered by 3"), 1u);
  // Both remembered peers are used up, also the one that matched no candidate.
  EXPECT_EQ(access::used_stripe_peers(*node, 3), 0u);
  stop(*node);
}

TEST_F(Connect, PeersInUse) {
  auto node = node_with();
  const auto own = zone().m_config.m_peer_id;
  EXPECT_TRUE(node->is_peer_used(entry(v4(198, 51, 100, 1, 1), own)));
  EXPECT_FALSE(node->is_peer_used(entry(v4(198, 51, 100, 1, 1), own + 1)));
  // The own id is not enough: with an empty address the entry does not count as used.
  EXPECT_FALSE(node->is_peer_used(entry(network_address{}, own)));
  EXPECT_FALSE(node->is_addr_connected(v4(198, 51, 100, 1, 1)));
  stop(*node);
}

}  // namespace
