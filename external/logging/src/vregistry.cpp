#include "grendax/vregistry.h"

#include <atomic>
#include <cstring>
#include <sstream>
#include <string_view>

#include "grendax/os.h"
#include "grendax/str.h"

namespace el {
namespace base {

std::atomic<int> s_lowest_priority{2147483647};

VRegistry::VRegistry(unsigned short level, unsigned int* pFlags) : m_level(level), m_pFlags(pFlags) {}

void VRegistry::setLevel(unsigned short level) {
  threading::LockGuard guard(lock());
  m_level = level > 9 ? 9 : level;
}

void VRegistry::setCategories(const char* categories, bool clear) {
  threading::LockGuard guard(lock());
  auto insert = [this](std::stringstream& ss, Level level) EL_REQUIRES(lock()) {
    m_categories.push_back(std::make_pair(ss.str(), level));
    m_cached_allowed_categories.clear();
    const int pri = levelPriority(level);
    if (pri > s_lowest_priority.load()) s_lowest_priority.store(pri);
  };

  if (clear) {
    s_lowest_priority.store(0);
    m_categories.clear();
    m_cached_allowed_categories.clear();
    m_categoriesString.clear();
  }
  if (categories == nullptr) return;
  if (!clear && !m_categoriesString.empty()) m_categoriesString += ",";
  m_categoriesString += categories;

  std::size_t pieces = 1;
  for (const char* c = categories; *c; ++c)
    if (*c == ',') ++pieces;
  m_categories.reserve(m_categories.size() + pieces);

  // Pieces lacking a pattern or a level are not added and what they gathered
  // carries over into the next piece.
  bool isCat = true;
  bool isLevel = false;
  std::stringstream ss;
  Level level = Level::Unknown;
  for (; *categories; ++categories) {
    switch (*categories) {
      case ':':
        isLevel = true;
        isCat = false;
        break;
      case ',':
        isLevel = false;
        isCat = true;
        if (!ss.str().empty() && level != Level::Unknown) {
          insert(ss, level);
          ss.str(std::string());
          level = Level::Unknown;
        }
        break;
      default:
        if (isCat) {
          ss << *categories;
        } else if (isLevel) {
          Level l = LevelHelper::convertFromStringPrefix(categories);
          if (l != Level::Unknown) {
            level = l;
            categories += std::strlen(LevelHelper::convertToString(l)) - 1;
          }
        }
        break;
    }
  }
  if (!ss.str().empty() && level != Level::Unknown) insert(ss, level);
}

std::string VRegistry::getCategories() {
  threading::LockGuard guard(lock());
  return m_categoriesString;
}

void VRegistry::clearCategories() {
  threading::LockGuard guard(lock());
  m_categories.clear();
  m_cached_allowed_categories.clear();
  s_lowest_priority.store(2147483647);
}

bool VRegistry::allowed(Level level, const std::string& category) {
  return priority_allowed(levelPriority(level), category);
}

bool VRegistry::priority_allowed(int priority, const std::string& category) {
  threading::LockGuard guard(lock());
  return unsafePriorityAllowed(priority, category.c_str());
}

bool VRegistry::priority_allowed(int priority, const char* category) {
  threading::LockGuard guard(lock());
  return unsafePriorityAllowed(priority, category);
}

bool VRegistry::unsafePriorityAllowed(int priority, const char* category) {
  // Looked up by view so a cached decision allocates nothing.
  auto it = m_cached_allowed_categories.find(std::string_view(category));
  if (it != m_cached_allowed_categories.end()) return it->second >= priority;
  if (m_categories.empty()) return false;
  for (auto rit = m_categories.rbegin(); rit != m_categories.rend(); ++rit) {
    if (utils::Str::wildCardMatch(category, rit->first.c_str())) {
      const int pri = levelPriority(rit->second);
      m_cached_allowed_categories.emplace(category, pri);
      return pri >= priority;
    }
  }
  m_cached_allowed_categories.emplace(category, -1);
  return false;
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
