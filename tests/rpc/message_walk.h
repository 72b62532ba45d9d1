/*
 * Visits the field descriptors that a message's kv_visit hands out, and picks an overload of
 * field() by the kind of descriptor: plain, with default, base or custom. The filler writes values
 * drawn from a running counter, same_map compares two objects through a comparer, and keys_of
 * lists names from the type alone. Nested messages, lists and base records are handled by
 * recursion, so a new field needs no change here unless its type is new. Custom descriptors are
 * passed over by both fill and compare. A separate small scanner reads the keys of each object out
 * of JSON text.
 */
#pragma once
// Walks a message's own field map to fill it with non-default values, to
// compare two instances member by member and to list its keys, so that one
// test covers every declared message without restating its fields.

#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "tesso/serialization/keyvalue_serialization.h"

namespace rpctest {
namespace kv = tesso::serialization;

// True for a type that declares its own field map; such a type is walked field by field, never
// treated as one value.
template <class T>
constexpr bool has_map = kv::detail::has_kv_fields<T>::value;
template <class T>
constexpr bool is_list = kv::detail::is_kv_container<T>::value;

// ---- fill -----------------------------------------------------------------
struct filler {
  // Shared by the whole walk, nested records included, so that neighbouring fields get different
  // values and a mix-up of two members shows.
  unsigned next = 1;

  // Picks the value by the member's type. Each call uses up one number, also for a list or a
  // nested record, whose parts then draw their own: a list of uint64 met at 1 takes 2 and 3 and
  // holds 3 and 4.
  template <class T>
  void value(T& v) {
    const unsigned n = next++;
    if constexpr (std::is_same<T, bool>::value) {
      v = true;
    } else if constexpr (std::is_integral<T>::value && std::is_signed<T>::value) {
      // Stays within -1 to -100, so it fits an int8 and is never zero: 1 gives -2, 100 gives -1.
      v = static_cast<T>(-static_cast<int>(n % 100) - 1);
    } else if constexpr (std::is_integral<T>::value) {
      // Stays within 1 to 200, so it fits a uint8 and is never zero: 1 gives 2, 200 gives 1.
      v = static_cast<T>(n % 200 + 1);
    } else if constexpr (std::is_same<T, std::string>::value) {
      // The quote, slash and backslash make the text pass through JSON escaping on its way out and
      // back.
      v = "v" + std::to_string(n) + " \"q\"/\\";
    } else if constexpr (std::is_same<T, kv::storage_entry>::value) {
      v = kv::storage_entry(std::uint64_t(n));
    } else if constexpr (has_map<T>) {
      all(v);
    } else if constexpr (is_list<T>) {
      // Two elements with different values, so that a lost or swapped element shows.
      v.clear();
      for (int i = 0; i < 2; ++i) {
        typename T::value_type e{};
        value(e);
        v.push_back(e);
      }
    } else {
      // The condition depends on T, so it fails only when a member type with no branch above is
      // really filled, and then at compile time.
      static_assert(sizeof(T) == 0, "no filler for this member type");
    }
  }

  // Fills a record that travels as raw bytes with one repeated byte from 1 to 250, never 0;
  // padding is covered too, since the whole size is written.
  template <class T>
  void bytes(T& v) {
    static_assert(std::is_trivially_copyable<T>::value, "blob");
    std::memset(static_cast<void*>(&v), static_cast<int>(next++ % 250 + 1), sizeof v);
  }

  // Goes by the wire form first, because a raw record such as a hash has no branch in value(). For
  // a list of blobs each element is filled as bytes.
  template <kv::kv_form form, class M>
  void member(M& m) {
    if constexpr (form == kv::kv_form::blob) {
      bytes(m);
    } else if constexpr (form == kv::kv_form::blobs) {
      m.clear();
      for (int i = 0; i < 2; ++i) {
        typename M::value_type e;
        bytes(e);
        m.push_back(e);
      }
    } else {
      value(m);
    }
  }

  template <class T, kv::kv_form form, class C, class M>
  void field(T& obj, const kv::kv_field_desc<form, C, M>& d) {
    member<form>(obj.*(d.member));
  }
  // A field equal to its default is left out of the output, so a round trip would not exercise it.
  // The filled value is moved off the default where the two meet: true against a default of true
  // becomes false, and 12 against a default of 12 becomes 13.
  template <class T, kv::kv_form form, bool skip, class C, class M>
  void field(T& obj, const kv::kv_default_desc<form, skip, C, M>& d) {
    M& m = obj.*(d.member);
    member<form>(m);
    if (m == d.default_value) {
      if constexpr (std::is_same<M, bool>::value)
        m = !m;
      else if constexpr (std::is_integral<M>::value)
        m = static_cast<M>(m + 1);
    }
  }
  // Walks the base's own map on the same object, with the counter running on.
  template <class T, class C, class B>
  void field(T& obj, const kv::kv_base_desc<C, B>&) {
    all(static_cast<B&>(obj));
  }
  // A custom descriptor leaves the object untouched.
  template <class T, class S, class L>
  void field(T&, const kv::kv_custom_desc<S, L>&) {}

  template <class T>
  void all(T& obj) {
    // The fold calls field() on the descriptors in the order kv_visit passes them.
    T::kv_visit([&](const auto&... f) { (field(obj, f), ...); });
  }
};

// ---- compare --------------------------------------------------------------
template <class T>
bool same_value(const T& a, const T& b);

// Declared ahead because same_value, same_map and comparer call one another, and lookup by
// argument type would not find names of this namespace for message types.
template <class T>
bool same_map(const T& a, const T& b);

// The map test comes first, so a nested message is compared member by member and not as raw
// memory, where strings and vectors would compare by their pointers.
template <class T>
bool same_value(const T& a, const T& b) {
  if constexpr (has_map<T>) {
    return same_map(a, b);
  } else if constexpr (is_list<T>) {
    // Equal sizes let the second iterator advance without an end check of its own.
    if (a.size() != b.size()) return false;
    auto ib = b.begin();
    for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib)
      if (!same_value(*ia, *ib)) return false;
    return true;
  } else if constexpr (std::is_same<T, kv::storage_entry>::value || std::is_arithmetic<T>::value ||
                       std::is_same<T, std::string>::value) {
    return a == b;
  } else {
    // Bytes include any padding, so equal fields alone are not enough for records compared here.
    static_assert(std::is_trivially_copyable<T>::value, "records compare by bytes");
    return std::memcmp(&a, &b, sizeof a) == 0;
  }
}

struct comparer {
  // Only ever goes from true to false; the walk carries on after a mismatch without undoing it.
  bool ok = true;
  template <class T, class D>
  void member_of(const T& a, const T& b, const D& d) {
    if (!same_value(a.*(d.member), b.*(d.member))) ok = false;
  }
  template <class T, kv::kv_form form, class C, class M>
  void field(const T& a, const T& b, const kv::kv_field_desc<form, C, M>& d) {
    member_of(a, b, d);
  }
  template <class T, kv::kv_form form, bool skip, class C, class M>
  void field(const T& a, const T& b, const kv::kv_default_desc<form, skip, C, M>& d) {
    member_of(a, b, d);
  }
  // The base part gets a comparer of its own through same_map, and its result is folded into this
  // one.
  template <class T, class C, class B>
  void field(const T& a, const T& b, const kv::kv_base_desc<C, B>&) {
    if (!same_map(static_cast<const B&>(a), static_cast<const B&>(b))) ok = false;
  }
  // Custom fields are not compared, so equality here says nothing about them.
  template <class T, class S, class L>
  void field(const T&, const T&, const kv::kv_custom_desc<S, L>&) {}
};

template <class T>
bool same_map(const T& a, const T& b) {
  comparer c;
  T::kv_visit([&](const auto&... f) { (c.field(a, b, f), ...); });
  return c.ok;
}

// ---- keys -----------------------------------------------------------------
struct key_lister {
  std::vector<std::string> keys;
  template <class D>
  void field(const D& d) {
    // A descriptor without a name adds no key.
    if constexpr (requires { d.name; }) keys.push_back(d.name);
  }
  // More specialised than the overload above, so it wins for a base descriptor and puts the base's
  // keys in the place where the base stands in the map.
  template <class C, class B>
  void field(const kv::kv_base_desc<C, B>&) {
    B::kv_visit([&](const auto&... f) { (field(f), ...); });
  }
};

// Needs no object. The list follows the map, not the sorted order of the output, and includes
// optional fields that a given message would leave out.
template <class T>
std::vector<std::string> keys_of() {
  key_lister l;
  T::kv_visit([&](const auto&... f) { (l.field(f), ...); });
  return l.keys;
}

// ---- JSON key order -------------------------------------------------------
// The keys of each object of a JSON text in the order they appear, one list
// per object, in the order the objects open.
inline std::vector<std::vector<std::string>> json_object_keys(const std::string& text) {
  // Expects well-formed JSON, since brackets are popped without a check. open holds one key list
  // per unclosed object, while nest also records arrays, so the scanner knows which of the two
  // directly surrounds a string.
  std::vector<std::vector<std::string>> done;
  std::vector<std::vector<std::string>> open;
  std::vector<char> nest;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      open.emplace_back();
      nest.push_back('{');
    } else if (c == '[') {
      nest.push_back('[');
    } else if (c == '}') {
      // A list is finished when its object closes, so inner objects come before the one around
      // them: {"a":{"b":1}} gives {b} and then {a}.
      done.push_back(open.back());
      open.pop_back();
      nest.pop_back();
    } else if (c == ']') {
      nest.pop_back();
    } else if (c == '"') {
      std::string s;
      // The character after a backslash is taken as it stands, so an escaped quote does not end
      // the string and braces inside a string are never seen as structure. Other escapes are not
      // decoded. The loop leaves i on the closing quote.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
        s += text[i];
      }
      std::size_t j = i + 1;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\n' || text[j] == '\r')) ++j;
      // A string is a key only when a colon follows it directly inside an object; in {"a":["b"]}
      // only a qualifies.
      if (j < text.size() && text[j] == ':' && !nest.empty() && nest.back() == '{') open.back().push_back(s);
    }
  }
  return done;
}

}  // namespace rpctest
