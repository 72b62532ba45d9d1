/*
 * Holds a tree of named values and sections, edits and walks it, and saves and loads it as binary
 * or JSON. Each section keeps its entries in a section_entries: an index of pointers in name order
 * over slots that stay where they are, so entry addresses survive growth. The slots live in
 * blocks, which are carved from a pool's shared chunks or allocated singly. A chunk counts its
 * blocks and is freed, or kept as the thread's spare, when the last one goes. Clearing walks the
 * whole tree and returns the blocks in batches.
 */
#include "tesso/storages/portable_storage.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "tesso/byte_slice.h"
#include "tesso/byte_stream.h"
#include "tesso/storages/portable_storage_bin_utils.h"
#include "tesso/storages/portable_storage_from_bin.h"
#include "tesso/storages/portable_storage_from_json.h"
#include "tesso/storages/portable_storage_to_bin.h"
#include "tesso/storages/portable_storage_to_json.h"

namespace tesso {
namespace serialization {

namespace {
constexpr const char* k_category = log_category::serialization::name;
}

portable_storage::~portable_storage() = default;

// Unlike the calls below that fall back to the root section, a null section finds nothing here.
// The pointer returned stays good while other entries are added, until this entry is erased or its
// section cleared.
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

// An entry of another kind under this name is replaced by an empty section if create_if_notexist
// is set, and its old value is lost. Without the flag it is left alone and the result is null.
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
  // A full copy, nested sections included. When the name is missing, value keeps what it had.
  value = *entry;
  return true;
}

// Starts the array afresh: sections stored under this name before are dropped, and an entry or
// array of another kind is replaced. Section pointers obtained from the old contents are dead
// afterwards. The handle returned is what insert_next_section() needs for the further elements.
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
  // Null means that the array holds elements of another kind; such an array is reported and left
  // unchanged.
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

// Starts a walk over an array of sections. The position is kept in the array itself, so two walks
// over the same array disturb each other, and calling this again rewinds. A missing name, another
// kind and an empty array all give null, so a handle means that child is set.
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
  // The cursor already stands one past the section handed out, which is where get_next_section()
  // picks up.
  child = &*sections->m_cursor++;
  return arr;
  TESSO_STORAGE_GUARD_END(k_category, "portable_storage::get_first_section", nullptr)
}

// Relies on the cursor that get_first_section() sets, so that has to be called first. At the end
// child becomes null, and further calls keep returning false.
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

// Writes the two signatures into bytes 0 to 7 and the version into byte 8, the layout
// load_from_binary() checks. The header goes out before the tree is packed, so a failure while
// packing leaves partial output in the stream.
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
  // Cleared before the first check, so a load that fails does not leave the old tree in place.
  m_root_section.m_named_entries.clear();
  // Has to precede the reads of the signatures and the version byte, which do not check the length
  // themselves.
  if (source.size() < PORTABLE_STORAGE_HEADER_SIZE) {
    log_storage_error(
        k_category,
        "portable_storage: wrong binary format, packet size = " + std::to_string(source.size()) +
            " less than expected sizeof(storage_block_header)=" + std::to_string(PORTABLE_STORAGE_HEADER_SIZE));
    return false;
  }
  std::uint32_t signature_a = 0, signature_b = 0;
  // Copied out because the source bytes need not be aligned for a 32-bit read.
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
  // Must be set before read(), which does the whole parse in one call.
  if (limits) reader.set_limits(*limits);
  reader.read(m_root_section);
  return true;
  TESSO_STORAGE_GUARD_END(k_category, "portable_storage::load_from_binary", false)
}

bool portable_storage::dump_as_json(std::string& target, std::size_t indent, bool insert_newlines) {
  TESSO_STORAGE_GUARD_BEGIN
  target.clear();
  json_text::append_section(target, m_root_section, indent, insert_newlines);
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

// The header of a chunk. `users` counts its live blocks, plus a bias while the
// pool still carves from it: the pool counts its carvings without atomics and
// settles them when it lets the chunk go.
struct section_entries::pool::chunk {
  // Atomic because blocks of one chunk can end up in sections that different threads destroy.
  std::atomic<std::size_t> users;
  std::size_t bytes;  // of the whole allocation
};

namespace {
// The first sections of every tree are small; a few slots spare most regrowth.
constexpr std::size_t k_first_slots = 4;
// More than any chunk can hold blocks.
constexpr std::size_t k_chunk_bias = std::size_t(1) << 30;
constexpr std::size_t k_min_chunk = 4096, k_max_chunk = 32768 - 64;

// Each thread keeps the last chunk it freed for its next tree: a node reads
// message after message, and without this every read would take its chunk
// from the allocator and give it back, which on a small heap trims and
// regrows the heap (page faults) each time. Plain thread-locals, so that a
// tree freed by a later thread-local destructor still finds them.
thread_local void* t_spare = nullptr;
// Has meaning only while t_spare is not null; take_chunk() does not reset it.
thread_local std::size_t t_spare_bytes = 0;
// Set once this thread's closer has run. From then on give_chunk() frees at once, since nothing
// would be left to free a chunk kept later.
thread_local bool t_spare_closed = false;
struct spare_closer {
  ~spare_closer() {
    ::operator delete(t_spare);
    t_spare = nullptr;
    t_spare_closed = true;
  }
};
thread_local spare_closer t_spare_closer;

// bytes is the size wanted on entry and the real size on return. With a spare of 32704 bytes, a
// request for 4096 returns the spare and sets bytes to 32704. A spare that is too small stays put
// while a new chunk is allocated.
void* take_chunk(std::size_t& bytes) {
  if (t_spare && t_spare_bytes >= bytes) {
    void* raw = t_spare;
    bytes = t_spare_bytes;
    t_spare = nullptr;
    return raw;
  }
  return ::operator new(bytes);
}

// Keeps the larger of the spare and the chunk given back, and frees the other; on a tie the
// present spare stays.
void give_chunk(void* raw, std::size_t bytes) noexcept {
  if (t_spare_closed || (t_spare && t_spare_bytes >= bytes)) {
    ::operator delete(raw);
    return;
  }
  (void)&t_spare_closer;  // constructs the closer on this thread
  ::operator delete(t_spare);
  t_spare = raw;
  t_spare_bytes = bytes;
}
}  // namespace

section_entries::pool::pool(std::size_t expected) noexcept
    : m_chunk_bytes(std::min(std::max(expected, k_min_chunk), k_max_chunk)) {}

section_entries::pool::~pool() { drop(); }

// Cuts a block from the current chunk, or starts a new chunk when the rest is too small; that rest
// is then left unused. A request above carve_limit() returns null without touching from, and
// grow() then allocates the block by itself.
void* section_entries::pool::carve(std::size_t bytes, chunk*& from) {
  static_assert(sizeof(chunk) <= alignof(std::max_align_t), "the data of a chunk starts after one alignment unit");
  // Keeps m_next aligned for the next block: with 16 byte alignment, 40 bytes take up 48.
  bytes = round_up(bytes, alignof(std::max_align_t));
  if (bytes > carve_limit()) return nullptr;
  if (static_cast<std::size_t>(m_end - m_next) < bytes) {
    // Dropping the old chunk first leaves the pool empty but valid if the allocation below throws.
    drop();
    // A copy, because take_chunk() may raise it to the size of a larger spare, and m_chunk_bytes
    // should keep the size to ask for next time.
    std::size_t got = m_chunk_bytes;
    char* raw = static_cast<char*>(take_chunk(got));
    m_chunk = ::new (raw) chunk{{k_chunk_bias}, got};
    m_next = raw + alignof(std::max_align_t);
    m_end = raw + got;
  }
  void* at = m_next;
  m_next += bytes;
  // A plain counter: the chunk's atomic count already covers these blocks through its bias.
  ++m_carved;
  from = m_chunk;
  return at;
}

// Swaps the bias for the true number of carvings. After three carvings with one block released,
// users is bias - 1; taking off bias - 3 leaves 2, the live blocks. If nothing is left, the chunk
// goes back here; otherwise whoever releases the last block returns it.
void section_entries::pool::drop() noexcept {
  if (!m_chunk) return;
  const std::size_t settle = k_chunk_bias - m_carved;
  if (m_chunk->users.fetch_sub(settle, std::memory_order_acq_rel) == settle) give_chunk(m_chunk, m_chunk->bytes);
  m_chunk = nullptr;
  m_next = m_end = nullptr;
  m_carved = 0;
}

void section_entries::pool::release(chunk* c) noexcept {
  // The previous value 1 means this was the last user. The acquire and release order makes the
  // other threads' earlier work on the chunk visible before its memory is reused.
  if (c->users.fetch_sub(1, std::memory_order_acq_rel) == 1) give_chunk(c, c->bytes);
}

section_entries::section_entries(const section_entries& other) {
  if (!other.m_size) return;
  // One growth for the full size, so the slots for all entries come from a single block.
  reserve(other.m_size);
  try {
    for (size_type i = 0; i < other.m_size; ++i) {
      void* slot = take_slot();
      // The source is already in name order, so positions carry over without a search. m_size goes
      // up only after the entry is built, so it counts finished entries alone.
      m_index[m_size] = ::new (slot) value_type(*other.m_index[i]);
      ++m_size;
    }
  } catch (...) {
    // A constructor that throws does not get its destructor run, so the entries and blocks made so
    // far have to be freed here.
    clear();
    throw;
  }
}

section_entries& section_entries::operator=(const section_entries& other) {
  if (this != &other) {
    // The copy is made before anything changes: if it throws, this section keeps its entries.
    // After the swap the old entries go with the temporary.
    section_entries copy(other);
    swap(copy);
  }
  return *this;
}

section_entries& section_entries::operator=(section_entries&& other) noexcept {
  // Through a temporary: `other` may live inside one of this section's entries.
  section_entries taken(std::move(other));
  swap(taken);
  return *this;
}

// The alternatives before it are fixed-width values, whose destruction does nothing: clear() skips the visit.
constexpr std::size_t k_first_owning_kind = 10;
// True if the first kinds of the variant, as many as the sequence is long, need no destruction.
template <std::size_t... I>
constexpr bool trivial_below(std::index_sequence<I...>) {
  return (std::is_trivially_destructible<std::variant_alternative_t<I, storage_entry_variant>>::value && ...);
}
static_assert(
    trivial_below(std::make_index_sequence<k_first_owning_kind>()) &&
        !std::is_trivially_destructible<std::variant_alternative_t<k_first_owning_kind, storage_entry_variant>>::value,
    "the kinds that own memory come last");
// clear() picks destructors by the index of the kind, so adding, moving or removing a kind that
// owns memory means changing its switch as well.
static_assert(
    std::is_same<std::variant_alternative_t<k_first_owning_kind, storage_entry_variant>, std::string>::value &&
        std::is_same<std::variant_alternative_t<k_first_owning_kind + 1, storage_entry_variant>, section>::value &&
        std::is_same<std::variant_alternative_t<k_first_owning_kind + 2, storage_entry_variant>, array_entry>::value &&
        std::variant_size<storage_entry_variant>::value == k_first_owning_kind + 3,
    "clear() knows each kind that owns memory");

// Collects blocks of the same chunk and gives them back with one atomic subtraction. Blocks from
// chunks A, A, A, B cost two updates, 3 and then 1.
struct section_entries::releaser {
  pool::chunk* chunk = nullptr;
  std::size_t count = 0;

  releaser() noexcept = default;
  releaser(const releaser&) = delete;
  releaser& operator=(const releaser&) = delete;
  ~releaser() { flush(); }

  void add(pool::chunk* c) noexcept {
    if (c != chunk) {
      // The count belongs to the old chunk, so it has to be settled before the pointer changes.
      // Until a flush, the pending blocks still count as users and keep their chunk alive.
      flush();
      chunk = c;
    }
    ++count;
  }
  void flush() noexcept {
    if (chunk && chunk->users.fetch_sub(count, std::memory_order_acq_rel) == count) give_chunk(chunk, chunk->bytes);
    chunk = nullptr;
    count = 0;
  }
};

// The releaser settles its last chunk in its destructor, when this call returns.
void section_entries::clear() noexcept {
  releaser blocks;
  clear(blocks);
}

// Nested sections, alone or in arrays, are emptied here with the same releaser: a tree read in one go gives
// back its blocks with a few count updates instead of one atomic update per section. A block goes to the
// releaser only after its section's entries are walked, so its chunk outlives every read of it.
//
// Entries are walked last first, here and in arrays: a tree is cleared mostly right after it was read, when what
// it took last is still in the first-level cache and what it took first is not. Walked first to last, the
// oldest lines came in first and pushed out the recent ones before the walk reached them.
void section_entries::clear(releaser& blocks) noexcept {
  // The decrement happens inside the test, so an unsigned index can stop at 0 and an empty section
  // skips the loop.
  for (size_type i = m_size; i-- > 0;) {
    value_type* node = m_index[i];
    switch (node->second.index()) {
      case k_first_owning_kind:
        // Destroys just the string, past the variant's own destructor. That is enough because the
        // slot is given up with its block and the variant is not looked at again.
        std::get<k_first_owning_kind>(node->second.base()).~basic_string();
        break;
      case k_first_owning_kind + 1:
        // Emptied, a section holds nothing: its destructor would do no more.
        std::get<section>(node->second.base()).m_named_entries.clear(blocks);
        break;
      case k_first_owning_kind + 2:
        // Nested sections go through the shared releaser first, so the destructor below finds them
        // empty. Arrays of other kinds give null here and leave all the work to that destructor.
        if (array_entry_t<section>* sections = std::get<array_entry>(node->second.base()).sections())
          for (auto s = sections->m_elements.rbegin(); s != sections->m_elements.rend(); ++s)
            s->m_named_entries.clear(blocks);
        node->second.~storage_entry();
        break;
      default:
        break;
    }
    node->first.~basic_string();
  }
  for (block* b = m_blocks; b;) {
    // Read first, because the block, and the link in it, may be freed just below.
    block* next = b->next;
    // A null from marks a block that grow() allocated singly and that belongs to no chunk.
    if (b->from)
      blocks.add(b->from);
    else
      ::operator delete(b);
    b = next;
  }
  // Back to the empty state, so the section can be filled again and a second clear finds nothing
  // to free.
  m_index = nullptr;
  m_fresh = m_fresh_end = nullptr;
  m_blocks = nullptr;
  m_free = nullptr;
  m_size = 0;
  m_capacity = 0;
}

void section_entries::reserve(size_type n) {
  // n is the total wanted, not an addition: with a capacity of 4, reserve(10) adds 6 slots, and a
  // smaller n does nothing.
  if (n > m_capacity) grow(n - m_capacity);
}

void section_entries::swap(section_entries& other) noexcept {
  std::swap(m_index, other.m_index);
  std::swap(m_fresh, other.m_fresh);
  std::swap(m_fresh_end, other.m_fresh_end);
  std::swap(m_blocks, other.m_blocks);
  std::swap(m_free, other.m_free);
  std::swap(m_size, other.m_size);
  std::swap(m_capacity, other.m_capacity);
}

// Takes over the blocks without moving an entry, so pointers to entries stay good. This object's
// own pointers are overwritten, not freed, so it has to be empty beforehand.
void section_entries::steal(section_entries& other) noexcept {
  m_index = std::exchange(other.m_index, nullptr);
  m_fresh = std::exchange(other.m_fresh, nullptr);
  m_fresh_end = std::exchange(other.m_fresh_end, nullptr);
  m_blocks = std::exchange(other.m_blocks, nullptr);
  m_free = std::exchange(other.m_free, nullptr);
  m_size = std::exchange(other.m_size, 0);
  m_capacity = std::exchange(other.m_capacity, 0);
}

// Binary search for the first name not below key, in the order of compare_names(). Needs at least
// one entry. The last position is returned without being compared, so a key above all names gives
// it too, and the caller has to check the name found there.
section_entries::size_type section_entries::search(std::string_view key) const noexcept {
  size_type lo = 0, hi = m_size - 1;
  while (lo < hi) {
    const size_type mid = lo + (hi - lo) / 2;
    if (compare_names(m_index[mid]->first, key) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

section_entries::iterator section_entries::find(std::string_view key) noexcept {
  const size_type at = lower_bound_of(key);
  // The iterator points into the index, not at the entry, so growth makes it stale while a
  // reference to the entry stays good.
  return holds_at(at, key) ? iterator(m_index + at) : end();
}

storage_entry& section_entries::at(std::string_view key) {
  const iterator it = find(key);
  if (it == end()) throw std::out_of_range("section_entries::at: no entry " + std::string(key));
  return it->second;
}

storage_entry& section_entries::operator[](std::string_view key) { return try_emplace(key).first->second; }

// Reuses an erased or left-over slot if there is one, and otherwise doubles the capacity: 4, 8, 16
// and so on. The slot returned is raw memory, in which the caller has to construct the entry.
void* section_entries::take_spare_slot() {
  if (void* slot = m_free) {
    m_free = *static_cast<void**>(slot);
    return slot;
  }
  grow(m_capacity ? m_capacity : k_first_slots);
  return m_fresh++;
}

// Links the slot into the free list by storing the old head in the slot itself, so the entry there
// must have been destroyed already.
void section_entries::give_back(void* slot) noexcept { m_free = ::new (slot) void*(m_free); }

// Adds a block made of a header, an index for the whole new capacity and the extra slots. Going
// from 4 to 8 allocates 8 index pointers but just 4 slots, because existing entries stay in their
// old blocks. The old index lies unused in its block until clear().
void section_entries::grow(size_type extra, pool* from) {
  static_assert(alignof(value_type) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "slots are aligned by operator new");
  static_assert(sizeof(value_type) >= sizeof(void*), "a free slot holds a link");
  // Compared by subtraction, so the sum itself cannot overflow; the capacity has to fit in 32
  // bits.
  if (extra > std::numeric_limits<std::uint32_t>::max() - m_capacity)
    throw std::length_error("section_entries: too many entries");
  // The newest block's unused slots stay usable through the free list.
  while (m_fresh != m_fresh_end) give_back(m_fresh++);
  const size_type capacity = m_capacity + extra;
  const std::size_t index_at = round_up(sizeof(block), alignof(value_type*));
  const std::size_t slots_at = round_up(index_at + capacity * sizeof(value_type*), alignof(value_type));
  const std::size_t bytes = slots_at + extra * sizeof(value_type);
  pool::chunk* chunk = nullptr;
  void* carved = from ? from->carve(bytes, chunk) : nullptr;
  // The last step that can throw. Up to here only unused slots have moved to the free list, so the
  // section is still intact if it does.
  char* raw = static_cast<char*>(carved ? carved : ::operator new(bytes));
  value_type** index = reinterpret_cast<value_type**>(raw + index_at);
  // An empty section may have a null index, which memcpy must not be given.
  if (m_size) std::memcpy(index, m_index, m_size * sizeof(value_type*));
  // The chunk is recorded so that clear() knows how to free the block; it is null for one
  // allocated singly.
  m_blocks = ::new (raw) block{m_blocks, chunk};
  m_fresh = reinterpret_cast<value_type*>(raw + slots_at);
  m_fresh_end = m_fresh + extra;
  m_index = index;
  m_capacity = static_cast<std::uint32_t>(capacity);
}

// Closes the gap in the index and leaves the other entries where they are: erasing position 1 of 5
// moves three pointers. The order by name is kept, and the result points at the entry that
// followed, or at the end.
section_entries::iterator section_entries::erase(const_iterator pos) noexcept {
  const size_type at = static_cast<size_type>(pos.m_at - m_index);
  value_type* node = m_index[at];
  std::memmove(m_index + at, m_index + at + 1, (m_size - at - 1) * sizeof(value_type*));
  --m_size;
  // Destroyed before the slot is given back, since the free list link overwrites the start of it.
  node->~value_type();
  give_back(node);
  return iterator(m_index + at);
}

section_entries::size_type section_entries::erase(std::string_view key) noexcept {
  const iterator it = find(key);
  if (it == end()) return 0;
  erase(it);
  return 1;
}

bool operator==(const section_entries& a, const section_entries& b) {
  if (a.m_size != b.m_size) return false;
  // Both sides are in name order, so equal sections match position by position, whatever order
  // their entries were added in. Nested sections come back here through the comparison of the
  // values.
  for (section_entries::size_type i = 0; i < a.m_size; ++i) {
    const auto& x = *a.m_index[i];
    const auto& y = *b.m_index[i];
    if (x.first != y.first || x.second.base() != y.second.base()) return false;
  }
  return true;
}

bool operator==(const section& a, const section& b) { return a.m_named_entries == b.m_named_entries; }

TESSO_STORAGE_ACCESSORS_ALL()

}  // namespace serialization
}  // namespace tesso
