#include "storages/portable_storage_to_json.h"

#include <cstdint>
#include <type_traits>

#include "storages/parserse_base_utils.h"

namespace tesso {
namespace serialization {

namespace {
// One value of any kind; 8-bit integers as numbers, doubles as the stream
// prints them by default.
template <class T>
void dump_value(std::ostream& strm, const T& v, std::size_t indent, bool insert_newlines) {
  if constexpr (std::is_same<T, bool>::value) {
    strm << (v ? "true" : "false");
  } else if constexpr (std::is_integral<T>::value && std::is_signed<T>::value) {
    strm << static_cast<long long>(v);
  } else if constexpr (std::is_integral<T>::value) {
    strm << static_cast<unsigned long long>(v);
  } else if constexpr (std::is_same<T, double>::value) {
    strm << v;
  } else if constexpr (std::is_same<T, std::string>::value) {
    dump_as_json(strm, v, indent, insert_newlines);
  } else if constexpr (std::is_same<T, section>::value) {
    dump_as_json(strm, v, indent, insert_newlines);
  } else {
    v.apply_visitor(array_entry_store_to_json_visitor{strm, indent, insert_newlines});
  }
}
}  // namespace

template <class T>
void array_entry_store_to_json_visitor::operator()(const array_entry_t<T>& a) const {
  m_strm << '[';
  bool first = true;
  for (const auto& el : a.m_elements) {
    if (!first) m_strm << ',';
    first = false;
    if constexpr (std::is_same<T, bool>::value)
      dump_value<bool>(m_strm, el, m_indent, m_insert_newlines);
    else
      dump_value(m_strm, el, m_indent, m_insert_newlines);
  }
  m_strm << ']';
}

template <class T>
void storage_entry_store_to_json_visitor::operator()(const T& v) const {
  dump_value(m_strm, v, m_indent, m_insert_newlines);
}

void dump_as_json(std::ostream& strm, const std::string& v, std::size_t, bool) {
  strm << '"' << misc_utils::parse::transform_to_escape_sequence(v) << '"';
}

void dump_as_json(std::ostream& strm, const section& sec, std::size_t indent, bool insert_newlines) {
  const char* eol = insert_newlines ? "\r\n" : "";
  const std::string inner(indent * 2 + 2, ' ');
  strm << '{' << eol;
  std::size_t left = sec.m_named_entries.size();
  for (const auto& [name, entry] : sec.m_named_entries) {
    strm << inner << '"' << misc_utils::parse::transform_to_escape_sequence(name) << "\": ";
    entry.apply_visitor(storage_entry_store_to_json_visitor{strm, indent + 1, insert_newlines});
    if (--left) strm << ',';
    strm << eol;
  }
  strm << std::string(indent * 2, ' ') << '}';
}

}  // namespace serialization
}  // namespace tesso
