/*
 * Carries one log statement from its start to its dispatch. construct() finds the logger, takes
 * its lock and settles in proceed_ whether the record is wanted; MessageBuilder then gathers the
 * text in the logger's own stream, and the Writer's destructor dispatches it, empties the stream
 * and unlocks. A statement naming several loggers repeats this for each in turn, copying the text
 * across. A thread-local flag drops statements made while the same thread is dispatching.
 */
#include "grendax/writer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "grendax/dispatch.h"
#include "grendax/log_paths.h"
#include "grendax/logger.h"
#include "grendax/storage.h"

namespace el {
namespace base {

namespace {
// Set while this thread dispatches a record. A statement made meanwhile (from
// a sink, say) is dropped before it touches its logger: locking that logger
// under the sink's own locks would order them against every other thread
// that logs to it.
thread_local bool in_dispatch = false;

// Clears the flag on an exception too. It need not restore an earlier value, since
// processDispatch() returns before making one when the flag is already set.
struct DispatchFlag {
  DispatchFlag() { in_dispatch = true; }
  ~DispatchFlag() { in_dispatch = false; }
};

// A statement holds its logger's lock from construct() to its dispatch in the
// destructor, across calls the analysis cannot follow.
void holdLogger(Logger* logger) EL_NO_THREAD_SAFETY_ANALYSIS { logger->acquireLock(); }
void letGoLogger(Logger* logger) EL_NO_THREAD_SAFETY_ANALYSIS { logger->releaseLock(); }
}  // namespace

void MessageBuilder::initialize(Logger* logger) {
  logger_ = logger;
  containerSeparator_ = Storage::getStorage().hasFlag(LoggingFlag::ContainerItemPerLine) ? "\n    " : ", ";
}

MessageBuilder& MessageBuilder::operator<<(const char* msg) {
  if (logger_ == nullptr) return *this;
  if (msg == nullptr) {
    // A bad stream ignores whatever else the statement inserts; releaseLogger() clears the state
    // for the next statement.
    logger_->stream().setstate(std::ios::badbit);
  } else {
    logger_->stream() << msg;
  }
  if (Storage::getStorage().hasFlag(LoggingFlag::SpaceAfterEachItem)) logger_->stream() << " ";
  return *this;
}

MessageBuilder& MessageBuilder::operator<<(const wchar_t* msg) {
  if (logger_ == nullptr) return *this;
  if (msg == nullptr) {
    logger_->stream() << "nullptr";
  } else {
    std::mbstate_t state{};
    const wchar_t* src = msg;
    // The first pass only measures, without the terminator; the second starts again from a fresh
    // state and fills exactly that many bytes. Text the current C locale cannot convert gives -1
    // and adds nothing.
    const std::size_t len = std::wcsrtombs(nullptr, &src, 0, &state);
    if (len != static_cast<std::size_t>(-1)) {
      std::string out(len, '\0');
      src = msg;
      state = std::mbstate_t{};
      std::wcsrtombs(&out[0], &src, len, &state);
      logger_->stream() << out;
    }
  }
  if (Storage::getStorage().hasFlag(LoggingFlag::SpaceAfterEachItem)) logger_->stream() << " ";
  return *this;
}

Writer::Writer(Level level, Color color, const char* file, unsigned int line, const char* func,
               DispatchMode dispatchAction, unsigned short verboseLevel)
    : level_(level),
      color_(color),
      file_(file),
      line_(line),
      func_(func),
      verboseLevel_(verboseLevel),
      dispatchAction_(dispatchAction),
      storageLock_(Storage::getStorage().lock()) {}

Writer::~Writer() {
  // Destructors are noexcept by default, so an exception leaving this one would end the process
  // through std::terminate.
  try {
    processDispatch();
  } catch (...) {
    // A record never throws out of its statement.
    if (logger_ != nullptr) releaseLogger();
  }
}

void Writer::lookupLogger(const std::string& loggerId) {
  Storage& storage = Storage::getStorage();
  logger_ = storage.registeredLoggers()->get(loggerId, storage.hasFlag(LoggingFlag::CreateMissingLoggers));
}

// Needs a logger whose lock is held. The stream is reset before unlocking, because from then on
// another thread may be writing its own statement into it.
void Writer::releaseLogger() {
  logger_->stream().str("");
  logger_->stream().clear();
  letGoLogger(logger_);
}

// Does not test the level: any logger that is found lets the record proceed, unlike the overloads
// that go through initializeLogger().
Writer& Writer::construct(const char* loggerId) {
  if (in_dispatch) return *this;
  lookupLogger(std::string(loggerId));
  if (logger_ != nullptr) {
    holdLogger(logger_);
    proceed_ = true;
  } else {
    proceed_ = false;
  }
  messageBuilder_.initialize(logger_);
  return *this;
}

Writer& Writer::construct(int count, const char* loggerIds, ...) {
  if (in_dispatch) return *this;
  Storage& storage = Storage::getStorage();
  if (storage.hasFlag(LoggingFlag::SeveralLoggersPerStatement)) {
    va_list loggersList;
    va_start(loggersList, loggerIds);
    const char* id = loggerIds;
    loggerIds_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      loggerIds_.push_back(std::string(id));
      // Reads an argument only while another id is due: a count of 2 takes one, as the first id is
      // the named parameter. Reading past the arguments passed would be undefined.
      if (i + 1 < count) id = va_arg(loggersList, const char*);
    }
    va_end(loggersList);
  }
  initializeLogger(std::string(loggerIds));
  messageBuilder_.initialize(logger_);
  return *this;
}

// With needLock false the caller must already hold the logger's lock, since releaseLogger()
// unlocks it either way.
Writer& Writer::construct(Logger* logger, bool needLock) {
  if (in_dispatch) return *this;
  logger_ = logger;
  if (logger_ != nullptr) initializeLogger(logger_->id(), false, needLock);
  messageBuilder_.initialize(logger_);
  return *this;
}

void Writer::initializeLogger(const std::string& loggerId, bool lookup, bool needLock) {
  if (lookup) lookupLogger(loggerId);
  if (logger_ == nullptr) {
    Storage& storage = Storage::getStorage();
    // The notice below needs this logger: without it, the nested statement would land in this same
    // branch again and again.
    if (!storage.registeredLoggers()->has("default")) storage.registeredLoggers()->get("default");
    Writer(Level::Debug, Color::Default, file_, line_, func_).construct(1, "default")
        << ("Logger [" + loggerId + "] is not registered yet!");
    proceed_ = false;
    return;
  }
  // Taken before the level is tested and kept even if the record is refused; dispatchToLoggers()
  // then releases it.
  if (needLock) holdLogger(logger_);
  Storage& storage = Storage::getStorage();
  if (storage.hasFlag(LoggingFlag::LevelByCategory) && level_ != Level::Verbose)
    proceed_ = storage.vRegistry()->priority_allowed(levelPriority(level_), loggerId);
  else
    proceed_ = logger_->enabled(level_);
}

void Writer::initializeLogger(Logger* logger, bool needLock) {
  logger_ = logger;
  if (needLock && logger_ != nullptr) holdLogger(logger_);
  proceed_ = logger_ != nullptr;
}

void Writer::processDispatch() {
  // Logged from inside a dispatch on this thread: dropped unlocked.
  if (in_dispatch) return;
  {
    // The flag ends with this block, as the statements below would otherwise be dropped as nested
    // ones.
    DispatchFlag flag;
    dispatchToLoggers();
  }
  // What the rule on the log's files had to say while this record was
  // written (at a roll, say), said now that a record can carry it.
  const LogPaths::SayingNotes saying;
  std::vector<std::string> again;
  for (const std::string& line : LogPaths::process().takeNotes(&again))
    Writer(Level::Warning, Color::Default, __FILE__, __LINE__, __func__).construct(1, "logging") << line;
  for (const std::string& line : again)
    Writer(Level::Warning, Color::Default, __FILE__, __LINE__, __func__, DispatchMode::ToFileOnly)
            .construct(1, "logging")
        << line;
}

void Writer::dispatchToLoggers() {
  Storage& storage = Storage::getStorage();
  if (!storage.hasFlag(LoggingFlag::SeveralLoggersPerStatement)) {
    if (proceed_) {
      triggerDispatch();
    } else if (logger_ != nullptr) {
      releaseLogger();
    }
    return;
  }
  std::string logMessage;
  // For ids a and b, the text was streamed into a. It is copied before a's dispatch empties that
  // stream, then inserted into b's. The next logger is locked only after the last was released, so
  // the statement never holds two of these locks at once.
  for (std::size_t i = 0; i < loggerIds_.size(); ++i) {
    if (proceed_) {
      if (i == 0 && loggerIds_.size() > 1)
        logMessage = logger_->stream().str();
      else if (i > 0)
        logger_->stream() << logMessage;
      triggerDispatch();
    } else if (logger_ != nullptr) {
      releaseLogger();
    }
    if (i + 1 < loggerIds_.size()) initializeLogger(loggerIds_[i + 1]);
  }
}

void Writer::triggerDispatch() {
  bool wasProceed = proceed_;
  if (proceed_) {
    if (msg_ == nullptr) {
      LogMessage msg(level_, color_, file_, line_, func_, verboseLevel_, logger_);
      LogDispatcher(proceed_, &msg, dispatchAction_).dispatch();
    } else {
      LogDispatcher(proceed_, msg_, dispatchAction_).dispatch();
    }
  }
  // Comes before the fatal branch, whose warning may go to this very logger and must find its
  // stream empty.
  if (logger_ != nullptr) releaseLogger();
  if (wasProceed && level_ == Level::Fatal &&
      !Storage::getStorage().hasFlag(LoggingFlag::DisableApplicationAbortOnFatalLog)) {
    // The fatal record is dispatched; let the warning through before ending.
    in_dispatch = false;
    Writer(Level::Warning, Color::Default, file_, line_, func_).construct(1, "default")
        << ("Aborting application. Reason: Fatal log at [" + std::string(file_) + ":" + std::to_string(line_) + "]");
    // Ends the process at once with status 1, running no destructors or atexit handlers.
    std::_Exit(1);
  }
  proceed_ = false;
}

PErrorWriter::~PErrorWriter() {
  if (proceed_) {
    // Saved first, since building the text may change errno. For ENOENT on Linux the record
    // typically ends in ": No such file or directory [2]"; it is added here because the Writer's
    // own destructor, which dispatches, runs after this one.
    const int err = errno;
    std::string text = ": ";
    text += std::strerror(err);
    text += " [" + std::to_string(err) + "]";
    *this << text;
  }
}

}  // namespace base
}  // namespace el
