// The white, gray and anchor lists of one zone.

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "p2p/net_peerlist.h"
#include "p2p/p2p_test_util.h"
#include "p2p/peerlist_test_util.h"

using nodetool::anchor_peerlist_entry;
using nodetool::peerlist_entry;
using nodetool::peerlist_manager;
using nodetool::peerlist_types;
using p2ptest::host;
using p2ptest::ip4;
using p2ptest::seen_entry;
using tesso::net_utils::network_address;

namespace {

// get_peerlist fills gray first and white second. Both have the same type, so swapped arguments
// would still compile and return the wrong list.
std::vector<peerlist_entry> white_of(const peerlist_manager& m) {
  std::vector<peerlist_entry> gray, white;
  m.get_peerlist(gray, white);
  return white;
}

std::vector<peerlist_entry> gray_of(const peerlist_manager& m) {
  std::vector<peerlist_entry> gray, white;
  m.get_peerlist(gray, white);
  return gray;
}

// Compares the full address, port included: a host stored under port 2000 is not found under port
// 1000, which the port tests rely on.
bool holds(const std::vector<peerlist_entry>& list, const network_address& adr) {
  for (const auto& pe : list)
    if (pe.adr == adr) return true;
  return false;
}

// The id is fixed at 9, so tests tell anchors apart by address and first_seen.
anchor_peerlist_entry anchor(const network_address& adr, std::int64_t first_seen) {
  anchor_peerlist_entry a{};
  a.adr = adr;
  a.id = 9;
  a.first_seen = first_seen;
  return a;
}

}  // namespace

// Shows that the trim goes by last_seen and happens after the insert, so the entry just added can
// itself be the one dropped.
TEST(PeerlistManager, WhiteListKeepsTheNewestThousand) {
  peerlist_manager m;
  // Times run from 1000 for host(0) to 1999 for host(999), so host(0) is the oldest and the list
  // is exactly full.
  for (unsigned i = 0; i < 1000; ++i) ASSERT_TRUE(m.append_with_peer_white(seen_entry(host(i), 1000 + i), true));
  ASSERT_EQ(m.get_white_count(), 1000u);

  // A newer host pushes out the oldest one.
  m.append_with_peer_white(seen_entry(host(5000), 9000), true);
  EXPECT_EQ(m.get_white_count(), 1000u);
  EXPECT_FALSE(holds(white_of(m), host(0)));
  EXPECT_TRUE(holds(white_of(m), host(5000)));

  // A host older than all of them leaves at once.
  m.append_with_peer_white(seen_entry(host(5001), 1), true);
  EXPECT_EQ(m.get_white_count(), 1000u);
  EXPECT_FALSE(holds(white_of(m), host(5001)));
  // After host(0) left, host(1) with time 1001 is the oldest kept entry. It survives because the
  // new entry with time 1 ranks below it.
  EXPECT_TRUE(holds(white_of(m), host(1)));
}

// With all times equal to 7, age cannot decide. The 5001st entry pushes out host(0), the first
// inserted, while host(1) and the newcomer stay.
TEST(PeerlistManager, GrayListTrimsEqualTimesInInsertionOrder) {
  peerlist_manager m;
  for (unsigned i = 0; i < 5000; ++i) ASSERT_TRUE(m.append_with_peer_gray(seen_entry(host(i), 7)));
  m.append_with_peer_gray(seen_entry(host(6000), 7));
  EXPECT_EQ(m.get_gray_count(), 5000u);
  const auto gray = gray_of(m);
  EXPECT_FALSE(holds(gray, host(0)));
  EXPECT_TRUE(holds(gray, host(1)));
  EXPECT_TRUE(holds(gray, host(6000)));
}

// The white list holds one port per host: adding host(1, 2000) removes host(1, 1000). host(2,
// 1000) shares just the port number and is untouched, so two entries remain.
TEST(PeerlistManager, SameHostOnAnotherPort) {
  peerlist_manager m;
  m.append_with_peer_white(seen_entry(host(1, 1000), 10), true);
  m.append_with_peer_white(seen_entry(host(2, 1000), 10), true);
  m.append_with_peer_white(seen_entry(host(1, 2000), 11), true);
  auto white = white_of(m);
  EXPECT_EQ(white.size(), 2u);
  EXPECT_FALSE(holds(white, host(1, 1000)));
  EXPECT_TRUE(holds(white, host(1, 2000)));

  // The gray list keeps both ports.
  m.append_with_peer_gray(seen_entry(host(3, 1000), 10));
  m.append_with_peer_gray(seen_entry(host(3, 2000), 10));
  EXPECT_EQ(m.get_gray_count(), 2u);
}

// Adds one address twice and checks field by field which value survives. The id and credits come
// from the second entry, a zero pruning seed or RPC port does not erase a known one, and the time
// depends on the list and the trust flag.
TEST(PeerlistManager, RefreshRules) {
  peerlist_entry stored = seen_entry(host(1), 100, 11);
  stored.pruning_seed = 385;
  stored.rpc_port = 18089;
  stored.rpc_credits_per_hash = 5;
  peerlist_entry fresh = seen_entry(host(1), 200, 22);  // no seed, no RPC port, no credits

  struct refresh_case {
    const char* name;
    bool gray;
    bool trust_last_seen;
    std::int64_t last_seen;
  };
  // The entries carry times 100 and 200, so the surviving time tells whether the refresh took it.
  // The gray append has no trust parameter, so that row's flag is not used.
  for (const auto& c :
       {refresh_case{"white, trusted time", false, true, 200}, refresh_case{"white, untrusted time", false, false, 100},
        refresh_case{"gray never takes the time", true, false, 100}}) {
    peerlist_manager m;
    if (c.gray) {
      m.append_with_peer_gray(stored);
      m.append_with_peer_gray(fresh);
    } else {
      // The first append trusts the time in both white rows, so 100 is stored before the flag
      // under test applies to the second one.
      m.append_with_peer_white(stored, true);
      m.append_with_peer_white(fresh, c.trust_last_seen);
    }
    const auto list = c.gray ? gray_of(m) : white_of(m);
    ASSERT_EQ(list.size(), 1u) << c.name;
    EXPECT_EQ(list[0].last_seen, c.last_seen) << c.name;
    EXPECT_EQ(list[0].pruning_seed, 385u) << c.name;
    EXPECT_EQ(list[0].rpc_port, 18089) << c.name;
    EXPECT_EQ(list[0].id, 22u) << c.name;
    // Credits are copied even when zero, so the stored 5 becomes 0, unlike the seed and the RPC
    // port.
    EXPECT_EQ(list[0].rpc_credits_per_hash, 0u) << c.name;
  }

  // Announced values replace stored ones.
  peerlist_manager m;
  m.append_with_peer_white(stored, true);
  peerlist_entry other = fresh;
  other.pruning_seed = 390;
  other.rpc_port = 1;
  m.append_with_peer_white(other, true);
  EXPECT_EQ(white_of(m)[0].pruning_seed, 390u);
  EXPECT_EQ(white_of(m)[0].rpc_port, 1);
}

// Covers which addresses an append admits, and that the second argument of init decides about
// local ones.
TEST(PeerlistManager, AdmissionCheck) {
  const network_address loopback = ip4(127, 0, 0, 1, 32880);
  const network_address local = ip4(10, 0, 0, 1, 32880);

  peerlist_manager m;
  // This must leave the lists empty, because the init two lines below fails on a manager that
  // already holds entries.
  m.append_with_peer_gray(seen_entry(local, 5));  // not admitted either
  EXPECT_EQ(m.get_gray_count(), 0u);
  ASSERT_TRUE(m.init(peerlist_types{{}, {seen_entry(local, 5)}, {}}, false));  // init takes it unchecked
  // An admitted white append would move the address out of gray. A refusal has to come before that
  // step, or local would be lost from both lists.
  for (const auto& adr : {loopback, local}) m.append_with_peer_white(seen_entry(adr, 10), true);
  EXPECT_EQ(m.get_white_count(), 0u);
  EXPECT_TRUE(holds(gray_of(m), local));  // a refused entry leaves the gray list alone

  peerlist_manager open;
  ASSERT_TRUE(open.init({}, true));
  open.append_with_peer_white(seen_entry(local, 10), true);
  open.append_with_peer_white(seen_entry(loopback, 10), true);
  open.append_with_peer_white(seen_entry(network_address{}, 10), true);  // no address passes
  const auto white = white_of(open);
  ASSERT_EQ(white.size(), 2u);
  EXPECT_TRUE(holds(white, local));
  EXPECT_TRUE(holds(white, network_address{}));
}

// An address lives in one of the two lists at a time, and white wins. The ids 1, 2 and 3 show
// which append the surviving entry came from.
TEST(PeerlistManager, GrayAndWhiteExcludeEachOther) {
  peerlist_manager m;
  m.append_with_peer_gray(seen_entry(host(1), 50, 1));
  m.append_with_peer_white(seen_entry(host(1), 60, 2), true);
  EXPECT_EQ(m.get_gray_count(), 0u);

  // A white address is not put in gray, and its white entry stays as it was.
  m.append_with_peer_gray(seen_entry(host(1), 70, 3));
  EXPECT_EQ(m.get_gray_count(), 0u);
  ASSERT_EQ(white_of(m).size(), 1u);
  EXPECT_EQ(white_of(m)[0].id, 2u);
  EXPECT_EQ(white_of(m)[0].last_seen, 60);

  // Promotion through a handshake stamps the current time.
  m.append_with_peer_gray(seen_entry(host(2), 50));
  // Read before the call, so that this value and a second clock reading afterwards bracket the
  // stamped time without depending on an exact second.
  const std::int64_t before = std::time(nullptr);
  ASSERT_TRUE(m.set_peer_just_seen(44, host(2), 385, 18089, 3));
  EXPECT_EQ(m.get_gray_count(), 0u);
  // Without this flag the loop would pass when host(2) is missing from white, since its checks
  // would simply not run.
  bool found = false;
  for (const auto& pe : white_of(m)) {
    if (pe.adr != host(2)) continue;
    found = true;
    EXPECT_EQ(pe.id, 44u);
    EXPECT_GE(pe.last_seen, before);
    EXPECT_LE(pe.last_seen, static_cast<std::int64_t>(std::time(nullptr)));
    EXPECT_EQ(pe.rpc_credits_per_hash, 3u);
  }
  EXPECT_TRUE(found);
}

TEST(PeerlistManager, InitOnlyOnEmptyLists) {
  peerlist_manager m;
  std::vector<peerlist_entry> white;
  // One more than the 1000 that appending allows, with times 0 to 1000. The repeated host(3) added
  // next carries id 77, so the id check below would expose it had it replaced the first.
  for (unsigned i = 0; i < 1001; ++i) white.push_back(seen_entry(host(i), i));
  white.push_back(seen_entry(host(3), 99, 77));  // a repeated address is dropped
  ASSERT_TRUE(m.init(peerlist_types{white, {}, {anchor(host(9), 1)}}, false));
  EXPECT_EQ(m.get_white_count(), 1001u);  // loaded lists are not trimmed
  for (const auto& pe : white_of(m)) EXPECT_EQ(pe.id, 1u) << pe.adr.str();

  // Gray is empty here, yet init fails because white and anchors are filled. A failed init changes
  // neither the lists nor the local-address flag.
  EXPECT_FALSE(m.init(peerlist_types{{}, {seen_entry(ip4(10, 0, 0, 2, 1), 1)}, {}}, true));
  EXPECT_EQ(m.get_gray_count(), 0u);
  // Time 5000 is newer than any loaded entry, so age is no reason to drop it. The local address is
  // refused under the false flag of the first init.
  m.append_with_peer_white(seen_entry(ip4(10, 0, 0, 3, 1), 5000), true);  // the flag stayed false
  EXPECT_EQ(m.get_white_count(), 1001u);

  // A single anchor is enough to make a later init fail, even with white and gray empty.
  peerlist_manager anchors_only;
  ASSERT_TRUE(anchors_only.init(peerlist_types{{}, {}, {anchor(host(9), 1)}}, false));
  EXPECT_FALSE(anchors_only.init({}, false));
}

// Without anonymizing, the head is the newest entries in order with their times. With it, the
// order is random and the times are zeroed, so neither reveals when a peer was seen.
TEST(PeerlistManager, PeerlistHead) {
  peerlist_manager m;
  std::vector<peerlist_entry> out;
  m.get_peerlist_head(out, true, 250);
  EXPECT_TRUE(out.empty());

  for (unsigned i = 0; i < 3; ++i) m.append_with_peer_white(seen_entry(host(i), 100 + i), true);

  // Newest first without anonymizing.
  m.get_peerlist_head(out, false, 2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].adr, host(2));
  EXPECT_EQ(out[1].adr, host(1));
  EXPECT_EQ(out[0].last_seen, 102);

  // Three entries have six possible orders. With a uniform shuffle, 60 runs giving the same one
  // has a chance of (1/6)^59, so requiring more than one order does not make the test flaky.
  std::set<std::vector<std::uint32_t>> orders;
  for (int run = 0; run < 60; ++run) {
    // Emptied before the call so that the size check counts the entries of this run alone.
    out.clear();
    m.get_peerlist_head(out, true, 250);
    ASSERT_EQ(out.size(), 3u);
    std::vector<std::uint32_t> order;
    for (const auto& pe : out) {
      EXPECT_EQ(pe.last_seen, 0);
      order.push_back(pe.adr.as<tesso::net_utils::ipv4_network_address>().ip());
    }
    // A set of three addresses proves that no entry was returned twice.
    EXPECT_EQ(std::set<std::uint32_t>(order.begin(), order.end()).size(), 3u);
    orders.insert(order);
  }
  EXPECT_GT(orders.size(), 1u);

  // A depth below the list size gives a random subset of that size.
  out.clear();
  m.get_peerlist_head(out, true, 2);
  EXPECT_EQ(out.size(), 2u);
}

// An empty list yields false. Otherwise any entry can be drawn: with a uniform pick, the chance
// that 200 draws miss one of three is about 3 * (2/3)^200, which is negligible.
TEST(PeerlistManager, RandomGrayPeer) {
  peerlist_manager m;
  peerlist_entry pe{};
  EXPECT_FALSE(m.get_random_gray_peer(pe));
  for (unsigned i = 0; i < 3; ++i) m.append_with_peer_gray(seen_entry(host(i), 10 + i));
  std::set<std::int64_t> seen;
  for (int run = 0; run < 200; ++run) {
    ASSERT_TRUE(m.get_random_gray_peer(pe));
    seen.insert(pe.last_seen);
  }
  EXPECT_EQ(seen, (std::set<std::int64_t>{10, 11, 12}));
}

// Anchors come back ordered by first_seen, oldest first, whatever the insertion order, and reading
// them empties the list.
TEST(PeerlistManager, Anchors) {
  peerlist_manager m;
  m.append_with_peer_anchor(anchor(host(1), 30));
  m.append_with_peer_anchor(anchor(host(2), 10));
  m.append_with_peer_anchor(anchor(host(3), 20));
  // A repeated address is ignored: had it replaced the entry, host(1) would come out first with 5
  // instead of last with 30.
  m.append_with_peer_anchor(anchor(host(1), 5));  // the first one stays
  m.append_with_peer_anchor(anchor(host(4), 1));
  m.remove_from_peer_anchor(host(4));

  std::vector<anchor_peerlist_entry> out;
  ASSERT_TRUE(m.get_and_empty_anchor_peerlist(out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].first_seen, 10);
  EXPECT_EQ(out[1].first_seen, 20);
  EXPECT_EQ(out[2].first_seen, 30);
  EXPECT_EQ(out[2].adr, host(1));

  std::vector<anchor_peerlist_entry> again;
  m.get_and_empty_anchor_peerlist(again);
  EXPECT_TRUE(again.empty());
}

TEST(PeerlistManager, RemovalsAndVisits) {
  peerlist_manager m;
  // Times fall as the index rises: host(0) to host(3) get 10, 9, 8 and 7.
  for (unsigned i = 0; i < 4; ++i) m.append_with_peer_white(seen_entry(host(i), 10 - i), true);
  m.append_with_peer_gray(seen_entry(host(10, 1), 1));
  m.append_with_peer_gray(seen_entry(host(10, 2), 2));
  m.append_with_peer_gray(seen_entry(host(11), 3));

  // The time passed here is 0 while the stored one is 10, so removal matches by address and not by
  // the whole entry.
  m.remove_from_peer_white(seen_entry(host(0), 0));
  // False selects the gray list. Port 9 was never stored, yet ports 1 and 2 both go: eviction
  // matches the host and ignores the port. host(11) remains.
  m.evict_host_from_peerlist(false, seen_entry(host(10, 9), 0));
  EXPECT_EQ(gray_of(m).size(), 1u);
  // A predicate that returns true removes the entry. Time 8 belongs to host(2), which leaves 9 and
  // 7, visited newest first below.
  m.filter(true, [](const peerlist_entry& pe) { return pe.last_seen == 8; });

  std::vector<std::int64_t> times;
  m.for_each_peer(true, [&](const peerlist_entry& pe) { times.push_back(pe.last_seen); });
  EXPECT_EQ(times, (std::vector<std::int64_t>{9, 7}));

  m.remove_from_peer_gray(seen_entry(host(11), 0));
  EXPECT_EQ(m.get_gray_count(), 0u);

  peerlist_types all;
  m.append_with_peer_anchor(anchor(host(20), 1));
  ASSERT_TRUE(m.get_peerlist(all));
  EXPECT_EQ(all.white.size(), 2u);
  EXPECT_TRUE(all.gray.empty());
  EXPECT_EQ(all.anchor.size(), 1u);
}

class PeerlistManagerErrors : public p2ptest::MessageTest {};

TEST_F(PeerlistManagerErrors, ExceptionsAreLoggedAndFail) {
  peerlist_manager m;
  for (unsigned i = 0; i < 3; ++i) m.append_with_peer_white(seen_entry(host(i), i), true);
  // The throw hits host(1), the middle one of three by time, so exactly one entry is removed
  // before it whichever end the walk starts from.
  EXPECT_FALSE(m.filter(true, [](const peerlist_entry& pe) -> bool {
    if (pe.adr == host(1)) throw std::runtime_error("boom");
    return true;
  }));
  EXPECT_EQ(errors(), std::vector<std::string>{"net|Exception at [peerlist_manager::filter()], what=boom"});
  EXPECT_EQ(m.get_white_count(), 2u);  // what was removed before the throw stays removed

  EXPECT_TRUE(m.filter(false, [](const peerlist_entry&) -> bool { throw 5; }));  // nothing to walk
  m.append_with_peer_gray(seen_entry(host(9), 1));
  // An int is not a std::exception, so it has no what() text and the generic message is logged.
  // errors() drained the earlier line, so just this one is expected.
  EXPECT_FALSE(m.filter(false, [](const peerlist_entry&) -> bool { throw 5; }));
  EXPECT_EQ(errors(),
            std::vector<std::string>{"net|Exception at [peerlist_manager::filter()], generic exception \"...\""});

  // In a batch, a failing entry is skipped and the rest go on.
  peerlist_manager g;
  std::vector<peerlist_entry> batch{seen_entry(host(20), 1), seen_entry(host(21), 1), seen_entry(host(22), 1),
                                    seen_entry(host(23), 1)};
  // Returning false leaves host(22) out without a log line, while the throw for host(21) logs one.
  // Neither stops the batch, and the merge still reports true.
  EXPECT_TRUE(g.merge_into_gray(batch, [](const peerlist_entry& pe) {
    if (pe.adr == host(21)) throw std::runtime_error("bad entry");
    return pe.adr != host(22);
  }));
  const auto gray = gray_of(g);
  EXPECT_EQ(gray.size(), 2u);
  EXPECT_TRUE(holds(gray, host(20)));
  EXPECT_TRUE(holds(gray, host(23)));
  EXPECT_EQ(errors(),
            std::vector<std::string>{"net|Exception at [peerlist_manager::append_with_peer_gray()], what=bad entry"});
}

// Ids print as 16 hex digits with leading zeros, so 31 becomes 1f after fourteen zeros.
TEST(PeerlistText, PeerIdsAndLines) {
  EXPECT_EQ(nodetool::peerid_to_string(31), "000000000000001f");
  EXPECT_EQ(nodetool::peerid_to_string(UINT64_MAX), "ffffffffffffffff");

  const std::int64_t now = 1700000000;
  // 90061 = 86400 + 3600 + 60 + 1, one of each unit, which prints as d1.h1.m1.s1. The seed 385
  // prints in hex as 181.
  peerlist_entry seen = seen_entry(ip4(1, 2, 3, 4, 32880), now - 90061, 31);
  seen.pruning_seed = 385;
  peerlist_entry rpc = seen_entry(network_address{}, 0, 0);
  rpc.rpc_port = 18089;
  rpc.rpc_credits_per_hash = 7;
  // A time ahead of now gives -3661 seconds. Each unit keeps the sign and the days truncate to 0,
  // hence d0.h-1.m-1.s-1.
  peerlist_entry future = seen_entry(ip4(1, 2, 3, 5, 1), now + 3661, 1);
  EXPECT_EQ(nodetool::print_peerlist_to_string({seen, rpc, future}, now),
            "000000000000001f\t1.2.3.4:32880 \trpc port - \trpc credits per hash - \tpruning seed 181 \tlast_seen: "
            "d1.h1.m1.s1\n"
            "0000000000000000\t<none> \trpc port 18089 \trpc credits per hash 7 \tpruning seed 0 \tlast_seen: never\n"
            "0000000000000001\t1.2.3.5:1 \trpc port - \trpc credits per hash - \tpruning seed 0 \tlast_seen: "
            "d0.h-1.m-1.s-1\n");
  EXPECT_EQ(nodetool::print_peerlist_to_string({}), "");
}
