#include "storages/portable_storage_from_bin.h"

#include <cstring>
#include <limits>

#include "storages/portable_storage_bin_utils.h"

namespace tesso {
namespace serialization {

namespace {
constexpr const char* k_category = log_category::serialization::name;

[[noreturn]] void fail(const std::string& message) { throw_storage_error(k_category, message); }

// The fewest input bytes one array element can take; bounds every count
// before its elements are reserved.
template <class T>
constexpr std::size_t min_element_size() {
  if constexpr (std::is_same<T, std::string>::value) return 2;
  else if constexpr (std::is_same<T, section>::value || std::is_same<T, array_entry>::value) return 1;
  else return sizeof(T);
}
}  // namespace

using guard = throwable_buffer_reader::recursuion_limitation_guard;

throwable_buffer_reader::recursuion_limitation_guard::recursuion_limitation_guard(std::size_t& counter)
    : m_counter_ref(counter) {
  ++m_counter_ref;
  if (m_counter_ref >= max_depth)
    fail("Wrong blob data in portable storage: recursion limitation (" + std::to_string(max_depth) + ") exceeded");
}

throwable_buffer_reader::recursuion_limitation_guard::~recursuion_limitation_guard() noexcept {
  if (m_counter_ref == 0) {
    log_storage_error(k_category, "Internal error: m_counter_ref == 0 while ~recursuion_limitation_guard()");
    return;
  }
  --m_counter_ref;
}

throwable_buffer_reader::throwable_buffer_reader(const void* ptr, std::size_t sz)
    : m_ptr(static_cast<const std::uint8_t*>(ptr)),
      m_count(sz),
      m_object_limit(std::numeric_limits<std::size_t>::max()),
      m_field_limit(std::numeric_limits<std::size_t>::max()),
      m_string_limit(std::numeric_limits<std::size_t>::max()) {
  if (!ptr || !sz) throw std::runtime_error("throwable_buffer_reader: sz==0");
}

void throwable_buffer_reader::set_limits(const portable_storage::limits_t& limits) {
  m_object_limit = limits.object_limit;
  m_field_limit = limits.field_limit;
  m_string_limit = limits.string_limit;
}

void throwable_buffer_reader::read(void* target, std::size_t count) {
  guard g(m_recursion_count);
  if (m_count < count)
    fail(" attempt to read " + std::to_string(count) + " bytes from buffer with " + std::to_string(m_count) +
         " bytes remained");
  std::memcpy(target, m_ptr, count);
  m_ptr += count;
  m_count -= count;
}

template <class T>
void throwable_buffer_reader::read(T& pod) {
  static_assert(std::is_arithmetic<T>::value && !std::is_same<T, bool>::value, "fixed-width values only");
  guard g(m_recursion_count);
  read(&pod, sizeof(pod));
}

void throwable_buffer_reader::read(bool& v) {
  guard g(m_recursion_count);
  std::uint8_t b = 0;
  read(&b, 1);
  if (b > 1) fail(std::string("Invalid bool value ") + static_cast<char>(b));
  v = b == 1;
}

void throwable_buffer_reader::read(std::string& s) {
  guard g(m_recursion_count);
  const std::uint64_t len = read_varint();
  if (len > max_string_len) fail("to big string len value in storage: " + std::to_string(len));
  if (len > m_count)
    fail("string len count value " + std::to_string(len) + " goes out of remain storage len " +
         std::to_string(m_count));
  s.assign(reinterpret_cast<const char*>(m_ptr), static_cast<std::size_t>(len));
  m_ptr += len;
  m_count -= static_cast<std::size_t>(len);
}

void throwable_buffer_reader::read(array_entry&) {
  guard g(m_recursion_count);
  fail("Reading array entry is not supported");
}

template <class T>
T throwable_buffer_reader::read() {
  guard g(m_recursion_count);
  T v{};
  read(v);
  return v;
}

std::uint64_t throwable_buffer_reader::read_varint() {
  guard g(m_recursion_count);
  if (!m_count) fail("empty buff, expected place for varint");
  switch (*m_ptr & PORTABLE_RAW_SIZE_MARK_MASK) {
    case PORTABLE_RAW_SIZE_MARK_BYTE: return read<std::uint8_t>() >> 2;
    case PORTABLE_RAW_SIZE_MARK_WORD: return read<std::uint16_t>() >> 2;
    case PORTABLE_RAW_SIZE_MARK_DWORD: return read<std::uint32_t>() >> 2;
    default: return read<std::uint64_t>() >> 2;
  }
}

void throwable_buffer_reader::read_sec_name(std::string& name) {
  guard g(m_recursion_count);
  std::uint8_t len = 0;
  read(len);
  if (!len) fail("Section name is missing");
  name.resize(len);
  read(&name[0], len);
}

template <class T>
storage_entry throwable_buffer_reader::read_se() {
  guard g(m_recursion_count);
  if constexpr (std::is_same<T, std::string>::value) {
    if (m_strings >= m_string_limit) fail("Too many strings");
    ++m_strings;
    return storage_entry(std::in_place_type<std::string>, read<std::string>());
  } else if constexpr (std::is_same<T, section>::value) {
    if (m_objects >= m_object_limit) fail("Too many objects");
    ++m_objects;
    storage_entry entry(std::in_place_type<section>);
    read(std::get<section>(entry.base()));
    return entry;
  } else if constexpr (std::is_same<T, array_entry>::value) {
    std::uint8_t type = 0;
    read(type);
    if (!(type & SERIALIZE_FLAG_ARRAY)) fail("wrong type sequenses");
    return load_storage_array_entry(type);
  } else {
    T v{};
    read(v);
    return storage_entry(std::in_place_type<T>, v);
  }
}

template <>
section throwable_buffer_reader::read<section>() {
  guard g(m_recursion_count);
  section s;
  read(s);
  return s;
}

template <>
array_entry throwable_buffer_reader::read<array_entry>() {
  guard g(m_recursion_count);
  array_entry ae;
  read(ae);
  return ae;
}

template <class T>
storage_entry throwable_buffer_reader::read_ae() {
  guard g(m_recursion_count);
  const std::uint64_t count = read_varint();
  if (count > m_count / min_element_size<T>()) fail("Size sanity check failed");
  if constexpr (std::is_same<T, section>::value) {
    if (count > m_object_limit - m_objects) fail("Too many objects");
    m_objects += static_cast<std::size_t>(count);
  } else if constexpr (std::is_same<T, std::string>::value) {
    if (count > m_string_limit - m_strings) fail("Too many strings");
    m_strings += static_cast<std::size_t>(count);
  }

  constexpr std::size_t tag = std::is_same<T, section>::value ? array_entry::section_tag
                                                               : std::is_same<T, std::uint64_t>::value ? 1
                                                               : std::is_same<T, std::uint32_t>::value ? 2
                                                               : std::is_same<T, std::uint16_t>::value ? 3
                                                               : std::is_same<T, std::uint8_t>::value ? 4
                                                               : std::is_same<T, std::int64_t>::value ? 5
                                                               : std::is_same<T, std::int32_t>::value ? 6
                                                               : std::is_same<T, std::int16_t>::value ? 7
                                                               : std::is_same<T, std::int8_t>::value ? 8
                                                               : std::is_same<T, double>::value ? 9
                                                               : std::is_same<T, bool>::value ? 10
                                                               : std::is_same<T, std::string>::value ? 11
                                                                                                     : 13;
  storage_entry entry(std::in_place_type<array_entry>, std::in_place_index<tag>);
  auto& arr = std::get<tag>(std::get<array_entry>(entry.base()).base());
  if constexpr (!std::is_same<T, bool>::value) arr.m_elements.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) arr.m_elements.push_back(read<T>());
  arr.m_cursor = arr.m_elements.end();
  return entry;
}

storage_entry throwable_buffer_reader::load_storage_array_entry(std::uint8_t type) {
  guard g(m_recursion_count);
  const std::uint8_t kind = type & static_cast<std::uint8_t>(~SERIALIZE_FLAG_ARRAY);
  switch (kind) {
    case SERIALIZE_TYPE_INT64: return read_ae<std::int64_t>();
    case SERIALIZE_TYPE_INT32: return read_ae<std::int32_t>();
    case SERIALIZE_TYPE_INT16: return read_ae<std::int16_t>();
    case SERIALIZE_TYPE_INT8: return read_ae<std::int8_t>();
    case SERIALIZE_TYPE_UINT64: return read_ae<std::uint64_t>();
    case SERIALIZE_TYPE_UINT32: return read_ae<std::uint32_t>();
    case SERIALIZE_TYPE_UINT16: return read_ae<std::uint16_t>();
    case SERIALIZE_TYPE_UINT8: return read_ae<std::uint8_t>();
    case SERIALIZE_TYPE_DOUBLE: return read_ae<double>();
    case SERIALIZE_TYPE_STRING: return read_ae<std::string>();
    case SERIALIZE_TYPE_BOOL: return read_ae<bool>();
    case SERIALIZE_TYPE_OBJECT: return read_ae<section>();
    case SERIALIZE_TYPE_ARRAY: return read_ae<array_entry>();
    default: fail(std::string("unknown entry_type code = ") + static_cast<char>(kind));
  }
}

storage_entry throwable_buffer_reader::load_storage_entry() {
  guard g(m_recursion_count);
  std::uint8_t type = 0;
  read(type);
  if (type & SERIALIZE_FLAG_ARRAY) return load_storage_array_entry(type);
  switch (type) {
    case SERIALIZE_TYPE_INT64: return read_se<std::int64_t>();
    case SERIALIZE_TYPE_INT32: return read_se<std::int32_t>();
    case SERIALIZE_TYPE_INT16: return read_se<std::int16_t>();
    case SERIALIZE_TYPE_INT8: return read_se<std::int8_t>();
    case SERIALIZE_TYPE_UINT64: return read_se<std::uint64_t>();
    case SERIALIZE_TYPE_UINT32: return read_se<std::uint32_t>();
    case SERIALIZE_TYPE_UINT16: return read_se<std::uint16_t>();
    case SERIALIZE_TYPE_UINT8: return read_se<std::uint8_t>();
    case SERIALIZE_TYPE_DOUBLE: return read_se<double>();
    case SERIALIZE_TYPE_STRING: return read_se<std::string>();
    case SERIALIZE_TYPE_BOOL: return read_se<bool>();
    case SERIALIZE_TYPE_OBJECT: return read_se<section>();
    case SERIALIZE_TYPE_ARRAY: return read_se<array_entry>();
    default: fail(std::string("unknown entry_type code = ") + static_cast<char>(type));
  }
}

void throwable_buffer_reader::read(section& sec) {
  guard g(m_recursion_count);
  sec.m_named_entries.clear();
  const std::uint64_t count = read_varint();
  if (m_field_limit - m_fields < count) fail("Too many object fields");
  m_fields += static_cast<std::size_t>(count);
  std::string name;
  for (std::uint64_t i = 0; i < count; ++i) {
    read_sec_name(name);
    auto hint = sec.m_named_entries.lower_bound(name);
    if (hint != sec.m_named_entries.end() && hint->first == name) fail("duplicate key: " + name);
    sec.m_named_entries.emplace_hint(hint, name, load_storage_entry());
  }
}

}  // namespace serialization
}  // namespace tesso
