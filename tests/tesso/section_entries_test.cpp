/*
 * Tests section_entries, the ordered container behind a section's m_named_entries, first alone
 * against std::map and then inside portable_storage trees. The main promise is that an entry keeps
 * its address while others are added or erased, and when the container is moved, because callers
 * hold raw section, entry and array pointers. Trees made by calls and trees loaded from a blob go
 * through the same checks. The last test lets loaded sections outlive the storage they came from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tesso/byte_stream.h"
#include "tesso/storages/portable_storage.h"

using namespace tesso::serialization;

namespace {
std::vector<std::string> entry_names(const section& s) {
  std::vector<std::string> out;
  for (const auto& [name, entry] : s.m_named_entries) out.push_back(name);
  return out;
}

// The bytes are copied out because the stream ends with this function. A failed store is recorded
// as a test failure but does not stop the caller.
std::vector<std::uint8_t> stored_blob(portable_storage& ps) {
  tesso::byte_stream strm;
  EXPECT_TRUE(ps.store_to_binary(strm));
  return std::vector<std::uint8_t>(strm.data(), strm.data() + strm.size());
}

bool load_blob_levin(portable_storage& ps, const std::vector<std::uint8_t>& blob) {
  return ps.load_from_binary(tesso::span<const std::uint8_t>(blob.data(), blob.size()), &default_levin_limits);
}

// A root with a section "m" (two fields), an array "k" and a value "v".
void fill(portable_storage& ps) {
  section* m = ps.open_section("m", nullptr, true);
  ps.set_value("x", std::uint64_t(7), m);
  ps.set_value("y", std::string(40, 'y'), m);
  ps.insert_first_value("k", std::uint32_t(1), nullptr);
  ps.set_value("v", std::string("value"), nullptr);
}
}  // namespace

// Random operations against std::map as the model: same order, same contents, same answers.
TEST(SectionEntries, BehavesAsAnOrderedMap) {
  // The keys aim at comparison mistakes: prefixes of each other, a zero byte in the middle (given
  // with its length, or the string would end at "a"), bytes on both sides of 0x80, and long names
  // that differ only near their end.
  const std::vector<std::string> keys = {"a",
                                         "ab",
                                         "abc",
                                         "b",
                                         "B",
                                         std::string("a\0b", 3),
                                         "\x7f",
                                         "\x80",
                                         "\xff",
                                         "longer_than_eight",
                                         "longer_than_eighty",
                                         "longer_than_eight_",
                                         "z"};
  // The seed is fixed, so a failing step comes back on the next run.
  std::mt19937 rng(7);
  section_entries entries;
  std::map<std::string, std::uint64_t> model;
  for (int step = 0; step < 4000; ++step) {
    const std::string& key = keys[rng() % keys.size()];
    const std::uint64_t value = rng();
    switch (rng() % 6) {
      case 0:
      case 1: {
        const auto [it, added] = entries.try_emplace(key, std::in_place_type<std::uint64_t>, value);
        const auto [mit, madded] = model.try_emplace(key, value);
        ASSERT_EQ(added, madded) << key;
        ASSERT_EQ(it->first, key);
        // When the key was already there, both containers must keep the old value and ignore the
        // new one.
        ASSERT_EQ(std::get<std::uint64_t>(it->second.base()), mit->second);
        break;
      }
      case 2: {
        // A hint anywhere still puts the key in its place.
        const auto hint = entries.begin() + static_cast<std::ptrdiff_t>(rng() % (entries.size() + 1));
        const auto it = entries.try_emplace(hint, key, std::in_place_type<std::uint64_t>, value);
        model.try_emplace(key, value);
        ASSERT_EQ(it->first, key);
        break;
      }
      case 3:
        ASSERT_EQ(entries.erase(key), model.erase(key)) << key;
        break;
      case 4: {
        const auto it = entries.find(key);
        ASSERT_EQ(it != entries.end(), model.count(key) == 1) << key;
        const auto lb = entries.lower_bound(key);
        const auto mlb = model.lower_bound(key);
        // Both must agree on having reached the end before either iterator is dereferenced.
        ASSERT_EQ(lb == entries.end(), mlb == model.end());
        if (mlb != model.end()) {
          ASSERT_EQ(lb->first, mlb->first);
        }
        break;
      }
      case 5:
        // Clearing is kept rare, about one step in 300 or some 13 times in the run, so that the
        // container has time to fill up between clears.
        if (rng() % 50 == 0) {
          entries.clear();
          model.clear();
        }
        break;
    }
    // The sizes are compared first, so the walk below cannot carry mit past the end of the model.
    ASSERT_EQ(entries.size(), model.size());
    auto mit = model.begin();
    for (const auto& [name, entry] : entries) {
      ASSERT_EQ(name, mit->first);
      ASSERT_EQ(std::get<std::uint64_t>(entry.base()), mit->second);
      ++mit;
    }
  }
  EXPECT_THROW(entries.at("absent"), std::out_of_range);
}

TEST(SectionEntries, CopiesAreDeepAndMovesKeepEntriesInPlace) {
  section_entries a;
  a.try_emplace("s", std::in_place_type<std::string>, std::string(100, 's'));
  // inner refers to the section stored inside a, so the change made through it after the copy
  // shows whether the two share anything.
  section& inner = std::get<section>(a.try_emplace("sec", std::in_place_type<section>).first->second.base());
  inner.m_named_entries.try_emplace("n", std::in_place_type<std::uint8_t>, 1);

  section_entries copy = a;
  EXPECT_TRUE(copy == a);
  std::get<std::uint8_t>(inner.m_named_entries.at("n").base()) = 2;
  EXPECT_FALSE(copy == a);
  EXPECT_EQ(std::get<std::uint8_t>(std::get<section>(copy.at("sec").base()).m_named_entries.at("n").base()), 1);
  EXPECT_NE(&copy.at("s"), &a.at("s"));

  // The address is taken before the move and must be the same afterwards: the entries change owner
  // without being relocated.
  const storage_entry* held = &a.at("sec");
  section_entries moved = std::move(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(&moved.at("sec"), held);

  // Assigned from an entry of its own: the source is taken before the old entries go.
  moved = std::move(std::get<section>(moved.at("sec").base()).m_named_entries);
  // Just the nested "n" is left, although the section that held it was itself an entry of the
  // container being assigned to.
  EXPECT_EQ(entry_names(section{std::move(moved)}), std::vector<std::string>{"n"});
}

// Callers hold section, entry and array handles while they add siblings: none of them may move, in a tree
// built by calls or loaded from a blob, however far its sections grow or whatever else is erased.
TEST(SectionEntries, HandlesStayValidWhileSiblingsComeAndGo) {
  portable_storage built;
  fill(built);
  const std::vector<std::uint8_t> blob = stored_blob(built);
  for (bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "loaded" : "built");
    portable_storage ps;
    if (loaded)
      ASSERT_TRUE(load_blob_levin(ps, blob));
    else
      fill(ps);
    // Opened without the create flag, so a section missing after the load gives null instead of
    // being quietly made.
    section* m = ps.open_section("m", nullptr, false);
    ASSERT_NE(m, nullptr);
    storage_entry* v = ps.find_storage_entry("v", &ps.root());
    storage_entry* x = ps.find_storage_entry("x", m);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(x, nullptr);
    harray k = &std::get<array_entry>(ps.root().m_named_entries.at("k").base());

    // In the root the "a" names sort before the held entries k, m and v, and the "zz" names after
    // them; in m the "w" names go before x. New entries therefore arrive on both sides of the held
    // ones.
    for (int i = 0; i < 300; ++i) {
      ps.set_value((i % 2 ? "a" : "zz") + std::to_string(i), std::uint64_t(i), nullptr);
      ps.set_value("w" + std::to_string(i), std::uint64_t(i), m);
    }
    // Of the 100 numbers visited, the 50 odd ones exist under "a" and erase returns 1. The even
    // ones were stored under "zz", so erase finds nothing and returns 0.
    for (int i = 0; i < 300; i += 3) EXPECT_EQ(ps.root().m_named_entries.erase("a" + std::to_string(i)), i % 2);
    // Added after the erasures, so the handles are also checked against an insertion that may take
    // up freed room.
    ps.set_value("reused", std::uint64_t(1), nullptr);

    EXPECT_EQ(ps.open_section("m", nullptr, false), m);
    EXPECT_EQ(ps.find_storage_entry("v", &ps.root()), v);
    EXPECT_EQ(ps.find_storage_entry("x", m), x);
    EXPECT_EQ(std::get<std::string>(v->base()), "value");
    EXPECT_EQ(std::get<std::uint64_t>(x->base()), 7u);
    EXPECT_TRUE(ps.insert_next_value(k, std::uint32_t(2)));
    EXPECT_EQ(&std::get<array_entry>(ps.root().m_named_entries.at("k").base()), k);
    EXPECT_EQ(std::get<array_entry_t<std::uint32_t>>(k->base()).m_elements, (std::vector<std::uint32_t>{1, 2}));
    // Three entries from fill, 300 siblings, 50 erased and "reused" make 254. In m, x and y plus
    // 300 make 302.
    EXPECT_EQ(ps.root().m_named_entries.size(), 3u + 300u - 50u + 1u);
    EXPECT_EQ(m->m_named_entries.size(), 302u);
    const std::vector<std::string> names = entry_names(ps.root());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  }
}

// The sections of a loaded tree share a few chunks of memory; each still owns its entries, so it may outlive
// the tree, leave it by a move, and die on another thread.
TEST(SectionEntries, LoadedSectionsOutliveTheirTree) {
  portable_storage src;
  section* child = nullptr;
  harray list = src.insert_first_section("list", child, nullptr);
  for (int i = 0; i < 200; ++i) {
    // insert_first_section has already made the section for i = 0.
    if (i) src.insert_next_section(list, child);
    section* inner = src.open_section("inner", child, true);
    src.set_value("id", std::uint64_t(i), inner);
  }
  const std::vector<std::uint8_t> blob = stored_blob(src);

  array_entry kept;
  section one;
  {
    portable_storage ps;
    ASSERT_TRUE(load_blob_levin(ps, blob));
    array_entry& loaded = std::get<array_entry>(ps.root().m_named_entries.at("list").base());
    one = loaded.sections()->m_elements[7];  // a copy
    // The array is moved out and one section copied, and then ps is destroyed at the end of the
    // block. What is read below no longer has a tree behind it.
    kept = std::move(loaded);
  }
  auto& sections = kept.sections()->m_elements;
  ASSERT_EQ(sections.size(), 200u);
  // The vector moves into the closure, which must be mutable for clear() to be allowed. The
  // sections are thus destroyed on the other thread, not on the one that loaded them.
  std::thread other([moved = std::move(sections)]() mutable {
    for (std::size_t i = 0; i < moved.size(); i += 50) {
      const section& inner = std::get<section>(moved[i].m_named_entries.at("inner").base());
      EXPECT_EQ(std::get<std::uint64_t>(inner.m_named_entries.at("id").base()), i);
    }
    moved.clear();
  });
  other.join();
  // Compared with the source tree, which is still alive: element 7 there has the inner id 7, and
  // the copy must still match it after its own tree and its former neighbours are gone.
  EXPECT_EQ(one, std::get<array_entry>(src.root().m_named_entries.at("list").base()).sections()->m_elements[7]);
}
