#pragma once
// Tagged unions: one tag byte naming the alternative, then the alternative's own form.
// Each alternative declares its tag once with VARIANT_TAG(type, byte, json name).

#include <boost/variant.hpp>
#include <cstdint>

#include "serialization/serialization.h"

namespace serialization {

// Binary tag byte and JSON name of one alternative.
template <typename T>
struct variant_tag;

}  // namespace serialization

#define VARIANT_TAG(T, tag_byte, json_name)            \
  namespace serialization {                            \
  template <>                                          \
  struct variant_tag<T> {                              \
    static constexpr std::uint8_t binary = (tag_byte); \
    static constexpr const char* json = (json_name);   \
  };                                                   \
  }

// Reads the first alternative, in declaration order, whose tag matches.
template <typename Archive, typename Variant, typename... Ts>
struct variant_reader;

template <typename Archive, typename Variant>
struct variant_reader<Archive, Variant> {
  // No alternative carries this tag.
  static bool read(Archive& ar, Variant&, std::uint8_t) {
    ar.set_fail();
    return false;
  }
};

template <typename Archive, typename Variant, typename T, typename... Rest>
struct variant_reader<Archive, Variant, T, Rest...> {
  static bool read(Archive& ar, Variant& v, std::uint8_t tag) {
    if (serialization::variant_tag<T>::binary != tag)
      return variant_reader<Archive, Variant, Rest...>::read(ar, v, tag);
    T alt{};
    if (!do_serialize(ar, alt) || !ar.good()) {
      ar.set_fail();
      return false;
    }
    v = std::move(alt);
    return true;
  }
};

template <template <bool> class Archive, typename... Ts>
bool do_serialize(Archive<false>& ar, boost::variant<Ts...>& v) {
  std::uint8_t tag = 0;
  ar.read_variant_tag(tag);
  if (!variant_reader<Archive<false>, boost::variant<Ts...>, Ts...>::read(ar, v, tag)) return false;
  ar.end_variant();
  return true;
}

template <typename Archive>
struct variant_write_visitor : boost::static_visitor<bool> {
  explicit variant_write_visitor(Archive& a) : ar(a) {}

  template <typename T>
  bool operator()(T& alt) const {
    ar.begin_variant(serialization::variant_tag<T>::binary, serialization::variant_tag<T>::json);
    if (!do_serialize(ar, alt) || !ar.good()) {
      ar.set_fail();
      return false;
    }
    ar.end_variant();
    return true;
  }

  Archive& ar;
};

template <template <bool> class Archive, typename... Ts>
bool do_serialize(Archive<true>& ar, boost::variant<Ts...>& v) {
  return boost::apply_visitor(variant_write_visitor<Archive<true>>(ar), v);
}
