#pragma once
// Serializer bodies written once per type, run by any archive (binary reader, binary writer, JSON writer).
//
// A type gives its fields between BEGIN_SERIALIZE_OBJECT() (or BEGIN_SERIALIZE() for a body
// without an object of its own) and END_SERIALIZE(). Free-standing types overload
// do_serialize(archive, value) in the global namespace; raw fixed-size records are declared with
// BLOB_SERIALIZER(type). A body returns false on a value it refuses; a failed primitive only clears
// the archive's good state, so each field macro tests both.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "serialization/binary_archive.h"

namespace serialization {

// Types written as their raw bytes, with no length.
template <typename T>
struct is_blob_type : std::false_type {};

namespace detail {

template <typename A, typename T, typename = void>
struct has_object_serializer : std::false_type {};
template <typename A, typename T>
struct has_object_serializer<A, T, decltype(void(std::declval<T&>().do_serialize_object(std::declval<A&>())))>
    : std::true_type {};

template <typename A, typename T, typename = void>
struct has_member_serializer : std::false_type {};
template <typename A, typename T>
struct has_member_serializer<A, T, decltype(void(std::declval<T&>().member_do_serialize(std::declval<A&>())))>
    : std::true_type {};

template <typename A, typename T>
constexpr bool has_serializer_v =
    is_blob_type<T>::value || has_object_serializer<A, T>::value || has_member_serializer<A, T>::value;

}  // namespace detail
}  // namespace serialization

#define BLOB_SERIALIZER(T)                                                           \
  namespace serialization {                                                          \
  template <>                                                                        \
  struct is_blob_type<T> : std::true_type {                                          \
    static_assert(std::is_trivially_copyable<T>::value, "a blob is a plain record"); \
  };                                                                                 \
  }

// Blobs, and types with a serializer body of their own.
template <typename Archive, typename T>
std::enable_if_t<serialization::detail::has_serializer_v<Archive, T>, bool> do_serialize(Archive& ar, T& v) {
  if constexpr (serialization::is_blob_type<T>::value) {
    ar.serialize_blob(&v, sizeof(T));
    return ar.good();
  } else if constexpr (serialization::detail::has_object_serializer<Archive, T>::value) {
    return v.do_serialize_object(ar);
  } else {
    return v.member_do_serialize(ar);
  }
}

// Strings: varint byte count, then the bytes.
template <template <bool> class Archive>
bool do_serialize(Archive<false>& ar, std::string& s) {
  std::uint64_t n = 0;
  ar.serialize_uvarint(n);
  if (!ar.good()) return false;
  if (ar.bytes_left() < n) {
    ar.set_fail();
    return false;
  }
  std::string tmp(static_cast<std::size_t>(n), '\0');
  if (n) ar.serialize_blob(&tmp[0], tmp.size());
  if (!ar.good()) return false;
  s = std::move(tmp);
  return true;
}

template <template <bool> class Archive>
bool do_serialize(Archive<true>& ar, std::string& s) {
  ar.serialize_uvarint(static_cast<std::uint64_t>(s.size()));
  if (!s.empty()) ar.serialize_blob(s.data(), s.size());
  return ar.good();
}

// Fixed-width integers written directly as a field.
template <typename Archive, typename T>
std::enable_if_t<std::is_unsigned<T>::value && !std::is_same<T, bool>::value, bool> do_serialize(Archive& ar, T& v) {
  ar.serialize_uint(v);
  return ar.good();
}

inline bool do_serialize(binary_archive<false>& ar, bool& v) {
  std::uint8_t b = 0;
  ar.serialize_uint(b);
  v = b != 0;
  return ar.good();
}
inline bool do_serialize(binary_archive<true>& ar, bool& v) {
  ar.serialize_uint(static_cast<std::uint8_t>(v ? 1 : 0));
  return ar.good();
}

// A body of fields with no object around it (the JSON form writes no braces for it).
#define BEGIN_SERIALIZE()                          \
  template <bool W, template <bool> class Archive> \
  bool member_do_serialize(Archive<W>& ar) {
// The same fields as an object of their own.
#define BEGIN_SERIALIZE_OBJECT()                              \
  template <bool W, template <bool> class Archive>            \
  bool do_serialize_object(Archive<W>& ar) {                  \
    ar.begin_object();                                        \
    if (!member_do_serialize(ar) || !ar.good()) return false; \
    ar.end_object();                                          \
    return ar.good();                                         \
  }                                                           \
  BEGIN_SERIALIZE()

#define END_SERIALIZE() \
  return ar.good();     \
  }

#define FIELD_N(name, f)                                  \
  do {                                                    \
    ar.tag(name);                                         \
    if (!do_serialize(ar, f) || !ar.good()) return false; \
  } while (0)
#define FIELD(f) FIELD_N(#f, f)

// A field written inline, without a name of its own (a base class body, for example).
#define FIELDS(f)                                         \
  do {                                                    \
    if (!do_serialize(ar, f) || !ar.good()) return false; \
  } while (0)

#define VARINT_FIELD_N(name, f)   \
  do {                            \
    ar.tag(name);                 \
    ar.serialize_uvarint(f);      \
    if (!ar.good()) return false; \
  } while (0)
#define VARINT_FIELD(f) VARINT_FIELD_N(#f, f)

namespace serialization {

// Runs a serializer and checks the archive after it.
template <typename Archive, typename T>
bool serialize_noeof(Archive& ar, T& v) {
  return do_serialize(ar, v) && ar.good();
}

// As serialize_noeof; a reading archive must also have consumed all its input.
template <typename Archive, typename T>
bool serialize(Archive& ar, T& v) {
  if (!serialize_noeof(ar, v)) return false;
  if constexpr (!Archive::is_saving::value) return ar.at_end();
  return true;
}

}  // namespace serialization
