/*
 * Reads stored values of one type into variables of another and checks the outcome: the converted
 * value, the exact error text, and whether a failed read left the target alone. A table of letters
 * drives the first test: check_matrix expands into check_row and then check_cell, which turns a
 * letter into boundary values and passes them to read_as. That helper wraps the value in a
 * storage_entry, applies get_value_visitor and hands the error back as text. The later tests pin
 * single conversions by literal message, cover digits and dates parsed into uint64, and repeat the
 * rules through portable_storage, the field helpers and array walks.
 */
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <tuple>
#include <typeinfo>
#include <utility>

#include "tesso/serialization/keyvalue_serialization_overloads.h"
#include "tesso/storages/portable_storage.h"

using namespace tesso::serialization;

namespace {

using kinds = std::tuple<std::uint64_t, std::uint32_t, std::uint16_t, std::uint8_t, std::int64_t, std::int32_t,
                         std::int16_t, std::int8_t, double, bool, std::string, section, array_entry>;
using targets = std::tuple<bool, std::int8_t, std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, std::int32_t,
                           std::int64_t, std::string>;

// The matrix of stored kind (columns, in tag order) against requested type
// (rows): C copy, W widen, S sign test, T sign and upper bound, M upper bound,
// B both bounds, P parsed text, R refused.
const char* const matrix[] = {
    // u64 u32 u16 u8 i64 i32 i16 i8 dbl bool str sec arr
    "RRRRRRRRRCRRR",  // bool
    "MMMMBBBCRRRRR",  // int8
    "MMMCTTTSRRRRR",  // uint8
    "MMCWTTSSRRRRR",  // uint16
    "MCWWTSSSRRRRR",  // uint32
    "CWWWSSSSRRPRR",  // uint64
    "MMWWBCWWRRRRR",  // int32
    "MWWWCWWWRRRRR",  // int64
    "RRRRRRRRRRCRR",  // string
};

// Starting value of a target. It differs from what sample() yields for the same type (7 against 1,
// true against false), so a refused read that still wrote to the target would show up.
template <class T>
T sentinel() {
  if constexpr (std::is_same<T, bool>::value)
    return true;
  else if constexpr (std::is_same<T, std::string>::value)
    return "sentinel";
  else
    return static_cast<T>(7);
}

// A harmless value of the stored kind, for cells where the kind alone decides the result. Sections
// and array entries have no numeric form and are default-built.
template <class F>
F sample() {
  if constexpr (std::is_same<F, std::string>::value)
    return "x";
  else if constexpr (std::is_same<F, section>::value || std::is_same<F, array_entry>::value)
    return F();
  else if constexpr (std::is_same<F, bool>::value)
    return false;
  else
    return static_cast<F>(1);
}

// Reads `from` into a target of type T; returns the error text or "".
template <class T, class F>
std::string read_as(const F& from, T& target) {
  // Naming the alternative pins the stored kind to exactly F, so no implicit conversion can move,
  // say, a uint8 into another integer slot of the variant.
  storage_entry e(std::in_place_type<F>, from);
  try {
    e.apply_visitor(get_value_visitor<T>(target));
    return "";
  } catch (const std::runtime_error& ex) {
    // Failures that are not runtime_error, such as boost::bad_lexical_cast, pass through to the
    // caller and fail the test there.
    return ex.what();
  }
}

// Widens to a 64-bit type of matching signedness before printing, so int8 and uint8 come out as
// digits and the largest uint64 keeps its value.
template <class N>
std::string dec(N v) {
  return std::is_signed<N>::value ? std::to_string(static_cast<long long>(v))
                                  : std::to_string(static_cast<unsigned long long>(v));
}

// The letter is a runtime value, so the whole switch is compiled for every pair of types. The if
// constexpr guards drop bodies that make no sense for a pair, such as numeric limits of a string.
// A letter on a cell whose types do not meet its guard therefore checks nothing, so letters and
// types must be kept in step.
template <class T, class F>
void check_cell(char cell) {
  std::string trace = "from ";
  trace.append(typeid(F).name()).append(" to ").append(typeid(T).name()).append(" cell ").push_back(cell);
  SCOPED_TRACE(trace);
  using TL = std::numeric_limits<T>;
  using FL = std::numeric_limits<F>;
  T target = sentinel<T>();
  switch (cell) {
    case 'R':
      EXPECT_EQ(read_as(sample<F>(), target),
                "WRONG DATA CONVERSION: from type=" + type_name_of<F>() + " to type " + type_name_of<T>());
      EXPECT_EQ(target, sentinel<T>());
      break;
    case 'C':
    case 'W':
      if constexpr (std::is_arithmetic<F>::value && std::is_arithmetic<T>::value) {
        // Both ends of the stored range must arrive unchanged: uint32 into int64 is tried with
        // 4294967295 and 0, bool into bool with true and false.
        EXPECT_EQ(read_as(FL::max(), target), "");
        // Comparing as long double avoids mixed-sign integer comparison, where -1 would equal the
        // largest unsigned value.
        EXPECT_EQ(static_cast<long double>(target), static_cast<long double>(FL::max()));
        EXPECT_EQ(read_as(FL::lowest(), target), "");
        EXPECT_EQ(static_cast<long double>(target), static_cast<long double>(FL::lowest()));
      } else if constexpr (std::is_same<F, T>::value) {
        EXPECT_EQ(read_as(F(sample<F>()), target), "");
        EXPECT_EQ(target, sample<F>());
      }
      break;
    case 'S':
    case 'T':
      if constexpr (std::is_integral<F>::value && std::is_integral<T>::value) {
        EXPECT_EQ(read_as(F(-1), target),
                  "unexpected int value with signed storage value less than 0, and unsigned receiver value");
        EXPECT_EQ(target, sentinel<T>());
        // With S the target is wide enough for the largest stored value, so -1 is the sole failing
        // case: int32 into uint32 passes 2147483647. With T the upper limit can be exceeded as
        // well.
        if (cell == 'S') {
          EXPECT_EQ(read_as(FL::max(), target), "");
          EXPECT_EQ(static_cast<std::uint64_t>(target), static_cast<std::uint64_t>(FL::max()));
        } else {
          // One past the target's maximum, computed in 128 bits. For int16 into uint8 this is 256,
          // which must fail, while 255 must pass just below.
          const F over = static_cast<F>(static_cast<__int128>(TL::max()) + 1);
          EXPECT_EQ(read_as(over, target), "int value overhead: try to set value " + dec(over) + " to type " +
                                               type_name_of<T>() + " with max possible value = " + dec(TL::max()));
          EXPECT_EQ(target, sentinel<T>());
          EXPECT_EQ(read_as(static_cast<F>(TL::max()), target), "");
          EXPECT_EQ(target, TL::max());
        }
      }
      break;
    case 'M':
      if constexpr (std::is_integral<F>::value && std::is_integral<T>::value) {
        // The targets marked M are narrower than uint64 or signed, so adding one in uint64 cannot
        // wrap: for int64 it gives 9223372036854775808.
        const F over = static_cast<F>(static_cast<std::uint64_t>(TL::max()) + 1);
        EXPECT_EQ(read_as(over, target), "uint value overhead: try to set value " + dec(over) + " to type " +
                                             type_name_of<T>() + " with max possible value = " + dec(TL::max()));
        EXPECT_EQ(target, sentinel<T>());
        EXPECT_EQ(read_as(static_cast<F>(TL::max()), target), "");
        EXPECT_EQ(target, TL::max());
      }
      break;
    case 'B':
      if constexpr (std::is_integral<F>::value && std::is_integral<T>::value) {
        // Widening comes first because the lowest int32 minus one would overflow int. For int16
        // into int8 the failing values are -129 and 128.
        const F under = static_cast<F>(static_cast<__int128>(TL::min()) - 1);
        EXPECT_EQ(read_as(under, target), "int value overhead: try to set value " + dec(under) + " to type " +
                                              type_name_of<T>() + " with lowest possible value = " + dec(TL::min()));
        const F over = static_cast<F>(static_cast<__int128>(TL::max()) + 1);
        EXPECT_EQ(read_as(over, target), "int value overhead: try to set value " + dec(over) + " to type " +
                                             type_name_of<T>() + " with max possible value = " + dec(TL::max()));
        // Checked once for both refusals above: the target has held the sentinel since the start,
        // so a write by either one would be seen here.
        EXPECT_EQ(target, sentinel<T>());
        EXPECT_EQ(read_as(static_cast<F>(TL::min()), target), "");
        EXPECT_EQ(target, TL::min());
      }
      break;
    case 'P':
      if constexpr (std::is_same<T, std::uint64_t>::value) {
        EXPECT_EQ(read_as(std::string("123"), target), "");
        EXPECT_EQ(target, 123u);
      }
      break;
  }
}

// Row and Cols index the type tuples and the letter table alike, so the order of targets must
// match the rows and the order of kinds must match the letters within a row. Adding a type means
// adding a row, or one letter to each row.
template <std::size_t Row, std::size_t... Cols>
void check_row(std::index_sequence<Cols...>) {
  (check_cell<std::tuple_element_t<Row, targets>, std::tuple_element_t<Cols, kinds>>(matrix[Row][Cols]), ...);
}

// Expands to 9 rows of 13 columns, 117 conversions in all.
template <std::size_t... Rows>
void check_matrix(std::index_sequence<Rows...>) {
  (check_row<Rows>(std::make_index_sequence<std::tuple_size<kinds>::value>()), ...);
}

// Returns the start value when the visitor neither writes nor throws, which lets a caller tell an
// ignored text from a parsed one. Exceptions are left to the caller.
std::uint64_t text_as_u64(const std::string& text, std::uint64_t start = 5) {
  std::uint64_t v = start;
  storage_entry e(std::in_place_type<std::string>, text);
  e.apply_visitor(get_value_visitor<std::uint64_t>(v));
  return v;
}

}  // namespace

TEST(PortableStorageConversions, WholeMatrix) {
  check_matrix(std::make_index_sequence<std::tuple_size<targets>::value>());
}

TEST(PortableStorageConversions, NamedCells) {
  // Expected messages are written out here instead of being built from type_name_of, so a change
  // in the type names themselves is caught too.
  struct {
    storage_entry stored;
    std::string expected;
  } to_u8[] = {
      {std::int32_t(300), "int value overhead: try to set value 300 to type h with max possible value = 255"},
      {true, "WRONG DATA CONVERSION: from type=b to type h"},
      {std::uint16_t(256), "uint value overhead: try to set value 256 to type h with max possible value = 255"},
      {std::int8_t(-5), "unexpected int value with signed storage value less than 0, and unsigned receiver value"},
  };
  for (const auto& c : to_u8) {
    std::uint8_t t = 9;
    try {
      c.stored.apply_visitor(get_value_visitor<std::uint8_t>(t));
      // Reached only if the conversion wrongly succeeds; the message names the case.
      ADD_FAILURE() << c.expected;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.expected);
    }
    EXPECT_EQ(t, 9);
  }

  std::int64_t i64 = 0;
  storage_entry(std::uint32_t(4294967295u)).apply_visitor(get_value_visitor<std::int64_t>(i64));
  EXPECT_EQ(i64, 4294967295);
  storage_entry u64max(std::uint64_t(18446744073709551615ull));
  // The largest uint64 is above the int64 maximum, so it is refused rather than turned into -1.
  EXPECT_THROW(u64max.apply_visitor(get_value_visitor<std::int64_t>(i64)), std::runtime_error);

  std::int8_t i8 = 0;
  try {
    storage_entry(std::uint8_t(200)).apply_visitor(get_value_visitor<std::int8_t>(i8));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "uint value overhead: try to set value 200 to type a with max possible value = 127");
  }
  // Numbers do not convert to bool, not even 1; the reverse direction is refused in the table
  // above as well.
  bool b = false;
  try {
    storage_entry(std::uint8_t(1)).apply_visitor(get_value_visitor<bool>(b));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "WRONG DATA CONVERSION: from type=h to type b");
  }
  // Numbers are not formatted into text, although text can be parsed into uint64.
  std::string s;
  try {
    storage_entry(std::uint64_t(1)).apply_visitor(get_value_visitor<std::string>(s));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "WRONG DATA CONVERSION: from type=y to type NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
  }
}

// The 64-bit integers have fixed names, which keeps error texts the same whether the platform
// defines uint64 as long or as long long. The fixed name must also appear inside the array type's
// name, hence the "Iy" part.
TEST(PortableStorageConversions, TypeNamesFollowTheFixedTable) {
  EXPECT_EQ(type_name_of<std::uint64_t>(), "y");
  EXPECT_EQ(type_name_of<std::int64_t>(), "x");
  EXPECT_EQ(type_name_of<array_entry_t<std::uint64_t>>(), "N5tesso13serialization13array_entry_tIyEE");
  // Everything but the 64-bit integers prints what this platform's typeid prints.
  EXPECT_EQ(type_name_of<std::uint32_t>(), typeid(std::uint32_t).name());
  EXPECT_EQ(type_name_of<std::int8_t>(), typeid(std::int8_t).name());
  EXPECT_EQ(type_name_of<std::string>(), typeid(std::string).name());
  EXPECT_EQ(type_name_of<section>(), typeid(section).name());
  EXPECT_EQ(type_name_of<array_entry>(), typeid(array_entry).name());
  EXPECT_EQ(type_name_of<array_entry_t<std::string>>(), typeid(array_entry_t<std::string>).name());
  EXPECT_EQ(type_name_of<array_entry_t<section>>(), typeid(array_entry_t<section>).name());
  EXPECT_EQ(type_name_of<array_entry_t<array_entry>>(), typeid(array_entry_t<array_entry>).name());
  EXPECT_EQ(type_name_of<array_entry_t<std::int32_t>>(), typeid(array_entry_t<std::int32_t>).name());
}

TEST(PortableStorageConversions, TextIntoUint64) {
  EXPECT_EQ(text_as_u64("12345"), 12345u);
  // Leading zeros are accepted: the limit is on the value, not on the number of digits. This is
  // the largest uint64 with two zeros in front.
  EXPECT_EQ(text_as_u64("0018446744073709551615"), 18446744073709551615ull);
  for (const char* too_big : {"18446744073709551616", ""}) {
    std::uint64_t v = 5;
    storage_entry e(std::in_place_type<std::string>, too_big);
    EXPECT_THROW(e.apply_visitor(get_value_visitor<std::uint64_t>(v)), boost::bad_lexical_cast) << too_big;
    // The error for digits that overflow, and for empty text, is a bad_cast and not a
    // runtime_error, so code catching only runtime_error lets it through.
    EXPECT_THROW(e.apply_visitor(get_value_visitor<std::uint64_t>(v)), std::bad_cast);
    EXPECT_EQ(v, 5u);
  }
  for (const char* refused :
       {"+5", "-5", " 5", "12.5", "12a", "2017-05-06T16:27:06", "2017-05-06 16:27:06Z", "2017-05-06T16:27:06Z "}) {
    try {
      // None of these is all digits or the exact date form: a sign, a blank, a fraction, a
      // trailing letter, a missing Z, a blank in place of T, or a character after Z is enough for
      // refusal.
      text_as_u64(refused);
      ADD_FAILURE() << refused;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(),
                   "WRONG DATA CONVERSION: from type=NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE to type y");
    }
  }
  // Only uint64 targets parse text.
  std::uint32_t u32 = 3;
  storage_entry digits(std::in_place_type<std::string>, "123");
  // 123 would fit, but the stored kind is refused before its content matters.
  EXPECT_THROW(digits.apply_visitor(get_value_visitor<std::uint32_t>(u32)), std::runtime_error);
  EXPECT_EQ(u32, 3u);
}

TEST(PortableStorageConversions, DateTimeTextIsUtcWhateverTheZone) {
  const char* old = std::getenv("TZ");
  // Copied because the setenv calls below may invalidate the pointer from getenv. The null pointer
  // itself is kept as the sign that TZ was unset.
  const std::string saved = old ? old : "";
  for (const char* zone : {"UTC", "Asia/Tokyo", "America/New_York"}) {
    setenv("TZ", zone, 1);
    // The C library caches the zone, so each change of TZ has to be followed by tzset to take
    // effect.
    tzset();
    SCOPED_TRACE(zone);
    EXPECT_EQ(text_as_u64("2017-05-06T16:27:06Z"), 1494088026u);
    EXPECT_EQ(text_as_u64("1970-01-02T00:00:00Z"), 86400u);
    // A day that passes the range check but does not exist in the month rolls over: February 2021
    // has 28 days, so the 30th becomes March 2nd.
    EXPECT_EQ(text_as_u64("2021-02-30T00:00:00Z"), text_as_u64("2021-03-02T00:00:00Z"));
    // A date before 1970 gives -1 as uint64, not its own negative count, which would be -315619200
    // wrapped to 18446744073393932416.
    EXPECT_EQ(text_as_u64("1960-01-01T00:00:00Z"), 18446744073709551615ull);
    // Fields out of range: the target keeps its value and nothing is raised.
    EXPECT_EQ(text_as_u64("2017-13-06T16:27:06Z", 77), 77u);
    EXPECT_EQ(text_as_u64("2017-05-00T16:27:06Z", 77), 77u);
    EXPECT_EQ(text_as_u64("2017-05-06T24:27:06Z", 77), 77u);
  }
  // TZ belongs to the whole process, so later tests depend on it being put back, including the
  // unset state.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(PortableStorageConversions, TypedGetValueLeavesTargetOnFailure) {
  portable_storage ps;
  ps.set_value("neg", std::int64_t(-1), nullptr);
  ps.set_value("ok", std::uint32_t(4294967295u), nullptr);
  std::uint64_t u = 11;
  EXPECT_THROW(ps.get_value("neg", u, nullptr), std::runtime_error);
  EXPECT_EQ(u, 11u);
  std::int32_t i = 0;
  // The same entry that was just refused is still readable: -1 fits int32.
  EXPECT_TRUE(ps.get_value("neg", i, nullptr));
  EXPECT_EQ(i, -1);
  std::int64_t w = 0;
  EXPECT_TRUE(ps.get_value("ok", w, nullptr));
  EXPECT_EQ(w, 4294967295);
}

TEST(PortableStorageConversions, FieldReadsAndArrayElementReads) {
  using kv = kv_serialization_overloads_impl_is_base_serializable_types<true>;
  portable_storage ps;
  ps.set_value("Height", std::uint64_t(4294967296ull), nullptr);
  ps.set_value("ok", std::uint64_t(4294967295ull), nullptr);
  std::uint32_t h = 1;
  EXPECT_FALSE(kv::kv_unserialize(h, ps, nullptr, "height"));  // names are case-sensitive
  EXPECT_EQ(h, 1u);
  try {
    // A missing name returns false, whereas a present name whose value does not fit throws.
    // 4294967296 is one above the uint32 maximum.
    kv::kv_unserialize(h, ps, nullptr, "Height");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "uint value overhead: try to set value 4294967296 to type j with max possible value = 4294967295");
  }
  EXPECT_TRUE(kv::kv_unserialize(h, ps, nullptr, "ok"));
  EXPECT_EQ(h, 4294967295u);
  EXPECT_TRUE(kv::kv_serialize(std::string("v"), ps, nullptr, "s"));
  std::string s;
  EXPECT_TRUE(kv::kv_unserialize(s, ps, nullptr, "s"));
  EXPECT_EQ(s, "v");

  // uint16 elements read as int32, to the end and past it.
  ps.set_value("u16", array_entry(std::in_place_type<array_entry_t<std::uint16_t>>), nullptr);
  // A pointer to the array inside the tree, so the elements set through it are the ones the
  // storage holds.
  harray a = &std::get<array_entry>(ps.root().m_named_entries.at("u16").base());
  std::get<array_entry_t<std::uint16_t>>(a->base()).m_elements = {1, 2, 3};
  std::int32_t v = 0;
  std::vector<std::int32_t> got;
  // Each visitor is a fresh object holding just the target, so the reading position lives in the
  // array. The first-value visitor must run before the next-value one, as it starts the walk.
  for (bool more = a->apply_visitor(get_first_value_visitor<std::int32_t>(v)); more;
       more = a->apply_visitor(get_next_value_visitor<std::int32_t>(v)))
    got.push_back(v);
  EXPECT_EQ(got, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_FALSE(a->apply_visitor(get_next_value_visitor<std::int32_t>(v)));

  // Strings read as uint64 are parsed element by element.
  harray strs = ps.insert_first_value("strs", std::string("7"), nullptr);
  ps.insert_next_value(strs, std::string("x"));
  std::uint64_t u = 0;
  ASSERT_NE(ps.get_first_value("strs", u, nullptr), nullptr);
  EXPECT_EQ(u, 7u);
  // This handle refers to the array that get_first_value has just started on, so the next element
  // is "x", which is neither digits nor a date.
  EXPECT_THROW(ps.get_next_value(strs, u), std::runtime_error);
  EXPECT_EQ(u, 7u);

  // Arrays of arrays are refused at their first element.
  array_entry nested(std::in_place_type<array_entry_t<array_entry>>);
  // One element is needed for a first read to reach anything; an empty inner array is enough.
  std::get<array_entry_t<array_entry>>(nested.base()).m_elements.emplace_back();
  ps.set_value("nested", std::move(nested), nullptr);
  try {
    ps.get_first_value("nested", u, nullptr);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "WRONG DATA CONVERSION: from type=N5tesso13serialization11array_entryE to type y");
  }
}
