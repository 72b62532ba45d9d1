#include "storages/portable_storage.h"

#include <cstring>
#include <sstream>
#include <locale>
#include <type_traits>

#include "byte_slice.h"
#include "byte_stream.h"
#include "storages/portable_storage_bin_utils.h"
#include "storages/portable_storage_from_bin.h"
#include "storages/portable_storage_from_json.h"
#include "storages/portable_storage_to_bin.h"
#include "storages/portable_storage_to_json.h"

namespace tesso {
namespace serialization {

namespace {
constexpr const char* k_category = log_category::serialization::name;
}

portable_storage::~portable_storage() = default;

storage_entry* portable_storage::find_storage_entry(const std::string& name, hsection sec) {
  if (!sec) return nullptr;
  auto it = sec->m_named_entries.find(name);
  return it == sec->m_named_entries.end() ? nullptr : &it->second;
}

section* portable_storage::insert_new_section(const std::string& name, hsection sec) {
  TESSO_STORAGE_GUARD_BEGIN
  storage_entry* entry = insert_new_entry_get_storage_entry(name, sec, section());
  if (!entry) return nullptr;
  return &std::get<section>(entry->base());
  TESSO_STORAGE_GUARD_END(k_category, "portable_storage::insert_new_section", nullptr)
}

section* portable_storage::open_section(const std::string& name, hsection sec, bool create_if_notexist) {
  TESSO_STORAGE_GUARD_BEGIN
  if (!sec) sec = &m_root_section;
  storage_entry* entry = find_storage_entry(name, sec);
  if (!entry) return create_if_notexist ? insert_new_section(name, sec) : nullptr;
  if (section* child = std::get_if<section>(&entry->base())) return child;
  if (!create_if_notexist) return nullptr;
  return &entry->emplace<section>();
  TESSO_STORAGE_GUARD_END(k_category, "portable_storage::open_section", nullptr)
}

bool portable_storage::get_value(const std::string& name, storage_entry& value, hsection sec) {
  if (!sec) sec = &m_root_section;
  storage_entry* entry = find_storage_entry(name, sec);
  if (!entry) return false;
  value = *entry;
  return true;
}

harray portable_storage::insert_first_section(const std::string& name, hsection& child, hsection parent) {
  TESSO_STORAGE_GUARD_BEGIN
  if (!parent) parent = &m_root_section;
  storage_entry* entry = find_storage_entry(name, parent);
  if (!entry) {
    entry =
        insert_new_entry_get_storage_entry(name, parent, array_entry(std::in_place_index<array_entry::section_tag>));
    if (!entry) return nullptr;
  }
  array_entry* arr = std::get_if<array_entry>(&entry->base());
  if (!arr) arr = &entry->emplace<array_entry>(std::in_place_index<array_entry::section_tag>);
  array_entry_t<section>* sections = arr->sections();
  if (!sections) sections = &arr->emplace<array_entry::section_tag>();
  sections->clear();
  sections->m_elements.emplace_back();
  child = &sections->m_elements.back();
  return arr;
  TESSO_STORAGE_GUARD_END(k_category, "portable_storage::insert_first_section", nullptr)
}

bool portable_storage::insert_next_section(harray array, hsection& child) {
  TESSO_STORAGE_GUARD_BEGIN
  if (!array) return false;
  array_entry_t<section>* sections = array->sections();
  if (!sections) {
    const std::string held =
        array->apply_visitor([](const auto& a) { return type_name_of<std::decay_t<decltype(a)>>(); });
    log_storage_error(k_category, "unexpected type(not 'section') in insert_next_section, type: " + held);
    return false;
  }
  sections->m_elements.emplace_back();
  child = &sections->m_elements.back();
  return true;
  TESSO_STORAGE_GUARD_END(k_category, "portable_storage::insert_next_section", false)
}

harray portable_storage::get_first_section(const std::string& name, hsection& child, hsection parent) {
  TESSO_STORAGE_GUARD_BEGIN
  if (!parent) parent = &m_root_section;
  storage_entry* entry = find_storage_entry(name, parent);
  if (!entry) return nullptr;
  array_entry* arr = std::get_if<array_entry>(&entry->base());
  if (!arr) return nullptr;
  array_entry_t<section>* sections = arr->sections();
  if (!sections) return nullptr;
  sections->m_cursor = sections->m_elements.begin();
  if (sections->m_cursor == sections->m_elements.end()) return nullptr;
  child = &*sections->m_cursor++;
  return arr;
  TESSO_STORAGE_GUARD_END(k_category, "portable_storage::get_first_section", nullptr)
}

bool portable_storage::get_next_section(harray array, hsection& child) {
  TESSO_STORAGE_GUARD_BEGIN
  if (!array) return false;
  array_entry_t<section>* sections = array->sections();
  if (!sections) return false;
  if (sections->m_cursor == sections->m_elements.end()) {
    child = nullptr;
    return false;
  }
  child = &*sections->m_cursor++;
  return true;
  TESSO_STORAGE_GUARD_END(k_category, "portable_storage::get_next_section", false)
}

bool portable_storage::store_to_binary(byte_stream& target) {
  TESSO_STORAGE_GUARD_BEGIN
  std::uint8_t header[PORTABLE_STORAGE_HEADER_SIZE];
  std::memcpy(header, &PORTABLE_STORAGE_SIGNATUREA, 4);
  std::memcpy(header + 4, &PORTABLE_STORAGE_SIGNATUREB, 4);
  header[8] = PORTABLE_STORAGE_FORMAT_VER;
  target.write(header, sizeof(header));
  pack_entry_to_buff(target, m_root_section);
  return true;
  TESSO_STORAGE_GUARD_END(k_category, "portable_storage::store_to_binary", false)
}

bool portable_storage::store_to_binary(byte_slice& target, std::size_t initial_buffer_size) {
  TESSO_STORAGE_GUARD_BEGIN
  byte_stream stream;
  if (initial_buffer_size) stream.reserve(initial_buffer_size);
  if (!store_to_binary(stream)) return false;
  target = byte_slice(std::move(stream), false);
  return true;
  TESSO_STORAGE_GUARD_END(k_category, "portable_storage::store_to_binary", false)
}

bool portable_storage::load_from_binary(const span<const std::uint8_t> source, const limits_t* limits) {
  m_root_section.m_named_entries.clear();
  if (source.size() < PORTABLE_STORAGE_HEADER_SIZE) {
    log_storage_error(
        k_category,
        "portable_storage: wrong binary format, packet size = " + std::to_string(source.size()) +
            " less than expected sizeof(storage_block_header)=" + std::to_string(PORTABLE_STORAGE_HEADER_SIZE));
    return false;
  }
  std::uint32_t signature_a = 0, signature_b = 0;
  std::memcpy(&signature_a, source.data(), 4);
  std::memcpy(&signature_b, source.data() + 4, 4);
  if (signature_a != PORTABLE_STORAGE_SIGNATUREA || signature_b != PORTABLE_STORAGE_SIGNATUREB) {
    log_storage_error(k_category, "portable_storage: wrong binary format - signature mismatch");
    return false;
  }
  const std::uint8_t ver = source.data()[8];
  if (ver != PORTABLE_STORAGE_FORMAT_VER) {
    log_storage_error(k_category, std::string("portable_storage: wrong binary format - unknown format ver = ") +
                                      static_cast<char>(ver));
    return false;
  }
  TESSO_STORAGE_GUARD_BEGIN
  throwable_buffer_reader reader(source.data() + PORTABLE_STORAGE_HEADER_SIZE,
                                 source.size() - PORTABLE_STORAGE_HEADER_SIZE);
  if (limits) reader.set_limits(*limits);
  reader.read(m_root_section);
  return true;
  TESSO_STORAGE_GUARD_END(k_category, "portable_storage::load_from_binary", false)
}

bool portable_storage::dump_as_json(std::string& target, std::size_t indent, bool insert_newlines) {
  TESSO_STORAGE_GUARD_BEGIN
  std::stringstream ss;
  ss.imbue(std::locale::classic());
  serialization::dump_as_json(ss, m_root_section, indent, insert_newlines);
  target = std::move(ss).str();
  return true;
  TESSO_STORAGE_GUARD_END(k_category, "portable_storage::dump_as_json", false)
}

bool portable_storage::load_from_json(const std::string& source) {
  TESSO_STORAGE_GUARD_BEGIN
  return json::load_from_json(source, *this);
  TESSO_STORAGE_GUARD_END(k_category, "portable_storage::load_from_json", false)
}

array_entry::array_entry(const array_entry& other) = default;
array_entry::array_entry(array_entry&& other) noexcept = default;
array_entry& array_entry::operator=(const array_entry& other) = default;
array_entry& array_entry::operator=(array_entry&& other) noexcept = default;
array_entry::~array_entry() = default;

storage_entry::storage_entry(const storage_entry& other) = default;
storage_entry::storage_entry(storage_entry&& other) noexcept = default;
storage_entry& storage_entry::operator=(const storage_entry& other) = default;
storage_entry& storage_entry::operator=(storage_entry&& other) noexcept = default;
storage_entry::~storage_entry() = default;

bool operator==(const section& a, const section& b) { return a.m_named_entries == b.m_named_entries; }

TESSO_STORAGE_ACCESSORS_ALL()

}  // namespace serialization
}  // namespace tesso
