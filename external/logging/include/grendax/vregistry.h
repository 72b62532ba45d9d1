#pragma once
// Category registry: the process-wide list of "pattern:LEVEL" entries, its
// priority cache, the verbose level and modules, and the file-name prefix.
// Each thread also keeps its own copy of the decisions it asked for, valid
// while no change of the list has happened since: the go-ahead of a log
// statement takes no lock once its thread has asked for its category.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "grendax/threading.h"
#include "grendax/types.h"

namespace el {
namespace base {

namespace utils {
class CommandLineArgs;
}

// How a list of "pattern:LEVEL" pieces is read: the entries it gives, and
// the first piece not read whole. Such a piece adds no entry of its own and
// hands what it gathered on to the next piece; a piece with no text at all
// (",," or a trailing comma) is no fault.
struct CategoryList {
  enum class Fault {
    None,
    NoPattern,     // ":INFO"
    NoLevel,       // "net"
    UnknownLevel,  // "net:", "net:LOUD", "net:Info", "net:INFODEBUG"
  };
  std::vector<std::pair<std::string, Level>> entries;
  Fault fault = Fault::None;
  std::string unread;  // the first piece not read whole
};
CategoryList readCategories(const char* categories);

class VRegistry : NoCopy, public threading::ThreadSafe {
 public:
  VRegistry(unsigned short level, unsigned int* pFlags);

  void setLevel(unsigned short level);
  unsigned short level() const { return m_level.load(std::memory_order_relaxed); }
  // For inspection, while no other thread changes them.
  const std::unordered_map<std::string, unsigned short>& modules() const { return m_modules; }
  void setModule(const std::string& pattern, unsigned short level) {
    threading::LockGuard guard(lock());
    m_modules[pattern] = level;
  }
  void clearModules() {
    threading::LockGuard guard(lock());
    m_modules.clear();
  }
  // "name=digit" items separated by commas; each name also goes in with the
  // source suffixes unless module suffixes are off. Existing patterns stay.
  void setModules(const char* modules);
  // Verbose level or modules from "-v", "--v", "-vmodule" and their variants.
  void setFromArgs(const utils::CommandLineArgs* args);

  // Adds what readCategories reads of `categories`.
  void setCategories(const char* categories, bool clear = true);
  std::string getCategories();
  void clearCategories();
  bool allowed(Level level, const std::string& category);
  bool priority_allowed(int priority, const std::string& category);
  bool priority_allowed(int priority, const char* category);
  // Verbose check by verbose level and source file.
  bool allowed(unsigned short vlevel, const char* file);

  // Set while the program sets its logging up, before other threads log.
  void setFilenameCommonPrefix(const std::string& prefix) { m_filenameCommonPrefix = prefix; }
  const std::string& getFilenameCommonPrefix() const { return m_filenameCommonPrefix; }

  // Entries and cache as they stand, for inspection.
  std::vector<std::pair<std::string, Level>> categories();
  bool cachedPriority(const std::string& category, int* priority);

 private:
  // Priority the list gives the category, -1 when no entry matches.
  int unsafeResolvedPriority(const char* category) EL_REQUIRES(lock());
  bool decide(int priority, const char* category, std::size_t length);
  // Every change of what the list answers moves the process-wide generation
  // on, under the lock, so that no thread's copy outlives it.
  void categoriesChanged() EL_REQUIRES(lock());

  // Written under the lock; level() reads it without.
  std::atomic<unsigned short> m_level;
  unsigned int* m_pFlags;
  // The storage's flags, which another thread may change meanwhile.
  unsigned int flags() const { return __atomic_load_n(m_pFlags, __ATOMIC_RELAXED); }
  std::unordered_map<std::string, unsigned short> m_modules EL_GUARDED_BY(lock());
  std::vector<std::pair<std::string, Level>> m_categories EL_GUARDED_BY(lock());
  std::map<std::string, int, std::less<>> m_cached_allowed_categories EL_GUARDED_BY(lock());
  std::string m_categoriesString EL_GUARDED_BY(lock());
  std::string m_filenameCommonPrefix;
};

}  // namespace base
}  // namespace el
