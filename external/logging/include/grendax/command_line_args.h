#pragma once
// A parsed view of a program's arguments: plain flags and key=value pairs.
// The argument array is the caller's and must outlive the list.

#include <cstddef>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace el {
namespace base {
namespace utils {

class CommandLineArgs {
 public:
  CommandLineArgs() { setArgs(0, static_cast<char**>(nullptr)); }
  CommandLineArgs(int argc, char** argv) { setArgs(argc, argv); }
  CommandLineArgs(int argc, const char** argv) { setArgs(argc, argv); }
  virtual ~CommandLineArgs() = default;

  // Index 0 (the program) is skipped; for a repeated key the first value wins.
  void setArgs(int argc, char** argv);
  void setArgs(int argc, const char** argv) { setArgs(argc, const_cast<char**>(argv)); }

  bool hasParamWithValue(const char* paramKey) const;
  // Empty text when the key has no value.
  const char* getParamValue(const char* paramKey) const;
  bool hasParam(const char* paramKey) const;
  bool empty() const { return m_params.empty() && m_paramsWithValue.empty(); }
  std::size_t size() const { return m_params.size() + m_paramsWithValue.size(); }

  friend std::ostream& operator<<(std::ostream& os, const CommandLineArgs& c);

 private:
  int m_argc = 0;
  char** m_argv = nullptr;
  std::vector<std::string> m_params;
  std::unordered_map<std::string, std::string> m_paramsWithValue;
};

}  // namespace utils
}  // namespace base
}  // namespace el
