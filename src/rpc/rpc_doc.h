#pragma once
// What the RPC reference (docs/rpc.md) says of one message: each field's
// key and wire type, read from the same field maps and member lists that
// load and store the message, so that the reference cannot miss a field.

#include <boost/core/demangle.hpp>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <map>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "rpc/rpc_doc_fwd.h"
#include "tesso/serialization/keyvalue_serialization.h"

namespace cryptonote {
namespace rpc_doc {

struct field {
  std::string key;  // nested keys as "outer.inner", list elements as "list[].inner"
  std::string type;
  std::string note;    // how an absent or default value is handled
  std::string record;  // the structure whose map declares the key, as "COMMAND_RPC_X::entry"
  std::string local;   // the key within that structure
};

struct message_doc {
  std::string name;  // the message class, as the handler's signature names it
  std::vector<field> request;
  std::vector<field> response;
};

namespace detail {

// The last component of a C++ type's name, for the types the reference
// names by their class.
template <class T>
std::string class_name() {
  std::string name = boost::core::demangle(typeid(T).name());
  const auto template_start = name.find('<');
  const auto last = name.rfind("::", template_start);
  return last == std::string::npos ? name : name.substr(last + 2);
}

// A structure's name without the namespaces of this system, so that a
// nested record reads "COMMAND_RPC_X::entry".
template <class T>
std::string record_name() {
  std::string name = boost::core::demangle(typeid(T).name());
  // Messages are made through struct_init; the reference names the message.
  const std::string wrapper = "tesso::misc_utils::struct_init<";
  if (name.compare(0, wrapper.size(), wrapper) == 0 && name.back() == '>')
    name = name.substr(wrapper.size(), name.size() - wrapper.size() - 1);
  for (const char* ns : {"cryptonote::rpc::", "cryptonote::", "tesso::"})
    if (name.compare(0, std::strlen(ns), ns) == 0) return name.substr(std::strlen(ns));
  return name;
}

template <class T>
struct is_map : std::false_type {};
template <class K, class V, class... R>
struct is_map<std::map<K, V, R...>> : std::true_type {};
template <class K, class V, class... R>
struct is_map<std::unordered_map<K, V, R...>> : std::true_type {};

template <class T>
std::string scalar_name() {
  if constexpr (std::is_same<T, bool>::value)
    return "bool";
  else if constexpr (std::is_integral<T>::value)
    return (std::is_signed<T>::value ? "int" : "uint") + std::to_string(8 * sizeof(T));
  else if constexpr (std::is_floating_point<T>::value)
    return "double";
  else if constexpr (std::is_same<T, std::string>::value)
    return "string";
  else if constexpr (std::is_same<T, tesso::serialization::storage_entry>::value)
    return "any";
  else if constexpr (std::is_same<T, tesso::serialization::section>::value)
    return "object";
  else
    return class_name<T>();
}

constexpr int max_depth = 8;  // a map that holds itself stops here

template <class T>
void describe_map(std::vector<field>& out, const std::string& prefix, int depth);

// Where a key is declared: its structure and its key there.
struct origin {
  std::string record;
  std::string local;
};

inline field make_field(const std::string& key, std::string type, std::string note, const origin& from) {
  return {key, std::move(type), std::move(note), from.record, from.local};
}

template <class M>
void describe_value(std::vector<field>& out, const std::string& key, const std::string& note, const origin& from,
                    int depth) {
  using namespace tesso::serialization::detail;
  using plain = std::remove_const_t<M>;
  if constexpr (std::is_same<plain, tesso::net_utils::network_address>::value) {
    out.push_back(make_field(key, "address", note, from));
  } else if constexpr (has_kv_fields<plain>::value) {
    out.push_back(make_field(key, "object", note, from));
    describe_map<plain>(out, key + ".", depth + 1);
  } else if constexpr (is_kv_container<plain>::value) {
    using element = typename plain::value_type;
    if constexpr (has_kv_fields<element>::value && !std::is_same<element, tesso::net_utils::network_address>::value) {
      out.push_back(make_field(key, "array of objects", note, from));
      describe_map<element>(out, key + "[].", depth + 1);
    } else {
      out.push_back(make_field(key, "array of " + scalar_name<element>(), note, from));
    }
  } else {
    out.push_back(make_field(key, scalar_name<plain>(), note, from));
  }
}

template <class T, class = void>
struct element_of {
  using type = void;
};
template <class T>
struct element_of<T, std::void_t<typename T::value_type>> {
  using type = typename T::value_type;
};

template <tesso::serialization::kv_form form, class M>
std::string blob_type() {
  if constexpr (form == tesso::serialization::kv_form::blob)
    return "blob of " + std::to_string(sizeof(M)) + " bytes";
  else
    return "blobs of " + std::to_string(sizeof(typename element_of<M>::type)) + " bytes, packed";
}

template <tesso::serialization::kv_form form, class M>
void describe_member(std::vector<field>& out, const std::string& key, const std::string& note, const origin& from,
                     int depth) {
  if constexpr (form == tesso::serialization::kv_form::value)
    describe_value<M>(out, key, note, from, depth);
  else
    out.push_back(make_field(key, blob_type<form, M>(), note, from));
}

// The default of an optional field as the reference shows it, when it is a
// plain value; empty for a container or a record.
template <class M>
std::string default_text(const M& value) {
  if constexpr (std::is_same<M, bool>::value) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral<M>::value) {
    std::ostringstream text;
    text << +value;
    return text.str();
  } else if constexpr (std::is_same<M, std::string>::value) {
    return "\"" + value + "\"";
  } else {
    return {};
  }
}

template <class M>
std::string optional_note(bool skip, const M& default_value) {
  const std::string shown = default_text(default_value);
  std::string note = shown.empty() ? "optional" : "optional, default " + shown;
  return skip ? note + "; left out at its default" : note;
}

template <class T, class = void>
struct has_custom_keys : std::false_type {};
template <class T>
struct has_custom_keys<T, std::void_t<decltype(T::kv_custom_keys)>> : std::true_type {};

template <class T>
struct map_visitor {
  std::vector<field>& out;
  const std::string& prefix;
  int depth;
  bool* custom_done;  // a map's custom keys are listed once, at its first custom pair

  origin here(const char* key) const { return {record_name<T>(), key}; }

  template <tesso::serialization::kv_form form, class C, class M>
  void one(const tesso::serialization::kv_field_desc<form, C, M>& d) const {
    describe_member<form, M>(out, prefix + d.name, "", here(d.name), depth);
  }
  template <tesso::serialization::kv_form form, bool skip, class C, class M>
  void one(const tesso::serialization::kv_default_desc<form, skip, C, M>& d) const {
    describe_member<form, M>(out, prefix + d.name, optional_note(skip, d.default_value), here(d.name), depth);
  }
  template <class C, class B>
  void one(const tesso::serialization::kv_base_desc<C, B>&) const {
    describe_map<B>(out, prefix, depth);
  }
  template <class S, class L>
  void one(const tesso::serialization::kv_custom_desc<S, L>&) const {
    if (*custom_done) return;
    *custom_done = true;
    if constexpr (has_custom_keys<T>::value) {
      for (const auto& k : T::kv_custom_keys) out.push_back(make_field(prefix + k.key, k.type, k.when, here(k.key)));
    } else {
      out.push_back(
          make_field(prefix + "…", "conditional", "keys written and read by code of the message's own", here("…")));
    }
  }
  template <class... D>
  void operator()(const D&... descriptors) const {
    (one(descriptors), ...);
  }
};

template <class T>
void describe_map(std::vector<field>& out, const std::string& prefix, int depth) {
  if (depth > max_depth) return;
  using map_type = typename T::kv_map_type;
  bool custom_done = false;
  map_type::kv_visit(map_visitor<map_type>{out, prefix, depth, &custom_done});
}

// A message body that has no field map of its own (a JSON-RPC method whose
// params or result is a plain value) is one unnamed field.
template <class T>
void describe_body(std::vector<field>& out) {
  if constexpr (tesso::serialization::detail::has_kv_fields<T>::value)
    describe_map<T>(out, "", 0);
  else
    describe_value<T>(out, "(the whole value)", "", origin{record_name<T>(), "(the whole value)"}, 0);
}

// A ZMQ body's member, named by the C++ type the reader fills.
template <class M>
std::string zmq_type() {
  if constexpr (tesso::serialization::detail::is_kv_container<M>::value)
    return "array of " + zmq_type<typename M::value_type>();
  else if constexpr (is_map<M>::value)
    return "object of " + zmq_type<typename M::mapped_type>();
  else
    return scalar_name<M>();
}

}  // namespace detail

template <class Req, class Res>
void describe_kv(message_doc& doc) {
  doc.name = detail::class_name<Req>();
  detail::describe_body<Req>(doc.request);
  detail::describe_body<Res>(doc.response);
}

// A ZMQ method's bodies: their member lists (`each`), in wire order.
template <class Message>
void describe_zmq(message_doc& doc) {
  doc.name = detail::class_name<Message>();
  const auto walk = [](std::vector<field>& out, auto& body) {
    using body_type = std::remove_reference_t<decltype(body)>;
    body_type::each(
        [&out](const char* key, auto& member) {
          out.push_back({key, detail::zmq_type<std::remove_const_t<std::remove_reference_t<decltype(member)>>>(), "",
                         detail::record_name<body_type>(), key});
        },
        body);
  };
  typename Message::Request request{};
  typename Message::Response response{};
  walk(doc.request, request);
  walk(doc.response, response);
}

}  // namespace rpc_doc
}  // namespace cryptonote
