/*
 * Holds one map per setting, keyed by level, so a reader gets a typed value instead of
 * configuration text. The maps are sparse: setValue leaves out what the Global entry already says,
 * and the lookup helpers fall back to that entry for a level that has none. The view's own lock
 * guards the maps, with the helpers named "unsafe" expecting it to be held already. Open streams
 * sit in shared pointers, beside a reference to a map of streams by name that other views use too.
 */
#pragma once
// Per-level typed view of a configuration set, read by the line builder and
// the dispatch path.

#include <memory>
#include <string>
#include <unordered_map>

#include "grendax/configurations.h"
#include "grendax/format.h"
#include "grendax/loggers.h"
#include "grendax/os.h"
#include "grendax/threading.h"

namespace el {
namespace base {

using LogStreamsReferenceMap = std::unordered_map<std::string, FileStreamPtr>;
using LogStreamsReferenceMapPtr = std::shared_ptr<LogStreamsReferenceMap>;

class TypedConfigurations : public threading::ThreadSafe {
 public:
  TypedConfigurations(Configurations* configurations, LogStreamsReferenceMapPtr logStreamsReference);
  // Written by hand because the lock inherited from ThreadSafe cannot be copied, so a defaulted
  // copy constructor would be deleted.
  TypedConfigurations(const TypedConfigurations& other);
  ~TypedConfigurations() override = default;

  // The view keeps this as a plain pointer and does not delete it.
  const Configurations* configurations() const { return m_configurations; }

  bool enabled(Level level);
  bool toFile(Level level);
  const std::string& filename(Level level);
  bool toStandardOutput(Level level);
  const LogFormat& logFormat(Level level);
  const SubsecondPrecision& subsecondPrecision(Level level = Level::Global);
  const MillisecondsWidth& millisecondsWidth(Level level = Level::Global) { return subsecondPrecision(level); }
  bool performanceTracking(Level level = Level::Global);
  LogFileStream* fileStream(Level level);
  // Why the last log file named could not be opened (LogFileStream::error()); empty when it was.
  const std::string& fileError() const { return m_fileError; }
  std::size_t maxLogFileSize(Level level);
  std::size_t logFlushThreshold(Level level);

  // Trimmed decimal digits only; anything else reports and reads 0.
  static unsigned long getULong(std::string confVal);
  static std::string resolveFilename(const std::string& filename);

  // Caller holds this view's lock. Rolls the level's file over when it reached its limit.
  bool unsafeValidateFileRolling(Level level, const PreRollOutCallback& preRollOutCallback) EL_REQUIRES(lock());
  bool validateFileRolling(Level level, const PreRollOutCallback& preRollOutCallback) {
    // The mutex is recursive, so a thread that already holds this view's lock may call this as
    // well.
    threading::LockGuard guard(lock());
    return unsafeValidateFileRolling(level, preRollOutCallback);
  }

 private:
  friend class el::Logger;

  template <typename Conf_T>
  Conf_T getConfigByVal(Level level, const std::unordered_map<Level, Conf_T>* confMap, const char* confName) {
    // The result is copied while the lock is held, so the caller's value is unaffected by later
    // changes to the map.
    threading::LockGuard guard(lock());
    return unsafeGetConfigByVal(level, confMap, confName);
  }
  template <typename Conf_T>
  Conf_T& getConfigByRef(Level level, std::unordered_map<Level, Conf_T>* confMap, const char* confName) {
    // The lock covers the lookup only; the reference outlives it. Adding entries to an
    // unordered_map leaves the reference valid, but erasing the entry or clearing the map does
    // not.
    threading::LockGuard guard(lock());
    return unsafeGetConfigByRef(level, confMap, confName);
  }
  template <typename Conf_T>
  Conf_T unsafeGetConfigByVal(Level level, const std::unordered_map<Level, Conf_T>* confMap, const char*)
      EL_REQUIRES(lock()) {
    // The level's own entry wins, then Global, then a default-constructed value (false, 0 or an
    // empty string). With Global true and Trace false, Trace reads false and Info reads true.
    auto it = confMap->find(level);
    if (it == confMap->end()) it = confMap->find(Level::Global);
    if (it == confMap->end()) return Conf_T();
    return it->second;
  }
  template <typename Conf_T>
  Conf_T& unsafeGetConfigByRef(Level level, std::unordered_map<Level, Conf_T>* confMap, const char*)
      EL_REQUIRES(lock()) {
    auto it = confMap->find(level);
    // A reference needs a real entry, so there is no default here: at() throws std::out_of_range
    // when Global is missing too. Unlike operator[], it does not insert one.
    if (it == confMap->end()) return confMap->at(Level::Global);
    return it->second;
  }
  template <typename Conf_T>
  void setValue(Level level, const Conf_T& value, std::unordered_map<Level, Conf_T>* confMap) EL_REQUIRES(lock()) {
    // The first value becomes the Global one whatever level it came with, which gives the lookups
    // their fallback. Setting Info to 5 in an empty map stores Global = 5, and Info then reads 5
    // through it.
    if (confMap->empty()) {
      confMap->insert(std::make_pair(Level::Global, value));
      return;
    }
    auto it = confMap->find(Level::Global);
    // A value equal to Global's needs no entry of its own. With Global = 5, setting Debug to 5 on
    // a map without a Debug entry stores nothing, while setting Error to 9 adds Error = 9.
    if (it != confMap->end() && it->second == value) return;
    (*confMap)[level] = value;
  }

  void build(Configurations* configurations);
  void insertFile(Level level, const std::string& fullFilename) EL_REQUIRES(lock());

  // Set at construction.
  Configurations* m_configurations;
  std::unordered_map<Level, bool> m_enabledMap EL_GUARDED_BY(lock());
  std::unordered_map<Level, bool> m_toFileMap EL_GUARDED_BY(lock());
  std::unordered_map<Level, std::string> m_filenameMap EL_GUARDED_BY(lock());
  std::unordered_map<Level, bool> m_toStandardOutputMap EL_GUARDED_BY(lock());
  std::unordered_map<Level, LogFormat> m_logFormatMap EL_GUARDED_BY(lock());
  std::unordered_map<Level, SubsecondPrecision> m_subsecondPrecisionMap EL_GUARDED_BY(lock());
  std::unordered_map<Level, bool> m_performanceTrackingMap EL_GUARDED_BY(lock());
  // Shared ownership keeps a stream alive while this map holds it, even if the map shared between
  // views drops its entry.
  std::unordered_map<Level, FileStreamPtr> m_fileStreamMap EL_GUARDED_BY(lock());
  std::unordered_map<Level, std::size_t> m_maxLogFileSizeMap EL_GUARDED_BY(lock());
  std::unordered_map<Level, std::size_t> m_logFlushThresholdMap EL_GUARDED_BY(lock());
  // Set at construction.
  std::string m_fileError;
  // Set at construction; the map it points to is shared by every logger's view.
  LogStreamsReferenceMapPtr m_logStreamsReference;
};

}  // namespace base
}  // namespace el
