#include "tesso/storages/portable_storage_from_bin.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "tesso/storages/portable_storage_bin_utils.h"

namespace tesso {
namespace serialization {

namespace {

[[noreturn]] __attribute__((noinline, cold)) void fail(const std::string& message) {
  throw_storage_error(log_category::serialization::name, message);
}

[[noreturn]] __attribute__((noinline, cold)) void depth_exceeded() {
  fail("Wrong blob data in portable storage: recursion limitation (" +
       std::to_string(throwable_buffer_reader::max_depth) + ") exceeded");
}

[[noreturn]] __attribute__((noinline, cold)) void short_read(std::size_t count, std::size_t remaining) {
  fail(" attempt to read " + std::to_string(count) + " bytes from buffer with " + std::to_string(remaining) +
       " bytes remained");
}

constexpr std::size_t k_max_reserved_entries = 256;
// About what a tree of small fields takes in memory for each byte of its blob.
constexpr std::size_t k_tree_per_blob_byte = 16;

inline void take_level(std::size_t depth) {
  if (__builtin_expect(depth >= throwable_buffer_reader::max_depth, 0)) depth_exceeded();
}

// The bytes of a fixed-width field's value by its type code, 0 for the other types: a nibble each in one word,
// so that the width comes from the type byte without a second load on the path from one field to the next.
constexpr std::uint64_t k_fixed_widths = 0x1081'2481'2480ull;
constexpr std::size_t fixed_width(std::uint8_t type) {
  return type < 16 ? static_cast<std::size_t>(k_fixed_widths >> (4 * type)) & 15 : 0;
}
static_assert(fixed_width(SERIALIZE_TYPE_INT64) == 8 && fixed_width(SERIALIZE_TYPE_INT32) == 4 &&
                  fixed_width(SERIALIZE_TYPE_INT16) == 2 && fixed_width(SERIALIZE_TYPE_INT8) == 1 &&
                  fixed_width(SERIALIZE_TYPE_UINT64) == 8 && fixed_width(SERIALIZE_TYPE_UINT32) == 4 &&
                  fixed_width(SERIALIZE_TYPE_UINT16) == 2 && fixed_width(SERIALIZE_TYPE_UINT8) == 1 &&
                  fixed_width(SERIALIZE_TYPE_DOUBLE) == 8 && fixed_width(SERIALIZE_TYPE_BOOL) == 1 &&
                  fixed_width(0) == 0 && fixed_width(SERIALIZE_TYPE_STRING) == 0 &&
                  fixed_width(SERIALIZE_TYPE_OBJECT) == 0 && fixed_width(SERIALIZE_TYPE_ARRAY) == 0 &&
                  fixed_width(14) == 0 && fixed_width(15) == 0 && fixed_width(16) == 0,
              "k_fixed_widths follows the type codes");

// Whether `name` goes after `last`, both non-empty: names in one section mostly differ in their first byte.
inline bool after(std::string_view last, std::string_view name) {
  const unsigned char a = static_cast<unsigned char>(last[0]), b = static_cast<unsigned char>(name[0]);
  if (a != b) return a < b;
  return compare_names(last, name) < 0;
}

// A checked fixed-width value, made as the entry's value in its place: every fixed-width kind takes one path
// through the section's container, and only the value's making depends on the type.
struct fixed_field {
  std::uint8_t type;
  const std::uint8_t* at;

  template <class T>
  storage_entry make() const {
    T v;
    if constexpr (std::is_same<T, bool>::value)
      v = *at == 1;
    else
      std::memcpy(&v, at, sizeof(T));
    return storage_entry(std::in_place_type<T>, v);
  }
  operator storage_entry() const {
    switch (type) {
      case SERIALIZE_TYPE_INT64:
        return make<std::int64_t>();
      case SERIALIZE_TYPE_INT32:
        return make<std::int32_t>();
      case SERIALIZE_TYPE_INT16:
        return make<std::int16_t>();
      case SERIALIZE_TYPE_INT8:
        return make<std::int8_t>();
      case SERIALIZE_TYPE_UINT64:
        return make<std::uint64_t>();
      case SERIALIZE_TYPE_UINT32:
        return make<std::uint32_t>();
      case SERIALIZE_TYPE_UINT16:
        return make<std::uint16_t>();
      case SERIALIZE_TYPE_UINT8:
        return make<std::uint8_t>();
      case SERIALIZE_TYPE_DOUBLE:
        return make<double>();
      default:
        return make<bool>();
    }
  }
};

// The fewest input bytes one array element can take; bounds every count
// before its elements are reserved.
template <class T>
constexpr std::size_t min_element_size() {
  if constexpr (std::is_same<T, std::string>::value)
    return 2;
  else if constexpr (std::is_same<T, section>::value || std::is_same<T, array_entry>::value)
    return 1;
  else
    return sizeof(T);
}
}  // namespace

throwable_buffer_reader::recursuion_limitation_guard::recursuion_limitation_guard(std::size_t& counter)
    : m_counter_ref(counter) {
  ++m_counter_ref;
  if (m_counter_ref >= max_depth) depth_exceeded();
}

throwable_buffer_reader::recursuion_limitation_guard::~recursuion_limitation_guard() noexcept {
  if (m_counter_ref == 0) {
    log_storage_error(log_category::serialization::name,
                      "Internal error: m_counter_ref == 0 while ~recursuion_limitation_guard()");
    return;
  }
  --m_counter_ref;
}

throwable_buffer_reader::throwable_buffer_reader(const void* ptr, std::size_t sz)
    : m_ptr(static_cast<const std::uint8_t*>(ptr)),
      m_count(sz),
      m_object_limit(std::numeric_limits<std::size_t>::max()),
      m_field_limit(std::numeric_limits<std::size_t>::max()),
      m_string_limit(std::numeric_limits<std::size_t>::max()),
      m_pool(sz < std::numeric_limits<std::size_t>::max() / k_tree_per_blob_byte
                 ? sz * k_tree_per_blob_byte
                 : std::numeric_limits<std::size_t>::max()) {
  if (!ptr || !sz) throw std::runtime_error("throwable_buffer_reader: sz==0");
}

void throwable_buffer_reader::set_limits(const portable_storage::limits_t& limits) {
  m_object_limit = limits.object_limit;
  m_field_limit = limits.field_limit;
  m_string_limit = limits.string_limit;
}

inline const std::uint8_t* throwable_buffer_reader::take_raw(std::size_t count, std::size_t depth) {
  take_level(depth);
  if (m_count < count) short_read(count, m_count);
  const std::uint8_t* at = m_ptr;
  m_ptr += count;
  m_count -= count;
  return at;
}

inline void throwable_buffer_reader::read_raw(void* target, std::size_t count, std::size_t depth) {
  std::memcpy(target, take_raw(count, depth), count);
}

template <class T>
inline void throwable_buffer_reader::read_pod(T& pod, std::size_t depth) {
  static_assert(std::is_arithmetic<T>::value && !std::is_same<T, bool>::value, "fixed-width values only");
  take_level(depth);
  read_raw(&pod, sizeof(pod), depth + 1);
}

inline void throwable_buffer_reader::read_bool(bool& v, std::size_t depth) {
  take_level(depth);
  std::uint8_t b = 0;
  read_raw(&b, 1, depth + 1);
  if (b > 1) fail(std::string("Invalid bool value ") + static_cast<char>(b));
  v = b == 1;
}

inline std::string_view throwable_buffer_reader::read_string_bytes(std::size_t depth) {
  take_level(depth);
  const std::uint64_t len = read_varint(depth + 1);
  if (len > max_string_len) fail("to big string len value in storage: " + std::to_string(len));
  if (len > m_count)
    fail("string len count value " + std::to_string(len) + " goes out of remain storage len " +
         std::to_string(m_count));
  const std::string_view bytes(reinterpret_cast<const char*>(m_ptr), static_cast<std::size_t>(len));
  m_ptr += len;
  m_count -= static_cast<std::size_t>(len);
  return bytes;
}

inline void throwable_buffer_reader::read_string(std::string& s, std::size_t depth) { s = read_string_bytes(depth); }

// The value read: one value of any element kind.
template <class T>
inline void throwable_buffer_reader::read_value(T& v, std::size_t depth) {
  take_level(depth);
  if constexpr (std::is_same<T, section>::value)
    read_section(v, depth + 1);
  else if constexpr (std::is_same<T, std::string>::value)
    read_string(v, depth + 1);
  else if constexpr (std::is_same<T, bool>::value)
    read_bool(v, depth + 1);
  else if constexpr (std::is_same<T, array_entry>::value) {
    take_level(depth + 1);
    fail("Reading array entry is not supported");
  } else
    read_pod(v, depth + 1);
}

inline std::uint64_t throwable_buffer_reader::read_varint(std::size_t depth) {
  take_level(depth);
  if (!m_count) fail("empty buff, expected place for varint");
  switch (*m_ptr & PORTABLE_RAW_SIZE_MARK_MASK) {
    case PORTABLE_RAW_SIZE_MARK_BYTE: {
      std::uint8_t v;
      read_value(v, depth + 1);
      return v >> 2;
    }
    case PORTABLE_RAW_SIZE_MARK_WORD: {
      std::uint16_t v;
      read_value(v, depth + 1);
      return v >> 2;
    }
    case PORTABLE_RAW_SIZE_MARK_DWORD: {
      std::uint32_t v;
      read_value(v, depth + 1);
      return v >> 2;
    }
    default: {
      std::uint64_t v;
      read_value(v, depth + 1);
      return v >> 2;
    }
  }
}

// Values are read before their entry is made; sections and arrays, which are read in place, leave the section
// again when their reading fails: a field belongs to it only once its entry is whole.
template <class T>
void throwable_buffer_reader::read_se(section_entries& entries, section_entries::size_type at,
                                      section_entries::padded_name name, std::size_t depth) {
  take_level(depth);
  if constexpr (std::is_same<T, std::string>::value) {
    if (m_strings >= m_string_limit) fail("Too many strings");
    ++m_strings;
    take_level(depth + 1);  // the level of read_value
    const std::string_view bytes = read_string_bytes(depth + 2);
    entries.emplace_sorted_at(at, name, std::in_place_type<std::string>, bytes);
  } else if constexpr (std::is_same<T, section>::value) {
    if (m_objects >= m_object_limit) fail("Too many objects");
    ++m_objects;
    const auto it = entries.emplace_sorted_at(at, name, std::in_place_type<section>);
    try {
      read_section(std::get<section>(it->second.base()), depth + 1);
    } catch (...) {
      entries.erase(it);
      throw;
    }
  } else if constexpr (std::is_same<T, array_entry>::value) {
    std::uint8_t type = 0;
    read_pod(type, depth + 1);
    if (!(type & SERIALIZE_FLAG_ARRAY)) fail("wrong type sequenses");
    read_array_field(entries, at, name, type, depth + 1);
  } else {
    T v{};
    if constexpr (std::is_same<T, bool>::value)
      read_bool(v, depth + 1);
    else
      read_pod(v, depth + 1);
    entries.emplace_sorted_at(at, name, std::in_place_type<T>, v);
  }
}

void throwable_buffer_reader::read_array_field(section_entries& entries, section_entries::size_type at,
                                               section_entries::padded_name name, std::uint8_t type,
                                               std::size_t depth) {
  const auto it = entries.emplace_sorted_at(at, name, std::in_place_type<array_entry>);
  try {
    load_storage_array_entry(it->second, type, depth);
  } catch (...) {
    entries.erase(it);
    throw;
  }
}

template <class T>
void throwable_buffer_reader::read_ae(storage_entry& out, std::size_t depth) {
  take_level(depth);
  const std::uint64_t count = read_varint(depth + 1);
  if (count > m_count / min_element_size<T>()) fail("Size sanity check failed");
  if constexpr (std::is_same<T, section>::value) {
    if (count > m_object_limit - m_objects) fail("Too many objects");
    m_objects += static_cast<std::size_t>(count);
  } else if constexpr (std::is_same<T, std::string>::value) {
    if (count > m_string_limit - m_strings) fail("Too many strings");
    m_strings += static_cast<std::size_t>(count);
  }

  constexpr std::size_t tag = std::is_same<T, section>::value         ? array_entry::section_tag
                              : std::is_same<T, std::uint64_t>::value ? 1
                              : std::is_same<T, std::uint32_t>::value ? 2
                              : std::is_same<T, std::uint16_t>::value ? 3
                              : std::is_same<T, std::uint8_t>::value  ? 4
                              : std::is_same<T, std::int64_t>::value  ? 5
                              : std::is_same<T, std::int32_t>::value  ? 6
                              : std::is_same<T, std::int16_t>::value  ? 7
                              : std::is_same<T, std::int8_t>::value   ? 8
                              : std::is_same<T, double>::value        ? 9
                              : std::is_same<T, bool>::value          ? 10
                              : std::is_same<T, std::string>::value   ? 11
                                                                      : 13;
  auto& arr = std::get<tag>(out.base().template emplace<array_entry>(std::in_place_index<tag>).base());
  arr.m_elements.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    if constexpr (std::is_same<T, bool>::value) {
      bool v = false;
      read_value(v, depth + 1);
      arr.m_elements.push_back(v);
    } else {
      // Read in place: elements are not moved after they are read.
      read_value(arr.m_elements.emplace_back(), depth + 1);
    }
  }
  arr.m_cursor = arr.m_elements.end();
}

void throwable_buffer_reader::load_storage_array_entry(storage_entry& out, std::uint8_t type, std::size_t depth) {
  take_level(depth);
  const std::uint8_t kind = type & static_cast<std::uint8_t>(~SERIALIZE_FLAG_ARRAY);
  const std::size_t d = depth + 1;
  switch (kind) {
    case SERIALIZE_TYPE_INT64:
      return read_ae<std::int64_t>(out, d);
    case SERIALIZE_TYPE_INT32:
      return read_ae<std::int32_t>(out, d);
    case SERIALIZE_TYPE_INT16:
      return read_ae<std::int16_t>(out, d);
    case SERIALIZE_TYPE_INT8:
      return read_ae<std::int8_t>(out, d);
    case SERIALIZE_TYPE_UINT64:
      return read_ae<std::uint64_t>(out, d);
    case SERIALIZE_TYPE_UINT32:
      return read_ae<std::uint32_t>(out, d);
    case SERIALIZE_TYPE_UINT16:
      return read_ae<std::uint16_t>(out, d);
    case SERIALIZE_TYPE_UINT8:
      return read_ae<std::uint8_t>(out, d);
    case SERIALIZE_TYPE_DOUBLE:
      return read_ae<double>(out, d);
    case SERIALIZE_TYPE_STRING:
      return read_ae<std::string>(out, d);
    case SERIALIZE_TYPE_BOOL:
      return read_ae<bool>(out, d);
    case SERIALIZE_TYPE_OBJECT:
      return read_ae<section>(out, d);
    case SERIALIZE_TYPE_ARRAY:
      return read_ae<array_entry>(out, d);
    default:
      fail(std::string("unknown entry_type code = ") + static_cast<char>(kind));
  }
}

void throwable_buffer_reader::load_storage_entry(section_entries& entries, section_entries::size_type at,
                                                 section_entries::padded_name name, std::size_t depth) {
  take_level(depth);
  std::uint8_t type = 0;
  read_pod(type, depth + 1);
  const std::size_t d = depth + 1;
  if (type & SERIALIZE_FLAG_ARRAY) return read_array_field(entries, at, name, type, d);
  switch (type) {
    case SERIALIZE_TYPE_INT64:
      return read_se<std::int64_t>(entries, at, name, d);
    case SERIALIZE_TYPE_INT32:
      return read_se<std::int32_t>(entries, at, name, d);
    case SERIALIZE_TYPE_INT16:
      return read_se<std::int16_t>(entries, at, name, d);
    case SERIALIZE_TYPE_INT8:
      return read_se<std::int8_t>(entries, at, name, d);
    case SERIALIZE_TYPE_UINT64:
      return read_se<std::uint64_t>(entries, at, name, d);
    case SERIALIZE_TYPE_UINT32:
      return read_se<std::uint32_t>(entries, at, name, d);
    case SERIALIZE_TYPE_UINT16:
      return read_se<std::uint16_t>(entries, at, name, d);
    case SERIALIZE_TYPE_UINT8:
      return read_se<std::uint8_t>(entries, at, name, d);
    case SERIALIZE_TYPE_DOUBLE:
      return read_se<double>(entries, at, name, d);
    case SERIALIZE_TYPE_STRING:
      return read_se<std::string>(entries, at, name, d);
    case SERIALIZE_TYPE_BOOL:
      return read_se<bool>(entries, at, name, d);
    case SERIALIZE_TYPE_OBJECT:
      return read_se<section>(entries, at, name, d);
    case SERIALIZE_TYPE_ARRAY:
      return read_se<array_entry>(entries, at, name, d);
    default:
      fail(std::string("unknown entry_type code = ") + static_cast<char>(type));
  }
}

void throwable_buffer_reader::read_section(section& sec, std::size_t depth) {
  take_level(depth);
  // The sections read here are new, all but the root, which read() clears.
  auto& entries = sec.m_named_entries;
  // Reading the count took the levels up to depth + 4, the deepest that a name or a fixed-width field below
  // takes: those are read here without a depth check.
  // The cursor is kept in a local while the count, names and fixed-width fields are read, and handed back to the
  // members around every step that reads on its own (strings, sections, arrays). Those only move it towards the
  // end, which stays where it is, so the bytes left are counted from the end instead of a second running value.
  // On a refusal it does not matter where the cursor stands: the reader is done.
  const std::uint8_t* p = m_ptr;
  const std::uint8_t* const end = m_ptr + m_count;
  std::uint64_t count;
  if (depth + 4 < max_depth && p != end && (*p & PORTABLE_RAW_SIZE_MARK_MASK) == PORTABLE_RAW_SIZE_MARK_BYTE) {
    // A one-byte count, the usual one, read as read_varint would without its steps.
    count = *p++ >> 2;
  } else {
    count = read_varint(depth + 1);
    p = m_ptr;
  }
  if (m_field_limit - m_fields < count) fail("Too many object fields");
  m_fields += static_cast<std::size_t>(count);
  // Room for the declared count at once, bounded by what the bytes left can hold (an entry takes at least four)
  // and by a cap: the sections open along one nesting path are all reserved before any of them is checked.
  entries.reserve(std::min<std::uint64_t>(
                      count, std::min<std::size_t>(static_cast<std::size_t>(end - p) / 4, k_max_reserved_entries)),
                  m_pool);
  // The greatest name so far, still in the blob: writers emit names in order, so a new name is nearly always
  // after it, known without reaching into the entries.
  std::string_view last;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The name: a length byte, then the bytes, which stay in the blob until the entry is made.
    if (p == end) short_read(1, 0);
    const std::size_t len = *p;
    if (!len) fail("Section name is missing");
    const std::size_t after_len = static_cast<std::size_t>(end - p) - 1;
    if (after_len < len) short_read(len, after_len);
    const std::string_view name(reinterpret_cast<const char*>(p + 1), len);
    // The key is copied 15 bytes at once; only near the end of the blob are those bytes not all there.
    section_entries::padded_name key{name.data(), len};
    char tail[section_entries::padded_name::room];
    if (__builtin_expect(after_len < section_entries::padded_name::room, 0)) {
      std::memset(tail, 0, sizeof(tail));
      std::memcpy(tail, name.data(), len);
      key.data = tail;
    }
    p += 1 + len;
    // Where the entry goes: last, but for a name out of order.
    section_entries::size_type at = entries.size();
    if (i == 0 || after(last, name)) {
      last = name;
    } else {
      const auto it = entries.lower_bound(name);
      if (it != entries.end() && it->first == name) fail("duplicate key: " + std::string(name));
      at = static_cast<section_entries::size_type>(it - entries.begin());
    }
    if (p == end) short_read(1, 0);
    const std::uint8_t type = *p;
    if (const std::size_t width = fixed_width(type)) {
      // A fixed-width field: the type byte, then the value.
      const std::size_t after_type = static_cast<std::size_t>(end - p) - 1;
      if (after_type < width) short_read(width, after_type);
      if (type == SERIALIZE_TYPE_BOOL && p[1] > 1) fail(std::string("Invalid bool value ") + static_cast<char>(p[1]));
      entries.emplace_sorted_at(at, key, fixed_field{type, p + 1});
      p += 1 + width;
      continue;
    }
    switch (type) {
      case SERIALIZE_TYPE_OBJECT: {
        // The levels as load_storage_entry would take them: it at depth + 1, the section's own step at depth + 2.
        if (m_objects >= m_object_limit) fail("Too many objects");
        ++m_objects;
        m_ptr = p + 1;
        m_count = static_cast<std::size_t>(end - m_ptr);
        const auto it = entries.emplace_sorted_at(at, key, std::in_place_type<section>);
        try {
          read_section(std::get<section>(it->second.base()), depth + 3);
        } catch (...) {
          entries.erase(it);
          throw;
        }
        p = m_ptr;
        break;
      }
      default:
        m_ptr = p;
        m_count = static_cast<std::size_t>(end - p);
        load_storage_entry(entries, at, key, depth + 1);
        p = m_ptr;
    }
  }
  m_ptr = p;
  m_count = static_cast<std::size_t>(end - p);
}

void throwable_buffer_reader::read(section& sec) {
  sec.m_named_entries.clear();
  recursuion_limitation_guard g(m_recursion_count);
  read_section(sec, m_recursion_count);
}

}  // namespace serialization
}  // namespace tesso
