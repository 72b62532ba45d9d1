/*
 * Turns a logger's textual configuration entries into typed maps by level and opens the log files
 * they name. build runs from both constructors under the object's lock: plain settings first, then
 * files, then the size check where a limit is set. Open streams are shared through
 * m_logStreamsReference, keyed by resolved name. unsafeValidateFileRolling reopens a stream object
 * in place, so others that hold the same pointer carry on with the new file.
 */
#include "grendax/typed_configurations.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "grendax/datetime.h"
#include "grendax/storage.h"
#include "grendax/str.h"
#include "internal.h"

namespace el {
namespace base {

TypedConfigurations::TypedConfigurations(Configurations* configurations, LogStreamsReferenceMapPtr logStreamsReference)
    : m_configurations(configurations), m_logStreamsReference(std::move(logStreamsReference)) {
  build(m_configurations);
}

// Takes over the source of the settings, not the maps: build parses it again. The lock is a new
// one, while the stream map stays shared, so a name already open there is not opened twice.
TypedConfigurations::TypedConfigurations(const TypedConfigurations& other)
    : threading::ThreadSafe(),
      m_configurations(other.m_configurations),
      m_logStreamsReference(other.m_logStreamsReference) {
  build(m_configurations);
}

bool TypedConfigurations::enabled(Level level) { return getConfigByVal<bool>(level, &m_enabledMap, "enabled"); }
bool TypedConfigurations::toFile(Level level) { return getConfigByVal<bool>(level, &m_toFileMap, "toFile"); }
const std::string& TypedConfigurations::filename(Level level) {
  return getConfigByRef<std::string>(level, &m_filenameMap, "filename");
}
bool TypedConfigurations::toStandardOutput(Level level) {
  return getConfigByVal<bool>(level, &m_toStandardOutputMap, "toStandardOutput");
}
const LogFormat& TypedConfigurations::logFormat(Level level) {
  return getConfigByRef<LogFormat>(level, &m_logFormatMap, "logFormat");
}
const SubsecondPrecision& TypedConfigurations::subsecondPrecision(Level level) {
  return getConfigByRef<SubsecondPrecision>(level, &m_subsecondPrecisionMap, "subsecondPrecision");
}
bool TypedConfigurations::performanceTracking(Level level) {
  return getConfigByVal<bool>(level, &m_performanceTrackingMap, "performanceTracking");
}
// The pointer is borrowed, as the map keeps its ownership, and it is null where no file could be
// opened.
LogFileStream* TypedConfigurations::fileStream(Level level) {
  return getConfigByRef<FileStreamPtr>(level, &m_fileStreamMap, "fileStream").get();
}
std::size_t TypedConfigurations::maxLogFileSize(Level level) {
  return getConfigByVal<std::size_t>(level, &m_maxLogFileSizeMap, "maxLogFileSize");
}
std::size_t TypedConfigurations::logFlushThreshold(Level level) {
  return getConfigByVal<std::size_t>(level, &m_logFlushThresholdMap, "logFlushThreshold");
}

void TypedConfigurations::build(Configurations* configurations) {
  threading::LockGuard guard(lock());
  m_fileStreamMap[Level::Global] = FileStreamPtr();
  std::vector<Configuration*> withFileSizeLimit;
  // Filename entries fall to default here and wait for the second loop. insertFile turns ToFile
  // off when a file cannot be opened, and a ToFile entry handled after that would turn it on
  // again.
  for (Configuration* conf : configurations->list()) {
    const Level level = conf->level();
    switch (conf->configurationType()) {
      case ConfigurationType::Enabled:
        setValue(level, Configurations::parseBool(conf->value()), &m_enabledMap);
        break;
      case ConfigurationType::ToFile:
        setValue(level, Configurations::parseBool(conf->value()), &m_toFileMap);
        break;
      case ConfigurationType::ToStandardOutput:
        setValue(level, Configurations::parseBool(conf->value()), &m_toStandardOutputMap);
        break;
      case ConfigurationType::Format:
        setValue(level, LogFormat(level, conf->value()), &m_logFormatMap);
        break;
      case ConfigurationType::SubsecondPrecision:
        // Stored at Global whatever level the entry names; the same goes for PerformanceTracking
        // below.
        setValue(Level::Global, SubsecondPrecision(static_cast<int>(getULong(conf->value()))),
                 &m_subsecondPrecisionMap);
        break;
      case ConfigurationType::PerformanceTracking:
        setValue(Level::Global, Configurations::parseBool(conf->value()), &m_performanceTrackingMap);
        break;
      case ConfigurationType::MaxLogFileSize: {
        const std::size_t v = getULong(conf->value());
        setValue(level, v, &m_maxLogFileSizeMap);
        // Kept for later because there is no stream to measure until the files are open. A value
        // of 0 means no limit.
        if (v != 0) withFileSizeLimit.push_back(conf);
        break;
      }
      case ConfigurationType::LogFlushThreshold:
        setValue(level, static_cast<std::size_t>(getULong(conf->value())), &m_logFlushThresholdMap);
        break;
      default:
        break;
    }
  }
  for (Configuration* conf : configurations->list())
    if (conf->configurationType() == ConfigurationType::Filename) insertFile(conf->level(), conf->value());
  // A file already over its limit from an earlier run is checked here, before this logger writes
  // to it; its old length counts because open seeks to the end.
  for (Configuration* conf : withFileSizeLimit) unsafeValidateFileRolling(conf->level(), defaultPreRollOutCallback);
}

// Takes a copy so that it can trim it. Only digits pass, which refuses "-1" and "10MB"; strtoul
// alone would read the first as a huge number and the second as 10. A refused value is reported
// and becomes 0, which for MaxLogFileSize means no limit.
unsigned long TypedConfigurations::getULong(std::string confVal) {
  utils::Str::trim(confVal);
  bool valid = !confVal.empty();
  for (char c : confVal)
    if (c < '0' || c > '9') valid = false;
  if (!valid) {
    internal::assertionFailure(1848, "valid", "Configuration value not a valid integer [" + confVal + "]");
    return 0;
  }
  // Full 64-bit range (saturating), so large size limits are not wrapped.
  return std::strtoul(confVal.c_str(), nullptr, 10);
}

// Puts the current date and time in place of %datetime, using the format in braces if one follows.
// "app-%datetime{%Y}.log" is split into the format "%Y" and the name "app-%datetime.log" before
// the date goes in.
std::string TypedConfigurations::resolveFilename(const std::string& filename) {
  std::string resultingFilename = filename;
  const std::string dateTimeFormatSpecifierStr = "%datetime";
  std::size_t dateIndex = std::string::npos;
  std::size_t from = 0;
  while ((dateIndex = resultingFilename.find(dateTimeFormatSpecifierStr, from)) != std::string::npos) {
    // A percent sign in front marks the specifier as escaped, so the search moves on past it.
    if (dateIndex > 0 && resultingFilename[dateIndex - 1] == '%') {
      from = dateIndex + 1;
      continue;
    }
    break;
  }
  if (dateIndex == std::string::npos) return resultingFilename;

  const char* ptr = resultingFilename.c_str() + dateIndex + dateTimeFormatSpecifierStr.size();
  std::string fmt;
  if (*ptr == '{') {
    const std::size_t open = dateIndex + dateTimeFormatSpecifierStr.size();
    const std::size_t close = resultingFilename.find('}', open + 1);
    // Without a closing brace the rest of the text is taken as the format and dropped from the
    // name.
    if (close == std::string::npos) {
      fmt = resultingFilename.substr(open + 1);
      resultingFilename.erase(open);
    } else {
      fmt = resultingFilename.substr(open + 1, close - open - 1);
      resultingFilename.erase(open, close - open + 1);
    }
  } else {
    fmt = "%Y-%M-%d_%H-%m";
  }
  SubsecondPrecision ssPrec(3);
  std::string now = utils::DateTime::getDateTime(fmt.c_str(), &ssPrec);
  // A slash in the date would read as a folder in the path.
  utils::Str::replaceAll(now, '/', '-');
  utils::Str::replaceAll(resultingFilename, dateTimeFormatSpecifierStr, now);
  return resultingFilename;
}

void TypedConfigurations::insertFile(Level level, const std::string& fullFilename) {
  if (fullFilename.empty()) return;
  std::string resolvedFilename = resolveFilename(fullFilename);
  if (resolvedFilename.empty()) {
    std::cerr << "Could not load empty file for logging, please re-check your configurations for level ["
              << LevelHelper::convertToString(level) << "]";
  }
  // A bare name comes back unchanged, so a shorter result means there is a folder part to create:
  // "logs/app.log" gives "logs/".
  std::string filePath = utils::File::extractPathFromFilename(resolvedFilename, "/");
  // No folder is made for a file the log may not write.
  if (filePath.size() < resolvedFilename.size() && LogPaths::process().writeRefusal(resolvedFilename).empty())
    utils::File::createPath(filePath);

  auto create = [&](Level lvl) EL_REQUIRES(lock()) {
    // A name that is already open is shared, so its lines pass through one buffer and a roll takes
    // effect for its users together.
    auto it = m_logStreamsReference->find(resolvedFilename);
    if (it != m_logStreamsReference->end()) {
      m_filenameMap.insert(std::make_pair(lvl, resolvedFilename));
      m_fileStreamMap.insert(std::make_pair(lvl, it->second));
      return it->second.get();
    }
    LogFileStream* fs = utils::File::newFileStream(resolvedFilename, &m_fileError);
    m_filenameMap.insert(std::make_pair(lvl, resolvedFilename));
    m_fileStreamMap.insert(std::make_pair(lvl, FileStreamPtr(fs)));
    // A name that could not be opened is tried again by the next logger.
    if (fs != nullptr) m_logStreamsReference->insert(std::make_pair(resolvedFilename, m_fileStreamMap.at(lvl)));
    return fs;
  };
  Level target = level;
  if (m_filenameMap.empty() && m_fileStreamMap.empty()) target = Level::Global;
  LogFileStream* fs = create(target);
  // With no stream to write to, file output is switched off for the level; the reason stays in
  // m_fileError.
  if (fs == nullptr) setValue(target, false, &m_toFileMap);
}

// Needs the lock held, as build does. Returns true when the file was rolled or reopened, and also
// when there is no stream; false means the stream goes on as it was.
bool TypedConfigurations::unsafeValidateFileRolling(Level level, const PreRollOutCallback& preRollOutCallback) {
  LogFileStream* fs = unsafeGetConfigByRef(level, &m_fileStreamMap, "fileStream").get();
  if (fs == nullptr) return true;
  const std::size_t maxLogFileSize = unsafeGetConfigByVal(level, &m_maxLogFileSizeMap, "maxLogFileSize");
  const std::size_t currFileSize = utils::File::getSizeOfFile(fs);
  // Reaching the limit is enough: with a limit of 1000, a file of 999 bytes stays and one of 1000
  // goes on to the roll.
  if (maxLogFileSize == 0 || currFileSize < maxLogFileSize) return false;
  if (fs->rollRefused()) return false;
  const std::string fname = unsafeGetConfigByRef(level, &m_filenameMap, "filename");
  switch (LogPaths::process().roll(fname, fs->fileId())) {
    case LogPaths::Roll::Stay:
      // Remembered in the stream, so later checks return early instead of asking again, until
      // LogFileStream::open clears the mark.
      fs->refuseRoll();
      return false;
    case LogPaths::Roll::Reopen:
      // Something else at the name by now (moved or removed there, or a link
      // put in its place) is not moved: the log goes on at its name, as a new
      // start would.
      fs->close();
      fs->clear();
      fs->open(fname);
      return true;
    case LogPaths::Roll::Aside:
      break;
  }
  const std::optional<FileId> before = LogPaths::process().idAt(fname);
  // Closed before the callback runs, so buffered lines have been written out by the time it
  // handles the file.
  fs->close();
  preRollOutCallback(fname.c_str(), currFileSize);
  // Start a fresh file only when the old one was moved away; a file still at
  // its name keeps its lines and is appended to.
  const std::optional<FileId> after = LogPaths::process().idAt(fname);
  // Both ids are needed: when the callback has moved the file away and nothing took its place, the
  // second is empty and the name is opened as a fresh file.
  const bool stillThere = before && after && *before == *after;
  fs->clear();
  fs->open(fname, stillThere ? (std::ios::out | std::ios::app) : (std::ios::out | std::ios::trunc));
  return true;
}

}  // namespace base
}  // namespace el
