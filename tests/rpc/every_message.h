#pragma once
// Checks every declared message shares: a fresh and a filled instance
// survive both wire forms, its keys are unique, and every object goes out
// with sorted keys. A test file lists its messages and instantiates:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, EveryMessage, TypeList);

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "rpc_test_util.h"
#include "tesso/serialization/keyvalue_json.h"

template <class T>
class EveryMessage : public rpctest::RpcLogTest {};

TYPED_TEST_SUITE_P(EveryMessage);

TYPED_TEST_P(EveryMessage, RoundTripsUnchangedThroughJsonAndBinary) {
  using T = TypeParam;
  using tesso::misc_utils::struct_init;
  struct_init<T> fresh;
  struct_init<T> filled;
  rpctest::filler{}.all(static_cast<T&>(filled));
  if (!rpctest::keys_of<T>().empty()) {
    ASSERT_FALSE(rpctest::same_map<T>(fresh, filled)) << "the filler changed nothing";
  }

  for (const T* original : {static_cast<const T*>(&fresh), static_cast<const T*>(&filled)}) {
    // Loaded over a filled instance, so a member the load forgets shows.
    struct_init<T> from_json;
    rpctest::filler{100}.all(static_cast<T&>(from_json));
    const std::string json = rpctest::to_json(*original);
    ASSERT_TRUE(tesso::serialization::load_t_from_json(from_json, json)) << json;
    EXPECT_TRUE(rpctest::same_map<T>(from_json, *original)) << json;

    struct_init<T> from_bin;
    rpctest::filler{100}.all(static_cast<T&>(from_bin));
    ASSERT_TRUE(rpctest::from_binary(from_bin, rpctest::to_binary(*original)));
    EXPECT_TRUE(rpctest::same_map<T>(from_bin, *original)) << json;

    for (const auto& keys : rpctest::json_object_keys(json))
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << json;
  }
  EXPECT_TRUE(this->errors().empty());
}

TYPED_TEST_P(EveryMessage, KeysAreUniqueAndAllWrittenWhenFilled) {
  using T = TypeParam;
  const std::vector<std::string> keys = rpctest::keys_of<T>();
  const std::set<std::string> unique(keys.begin(), keys.end());
  EXPECT_EQ(unique.size(), keys.size());

  tesso::misc_utils::struct_init<T> filled;
  rpctest::filler{}.all(static_cast<T&>(filled));
  // Conditional maps may write more than their plain lines name.
  std::vector<std::string> written = rpctest::top_keys(rpctest::to_json(filled));
  EXPECT_TRUE(std::includes(written.begin(), written.end(), unique.begin(), unique.end()));
}

// The answers are written straight from the field map: byte for byte the
// text of the tree, with and without line breaks, nested or not.
TYPED_TEST_P(EveryMessage, DirectJsonWriterGivesTheTreesText) {
  using T = TypeParam;
  tesso::misc_utils::struct_init<T> fresh;
  tesso::misc_utils::struct_init<T> filled;
  rpctest::filler{}.all(static_cast<T&>(filled));
  std::string direct = "left over";
  for (const T* original : {static_cast<const T*>(&fresh), static_cast<const T*>(&filled)}) {
    for (const bool newlines : {true, false}) {
      for (const std::size_t indent : {0, 2}) {
        std::string tree;
        ASSERT_TRUE(tesso::serialization::store_t_to_json(*original, tree, indent, newlines));
        tesso::serialization::write_t_to_json(*original, direct, indent, newlines);
        EXPECT_EQ(direct, tree);
      }
    }
  }
  EXPECT_TRUE(this->errors().empty());
}

REGISTER_TYPED_TEST_SUITE_P(EveryMessage, RoundTripsUnchangedThroughJsonAndBinary, KeysAreUniqueAndAllWrittenWhenFilled,
                            DirectJsonWriterGivesTheTreesText);
