#include "grendax/vregistry.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "grendax/os.h"
#include "grendax/str.h"

namespace el {
namespace base {

std::atomic<int> s_lowest_priority{2147483647};

namespace {

// Moved on by every change of any registry's list and by every registry made,
// so that a thread's copy never answers for a newer list nor for a registry
// that took a former one's address. Written rarely: its cache line stays
// shared between the cores that read it.
alignas(64) std::atomic<std::uint64_t> s_generation{1};

constexpr std::size_t kSlots = 64;
// Past this many a thread starts its copy afresh: the table stays small and
// its probes short, whatever categories (performance timers') it is asked.
constexpr std::size_t kMostFilled = 48;
constexpr std::size_t kKeyBytes = 57;

struct Slot {
  std::uint32_t hash;
  std::uint8_t length;
  std::int8_t priority;
  bool full;
  char key[kKeyBytes];
};

struct ThreadDecisions {
  const VRegistry* owner;
  std::uint64_t generation;
  std::size_t filled;
  Slot slots[kSlots];
};

// Zero-initialised and trivially destructible: usable from the first
// statement of a thread to its last, thread-exit destructors included. The
// library is linked into executables only, so the initial-exec model holds
// and spares a call to look the table up on every check.
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local ThreadDecisions t_decisions;

// Eight bytes a step: categories are short, and a byte-wise hash's chain of
// multiplications would cost more than the rest of the check.
std::uint32_t hashOf(const char* key, std::size_t length) {
  constexpr std::uint64_t kMul = 0xff51afd7ed558ccdull;
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ length;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, key + i, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 32;
  }
  if (i < length) {
    std::uint64_t word = 0;
    for (std::size_t j = 0; i + j < length; ++j)
      word |= std::uint64_t{static_cast<unsigned char>(key[i + j])} << (8 * j);
    h = (h ^ word) * kMul;
    h ^= h >> 32;
  }
  return static_cast<std::uint32_t>(h);
}

// A category no entry matches is refused whatever priority is asked.
bool admits(int resolved, int priority) { return resolved >= 0 && resolved >= priority; }

std::size_t firstSlot(std::uint32_t hash) { return (hash ^ (hash >> 16)) & (kSlots - 1); }

// Fewer than kSlots slots are ever full, so every probe ends at an empty one.
const Slot* findSlot(const ThreadDecisions& t, const char* key, std::size_t length, std::uint32_t hash) {
  for (std::size_t i = firstSlot(hash);; i = (i + 1) & (kSlots - 1)) {
    const Slot& s = t.slots[i];
    if (!s.full) return nullptr;
    if (s.hash == hash && s.length == length && std::memcmp(s.key, key, length) == 0) return &s;
  }
}

void remember(const VRegistry* owner, std::uint64_t generation, const char* key, std::size_t length, std::uint32_t hash,
              int priority) {
  ThreadDecisions& t = t_decisions;
  if (t.owner != owner || t.generation != generation || t.filled >= kMostFilled) {
    for (Slot& s : t.slots) s.full = false;
    t.owner = owner;
    t.generation = generation;
    t.filled = 0;
  }
  for (std::size_t i = firstSlot(hash);; i = (i + 1) & (kSlots - 1)) {
    Slot& s = t.slots[i];
    if (s.full && (s.hash != hash || s.length != length || std::memcmp(s.key, key, length) != 0)) continue;
    if (!s.full) ++t.filled;
    s.hash = hash;
    s.length = static_cast<std::uint8_t>(length);
    s.priority = static_cast<std::int8_t>(priority);
    s.full = true;
    std::memcpy(s.key, key, length);
    return;
  }
}

}  // namespace

VRegistry::VRegistry(unsigned short level, unsigned int* pFlags) : m_level(level), m_pFlags(pFlags) {
  s_generation.fetch_add(1, std::memory_order_relaxed);
}

void VRegistry::categoriesChanged() { s_generation.fetch_add(1, std::memory_order_relaxed); }

void VRegistry::setLevel(unsigned short level) {
  threading::LockGuard guard(lock());
  m_level = level > 9 ? 9 : level;
}

void VRegistry::setCategories(const char* categories, bool clear) {
  threading::LockGuard guard(lock());
  auto insert = [this](std::pair<std::string, Level> entry) EL_REQUIRES(lock()) {
    const Level level = entry.second;
    m_categories.push_back(std::move(entry));
    m_cached_allowed_categories.clear();
    categoriesChanged();
    const int pri = levelPriority(level);
    if (pri > s_lowest_priority.load()) s_lowest_priority.store(pri);
  };

  if (clear) {
    s_lowest_priority.store(0);
    m_categories.clear();
    m_cached_allowed_categories.clear();
    m_categoriesString.clear();
    categoriesChanged();
  }
  if (categories == nullptr) return;
  if (!clear && !m_categoriesString.empty()) m_categoriesString += ",";
  m_categoriesString += categories;

  CategoryList list = readCategories(categories);
  m_categories.reserve(m_categories.size() + list.entries.size());
  for (auto& entry : list.entries) insert(std::move(entry));
}

CategoryList readCategories(const char* categories) {
  CategoryList out;
  // Pieces lacking a pattern or a level are not added and what they gathered
  // carries over into the next piece.
  bool isCat = true;
  bool isLevel = false;
  std::string pattern;
  Level level = Level::Unknown;
  // What the current piece itself holds, to tell whether it was read whole.
  const char* pieceStart = categories;
  bool piecePattern = false;
  bool pieceColon = false;
  int pieceLevels = 0;
  bool pieceSkipped = false;
  const auto endPiece = [&](const char* end) {
    if (out.fault == CategoryList::Fault::None && end != pieceStart) {
      if (!piecePattern)
        out.fault = CategoryList::Fault::NoPattern;
      else if (!pieceColon)
        out.fault = CategoryList::Fault::NoLevel;
      else if (pieceLevels != 1 || pieceSkipped)
        out.fault = CategoryList::Fault::UnknownLevel;
      if (out.fault != CategoryList::Fault::None) out.unread.assign(pieceStart, end);
    }
    pieceStart = end + 1;
    piecePattern = pieceColon = pieceSkipped = false;
    pieceLevels = 0;
  };
  if (categories == nullptr) return out;
  const char* c = categories;
  for (; *c; ++c) {
    switch (*c) {
      case ':':
        isLevel = true;
        isCat = false;
        pieceColon = true;
        break;
      case ',':
        isLevel = false;
        isCat = true;
        endPiece(c);
        if (!pattern.empty() && level != Level::Unknown) {
          out.entries.emplace_back(std::move(pattern), level);
          pattern.clear();
          level = Level::Unknown;
        }
        break;
      default:
        if (isCat) {
          pattern += *c;
          piecePattern = true;
        } else if (isLevel) {
          Level l = LevelHelper::convertFromStringPrefix(c);
          if (l != Level::Unknown) {
            level = l;
            ++pieceLevels;
            c += std::strlen(LevelHelper::convertToString(l)) - 1;
          } else {
            pieceSkipped = true;
          }
        }
        break;
    }
  }
  endPiece(c);
  if (!pattern.empty() && level != Level::Unknown) out.entries.emplace_back(std::move(pattern), level);
  return out;
}

std::string VRegistry::getCategories() {
  threading::LockGuard guard(lock());
  return m_categoriesString;
}

void VRegistry::clearCategories() {
  threading::LockGuard guard(lock());
  m_categories.clear();
  m_cached_allowed_categories.clear();
  categoriesChanged();
  s_lowest_priority.store(2147483647);
}

bool VRegistry::allowed(Level level, const std::string& category) {
  return priority_allowed(levelPriority(level), category);
}

bool VRegistry::priority_allowed(int priority, const std::string& category) {
  return decide(priority, category.c_str(), category.size());
}

bool VRegistry::priority_allowed(int priority, const char* category) {
  return decide(priority, category, std::strlen(category));
}

bool VRegistry::decide(int priority, const char* category, std::size_t length) {
  const bool keyed = length <= kKeyBytes;
  const std::uint32_t hash = keyed ? hashOf(category, length) : 0;
  // Relaxed is enough: a thread that asks after a change returned reads that
  // change's generation or a later one, and the table read next is its own.
  if (keyed) {
    const ThreadDecisions& t = t_decisions;
    if (t.owner == this && t.generation == s_generation.load(std::memory_order_relaxed))
      if (const Slot* s = findSlot(t, category, length, hash)) return admits(s->priority, priority);
  }
  int resolved;
  std::uint64_t generation;
  {
    threading::LockGuard guard(lock());
    resolved = unsafeResolvedPriority(category);
    // Read with the decision, under the same lock: a decision of the former
    // list is never kept under the generation of its successor.
    generation = s_generation.load(std::memory_order_relaxed);
  }
  if (keyed) remember(this, generation, category, length, hash, resolved);
  return admits(resolved, priority);
}

int VRegistry::unsafeResolvedPriority(const char* category) {
  // Looked up by view so a cached decision allocates nothing.
  auto it = m_cached_allowed_categories.find(std::string_view(category));
  if (it != m_cached_allowed_categories.end()) return it->second;
  if (m_categories.empty()) return -1;
  for (auto rit = m_categories.rbegin(); rit != m_categories.rend(); ++rit) {
    if (utils::Str::wildCardMatch(category, rit->first.c_str())) {
      const int pri = levelPriority(rit->second);
      m_cached_allowed_categories.emplace(category, pri);
      return pri;
    }
  }
  m_cached_allowed_categories.emplace(category, -1);
  return -1;
}

bool VRegistry::allowed(unsigned short vlevel, const char* file) {
  threading::LockGuard guard(lock());
  if (m_modules.empty() || file == nullptr) return vlevel <= m_level;
  char baseFilename[110] = "";
  utils::File::buildBaseFilename(file, baseFilename, 100, "/");
  for (const auto& module : m_modules)
    if (utils::Str::wildCardMatch(baseFilename, module.first.c_str())) return vlevel <= module.second;
  return (flags() & static_cast<unsigned int>(LoggingFlag::VerboseForUnlistedModules)) != 0;
}

std::vector<std::pair<std::string, Level>> VRegistry::categories() {
  threading::LockGuard guard(lock());
  return m_categories;
}

bool VRegistry::cachedPriority(const std::string& category, int* priority) {
  threading::LockGuard guard(lock());
  auto it = m_cached_allowed_categories.find(category);
  if (it == m_cached_allowed_categories.end()) return false;
  *priority = it->second;
  return true;
}

}  // namespace base
}  // namespace el
