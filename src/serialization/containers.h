#pragma once
// Counted containers (vectors, sets, maps), pairs and fixed-count runs.
//
// Reading never sets aside more room than the bytes left could describe: each element takes at
// least one byte, and the reservation is capped by the element's smallest size in the input.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "serialization/serialization.h"

// An ordered map written as a container of (key, value) pairs.
template <typename K, typename V, typename Compare = std::less<K>>
class serializable_map : public std::map<K, V, Compare> {
 public:
  using std::map<K, V, Compare>::map;
};

// A hash map written as a container of (key, value) pairs, in its iteration order.
template <typename K, typename V, typename Hash = std::hash<K>, typename Eq = std::equal_to<K>>
class serializable_unordered_map : public std::unordered_map<K, V, Hash, Eq> {
 public:
  using std::unordered_map<K, V, Hash, Eq>::unordered_map;
};

namespace serialization {
namespace detail {

constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();

inline std::size_t times_or_max(std::size_t factor, std::size_t n) {
  return n > size_max / factor ? size_max : factor * n;
}

// How many elements of T a reader may reserve for when bytes_left bytes remain.
template <typename T>
std::size_t reserve_cap(std::size_t bytes_left) {
  auto at_least_one = [](std::size_t n) { return n ? n : std::size_t{1}; };
  if constexpr (std::is_same<T, unsigned char>::value) {
    return at_least_one(bytes_left);
  } else if constexpr (is_blob_type<T>::value && sizeof(T) == 32) {
    return at_least_one(bytes_left / 32);
  } else if constexpr (std::is_same<T, std::uint64_t>::value) {
    return times_or_max(8, at_least_one(bytes_left / 8));
  } else {
    return times_or_max(4, at_least_one(bytes_left / sizeof(T)));
  }
}

template <typename T, typename A>
void do_reserve(std::vector<T, A>& c, std::size_t count, std::size_t bytes_left) {
  const std::size_t cap = reserve_cap<T>(bytes_left);
  c.reserve(count < cap ? count : cap);
}

template <typename T, typename H, typename E, typename A>
void do_reserve(std::unordered_set<T, H, E, A>& c, std::size_t count, std::size_t bytes_left) {
  const std::size_t cap = reserve_cap<T>(bytes_left);
  c.reserve(count < cap ? count : cap);
}

// Maps and ordered sets reserve nothing.
template <typename C>
void do_reserve(C&, std::size_t, std::size_t) {}

// Element rules: single bytes as one byte, wider unsigned integers as varints, the rest by their serializer.
template <typename Archive, typename T>
bool serialize_element(Archive& ar, T& e) {
  if constexpr (std::is_same<T, unsigned char>::value) {
    ar.serialize_uint(e);
    return ar.good();
  } else if constexpr (std::is_unsigned<T>::value && !std::is_same<T, bool>::value) {
    ar.serialize_uvarint(e);
    return ar.good();
  } else {
    return do_serialize(ar, e);
  }
}

template <typename C, typename = void>
struct has_push_back : std::false_type {};
template <typename C>
struct has_push_back<C, decltype(void(std::declval<C&>().push_back(std::declval<typename C::value_type>())))>
    : std::true_type {};

// Vectors append; sets and maps keep the first of equal keys.
template <typename C, typename V>
void add_element(C& c, V&& v) {
  if constexpr (has_push_back<C>::value)
    c.push_back(std::forward<V>(v));
  else
    c.emplace(std::forward<V>(v));
}

// What a reader fills before adding: pairs with a key that is not const.
template <typename V>
struct fresh {
  using type = V;
};
template <typename K, typename V>
struct fresh<std::pair<const K, V>> {
  using type = std::pair<K, V>;
};

}  // namespace detail
}  // namespace serialization

// Pairs: the count 2, then the two members by their element rules.
template <template <bool> class Archive, typename K, typename V>
bool do_serialize(Archive<false>& ar, std::pair<K, V>& p) {
  std::size_t count = 0;
  ar.begin_array(count);
  if (!ar.good()) return false;
  // A wrong count is a refusal, not a broken input: the good flag stays.
  if (count != 2) return false;
  if (!serialization::detail::serialize_element(ar, p.first) || !ar.good()) return false;
  ar.next_element();
  if (!serialization::detail::serialize_element(ar, p.second) || !ar.good()) return false;
  ar.end_array();
  return true;
}

template <template <bool> class Archive, typename K, typename V>
bool do_serialize(Archive<true>& ar, std::pair<K, V>& p) {
  ar.begin_array(2);
  using key_type = std::remove_const_t<K>;
  if (!serialization::detail::serialize_element(ar, const_cast<key_type&>(p.first)) || !ar.good()) return false;
  ar.next_element();
  if (!serialization::detail::serialize_element(ar, p.second) || !ar.good()) return false;
  ar.end_array();
  return true;
}

template <template <bool> class Archive, typename C>
bool do_serialize_container(Archive<false>& ar, C& c) {
  std::size_t count = 0;
  ar.begin_array(count);
  if (!ar.good()) return false;
  c.clear();
  if (ar.bytes_left() < count) {
    ar.set_fail();
    return false;
  }
  serialization::detail::do_reserve(c, count, ar.bytes_left());
  using value_type = typename serialization::detail::fresh<typename C::value_type>::type;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) ar.next_element();
    value_type v{};
    if (!serialization::detail::serialize_element(ar, v) || !ar.good()) return false;
    serialization::detail::add_element(c, std::move(v));
  }
  ar.end_array();
  return true;
}

// A byte vector has the form of a string: read it in one piece.
inline bool do_serialize_container(binary_archive<false>& ar, std::vector<unsigned char>& c) {
  std::size_t count = 0;
  ar.begin_array(count);
  if (!ar.good()) return false;
  c.clear();
  if (ar.bytes_left() < count) {
    ar.set_fail();
    return false;
  }
  c.resize(count);
  if (count) ar.serialize_blob(c.data(), count);
  return ar.good();
}

template <template <bool> class Archive, typename C>
bool do_serialize_container(Archive<true>& ar, C& c) {
  ar.begin_array(c.size());
  bool first = true;
  for (auto& e : c) {
    if (!ar.good()) return false;
    if (!first) ar.next_element();
    first = false;
    using element = std::remove_const_t<std::remove_reference_t<decltype(e)>>;
    if (!serialization::detail::serialize_element(ar, const_cast<element&>(e)) || !ar.good()) return false;
  }
  ar.end_array();
  return ar.good();
}

template <typename Archive, typename T, typename A>
bool do_serialize(Archive& ar, std::vector<T, A>& c) {
  return do_serialize_container(ar, c);
}
template <typename Archive, typename T, typename C, typename A>
bool do_serialize(Archive& ar, std::set<T, C, A>& c) {
  return do_serialize_container(ar, c);
}
template <typename Archive, typename T, typename H, typename E, typename A>
bool do_serialize(Archive& ar, std::unordered_set<T, H, E, A>& c) {
  return do_serialize_container(ar, c);
}
template <typename Archive, typename K, typename V, typename C>
bool do_serialize(Archive& ar, serializable_map<K, V, C>& c) {
  return do_serialize_container(ar, c);
}
template <typename Archive, typename K, typename V, typename H, typename E>
bool do_serialize(Archive& ar, serializable_unordered_map<K, V, H, E>& c) {
  return do_serialize_container(ar, c);
}

namespace serialization {

// Whether count records of record_size bytes can still be in the input.
inline bool run_fits(std::size_t bytes_left, std::size_t count, std::size_t record_size) {
  return record_size == 0 || count <= bytes_left / record_size;
}

}  // namespace serialization

// A run of count blobs whose number the surrounding type knows; neither count nor separator is written.
// The reader checks that the bytes are there before it sizes the vector.
template <template <bool> class Archive, typename T, typename A>
bool do_serialize_fixed_run(Archive<false>& ar, std::vector<T, A>& v, std::size_t count) {
  static_assert(serialization::is_blob_type<T>::value, "a fixed-count run holds blobs");
  v.clear();
  if (!serialization::run_fits(ar.bytes_left(), count, sizeof(T))) {
    ar.set_fail();
    return false;
  }
  v.resize(count);
  ar.begin_array();
  for (std::size_t i = 0; i < count; ++i) {
    if (i) ar.next_element();
    ar.serialize_blob(&v[i], sizeof(T));
    if (!ar.good()) return false;
  }
  ar.end_array();
  return true;
}

// The writer refuses a run whose length is not the count the reader will expect.
template <template <bool> class Archive, typename T, typename A>
bool do_serialize_fixed_run(Archive<true>& ar, std::vector<T, A>& v, std::size_t count) {
  static_assert(serialization::is_blob_type<T>::value, "a fixed-count run holds blobs");
  if (v.size() != count) return false;
  ar.begin_array();
  for (std::size_t i = 0; i < count; ++i) {
    if (i) ar.next_element();
    ar.serialize_blob(&v[i], sizeof(T));
    if (!ar.good()) return false;
  }
  ar.end_array();
  return true;
}
