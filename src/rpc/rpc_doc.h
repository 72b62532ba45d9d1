#pragma once
// What the RPC reference (docs/rpc.md) says of one message: each field's
// key and wire type, read from the same field maps and member lists that
// load and store the message, so that the reference cannot miss a field.

#include <boost/core/demangle.hpp>
#include <cstdint>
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
  std::string note;  // how an absent or default value is handled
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

template <class M>
void describe_value(std::vector<field>& out, const std::string& key, const std::string& note, int depth) {
  using namespace tesso::serialization::detail;
  using plain = std::remove_const_t<M>;
  if constexpr (std::is_same<plain, tesso::net_utils::network_address>::value) {
    out.push_back({key, "address", note});
  } else if constexpr (has_kv_fields<plain>::value) {
    out.push_back({key, "object", note});
    describe_map<plain>(out, key + ".", depth + 1);
  } else if constexpr (is_kv_container<plain>::value) {
    using element = typename plain::value_type;
    if constexpr (has_kv_fields<element>::value && !std::is_same<element, tesso::net_utils::network_address>::value) {
      out.push_back({key, "array of objects", note});
      describe_map<element>(out, key + "[].", depth + 1);
    } else {
      out.push_back({key, "array of " + scalar_name<element>(), note});
    }
  } else {
    out.push_back({key, scalar_name<plain>(), note});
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
void describe_member(std::vector<field>& out, const std::string& key, const std::string& note, int depth) {
  if constexpr (form == tesso::serialization::kv_form::value)
    describe_value<M>(out, key, note, depth);
  else
    out.push_back({key, blob_type<form, M>(), note});
}

struct map_visitor {
  std::vector<field>& out;
  const std::string& prefix;
  int depth;

  template <tesso::serialization::kv_form form, class C, class M>
  void one(const tesso::serialization::kv_field_desc<form, C, M>& d) const {
    describe_member<form, M>(out, prefix + d.name, "", depth);
  }
  template <tesso::serialization::kv_form form, bool skip, class C, class M>
  void one(const tesso::serialization::kv_default_desc<form, skip, C, M>& d) const {
    describe_member<form, M>(out, prefix + d.name, skip ? "optional, left out at its default" : "optional", depth);
  }
  template <class C, class B>
  void one(const tesso::serialization::kv_base_desc<C, B>&) const {
    describe_map<B>(out, prefix, depth);
  }
  template <class S, class L>
  void one(const tesso::serialization::kv_custom_desc<S, L>&) const {
    out.push_back({prefix + "…", "conditional", "keys written and read by code of the message's own"});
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
  map_type::kv_visit(map_visitor{out, prefix, depth});
}

// A message body that has no field map of its own (a JSON-RPC method whose
// params or result is a plain value) is one unnamed field.
template <class T>
void describe_body(std::vector<field>& out) {
  if constexpr (tesso::serialization::detail::has_kv_fields<T>::value)
    describe_map<T>(out, "", 0);
  else
    describe_value<T>(out, "(the whole value)", "", 0);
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
          out.push_back({key, detail::zmq_type<std::remove_const_t<std::remove_reference_t<decltype(member)>>>(), ""});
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
