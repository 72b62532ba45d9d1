/*
 * Checks the JSON text that portable_storage writes and the tree it builds from JSON text. The
 * writer tests fill a tree by hand and compare the result of dump, byte for byte. The reader tests
 * send text through parse, which calls json::run_handler directly and returns the error as a
 * string, then look up entries with at. The last tests use load_from_json, which reports failure
 * as a bool, and send a tree through both directions. Tests that reuse one storage depend on
 * reading being additive: entries stay until they are cleared or replaced.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "tesso/storages/parserse_base_utils.h"
#include "tesso/storages/portable_storage.h"
#include "tesso/storages/portable_storage_from_json.h"
#include "helpers/temp_path.h"

using namespace tesso::serialization;

namespace {
// The initial text must be gone afterwards, which proves that dump_as_json replaces the string and
// does not append to it.
std::string dump(portable_storage& ps, bool newlines = true) {
  std::string out = "unassigned";
  EXPECT_TRUE(ps.dump_as_json(out, 0, newlines));
  return out;
}

// Runs the reader on `text` into `ps`; returns the error text or "".
std::string parse(const std::string& text, portable_storage& ps) {
  // The handler works on iterators into the caller's string, so values and error excerpts come
  // from that same buffer. On failure, entries read so far stay in ps.
  std::string::const_iterator it = text.begin();
  try {
    json::run_handler<portable_storage>(nullptr, it, text.end(), ps, 0);
    return "";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

// For cases where the error text alone matters and the tree can be thrown away.
std::string parse(const std::string& text) {
  portable_storage ps;
  return parse(text, ps);
}

const storage_entry& at(portable_storage& ps, const std::string& name) { return ps.root().m_named_entries.at(name); }

// Builds objects nested to the given depth: 1 gives {} and 3 gives {"o":{"o":{}}}.
std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += i ? "\"o\":{" : "{";
  for (int i = 0; i < depth; ++i) text += "}";
  return text;
}
}  // namespace

TEST(PortableStorageJsonWriter, ExampleTreeWithAndWithoutLineEnds) {
  portable_storage ps;
  // Entries are inserted out of order on purpose to the output: the writer lists them sorted by
  // name, so "s" goes in first and comes out last.
  ps.set_value("s", std::string("default"), nullptr);
  ps.set_value("a", std::uint64_t(7), nullptr);
  harray l = ps.insert_first_value("list", std::uint64_t(1), nullptr);
  ps.insert_next_value(l, std::uint64_t(2));
  section* obj = ps.open_section("obj", nullptr, true);
  ps.set_value("x", std::string("OK"), obj);
  EXPECT_EQ(dump(ps),
            "{\r\n"
            "  \"a\": 7,\r\n"
            "  \"list\": [1,2],\r\n"
            "  \"obj\": {\r\n"
            "    \"x\": \"OK\"\r\n"
            "  },\r\n"
            "  \"s\": \"default\"\r\n"
            "}");
  // Without line ends the indentation is still written, two blanks per level, which explains the
  // gaps between members.
  EXPECT_EQ(dump(ps, false), "{  \"a\": 7,  \"list\": [1,2],  \"obj\": {    \"x\": \"OK\"  },  \"s\": \"default\"}");

  portable_storage empty;
  // An empty root has no indentation before its closing brace, unlike the empty nested section
  // tested further down.
  EXPECT_EQ(dump(empty), "{\r\n}");
  EXPECT_EQ(dump(empty, false), "{}");
}

TEST(PortableStorageJsonWriter, ValuesAndEscapes) {
  portable_storage ps;
  struct {
    storage_entry value;
    std::string text;
  } cases[] = {
      {std::string("a\"\\/\t"), "\"a\\\"\\\\\\/\\t\""},
      {std::string("\x01\xc3\xa9\b\f\n\r\v"), "\"\\u0001\xc3\xa9\\b\\f\\n\\r\\u000b\""},
      {std::string("nul\0byte\x1f\x7f", 10), "\"nul\\u0000byte\\u001f\x7f\""},
      {std::uint8_t(65), "65"},
      {std::int8_t(-1), "-1"},
      {std::uint64_t(18446744073709551615ull), "18446744073709551615"},
      {std::int64_t(-9223372036854775807ll - 1), "-9223372036854775808"},
      {0.5, "0.5"},
      {2.0, "2"},
      {3.14159265, "3.14159"},
      {1234567.0, "1.23457e+06"},
      {0.00001, "1e-05"},
      {true, "true"},
      {array_entry(), "[]"},
  };
  for (auto& c : cases) {
    // The expected text holds a single member, so the previous case's entry has to go first.
    ps.root().m_named_entries.clear();
    ps.set_value("v", storage_entry(c.value), nullptr);
    EXPECT_EQ(dump(ps, false), "{  \"v\": " + c.text + "}") << c.text;
  }

  ps.root().m_named_entries.clear();
  section* child = nullptr;
  ps.insert_first_section("a", child, nullptr);
  EXPECT_EQ(dump(ps), "{\r\n  \"a\": [{\r\n  }]\r\n}");
  EXPECT_EQ(dump(ps, false), "{  \"a\": [{  }]}");
  // Inserting a first section under an existing name starts the array anew: with the next section
  // added, the output shows two elements, not three.
  harray arr = ps.insert_first_section("a", child, nullptr);
  ps.set_value("x", std::uint64_t(1), child);
  // Moves child on to the new section, so the member of the previous one must be set before this
  // call.
  ps.insert_next_section(arr, child);
  ps.set_value("x", std::uint64_t(1), child);
  EXPECT_EQ(dump(ps), "{\r\n  \"a\": [{\r\n    \"x\": 1\r\n  },{\r\n    \"x\": 1\r\n  }]\r\n}");

  ps.root().m_named_entries.clear();
  harray b = ps.insert_first_value("b", true, nullptr);
  ps.insert_next_value(b, false);
  harray s = ps.insert_first_value("s", std::string("x/y"), nullptr);
  ps.insert_next_value(s, std::string("\""));
  array_entry nested(std::in_place_type<array_entry_t<array_entry>>);
  // A reference into nested, so the elements have to be added before nested is moved into the
  // storage below.
  auto& outer = std::get<array_entry_t<array_entry>>(nested.base());
  outer.m_elements.emplace_back(std::in_place_type<array_entry_t<std::uint64_t>>);
  std::get<array_entry_t<std::uint64_t>>(outer.m_elements.back().base()).m_elements = {1, 2};
  // Left without elements to show that an empty inner array prints as [] inside the outer one.
  outer.m_elements.emplace_back(std::in_place_type<array_entry_t<std::uint64_t>>);
  ps.set_value("n", std::move(nested), nullptr);
  EXPECT_EQ(dump(ps, false), "{  \"b\": [true,false],  \"n\": [[1,2],[]],  \"s\": [\"x\\/y\",\"\\\"\"]}");

  EXPECT_EQ(tesso::misc_utils::parse::transform_to_escape_sequence("plain"), "plain");
}

// The text of a double is what a classic-locale stream prints by default.
TEST(PortableStorageJsonWriter, DoublesAsAClassicStreamPrintsThem) {
  using lim = std::numeric_limits<double>;
  for (const double v : {0.0, -0.0, 0.1 + 0.2, 1e16, 123456.5, 999999.5, 1e-5, -2.5e-300, lim::denorm_min(), lim::max(),
                         lim::lowest(), lim::infinity(), -lim::infinity(), lim::quiet_NaN(), -lim::quiet_NaN()}) {
    std::ostringstream stream;
    // The expected text must not depend on the global locale either. At six digits 123456.5 prints
    // as 123456 and 999999.5 as 1e+06.
    stream.imbue(std::locale::classic());
    stream << v;
    portable_storage ps;
    ps.set_value("d", v, nullptr);
    EXPECT_EQ(dump(ps, false), "{  \"d\": " + stream.str() + "}") << stream.str();
  }
}

TEST(PortableStorageJsonReader, NumberKindsAndKeywords) {
  portable_storage ps;
  // The spelling picks the stored kind: plain digits give uint64, a leading minus gives int64, and
  // a dot or exponent gives double, even for whole values such as 5.0. Keywords match in any
  // letter case.
  ASSERT_EQ(parse("{\"u\":5,\"i\":-5,\"d\":5.0,\"e\":5e0,\"E\":1E2,\"z\":-0,\"max\":18446744073709551615,"
                  "\"odd\":12-3,\"lone\":-,\"t\":TRUE,\"f\":False,\"n\":NULL,\"n2\":nULL}",
                  ps),
            "");
  EXPECT_EQ(std::get<std::uint64_t>(at(ps, "u").base()), 5u);
  EXPECT_EQ(std::get<std::int64_t>(at(ps, "i").base()), -5);
  EXPECT_EQ(std::get<double>(at(ps, "d").base()), 5.0);
  EXPECT_EQ(std::get<double>(at(ps, "e").base()), 5.0);
  EXPECT_EQ(std::get<double>(at(ps, "E").base()), 100.0);
  // The minus sign decides the kind even though the value is zero.
  EXPECT_EQ(std::get<std::int64_t>(at(ps, "z").base()), 0);
  EXPECT_EQ(std::get<std::uint64_t>(at(ps, "max").base()), 18446744073709551615ull);
  // A minus inside the number ends its value without an error, so 12-3 is stored as 12; a minus
  // alone is stored as 0.
  EXPECT_EQ(std::get<std::uint64_t>(at(ps, "odd").base()), 12u);
  EXPECT_EQ(std::get<std::int64_t>(at(ps, "lone").base()), 0);
  EXPECT_EQ(std::get<bool>(at(ps, "t").base()), true);
  EXPECT_EQ(std::get<bool>(at(ps, "f").base()), false);
  // A null member is accepted but creates no entry.
  EXPECT_EQ(ps.root().m_named_entries.count("n"), 0u);
  EXPECT_EQ(ps.root().m_named_entries.count("n2"), 0u);

  // Error texts quote the input from the offending character to its end: in {"a":true1} the
  // keyword is complete, so the excerpt starts at 1. Text cut inside a number, keyword or string
  // has its own message for each.
  struct {
    const char* text;
    std::string error;
  } bad[] = {
      {"{\"a\":18446744073709551616}", "Invalid number: 18446744073709551616"},
      {"{\"a\":-9223372036854775809}", "Invalid number: -9223372036854775809"},
      {"{\"a\":1e999}", "Invalid number: 1e999"},
      {"{\"a\":nul}", "Unknown value keyword nul"},
      {"{\"a\":true1}", "Wrong JSON character at: 1}"},
      {"{\"a\":1", "wrong number in json entry: 1"},
      {"{\"a\":tru", "failed to match word number in json entry: tru"},
      {"{\"a\":\"abc", "Failed to match string in json entry: \"abc"},
      {"[1]", "Wrong JSON character at: [1]"},
      {" 5", "Wrong JSON character at: 5"},
      {"{a:1}", "Wrong JSON character at: a:1}"},
      {"{\"a\" 1}", "Wrong JSON character at: 1}"},
      {"{\"a\":1 2}", "Wrong JSON character at: 2}"},
      {"{\"a\":@}", "Wrong JSON character at: @}"},
      {"{\"\":{}}", "Failed to insert new section in json: {}}"},
  };
  for (const auto& c : bad) EXPECT_EQ(parse(c.text), c.error) << c.text;
}

TEST(PortableStorageJsonReader, NumbersIgnoreTheProcessLocale) {
  // With a null argument setlocale just reports the current setting. The answer is copied because
  // later calls may overwrite it.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = old ? old : "C";
  // A locale whose decimal point is a comma; built on the spot when the
  // system has none installed.
  const char* comma_locale = "de_DE.UTF-8";
  std::string built_dir;
  if (!std::setlocale(LC_NUMERIC, comma_locale)) {
    std::string dir_name = zeld_test::temp_template("ps_locale_");
    // mkdtemp fills in the template in place, so it needs the string's own writable buffer.
    char* dir = dir_name.data();
    if (mkdtemp(dir)) {
      built_dir = dir;
      const std::string cmd = "localedef -i de_DE -f UTF-8 " + built_dir + "/de_DE.UTF-8 >/dev/null 2>&1";
      // LOCPATH makes the C library look for locales in the new directory. It is set only if
      // localedef succeeded; otherwise the second setlocale fails and the test is skipped.
      if (std::system(cmd.c_str()) == 0) setenv("LOCPATH", dir, 1);
    }
  }
  // A destructor does the tidying because the skip and the assertion below return early. An empty
  // dir means no directory was created and there is nothing to undo.
  struct cleanup_t {
    std::string dir;
    ~cleanup_t() {
      if (dir.empty()) return;
      unsetenv("LOCPATH");
      std::filesystem::remove_all(dir);
    }
  } cleanup{built_dir};
  if (!std::setlocale(LC_NUMERIC, comma_locale)) GTEST_SKIP() << "no locale with a decimal comma";
  char probe[16];
  std::snprintf(probe, sizeof(probe), "%g", 1.5);
  // Under such a locale the usual C parsing stops at the dot and would read "1.5" as 1, so the
  // check below would be worthless if the locale were not active.
  ASSERT_STREQ(probe, "1,5");  // the process locale really reads "1.5" differently

  portable_storage ps;
  EXPECT_EQ(parse("{\"d\":1.5,\"e\":[2.25]}", ps), "");
  std::string out;
  ps.dump_as_json(out, 0, false);
  // Reading and writing both had to happen before this point, while the comma was still in force;
  // the comparisons can wait.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(std::get<double>(at(ps, "d").base()), 1.5);
  EXPECT_EQ(out, "{  \"d\": 1.5,  \"e\": [2.25]}");
}

TEST(PortableStorageJsonReader, Arrays) {
  portable_storage ps;
  ASSERT_EQ(parse("{\"u\":[1, 2],\"i\":[-1,-2],\"d\":[1.5,2e1],\"s\":[\"a\" , \"b\"],\"b\":[true,FALSE],"
                  "\"o\":[{\"x\":1},{\"x\":2}],\"e\":[ ]}",
                  ps),
            "");
  // Two unwrapping steps: the entry holds an array_entry, which in turn holds the typed array. The
  // first element in the text decides that type.
  EXPECT_EQ(std::get<array_entry_t<std::uint64_t>>(std::get<array_entry>(at(ps, "u").base()).base()).m_elements,
            (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(std::get<array_entry_t<std::int64_t>>(std::get<array_entry>(at(ps, "i").base()).base()).m_elements,
            (std::vector<std::int64_t>{-1, -2}));
  EXPECT_EQ(std::get<array_entry_t<double>>(std::get<array_entry>(at(ps, "d").base()).base()).m_elements,
            (std::vector<double>{1.5, 20.0}));
  EXPECT_EQ(std::get<array_entry_t<std::string>>(std::get<array_entry>(at(ps, "s").base()).base()).m_elements,
            (std::vector<std::string>{"a", "b"}));
  // Bool elements are kept in a deque, so the expected value has to be one too.
  EXPECT_EQ(std::get<array_entry_t<bool>>(std::get<array_entry>(at(ps, "b").base()).base()).m_elements,
            (std::deque<bool>{true, false}));
  EXPECT_EQ(std::get<array_entry>(at(ps, "o").base()).sections()->m_elements.size(), 2u);
  // An empty array gives no hint of its element type and leaves no entry behind.
  EXPECT_EQ(ps.root().m_named_entries.count("e"), 0u);

  // Elements must share the kind of the first one: [1, -2] starts as uint64 and cannot take an
  // int64. A different sort of token, such as a string after a number, is already refused as a
  // wrong character. null is refused here although it is accepted as a member. Messages are
  // compared exactly, spelling and leading blanks included.
  struct {
    const char* text;
    std::string error;
  } bad[] = {
      {"{\"a\":[1, -2]}", "Failed to insert next value"},
      {"{\"a\":[-1, 1]}", "Failed to insert next value"},
      {"{\"a\":[1, 2.5]}", "Failed to insert next value"},
      {"{\"a\":[[1]]}", "array of array not suppoerted yet :( sorry"},
      {"{\"a\":[1, [2]]}", "Wrong JSON character at: [2]]}"},
      {"{\"a\":[1, \"x\"]}", "Wrong JSON character at: \"x\"]}"},
      {"{\"a\":[1,]}", "Wrong JSON character at: ]}"},
      {"{\"a\":[null]}", "Unknown value keyword null"},
      {"{\"a\":[true, nope]}", "Unknown value keyword nope"},
      {"{\"a\":[1 2]}", "Wrong JSON character at: 2]}"},
      {"{\"\":[1]}", " failed to insert values section entry"},
      {"{\"\":[\"s\"]}", " failed to insert values entry"},
      {"{\"\":[{}]}", "failed to create new section"},
  };
  for (const auto& c : bad) EXPECT_EQ(parse(c.text), c.error) << c.text;

  // A comma before an object's closing brace is fine; so is \v and \f as blank.
  EXPECT_EQ(parse("{\"a\":1,}"), "");
  // Blanks may stand before a name, before the colon, after it and before the closing brace.
  EXPECT_EQ(parse("{\v\"a\"\f:\t1\r\n}"), "");
}

TEST(PortableStorageJsonReader, Strings) {
  portable_storage ps;
  ASSERT_EQ(parse("{\"a\":\"\\u00e9\\u20ac\\ud83d\\u0041\",\"b\":\"\\\"\\'\\/\\\\\\b\\f\\n\\r\\t\\v\",\"q\":\"\\q\","
                  "\"raw\":\"\x01\xc3\xa9\"}",
                  ps),
            "");
  EXPECT_EQ(std::get<std::string>(at(ps, "a").base()),
            "\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD"
            "A");
  EXPECT_EQ(std::get<std::string>(at(ps, "b").base()), "\"'/\\\b\f\n\r\t\v");
  // An escape with no meaning of its own loses its backslash and keeps the character.
  EXPECT_EQ(std::get<std::string>(at(ps, "q").base()), "q");
  EXPECT_EQ(std::get<std::string>(at(ps, "raw").base()), "\x01\xc3\xa9");

  // Three ways for an escape to fail: the text ends before four hex digits, one of the four is not
  // a hex digit, or the text ends right after the backslash, which counts as an unfinished string.
  EXPECT_EQ(parse("{\"a\":\"\\u12"), "Invalid Unicode escape sequence");
  EXPECT_EQ(parse("{\"a\":\"\\u12G4\"}"), "Bad Unicode encoding");
  EXPECT_EQ(parse("{\"a\":\"\\"), "Failed to match string in json entry: \"\\");
}

TEST(PortableStorageJsonReader, DepthAndEndOfText) {
  EXPECT_EQ(parse(nested_objects(100)), "");
  EXPECT_EQ(parse(nested_objects(101)), "Wrong JSON data: recursion limitation (100) exceeded");
  // Objects inside arrays count one level each.
  std::string in_arrays = "{";
  // The root plus 99 objects, each inside an array, makes exactly 100 levels; the arrays
  // themselves do not count.
  for (int i = 1; i < 100; ++i) in_arrays += "\"a\":[{";
  for (int i = 1; i < 100; ++i) in_arrays += "}]";
  in_arrays += "}";
  EXPECT_EQ(parse(in_arrays), "");
  // Dropping the first brace and putting a new root and array in front gives 101 objects. The
  // error comes at the last opening brace, before the reader gets to any closing one.
  EXPECT_EQ(parse("{\"a\":[{" + in_arrays.substr(1) + "}]"), "Wrong JSON data: recursion limitation (100) exceeded");

  // Text that is empty or blank is accepted and leaves the tree as it was.
  EXPECT_EQ(parse(""), "");
  EXPECT_EQ(parse(" \r\n\t"), "");
  // Reading stops at the root's closing brace, so whatever follows is not looked at.
  EXPECT_EQ(parse("{\"a\":1} trailing [garbage"), "");

  // A body cut before its closing brace is refused, wherever it stops.
  for (const char* cut : {"{", "{\"a\":1 ", "{\"a\":\"x\"", "{\"a\"", "{\"a\":", "{\"a\":1,", "{\"a\":{\"b\":1}",
                          "{\"a\":[1,2]", "{\"a\":[1 ", "{\"a\":{\"b\":1 "}) {
    // The cuts fall between tokens, after a complete name, value or separator. Cuts inside a token
    // give the messages tested earlier.
    portable_storage ps;
    EXPECT_EQ(parse(cut, ps), "Wrong JSON data: the text ends before the closing brace") << cut;
  }
}

TEST(PortableStorageJsonReader, RepeatedNamesAndMerging) {
  portable_storage ps;
  // A later value replaces an earlier one, even of another kind, except that two objects of the
  // same name are merged. null and [] store nothing, so the earlier value survives.
  ASSERT_EQ(parse("{\"a\":1,\"a\":\"two\",\"o\":{\"x\":1,\"y\":2},\"o\":{\"y\":3},\"s\":\"str\",\"s\":{\"k\":true},"
                  "\"t\":{\"k\":1},\"t\":5,\"l\":\"x\",\"l\":[1],\"\":7,\"n\":4,\"n\":null,\"m\":4,\"m\":[]}",
                  ps),
            "");
  EXPECT_EQ(std::get<std::string>(at(ps, "a").base()), "two");
  const section& o = std::get<section>(at(ps, "o").base());
  // x comes from the first object and y from the second, which shows the merge.
  EXPECT_EQ(std::get<std::uint64_t>(o.m_named_entries.at("x").base()), 1u);
  EXPECT_EQ(std::get<std::uint64_t>(o.m_named_entries.at("y").base()), 3u);
  EXPECT_TRUE(std::holds_alternative<section>(at(ps, "s").base()));
  EXPECT_EQ(std::get<std::uint64_t>(at(ps, "t").base()), 5u);
  EXPECT_TRUE(std::holds_alternative<array_entry>(at(ps, "l").base()));
  // A plain value with an empty name is dropped without an error, whereas an object or array with
  // an empty name is refused.
  EXPECT_EQ(ps.root().m_named_entries.count(""), 0u);
  EXPECT_EQ(std::get<std::uint64_t>(at(ps, "n").base()), 4u);
  EXPECT_EQ(std::get<std::uint64_t>(at(ps, "m").base()), 4u);
}

TEST(PortableStorageJson, LoadReportsFailureAndKeepsWhatWasRead) {
  portable_storage ps;
  EXPECT_TRUE(ps.load_from_json("{\"a\":1}"));
  EXPECT_TRUE(ps.load_from_json("{\"b\":2}"));  // adds to the tree
  EXPECT_EQ(ps.root().m_named_entries.size(), 2u);
  EXPECT_FALSE(ps.load_from_json("{\"c\":3,\"d\":[1,-1]}"));
  // There is no rollback: c was stored before the array in d failed, and it stays.
  EXPECT_EQ(ps.root().m_named_entries.count("c"), 1u);
  EXPECT_FALSE(ps.load_from_json("{\"e\":1 "));
}

TEST(PortableStorageJson, RoundTrip) {
  portable_storage ps;
  ps.set_value("u8", std::uint8_t(200), nullptr);
  ps.set_value("i16", std::int16_t(-7), nullptr);
  // The length of 28 is given because the text contains a zero byte after "tab", where a plain C
  // string would end.
  ps.set_value("s", std::string("line\nquote\"slash/\x01\xc3\xa9\vtab\0nul", 28), nullptr);
  ps.set_value("t", false, nullptr);
  section* obj = ps.open_section("obj", nullptr, true);
  ps.set_value("deep", std::uint32_t(3), ps.open_section("inner", obj, true));
  harray u = ps.insert_first_value("u", std::uint64_t(1), nullptr);
  ps.insert_next_value(u, std::uint64_t(2));
  harray n = ps.insert_first_value("neg", std::int64_t(-1), nullptr);
  ps.insert_next_value(n, std::int64_t(-2));
  harray b = ps.insert_first_value("b", true, nullptr);
  ps.insert_next_value(b, false);
  section* child = nullptr;
  harray secs = ps.insert_first_section("secs", child, nullptr);
  ps.set_value("k", std::string("v"), child);
  // The second section stays empty, so the round trip also covers an object without members inside
  // an array.
  ps.insert_next_section(secs, child);

  std::string text;
  ASSERT_TRUE(ps.dump_as_json(text));
  portable_storage back;
  ASSERT_TRUE(back.load_from_json(text));

  // Integers come back 64-bit, signed exactly when negative.
  portable_storage expected;
  // JSON carries no integer width, so the uint8 200 and the uint32 3 are expected as uint64 and
  // the int16 -7 as int64.
  expected.set_value("u8", std::uint64_t(200), nullptr);
  expected.set_value("i16", std::int64_t(-7), nullptr);
  expected.set_value("s", std::string("line\nquote\"slash/\x01\xc3\xa9\vtab\0nul", 28), nullptr);
  expected.set_value("t", false, nullptr);
  section* eobj = expected.open_section("obj", nullptr, true);
  expected.set_value("deep", std::uint64_t(3), expected.open_section("inner", eobj, true));
  // The handles now point into the expected tree; keeping the old ones would add elements to ps
  // instead.
  u = expected.insert_first_value("u", std::uint64_t(1), nullptr);
  expected.insert_next_value(u, std::uint64_t(2));
  n = expected.insert_first_value("neg", std::int64_t(-1), nullptr);
  expected.insert_next_value(n, std::int64_t(-2));
  b = expected.insert_first_value("b", true, nullptr);
  expected.insert_next_value(b, false);
  secs = expected.insert_first_section("secs", child, nullptr);
  expected.set_value("k", std::string("v"), child);
  expected.insert_next_section(secs, child);
  // Compares the stored kinds as well as the values, which is why a second tree is built with the
  // widened types.
  EXPECT_EQ(back.root(), expected.root());

  // A sign-mixed integer array does not come back.
  harray mixed = ps.insert_first_value("mixed", std::int64_t(1), nullptr);
  ps.insert_next_value(mixed, std::int64_t(-1));
  ASSERT_TRUE(ps.dump_as_json(text));
  portable_storage fails;
  EXPECT_FALSE(fails.load_from_json(text));
}
