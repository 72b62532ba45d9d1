#include "grendax/logger.h"

#include <cstring>

#include "grendax/storage.h"
#include "grendax/str.h"
#include "internal.h"

namespace el {

Logger::Logger(const std::string& id, base::LogStreamsReferenceMapPtr logStreamsReference)
    : m_id(id), m_logStreamsReference(std::move(logStreamsReference)) {
  initUnflushedCount();
}

Logger::Logger(const std::string& id, const Configurations& configurations,
               base::LogStreamsReferenceMapPtr logStreamsReference)
    : m_id(id), m_logStreamsReference(std::move(logStreamsReference)) {
  initUnflushedCount();
  configure(configurations);
}

Logger::Logger(const Logger& logger)
    : base::threading::ThreadSafe(),
      Loggable(),
      m_id(logger.m_id),
      m_parentApplicationName(logger.m_parentApplicationName),
      m_isConfigured(logger.m_isConfigured),
      m_configurations(logger.m_configurations),
      m_unflushedCount(logger.m_unflushedCount),
      m_logStreamsReference(logger.m_logStreamsReference) {
  if (logger.m_typedConfigurations != nullptr)
    m_typedConfigurations = new base::TypedConfigurations(&m_configurations, m_logStreamsReference);
}

Logger& Logger::operator=(const Logger& logger) {
  if (&logger == this) return *this;
  delete m_typedConfigurations;
  m_typedConfigurations = nullptr;
  m_id = logger.m_id;
  m_parentApplicationName = logger.m_parentApplicationName;
  m_isConfigured = logger.m_isConfigured;
  m_configurations = logger.m_configurations;
  m_unflushedCount = logger.m_unflushedCount;
  m_logStreamsReference = logger.m_logStreamsReference;
  if (logger.m_typedConfigurations != nullptr)
    m_typedConfigurations = new base::TypedConfigurations(&m_configurations, m_logStreamsReference);
  return *this;
}

Logger::~Logger() { delete m_typedConfigurations; }

void Logger::configure(const Configurations& configurations) {
  m_isConfigured = false;
  initUnflushedCount();
  if (m_typedConfigurations != nullptr) {
    Configurations* c = const_cast<Configurations*>(m_typedConfigurations->configurations());
    if (c->hasConfiguration(Level::Global, ConfigurationType::Filename)) flush();
  }
  base::threading::LockGuard guard(lock());
  if (m_configurations != configurations) m_configurations.setFromBase(const_cast<Configurations*>(&configurations));
  delete m_typedConfigurations;
  m_typedConfigurations = new base::TypedConfigurations(&m_configurations, m_logStreamsReference);
  resolveLoggerFormatSpec();
  m_isConfigured = true;
}

void Logger::reconfigure() { configure(m_configurations); }

bool Logger::isValidId(const std::string& id) {
  static const char kValid[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._";
  for (char c : id)
    if (c == '\0' || std::strchr(kValid, c) == nullptr) return false;
  return true;
}

void Logger::flush() {
  base::threading::LockGuard guard(lock());
  unsigned int lIndex = LevelHelper::kMinValid;
  LevelHelper::forEachLevel(&lIndex, [&]() -> bool {
    flush(LevelHelper::castFromInt(lIndex), nullptr);
    return false;
  });
}

void Logger::flush(Level level, base::LogFileStream* fs) {
  if (m_typedConfigurations == nullptr) return;
  if (fs == nullptr && m_typedConfigurations->toFile(level)) fs = m_typedConfigurations->fileStream(level);
  if (fs == nullptr) return;
  fs->flush();
  auto iter = m_unflushedCount.find(level);
  if (iter != m_unflushedCount.end()) iter->second = 0;
  if (base::elStorage != nullptr) {
    base::threading::LockGuard guard(m_typedConfigurations->lock());
    m_typedConfigurations->unsafeValidateFileRolling(level, base::elStorage->preRollOutCallback());
  }
}

void Logger::initUnflushedCount() {
  m_unflushedCount.clear();
  unsigned int lIndex = LevelHelper::kMinValid;
  LevelHelper::forEachLevel(&lIndex, [&]() -> bool {
    m_unflushedCount.insert(std::make_pair(LevelHelper::castFromInt(lIndex), 0u));
    return false;
  });
}

void Logger::resolveLoggerFormatSpec() const {
  unsigned int lIndex = LevelHelper::kMinValid;
  LevelHelper::forEachLevel(&lIndex, [&]() -> bool {
    base::threading::LockGuard guard(m_typedConfigurations->lock());
    base::LogFormat* logFormat = const_cast<base::LogFormat*>(&m_typedConfigurations->unsafeGetConfigByRef(
        LevelHelper::castFromInt(lIndex), &m_typedConfigurations->m_logFormatMap, "logFormat"));
    base::utils::Str::replaceFirstWithEscape(logFormat->m_format, "%logger", m_id);
    return false;
  });
}

namespace base {

RegisteredLoggers::RegisteredLoggers(const std::shared_ptr<LogBuilder>& defaultLogBuilder)
    : m_defaultLogBuilder(defaultLogBuilder), m_logStreamsReference(std::make_shared<LogStreamsReferenceMap>()) {
  m_defaultConfigurations.setToDefault();
}

RegisteredLoggers::~RegisteredLoggers() { unsafeFlushAll(); }

Logger* RegisteredLoggers::get(const std::string& id, bool forceCreation) {
  threading::LockGuard guard(lock());
  Logger* logger_ = utils::Registry<Logger, std::string>::get(id);
  if (logger_ == nullptr && forceCreation) {
    if (!Logger::isValidId(id)) {
      internal::assertionFailure(2009, "validId", "Invalid logger ID [" + id + "]. Not registering this logger.");
      return nullptr;
    }
    logger_ = new Logger(id, m_defaultConfigurations, m_logStreamsReference);
    logger_->m_logBuilder = m_defaultLogBuilder;
    registerNew(id, logger_);
    for (const auto& h : m_loggerRegistrationCallbacks) {
      LoggerRegistrationCallback* callback = h.second.get();
      if (callback != nullptr && callback->enabled()) callback->handle(logger_);
    }
  }
  return logger_;
}

bool RegisteredLoggers::remove(const std::string& id) {
  if (id == "default") return false;
  Logger* logger = utils::Registry<Logger, std::string>::get(id);
  if (logger != nullptr) unregister(logger);
  return true;
}

void RegisteredLoggers::unsafeFlushAll() {
  for (auto& entry : *m_logStreamsReference)
    if (entry.second.get() != nullptr) entry.second->flush();
}

}  // namespace base
}  // namespace el
