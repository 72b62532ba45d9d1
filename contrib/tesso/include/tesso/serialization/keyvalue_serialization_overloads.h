#pragma once
// The routines through which a message field becomes one named entry of a
// section and back: base values, whole entries, fixed-size records as one
// blob string, containers of records as one packed blob, and containers of
// base values as arrays. Conversion errors of the typed reads propagate to
// the message's loader, which fails the whole load.

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tesso/storages/portable_storage.h"

namespace tesso {
namespace serialization {

template <bool is_base_type>
struct kv_serialization_overloads_impl_is_base_serializable_types;

template <>
struct kv_serialization_overloads_impl_is_base_serializable_types<true> {
  // `Cat` is the log category of the module that reads or writes.
  template <class Cat = log_category::default_category, class t_type, class t_storage>
  static bool kv_serialize(const t_type& d, t_storage& stg, typename t_storage::hsection hparent_section,
                           const char* pname) {
    return stg.template set_value<t_type, Cat>(pname, t_type(d), hparent_section);
  }

  // False when the name is absent (the field keeps its value).
  template <class Cat = log_category::default_category, class t_type, class t_storage>
  static bool kv_unserialize(t_type& d, t_storage& stg, typename t_storage::hsection hparent_section,
                             const char* pname) {
    if constexpr (std::is_same<t_type, storage_entry>::value)
      return stg.get_value(pname, d, hparent_section);
    else
      return stg.template get_value<t_type, Cat>(pname, d, hparent_section);
  }
};

namespace detail {
template <class C, class = void>
struct has_reserve : std::false_type {};
template <class C>
struct has_reserve<C, std::void_t<decltype(std::declval<C&>().reserve(std::size_t()))>> : std::true_type {};
}  // namespace detail

// A fixed-size record as one string of exactly sizeof(record) bytes.
template <class Cat = log_category::default_category, class t_pod_type, class t_storage>
bool serialize_t_val_as_blob(const t_pod_type& d, t_storage& stg, typename t_storage::hsection hparent_section,
                             const char* pname) {
  static_assert(std::is_trivially_copyable<t_pod_type>::value, "blobs are plain records");
  std::string blob(reinterpret_cast<const char*>(&d), sizeof(d));
  return stg.template set_value<std::string, Cat>(pname, std::move(blob), hparent_section);
}

// False (record untouched) when the key is absent or holds another length.
template <class Cat = log_category::default_category, class t_pod_type, class t_storage>
bool unserialize_t_val_as_blob(t_pod_type& d, t_storage& stg, typename t_storage::hsection hparent_section,
                               const char* pname) {
  static_assert(std::is_trivially_copyable<t_pod_type>::value, "blobs are plain records");
  std::string blob;
  if (!stg.template get_value<std::string, Cat>(pname, blob, hparent_section)) return false;
  if (blob.size() != sizeof(d)) {
    log_storage_error(log_category::serialization::name,
                      "unserialize_t_val_as_blob: size of " + type_name_of<t_pod_type>() + " = " +
                          std::to_string(sizeof(d)) + ", but stored blod size = " + std::to_string(blob.size()) +
                          ", value name = " + pname);
    return false;
  }
  std::memcpy(&d, blob.data(), sizeof(d));
  return true;
}

// Elements back to back in one string; an empty container writes nothing.
template <class Cat = log_category::default_category, class stl_container, class t_storage>
bool serialize_stl_container_pod_val_as_blob(const stl_container& container, t_storage& stg,
                                             typename t_storage::hsection hparent_section, const char* pname) {
  using value_type = typename stl_container::value_type;
  static_assert(std::is_trivially_copyable<value_type>::value, "blobs are plain records");
  if (container.empty()) return true;
  std::string blob(container.size() * sizeof(value_type), '\0');
  char* out = &blob[0];
  for (const value_type& v : container) {
    std::memcpy(out, &v, sizeof(value_type));
    out += sizeof(value_type);
  }
  return stg.template set_value<std::string, Cat>(pname, std::move(blob), hparent_section);
}

// Clears first; false (container empty) when absent or of a ragged length.
template <class Cat = log_category::default_category, class stl_container, class t_storage>
bool unserialize_stl_container_pod_val_as_blob(stl_container& container, t_storage& stg,
                                               typename t_storage::hsection hparent_section, const char* pname) {
  using value_type = typename stl_container::value_type;
  static_assert(std::is_trivially_copyable<value_type>::value, "blobs are plain records");
  container.clear();
  std::string blob;
  if (!stg.template get_value<std::string, Cat>(pname, blob, hparent_section)) return false;
  if (blob.size() % sizeof(value_type) != 0) {
    log_storage_error(log_category::serialization::name,
                      "size in blob " + std::to_string(blob.size()) +
                          " not have not zero modulo for sizeof(value_type) = " + std::to_string(sizeof(value_type)) +
                          ", type " + type_name_of<value_type>());
    return false;
  }
  const std::size_t count = blob.size() / sizeof(value_type);
  if constexpr (detail::has_reserve<stl_container>::value) container.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    value_type v;
    std::memcpy(&v, blob.data() + i * sizeof(value_type), sizeof(value_type));
    container.push_back(v);
  }
  return true;
}

// Base values as an array of the element's type; an empty container writes nothing.
template <class Cat = log_category::default_category, class stl_container, class t_storage>
bool serialize_stl_container_t_val(const stl_container& container, t_storage& stg,
                                   typename t_storage::hsection hparent_section, const char* pname) {
  using value_type = typename stl_container::value_type;
  if (container.empty()) return true;
  auto it = container.begin();
  typename t_storage::harray array =
      stg.template insert_first_value<value_type, Cat>(pname, value_type(*it), hparent_section);
  if (!array) {
    log_storage_error(log_category::serialization::name, "failed to insert first value to storage");
    return false;
  }
  for (++it; it != container.end(); ++it) stg.template insert_next_value<value_type, Cat>(array, value_type(*it));
  return true;
}

// Clears first; true when the key held an array with at least one element.
template <class Cat = log_category::default_category, class stl_container, class t_storage>
bool unserialize_stl_container_t_val(stl_container& container, t_storage& stg,
                                     typename t_storage::hsection hparent_section, const char* pname) {
  using value_type = typename stl_container::value_type;
  container.clear();
  value_type exchange{};
  typename t_storage::harray array = stg.template get_first_value<value_type, Cat>(pname, exchange, hparent_section);
  if (!array) return false;
  container.push_back(std::move(exchange));
  while (stg.template get_next_value<value_type, Cat>(array, exchange)) container.push_back(std::move(exchange));
  return true;
}

}  // namespace serialization
}  // namespace tesso
