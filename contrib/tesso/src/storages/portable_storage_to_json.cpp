#include "tesso/storages/portable_storage_to_json.h"

#include <algorithm>

#include <charconv>
#include <system_error>
#include <type_traits>

#include "tesso/serialization/keyvalue_json.h"
#include "tesso/storages/parserse_base_utils.h"

namespace tesso {
namespace serialization {
namespace json_text {

void append_string(std::string& out, const char* data, std::size_t size) {
  out.push_back('"');
  misc_utils::parse::append_escaped(out, data, size);
  out.push_back('"');
}

void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_double(std::string& out, double v) {
  // The general form with a precision is printf's %.6g in the "C" locale,
  // which is what the classic stream writes.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_key(std::string& out, const char* name, std::size_t size, std::size_t indent) {
  out.append(indent * 2 + 2, ' ');
  append_string(out, name, size);
  out.append(": ", 2);
}

namespace {
// 8-bit integers as numbers.
template <class T>
void append_value(std::string& out, const T& v, std::size_t indent, bool insert_newlines) {
  if constexpr (std::is_same<T, bool>::value) {
    append_bool(out, v);
  } else if constexpr (std::is_integral<T>::value && std::is_signed<T>::value) {
    append_int(out, v);
  } else if constexpr (std::is_integral<T>::value) {
    append_uint(out, v);
  } else if constexpr (std::is_same<T, double>::value) {
    append_double(out, v);
  } else if constexpr (std::is_same<T, std::string>::value) {
    append_string(out, v.data(), v.size());
  } else if constexpr (std::is_same<T, section>::value) {
    append_section(out, v, indent, insert_newlines);
  } else {
    append_array(out, v, indent, insert_newlines);
  }
}
}  // namespace

void append_array(std::string& out, const array_entry& array, std::size_t indent, bool insert_newlines) {
  array.apply_visitor([&](const auto& a) {
    using T = typename std::decay_t<decltype(a)>::value_type;
    out.push_back('[');
    bool first = true;
    for (const auto& el : a.m_elements) {
      if (!first) out.push_back(',');
      first = false;
      if constexpr (std::is_same<T, bool>::value)
        append_bool(out, el);
      else
        append_value(out, el, indent, insert_newlines);
    }
    out.push_back(']');
  });
}

void append_entry(std::string& out, const storage_entry& entry, std::size_t indent, bool insert_newlines) {
  entry.apply_visitor([&](const auto& v) { append_value(out, v, indent, insert_newlines); });
}

void append_section(std::string& out, const section& sec, std::size_t indent, bool insert_newlines) {
  open_object(out, insert_newlines);
  std::size_t left = sec.m_named_entries.size();
  for (const auto& [name, entry] : sec.m_named_entries) {
    append_key(out, name.data(), name.size(), indent);
    append_entry(out, entry, indent + 1, insert_newlines);
    end_member(out, --left == 0, insert_newlines);
  }
  close_object(out, indent);
}

}  // namespace json_text

namespace detail {
std::vector<json_field>& json_field_scratch() {
  static thread_local std::vector<json_field> fields;
  return fields;
}

void rank_json_names(const std::vector<std::string_view>& names, json_name_order& order) {
  order.rank.clear();
  order.keys.clear();
  order.outer_keys.clear();
  std::vector<std::uint32_t> by_name(names.size());
  for (std::uint32_t i = 0; i < by_name.size(); ++i) {
    if (names[i].empty()) return;
    by_name[i] = i;
  }
  std::sort(by_name.begin(), by_name.end(),
            [&](std::uint32_t a, std::uint32_t b) { return compare_names(names[a], names[b]) < 0; });
  for (std::size_t i = 1; i < by_name.size(); ++i)
    if (compare_names(names[by_name[i - 1]], names[by_name[i]]) == 0) return;
  order.rank.resize(names.size());
  for (std::uint32_t r = 0; r < by_name.size(); ++r) order.rank[by_name[r]] = r;
  // Each key quoted once here, not escaped again on every write.
  order.keys.resize(names.size());
  order.outer_keys.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    json_text::append_string(order.keys[i], names[i].data(), names[i].size());
    order.keys[i].append(": ", 2);
    order.outer_keys[i] = "  " + order.keys[i];
  }
}

void order_json_fields(std::vector<json_field>& fields, std::size_t from, const json_name_order& order) {
  const std::size_t count = fields.size() - from;
  if (count < 2) return;
  // Each field into the slot of its rank, then the slots read back in order.
  static thread_local std::vector<json_field> slots;
  slots.assign(order.rank.size(), json_field{nullptr, 0, nullptr, nullptr, 0});
  for (std::size_t i = from; i < fields.size(); ++i) slots[order.rank[fields[i].order]] = fields[i];
  std::size_t at = from;
  for (const json_field& f : slots)
    if (f.name) fields[at++] = f;
}

bool sort_json_fields(std::vector<json_field>& fields, std::size_t from) {
  auto name = [](const json_field& f) { return std::string_view(f.name, f.name_size); };
  const auto begin = fields.begin() + static_cast<std::ptrdiff_t>(from);
  for (auto it = begin; it != fields.end(); ++it) it->name_size = std::char_traits<char>::length(it->name);
  // Maps mostly list their fields in order already: an insertion sort is one
  // compare per field then.
  for (auto it = begin; it != fields.end(); ++it) {
    if (it->name_size == 0) return false;
    const json_field f = *it;
    auto at = it;
    for (; at != begin && compare_names(name(f), name(*(at - 1))) < 0; --at) *at = *(at - 1);
    *at = f;
  }
  for (auto it = begin; it != fields.end() && it + 1 != fields.end(); ++it)
    if (compare_names(name(*it), name(*(it + 1))) == 0) return false;
  return true;
}
}  // namespace detail
}  // namespace serialization
}  // namespace tesso
