#pragma once
// Field maps: a structure declares its wire form once, one line per field,
// and the same declaration drives both directions (structure into a section
// of a portable storage, and back).
//
//   struct peer {
//     std::uint64_t id = 0;
//     crypto::hash top;
//     std::vector<std::string> txs;
//     KV_FIELDS(peer, KV(id), KV_BLOB(top), KV_N("txs", txs))
//   };
//
// Forms: KV / KV_N value, whole entry, nested structure, list of structures
// or array of base values (chosen by the member's type); KV_BLOB / KV_BLOB_N
// one fixed-size record as a string of its size; KV_BLOBS / KV_BLOBS_N a
// container of records (or of uint64) packed into one string; KV_OPT /
// KV_OPT_N written only when it differs from its default and set to the
// default when it cannot be read; KV_DEFAULT / KV_BLOB_DEFAULT always written
// and set to the default when they cannot be read; KV_BASE(type) the fields
// of a base structure; KV_CUSTOM(store, load) a pair of callables for
// conditional maps. Keys absent from the section leave plain fields as they
// were; containers are emptied before they are read.
//
// The log category of the reading module is a template argument of load(),
// store() and the entry points (log_category::net for P2P messages,
// log_category::net_http for the RPC side). Left out, it is the category the
// type declares with `using kv_log_category = ...;`, else "default".

#include <list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>
#include <deque>

#include "tesso/byte_slice.h"
#include "tesso/serialization/keyvalue_serialization_overloads.h"
#include "tesso/storages/portable_storage.h"

namespace tesso {
namespace net_utils {
class network_address;
}  // namespace net_utils

namespace misc_utils {
// A value-initialised T: 0, false, empty containers, zero bytes.
template <class T>
struct struct_init : T {
  struct_init() : T() {}
};
}  // namespace misc_utils

namespace serialization {

enum class kv_form { value, blob, blobs };

template <kv_form form, class C, class M>
struct kv_field_desc {
  const char* name;
  M C::*member;
};

// skip_when_default: not written while the member equals its default.
template <kv_form form, bool skip_when_default, class C, class M>
struct kv_default_desc {
  const char* name;
  M C::*member;
  M default_value;
};

template <class C, class B>
struct kv_base_desc {};

template <class S, class L>
struct kv_custom_desc {
  S store;  // bool(const C&, portable_storage&, hsection[, Cat])
  L load;   // bool(C&, portable_storage&, hsection[, Cat])
};

// A key that a structure's custom pair may write, as the structure lists it
// in `static constexpr kv_custom_key kv_custom_keys[]` for readers of its
// wire form: the key, its wire type and when it is there.
struct kv_custom_key {
  const char* key;
  const char* type;
  const char* when;
};

template <kv_form form, class C, class M>
kv_field_desc<form, C, M> kv_field(const char* name, M C::*member) {
  return {name, member};
}
template <kv_form form, bool skip_when_default, class C, class M, class D>
kv_default_desc<form, skip_when_default, C, M> kv_default(const char* name, M C::*member, D&& def) {
  return {name, member, M(std::forward<D>(def))};
}
template <class S, class L>
kv_custom_desc<S, L> kv_custom(S store, L load) {
  return {store, load};
}

namespace log_category {
// The default of the entry points: the category the message type names with
// `using kv_log_category = ...;` (inherited from its base record), or
// default_category when it names none.
struct of_type {};
}  // namespace log_category

namespace detail {
template <class T, class = void>
struct declared_category {
  using type = log_category::default_category;
};
template <class T>
struct declared_category<T, std::void_t<typename T::kv_log_category>> {
  using type = typename T::kv_log_category;
};
}  // namespace detail

template <class Cat, class T>
using resolve_category_t = std::conditional_t<std::is_same<Cat, log_category::of_type>::value,
                                              typename detail::declared_category<std::remove_const_t<T>>::type, Cat>;

namespace detail {
template <class T, class = void>
struct has_kv_fields : std::false_type {};
template <class T>
struct has_kv_fields<T, std::void_t<typename T::kv_map_type>> : std::true_type {};
template <>
struct has_kv_fields<net_utils::network_address> : std::true_type {};

template <class T>
struct is_kv_container : std::false_type {};
template <class T, class A>
struct is_kv_container<std::vector<T, A>> : std::true_type {};
template <class T, class A>
struct is_kv_container<std::list<T, A>> : std::true_type {};
template <class T, class A>
struct is_kv_container<std::deque<T, A>> : std::true_type {};

template <class T>
constexpr bool is_kv_base_value =
    is_storage_value<T>::value && !std::is_same<T, section>::value && !std::is_same<T, array_entry>::value;
}  // namespace detail

template <bool is_store, class Cat, class T, class t_storage>
bool serialize_map(T& obj, t_storage& stg, typename t_storage::hsection hparent);

// The map of a network address needs every address kind, and the anonymity
// network kinds live above this library: the net library defines both
// directions for each log category.
template <class Cat>
bool store_network_address(const net_utils::network_address& address, portable_storage& stg,
                           portable_storage::hsection hsection);
template <class Cat>
bool load_network_address(net_utils::network_address& address, portable_storage& stg,
                          portable_storage::hsection hsection);

// One nested structure as a subsection.
template <class Cat = log_category::of_type, class T, class t_storage>
bool serialize_t_obj(const T& obj, t_storage& stg, typename t_storage::hsection hparent, const char* pname) {
  typename t_storage::hsection child = stg.open_section(pname, hparent, true);
  if (!child) {
    log_storage_error(log_category::serialization::name, "serialize_t_obj: failed to open/create section ", pname);
    return false;
  }
  return serialize_map<true, Cat>(obj, stg, child);
}

template <class Cat = log_category::of_type, class T, class t_storage>
bool unserialize_t_obj(T& obj, t_storage& stg, typename t_storage::hsection hparent, const char* pname) {
  typename t_storage::hsection child = stg.open_section(pname, hparent, false);
  if (!child) return false;
  return serialize_map<false, Cat>(obj, stg, child);
}

// A list of structures as an array of sections.
template <class Cat = log_category::of_type, class C, class t_storage>
bool serialize_stl_container_t_obj(const C& container, t_storage& stg, typename t_storage::hsection hparent,
                                   const char* pname) {
  if (container.empty()) return true;
  typename t_storage::hsection child = nullptr;
  auto it = container.begin();
  typename t_storage::harray array = stg.insert_first_section(pname, child, hparent);
  if (!array || !child) {
    log_storage_error(log_category::serialization::name, "failed to insert first section with section name ", pname);
    return false;
  }
  serialize_map<true, Cat>(*it, stg, child);
  for (++it; it != container.end(); ++it) {
    if (!stg.insert_next_section(array, child) || !child) return false;
    serialize_map<true, Cat>(*it, stg, child);
  }
  return true;
}

// Clears first; each element starts value-initialised.
template <class Cat = log_category::of_type, class C, class t_storage>
bool unserialize_stl_container_t_obj(C& container, t_storage& stg, typename t_storage::hsection hparent,
                                     const char* pname) {
  using value_type = typename C::value_type;
  container.clear();
  typename t_storage::hsection child = nullptr;
  typename t_storage::harray array = stg.get_first_section(pname, child, hparent);
  if (!array || !child) return false;
  do {
    container.push_back(misc_utils::struct_init<value_type>());
    serialize_map<false, Cat>(container.back(), stg, child);
  } while (stg.get_next_section(array, child));
  return true;
}

namespace detail {
// One member by its form and type; the result says whether it was read or written.
template <bool is_store, class Cat, kv_form form, class M, class t_storage>
bool kv_member(M& m, t_storage& stg, typename t_storage::hsection h, const char* name) {
  using base_rw = kv_serialization_overloads_impl_is_base_serializable_types<true>;
  if constexpr (form == kv_form::blob) {
    if constexpr (is_store)
      return serialize_t_val_as_blob<Cat>(m, stg, h, name);
    else
      return unserialize_t_val_as_blob<Cat>(m, stg, h, name);
  } else if constexpr (form == kv_form::blobs) {
    if constexpr (is_store)
      return serialize_stl_container_pod_val_as_blob<Cat>(m, stg, h, name);
    else
      return unserialize_stl_container_pod_val_as_blob<Cat>(m, stg, h, name);
  } else if constexpr (is_kv_base_value<std::remove_const_t<M>> ||
                       std::is_same<std::remove_const_t<M>, storage_entry>::value) {
    if constexpr (is_store)
      return base_rw::kv_serialize<Cat>(m, stg, h, name);
    else
      return base_rw::kv_unserialize<Cat>(m, stg, h, name);
  } else if constexpr (has_kv_fields<std::remove_const_t<M>>::value) {
    if constexpr (is_store)
      return serialize_t_obj<Cat>(m, stg, h, name);
    else
      return unserialize_t_obj<Cat>(m, stg, h, name);
  } else if constexpr (is_kv_container<std::remove_const_t<M>>::value) {
    using value_type = typename std::remove_const_t<M>::value_type;
    if constexpr (has_kv_fields<value_type>::value) {
      if constexpr (is_store)
        return serialize_stl_container_t_obj<Cat>(m, stg, h, name);
      else
        return unserialize_stl_container_t_obj<Cat>(m, stg, h, name);
    } else {
      static_assert(is_kv_base_value<value_type>, "containers hold base values or structures with a field map");
      if constexpr (is_store)
        return serialize_stl_container_t_val<Cat>(m, stg, h, name);
      else
        return unserialize_stl_container_t_val<Cat>(m, stg, h, name);
    }
  } else {
    static_assert(sizeof(M) == 0, "no field form for this member type; records need KV_BLOB");
    return false;
  }
}

template <bool is_store, class Cat, class T, class t_storage, kv_form form, class C, class M>
void kv_apply(const kv_field_desc<form, C, M>& d, T& obj, t_storage& stg, typename t_storage::hsection h) {
  kv_member<is_store, Cat, form>(obj.*(d.member), stg, h, d.name);
}

template <bool is_store, class Cat, class T, class t_storage, kv_form form, bool skip, class C, class M>
void kv_apply(const kv_default_desc<form, skip, C, M>& d, T& obj, t_storage& stg, typename t_storage::hsection h) {
  auto& m = obj.*(d.member);
  if constexpr (is_store) {
    if constexpr (skip) {
      if (m == d.default_value) return;
    }
    kv_member<true, Cat, form>(m, stg, h, d.name);
  } else {
    if (!kv_member<false, Cat, form>(m, stg, h, d.name)) m = d.default_value;
  }
}

template <bool is_store, class Cat, class T, class t_storage, class C, class B>
void kv_apply(const kv_base_desc<C, B>&, T& obj, t_storage& stg, typename t_storage::hsection h) {
  using base_ref = std::conditional_t<std::is_const<T>::value, const B&, B&>;
  serialize_map<is_store, Cat>(static_cast<base_ref>(obj), stg, h);
}

template <bool is_store, class Cat, class T, class t_storage, class S, class L>
void kv_apply(const kv_custom_desc<S, L>& d, T& obj, t_storage& stg, typename t_storage::hsection h) {
  // A pair that takes a fourth argument is handed the walk's category tag,
  // so what it reads logs where the rest of the message does.
  if constexpr (is_store) {
    if constexpr (std::is_invocable<const S&, T&, t_storage&, typename t_storage::hsection, Cat>::value)
      d.store(obj, stg, h, Cat{});
    else
      d.store(obj, stg, h);
  } else {
    if constexpr (std::is_invocable<const L&, T&, t_storage&, typename t_storage::hsection, Cat>::value)
      d.load(obj, stg, h, Cat{});
    else
      d.load(obj, stg, h);
  }
}
}  // namespace detail

// One member in either direction, its form chosen by its type as KV() does;
// for custom maps that write some keys only under a condition.
template <bool is_store, class Cat, class M, class t_storage>
bool serialize_field(M& m, t_storage& stg, typename t_storage::hsection h, const char* name) {
  return detail::kv_member<is_store, Cat, kv_form::value>(m, stg, h, name);
}

// The walks of one map type in one resolved category. They are not inline,
// so that the library owning a message can compile its walks once
// (TESSO_KV_WALKS) and every other unit calls them (TESSO_KV_WALKS(extern)).
template <class Cat, class T, class t_storage>
bool store_fields(const T& obj, t_storage& stg, typename t_storage::hsection hparent);
template <class Cat, class T, class t_storage>
bool load_fields(T& obj, t_storage& stg, typename t_storage::hsection hparent);

// The generic walker: every field of the map, in declaration order. A type
// that borrows its map (struct_init<T>, a derived type without a map of its
// own) walks as the type that declares it.
template <bool is_store, class Cat, class T, class t_storage>
bool serialize_map(T& obj, t_storage& stg, typename t_storage::hsection hparent) {
  using plain = std::remove_const_t<T>;
  using C = resolve_category_t<Cat, T>;
  if constexpr (std::is_same<plain, net_utils::network_address>::value) {
    if constexpr (is_store)
      return store_network_address<C>(obj, stg, hparent);
    else
      return load_network_address<C>(obj, stg, hparent);
  } else {
    using map_type = typename plain::kv_map_type;
    if constexpr (is_store)
      return store_fields<C, map_type>(static_cast<const map_type&>(obj), stg, hparent);
    else
      return load_fields<C, map_type>(static_cast<map_type&>(obj), stg, hparent);
  }
}

template <class Cat, class T, class t_storage>
bool store_fields(const T& obj, t_storage& stg, typename t_storage::hsection hparent) {
  T::kv_visit([&](const auto&... fields) { (detail::kv_apply<true, Cat>(fields, obj, stg, hparent), ...); });
  return true;
}

template <class Cat, class T, class t_storage>
bool load_fields(T& obj, t_storage& stg, typename t_storage::hsection hparent) {
  T::kv_visit([&](const auto&... fields) { (detail::kv_apply<false, Cat>(fields, obj, stg, hparent), ...); });
  return true;
}

// The top-level load of a message: a refused value fails the whole load.
template <class Cat = log_category::of_type, class T, class t_storage>
bool load_t_obj(T& obj, t_storage& stg, typename t_storage::hsection hparent = nullptr) {
  using C = resolve_category_t<Cat, T>;
  try {
    return serialize_map<false, C>(obj, stg, hparent);
  } catch (const std::exception& e) {
    log_storage_error(C::name, "Exception on unserializing: ", e.what());
    return false;
  }
}

// Entry points between a structure and the two wire forms.
template <class Cat = log_category::of_type, class T>
bool load_t_from_binary(T& obj, span<const std::uint8_t> blob, const portable_storage::limits_t* limits = nullptr) {
  portable_storage ps;
  if (!ps.load_from_binary(blob, limits)) return false;
  return obj.template load<Cat>(ps);
}

template <class Cat = log_category::of_type, class T>
bool store_t_to_binary(const T& obj, byte_slice& binary_buff, std::size_t initial_buffer_size = 8192) {
  portable_storage ps;
  obj.template store<Cat>(ps);
  return ps.store_to_binary(binary_buff, initial_buffer_size);
}

template <class Cat = log_category::of_type, class T>
bool load_t_from_json(T& obj, const std::string& json_buff) {
  portable_storage ps;
  if (!ps.load_from_json(json_buff)) return false;
  return obj.template load<Cat>(ps);
}

template <class Cat = log_category::of_type, class T>
bool store_t_to_json(const T& obj, std::string& json_buff, std::size_t indent = 0, bool insert_newlines = true) {
  portable_storage ps;
  obj.template store<Cat>(ps);
  return ps.dump_as_json(json_buff, indent, insert_newlines);
}

}  // namespace serialization
}  // namespace tesso

// The walks of message `type` in the category it declares, compiled where
// TESSO_KV_WALKS(, type) stands (one unit of the owning library) and only
// called where TESSO_KV_WALKS(extern, type) stands (its header).
#define TESSO_KV_WALKS(how, type)                                                                            \
  how template bool ::tesso::serialization::store_fields<                                                    \
      ::tesso::serialization::resolve_category_t<::tesso::serialization::log_category::of_type, type>, type, \
      ::tesso::serialization::portable_storage>(const type&, ::tesso::serialization::portable_storage&,      \
                                                ::tesso::serialization::portable_storage::hsection);         \
  how template bool ::tesso::serialization::load_fields<                                                     \
      ::tesso::serialization::resolve_category_t<::tesso::serialization::log_category::of_type, type>, type, \
      ::tesso::serialization::portable_storage>(type&, ::tesso::serialization::portable_storage&,            \
                                                ::tesso::serialization::portable_storage::hsection);

// Declares the field map of `type`; every argument is one field line.
// kv_visit hands the visitor every field descriptor as one argument pack: a
// tuple of them would cost each message type a tuple instantiation, which
// was most of the compile time of the units that walk many messages.
#define KV_FIELDS(type, ...)                                                              \
  using kv_map_type = type;                                                               \
  template <class KvVisitor>                                                              \
  static void kv_visit(KvVisitor&& kv_visitor) {                                          \
    using kv_self = type;                                                                 \
    static_cast<void>(static_cast<kv_self*>(nullptr)); /* an empty map names no member */ \
    kv_visitor(__VA_ARGS__);                                                              \
  }                                                                                       \
  template <class Cat = ::tesso::serialization::log_category::of_type, class t_storage>   \
  bool store(t_storage& stg, typename t_storage::hsection hparent = nullptr) const {      \
    return ::tesso::serialization::serialize_map<true, Cat>(*this, stg, hparent);         \
  }                                                                                       \
  template <class Cat = ::tesso::serialization::log_category::of_type, class t_storage>   \
  bool _load(t_storage& stg, typename t_storage::hsection hparent = nullptr) {            \
    return ::tesso::serialization::serialize_map<false, Cat>(*this, stg, hparent);        \
  }                                                                                       \
  template <class Cat = ::tesso::serialization::log_category::of_type, class t_storage>   \
  bool load(t_storage& stg, typename t_storage::hsection hparent = nullptr) {             \
    return ::tesso::serialization::load_t_obj<Cat>(*this, stg, hparent);                  \
  }

#define KV_N(key, member) \
  ::tesso::serialization::kv_field<::tesso::serialization::kv_form::value>(key, &kv_self::member)
#define KV(member) KV_N(#member, member)
#define KV_BLOB_N(key, member) \
  ::tesso::serialization::kv_field<::tesso::serialization::kv_form::blob>(key, &kv_self::member)
#define KV_BLOB(member) KV_BLOB_N(#member, member)
#define KV_BLOBS_N(key, member) \
  ::tesso::serialization::kv_field<::tesso::serialization::kv_form::blobs>(key, &kv_self::member)
#define KV_BLOBS(member) KV_BLOBS_N(#member, member)
#define KV_OPT_N(key, member, def) \
  ::tesso::serialization::kv_default<::tesso::serialization::kv_form::value, true>(key, &kv_self::member, def)
#define KV_OPT(member, def) KV_OPT_N(#member, member, def)
#define KV_DEFAULT_N(key, member, def) \
  ::tesso::serialization::kv_default<::tesso::serialization::kv_form::value, false>(key, &kv_self::member, def)
#define KV_DEFAULT(member, def) KV_DEFAULT_N(#member, member, def)
#define KV_BLOB_DEFAULT_N(key, member, def) \
  ::tesso::serialization::kv_default<::tesso::serialization::kv_form::blob, false>(key, &kv_self::member, def)
#define KV_BLOB_DEFAULT(member, def) KV_BLOB_DEFAULT_N(#member, member, def)
#define KV_BASE(base) \
  ::tesso::serialization::kv_base_desc<kv_self, base> {}
#define KV_CUSTOM(store_fn, load_fn) ::tesso::serialization::kv_custom(store_fn, load_fn)
