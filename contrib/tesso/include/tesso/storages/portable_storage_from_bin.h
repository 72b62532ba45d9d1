#pragma once
// Reader of the body of a binary blob (the bytes after the 9-byte header).
// It trusts nothing: nesting depth, string lengths, array counts against the
// remaining bytes, running totals of objects, fields and strings, and
// repeated names are all checked. Every refusal is logged in
// "serialization" and thrown as std::runtime_error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tesso/storages/portable_storage.h"

namespace tesso {
namespace serialization {

class throwable_buffer_reader {
 public:
  static constexpr std::size_t max_depth = 100;
  static constexpr std::uint64_t max_string_len = 1999999999;

  throwable_buffer_reader(const void* ptr, std::size_t sz);

  void set_limits(const portable_storage::limits_t& limits);

  // Clears the section and reads one section body into it.
  void read(section& sec);

  // Takes one nesting level for the lifetime of an operation.
  struct recursuion_limitation_guard {
    explicit recursuion_limitation_guard(std::size_t& counter);
    ~recursuion_limitation_guard() noexcept;
    recursuion_limitation_guard(const recursuion_limitation_guard&) = delete;
    recursuion_limitation_guard& operator=(const recursuion_limitation_guard&) = delete;
    std::size_t& m_counter_ref;
  };

 private:
  // Each step takes the level `depth` (the counter's value while it runs) and passes depth + 1 to the steps inside
  // it, so the limit costs a compare per step instead of a guard object.
  std::uint64_t read_varint(std::size_t depth);
  void read_section(section& sec, std::size_t depth);
  // One field, added at `at` (where its name belongs; the name is not taken yet). Entries are read into their
  // place in the tree, so no entry is moved after it is read. The name lies in the blob or a padded copy.
  void load_storage_entry(section_entries& entries, section_entries::size_type at, section_entries::padded_name name,
                          std::size_t depth);
  void read_array_field(section_entries& entries, section_entries::size_type at, section_entries::padded_name name,
                        std::uint8_t type, std::size_t depth);
  void load_storage_array_entry(storage_entry& out, std::uint8_t type, std::size_t depth);
  template <class T>
  void read_se(section_entries& entries, section_entries::size_type at, section_entries::padded_name name,
               std::size_t depth);
  template <class T>
  void read_ae(storage_entry& out, std::size_t depth);
  template <class T>
  void read_value(T& v, std::size_t depth);
  template <class T>
  void read_pod(T& pod, std::size_t depth);
  void read_bool(bool& v, std::size_t depth);
  void read_string(std::string& s, std::size_t depth);
  std::string_view read_string_bytes(std::size_t depth);
  void read_raw(void* target, std::size_t count, std::size_t depth);
  // Passes over `count` bytes and gives where they start.
  const std::uint8_t* take_raw(std::size_t count, std::size_t depth);

  const std::uint8_t* m_ptr;
  std::size_t m_count;
  std::size_t m_recursion_count = 0;
  std::size_t m_objects = 0;
  std::size_t m_fields = 0;
  std::size_t m_strings = 0;
  std::size_t m_object_limit;
  std::size_t m_field_limit;
  std::size_t m_string_limit;
  section_entries::pool m_pool;  // for the sections read
};

}  // namespace serialization
}  // namespace tesso
