#pragma once
// The nodes and values of a portable-storage tree. Everything is owned by
// value by its parent; copies are deep.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tesso {
namespace serialization {

struct section;
struct storage_entry;
struct array_entry;

// The elements of a bool array: one whole bool each, never a packed bit vector, in one block as a vector's
// are. Three words, where a std::deque<bool> took ten, and a tree's entries are as big as its biggest kind.
// Compares equal to any other container of the same bools.
class bool_elements {
 public:
  using value_type = bool;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = bool&;
  using const_reference = const bool&;
  using pointer = bool*;
  using const_pointer = const bool*;
  using iterator = bool*;
  using const_iterator = const bool*;

  bool_elements() noexcept = default;
  bool_elements(std::initializer_list<bool> values) { assign(values.begin(), values.end()); }
  bool_elements(const bool_elements& other) { assign(other.begin(), other.end()); }
  bool_elements(bool_elements&& other) noexcept
      : m_data(std::exchange(other.m_data, nullptr)),
        m_size(std::exchange(other.m_size, 0)),
        m_capacity(std::exchange(other.m_capacity, 0)) {}
  bool_elements& operator=(const bool_elements& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  bool_elements& operator=(bool_elements&& other) noexcept {
    if (this != &other) {
      delete[] m_data;
      m_data = std::exchange(other.m_data, nullptr);
      m_size = std::exchange(other.m_size, 0);
      m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
  }
  ~bool_elements() { delete[] m_data; }

  iterator begin() noexcept { return m_data; }
  iterator end() noexcept { return m_data + m_size; }
  const_iterator begin() const noexcept { return m_data; }
  const_iterator end() const noexcept { return m_data + m_size; }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  bool* data() noexcept { return m_data; }
  const bool* data() const noexcept { return m_data; }
  size_type size() const noexcept { return m_size; }
  size_type capacity() const noexcept { return m_capacity; }
  bool empty() const noexcept { return m_size == 0; }
  bool& operator[](size_type i) noexcept { return m_data[i]; }
  const bool& operator[](size_type i) const noexcept { return m_data[i]; }
  bool& front() noexcept { return m_data[0]; }
  const bool& front() const noexcept { return m_data[0]; }
  bool& back() noexcept { return m_data[m_size - 1]; }
  const bool& back() const noexcept { return m_data[m_size - 1]; }

  void reserve(size_type n) {
    if (n > m_capacity) regrow(n);
  }
  void clear() noexcept { m_size = 0; }
  void pop_back() noexcept { --m_size; }
  void push_back(bool v) { emplace_back(v); }
  bool& emplace_back(bool v = false) {
    if (m_size == m_capacity) regrow(m_capacity ? 2 * m_capacity : 8);
    m_data[m_size] = v;
    return m_data[m_size++];
  }
  template <class It>
  void assign(It first, It last) {
    clear();
    for (; first != last; ++first) push_back(static_cast<bool>(*first));
  }

  friend bool operator==(const bool_elements& a, const bool_elements& b) noexcept {
    return a.m_size == b.m_size && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator!=(const bool_elements& a, const bool_elements& b) noexcept { return !(a == b); }
  template <class C, class = std::enable_if_t<std::is_same<typename C::value_type, bool>::value>>
  friend bool operator==(const bool_elements& a, const C& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  template <class C, class = std::enable_if_t<std::is_same<typename C::value_type, bool>::value>>
  friend bool operator!=(const bool_elements& a, const C& b) {
    return !(a == b);
  }

 private:
  void regrow(size_type n) {
    bool* grown = new bool[n];
    if (m_size) std::memcpy(grown, m_data, m_size);
    delete[] m_data;
    m_data = grown;
    m_capacity = n;
  }

  bool* m_data = nullptr;
  size_type m_size = 0;
  size_type m_capacity = 0;
};

// One homogeneous array with its read cursor. The cursor belongs to the
// array and is never copied: a copy (or a moved-to array) starts at its end.
template <class T>
struct array_entry_t {
  using container_type = std::conditional_t<std::is_same<T, bool>::value, bool_elements, std::vector<T>>;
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

// Names in the order of a section: bytes as unsigned chars, a prefix first
// (std::string's own order). Inline, and a word at a time, because names are
// short and a call to memcmp costs more than the compare.
inline int compare_names(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;
  }
  for (; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The named entries of one section, walked in name order: bytes compared as
// unsigned chars, a prefix first (std::string's own order). The interface is
// the part of std::map's that the tree's users need.
//
// An entry keeps its address until it is erased or its section dies, as a
// map node does: callers hold section and array handles while they add
// siblings. Entries sit in slots of a few blocks and a sorted index of
// pointers gives the order, so a section read with its count known up front
// costs one allocation instead of one per entry. Iterators are pointers into
// the index: any insertion or erasure invalidates them.
class section_entries {
 public:
  using key_type = std::string;
  using mapped_type = storage_entry;
  using value_type = std::pair<const std::string, storage_entry>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;

  template <bool Const>
  class basic_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = section_entries::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;

    basic_iterator() noexcept = default;
    template <bool C = Const, class = std::enable_if_t<C>>
    basic_iterator(const basic_iterator<false>& other) noexcept : m_at(other.m_at) {}

    reference operator*() const noexcept { return **m_at; }
    pointer operator->() const noexcept { return *m_at; }
    reference operator[](difference_type n) const noexcept { return *m_at[n]; }
    basic_iterator& operator++() noexcept { return ++m_at, *this; }
    basic_iterator operator++(int) noexcept { return basic_iterator(m_at++); }
    basic_iterator& operator--() noexcept { return --m_at, *this; }
    basic_iterator operator--(int) noexcept { return basic_iterator(m_at--); }
    basic_iterator& operator+=(difference_type n) noexcept { return m_at += n, *this; }
    basic_iterator& operator-=(difference_type n) noexcept { return m_at -= n, *this; }
    friend basic_iterator operator+(basic_iterator it, difference_type n) noexcept { return it += n; }
    friend basic_iterator operator+(difference_type n, basic_iterator it) noexcept { return it += n; }
    friend basic_iterator operator-(basic_iterator it, difference_type n) noexcept { return it -= n; }
    template <bool C>
    difference_type operator-(const basic_iterator<C>& other) const noexcept {
      return m_at - other.m_at;
    }
    template <bool C>
    bool operator==(const basic_iterator<C>& other) const noexcept {
      return m_at == other.m_at;
    }
    template <bool C>
    bool operator!=(const basic_iterator<C>& other) const noexcept {
      return m_at != other.m_at;
    }
    template <bool C>
    bool operator<(const basic_iterator<C>& other) const noexcept {
      return m_at < other.m_at;
    }

   private:
    friend class section_entries;
    friend class basic_iterator<!Const>;
    explicit basic_iterator(value_type* const* at) noexcept : m_at(at) {}
    value_type* const* m_at = nullptr;
  };
  using iterator = basic_iterator<false>;
  using const_iterator = basic_iterator<true>;

  section_entries() noexcept = default;
  section_entries(const section_entries& other);
  section_entries(section_entries&& other) noexcept { steal(other); }
  section_entries& operator=(const section_entries& other);
  section_entries& operator=(section_entries&& other) noexcept;
  // Entries live in blocks: without one there is nothing to destroy. Sections emptied by their parent's clear()
  // die without a call.
  ~section_entries() {
    if (m_blocks) clear();
  }

  iterator begin() noexcept { return iterator(m_index); }
  iterator end() noexcept { return iterator(m_index + m_size); }
  const_iterator begin() const noexcept { return const_iterator(m_index); }
  const_iterator end() const noexcept { return const_iterator(m_index + m_size); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  bool empty() const noexcept { return m_size == 0; }
  size_type size() const noexcept { return m_size; }
  // Destroys every entry and gives back all memory.
  void clear() noexcept;
  // Block memory for the sections of one tree as it is read, carved from a few large chunks instead of one
  // allocation per section. Each block still belongs to its section alone: a chunk is freed with the last block
  // carved from it, on whichever thread that happens, and the pool only holds on to its current chunk.
  class pool {
   public:
    // `expected` sizes the chunks: about what the tree will take.
    explicit pool(std::size_t expected) noexcept;
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;
    ~pool();

   private:
    friend class section_entries;
    struct chunk;
    // Blocks bigger than this are allocated on their own.
    std::size_t carve_limit() const noexcept { return m_chunk_bytes / 4; }
    // Room for `bytes`, or null for a block better allocated on its own.
    void* carve(std::size_t bytes, chunk*& from);
    void drop() noexcept;
    static void release(chunk* c) noexcept;

    std::size_t m_chunk_bytes;
    chunk* m_chunk = nullptr;
    char* m_next = nullptr;
    char* m_end = nullptr;
    std::size_t m_carved = 0;  // blocks carved from m_chunk
  };

  // Room for `n` entries in all, so that inserting up to that many allocates nothing.
  void reserve(size_type n);
  // The same, the room taken from `from` when it is all new. Inline for a new section whose block fits the
  // pool's current chunk: the reader reserves every section it reads.
  void reserve(size_type n, pool& from) {
    if (n <= m_capacity) return;
    if (m_capacity || !first_block(n, from)) grow(n - m_capacity, m_capacity ? nullptr : &from);
  }
  void swap(section_entries& other) noexcept;

  // The first entry whose name is not less than `key`; end() after one compare when the key goes last.
  iterator lower_bound(std::string_view key) noexcept { return iterator(m_index + lower_bound_of(key)); }
  const_iterator lower_bound(std::string_view key) const noexcept {
    return const_iterator(m_index + lower_bound_of(key));
  }
  iterator find(std::string_view key) noexcept;
  const_iterator find(std::string_view key) const noexcept { return const_cast<section_entries*>(this)->find(key); }
  size_type count(std::string_view key) const noexcept { return find(key) != end(); }
  bool contains(std::string_view key) const noexcept { return find(key) != end(); }
  // Throws std::out_of_range for an absent key.
  storage_entry& at(std::string_view key);
  const storage_entry& at(std::string_view key) const { return const_cast<section_entries*>(this)->at(key); }
  storage_entry& operator[](std::string_view key);

  // As std::map's: nothing is constructed when the key is taken.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(std::string_view key, Args&&... args);
  // The hint is where the key is expected; end() makes appending in order cost one compare.
  template <class... Args>
  iterator try_emplace(const_iterator hint, std::string_view key, Args&&... args);
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    return try_emplace(std::string_view(key), std::forward<V>(value));
  }
  // A name in a buffer with at least `room` bytes readable from its start. One that fits a string's inline room
  // is copied there with one fixed-size move: a copy of variable length that short compiles to a slow string
  // instruction.
  struct padded_name {
    static constexpr std::size_t room = 15;
    const char* data;
    std::size_t size;
    __attribute__((always_inline)) operator std::string() const {
      return size > room ? std::string(data, size) : inline_copy(data, size);
    }
    __attribute__((always_inline)) static std::string inline_copy(const char* data, std::size_t size) {
      std::string s(data, room);
      s.erase(size);
      return s;
    }
  };
  // Adds `key` at `pos` without a compare: `pos` must be lower_bound(key) and the key absent. For readers that
  // have checked the order of the names themselves.
  template <class... Args>
  iterator emplace_sorted(const_iterator pos, std::string_view key, Args&&... args) {
    return emplace_at(static_cast<size_type>(pos.m_at - m_index), key, std::forward<Args>(args)...);
  }
  // The same at the position `at` (0 to size()), for a reader that keeps positions rather than iterators.
  template <class... Args>
  iterator emplace_sorted_at(size_type at, padded_name key, Args&&... args) {
    return emplace_at(at, key, std::forward<Args>(args)...);
  }
  std::pair<iterator, bool> insert(const value_type& v);
  std::pair<iterator, bool> insert(value_type&& v);

  iterator erase(const_iterator pos) noexcept;
  size_type erase(std::string_view key) noexcept;

  friend bool operator==(const section_entries& a, const section_entries& b);
  friend bool operator!=(const section_entries& a, const section_entries& b) { return !(a == b); }

 private:
  // The head of one allocation: this, the index (room for every slot of every block) and this block's own
  // slots. The index of an older block is dead once a newer one exists; only its slots are still in use.
  struct block {
    block* next;
    pool::chunk* from;  // null for a block allocated on its own
  };
  static constexpr std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }
  static constexpr std::size_t k_index_at =
      (sizeof(block) + alignof(value_type*) - 1) / alignof(value_type*) * alignof(value_type*);
  // The first block of an empty section, carved from the pool's current chunk; false when it does not fit.
  bool first_block(size_type n, pool& from) noexcept;

  size_type lower_bound_of(std::string_view key) const noexcept;
  // Binary search below the last entry.
  size_type search(std::string_view key) const noexcept;
  bool holds_at(size_type at, std::string_view key) const noexcept;
  // Raw room for one entry.
  void* take_slot();
  // An erased entry's slot, or a new block.
  void* take_spare_slot();
  void give_back(void* slot) noexcept;
  void grow(size_type extra, pool* from = nullptr);
  void link(size_type at, value_type* node) noexcept {
    if (at < m_size) std::memmove(m_index + at + 1, m_index + at, (m_size - at) * sizeof(value_type*));
    m_index[at] = node;
    ++m_size;
  }
  // Inlined: the binary reader adds most of a tree's entries through it, one call each.
  template <class Key, class... Args>
  __attribute__((always_inline)) inline iterator emplace_at(size_type at, Key key, Args&&... args);
  void steal(section_entries& other) noexcept;
  // The blocks of a tree's sections given back to their chunks a run at a time, one count update per run.
  struct releaser;
  void clear(releaser& blocks) noexcept;

  value_type** m_index = nullptr;     // in the newest block
  value_type* m_fresh = nullptr;      // the newest block's slots never used yet
  value_type* m_fresh_end = nullptr;  //
  block* m_blocks = nullptr;          // newest first
  void* m_free = nullptr;             // slots of erased entries, linked through their first word
  std::uint32_t m_size = 0;
  std::uint32_t m_capacity = 0;  // slots in all blocks, and the index's room
};

inline void swap(section_entries& a, section_entries& b) noexcept { a.swap(b); }

struct section {
  section_entries m_named_entries;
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

inline section_entries::size_type section_entries::lower_bound_of(std::string_view key) const noexcept {
  // Writers emit names in order, so most keys go after the last one.
  if (m_size == 0 || compare_names(m_index[m_size - 1]->first, key) < 0) return m_size;
  return search(key);
}

inline bool section_entries::first_block(size_type n, pool& from) noexcept {
  const std::size_t slots_at = round_up(k_index_at + n * sizeof(value_type*), alignof(value_type));
  const std::size_t bytes = round_up(slots_at + n * sizeof(value_type), alignof(std::max_align_t));
  if (bytes > from.carve_limit() || static_cast<std::size_t>(from.m_end - from.m_next) < bytes) return false;
  char* raw = from.m_next;
  from.m_next += bytes;
  ++from.m_carved;
  m_blocks = ::new (raw) block{m_blocks, from.m_chunk};
  m_index = reinterpret_cast<value_type**>(raw + k_index_at);
  m_fresh = reinterpret_cast<value_type*>(raw + slots_at);
  m_fresh_end = m_fresh + n;
  m_capacity = static_cast<std::uint32_t>(n);
  return true;
}

inline void* section_entries::take_slot() { return m_fresh != m_fresh_end ? m_fresh++ : take_spare_slot(); }

inline bool section_entries::holds_at(size_type at, std::string_view key) const noexcept {
  return at < m_size && compare_names(m_index[at]->first, key) == 0;
}

template <class Key, class... Args>
inline section_entries::iterator section_entries::emplace_at(size_type at, Key key, Args&&... args) {
  void* slot = take_slot();
  value_type* node;
  try {
    node = ::new (slot) value_type(std::piecewise_construct, std::forward_as_tuple(key),
                                   std::forward_as_tuple(std::forward<Args>(args)...));
  } catch (...) {
    give_back(slot);
    throw;
  }
  link(at, node);
  return iterator(m_index + at);
}

template <class... Args>
std::pair<section_entries::iterator, bool> section_entries::try_emplace(std::string_view key, Args&&... args) {
  const size_type at = lower_bound_of(key);
  if (holds_at(at, key)) return {iterator(m_index + at), false};
  return {emplace_at(at, key, std::forward<Args>(args)...), true};
}

template <class... Args>
section_entries::iterator section_entries::try_emplace(const_iterator hint, std::string_view key, Args&&... args) {
  const size_type h = static_cast<size_type>(hint.m_at - m_index);
  // Right at the hint: after the entry before it and before the one at it.
  if ((h == 0 || compare_names(m_index[h - 1]->first, key) < 0) &&
      (h == m_size || compare_names(key, m_index[h]->first) < 0))
    return emplace_at(h, key, std::forward<Args>(args)...);
  return try_emplace(key, std::forward<Args>(args)...).first;
}

inline std::pair<section_entries::iterator, bool> section_entries::insert(const value_type& v) {
  return try_emplace(v.first, v.second);
}
inline std::pair<section_entries::iterator, bool> section_entries::insert(value_type&& v) {
  return try_emplace(v.first, std::move(v.second));
}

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
