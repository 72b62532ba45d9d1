/*
 * Keeps a set of values keyed by level and configuration type, and supplies their defaults.
 * Changes end up in unsafeSet, which updates the entry of a pair or creates it, and which spreads
 * a value set for Level::Global over the real levels. A later Global value therefore replaces
 * earlier ones of single levels, so general values must be set before special ones. The public
 * setters take the registry's lock themselves; methods named unsafe expect the caller to hold it.
 */
#include "grendax/configurations.h"

#include "grendax/str.h"

namespace el {

namespace {
const char* const kDefaultFormat = "%datetime %level [%logger] %msg";
const char* const kDebugFormat = "%datetime %level [%logger] [%user@%host] [%func] [%loc] %msg";
const char* const kVerboseFormat = "%datetime %level-%vlevel [%logger] %msg";
const char* const kTraceFormat = "%datetime %level [%logger] [%func] [%loc] %msg";

template <typename Fn>
void forEachRealLevel(Fn fn) {
  // forEachLevel moves lIndex on through the pointer between calls, and the callback reads the
  // current level from it by reference. Returning false keeps the walk going.
  unsigned int lIndex = LevelHelper::kMinValid;
  LevelHelper::forEachLevel(&lIndex, [&]() -> bool {
    fn(LevelHelper::castFromInt(lIndex));
    return false;
  });
}
}  // namespace

void Configuration::log(std::ostream& os) const {
  os << LevelHelper::convertToString(level_) << " " << ConfigurationTypeHelper::convertToString(configurationType_)
     << " = " << value_.c_str();
}

Configurations::Configurations(const Configurations& c)
    : RegistryWithPred(), configurationFile_(c.configurationFile_), isFromFile_(c.isFromFile_) {
  deepCopy(c);
}

Configurations& Configurations::operator=(const Configurations& c) {
  // Without this check reinitDeepCopy would have this same object as its source and its target.
  if (this == &c) return *this;
  reinitDeepCopy(c);
  configurationFile_ = c.configurationFile_;
  isFromFile_ = c.isFromFile_;
  return *this;
}

bool Configurations::parseBool(std::string value) {
  base::utils::Str::trim(value);
  // Just these three spellings are true after trimming; anything else, "True" and "yes" included,
  // is false.
  return value == "TRUE" || value == "true" || value == "1";
}

void Configurations::setFromBase(Configurations* base) {
  // Leaving early for base == this avoids taking the same lock again in set and changing the list
  // while it is being walked.
  if (base == nullptr || base == this) return;
  base::threading::LockGuard guard(base->lock());
  // set takes this object's lock while the base's lock is held, so the order is base first, then
  // this. Two objects must not use each other as base at the same time.
  for (Configuration*& conf : base->list()) set(conf);
}

bool Configurations::hasConfiguration(ConfigurationType configurationType) {
  bool result = false;
  unsigned int lIndex = LevelHelper::kMinValid;
  LevelHelper::forEachLevel(&lIndex, [&]() -> bool {
    // Returning true from the callback ends the walk, so the search stops at the first level that
    // has an entry. The lock is taken anew for each level, not once for the whole search.
    if (hasConfiguration(LevelHelper::castFromInt(lIndex), configurationType)) result = true;
    return result;
  });
  return result;
}

bool Configurations::hasConfiguration(Level level, ConfigurationType configurationType) {
  base::threading::LockGuard guard(lock());
  return RegistryWithPred<Configuration, Configuration::Predicate>::get(level, configurationType) != nullptr;
}

void Configurations::set(Level level, ConfigurationType configurationType, const std::string& value) {
  base::threading::LockGuard guard(lock());
  unsafeSet(level, configurationType, value);  // reaches every level for Global
}

void Configurations::set(Configuration* conf) {
  if (conf == nullptr) return;
  set(conf->level(), conf->configurationType(), conf->value());
}

void Configurations::setGlobally(ConfigurationType configurationType, const std::string& value,
                                 bool includeGlobalLevel) {
  if (includeGlobalLevel) set(Level::Global, configurationType, value);
  // Each level is set under its own hold of the lock, so another thread may get in between two
  // levels; unsafeSetGlobally runs within the single hold of its caller.
  forEachRealLevel([&](Level l) { set(l, configurationType, value); });
}

void Configurations::unsafeSetGlobally(ConfigurationType configurationType, const std::string& value,
                                       bool includeGlobalLevel) {
  if (includeGlobalLevel) unsafeSet(Level::Global, configurationType, value);
  // A plain loop: the lock this needs held does not pass into a callback.
  for (unsigned int l = LevelHelper::kMinValid; l <= LevelHelper::kMaxValid; l <<= 1)
    unsafeSet(LevelHelper::castFromInt(l), configurationType, value);
}

void Configurations::unsafeSetIfNotExist(Level level, ConfigurationType configurationType, const std::string& value) {
  if (RegistryWithPred<Configuration, Configuration::Predicate>::get(level, configurationType) == nullptr)
    unsafeSet(level, configurationType, value);
}

void Configurations::unsafeSet(Level level, ConfigurationType configurationType, const std::string& value) {
  // A pair of level and type keeps one entry: later calls change its value in place instead of
  // registering a second one.
  Configuration* conf = RegistryWithPred<Configuration, Configuration::Predicate>::get(level, configurationType);
  if (conf == nullptr)
    registerNew(new Configuration(level, configurationType, value));
  else
    conf->setValue(value);
  // The false matters: with true, unsafeSetGlobally would call back here for Global and the two
  // would recurse without end.
  if (level == Level::Global) unsafeSetGlobally(configurationType, value, false);
}

// Overwrites existing values. The lock is taken per call, not over the whole sequence, so other
// threads can see a partly reset object.
void Configurations::setToDefault() {
  setGlobally(ConfigurationType::Enabled, "true", true);
  setGlobally(ConfigurationType::Filename, "", true);
  setGlobally(ConfigurationType::ToFile, "true", true);
  setGlobally(ConfigurationType::ToStandardOutput, "true", true);
  setGlobally(ConfigurationType::SubsecondPrecision, "3", true);
  setGlobally(ConfigurationType::PerformanceTracking, "true", true);
  setGlobally(ConfigurationType::MaxLogFileSize, "0", true);
  setGlobally(ConfigurationType::LogFlushThreshold, "0", true);
  // Has to precede the formats of single levels below, since the Global value spreads to every
  // level and would replace them.
  setGlobally(ConfigurationType::Format, kDefaultFormat, true);
  set(Level::Debug, ConfigurationType::Format, kDebugFormat);
  set(Level::Error, ConfigurationType::Format, kDefaultFormat);
  set(Level::Fatal, ConfigurationType::Format, kDefaultFormat);
  set(Level::Verbose, ConfigurationType::Format, kVerboseFormat);
  set(Level::Trace, ConfigurationType::Format, kTraceFormat);
}

void Configurations::setRemainingToDefault() {
  // One hold covers the whole sequence, which is why the unsafe variants are used here and not
  // set, which takes the lock itself.
  base::threading::LockGuard guard(lock());
  unsafeSetIfNotExist(Level::Global, ConfigurationType::Enabled, "true");
  unsafeSetIfNotExist(Level::Global, ConfigurationType::Filename, "");
  unsafeSetIfNotExist(Level::Global, ConfigurationType::ToStandardOutput, "true");
  unsafeSetIfNotExist(Level::Global, ConfigurationType::SubsecondPrecision, "3");
  unsafeSetIfNotExist(Level::Global, ConfigurationType::PerformanceTracking, "true");
  unsafeSetIfNotExist(Level::Global, ConfigurationType::MaxLogFileSize, "0");
  unsafeSetIfNotExist(Level::Global, ConfigurationType::Format, kDefaultFormat);
  unsafeSetIfNotExist(Level::Debug, ConfigurationType::Format, kDebugFormat);
  unsafeSetIfNotExist(Level::Error, ConfigurationType::Format, kDefaultFormat);
  unsafeSetIfNotExist(Level::Fatal, ConfigurationType::Format, kDefaultFormat);
  unsafeSetIfNotExist(Level::Verbose, ConfigurationType::Format, kVerboseFormat);
  unsafeSetIfNotExist(Level::Trace, ConfigurationType::Format, kTraceFormat);
}

}  // namespace el
