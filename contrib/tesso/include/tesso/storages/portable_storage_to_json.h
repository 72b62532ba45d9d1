#pragma once
// JSON text of a tree: sections as indented objects, arrays on one line.
// Everything appends to the caller's string; the writer of a message's field
// map uses the same pieces, so both give the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tesso/storages/portable_storage_base.h"

namespace tesso {
namespace serialization {
namespace json_text {

// One section as an object at the given indent level; line ends are CR LF
// when asked for.
void append_section(std::string& out, const section& sec, std::size_t indent, bool insert_newlines);
// One value of a section's entry, nested objects at `indent`.
void append_entry(std::string& out, const storage_entry& entry, std::size_t indent, bool insert_newlines);
void append_array(std::string& out, const array_entry& array, std::size_t indent, bool insert_newlines);

// Quoted and escaped.
void append_string(std::string& out, const char* data, std::size_t size);
void append_uint(std::string& out, std::uint64_t v);
void append_int(std::string& out, std::int64_t v);
// As a stream in the classic locale prints it by default (six significant digits).
void append_double(std::string& out, double v);
inline void append_bool(std::string& out, bool v) { v ? out.append("true", 4) : out.append("false", 5); }

// What opens an object (its brace and line end), starts one of its keys at
// the object's indent level, and closes it.
inline void open_object(std::string& out, bool insert_newlines) {
  out.push_back('{');
  if (insert_newlines) out.append("\r\n", 2);
}
void append_key(std::string& out, const char* name, std::size_t size, std::size_t indent);
inline void end_member(std::string& out, bool last, bool insert_newlines) {
  if (!last) out.push_back(',');
  if (insert_newlines) out.append("\r\n", 2);
}
inline void close_object(std::string& out, std::size_t indent) {
  out.append(indent * 2, ' ');
  out.push_back('}');
}

}  // namespace json_text
}  // namespace serialization
}  // namespace tesso
