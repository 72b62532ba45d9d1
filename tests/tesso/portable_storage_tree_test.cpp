/*
 * Exercises the in-memory tree of portable_storage: named entries in nested sections, and arrays
 * that are filled and read step by step. Section and array handles are pointers into the tree, and
 * in the name-based calls such as set_value and open_section a null parent stands for the root. An
 * array is started by an insert_first call and extended by insert_next calls; reading mirrors
 * this, with get_first placing a cursor that lives in the array and get_next advancing it. The
 * tests pin what a failed call leaves untouched as much as what a successful one returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesso/storages/portable_storage.h"

using namespace tesso::serialization;

namespace {
std::vector<std::string> names_of(const section& s) {
  std::vector<std::string> out;
  for (const auto& kv : s.m_named_entries) out.push_back(kv.first);
  return out;
}
}  // namespace

TEST(PortableStorageTree, NamesWalkInUnsignedByteOrder) {
  portable_storage ps;
  for (const char* n : {"b", "a", "B", "ab", "\x80", "z"}) EXPECT_TRUE(ps.set_value(n, std::uint64_t(1), nullptr));
  // Upper case comes before lower case, and a prefix before the longer name. "\x80" comes last
  // because bytes compare as unsigned; as a signed char it would be -128 and lead the list.
  EXPECT_EQ(names_of(ps.root()), (std::vector<std::string>{"B", "a", "ab", "b", "z", "\x80"}));
}

TEST(PortableStorageTree, SetValueReplacesTypeAndHandlesNullAndEmptyNames) {
  portable_storage ps;
  EXPECT_TRUE(ps.set_value("a", std::uint64_t(5), nullptr));
  EXPECT_TRUE(ps.set_value("a", std::string("x"), nullptr));
  // The second call changed the type of the one entry from number to string and did not add
  // another.
  ASSERT_EQ(ps.root().m_named_entries.size(), 1u);
  EXPECT_EQ(std::get<std::string>(ps.root().m_named_entries.at("a").base()), "x");

  // An empty name adds nothing; a null section handle fails the low-level calls.
  EXPECT_FALSE(ps.set_value("", std::uint64_t(1), nullptr));
  EXPECT_EQ(ps.root().m_named_entries.size(), 1u);
  EXPECT_EQ(ps.insert_new_section("s", nullptr), nullptr);
  EXPECT_EQ(ps.find_storage_entry("a", nullptr), nullptr);
  // The refused insertion must not have fallen back to the root.
  EXPECT_TRUE(ps.root().m_named_entries.count("s") == 0);

  // An existing entry keeps its value when inserted again under the same name.
  storage_entry* e = ps.insert_new_entry_get_storage_entry("a", &ps.root(), std::uint32_t(9));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::get<std::string>(e->base()), "x");

  // Same-type assignment happens in place.
  ps.set_value("n", std::uint8_t(1), nullptr);
  ps.set_value("n", std::uint8_t(2), nullptr);
  EXPECT_EQ(std::get<std::uint8_t>(ps.root().m_named_entries.at("n").base()), 2);
}

TEST(PortableStorageTree, OpenSectionWithAndWithoutCreate) {
  portable_storage ps;
  ps.set_value("num", std::uint64_t(7), nullptr);
  // Without the create flag an entry of another type is reported as null and keeps its value.
  EXPECT_EQ(ps.open_section("num", nullptr, false), nullptr);
  EXPECT_EQ(std::get<std::uint64_t>(ps.root().m_named_entries.at("num").base()), 7u);

  // With the create flag the number is replaced by an empty section, so the 7 is lost. Callers
  // that must not destroy data have to pass false.
  section* s = ps.open_section("num", nullptr, true);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->m_named_entries.empty());
  EXPECT_TRUE(std::holds_alternative<section>(ps.root().m_named_entries.at("num").base()));

  EXPECT_EQ(ps.open_section("absent", nullptr, false), nullptr);
  // A lookup without create must not leave an empty section behind.
  EXPECT_EQ(ps.root().m_named_entries.count("absent"), 0u);
  EXPECT_EQ(ps.open_section("", nullptr, true), nullptr);

  section* child = ps.open_section("child", nullptr, true);
  ASSERT_NE(child, nullptr);
  ps.set_value("x", std::string("OK"), child);
  // The handle stays valid while siblings are added.
  for (int i = 0; i < 50; ++i) ps.set_value("sib" + std::to_string(i), std::uint64_t(i), nullptr);
  // The create flag does not reset a section that is already there: the same address comes back,
  // and "x" is still in it.
  EXPECT_EQ(ps.open_section("child", nullptr, true), child);
  std::string x;
  EXPECT_TRUE(ps.get_value("x", x, child));
  EXPECT_EQ(x, "OK");
}

TEST(PortableStorageTree, InsertNewSectionOverAnotherTypeFails) {
  portable_storage ps;
  ps.set_value("s", std::string("text"), nullptr);
  // Unlike open_section with its create flag, this call refuses to replace an entry of another
  // type.
  EXPECT_EQ(ps.insert_new_section("s", &ps.root()), nullptr);
  EXPECT_EQ(std::get<std::string>(ps.root().m_named_entries.at("s").base()), "text");
}

TEST(PortableStorageTree, GetValueCopiesWholeEntryOrLeavesOutputAlone) {
  portable_storage ps;
  section* s = ps.open_section("obj", nullptr, true);
  ps.set_value("v", std::int64_t(-3), s);

  // The starting value serves as a marker: if a failed lookup wrote to the output, the text would
  // be gone.
  storage_entry out = std::string("untouched");
  EXPECT_FALSE(ps.get_value("nope", out, nullptr));
  EXPECT_EQ(std::get<std::string>(out.base()), "untouched");

  ASSERT_TRUE(ps.get_value("obj", out, nullptr));
  ASSERT_TRUE(std::holds_alternative<section>(out.base()));
  // A deep copy: changing the tree leaves the copy as it was.
  ps.set_value("v", std::int64_t(4), s);
  // The section s inside the tree now holds 4, while the nested entry in the copy still has -3.
  EXPECT_EQ(std::get<std::int64_t>(std::get<section>(out.base()).m_named_entries.at("v").base()), -3);

  std::uint32_t typed = 77;
  EXPECT_FALSE(ps.get_value("nope", typed, nullptr));
  EXPECT_EQ(typed, 77u);
}

TEST(PortableStorageArrays, InsertFirstResetsAndNextChecksType) {
  portable_storage ps;
  harray a = ps.insert_first_value("list", std::uint64_t(10), nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(ps.insert_next_value(a, std::uint64_t(11)));
  EXPECT_TRUE(ps.insert_next_value(a, std::uint64_t(12)));

  // Starting the list again with the same element type keeps the array object, so the old handle a
  // stays usable, but the elements 10, 11 and 12 are dropped.
  harray again = ps.insert_first_value("list", std::uint64_t(1), nullptr);
  EXPECT_EQ(again, a);
  EXPECT_EQ(std::get<array_entry_t<std::uint64_t>>(a->base()).m_elements, (std::vector<std::uint64_t>{1}));

  EXPECT_FALSE(ps.insert_next_value(a, std::string("x")));
  // The refused string neither changed the element type nor touched the one element left by the
  // restart.
  EXPECT_EQ(std::get<array_entry_t<std::uint64_t>>(a->base()).m_elements.size(), 1u);
  EXPECT_FALSE(ps.insert_next_value(nullptr, std::uint64_t(1)));

  // Another element type, a single value or a section under the name is replaced.
  ps.set_value("s", std::string("v"), nullptr);
  ASSERT_NE(ps.insert_first_value("s", std::int64_t(-1), nullptr), nullptr);
  section* sec = ps.open_section("sec", nullptr, true);
  ps.set_value("inner", std::uint64_t(1), sec);
  harray strs = ps.insert_first_value("sec", std::string("a"), nullptr);
  ASSERT_NE(strs, nullptr);
  EXPECT_EQ(std::get<array_entry_t<std::string>>(strs->base()).m_elements, (std::vector<std::string>{"a"}));
  harray retyped = ps.insert_first_value("list", std::string("b"), nullptr);
  EXPECT_TRUE(std::holds_alternative<array_entry_t<std::string>>(retyped->base()));

  EXPECT_EQ(ps.insert_first_value("", std::uint64_t(1), nullptr), nullptr);
  section* child = nullptr;
  EXPECT_EQ(ps.insert_first_section("", child, nullptr), nullptr);
  EXPECT_EQ(ps.root().m_named_entries.count(""), 0u);

  // bools keep one element each, in order.
  harray b = ps.insert_first_value("flags", true, nullptr);
  EXPECT_TRUE(ps.insert_next_value(b, false));
  // The elements live in a deque because std::vector<bool> packs its values into bits and cannot
  // give out a plain bool reference.
  EXPECT_EQ(std::get<array_entry_t<bool>>(b->base()).m_elements, (std::deque<bool>{true, false}));
}

TEST(PortableStorageArrays, WalkWithCursor) {
  portable_storage ps;
  harray a = ps.insert_first_value("n", std::uint64_t(1), nullptr);
  ps.insert_next_value(a, std::uint64_t(2));
  ps.insert_next_value(a, std::uint64_t(3));

  std::uint64_t v = 0;
  std::vector<std::uint64_t> seen;
  // The handle is the array itself and the cursor is stored inside it, so two walks over one array
  // at the same time would disturb each other.
  harray r = ps.get_first_value("n", v, nullptr);
  ASSERT_EQ(r, a);
  seen.push_back(v);
  while (ps.get_next_value(r, v)) seen.push_back(v);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2, 3}));
  // Asking again at the end stays false and leaves the last value read in v.
  EXPECT_FALSE(ps.get_next_value(r, v));
  EXPECT_EQ(v, 3u);
  // A new get_first_value puts the cursor back to the start, even after a walk that ran to the
  // end.
  ASSERT_NE(ps.get_first_value("n", v, nullptr), nullptr);
  EXPECT_EQ(v, 1u);

  // A scalar is not an array; a missing name neither.
  ps.set_value("scalar", std::uint64_t(5), nullptr);
  v = 42;
  EXPECT_EQ(ps.get_first_value("scalar", v, nullptr), nullptr);
  EXPECT_EQ(ps.get_first_value("missing", v, nullptr), nullptr);
  EXPECT_EQ(v, 42u);
  EXPECT_FALSE(ps.get_next_value(nullptr, v));
}

TEST(PortableStorageArrays, ElementConversionsAndCursorAfterFailure) {
  portable_storage ps;
  harray a = ps.insert_first_value("i", std::int64_t(1), nullptr);
  ps.insert_next_value(a, std::int64_t(-1));
  std::uint64_t v = 0;
  ASSERT_NE(ps.get_first_value("i", v, nullptr), nullptr);
  EXPECT_EQ(v, 1u);
  // The cursor moves on before the conversion is tried. A caller that catches the error can go on
  // with the next element, but cannot retry this one; here -1 was the last, so the next call
  // reports the end.
  EXPECT_THROW(ps.get_next_value(a, v), std::runtime_error);
  EXPECT_EQ(v, 1u);
  // The failing element has been passed over.
  EXPECT_FALSE(ps.get_next_value(a, v));

  ps.insert_first_value("big", std::uint64_t(1ull << 40), nullptr);
  std::int32_t i32 = 0;
  // 2^40 does not fit an int32. The first element is converted within get_first_value, so that
  // call can throw as well as return null.
  EXPECT_THROW(ps.get_first_value("big", i32, nullptr), std::runtime_error);

  section* child = nullptr;
  harray secs = ps.insert_first_section("secs", child, nullptr);
  ASSERT_NE(secs, nullptr);
  std::string s;
  // The array has one section in it, and a section does not convert to a string. The empty array
  // below has the same element type but gives null, since there is no element to convert.
  EXPECT_THROW(ps.get_first_value("secs", s, nullptr), std::runtime_error);

  // An empty array of sections gives null and converts nothing.
  ps.set_value("empty", array_entry(std::in_place_index<array_entry::section_tag>), nullptr);
  EXPECT_EQ(ps.get_first_value("empty", s, nullptr), nullptr);
}

TEST(PortableStorageArrays, SectionListsRoundTripAndEndStates) {
  portable_storage ps;
  section* child = nullptr;
  harray a = ps.insert_first_section("items", child, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->index(), array_entry::section_tag);
  ps.set_value("id", std::uint64_t(0), child);
  for (std::uint64_t i = 1; i < 4; ++i) {
    // Each successful call points child at the section just added, so the id that follows goes
    // into the new one.
    ASSERT_TRUE(ps.insert_next_section(a, child));
    ps.set_value("id", i, child);
  }

  std::vector<std::uint64_t> ids;
  section* read = nullptr;
  harray r = ps.get_first_section("items", read, nullptr);
  ASSERT_NE(r, nullptr);
  // get_first_section has already delivered the first section, so the body has to run once before
  // get_next_section is asked.
  do {
    std::uint64_t id = 99;
    ASSERT_TRUE(ps.get_value("id", id, read));
    ids.push_back(id);
  } while (ps.get_next_section(r, read));
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(read, nullptr);  // past the end the child is cleared

  // An empty array of sections: get_first_section leaves the child alone.
  ps.set_value("none", array_entry(), nullptr);  // tag 0 holds sections too
  // The address of a local section acts as a marker, which shows whether a call wrote to the child
  // pointer.
  section marker;
  section* keep = &marker;
  EXPECT_EQ(ps.get_first_section("none", keep, nullptr), nullptr);
  EXPECT_EQ(keep, &marker);

  // insert_next_section refuses an array of strings; null handles are plain false.
  harray strs = ps.insert_first_value("strs", std::string("a"), nullptr);
  EXPECT_FALSE(ps.insert_next_section(strs, keep));
  EXPECT_EQ(keep, &marker);
  EXPECT_FALSE(ps.insert_next_section(nullptr, keep));
  EXPECT_FALSE(ps.get_next_section(nullptr, keep));
  EXPECT_EQ(ps.get_first_section("strs", keep, nullptr), nullptr);

  // insert_first_section empties an existing list of sections.
  harray again = ps.insert_first_section("items", child, nullptr);
  // Four sections were stored before; now there is one, new and without the old id.
  EXPECT_EQ(again->sections()->m_elements.size(), 1u);
  EXPECT_TRUE(child->m_named_entries.empty());
}

TEST(PortableStorageArrays, CopiesStartWithCursorAtEnd) {
  array_entry_t<std::uint64_t> a;
  a.m_elements = {1, 2};
  a.m_cursor = a.m_elements.begin();
  array_entry_t<std::uint64_t> b(a);
  // A cursor copied as it stood would still point into the elements of a, so the copy gets one at
  // the end of its own. It needs a get_first call before it can be walked.
  EXPECT_TRUE(b.m_cursor == b.m_elements.end());
  // One cursor is at the start and the other at the end, so equality looks at the elements and not
  // at the reading position.
  EXPECT_EQ(b, a);
  b.m_elements[0] = 5;
  EXPECT_EQ(a.m_elements[0], 1u);
}
