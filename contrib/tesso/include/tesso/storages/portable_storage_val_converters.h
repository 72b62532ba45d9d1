#pragma once
// The one rule by which a stored value is read into a field: copy the same
// type, widen without loss, range-check what could narrow or change sign,
// parse a stored text into uint64, and refuse every other pair. A refused or
// out-of-range value throws and leaves the target as it was.
//
// `Cat` is the log category of the reading module (a log_category tag). It
// applies to refusals and to sign-only tests; the narrowing tests are one
// form for everybody and log under fixed categories.

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

#include "tesso/storages/portable_storage_base.h"
#include "tesso/storages/portable_storage_log.h"
#include "tesso/storages/portable_storage_type_names.h"

namespace tesso {
namespace serialization {

namespace detail {
// Integers print as numbers, 8-bit ones included.
template <class T>
std::string number_text(T v) {
  if constexpr (std::is_signed<T>::value)
    return std::to_string(static_cast<long long>(v));
  else
    return std::to_string(static_cast<unsigned long long>(v));
}

inline const char* signed_to_unsigned_text() {
  return "unexpected int value with signed storage value less than 0, and unsigned receiver value";
}

// The narrowing checks log under these, whatever module reads.
template <class To>
const char* narrowing_category() {
  return std::is_signed<To>::value ? log_category::net_http::name : log_category::net::name;
}
}  // namespace detail

// Signed source into a signed target: both bounds.
template <class from_type, class to_type>
void convert_int_to_int(const from_type& from, to_type& to) {
  static_assert(std::is_signed<from_type>::value && std::is_signed<to_type>::value, "signed pair");
  const auto v = static_cast<std::int64_t>(from);
  if (v < static_cast<std::int64_t>(std::numeric_limits<to_type>::min())) {
    throw_storage_error(
        detail::narrowing_category<to_type>(),
        "int value overhead: try to set value " + detail::number_text(from) + " to type " + type_name_of<to_type>() +
            " with lowest possible value = " + detail::number_text(std::numeric_limits<to_type>::min()));
  }
  if (v > static_cast<std::int64_t>(std::numeric_limits<to_type>::max())) {
    throw_storage_error(detail::narrowing_category<to_type>(),
                        "int value overhead: try to set value " + detail::number_text(from) + " to type " +
                            type_name_of<to_type>() +
                            " with max possible value = " + detail::number_text(std::numeric_limits<to_type>::max()));
  }
  to = static_cast<to_type>(from);
}

// Signed source into an unsigned target: the sign, then (when the target is
// narrower) the upper bound. `category` is the reader's.
template <class from_type, class to_type>
void convert_int_to_uint(const from_type& from, to_type& to, const char* category) {
  static_assert(std::is_signed<from_type>::value && std::is_unsigned<to_type>::value, "signed to unsigned");
  constexpr bool wide_enough = sizeof(to_type) >= sizeof(from_type);
  if (from < 0) {
    throw_storage_error(wide_enough ? category : detail::narrowing_category<to_type>(),
                        detail::signed_to_unsigned_text());
  }
  if constexpr (!wide_enough) {
    if (static_cast<std::uint64_t>(from) > static_cast<std::uint64_t>(std::numeric_limits<to_type>::max())) {
      throw_storage_error(detail::narrowing_category<to_type>(),
                          "int value overhead: try to set value " + detail::number_text(from) + " to type " +
                              type_name_of<to_type>() +
                              " with max possible value = " + detail::number_text(std::numeric_limits<to_type>::max()));
    }
  }
  to = static_cast<to_type>(from);
}

template <class from_type, class to_type, class Cat = log_category::default_category>
void convert_int_to_uint(const from_type& from, to_type& to) {
  convert_int_to_uint(from, to, Cat::name);
}

// Unsigned source into any integer target: the upper bound.
template <class from_type, class to_type>
void convert_uint_to_any_int(const from_type& from, to_type& to) {
  static_assert(std::is_unsigned<from_type>::value && is_storage_integer<to_type>::value, "unsigned source");
  if (static_cast<std::uint64_t>(from) > static_cast<std::uint64_t>(std::numeric_limits<to_type>::max())) {
    throw_storage_error(detail::narrowing_category<to_type>(),
                        "uint value overhead: try to set value " + detail::number_text(from) + " to type " +
                            type_name_of<to_type>() +
                            " with max possible value = " + detail::number_text(std::numeric_limits<to_type>::max()));
  }
  to = static_cast<to_type>(from);
}

// The refusal of a pair that is not a pair of integers.
template <class from_type, class to_type, bool is_integral_pair, class Cat = log_category::default_category>
struct convert_to_integral {
  [[noreturn]] static void convert(const from_type&, to_type&, const char* category = Cat::name) {
    throw_storage_error(category, "WRONG DATA CONVERSION: from type=" + type_name_of<from_type>() + " to type " +
                                      type_name_of<to_type>());
  }
};

// A stored text read as uint64: decimal digits, or a UTC date-time
// "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1970. Digits that do not fit, and
// the empty text, throw boost::bad_lexical_cast (not logged). A date-time
// whose fields are out of range leaves the target unchanged.
void convert_string_to_uint64(const std::string& from, std::uint64_t& to);

template <bool is_integral_pair, class Cat>
struct convert_to_integral<std::string, std::uint64_t, is_integral_pair, Cat> {
  static void convert(const std::string& from, std::uint64_t& to, const char* = Cat::name) {
    convert_string_to_uint64(from, to);
  }
};

// The dispatch: same type, integer pair by signedness, anything else refused
// (or parsed, for a text into uint64). `category` is the reader's.
template <class from_type, class to_type>
void convert_stored_value(const from_type& from, to_type& to, const char* category) {
  if constexpr (std::is_same<from_type, to_type>::value) {
    to = from;
  } else if constexpr (is_storage_integer<from_type>::value && is_storage_integer<to_type>::value) {
    if constexpr (std::is_signed<from_type>::value && std::is_signed<to_type>::value)
      convert_int_to_int(from, to);
    else if constexpr (std::is_signed<from_type>::value)
      convert_int_to_uint(from, to, category);
    else
      convert_uint_to_any_int(from, to);
  } else {
    convert_to_integral<from_type, to_type, false>::convert(from, to, category);
  }
}

template <class from_type, class to_type, class Cat = log_category::default_category>
void convert_stored_value(const from_type& from, to_type& to) {
  convert_stored_value(from, to, Cat::name);
}

// The visitors take the reader's category as a value: the category only
// names log lines, and a type per category multiplied every visit.
namespace detail {
template <class T>
struct value_reader {
  template <class K>
  void operator()(const K& stored) const {
    convert_stored_value(stored, m_target, m_category);
  }
  T& m_target;
  const char* m_category;
};

// The cursor moves past an element before it is converted, so a refused
// element has been passed over.
template <class T>
struct next_value_reader {
  template <class K>
  bool operator()(array_entry_t<K>& a) const {
    if (a.m_cursor == a.m_elements.end()) return false;
    auto it = a.m_cursor++;
    if constexpr (std::is_same<K, bool>::value) {
      const bool v = *it;
      convert_stored_value(v, m_target, m_category);
    } else {
      convert_stored_value(*it, m_target, m_category);
    }
    return true;
  }
  T& m_target;
  const char* m_category;
};

template <class T>
struct first_value_reader {
  template <class K>
  bool operator()(array_entry_t<K>& a) const {
    a.m_cursor = a.m_elements.begin();
    return next_value_reader<T>{m_target, m_category}(a);
  }
  T& m_target;
  const char* m_category;
};
}  // namespace detail

// Reads whatever a storage_entry holds into the caller's variable.
template <class T, class Cat = log_category::default_category>
struct get_value_visitor : detail::value_reader<T> {
  explicit get_value_visitor(T& target) : detail::value_reader<T>{target, Cat::name} {}
};

// The element reads of an array.
template <class T, class Cat = log_category::default_category>
struct get_next_value_visitor : detail::next_value_reader<T> {
  explicit get_next_value_visitor(T& target) : detail::next_value_reader<T>{target, Cat::name} {}
};

template <class T, class Cat = log_category::default_category>
struct get_first_value_visitor : detail::first_value_reader<T> {
  explicit get_first_value_visitor(T& target) : detail::first_value_reader<T>{target, Cat::name} {}
};

}  // namespace serialization
}  // namespace tesso
