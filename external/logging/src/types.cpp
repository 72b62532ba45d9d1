/*
 * Converts log levels and configuration types between enum values and text, for reading settings
 * and for printing. Whole names are looked up in two tables without regard to case, and a failed
 * lookup gives Unknown rather than an error. forEachLevel walks the levels by doubling an index
 * that the caller shares with its callback.
 */
#include "grendax/types.h"

#include <cstring>

#include "grendax/str.h"

namespace el {

namespace {

struct LevelName {
  const char* name;
  Level level;
};
// Order in which names in text are matched.
const LevelName kStringToLevel[] = {
    {"global", Level::Global}, {"debug", Level::Debug}, {"info", Level::Info},       {"warning", Level::Warning},
    {"error", Level::Error},   {"fatal", Level::Fatal}, {"verbose", Level::Verbose}, {"trace", Level::Trace},
};

struct ConfigName {
  const char* name;
  ConfigurationType type;
};
// A name must stand here to be read from text; one that is absent gives ConfigurationType::Unknown
// without any message. "TO_FILE" matches, but "to_file" with a trailing space does not.
const ConfigName kConfigStringToType[] = {
    {"enabled", ConfigurationType::Enabled},
    {"to_file", ConfigurationType::ToFile},
    {"to_standard_output", ConfigurationType::ToStandardOutput},
    {"format", ConfigurationType::Format},
    {"filename", ConfigurationType::Filename},
    {"subsecond_precision", ConfigurationType::SubsecondPrecision},
    {"milliseconds_width", ConfigurationType::MillisecondsWidth},
    {"performance_tracking", ConfigurationType::PerformanceTracking},
    {"max_log_file_size", ConfigurationType::MaxLogFileSize},
    {"log_flush_threshold", ConfigurationType::LogFlushThreshold},
};

}  // namespace

// These names differ from those in kStringToLevel only in case, so a level printed here can be
// read back by convertFromString.
const char* LevelHelper::convertToString(Level level) {
  switch (level) {
    case Level::Global:
      return "GLOBAL";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warning:
      return "WARNING";
    case Level::Error:
      return "ERROR";
    case Level::Fatal:
      return "FATAL";
    case Level::Verbose:
      return "VERBOSE";
    case Level::Trace:
      return "TRACE";
    default:
      return "UNKNOWN";
  }
}

// Null gives Unknown, because cStringCaseEq treats null as unequal to a table name.
Level LevelHelper::convertFromString(const char* levelStr) {
  for (const auto& item : kStringToLevel)
    if (base::utils::Str::cStringCaseEq(levelStr, item.name)) return item.level;
  return Level::Unknown;
}

// Looks only at the start of the text, so "INFO: ready" gives Info. A name must be all upper or
// all lower case, so "Info" gives Unknown. No name begins with another, so the table's order does
// not affect the result.
Level LevelHelper::convertFromStringPrefix(const char* levelStr) {
  struct Prefix {
    const char* upper;
    const char* lower;
    Level level;
  };
  static const Prefix kPrefixes[] = {
      {"GLOBAL", "global", Level::Global},    {"DEBUG", "debug", Level::Debug}, {"INFO", "info", Level::Info},
      {"WARNING", "warning", Level::Warning}, {"ERROR", "error", Level::Error}, {"FATAL", "fatal", Level::Fatal},
      {"VERBOSE", "verbose", Level::Verbose}, {"TRACE", "trace", Level::Trace},
  };
  // strncmp must not be given a null pointer.
  if (levelStr == nullptr) return Level::Unknown;
  for (const auto& p : kPrefixes) {
    if (std::strncmp(levelStr, p.upper, std::strlen(p.upper)) == 0 ||
        std::strncmp(levelStr, p.lower, std::strlen(p.lower)) == 0)
      return p.level;
  }
  return Level::Unknown;
}

// fn takes no argument, so it has to read the current level through startIndex, which doubles
// between calls: from 2 it goes to 4, then 8. A true result stops the walk with the index still at
// that level. The start must not be zero, as zero doubled stays zero and only fn could end the
// loop.
void LevelHelper::forEachLevel(unsigned int* startIndex, const std::function<bool(void)>& fn) {
  unsigned int lIndexMax = kMaxValid;
  // The test comes last, so fn runs at least once; an index equal to kMaxValid is still visited.
  do {
    if (fn()) break;
    *startIndex = static_cast<unsigned int>(*startIndex << 1);
  } while (*startIndex <= lIndexMax);
}

const char* ConfigurationTypeHelper::convertToString(ConfigurationType configurationType) {
  switch (configurationType) {
    case ConfigurationType::Enabled:
      return "ENABLED";
    case ConfigurationType::Filename:
      return "FILENAME";
    case ConfigurationType::Format:
      return "FORMAT";
    case ConfigurationType::ToFile:
      return "TO_FILE";
    case ConfigurationType::ToStandardOutput:
      return "TO_STANDARD_OUTPUT";
    case ConfigurationType::SubsecondPrecision:
      return "SUBSECOND_PRECISION";
    case ConfigurationType::PerformanceTracking:
      return "PERFORMANCE_TRACKING";
    case ConfigurationType::MaxLogFileSize:
      return "MAX_LOG_FILE_SIZE";
    case ConfigurationType::LogFlushThreshold:
      return "LOG_FLUSH_THRESHOLD";
    default:
      return "UNKNOWN";
  }
}

ConfigurationType ConfigurationTypeHelper::convertFromString(const char* configStr) {
  for (const auto& item : kConfigStringToType)
    if (base::utils::Str::cStringCaseEq(configStr, item.name)) return item.type;
  return ConfigurationType::Unknown;
}

namespace base {

// The letters differ from one another, so one character is enough to tell the level; a value
// without a case here gives '?'.
char convertToChar(Level level) {
  switch (level) {
    case Level::Global:
      return 'G';
    case Level::Debug:
      return 'D';
    case Level::Info:
      return 'I';
    case Level::Warning:
      return 'W';
    case Level::Error:
      return 'E';
    case Level::Fatal:
      return 'F';
    case Level::Verbose:
      return 'V';
    case Level::Trace:
      return 'T';
    default:
      return '?';
  }
}

}  // namespace base
}  // namespace el
