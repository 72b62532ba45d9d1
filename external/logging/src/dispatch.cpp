/*
 * Carries one log record to its outputs. LogDispatcher::dispatch() takes the storage lock, has the
 * log file checked for rolling if that flag is set, and hands the record to each enabled callback.
 * The default callback splits the text at newlines, builds a formatted line and a console header
 * for each piece, and writes the file before the console. Its methods share the record through
 * m_data, which points at a local object of the dispatcher and so may be used only while handle()
 * runs. LogDispatchCallback keeps a map of mutexes keyed by file name.
 */
#include "grendax/dispatch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "grendax/console.h"
#include "grendax/datetime.h"
#include "grendax/logger.h"
#include "grendax/storage.h"

namespace el {

// Makes sure a mutex exists for the record's file. One already in the map is left alone, since
// another thread may be holding it.
void LogDispatchCallback::handle(const LogDispatchData* data) {
  base::threading::LockGuard guard(m_fileLocksMapLock);
  const std::string filename =
      data->logMessage()->logger()->typedConfigurations()->filename(data->logMessage()->level());
  auto lock = m_fileLocks.find(filename);
  if (lock == m_fileLocks.end())
    m_fileLocks.emplace(filename,
                        std::unique_ptr<base::threading::internal::Mutex>(new base::threading::internal::Mutex));
}

base::threading::internal::Mutex& LogDispatchCallback::fileHandle(const LogDispatchData* data) {
  base::threading::LockGuard guard(m_fileLocksMapLock);
  const std::string filename =
      data->logMessage()->logger()->typedConfigurations()->filename(data->logMessage()->level());
  // A new name gets an empty pointer here, filled on the next line. The mutex lives on the heap,
  // so the returned reference stays good when the map grows.
  auto& lock = m_fileLocks[filename];
  if (!lock) lock.reset(new base::threading::internal::Mutex);
  return *lock;
}

namespace base {

namespace {
void writeStdout(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }
}  // namespace

void DefaultLogDispatchCallback::handle(const LogDispatchData* data) {
  m_data = data;
  const LogMessage* msg = data->logMessage();
  Logger* logger = msg->logger();
  TypedConfigurations* tc = logger->typedConfigurations();
  const std::string dateTimeFormat = tc->logFormat(msg->level()).dateTimeFormat();
  const bool appendNewLine =
      data->dispatchAction() == DispatchMode::ToAllSinks || data->dispatchAction() == DispatchMode::ToFileOnly;

  // The text "a\n\nb" gives the pieces "a", "" and "b", so a blank line is logged too, while "a\n"
  // gives only "a". Text without a newline leaves this empty and the record is sent as it is.
  std::vector<LogMessage> pieces;
  const std::string& text = msg->message();
  const char* start = text.c_str();
  if (std::strchr(start, '\n') != nullptr) {
    const char* nl;
    while ((nl = std::strchr(start, '\n')) != nullptr) {
      const std::string piece(start, nl);
      // Passing the text keeps the LogMessage constructor from reading the logger's stream
      // instead.
      pieces.emplace_back(msg->level(), msg->color(), msg->file(), msg->line(), msg->func(), msg->verboseLevel(),
                          logger, &piece);
      start = nl + 1;
    }
    if (*start != '\0') {
      const std::string piece(start);
      pieces.emplace_back(msg->level(), msg->color(), msg->file(), msg->line(), msg->func(), msg->verboseLevel(),
                          logger, &piece);
    }
  }
  auto one = [&](const LogMessage* piece) {
    std::string line = logger->logBuilder()->build(piece, appendNewLine);
    // The console shows this plain text after the header; the formatted line goes to the file
    // alone.
    std::string message = piece->message() + "\n";
    SubsecondPrecision ssPrec = tc->subsecondPrecision(piece->level());
    std::string header = utils::DateTime::getDateTime(dateTimeFormat.c_str(), &ssPrec);
    header += '\t';
    header += convertToChar(piece->level());
    header += ' ';
    dispatch(std::move(header), std::move(message), std::move(line));
  };
  if (pieces.empty()) {
    one(msg);
  } else {
    for (const LogMessage& piece : pieces) one(&piece);
  }
}

void DefaultLogDispatchCallback::dispatch(std::string header, std::string msg, std::string logLine) {
  const DispatchMode mode = m_data->dispatchAction();
  if (mode != DispatchMode::ToAllSinks && mode != DispatchMode::ToFileOnly) return;
  const LogMessage* lm = m_data->logMessage();
  TypedConfigurations* tc = lm->logger()->typedConfigurations();
  const Level level = lm->level();
  if (tc->toFile(level)) writeFile(header, logLine);
  if (mode == DispatchMode::ToFileOnly || !tc->toStandardOutput(level)) return;
  utils::setConsoleColor(levelColor(level), false);
  writeStdout(header);
  // A record's own color is shown bright when its value is at most 6; otherwise the message keeps
  // the color of its level.
  if (lm->color() != Color::Default && static_cast<unsigned int>(lm->color()) <= 6)
    utils::setConsoleColor(lm->color(), true);
  else
    utils::setConsoleColor(levelColor(level), false);
  try {
    sanitize(msg);
  } catch (const std::exception&) {
    // The header is already out, so the replacement must end the line itself.
    msg = "<Invalid UTF-8 in log>\n";
  }
  writeStdout(msg);
  utils::setConsoleColor(Color::Default, false);
  std::fflush(stdout);
}

void DefaultLogDispatchCallback::writeFile(const std::string& header, const std::string& logLine) {
  const LogMessage* lm = m_data->logMessage();
  Logger* logger = lm->logger();
  TypedConfigurations* tc = logger->typedConfigurations();
  const Level level = lm->level();
  LogFileStream* fs = tc->fileStream(level);
  if (fs == nullptr) return;
  const std::string& name = tc->filename(level);
  constexpr std::ios::openmode append = std::ios::out | std::ios::app;
  // The last line's failure is not this one's: every line tries again.
  fs->clear();
  if (!fs->is_open()) fs->open(name, append);
  // Cleared so that a reason reported below comes from this write or its flush, not from an
  // earlier call.
  errno = 0;
  fs->write(logLine.c_str(), static_cast<std::streamsize>(logLine.size()));
  if (!fs->fail()) {
    if (Storage::getStorage().hasFlag(LoggingFlag::FlushEveryLine)) {
      logger->flush(level, fs);
    } else {
      auto& counts = logger->unflushedCounts();
      // Lines are counted per level: with a threshold of 3, a count of 3 asks for a flush.
      // Buffered bytes may fail only then, so the stream is tested again after this block.
      const unsigned int count = ++counts[level];
      if (count >= tc->logFlushThreshold(level)) logger->flush(level, fs);
    }
  }
  // Saved before close() and open() below can change errno.
  const int error = errno;
  const bool failed = fs->fail();
  if (failed) {
    // The bytes still held are the lost line's: reopened, the stream drops
    // them instead of writing them late, after lines that came later.
    fs->close();
    fs->clear();
    fs->open(name, append);
  }
  const bool known = m_unwritable.count(name) != 0;
  if (failed == known) return;
  // Said once on the console, where it is seen, at warning; the file cannot carry it.
  std::string line = header.substr(0, header.find('\t')) + "\tW ";
  if (failed) {
    m_unwritable.insert(name);
    line += "The log file " + name + " cannot be written";
    if (error != 0) line += std::string(": ") + std::strerror(error);
    line += "; its lines are lost until it can be written again\n";
  } else {
    m_unwritable.erase(name);
    line += "The log file " + name + " can be written again\n";
  }
  writeStdout(line);
  std::fflush(stdout);
}

void LogDispatcher::dispatch() {
  if (!m_proceed) return;
  if (m_dispatchAction == DispatchMode::NoDispatch) {
    m_proceed = false;
    return;
  }
  Storage& storage = Storage::getStorage();
  // Held until the last callback returns, so that a record from another thread cannot replace
  // m_data halfway through this one.
  threading::LockGuard guard(storage.lock());
  TypedConfigurations* tc = m_logMessage->logger()->typedConfigurations();
  if (storage.hasFlag(LoggingFlag::SizeCheckOnEveryWrite)) {
    // The rolling check runs under the configuration's lock, which is released before the
    // callbacks start.
    threading::LockGuard tcGuard(tc->lock());
    tc->unsafeValidateFileRolling(m_logMessage->level(), storage.preRollOutCallback());
  }
  LogDispatchData data;
  data.setLogMessage(m_logMessage);
  data.setDispatchAction(m_dispatchAction);
  for (const auto& h : storage.m_logDispatchCallbacks) {
    // This copy keeps the callback alive for the length of its call.
    std::shared_ptr<LogDispatchCallback> callback = h.second;
    if (callback != nullptr && callback->enabled()) callback->handle(&data);
  }
}

}  // namespace base
}  // namespace el
