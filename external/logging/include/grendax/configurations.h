/*
 * Stores log settings as text values, each under a pair of level and configuration type. Lookups
 * go through the registry base, which is given a Predicate comparing both halves of the pair, so
 * an entry answers for its own pair alone. Settings arrive one by one through the setters or in
 * bulk as text, which the nested Parser reads into the set. get() and clear() take the registry's
 * lock themselves, while the methods marked EL_REQUIRES expect the caller to hold it already.
 */
#pragma once
// Configuration entries and the sets that hold them, with the rule by which a
// value given for Global reaches every level.

#include <string>

#include "grendax/registry.h"
#include "grendax/types.h"

namespace el {

class Configuration : public Loggable {
 public:
  Configuration(Level level, ConfigurationType configurationType, const std::string& value)
      : level_(level), configurationType_(configurationType), value_(value) {}
  Configuration(const Configuration& c) = default;
  Configuration& operator=(const Configuration& c) = default;
  ~Configuration() override = default;

  Level level() const { return level_; }
  ConfigurationType configurationType() const { return configurationType_; }
  const std::string& value() const { return value_; }
  // Changes the value alone; level and type, which Predicate matches on, have no setter, so an
  // edited entry is still found under the same pair.
  void setValue(const std::string& value) { value_ = value; }
  void log(std::ostream& os) const override;

  class Predicate {
   public:
    Predicate(Level level, ConfigurationType configurationType)
        : level_(level), configurationType_(configurationType) {}
    // Both parts must match: an entry at Global does not satisfy a lookup of the same type at
    // another level. A null entry is no match, and is tested first because the rest dereferences
    // it.
    bool operator()(const Configuration* conf) const {
      return conf != nullptr && conf->level() == level_ && conf->configurationType() == configurationType_;
    }

   private:
    Level level_;
    ConfigurationType configurationType_;
  };

 private:
  Level level_;
  ConfigurationType configurationType_;
  std::string value_;
};

class Configurations : public base::utils::RegistryWithPred<Configuration, Configuration::Predicate> {
 public:
  Configurations() = default;
  // Parses the file, then fills what it left out with defaults when asked.
  Configurations(const std::string& configurationFile, bool useDefaultsForRemaining = true,
                 Configurations* base = nullptr);
  Configurations(const Configurations& c);
  Configurations& operator=(const Configurations& c);
  ~Configurations() override = default;

  void setFromBase(Configurations* base);
  bool hasConfiguration(ConfigurationType configurationType);
  bool hasConfiguration(Level level, ConfigurationType configurationType);
  void set(Level level, ConfigurationType configurationType, const std::string& value);
  void set(Configuration* conf);
  Configuration* get(Level level, ConfigurationType configurationType) {
    base::threading::LockGuard guard(lock());
    // The qualified name reaches the registry's lookup; a plain get(level, configurationType)
    // would resolve to this method and recurse. The guard ends on return, so later use of the
    // pointer is not covered by the lock.
    return RegistryWithPred<Configuration, Configuration::Predicate>::get(level, configurationType);
  }
  void setGlobally(ConfigurationType configurationType, const std::string& value, bool includeGlobalLevel = false);
  void setToDefault();
  void setRemainingToDefault();
  void clear() {
    base::threading::LockGuard guard(lock());
    unregisterAll();
  }
  // Configuration text: level headers "*LEVEL*" and "NAME = value" lines.
  bool parseFromFile(const std::string& configurationFile, Configurations* base = nullptr);
  bool parseFromText(const std::string& configurationsString, Configurations* base = nullptr);

  // Only declared here: code that calls the parser directly includes configuration_parser.h. Being
  // nested, it may use the private members of the set it fills.
  class Parser;

  const std::string& configurationFile() const { return configurationFile_; }
  bool isFromFile() const { return isFromFile_; }

  void unsafeSetIfNotExist(Level level, ConfigurationType configurationType, const std::string& value)
      EL_REQUIRES(lock());
  void unsafeSet(Level level, ConfigurationType configurationType, const std::string& value) EL_REQUIRES(lock());
  void unsafeSetGlobally(ConfigurationType configurationType, const std::string& value, bool includeGlobalLevel)
      EL_REQUIRES(lock());

  // Whether the text reads as true ("TRUE", "true" or "1" once trimmed).
  static bool parseBool(std::string value);

 private:
  std::string configurationFile_;
  bool isFromFile_ = false;
};

}  // namespace el
