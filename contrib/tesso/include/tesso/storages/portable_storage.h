/*
 * Callers either fill the tree with typed calls and write it out as binary or JSON, or load one of
 * those forms and read typed values back. The public templates only pass the name of their log
 * category to private counterparts ending in _in, which hold the logic. Everything hangs below one
 * root section owned by the storage, and sections, entries and arrays are handed out as raw
 * pointers into that tree. An array is read by one get-first call and then get-next calls; its
 * cursor lives in the array itself, so two interleaved walks over one array disturb each other.
 */
#pragma once
// The portable storage: one in-memory tree of named, typed values through
// which every P2P body, binary RPC body and JSON body passes.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "tesso/span.h"
#include "tesso/storages/portable_storage_base.h"
#include "tesso/storages/portable_storage_log.h"
#include "tesso/storages/portable_storage_type_names.h"
#include "tesso/storages/portable_storage_val_converters.h"

namespace tesso {
// The class below names these two only as reference parameters, so declarations are enough.
class byte_stream;
class byte_slice;

namespace serialization {

using harray = array_entry*;

class portable_storage {
 public:
  using hsection = section*;
  using harray = serialization::harray;

  // Caps applied while a binary blob is read; the root is not an object.
  struct limits_t {
    std::size_t object_limit;  // sections below the root
    std::size_t field_limit;   // declared entry counts of all sections, root included
    std::size_t string_limit;  // string values and string array elements
  };

  // The declared destructor below suppresses the implicit move operations, so moving a storage
  // falls back on the copy ones.
  portable_storage() = default;
  virtual ~portable_storage();

  // Lower-level access: a null section is a failure here, not the root.
  storage_entry* find_storage_entry(const std::string& name, hsection section);
  // An entry that already has this name is returned unchanged and the new value is not stored;
  // set_value is the call that overwrites.
  template <class T, class Cat = log_category::default_category>
  storage_entry* insert_new_entry_get_storage_entry(const std::string& name, hsection section, T&& value) {
    return insert_new_entry_in<T>(Cat::name, name, section, std::forward<T>(value));
  }
  section* insert_new_section(const std::string& name, hsection section);

  // A null section stands for the root in everything below. `Cat` names the
  // log category of failures.
  section* open_section(const std::string& name, hsection section, bool create_if_notexist = false);
  template <class T, class Cat = log_category::default_category>
  bool set_value(const std::string& name, T&& value, hsection section) {
    return set_value_in<T>(Cat::name, name, std::forward<T>(value), section);
  }
  // Overload resolution prefers this non-template for a storage_entry target when no template
  // arguments are spelled out, which is why kv_unserialize calls it plainly for that type.
  bool get_value(const std::string& name, storage_entry& value, hsection section);
  // Converts the stored value into the caller's type; refusals throw.
  template <class T, class Cat = log_category::default_category>
  bool get_value(const std::string& name, T& value, hsection section) {
    return get_value_in<T>(Cat::name, name, value, section);
  }

  // Arrays. A get-first places the array's cursor; get-next walks on.
  template <class T, class Cat = log_category::default_category>
  harray insert_first_value(const std::string& name, T&& value, hsection section) {
    return insert_first_value_in<T>(Cat::name, name, std::forward<T>(value), section);
  }
  template <class T, class Cat = log_category::default_category>
  bool insert_next_value(harray array, T&& value) {
    return insert_next_value_in<T>(Cat::name, array, std::forward<T>(value));
  }
  template <class T, class Cat = log_category::default_category>
  harray get_first_value(const std::string& name, T& target, hsection section) {
    return get_first_value_in<T>(Cat::name, name, target, section);
  }
  template <class T, class Cat = log_category::default_category>
  bool get_next_value(harray array, T& target) {
    return get_next_value_in<T>(Cat::name, array, target);
  }

  // Arrays of sections need their own calls, because the value versions refuse section at compile
  // time. Here `child` is a reference to a section pointer, not a value to convert.
  harray insert_first_section(const std::string& name, hsection& child, hsection parent);
  bool insert_next_section(harray array, hsection& child);
  harray get_first_section(const std::string& name, hsection& child, hsection parent);
  bool get_next_section(harray array, hsection& child);

  // Binary form.
  bool store_to_binary(byte_stream& target);
  bool store_to_binary(byte_slice& target, std::size_t initial_buffer_size = 8192);
  bool load_from_binary(const span<const std::uint8_t> source, const limits_t* limits = nullptr);

  // JSON text form. The load adds to what the tree holds.
  bool dump_as_json(std::string& target, std::size_t indent = 0, bool insert_newlines = true);
  bool load_from_json(const std::string& source);

  section& root() noexcept { return m_root_section; }
  const section& root() const noexcept { return m_root_section; }

 private:
  template <class T>
  static array_entry_t<T>& reset_array_of(storage_entry& entry);

  // The accessors above with the category as a value, so that each value
  // type compiles once for every category.
  template <class T>
  storage_entry* insert_new_entry_in(const char* cat, const std::string& name, hsection section, T&& value);
  template <class T>
  bool set_value_in(const char* cat, const std::string& name, T&& value, hsection section);
  template <class T>
  bool get_value_in(const char* cat, const std::string& name, T& value, hsection section);
  template <class T>
  harray insert_first_value_in(const char* cat, const std::string& name, T&& value, hsection section);
  template <class T>
  bool insert_next_value_in(const char* cat, harray array, T&& value);
  template <class T>
  harray get_first_value_in(const char* cat, const std::string& name, T& target, hsection section);
  template <class T>
  bool get_next_value_in(const char* cat, harray array, T& target);

  // Held by value, so a pointer to the root is good only as long as this storage object exists.
  section m_root_section;
};

// Limits for every P2P body, and for the responses of binary RPC client calls.
inline constexpr portable_storage::limits_t default_levin_limits{8192, 16384, 16384};
// Allows 24 times the objects and 12 times the fields and strings of the levin limits;
// invoke_http_bin applies it to answers.
inline constexpr portable_storage::limits_t default_http_bin_limits{196608, 196608, 196608};

// Null means a null section or an empty name. Otherwise the result points at the entry now under
// that name, and the pointer does not tell whether the value was inserted or an older one was
// kept.
template <class T>
storage_entry* portable_storage::insert_new_entry_in(const char* cat, const std::string& name, hsection sec,
                                                     T&& value) {
  using V = std::decay_t<T>;
  static_assert(is_storage_value<V>::value || std::is_same<V, storage_entry>::value, "not a storage value");
  TESSO_STORAGE_GUARD_BEGIN
  if (!sec || name.empty()) return nullptr;
  if constexpr (std::is_same<V, storage_entry>::value) {
    return &sec->m_named_entries.try_emplace(name, std::forward<T>(value)).first->second;
  } else {
    // Naming the alternative stores exactly V; the variant's own conversion rules get no chance to
    // pick another type.
    return &sec->m_named_entries.try_emplace(name, std::in_place_type<V>, std::forward<T>(value)).first->second;
  }
  TESSO_STORAGE_GUARD_END(cat, "portable_storage::insert_new_entry_get_storage_entry", nullptr)
}

// Sets the name to the value whatever type it held before. If it holds a uint64_t 5 and a
// std::string "a" arrives, get_if finds no string and the entry is emplaced as one; a later "b" is
// then assigned in place. Each path forwards `value` once, so it is never used after a move.
template <class T>
bool portable_storage::set_value_in(const char* cat, const std::string& name, T&& value, hsection sec) {
  using V = std::decay_t<T>;
  static_assert(is_storage_value<V>::value || std::is_same<V, storage_entry>::value, "not a storage value");
  TESSO_STORAGE_GUARD_BEGIN
  if (!sec) sec = &m_root_section;
  storage_entry* entry = find_storage_entry(name, sec);
  // An empty name that matches nothing ends as false here, because the insert refuses empty names.
  if (!entry) return insert_new_entry_in<T>(cat, name, sec, std::forward<T>(value)) != nullptr;
  if constexpr (std::is_same<V, storage_entry>::value) {
    *entry = std::forward<T>(value);
  } else if (V* same = std::get_if<V>(&entry->base())) {
    *same = std::forward<T>(value);
  } else {
    // Destroys the old alternative. If that was an array, an harray taken from this entry earlier
    // must not be used again.
    entry->template emplace<V>(std::forward<T>(value));
  }
  return true;
  TESSO_STORAGE_GUARD_END(cat, "portable_storage::template<>set_value", false)
}

// No guard wraps this read, unlike the writes, so an exception from a refused conversion reaches
// the caller. An absent name is an ordinary false.
template <class T>
bool portable_storage::get_value_in(const char* cat, const std::string& name, T& value, hsection sec) {
  // The root has to be substituted before the lookup, since find_storage_entry counts a null
  // section as a failure.
  if (!sec) sec = &m_root_section;
  storage_entry* entry = find_storage_entry(name, sec);
  if (!entry) return false;
  // The reader is chosen by the stored type and writes through the reference to `value`. The true
  // below therefore means found and converted, not that the stored type was T.
  entry->apply_visitor(detail::value_reader<T>{value, cat});
  return true;
}

// Leaves the entry holding an empty array of T, whatever it held before. Two nested variants have
// to agree: the entry must hold an array_entry, and that must hold an array_entry_t<T>.
template <class T>
array_entry_t<T>& portable_storage::reset_array_of(storage_entry& entry) {
  array_entry* arr = std::get_if<array_entry>(&entry.base());
  if (!arr) arr = &entry.emplace<array_entry>(std::in_place_type<array_entry_t<T>>);
  array_entry_t<T>* typed = std::get_if<array_entry_t<T>>(&arr->base());
  // Reached with null only when the entry already held an array of another element type; an
  // array_entry emplaced just above already has the right one.
  if (!typed) typed = &arr->emplace<array_entry_t<T>>();
  // Matters when the type already matched and nothing was emplaced: inserting 3 as first value
  // over {1, 2} must give {3}, not {1, 2, 3}.
  typed->clear();
  return *typed;
}

// Starts the array afresh, so calling it twice for one name drops the elements of the first round.
// Further elements go through insert_next_value with the returned handle.
template <class T>
harray portable_storage::insert_first_value_in(const char* cat, const std::string& name, T&& value, hsection sec) {
  using V = std::decay_t<T>;
  static_assert(is_storage_value<V>::value && !std::is_same<V, section>::value && !std::is_same<V, array_entry>::value,
                "arrays of values only; sections have their own operations");
  TESSO_STORAGE_GUARD_BEGIN
  if (!sec) sec = &m_root_section;
  storage_entry* entry = find_storage_entry(name, sec);
  if (!entry) {
    // The new entry is created with the final element type, so reset_array_of only has to clear
    // it. The insert returns null for an empty name.
    entry = insert_new_entry_in<array_entry>(cat, name, sec, array_entry(std::in_place_type<array_entry_t<V>>));
    if (!entry) return nullptr;
  }
  array_entry_t<V>& arr = reset_array_of<V>(*entry);
  arr.m_elements.push_back(std::forward<T>(value));
  // The handle addresses the array_entry inside the tree entry, not its elements, so it stays good
  // while m_elements grows.
  return &std::get<array_entry>(entry->base());
  TESSO_STORAGE_GUARD_END(cat, "portable_storage::insert_first_value", nullptr)
}

template <class T>
bool portable_storage::insert_next_value_in(const char* cat, harray array, T&& value) {
  using V = std::decay_t<T>;
  static_assert(is_storage_value<V>::value && !std::is_same<V, section>::value && !std::is_same<V, array_entry>::value,
                "arrays of values only; sections have their own operations");
  TESSO_STORAGE_GUARD_BEGIN
  if (!array) return false;
  // Writing converts nothing: the element type must equal the one the array was begun with. An
  // array begun with uint32_t refuses a uint64_t, logs it, returns false and keeps its elements as
  // they were.
  array_entry_t<V>* arr = std::get_if<array_entry_t<V>>(&array->base());
  if (!arr) {
    log_storage_error(cat, "unexpected type in insert_next_value: " + type_name_of<array_entry_t<V>>());
    return false;
  }
  arr->m_elements.push_back(std::forward<T>(value));
  return true;
  TESSO_STORAGE_GUARD_END(cat, "portable_storage::insert_next_value", false)
}

// Null covers a missing name, a value that is not an array and a reader that finds no first
// element. A single stored value is not treated as an array of one.
template <class T>
harray portable_storage::get_first_value_in(const char* cat, const std::string& name, T& target, hsection sec) {
  if (!sec) sec = &m_root_section;
  storage_entry* entry = find_storage_entry(name, sec);
  if (!entry) return nullptr;
  array_entry* arr = std::get_if<array_entry>(&entry->base());
  if (!arr) return nullptr;
  if (!arr->apply_visitor(detail::first_value_reader<T>{target, cat})) return nullptr;
  return arr;
}

// Unlike insert_next_value, this does not require T to be the stored element type, because the
// reader visits whichever array is there. A false result ends loops such as the one in
// unserialize_stl_container_t_val.
template <class T>
bool portable_storage::get_next_value_in(const char* cat, harray array, T& target) {
  if (!array) return false;
  return array->apply_visitor(detail::next_value_reader<T>{target, cat});
}

// The typed accessors of every base value type are compiled once, in the
// library: every unit that reads or writes a message would otherwise
// instantiate each of them, with a variant visit apiece.
#define TESSO_STORAGE_ACCESSORS(how, T)                                                                           \
  how template bool portable_storage::set_value_in<T>(const char*, const std::string&, T&&, hsection);            \
  how template bool portable_storage::get_value_in<T>(const char*, const std::string&, T&, hsection);             \
  how template harray portable_storage::insert_first_value_in<T>(const char*, const std::string&, T&&, hsection); \
  how template bool portable_storage::insert_next_value_in<T>(const char*, harray, T&&);                          \
  how template harray portable_storage::get_first_value_in<T>(const char*, const std::string&, T&, hsection);     \
  how template bool portable_storage::get_next_value_in<T>(const char*, harray, T&);
// `how` is put before every instantiation: extern only declares them, while an empty argument
// would define them, so one list can serve both uses.
#define TESSO_STORAGE_ACCESSORS_ALL(how)      \
  TESSO_STORAGE_ACCESSORS(how, std::uint64_t) \
  TESSO_STORAGE_ACCESSORS(how, std::uint32_t) \
  TESSO_STORAGE_ACCESSORS(how, std::uint16_t) \
  TESSO_STORAGE_ACCESSORS(how, std::uint8_t)  \
  TESSO_STORAGE_ACCESSORS(how, std::int64_t)  \
  TESSO_STORAGE_ACCESSORS(how, std::int32_t)  \
  TESSO_STORAGE_ACCESSORS(how, std::int16_t)  \
  TESSO_STORAGE_ACCESSORS(how, std::int8_t)   \
  TESSO_STORAGE_ACCESSORS(how, double)        \
  TESSO_STORAGE_ACCESSORS(how, bool)          \
  TESSO_STORAGE_ACCESSORS(how, std::string)

// Covers T as a plain type, which is what rvalue arguments deduce. An lvalue std::string deduces
// std::string&, a different specialisation that is compiled in the calling unit, as are those for
// storage_entry and insert_new_entry_in.
TESSO_STORAGE_ACCESSORS_ALL(extern)

}  // namespace serialization
}  // namespace tesso
