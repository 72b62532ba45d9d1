#pragma once
// Static facade of the logging library. The go-ahead check is inline: a
// refused statement costs one atomic read when no entry allows its level.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "grendax/types.h"

namespace el {

class Logger;
class Configurations;
class LogBuilder;

namespace base {
class TypedConfigurations;
// Largest priority of any category entry since the list was last cleared.
extern std::atomic<int> s_lowest_priority;
using PreRollOutCallback = std::function<void(const char*, std::size_t)>;
}  // namespace base

class Loggers : base::NoCopy {
 public:
  static bool allowed(Level level, const char* category) {
    const int p = levelPriority(level);
    if (base::s_lowest_priority.load(std::memory_order_relaxed) < p) return false;
    return priorityAllowed(p, category);
  }
  static bool allowed(Level level, const std::string& category) { return allowed(level, category.c_str()); }
  static bool priorityAllowed(int priority, const char* category);

  static Logger* getLogger(const std::string& identity, bool registerIfNotAvailable = true);
  static void setDefaultLogBuilder(std::shared_ptr<LogBuilder>& logBuilderPtr);
  static bool unregisterLogger(const std::string& identity);
  static bool hasLogger(const std::string& identity);
  static Logger* reconfigureLogger(Logger* logger, const Configurations& configurations);
  static Logger* reconfigureLogger(const std::string& identity, const Configurations& configurations);
  static Logger* reconfigureLogger(const std::string& identity, ConfigurationType configurationType,
                                   const std::string& value);
  static void reconfigureAllLoggers(const Configurations& configurations);
  static void reconfigureAllLoggers(Level level, ConfigurationType configurationType, const std::string& value);
  static void reconfigureAllLoggers(ConfigurationType configurationType, const std::string& value) {
    reconfigureAllLoggers(Level::Global, configurationType, value);
  }
  static void setDefaultConfigurations(const Configurations& configurations, bool reconfigureExistingLoggers = false);
  static const Configurations* defaultConfigurations();
  static base::TypedConfigurations defaultTypedConfigurations();
  static std::vector<std::string>* populateAllLoggerIds(std::vector<std::string>* targetList);
  static void flushAll();

  static void addFlag(LoggingFlag flag);
  static void removeFlag(LoggingFlag flag);
  static bool hasFlag(LoggingFlag flag);
  static void setPreRollOutCallback(const base::PreRollOutCallback& callback);
  static void unsetPreRollOutCallback();

  static void setVerboseLevel(unsigned short level);
  static unsigned short verboseLevel();
  static void setVModules(const char* modules);
  static void clearVModules();

  // Sections "--<logger id>" each followed by configuration text for that logger.
  static void configureFromGlobal(const char* globalConfigurationFilePath);
  // configureFromGlobal on the file named by that argument's value, if any.
  static bool configureFromArg(const char* argKey);

  static void setCategories(const char* categories, bool clear = true);
  static std::string getCategories();
  static void clearCategories();
  static void setFilenameCommonPrefix(const std::string& prefix);
  static const std::string& getFilenameCommonPrefix();
};

}  // namespace el
