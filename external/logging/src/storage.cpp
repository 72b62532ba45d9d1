/*
 * Holds the one Storage that logging calls share, and the static Loggers functions that act on it.
 * getStorage makes it on first use, with a "default" logger and the default dispatch callback;
 * storageInit asks for it during static initialisation. Loggers forwards to the logger registry,
 * the verbosity registry, the flags or the callback found there, and its reconfigure functions
 * pass changed settings on to Logger::configure. Thread names and custom format specifiers are
 * guarded by a lock each.
 */
#include "grendax/storage.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <mutex>

#include "grendax/os.h"
#include "internal.h"

namespace el {
namespace base {

namespace internal {
// Only reports: the process goes on, so the caller must still return something usable, as
// TypedConfigurations::getULong does with 0. The line number is whatever the caller passes.
void assertionFailure(int line, const char* check, const std::string& message) {
  std::cerr << "ASSERTION FAILURE FROM GRENDAX++ (LINE: " << line << ") [" << check << "] WITH MESSAGE \"" << message
            << "\"" << std::endl;
}
}  // namespace internal

// Does nothing, so m_preRollOutCallback has a callable value from the start.
// TypedConfigurations::build passes it too, which keeps a user's callback out of the building of
// settings.
void defaultPreRollOutCallback(const char*, std::size_t) {}

// Constant-initialised, so it is null before any constructor at namespace scope runs; getStorage
// relies on that when a static initialiser elsewhere calls it first.
Storage* elStorage = nullptr;

// Nothing called from here may lead back to getStorage: the constructor runs inside that
// function's static initialiser, and entering it again from there is undefined behaviour.
Storage::Storage(const std::shared_ptr<LogBuilder>& defaultLogBuilder)
    : m_registeredHitCounters(new RegisteredHitCounters()),
      m_registeredLoggers(new RegisteredLoggers(defaultLogBuilder)),
      m_flags(0),
      m_vRegistry(new VRegistry(0, &m_flags)),
      m_preRollOutCallback(defaultPreRollOutCallback) {
  // Registered at once, so the default logger exists before a caller of getStorage can see the
  // object.
  m_registeredLoggers->get("default");
  m_flags |= 0x1002u;
  installLogDispatchCallback<DefaultLogDispatchCallback>("DefaultLogDispatchCallback");
}

Storage::~Storage() {
  delete m_registeredHitCounters;
  delete m_registeredLoggers;
  delete m_vRegistry;
}

// A function's static: once made, every log statement's check reads its
// guard byte inline instead of calling into the once machinery.
Storage& Storage::getStorage() {
  // The static is a pointer, so at exit no Storage destructor runs on its account and late log
  // statements still find the object. Threads that arrive together wait until the first has
  // finished the initialiser.
  static Storage* const storage = [] {
    // An instance already put in elStorage is kept, and no second one is made.
    if (elStorage == nullptr) elStorage = new Storage(std::make_shared<DefaultLogBuilder>());
    return elStorage;
  }();
  return *storage;
}

namespace {
// Made at static initialisation unless a statement made it earlier.
struct StorageInit {
  StorageInit() { Storage::getStorage(); }
} storageInit;
}  // namespace

// The arguments are stored first because the verbosity registry reads them from m_commandLineArgs.
// A --default-log-file value then becomes the default Filename and is also applied to loggers
// already registered, such as "default", which was set up before the arguments were known.
void Storage::setApplicationArguments(int argc, char** argv) {
  m_commandLineArgs.setArgs(argc, argv);
  m_vRegistry->setFromArgs(&m_commandLineArgs);
  if (!m_commandLineArgs.hasParamWithValue("--default-log-file")) return;
  Configurations c;
  c.setGlobally(ConfigurationType::Filename, std::string(m_commandLineArgs.getParamValue("--default-log-file")));
  m_registeredLoggers->setDefaultConfigurations(c);
  // Held across the loop because the registry must not change while its entries are walked.
  threading::LockGuard guard(m_registeredLoggers->lock());
  for (auto& entry : *m_registeredLoggers)
    if (entry.second != nullptr) entry.second->configure(c);
}

void Storage::installCustomFormatSpecifier(const CustomFormatSpecifier& customFormatSpecifier) {
  // Asked before the guard is taken, because hasCustomFormatSpecifier takes the same lock itself.
  // A specifier that is already installed stays as it was.
  if (hasCustomFormatSpecifier(customFormatSpecifier.formatSpecifier())) return;
  threading::LockGuard guard(m_customFormatSpecifiersLock);
  m_customFormatSpecifiers.push_back(customFormatSpecifier);
}

bool Storage::uninstallCustomFormatSpecifier(const char* formatSpecifier) {
  threading::LockGuard guard(m_customFormatSpecifiersLock);
  auto it = std::find(m_customFormatSpecifiers.begin(), m_customFormatSpecifiers.end(), formatSpecifier);
  // No match leaves the list unchanged and tells the caller so.
  if (it == m_customFormatSpecifiers.end()) return false;
  m_customFormatSpecifiers.erase(it);
  return true;
}

bool Storage::hasCustomFormatSpecifier(const char* formatSpecifier) {
  threading::LockGuard guard(m_customFormatSpecifiersLock);
  return std::find(m_customFormatSpecifiers.begin(), m_customFormatSpecifiers.end(), formatSpecifier) !=
         m_customFormatSpecifiers.end();
}

void Storage::setThreadName(const std::string& name) {
  threading::LockGuard guard(m_threadNamesLock);
  // Keyed by the caller's own id, so a thread can name only itself; naming it again replaces the
  // old name.
  m_threadNames[currentThreadId()] = name;
}

std::string Storage::getThreadName(const std::string& threadId) {
  threading::LockGuard guard(m_threadNamesLock);
  auto it = m_threadNames.find(threadId);
  // A thread without a name answers with the id that was passed in, so there is something to print
  // either way.
  return it == m_threadNames.end() ? threadId : it->second;
}

std::string currentThreadId() {
  // Asked of the kernel once per thread and then kept as text, so later calls only copy the
  // string.
  thread_local const std::string id = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
  return id;
}

}  // namespace base

// ---- facade ----

bool Loggers::priorityAllowed(int priority, const char* category) {
  return base::Storage::getStorage().vRegistry()->priority_allowed(priority, category);
}

Logger* Loggers::getLogger(const std::string& identity, bool registerIfNotAvailable) {
  return base::Storage::getStorage().registeredLoggers()->get(identity, registerIfNotAvailable);
}

void Loggers::setDefaultLogBuilder(std::shared_ptr<LogBuilder>& logBuilderPtr) {
  base::Storage::getStorage().registeredLoggers()->setDefaultLogBuilder(logBuilderPtr);
}

bool Loggers::unregisterLogger(const std::string& identity) {
  return base::Storage::getStorage().registeredLoggers()->remove(identity);
}

bool Loggers::hasLogger(const std::string& identity) {
  return base::Storage::getStorage().registeredLoggers()->has(identity);
}

Logger* Loggers::reconfigureLogger(Logger* logger, const Configurations& configurations) {
  // Null is passed through, so a failed lookup in the overload by name comes out as null instead
  // of being configured.
  if (logger == nullptr) return nullptr;
  logger->configure(configurations);
  return logger;
}

Logger* Loggers::reconfigureLogger(const std::string& identity, const Configurations& configurations) {
  return reconfigureLogger(getLogger(identity), configurations);
}

Logger* Loggers::reconfigureLogger(const std::string& identity, ConfigurationType configurationType,
                                   const std::string& value) {
  Logger* logger = getLogger(identity);
  if (logger == nullptr) return nullptr;
  {
    // Both writes happen under one lock, so a reader that takes it cannot see one without the
    // other. The scope ends before configure is called with the same object.
    base::threading::LockGuard guard(logger->configurations()->lock());
    logger->configurations()->unsafeSet(Level::Global, configurationType, value);
    logger->configurations()->unsafeSetGlobally(configurationType, value, false);
  }
  logger->configure(*logger->configurations());
  return logger;
}

void Loggers::reconfigureAllLoggers(const Configurations& configurations) {
  for (auto& entry : *base::Storage::getStorage().registeredLoggers())
    if (entry.second != nullptr) reconfigureLogger(entry.second, configurations);
}

// Changes one setting at one level and keeps the rest, since each logger is configured again from
// its own configurations. The overload above hands one whole set to them all.
void Loggers::reconfigureAllLoggers(Level level, ConfigurationType configurationType, const std::string& value) {
  for (auto& entry : *base::Storage::getStorage().registeredLoggers()) {
    Logger* logger = entry.second;
    logger->configurations()->set(level, configurationType, value);
    logger->configure(*logger->configurations());
  }
}

void Loggers::setDefaultConfigurations(const Configurations& configurations, bool reconfigureExistingLoggers) {
  base::Storage::getStorage().registeredLoggers()->setDefaultConfigurations(configurations);
  if (reconfigureExistingLoggers) reconfigureAllLoggers(configurations);
}

const Configurations* Loggers::defaultConfigurations() {
  return base::Storage::getStorage().registeredLoggers()->defaultConfigurations();
}

// More than a getter: the constructor parses the defaults anew and opens the files they name,
// unless the shared stream map already has them.
base::TypedConfigurations Loggers::defaultTypedConfigurations() {
  base::RegisteredLoggers* r = base::Storage::getStorage().registeredLoggers();
  return base::TypedConfigurations(r->defaultConfigurations(), r->logStreamsReference());
}

// Replaces the list's contents and returns the same pointer, which must not be null.
std::vector<std::string>* Loggers::populateAllLoggerIds(std::vector<std::string>* targetList) {
  targetList->clear();
  for (auto& entry : base::Storage::getStorage().registeredLoggers()->list()) targetList->push_back(entry.first);
  return targetList;
}

void Loggers::flushAll() { base::Storage::getStorage().registeredLoggers()->flushAll(); }

void Loggers::addFlag(LoggingFlag flag) { base::Storage::getStorage().addFlag(flag); }
void Loggers::removeFlag(LoggingFlag flag) { base::Storage::getStorage().removeFlag(flag); }
bool Loggers::hasFlag(LoggingFlag flag) { return base::Storage::getStorage().hasFlag(flag); }

void Loggers::setPreRollOutCallback(const base::PreRollOutCallback& callback) {
  base::Storage::getStorage().setPreRollOutCallback(callback);
}
void Loggers::unsetPreRollOutCallback() { base::Storage::getStorage().unsetPreRollOutCallback(); }

void Loggers::setVerboseLevel(unsigned short level) { base::Storage::getStorage().vRegistry()->setLevel(level); }
unsigned short Loggers::verboseLevel() { return base::Storage::getStorage().vRegistry()->level(); }

void Loggers::setCategories(const char* categories, bool clear) {
  base::Storage::getStorage().vRegistry()->setCategories(categories, clear);
}
std::string Loggers::getCategories() { return base::Storage::getStorage().vRegistry()->getCategories(); }
void Loggers::clearCategories() { base::Storage::getStorage().vRegistry()->clearCategories(); }
void Loggers::setFilenameCommonPrefix(const std::string& prefix) {
  base::Storage::getStorage().vRegistry()->setFilenameCommonPrefix(prefix);
}
const std::string& Loggers::getFilenameCommonPrefix() {
  return base::Storage::getStorage().vRegistry()->getFilenameCommonPrefix();
}

}  // namespace el
