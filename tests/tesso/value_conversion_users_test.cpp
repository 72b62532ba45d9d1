// The refused and sign-checked conversions as each reading module meets
// them: P2P messages ("net"), I2P and Tor addresses ("serialization") and
// checkpoint files ("default") each log in their own category.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "tesso/byte_slice.h"
#include "logging/log_fixture.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/storages/portable_storage.h"

using namespace tesso::serialization;

namespace {

// A category no module uses: only the conversions that take the reader's
// category log under it.
struct probe_category {
  static constexpr const char* name = "test.conversions";
};

using kinds = std::tuple<std::uint64_t, std::uint32_t, std::uint16_t, std::uint8_t, std::int64_t, std::int32_t,
                         std::int16_t, std::int8_t, double, bool, std::string, section, array_entry>;
using p2p_targets =
    std::tuple<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, std::int64_t, bool, std::string>;
using address_targets = std::tuple<std::uint16_t, std::string>;
using checkpoint_targets = std::tuple<std::uint64_t, std::string>;

const std::string negative_text =
    "unexpected int value with signed storage value less than 0, and unsigned receiver value";

template <class T>
T sentinel() {
  if constexpr (std::is_same<T, bool>::value)
    return true;
  else if constexpr (std::is_same<T, std::string>::value)
    return "sentinel";
  else
    return static_cast<T>(7);
}

// The value that fails if anything does: -1 for signed kinds, a whole
// number for double, digits for a text.
template <class F>
F probe_value() {
  if constexpr (std::is_same<F, std::string>::value)
    return "123";
  else if constexpr (std::is_same<F, section>::value || std::is_same<F, array_entry>::value)
    return F();
  else if constexpr (std::is_same<F, bool>::value)
    return false;
  else if constexpr (std::is_signed<F>::value)
    return static_cast<F>(-1);
  else
    return static_cast<F>(1);
}

class ValueConversionUsers : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:TRACE", true);
    capture->take();
  }
  // The records, as "category|level|message".
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      out.push_back(r.logger + "|" + (r.level == el::Level::Error ? "E" : "?") + "|" + r.message);
    return out;
  }

  // Reads the probe value of F into a T under Cat: "ok", or the records and the exception text.
  template <class Cat, class F, class T>
  std::string read_probe() {
    storage_entry stored(std::in_place_type<F>, probe_value<F>());
    T target = sentinel<T>();
    std::string result;
    try {
      stored.apply_visitor(get_value_visitor<T, Cat>(target));
      result = "ok";
    } catch (const std::runtime_error& e) {
      for (const auto& l : lines()) result += l + " / ";
      result += std::string("throws ") + e.what();
      EXPECT_EQ(target, sentinel<T>()) << type_name_of<F>() << " to " << type_name_of<T>();
    }
    lines();
    return result;
  }

  template <class Cat, class T, std::size_t... K>
  void survey_target(std::map<std::string, std::string>& out, std::index_sequence<K...>) {
    ((out[type_name_of<std::tuple_element_t<K, kinds>>() + ">" + type_name_of<T>()] =
          read_probe<Cat, std::tuple_element_t<K, kinds>, T>()),
     ...);
  }
  template <class Cat, class Targets, std::size_t... I>
  std::map<std::string, std::string> survey(std::index_sequence<I...>) {
    std::map<std::string, std::string> out;
    (survey_target<Cat, std::tuple_element_t<I, Targets>>(out,
                                                          std::make_index_sequence<std::tuple_size<kinds>::value>()),
     ...);
    return out;
  }
  // Every (kind, target) pair of a user, read under Cat.
  template <class Cat, class Targets>
  std::map<std::string, std::string> survey() {
    return survey<Cat, Targets>(std::make_index_sequence<std::tuple_size<Targets>::value>());
  }

  // The pairs that end in the reader's own category.
  static std::set<std::string> members(const std::map<std::string, std::string>& probe) {
    std::set<std::string> out;
    for (const auto& [pair, result] : probe)
      if (result.rfind(std::string(probe_category::name) + "|E|", 0) == 0) out.insert(pair);
    return out;
  }

  // Under the user's real category, members log there and nothing else changes.
  template <class Cat, class Targets>
  void expect_user(std::size_t member_count, const std::set<std::string>* expected_members = nullptr) {
    const auto probe = survey<probe_category, Targets>();
    const auto own = members(probe);
    EXPECT_EQ(own.size(), member_count);
    if (expected_members) {
      EXPECT_EQ(own, *expected_members);
    }
    const auto real = survey<Cat, Targets>();
    for (const auto& [pair, result] : probe) {
      if (own.count(pair)) {
        std::string expected = result;
        expected.replace(0, std::string(probe_category::name).size(), Cat::name);
        EXPECT_EQ(real.at(pair), expected) << pair;
        // One record, and the exception carries its text.
        const std::string text = result.substr(result.find("|E|") + 3, result.find(" / ") - result.find("|E|") - 3);
        EXPECT_EQ(result.substr(result.find("throws ") + 7), text) << pair;
        EXPECT_TRUE(text == negative_text || text.rfind("WRONG DATA CONVERSION: from type=", 0) == 0) << pair;
      } else {
        EXPECT_EQ(real.at(pair), result) << pair;
      }
    }
  }
};

}  // namespace

TEST_F(ValueConversionUsers, P2PMessagesHaveAllFiftyEight) { expect_user<log_category::net, p2p_targets>(58); }

TEST_F(ValueConversionUsers, AnonymityAddressesHaveNineteen) {
  const std::string str = type_name_of<std::string>();
  std::set<std::string> expected = {
      "a>t", "s>t", "d>t", "b>t", str + ">t", type_name_of<section>() + ">t", type_name_of<array_entry>() + ">t"};
  for (const char* k : {"y", "j", "t", "h", "x", "i", "s", "a", "d", "b"}) expected.insert(std::string(k) + ">" + str);
  expected.insert(type_name_of<section>() + ">" + str);
  expected.insert(type_name_of<array_entry>() + ">" + str);
  // I2P and Tor addresses read the same fields in the same category.
  expect_user<log_category::serialization, address_targets>(19, &expected);
}

TEST_F(ValueConversionUsers, CheckpointFilesHaveTwenty) {
  const std::string str = type_name_of<std::string>();
  std::set<std::string> expected = {
      "a>y", "s>y", "i>y", "x>y", "d>y", "b>y", type_name_of<section>() + ">y", type_name_of<array_entry>() + ">y"};
  for (const char* k : {"y", "j", "t", "h", "x", "i", "s", "a", "d", "b"}) expected.insert(std::string(k) + ">" + str);
  expected.insert(type_name_of<section>() + ">" + str);
  expected.insert(type_name_of<array_entry>() + ">" + str);
  expect_user<log_category::default_category, checkpoint_targets>(20, &expected);
}

TEST_F(ValueConversionUsers, NamedCases) {
  auto read = [this](auto cat, storage_entry stored, auto& target) {
    using Cat = decltype(cat);
    using T = std::remove_reference_t<decltype(target)>;
    try {
      stored.apply_visitor(get_value_visitor<T, Cat>(target));
      return lines();
    } catch (const std::runtime_error& e) {
      auto out = lines();
      out.push_back(std::string("throws ") + e.what());
      return out;
    }
  };
  using strings = std::vector<std::string>;

  std::uint16_t port = 80;
  EXPECT_EQ(read(log_category::serialization{}, std::int8_t(-1), port),
            (strings{"serialization|E|" + negative_text, "throws " + negative_text}));
  EXPECT_EQ(port, 80);

  std::uint8_t u8 = 9;
  EXPECT_TRUE(read(log_category::net{}, std::int8_t(0), u8).empty());
  EXPECT_EQ(u8, 0);
  EXPECT_TRUE(read(log_category::net{}, std::int8_t(127), u8).empty());
  EXPECT_EQ(u8, 127);

  std::uint32_t u32 = 5;
  EXPECT_EQ(read(log_category::net{}, std::int16_t(-32768), u32),
            (strings{"net|E|" + negative_text, "throws " + negative_text}));
  EXPECT_EQ(u32, 5u);

  std::uint64_t height = 3;
  EXPECT_TRUE(read(log_category::default_category{}, std::int64_t(9223372036854775807), height).empty());
  EXPECT_EQ(height, 9223372036854775807u);
  EXPECT_EQ(read(log_category::default_category{}, std::int64_t(-1), height),
            (strings{"default|E|" + negative_text, "throws " + negative_text}));
  EXPECT_EQ(height, 9223372036854775807u);

  std::uint64_t peer_id = 1;
  EXPECT_EQ(read(log_category::net{}, true, peer_id), (strings{"net|E|WRONG DATA CONVERSION: from type=b to type y",
                                                               "throws WRONG DATA CONVERSION: from type=b to type y"}));

  // A whole double is refused like any other.
  std::int64_t last_seen = 4;
  EXPECT_EQ(read(log_category::net{}, 1.0, last_seen),
            (strings{"net|E|WRONG DATA CONVERSION: from type=d to type x",
                     "throws WRONG DATA CONVERSION: from type=d to type x"}));
  EXPECT_EQ(last_seen, 4);

  // Texts into uint64 are parsed, digits or a UTC date-time.
  for (const auto& l : read(log_category::default_category{}, std::string("1970-01-02T00:00:00Z"), height))
    EXPECT_EQ(l.find("throws"), std::string::npos) << l;
  EXPECT_EQ(height, 86400u);

  // A narrowing pair is range-checked before this family and logs in the
  // narrowing check's own category, whoever reads.
  EXPECT_EQ(read(log_category::serialization{}, std::int32_t(65536), port),
            (strings{"net|E|int value overhead: try to set value 65536 to type t with max possible value = 65535",
                     "throws int value overhead: try to set value 65536 to type t with max possible value = 65535"}));
  EXPECT_EQ(port, 80);
}

TEST_F(ValueConversionUsers, DisabledErrorLevelKeepsTheException) {
  el::Loggers::setCategories("*:TRACE,serialization:FATAL", true);
  ASSERT_FALSE(el::Loggers::allowed(el::Level::Error, "serialization"));
  ASSERT_TRUE(el::Loggers::allowed(el::Level::Error, "net"));

  std::uint16_t port = 80;
  try {
    storage_entry(std::int8_t(-1)).apply_visitor(get_value_visitor<std::uint16_t, log_category::serialization>(port));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), negative_text);
  }
  std::string host = "h";
  try {
    storage_entry(std::uint64_t(1)).apply_visitor(get_value_visitor<std::string, log_category::serialization>(host));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), ("WRONG DATA CONVERSION: from type=y to type " + type_name_of<std::string>()).c_str());
  }
  EXPECT_EQ(port, 80);
  EXPECT_EQ(host, "h");
  EXPECT_TRUE(lines().empty());
}

namespace {

// Shapes of the readers: an anonymity-network address read in its own
// category inside a P2P response, and a checkpoint list.
struct onion_addr {
  std::string host;
  std::uint16_t port = 0;
  KV_FIELDS(onion_addr, KV(host), KV(port))
};

struct peer_entry {
  onion_addr addr;
  std::uint64_t id = 0;
  std::int64_t last_seen = 0;
  KV_FIELDS(peer_entry,
            KV_CUSTOM(
                [](const peer_entry& self, portable_storage& ps, portable_storage::hsection h) {
                  auto* child = ps.open_section("addr", h, true);
                  return child && self.addr.store<log_category::serialization>(ps, child);
                },
                [](peer_entry& self, portable_storage& ps, portable_storage::hsection h) {
                  auto* child = ps.open_section("addr", h, false);
                  return child && self.addr._load<log_category::serialization>(ps, child);
                }),
            KV(id), KV(last_seen))
};

struct peer_list_response {
  std::vector<peer_entry> local_peerlist_new;
  KV_FIELDS(peer_list_response, KV(local_peerlist_new))
};

struct checkpoint_record {
  std::uint64_t height = 0;
  std::string hash;
  KV_FIELDS(checkpoint_record, KV(height), KV(hash))
};

struct checkpoint_list {
  std::vector<checkpoint_record> hashlines;
  KV_FIELDS(checkpoint_list, KV(hashlines))
};

}  // namespace

TEST_F(ValueConversionUsers, RefusedValueEndsTheEnclosingLoad) {
  // A peer whose address port is stored as a negative number: the address logs in its
  // category, the response load in "net", and the load fails.
  portable_storage ps;
  portable_storage::hsection list = nullptr;
  ASSERT_NE(ps.insert_first_section("local_peerlist_new", list, nullptr), nullptr);
  auto* addr = ps.open_section("addr", list, true);
  ps.set_value("host", std::string("abc.onion"), addr);
  ps.set_value("port", std::int8_t(-1), addr);
  ps.set_value("id", std::uint64_t(5), list);
  tesso::byte_slice blob;
  ASSERT_TRUE(ps.store_to_binary(blob));
  lines();

  peer_list_response response;
  EXPECT_FALSE(
      load_t_from_binary<log_category::net>(response, tesso::span<const std::uint8_t>(blob.data(), blob.size())));
  EXPECT_EQ(lines(), (std::vector<std::string>{"serialization|E|" + negative_text,
                                               "net|E|Exception on unserializing: " + negative_text}));

  // A checkpoint record with a negative height.
  checkpoint_list checkpoints;
  EXPECT_FALSE(
      load_t_from_json(checkpoints, R"({"hashlines": [{"height": 1, "hash": "aa"}, {"height": -1, "hash": "bb"}]})"));
  EXPECT_EQ(lines(), (std::vector<std::string>{"default|E|" + negative_text,
                                               "default|E|Exception on unserializing: " + negative_text}));

  // The same shapes load when every value has its kind.
  EXPECT_TRUE(load_t_from_json(checkpoints, R"({"hashlines": [{"height": 7, "hash": "aa"}]})"));
  ASSERT_EQ(checkpoints.hashlines.size(), 1u);
  EXPECT_EQ(checkpoints.hashlines[0].height, 7u);
  EXPECT_TRUE(lines().empty());
}
