#pragma once
// The process-wide logging storage: loggers, category registry, flags,
// dispatch callbacks, the pre-roll-out callback and the storage lock.

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "grendax/command_line_args.h"
#include "grendax/dispatch.h"
#include "grendax/format.h"
#include "grendax/hit_counter.h"
#include "grendax/logger.h"
#include "grendax/loggers.h"
#include "grendax/threading.h"
#include "grendax/vregistry.h"

namespace el {
namespace base {

void defaultPreRollOutCallback(const char*, std::size_t);

class Storage : NoCopy, public threading::ThreadSafe {
 public:
  explicit Storage(const std::shared_ptr<LogBuilder>& defaultLogBuilder);
  ~Storage() override;

  static Storage& getStorage();

  RegisteredHitCounters* hitCounters() const { return m_registeredHitCounters; }
  RegisteredLoggers* registeredLoggers() const { return m_registeredLoggers; }
  VRegistry* vRegistry() const { return m_vRegistry; }
  const utils::CommandLineArgs* commandLineArgs() const { return &m_commandLineArgs; }

  // Keeps the arguments (the array must outlive the storage), takes the
  // verbose settings from them and applies "--default-log-file".
  void setApplicationArguments(int argc, char** argv);
  void setApplicationArguments(int argc, const char** argv) { setApplicationArguments(argc, const_cast<char**>(argv)); }

  // Every logging thread reads the flags while a reconfiguration may change them: each access is atomic.
  unsigned int flags() const { return __atomic_load_n(&m_flags, __ATOMIC_RELAXED); }
  void addFlag(LoggingFlag flag) { __atomic_fetch_or(&m_flags, static_cast<unsigned int>(flag), __ATOMIC_RELAXED); }
  void removeFlag(LoggingFlag flag) {
    __atomic_fetch_and(&m_flags, ~static_cast<unsigned int>(flag), __ATOMIC_RELAXED);
  }
  bool hasFlag(LoggingFlag flag) const { return (flags() & static_cast<unsigned int>(flag)) != 0; }
  void setFlags(unsigned int flags) { __atomic_store_n(&m_flags, flags, __ATOMIC_RELAXED); }

  void setPreRollOutCallback(const PreRollOutCallback& callback) { m_preRollOutCallback = callback; }
  void unsetPreRollOutCallback() { m_preRollOutCallback = defaultPreRollOutCallback; }
  PreRollOutCallback& preRollOutCallback() { return m_preRollOutCallback; }

  template <typename T>
  bool installLogDispatchCallback(const std::string& id) {
    threading::LockGuard guard(lock());
    if (m_logDispatchCallbacks.count(id)) return false;
    m_logDispatchCallbacks[id] = std::make_shared<T>();
    return true;
  }
  template <typename T>
  void uninstallLogDispatchCallback(const std::string& id) {
    threading::LockGuard guard(lock());
    m_logDispatchCallbacks.erase(id);
  }
  template <typename T>
  T* logDispatchCallback(const std::string& id) {
    threading::LockGuard guard(lock());
    auto it = m_logDispatchCallbacks.find(id);
    return it == m_logDispatchCallbacks.end() ? nullptr : dynamic_cast<T*>(it->second.get());
  }

  void installCustomFormatSpecifier(const CustomFormatSpecifier& customFormatSpecifier);
  bool uninstallCustomFormatSpecifier(const char* formatSpecifier);
  bool hasCustomFormatSpecifier(const char* formatSpecifier);
  const std::vector<CustomFormatSpecifier>* customFormatSpecifiers() const EL_REQUIRES(m_customFormatSpecifiersLock) {
    return &m_customFormatSpecifiers;
  }
  threading::internal::Mutex& customFormatSpecifiersLock() EL_RETURN_CAPABILITY(m_customFormatSpecifiersLock) {
    return m_customFormatSpecifiersLock;
  }

  void setThreadName(const std::string& name);
  std::string getThreadName(const std::string& threadId);

 private:
  friend class el::Loggers;
  friend class LogDispatcher;

  RegisteredHitCounters* m_registeredHitCounters;
  RegisteredLoggers* m_registeredLoggers;
  unsigned int m_flags;
  VRegistry* m_vRegistry;
  utils::CommandLineArgs m_commandLineArgs;
  // Set while the program sets its logging up, before other threads log.
  PreRollOutCallback m_preRollOutCallback;
  // Dispatch walks them under the storage lock, which every statement holds.
  std::map<std::string, std::shared_ptr<LogDispatchCallback>> m_logDispatchCallbacks EL_GUARDED_BY(lock());
  threading::internal::Mutex m_customFormatSpecifiersLock;
  threading::internal::Mutex m_threadNamesLock;
  std::unordered_map<std::string, std::string> m_threadNames EL_GUARDED_BY(m_threadNamesLock);
  std::vector<CustomFormatSpecifier> m_customFormatSpecifiers EL_GUARDED_BY(m_customFormatSpecifiersLock);
};

extern Storage* elStorage;

// Decimal id of the calling thread, as the builder prints it.
std::string currentThreadId();

}  // namespace base
}  // namespace el
