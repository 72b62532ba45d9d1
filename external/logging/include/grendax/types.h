/*
 * Supplies the vocabulary the rest of the library passes around: enumerations with fixed numeric
 * values, small helpers over them, and two base classes for non-copyable and streamable objects.
 * Levels, flags and format items are numbered as single bits, so sets of them fit in one integer
 * and levels can be walked by doubling. Those level numbers do not rank severity; filtering uses
 * the separate order given by levelPriority.
 */
#pragma once
// Plain value types of the logging library: levels, colours, storage flags,
// configuration types, dispatch modes and format flags, with their names.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace el {

// Real levels are successive powers of two, so doubling from Trace goes 2, 4, 8 and so on to Info
// at 128. Unknown is not a power of two and lies above that range, so the walk cannot land on it.
// A new level also needs a look at LevelHelper's bounds and at levelPriority.
enum class Level : unsigned int {
  Global = 1,
  Trace = 2,
  Debug = 4,
  Fatal = 8,
  Error = 16,
  Warning = 32,
  Verbose = 64,
  Info = 128,
  Unknown = 1010
};

enum class Color : unsigned int { Default = 0, Red = 1, Green = 2, Yellow = 3, Blue = 4, Magenta = 5, Cyan = 6 };

// Storage ORs these into one unsigned int, so each flag needs a bit of its own. Removing
// FlushEveryLine from 0x0030 leaves 0x0020, SizeCheckOnEveryWrite.
enum class LoggingFlag : unsigned int {
  ContainerItemPerLine = 0x0001,
  VerboseForUnlistedModules = 0x0002,
  DisableApplicationAbortOnFatalLog = 0x0008,
  FlushEveryLine = 0x0010,
  SizeCheckOnEveryWrite = 0x0020,
  ColourConsoleLines = 0x0040,
  SeveralLoggersPerStatement = 0x0080,
  VerboseModulesOff = 0x0200,
  ModuleSuffixesOff = 0x0400,
  LevelByCategory = 0x0800,
  CreateMissingLoggers = 0x1000,
  SpaceAfterEachItem = 0x2000
};

enum class ConfigurationType : unsigned int {
  Enabled = 1,
  ToFile = 2,
  ToStandardOutput = 4,
  Format = 8,
  Filename = 16,
  SubsecondPrecision = 32,
  // A second name for the same value, 32. A switch cannot list both names, since duplicate case
  // values do not compile.
  MillisecondsWidth = SubsecondPrecision,
  PerformanceTracking = 64,
  MaxLogFileSize = 128,
  LogFlushThreshold = 256,
  Unknown = 1010
};

namespace base {

enum class DispatchMode : unsigned int { NoDispatch = 1, ToAllSinks = 2, ToFileOnly = 8 };

// Distinct bits again, so one integer can record which items a format uses; DateTime with Line is
// 2 + 16 = 18.
enum class FormatFlags : unsigned int {
  DateTime = 2,
  LoggerId = 4,
  File = 8,
  Line = 16,
  Location = 32,
  Function = 64,
  User = 128,
  Host = 256,
  LogMessage = 512,
  VerboseLevel = 1024,
  AppName = 2048,
  ThreadId = 4096,
  Level = 8192,
  FileBase = 16384,
  LevelShort = 32768
};

enum class TimestampUnit : unsigned int { Microsecond = 0, Millisecond, Second, Minute, Hour, Day };

// The protected constructor and destructor make this usable only as a base. Deleting the copy
// operations also suppresses the implicit moves, so derived objects can be neither copied nor
// moved by default.
class NoCopy {
 protected:
  NoCopy() = default;
  ~NoCopy() = default;

 public:
  NoCopy(const NoCopy&) = delete;
  NoCopy& operator=(const NoCopy&) = delete;
};

// Letter of a level in console lines ("?" for anything else).
char convertToChar(Level level);

}  // namespace base

class Loggable {
 public:
  virtual ~Loggable() = default;
  virtual void log(std::ostream& os) const = 0;

 private:
  // Goes through the virtual log, so a derived class that implements log can be streamed without
  // an operator of its own.
  friend inline std::ostream& operator<<(std::ostream& os, const Loggable& l) {
    l.log(os);
    return os;
  }
};

class LevelHelper {
 public:
  // Both bounds are inclusive. Global, at 1, lies below them and is not visited by a walk that
  // starts here.
  static const unsigned int kMinValid = static_cast<unsigned int>(Level::Trace);
  static const unsigned int kMaxValid = static_cast<unsigned int>(Level::Info);

  static unsigned int castToInt(Level level) { return static_cast<unsigned int>(level); }
  // A plain cast without a range check: 3 gives a Level that equals none of the enumerators.
  static Level castFromInt(unsigned int l) { return static_cast<Level>(l); }
  static const char* convertToString(Level level);
  static Level convertFromString(const char* levelStr);
  // Level whose all-capitals or all-small name starts the text.
  static Level convertFromStringPrefix(const char* levelStr);
  // Walks *startIndex upwards by doubling while it stays a level; stops when fn answers true.
  static void forEachLevel(unsigned int* startIndex, const std::function<bool(void)>& fn);
};

class ConfigurationTypeHelper {
 public:
  static const char* convertToString(ConfigurationType configurationType);
  static ConfigurationType convertFromString(const char* configStr);
};

class VersionInfo {
 public:
  static const std::string version() { return "1.0.0"; }
  static const std::string releaseDate() { return "16-12-2026 1800hrs"; }
};

// Filter priority of a level: Fatal 0 ... Trace 6, anything else 7.
inline int levelPriority(Level level) {
  // Smaller means more severe. Loggers::allowed refuses a level whose number exceeds the stored
  // one: with 3 stored, Debug (4) is refused at once, while Info (3) goes on to the category
  // check.
  switch (level) {
    case Level::Fatal:
      return 0;
    case Level::Error:
      return 1;
    case Level::Warning:
      return 2;
    case Level::Info:
      return 3;
    case Level::Debug:
      return 4;
    case Level::Verbose:
      return 5;
    case Level::Trace:
      return 6;
    // Global and Unknown land here, ranked behind Trace, so a stored priority of 6 still refuses
    // them.
    default:
      return 7;
  }
}

}  // namespace el
