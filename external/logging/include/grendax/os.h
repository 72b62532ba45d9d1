#pragma once
// Environment, user, host and terminal queries, and file helpers.

#include <fstream>
#include <memory>
#include <string>

namespace el {
namespace base {

using FileStreamPtr = std::shared_ptr<std::fstream>;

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
  static std::fstream* newFileStream(const std::string& filename);
  static std::size_t getSizeOfFile(std::fstream* fs);
  static bool pathExists(const char* path, bool considerFile = false);
  static bool createPath(const std::string& path);
  static std::string extractPathFromFilename(const std::string& fullPath, const char* separator = "/");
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
