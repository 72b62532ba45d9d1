/*
 * Gives each logging category its own settings, message buffer, line builder and unflushed-line
 * counts, and keeps the loggers in a registry looked up by id. A statement holds its logger's lock
 * from construct() until its dispatch is over, so the buffer and counts serve one statement at a
 * time. The registry has a separate lock, which guards its default builder and its registration
 * callbacks. The classes that write, dispatch and format lines are friends of Logger, as they work
 * on its private state directly.
 */
#pragma once
// Loggers (one per category) and the registry that owns them.

#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>

#include "grendax/configurations.h"
#include "grendax/format.h"
#include "grendax/registry.h"
#include "grendax/threading.h"
#include "grendax/typed_configurations.h"

namespace el {

namespace base {
// These must be declared before Logger: a friend declaration with a qualified name such as
// base::Writer can only refer to a class already known in that namespace.
class RegisteredLoggers;
class Writer;
class DefaultLogDispatchCallback;
class DefaultLogBuilder;
class LogDispatcher;
}  // namespace base

class Logger : public base::threading::ThreadSafe, public Loggable {
 public:
  Logger(const std::string& id, base::LogStreamsReferenceMapPtr logStreamsReference);
  Logger(const std::string& id, const Configurations& configurations,
         base::LogStreamsReferenceMapPtr logStreamsReference);
  Logger(const Logger& logger);
  Logger& operator=(const Logger& logger);
  ~Logger() override;

  void log(std::ostream& os) const override { os << m_id; }
  void configure(const Configurations& configurations);
  void reconfigure();

  const std::string& id() const { return m_id; }
  const std::string& parentApplicationName() const { return m_parentApplicationName; }
  void setParentApplicationName(const std::string& name) { m_parentApplicationName = name; }
  Configurations* configurations() { return &m_configurations; }
  base::TypedConfigurations* typedConfigurations() { return m_typedConfigurations; }
  bool isConfigured() const { return m_isConfigured; }
  // Returns the logger's one buffer, not a fresh stream, so text from two threads would mix if
  // they wrote without holding the lock.
  std::stringstream& stream() { return m_stream; }
  // The raw pointer does not keep the builder alive: after setLogBuilder() swaps in another, it
  // dangles if this logger was the last owner.
  LogBuilder* logBuilder() const { return m_logBuilder.get(); }
  void setLogBuilder(const std::shared_ptr<LogBuilder>& logBuilder) { m_logBuilder = logBuilder; }
  // Dereferences m_typedConfigurations without a check; that pointer starts out null and must be
  // set before a level is asked about.
  bool enabled(Level level) const { return m_typedConfigurations->enabled(level); }

  static bool isValidId(const std::string& id);

  void flush();
  void flush(Level level, base::LogFileStream* fs);
  std::size_t unflushedCount(Level level) const {
    // Uses find() because operator[] would insert an entry and is not allowed in a const method; a
    // level with no entry reads as 0.
    auto it = m_unflushedCount.find(level);
    return it == m_unflushedCount.end() ? 0 : it->second;
  }

 private:
  friend class base::RegisteredLoggers;
  friend class base::Writer;
  friend class base::DefaultLogDispatchCallback;
  friend class base::DefaultLogBuilder;
  friend class base::LogDispatcher;
  friend class Loggers;

  void initUnflushedCount();
  void resolveLoggerFormatSpec() const;
  std::unordered_map<Level, unsigned int>& unflushedCounts() { return m_unflushedCount; }

  // Set at construction.
  std::string m_id;
  // The rest are used under this logger's lock, which a statement takes in
  // construct() and gives back after its dispatch, across calls the analysis
  // cannot follow: they carry no GUARDED_BY.
  base::TypedConfigurations* m_typedConfigurations = nullptr;
  std::stringstream m_stream;
  std::string m_parentApplicationName;
  bool m_isConfigured = false;
  Configurations m_configurations;
  std::unordered_map<Level, unsigned int> m_unflushedCount;
  base::LogStreamsReferenceMapPtr m_logStreamsReference;
  std::shared_ptr<LogBuilder> m_logBuilder;
};

class LoggerRegistrationCallback : public base::threading::ThreadSafe {
 public:
  bool enabled() const { return m_enabled; }
  void setEnabled(bool enabled) { m_enabled = enabled; }
  virtual void handle(const Logger* logger) = 0;

 private:
  bool m_enabled = true;
};

namespace base {

class RegisteredLoggers : public utils::Registry<Logger, std::string> {
 public:
  explicit RegisteredLoggers(const std::shared_ptr<LogBuilder>& defaultLogBuilder);
  ~RegisteredLoggers() override;

  void setDefaultConfigurations(const Configurations& configurations) {
    threading::LockGuard guard(lock());
    // The cast is needed only because setFromBase() takes a non-const pointer.
    m_defaultConfigurations.setFromBase(const_cast<Configurations*>(&configurations));
  }
  Configurations* defaultConfigurations() { return &m_defaultConfigurations; }
  Logger* get(const std::string& id, bool forceCreation = true);
  // Passes false so that asking about an id is not itself a request to create the logger; null
  // means there is none.
  bool has(const std::string& id) { return get(id, false) != nullptr; }
  bool remove(const std::string& id);
  // The logger must not be null, as its id is read for the removal. The caller's own pointer is
  // then cleared, but other copies of it are not.
  void unregister(Logger*& logger) {
    threading::LockGuard guard(lock());
    utils::Registry<Logger, std::string>::unregister(logger->id());
    logger = nullptr;
  }
  LogStreamsReferenceMapPtr logStreamsReference() { return m_logStreamsReference; }
  // For callers that do not hold the registry's lock; unsafeFlushAll() is the part without the
  // locking.
  void flushAll() {
    threading::LockGuard guard(lock());
    unsafeFlushAll();
  }
  void unsafeFlushAll();
  void setDefaultLogBuilder(std::shared_ptr<LogBuilder>& logBuilderPtr) {
    threading::LockGuard guard(lock());
    // Replaces the default alone; no logger already registered is given the new builder here.
    m_defaultLogBuilder = logBuilderPtr;
  }
  // T needs a default constructor and must derive from LoggerRegistrationCallback. Installing
  // under the same id twice returns true, then false, and the first callback stays.
  template <typename T>
  bool installLoggerRegistrationCallback(const std::string& id) {
    threading::LockGuard guard(lock());
    // Checked before the assignment below, which would otherwise replace the callback already held
    // under this id.
    if (m_loggerRegistrationCallbacks.count(id)) return false;
    m_loggerRegistrationCallbacks[id] = std::make_shared<T>();
    return true;
  }

 private:
  std::shared_ptr<LogBuilder> m_defaultLogBuilder EL_GUARDED_BY(lock());
  // Copied from under this lock; its own lock guards its entries.
  Configurations m_defaultConfigurations;
  // Set at construction.
  LogStreamsReferenceMapPtr m_logStreamsReference;
  std::unordered_map<std::string, std::shared_ptr<LoggerRegistrationCallback>> m_loggerRegistrationCallbacks
      EL_GUARDED_BY(lock());
};

}  // namespace base
}  // namespace el
