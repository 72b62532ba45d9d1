#include "net/dandelionpp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <limits>
#include <set>
#include <system_error>
#include <vector>

namespace {

using boost::uuids::uuid;

std::vector<uuid> make_ids(std::size_t n) {
  boost::uuids::random_generator gen;
  std::vector<uuid> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(gen());
  return out;
}

std::vector<uuid> slots(const net::dandelionpp::connection_map& map) { return {map.begin(), map.end()}; }

TEST(dandelionpp_map, no_slots_never_serves) {
  const auto ids = make_ids(3);
  net::dandelionpp::connection_map map{ids, 0};
  EXPECT_EQ(0u, map.size());
  EXPECT_TRUE(map.get_stem(ids[0]).is_nil());
  EXPECT_TRUE(map.get_stem(uuid{}).is_nil());
  EXPECT_FALSE(map.update(ids));
  EXPECT_TRUE(map.get_stem(ids[1]).is_nil());

  net::dandelionpp::connection_map empty;
  EXPECT_EQ(0u, empty.size());
  EXPECT_TRUE(empty.get_stem(ids[0]).is_nil());
  EXPECT_FALSE(empty.update(ids));
}

TEST(dandelionpp_map, max_slot_count_is_refused) {
  try {
    net::dandelionpp::connection_map map{make_ids(1), std::numeric_limits<std::size_t>::max()};
    FAIL() << "no throw";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::errc::invalid_argument, e.code());
    EXPECT_NE(std::string::npos, std::string(e.what()).find("stems value cannot be max size_t"));
  }
}

TEST(dandelionpp_map, chooses_distinct_random_connections) {
  const auto ids = make_ids(5);
  std::set<uuid> seen;
  for (int round = 0; round < 200; ++round) {
    net::dandelionpp::connection_map map{ids, 2};
    const auto chosen = slots(map);
    ASSERT_EQ(2u, chosen.size());
    EXPECT_NE(chosen[0], chosen[1]);
    for (const auto& id : chosen) {
      EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), id));
      seen.insert(id);
    }
    EXPECT_EQ(2u, map.size());
  }
  // Every connection is chosen sometimes; a fixed pick would show here.
  EXPECT_EQ(5u, seen.size());

  // More slots than connections keeps all, shuffled.
  net::dandelionpp::connection_map wide{ids, 8};
  auto kept = slots(wide);
  std::sort(kept.begin(), kept.end());
  auto sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, kept);
}

TEST(dandelionpp_map, update_appends_replaces_and_reports) {
  const auto ids = make_ids(3);
  net::dandelionpp::connection_map map{{ids[0]}, 2};
  ASSERT_EQ(std::vector<uuid>{ids[0]}, slots(map));

  EXPECT_TRUE(map.update({ids[1], ids[0]}));
  EXPECT_EQ((std::vector<uuid>{ids[0], ids[1]}), slots(map));

  // The same connections: nothing changes.
  EXPECT_FALSE(map.update({ids[0], ids[1], ids[2]}));
  EXPECT_EQ((std::vector<uuid>{ids[0], ids[1]}), slots(map));

  // A lost slot is refilled in place.
  EXPECT_TRUE(map.update({ids[1], ids[2]}));
  EXPECT_EQ((std::vector<uuid>{ids[2], ids[1]}), slots(map));

  // Nothing to refill with: the slot stays nil, and every call says so.
  EXPECT_TRUE(map.update({ids[1]}));
  EXPECT_EQ((std::vector<uuid>{uuid{}, ids[1]}), slots(map));
  EXPECT_EQ(1u, map.size());
  EXPECT_TRUE(map.update({ids[1]}));
  EXPECT_TRUE(map.update({ids[1]}));
}

TEST(dandelionpp_map, sources_balance_and_follow_their_slot) {
  const auto ids = make_ids(4);
  const auto sources = make_ids(3);
  net::dandelionpp::connection_map map{{ids[0], ids[1]}, 2};

  const uuid a = map.get_stem(sources[0]);
  const uuid b = map.get_stem(sources[1]);
  ASSERT_FALSE(a.is_nil());
  ASSERT_FALSE(b.is_nil());
  EXPECT_NE(a, b);
  EXPECT_EQ(a, map.get_stem(sources[0]));
  EXPECT_EQ(b, map.get_stem(sources[1]));

  // A refilled slot carries its sources to the new connection.
  const uuid keep = a == ids[0] ? ids[1] : ids[0];
  EXPECT_TRUE(map.update({keep, ids[2]}));
  const uuid moved = map.get_stem(a == keep ? sources[1] : sources[0]);
  EXPECT_EQ(ids[2], moved);

  // A lost slot with no replacement moves its sources to the live one.
  EXPECT_TRUE(map.update({keep}));
  EXPECT_EQ(keep, map.get_stem(sources[0]));
  EXPECT_EQ(keep, map.get_stem(sources[1]));

  // Every slot lost: nil, and the source is forgotten (it is assigned anew later).
  EXPECT_TRUE(map.update({}));
  EXPECT_TRUE(map.get_stem(sources[0]).is_nil());
  EXPECT_TRUE(map.get_stem(sources[2]).is_nil());
  EXPECT_TRUE(map.update({ids[3]}));
  EXPECT_EQ(ids[3], map.get_stem(sources[0]));
}

TEST(dandelionpp_map, third_source_takes_either_slot) {
  const auto ids = make_ids(2);
  const auto sources = make_ids(3);
  std::set<uuid> third;
  for (int round = 0; round < 100; ++round) {
    net::dandelionpp::connection_map map{ids, 2};
    map.get_stem(sources[0]);
    map.get_stem(sources[1]);
    third.insert(map.get_stem(sources[2]));
  }
  EXPECT_EQ(2u, third.size());
}

TEST(dandelionpp_map, clone_is_independent) {
  const auto ids = make_ids(2);
  net::dandelionpp::connection_map map{ids, 2};
  const uuid stem = map.get_stem(uuid{});
  auto copy = map.clone();
  EXPECT_EQ(slots(map), slots(copy));
  EXPECT_EQ(stem, copy.get_stem(uuid{}));
  EXPECT_TRUE(copy.update({}));
  EXPECT_EQ(2u, map.size());
  EXPECT_EQ(stem, map.get_stem(uuid{}));
}

}  // namespace
