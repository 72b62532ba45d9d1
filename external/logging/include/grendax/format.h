/*
 * Turns a FORMAT value into a reusable line layout and carries one log record to the code that
 * renders it. A LogFormat keeps the text it was given beside the parsed form, and notes in a bit
 * mask what the parsed form asks for. A LogMessage holds the data of a single statement; a
 * LogBuilder receives it and returns the finished line as a string. Custom specifiers fit in as
 * functions that compute their replacement text from the same record.
 */
#pragma once
// Log-line formats: a FORMAT value parsed once per level, the finished
// record, and the builder that expands a record into a line.

#include <functional>
#include <string>

#include "grendax/types.h"

namespace el {

// Declared rather than included: logger.h includes this header, and pointers and a friend
// declaration need no full definition.
class Logger;

namespace base {

class SubsecondPrecision {
 public:
  SubsecondPrecision() { init(3); }
  explicit SubsecondPrecision(int width) { init(width); }
  bool operator==(const SubsecondPrecision& ssPrec) const {
    return m_width == ssPrec.m_width && m_offset == ssPrec.m_offset;
  }
  int m_width;
  // For example, a divisor of 1000 turns 123456 microseconds into 123.
  unsigned int m_offset;  // divisor applied to the microseconds

 private:
  void init(int width);
};
using MillisecondsWidth = SubsecondPrecision;

class LogFormat : public Loggable {
 public:
  LogFormat();
  LogFormat(Level level, const std::string& format);
  LogFormat(const LogFormat& logFormat) = default;
  LogFormat(LogFormat&& logFormat) = default;
  LogFormat& operator=(const LogFormat& logFormat) = default;
  ~LogFormat() override = default;
  bool operator==(const LogFormat& other) const;

  void parseFromFormat(const std::string& userFormat);

  Level level() const { return m_level; }
  const std::string& userFormat() const { return m_userFormat; }
  const std::string& format() const { return m_format; }
  const std::string& dateTimeFormat() const { return m_dateTimeFormat; }
  unsigned int flags() const { return m_flags; }
  // True when any bit is shared, so a value combining several flags would pass with just one of
  // them set.
  bool hasFlag(FormatFlags flag) const { return (m_flags & static_cast<unsigned int>(flag)) != 0; }
  void log(std::ostream& os) const override { os << m_format; }

 protected:
  virtual void updateDateFormat(std::size_t index, std::string& currFormat);
  virtual void updateFormatSpec();
  // Only ever sets bits, so adding the same flag twice changes nothing.
  void addFlag(FormatFlags flag) { m_flags |= static_cast<unsigned int>(flag); }

 private:
  friend class el::Logger;

  Level m_level;
  std::string m_userFormat;
  std::string m_format;
  std::string m_dateTimeFormat;
  // Has no default initialiser: a constructor must give it a value before addFlag() runs, since
  // that ORs into whatever is already there.
  unsigned int m_flags;
  std::string m_currentUser;
  std::string m_currentHost;
};

}  // namespace base

class LogMessage {
 public:
  LogMessage(Level level, Color color, const std::string& file, unsigned int line, const std::string& func,
             unsigned short verboseLevel, Logger* logger, const std::string* msg = nullptr);
  Level level() const { return m_level; }
  Color color() const { return m_color; }
  const std::string& file() const { return m_file; }
  unsigned int line() const { return m_line; }
  const std::string& func() const { return m_func; }
  unsigned short verboseLevel() const { return m_verboseLevel; }
  Logger* logger() const { return m_logger; }
  const std::string& message() const { return m_message; }

 private:
  Level m_level;
  Color m_color;
  std::string m_file;
  unsigned int m_line;
  std::string m_func;
  unsigned short m_verboseLevel;
  // Not owned: the record holds its own copies of the file, function and message text, but only
  // points at the logger, which must outlive it.
  Logger* m_logger;
  std::string m_message;
};

using FormatSpecifierValueResolver = std::function<std::string(const LogMessage*)>;

class CustomFormatSpecifier {
 public:
  CustomFormatSpecifier(const char* formatSpecifier, const FormatSpecifierValueResolver& resolver)
      : m_formatSpecifier(formatSpecifier), m_resolver(resolver) {}
  const char* formatSpecifier() const { return m_formatSpecifier; }
  const FormatSpecifierValueResolver& resolver() const { return m_resolver; }
  bool operator==(const char* formatSpecifier) const;

 private:
  // The pointer is stored, not the characters, so the text must outlive this object. A string
  // literal does; the c_str() of a temporary string does not.
  const char* m_formatSpecifier;
  FormatSpecifierValueResolver m_resolver;
};

// Cannot be copied; loggers hold builders by shared_ptr, so one builder may serve several loggers
// and any state added in a subclass is then shared between them.
class LogBuilder : base::NoCopy {
 public:
  LogBuilder();
  virtual ~LogBuilder() = default;
  virtual std::string build(const LogMessage* logMessage, bool appendNewLine) const = 0;
  // Wraps the line in the terminal escape of the record's colour or level.
  void convertToColoredOutput(std::string* logLine, Level level, Color color);
  void setColor(Color color, bool bright);
  bool termSupportsColor() const { return m_termSupportsColor; }

 private:
  bool m_termSupportsColor;
};

namespace base {

class DefaultLogBuilder : public LogBuilder {
 public:
  std::string build(const LogMessage* logMessage, bool appendNewLine) const override;
};

}  // namespace base
}  // namespace el
