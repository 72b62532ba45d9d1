#pragma once
// The nodes and values of a portable-storage tree. Everything is owned by
// value by its parent; copies are deep.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tesso {
namespace serialization {

struct section;
struct storage_entry;
struct array_entry;

// One homogeneous array with its read cursor. The cursor belongs to the
// array and is never copied: a copy (or a moved-to array) starts at its end.
template <class T>
struct array_entry_t {
  // One whole bool per element, never a packed bit vector.
  using container_type = std::conditional_t<std::is_same<T, bool>::value, std::deque<bool>, std::vector<T>>;
  using value_type = T;

  array_entry_t() : m_elements(), m_cursor(m_elements.end()) {}
  array_entry_t(const array_entry_t& other) : m_elements(other.m_elements), m_cursor(m_elements.end()) {}
  array_entry_t(array_entry_t&& other) noexcept : m_elements(std::move(other.m_elements)), m_cursor(m_elements.end()) {
    other.m_cursor = other.m_elements.end();
  }
  array_entry_t& operator=(const array_entry_t& other) {
    if (this != &other) {
      m_elements = other.m_elements;
      m_cursor = m_elements.end();
    }
    return *this;
  }
  array_entry_t& operator=(array_entry_t&& other) noexcept {
    if (this != &other) {
      m_elements = std::move(other.m_elements);
      m_cursor = m_elements.end();
      other.m_cursor = other.m_elements.end();
    }
    return *this;
  }

  // Empties the array; the cursor stands at the (empty) start.
  void clear() {
    m_elements.clear();
    m_cursor = m_elements.begin();
  }

  container_type m_elements;
  typename container_type::iterator m_cursor;
};

template <class T>
bool operator==(const array_entry_t<T>& a, const array_entry_t<T>& b) {
  return a.m_elements == b.m_elements;
}
template <class T>
bool operator!=(const array_entry_t<T>& a, const array_entry_t<T>& b) {
  return !(a == b);
}

// std::less<std::string> compares bytes as unsigned chars and puts a prefix
// first, which is the order every walk over a section must follow.
struct section {
  std::map<std::string, storage_entry> m_named_entries;
};

bool operator==(const section& a, const section& b);
inline bool operator!=(const section& a, const section& b) { return !(a == b); }

// Tags 0 and 12 both hold sections; the tree's own insertions make tag 12.
// Tag 13 nests arrays (its vector is the heap indirection).
using array_entry_variant =
    std::variant<array_entry_t<section>, array_entry_t<std::uint64_t>, array_entry_t<std::uint32_t>,
                 array_entry_t<std::uint16_t>, array_entry_t<std::uint8_t>, array_entry_t<std::int64_t>,
                 array_entry_t<std::int32_t>, array_entry_t<std::int16_t>, array_entry_t<std::int8_t>,
                 array_entry_t<double>, array_entry_t<bool>, array_entry_t<std::string>, array_entry_t<section>,
                 array_entry_t<array_entry>>;

struct array_entry : array_entry_variant {
  static constexpr std::size_t section_tag = 12;

  using array_entry_variant::array_entry_variant;
  array_entry() = default;
  // Out of line, like storage_entry's: each is a visit over every alternative.
  array_entry(const array_entry& other);
  array_entry(array_entry&& other) noexcept;
  array_entry& operator=(const array_entry& other);
  array_entry& operator=(array_entry&& other) noexcept;
  ~array_entry();

  array_entry_variant& base() noexcept { return *this; }
  const array_entry_variant& base() const noexcept { return *this; }

  template <class V>
  decltype(auto) apply_visitor(V&& visitor) {
    return std::visit(std::forward<V>(visitor), base());
  }
  template <class V>
  decltype(auto) apply_visitor(V&& visitor) const {
    return std::visit(std::forward<V>(visitor), base());
  }

  // The array of sections under either section tag, or null.
  array_entry_t<section>* sections() noexcept {
    if (index() == 0) return &std::get<0>(base());
    if (index() == section_tag) return &std::get<section_tag>(base());
    return nullptr;
  }
  const array_entry_t<section>* sections() const noexcept { return const_cast<array_entry*>(this)->sections(); }
};

using storage_entry_variant =
    std::variant<std::uint64_t, std::uint32_t, std::uint16_t, std::uint8_t, std::int64_t, std::int32_t, std::int16_t,
                 std::int8_t, double, bool, std::string, section, array_entry>;

struct storage_entry : storage_entry_variant {
  using storage_entry_variant::storage_entry_variant;
  storage_entry() = default;
  // Copies, moves and destruction visit every alternative; compiled once in
  // the library rather than in every unit that holds a tree.
  storage_entry(const storage_entry& other);
  storage_entry(storage_entry&& other) noexcept;
  storage_entry& operator=(const storage_entry& other);
  storage_entry& operator=(storage_entry&& other) noexcept;
  ~storage_entry();

  storage_entry_variant& base() noexcept { return *this; }
  const storage_entry_variant& base() const noexcept { return *this; }

  template <class V>
  decltype(auto) apply_visitor(V&& visitor) {
    return std::visit(std::forward<V>(visitor), base());
  }
  template <class V>
  decltype(auto) apply_visitor(V&& visitor) const {
    return std::visit(std::forward<V>(visitor), base());
  }
};

// True for the value types that a storage_entry can hold.
template <class T>
struct is_storage_value
    : std::integral_constant<bool, std::is_same<T, std::uint64_t>::value || std::is_same<T, std::uint32_t>::value ||
                                       std::is_same<T, std::uint16_t>::value || std::is_same<T, std::uint8_t>::value ||
                                       std::is_same<T, std::int64_t>::value || std::is_same<T, std::int32_t>::value ||
                                       std::is_same<T, std::int16_t>::value || std::is_same<T, std::int8_t>::value ||
                                       std::is_same<T, double>::value || std::is_same<T, bool>::value ||
                                       std::is_same<T, std::string>::value || std::is_same<T, section>::value ||
                                       std::is_same<T, array_entry>::value> {};

// Integers in the sense of the conversion rules: bool is not one.
template <class T>
struct is_storage_integer : std::integral_constant<bool, std::is_integral<T>::value && !std::is_same<T, bool>::value> {
};

}  // namespace serialization
}  // namespace tesso
