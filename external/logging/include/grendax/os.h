#pragma once
// Environment, user, host and terminal queries, and file helpers.

#include <fstream>
#include <ios>
#include <memory>
#include <ostream>
#include <string>

#include "grendax/log_paths.h"

namespace el {
namespace base {

// The stream a log file is written through. Its open never waits: the file is
// opened without blocking and looked at before a byte goes to it, so a FIFO
// at the name cannot hold the process until a reader comes, and only a
// regular file or a character device (/dev/null, a terminal) is taken; a
// FIFO, a socket, a directory or a disk is refused.
class LogFileStream : public std::ostream {
 public:
  LogFileStream() : std::ostream(nullptr) {}
  ~LogFileStream() override;
  LogFileStream(const LogFileStream&) = delete;
  LogFileStream& operator=(const LogFileStream&) = delete;

  // Appends to `name`, made when missing; with std::ios::trunc in `mode` an
  // existing file is emptied first. False, with the stream failed and the
  // reason in error(), when the name cannot be opened or is refused, by the
  // rule of LogPaths::process() among others.
  bool open(const std::string& name, std::ios::openmode mode = std::ios::out | std::ios::app);
  bool is_open() const;
  void close();
  // One line: "The log file <name> is not a regular file", "Cannot open the
  // log file <name>: <reason>", or the refusal of the rule.
  const std::string& error() const { return m_error; }
  // The error() open would give for what stands at `name` now, found without
  // making a file or a folder; empty when nothing stands there or it is taken.
  static std::string refusal(const std::string& name);
  // False for a device: it has no size to roll on and no name to move.
  bool regular() const { return m_regular; }
  // The file open now.
  FileId fileId() const { return m_id; }
  // Set when the roll of the open file was refused: it is appended to past
  // its limit until it is opened again.
  bool rollRefused() const { return m_rollRefused; }
  void refuseRoll() { m_rollRefused = true; }

 private:
  std::unique_ptr<std::filebuf> m_buf;
  std::string m_error;
  bool m_regular = false;
  bool m_rollRefused = false;
  FileId m_id;
};

using FileStreamPtr = std::shared_ptr<LogFileStream>;

namespace utils {

class OS {
 public:
  OS() = delete;
  // The variable's non-empty value, else the default.
  static std::string getEnvironmentVariable(const char* variableName, const char* defaultVal,
                                            const char* alternativeBashCommand = nullptr);
  static const char* getWindowsEnvironmentVariable(const char* varname);
  static std::string getBashOutput(const char* command);
  static std::string currentUser();
  static std::string currentHost();
  static bool termSupportsColor();
  static bool termSupportsColor(const std::string& term);
};

class File {
 public:
  File() = delete;
  // A stream appending to the file, or nullptr with the reason in `error`.
  static LogFileStream* newFileStream(const std::string& filename, std::string* error = nullptr);
  static std::size_t getSizeOfFile(LogFileStream* fs);
  static bool pathExists(const char* path, bool considerFile = false);
  static bool createPath(const std::string& path);
  static std::string extractPathFromFilename(const std::string& fullPath, const char* separator = "/");
  // Moves `from` to `to` unless something is at `to` already (the move then
  // fails with EEXIST); 0 or the error number.
  static int renameNoReplace(const std::string& from, const std::string& to);
  static void buildStrippedFilename(const char* filename, char buff[], const std::string& commonPrefix,
                                    std::size_t limit = 100);
  // The size of the file-name buffers the library formats into.
  static constexpr std::size_t kFilenameBufferSize = 110;
  // Writes at most buffSize bytes into buff, its terminator included.
  static void buildBaseFilename(const std::string& fullPath, char buff[], std::size_t limit = 100,
                                const char* separator = "/", std::size_t buffSize = kFilenameBufferSize);
};

}  // namespace utils
}  // namespace base
}  // namespace el
