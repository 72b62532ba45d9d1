#pragma once
// The JSON text of a structure written straight from its field map into the
// caller's string: the same bytes as storing it into a portable storage and
// dumping that tree, without building the tree. Keys go out in the tree's
// name order, so each object gathers the fields it writes and sorts them
// first. An object whose map has a custom pair, or a network address, or
// two fields of one name, goes through a small tree of its own, which keeps
// every corner of the tree's rules.
//
//   std::string body;  // kept between answers: its room is reused
//   tesso::serialization::write_t_to_json(response, body);

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/storages/portable_storage_to_json.h"

namespace tesso {
namespace serialization {

namespace detail {
struct json_writer;

// One field an object writes: its key and how its value goes out.
struct json_field {
  const char* name;
  std::size_t name_size;  // measured only where the fields are sorted by name: a ranked map needs no length
  void (*write)(json_writer& w, const void* member, std::size_t indent);
  const void* member;
  std::uint32_t order;  // the field's place in its map (bases first, as listed), then in name order
};

struct json_writer {
  std::string& out;
  bool newlines;
  // The fields of every object being written, innermost last; each object
  // works on its own tail and gives it back.
  std::vector<json_field>& fields;
};

// The fields of one thread's writes, reused from call to call.
std::vector<json_field>& json_field_scratch();
// Sorts fields[from, end) by name; false when two share a name or a name is
// empty (the tree's rules decide those).
bool sort_json_fields(std::vector<json_field>& fields, std::size_t from);

template <class Cat, class T>
void write_json_object(json_writer& w, const T& obj, std::size_t indent);

template <class T>
void write_json_value(json_writer& w, const T& v, std::size_t indent) {
  if constexpr (std::is_same<T, bool>::value) {
    json_text::append_bool(w.out, v);
  } else if constexpr (std::is_integral<T>::value && std::is_signed<T>::value) {
    json_text::append_int(w.out, v);
  } else if constexpr (std::is_integral<T>::value) {
    json_text::append_uint(w.out, v);
  } else if constexpr (std::is_same<T, double>::value) {
    json_text::append_double(w.out, v);
  } else if constexpr (std::is_same<T, std::string>::value) {
    json_text::append_string(w.out, v.data(), v.size());
  } else {
    static_assert(std::is_same<T, storage_entry>::value, "a base value or a whole entry");
    json_text::append_entry(w.out, v, indent, w.newlines);
  }
}

template <class V>
struct is_std_vector : std::false_type {};
template <class V, class A>
struct is_std_vector<std::vector<V, A>> : std::true_type {};

// The value of one member in its form.
template <class Cat, kv_form form, class M>
void write_json_member(json_writer& w, const void* p, std::size_t indent) {
  const M& m = *static_cast<const M*>(p);
  if constexpr (form == kv_form::blob) {
    json_text::append_string(w.out, reinterpret_cast<const char*>(&m), sizeof(M));
  } else if constexpr (form == kv_form::blobs) {
    using value_type = typename M::value_type;
    if constexpr (is_std_vector<M>::value && !std::is_same<value_type, bool>::value) {
      json_text::append_string(w.out, reinterpret_cast<const char*>(m.data()), m.size() * sizeof(value_type));
    } else {
      std::string blob;
      blob.reserve(m.size() * sizeof(value_type));
      for (const value_type& v : m) blob.append(reinterpret_cast<const char*>(&v), sizeof(value_type));
      json_text::append_string(w.out, blob.data(), blob.size());
    }
  } else if constexpr (is_kv_base_value<M> || std::is_same<M, storage_entry>::value) {
    write_json_value(w, m, indent);
  } else if constexpr (has_kv_fields<M>::value) {
    write_json_object<Cat>(w, m, indent);
  } else {
    static_assert(is_kv_container<M>::value, "no field form for this member type");
    using value_type = typename M::value_type;
    w.out.push_back('[');
    bool first = true;
    for (const auto& el : m) {
      if (!first) w.out.push_back(',');
      first = false;
      if constexpr (has_kv_fields<value_type>::value)
        write_json_object<Cat>(w, el, indent);
      else
        write_json_value<value_type>(w, el, indent);
    }
    w.out.push_back(']');
  }
}

// Whether a member writes an entry at all: empty containers write none.
template <kv_form form, class M>
bool json_member_present(const M& m) {
  if constexpr (form == kv_form::blobs) {
    return !m.empty();
  } else if constexpr (form == kv_form::value && is_kv_container<M>::value) {
    return !m.empty();
  } else {
    static_cast<void>(m);
    return true;
  }
}

// Gathers the fields an object writes, each with its place in the map (`at` counts every field, written or
// not); false when it needs the tree.
template <class Cat, class T>
bool gather_json_fields(json_writer& w, const T& obj, std::uint32_t& at);

template <class Cat, class T, kv_form form, class C, class M>
bool gather_json_field(json_writer& w, const T& obj, const kv_field_desc<form, C, M>& d, std::uint32_t& at) {
  const M& m = obj.*(d.member);
  if (json_member_present<form>(m)) w.fields.push_back({d.name, 0, &write_json_member<Cat, form, M>, &m, at});
  ++at;
  return true;
}

template <class Cat, class T, kv_form form, bool skip, class C, class M>
bool gather_json_field(json_writer& w, const T& obj, const kv_default_desc<form, skip, C, M>& d, std::uint32_t& at) {
  const M& m = obj.*(d.member);
  const std::uint32_t here = at++;
  if constexpr (skip) {
    if (m == d.default_value) return true;
  }
  if (json_member_present<form>(m)) w.fields.push_back({d.name, 0, &write_json_member<Cat, form, M>, &m, here});
  return true;
}

template <class Cat, class T, class C, class B>
bool gather_json_field(json_writer& w, const T& obj, const kv_base_desc<C, B>&, std::uint32_t& at) {
  using map_type = typename B::kv_map_type;
  return gather_json_fields<Cat>(w, static_cast<const map_type&>(static_cast<const B&>(obj)), at);
}

template <class Cat, class T, class S, class L>
bool gather_json_field(json_writer&, const T&, const kv_custom_desc<S, L>&, std::uint32_t&) {
  return false;
}

template <class Cat, class T>
bool gather_json_fields(json_writer& w, const T& obj, std::uint32_t& at) {
  bool ok = true;
  T::kv_visit([&](const auto&... fields) { ok = (gather_json_field<Cat>(w, obj, fields, at) && ...); });
  return ok;
}

// The names of a map's fields in their places; false for a custom pair.
template <class T>
bool list_json_names(std::vector<std::string_view>& names);

template <kv_form form, class C, class M>
bool list_json_name(std::vector<std::string_view>& names, const kv_field_desc<form, C, M>& d) {
  names.emplace_back(d.name);
  return true;
}
template <kv_form form, bool skip, class C, class M>
bool list_json_name(std::vector<std::string_view>& names, const kv_default_desc<form, skip, C, M>& d) {
  names.emplace_back(d.name);
  return true;
}
template <class C, class B>
bool list_json_name(std::vector<std::string_view>& names, const kv_base_desc<C, B>&) {
  return list_json_names<typename B::kv_map_type>(names);
}
template <class S, class L>
bool list_json_name(std::vector<std::string_view>&, const kv_custom_desc<S, L>&) {
  return false;
}

template <class T>
bool list_json_names(std::vector<std::string_view>& names) {
  bool ok = true;
  T::kv_visit([&](const auto&... fields) { ok = (list_json_name(names, fields) && ...); });
  return ok;
}

// Where each field of a map goes in name order, worked out once per map: the
// fields an object writes are then put in order by their places, without a
// compare. Empty for a map with a custom pair, an empty name or a name used
// twice, which are sorted as they come.
struct json_name_order {
  std::vector<std::uint32_t> rank;      // by place in the map
  std::vector<std::string> keys;        // by place: the quoted name and its ": ", as append_key writes them
  std::vector<std::string> outer_keys;  // the same behind the outermost object's indent, in one append
};
// Fills `order` from the names in their places; leaves it empty where the names cannot be ranked once.
void rank_json_names(const std::vector<std::string_view>& names, json_name_order& order);

template <class T>
const json_name_order& json_name_order_of() {
  static const json_name_order order = [] {
    json_name_order o;
    std::vector<std::string_view> names;
    if (list_json_names<T>(names)) rank_json_names(names, o);
    return o;
  }();
  return order;
}

// Puts fields[from, end) in name order by the ranks of their places.
void order_json_fields(std::vector<json_field>& fields, std::size_t from, const json_name_order& order);

// An object through a tree of its own: `hparent` is what the tree walk would
// have been handed (null for the outermost object).
template <class Cat, class T>
void write_json_via_tree(json_writer& w, const T& obj, std::size_t indent, bool outermost) {
  portable_storage ps;
  serialize_map<true, Cat>(obj, ps, outermost ? nullptr : &ps.root());
  json_text::append_section(w.out, ps.root(), indent, w.newlines);
}

template <class Cat, class T>
void write_json_object(json_writer& w, const T& obj, std::size_t indent, bool outermost) {
  using plain = std::remove_const_t<T>;
  using C = resolve_category_t<Cat, T>;
  if constexpr (std::is_same<plain, net_utils::network_address>::value) {
    write_json_via_tree<C>(w, obj, indent, outermost);
  } else {
    using map_type = typename plain::kv_map_type;
    const std::size_t from = w.fields.size();
    const json_name_order& order = json_name_order_of<map_type>();
    std::uint32_t at = 0;
    if (!gather_json_fields<C>(w, static_cast<const map_type&>(obj), at) ||
        !(order.rank.empty() ? sort_json_fields(w.fields, from) : (order_json_fields(w.fields, from, order), true))) {
      w.fields.resize(from);
      write_json_via_tree<C>(w, obj, indent, outermost);
      return;
    }
    json_text::open_object(w.out, w.newlines);
    // By index: nested objects grow the list past this object's tail.
    const std::size_t end = w.fields.size();
    const bool ranked = !order.rank.empty();
    for (std::size_t i = from; i < end; ++i) {
      const json_field f = w.fields[i];
      if (ranked && indent == 0) {
        w.out.append(order.outer_keys[f.order]);
      } else if (ranked) {
        w.out.append(indent * 2 + 2, ' ');
        w.out.append(order.keys[f.order]);
      } else {
        json_text::append_key(w.out, f.name, f.name_size, indent);
      }
      f.write(w, f.member, indent + 1);
      json_text::end_member(w.out, i + 1 == end, w.newlines);
    }
    json_text::close_object(w.out, indent);
    w.fields.resize(from);
  }
}

template <class Cat, class T>
void write_json_object(json_writer& w, const T& obj, std::size_t indent) {
  write_json_object<Cat>(w, obj, indent, false);
}
}  // namespace detail

// Replaces `out` with the JSON text of `obj` (its room is kept).
template <class Cat = log_category::of_type, class T>
void write_t_to_json(const T& obj, std::string& out, std::size_t indent = 0, bool insert_newlines = true) {
  out.clear();
  detail::json_writer w{out, insert_newlines, detail::json_field_scratch()};
  detail::write_json_object<resolve_category_t<Cat, T>>(w, obj, indent, true);
}

}  // namespace serialization
}  // namespace tesso
