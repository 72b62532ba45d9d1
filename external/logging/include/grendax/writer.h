/*
 * Gathers the text of one log message together with its level and source position. A Writer is
 * given its logger through one of the construct overloads and then takes text through operator<<.
 * It hands that text to its MessageBuilder only while proceed_ is true; the flag is false by
 * default, and text streamed meanwhile is dropped. Strings travel as c_str(), so one with a null
 * character inside ends there.
 */
#pragma once
// The record every log statement builds on its own stack. Kept light: it is
// included by every file that logs.

#include <string>
#include <vector>

#include "grendax/threading.h"
#include "grendax/types.h"

namespace el {

class Logger;
class LogMessage;

namespace base {

class MessageBuilder {
 public:
  MessageBuilder() = default;
  void initialize(Logger* logger);
  // A null text appends nothing.
  MessageBuilder& operator<<(const char* msg);
  MessageBuilder& operator<<(const std::string& msg) { return *this << msg.c_str(); }
  MessageBuilder& operator<<(const wchar_t* msg);

 private:
  Logger* logger_ = nullptr;
  const char* containerSeparator_ = "";
};

class Writer : public NoCopy {
 public:
  Writer(Level level, Color color, const char* file, unsigned int line, const char* func,
         DispatchMode dispatchAction = DispatchMode::ToAllSinks, unsigned short verboseLevel = 0);
  virtual ~Writer();

  Writer& construct(const char* loggerId);
  Writer& construct(const std::string& loggerId) { return construct(loggerId.c_str()); }
  // Variadic arguments carry no type, so each id after the first must be passed as a const char*,
  // not as a std::string.
  Writer& construct(int count, const char* loggerIds, ...);
  Writer& construct(Logger* logger, bool needLock = true);

  Writer& operator<<(const char* msg) {
    if (proceed_) messageBuilder_ << msg;
    return *this;
  }
  Writer& operator<<(const std::string& msg) { return *this << msg.c_str(); }

  bool proceed() const { return proceed_; }

 protected:
  void initializeLogger(const std::string& loggerId, bool lookup = true, bool needLock = true);
  void initializeLogger(Logger* logger, bool needLock = true);
  void processDispatch();
  void dispatchToLoggers();
  void triggerDispatch();

  LogMessage* msg_ = nullptr;
  Level level_;
  Color color_;
  // Only the pointer is held, here and in func_, so the text must outlive the record, as string
  // literals do.
  const char* file_;
  unsigned int line_;
  const char* func_;
  unsigned short verboseLevel_;
  Logger* logger_ = nullptr;
  bool proceed_ = false;
  MessageBuilder messageBuilder_;
  DispatchMode dispatchAction_;
  std::vector<std::string> loggerIds_;
  threading::internal::ScopedLock<threading::internal::Mutex> storageLock_;

 private:
  void releaseLogger();
  void lookupLogger(const std::string& loggerId);
};

// Appends the text of errno to the record.
class PErrorWriter : public Writer {
 public:
  using Writer::Writer;
  // Runs before the body of ~Writer, so text appended here is in place when the base destructor
  // starts.
  ~PErrorWriter() override;
};

}  // namespace base
}  // namespace el
