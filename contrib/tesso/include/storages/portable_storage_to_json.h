#pragma once
// JSON text of a tree: sections as indented objects, arrays on one line.

#include <cstddef>
#include <sstream>
#include <string>

#include "storages/portable_storage_base.h"

namespace tesso {
namespace serialization {

// One section as an object at the given indent level; line ends are CR LF
// when asked for.
void dump_as_json(std::ostream& strm, const section& sec, std::size_t indent, bool insert_newlines);
// One string value: quoted and escaped.
void dump_as_json(std::ostream& strm, const std::string& v, std::size_t indent = 0, bool insert_newlines = true);

struct array_entry_store_to_json_visitor {
  std::ostream& m_strm;
  std::size_t m_indent;
  bool m_insert_newlines;

  template <class T>
  void operator()(const array_entry_t<T>& a) const;
};

struct storage_entry_store_to_json_visitor {
  std::ostream& m_strm;
  std::size_t m_indent;
  bool m_insert_newlines;

  template <class T>
  void operator()(const T& v) const;
};

}  // namespace serialization
}  // namespace tesso
