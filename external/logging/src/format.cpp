/*
 * Turns a user's format string into a prepared template, and a record into a line of text. When a
 * LogFormat is built from a string, parsing notes in m_flags which placeholders occur, takes the
 * date format out of its braces, and fills in what is already known: level, user and host.
 * DefaultLogBuilder::build() copies that template for each record and fills in the rest, testing
 * the flags so that absent placeholders cost no lookup. LogMessage holds the data of the record,
 * and convertToColoredOutput() can wrap a line in terminal colors.
 */
#include "grendax/format.h"

#include <cstring>
#include <sstream>

#include "grendax/console.h"
#include "grendax/datetime.h"
#include "grendax/logger.h"
#include "grendax/os.h"
#include "grendax/storage.h"
#include "grendax/str.h"

namespace el {
namespace base {

// A width outside 1 to 6 becomes 3. From three digits on, the offset shrinks tenfold per digit: 3
// gives 1000, 4 gives 100, 5 gives 10 and 6 gives 1. Widths 1 and 2 use 1000 as well.
void SubsecondPrecision::init(int width) {
  if (width < 1 || width > 6) width = 3;
  m_width = width;
  switch (m_width) {
    case 4:
      m_offset = 100;
      break;
    case 5:
      m_offset = 10;
      break;
    case 6:
      m_offset = 1;
      break;
    default:
      m_offset = 1000;
      break;
  }
}

LogFormat::LogFormat()
    : m_level(Level::Unknown),
      m_flags(0),
      m_currentUser(utils::OS::currentUser()),
      m_currentHost(utils::OS::currentHost()) {}

LogFormat::LogFormat(Level level, const std::string& format)
    : m_level(level),
      m_userFormat(format),
      m_flags(0),
      m_currentUser(utils::OS::currentUser()),
      m_currentHost(utils::OS::currentHost()) {
  // Parsing belongs in the body: it reads the level, user and host, which must be set by then.
  parseFromFormat(m_userFormat);
}

bool LogFormat::operator==(const LogFormat& other) const {
  return m_level == other.m_level && m_userFormat == other.m_userFormat && m_format == other.m_format &&
         m_dateTimeFormat == other.m_dateTimeFormat && m_flags == other.m_flags;
}

// Works on a copy, so m_userFormat keeps the text as the user gave it. The order matters: flags
// first, then the date, then the values known in advance, which are put into m_format.
void LogFormat::parseFromFormat(const std::string& userFormat) {
  std::string formatCopy = userFormat;
  m_flags = 0;
  auto conditionalAddFlag = [&](const char* specifier, FormatFlags flag) {
    std::size_t foundAt = std::string::npos;
    // npos + 1 wraps to 0, so the first search starts at the beginning of the string.
    while ((foundAt = formatCopy.find(specifier, foundAt + 1)) != std::string::npos) {
      if (foundAt > 0 && formatCopy[foundAt - 1] == '%') {
        if (hasFlag(flag)) {
          // A doubled percent sign escapes a placeholder and sets no flag. Once the flag is set,
          // the extra sign is dropped: in "%level %%level" the match at 0 sets it, the match at 8
          // has a percent sign before it at 7, and the result is "%level %level".
          formatCopy.erase(foundAt - 1, 1);
          ++foundAt;
        }
      } else if (!hasFlag(flag)) {
        addFlag(flag);
      }
    }
  };
  conditionalAddFlag("%app", FormatFlags::AppName);
  conditionalAddFlag("%level", FormatFlags::Level);
  conditionalAddFlag("%levshort", FormatFlags::LevelShort);
  conditionalAddFlag("%logger", FormatFlags::LoggerId);
  conditionalAddFlag("%thread", FormatFlags::ThreadId);
  conditionalAddFlag("%file", FormatFlags::File);
  conditionalAddFlag("%fbase", FormatFlags::FileBase);
  conditionalAddFlag("%line", FormatFlags::Line);
  conditionalAddFlag("%loc", FormatFlags::Location);
  conditionalAddFlag("%func", FormatFlags::Function);
  conditionalAddFlag("%user", FormatFlags::User);
  conditionalAddFlag("%host", FormatFlags::Host);
  conditionalAddFlag("%msg", FormatFlags::LogMessage);
  conditionalAddFlag("%vlevel", FormatFlags::VerboseLevel);

  // The date is handled apart from the others because a format in braces may follow it. Escaped
  // occurrences are passed over, and only the first unescaped one is used.
  std::size_t dateIndex = formatCopy.find("%datetime");
  while (dateIndex != std::string::npos && dateIndex > 0 && formatCopy[dateIndex - 1] == '%')
    dateIndex = formatCopy.find("%datetime", dateIndex + 1);
  if (dateIndex != std::string::npos) {
    addFlag(FormatFlags::DateTime);
    updateDateFormat(dateIndex, formatCopy);
  }
  m_format = formatCopy;
  updateFormatSpec();
}

// Moves the date format from currFormat to m_dateTimeFormat and leaves the bare placeholder
// behind. For "%datetime{%H:%m} %msg" with index 0, the brace is at 9 and its end at 15: five
// characters are taken, seven are erased, and "%datetime %msg" remains. The DateTime flag must be
// set before the call, or the index is not moved past the placeholder.
void LogFormat::updateDateFormat(std::size_t index, std::string& currFormat) {
  if (hasFlag(FormatFlags::DateTime)) index += std::strlen("%datetime");
  if (index < currFormat.size() && currFormat[index] == '{') {
    const std::size_t close = currFormat.find('}', index + 1);
    if (close == std::string::npos) {
      // Without a closing brace, everything after the opening one is taken as the date format,
      // later placeholders included.
      m_dateTimeFormat = currFormat.substr(index + 1);
      currFormat.erase(index);
    } else {
      m_dateTimeFormat = currFormat.substr(index + 1, close - index - 1);
      currFormat.erase(index, close - index + 1);
    }
  } else if (hasFlag(FormatFlags::DateTime)) {
    // The default applies only when no brace follows; empty braces give an empty date format.
    m_dateTimeFormat = "%Y-%M-%d %H:%m:%s,%g";
  }
}

void LogFormat::updateFormatSpec() {
  // The level is fixed for the life of this format, so its name goes in once here; build() has no
  // step for it. Global and unknown levels keep their placeholders. Converting to std::string
  // makes this compare the text rather than the pointers.
  if (m_level != Level::Global && LevelHelper::convertToString(m_level) != std::string("UNKNOWN")) {
    utils::Str::replaceFirstWithEscape(m_format, "%level", LevelHelper::convertToString(m_level));
    utils::Str::replaceFirstWithEscape(m_format, "%levshort", std::string(1, convertToChar(m_level)));
  }
  if (hasFlag(FormatFlags::User)) utils::Str::replaceFirstWithEscape(m_format, "%user", m_currentUser);
  if (hasFlag(FormatFlags::Host)) utils::Str::replaceFirstWithEscape(m_format, "%host", m_currentHost);
}

}  // namespace base

// A null msg means the text is taken from the logger's stream, so logger must not be null in that
// case.
LogMessage::LogMessage(Level level, Color color, const std::string& file, unsigned int line, const std::string& func,
                       unsigned short verboseLevel, Logger* logger, const std::string* msg)
    : m_level(level),
      m_color(color),
      m_file(file),
      m_line(line),
      m_func(func),
      m_verboseLevel(verboseLevel),
      m_logger(logger),
      m_message(msg != nullptr ? *msg : logger->stream().str()) {}

bool CustomFormatSpecifier::operator==(const char* formatSpecifier) const {
  return std::strcmp(m_formatSpecifier, formatSpecifier) == 0;
}

LogBuilder::LogBuilder() : m_termSupportsColor(base::utils::OS::termSupportsColor()) {}

// An explicit color wins over the level. With Color::Default a warning gets "\x1b[33m" in front
// and the reset code behind. Where neither gives a code, as for a verbose record with the default
// color, the line is left unchanged.
void LogBuilder::convertToColoredOutput(std::string* logLine, Level level, Color color) {
  if (!m_termSupportsColor) return;
  const char* escape = nullptr;
  switch (color) {
    case Color::Red:
      escape = "\x1b[1;31m";
      break;
    case Color::Green:
      escape = "\x1b[1;32m";
      break;
    case Color::Yellow:
      escape = "\x1b[1;33m";
      break;
    case Color::Blue:
      escape = "\x1b[1;34m";
      break;
    case Color::Magenta:
      escape = "\x1b[1;35m";
      break;
    case Color::Cyan:
      escape = "\x1b[1;36m";
      break;
    case Color::Default:
      switch (level) {
        case Level::Trace:
          escape = "\x1b[35m";
          break;
        case Level::Debug:
          escape = "\x1b[32m";
          break;
        case Level::Fatal:
        case Level::Error:
          escape = "\x1b[31m";
          break;
        case Level::Warning:
          escape = "\x1b[33m";
          break;
        case Level::Info:
          escape = "\x1b[36m";
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  // The reset goes after everything in the line, so a newline already at its end comes before it.
  if (escape != nullptr) *logLine = escape + *logLine + "\x1b[0m";
}

void LogBuilder::setColor(Color color, bool bright) { base::utils::setConsoleColor(color, bright); }

namespace base {

std::string DefaultLogBuilder::build(const LogMessage* logMessage, bool appendNewLine) const {
  Logger* logger = logMessage->logger();
  TypedConfigurations* tc = logger->typedConfigurations();
  const LogFormat* logFormat = &tc->logFormat(logMessage->level());
  std::string logLine = logFormat->format();
  // One scratch buffer serves all the steps below; each clears it first so that no text from an
  // earlier step is left in it.
  char buff[110] = "";
  const char* bufLim = buff + sizeof(buff);

  if (logFormat->hasFlag(FormatFlags::AppName))
    utils::Str::replaceFirstWithEscape(logLine, "%app", logger->parentApplicationName());
  if (logFormat->hasFlag(FormatFlags::ThreadId))
    utils::Str::replaceFirstWithEscape(logLine, "%thread", Storage::getStorage().getThreadName(currentThreadId()));
  if (logFormat->hasFlag(FormatFlags::DateTime)) {
    SubsecondPrecision ssPrec = tc->subsecondPrecision(logMessage->level());
    utils::Str::replaceFirstWithEscape(logLine, "%datetime",
                                       utils::DateTime::getDateTime(logFormat->dateTimeFormat().c_str(), &ssPrec));
  }
  if (logFormat->hasFlag(FormatFlags::Function))
    utils::Str::replaceFirstWithEscape(logLine, "%func", logMessage->func());
  if (logFormat->hasFlag(FormatFlags::File)) {
    utils::Str::clearBuff(buff, sizeof(buff));
    utils::File::buildStrippedFilename(logMessage->file().c_str(), buff, Loggers::getFilenameCommonPrefix());
    utils::Str::replaceFirstWithEscape(logLine, "%file", buff);
  }
  if (logFormat->hasFlag(FormatFlags::FileBase)) {
    utils::Str::clearBuff(buff, sizeof(buff));
    utils::File::buildBaseFilename(logMessage->file(), buff);
    utils::Str::replaceFirstWithEscape(logLine, "%fbase", buff);
  }
  if (logFormat->hasFlag(FormatFlags::Line)) {
    char* buf = utils::Str::clearBuff(buff, sizeof(buff));
    utils::Str::convertAndAddToBuff(logMessage->line(), 10, buf, bufLim, false);
    utils::Str::replaceFirstWithEscape(logLine, "%line", buff);
  }
  if (logFormat->hasFlag(FormatFlags::Location)) {
    utils::Str::clearBuff(buff, sizeof(buff));
    utils::File::buildStrippedFilename(logMessage->file().c_str(), buff, Loggers::getFilenameCommonPrefix());
    char* buf = buff + std::strlen(buff);
    buf = utils::Str::addToBuff(":", buf, bufLim);
    utils::Str::convertAndAddToBuff(logMessage->line(), 10, buf, bufLim, false);
    utils::Str::replaceFirstWithEscape(logLine, "%loc", buff);
  }
  // The verbose level is filled in for verbose records only, even if the format asks for it.
  if (logMessage->level() == Level::Verbose && logFormat->hasFlag(FormatFlags::VerboseLevel)) {
    char* buf = utils::Str::clearBuff(buff, sizeof(buff));
    utils::Str::convertAndAddToBuff(logMessage->verboseLevel(), 1, buf, bufLim, false);
    utils::Str::replaceFirstWithEscape(logLine, "%vlevel", buff);
  }
  // The message goes in after the other built-in placeholders, so that text such as "%line" inside
  // it is not taken for one of them.
  if (logFormat->hasFlag(FormatFlags::LogMessage))
    utils::Str::replaceFirstWithEscape(logLine, "%msg", logMessage->message());

  Storage& storage = Storage::getStorage();
  {
    // Held while the resolvers run, so the list cannot change under the loop by anyone who takes
    // this lock.
    threading::LockGuard guard(storage.customFormatSpecifiersLock());
    for (const CustomFormatSpecifier& cfs : *storage.customFormatSpecifiers())
      utils::Str::replaceFirstWithEscape(logLine, cfs.formatSpecifier(), cfs.resolver()(logMessage));
  }
  if (appendNewLine) logLine += "\n";
  return logLine;
}

}  // namespace base
}  // namespace el
