/*
 * Sorts the program's arguments into plain flags and "key=value" pairs, which the lookups then
 * search by exact name, leading dashes included. setArgs must run first, and the argv it is given
 * must stay alive, because printing reads that array again.
 */
#include "grendax/command_line_args.h"

#include <algorithm>

namespace el {
namespace base {
namespace utils {

void CommandLineArgs::setArgs(int argc, char** argv) {
  m_params.clear();
  m_paramsWithValue.clear();
  if (argc == 0 || argv == nullptr) return;
  m_argc = argc;
  m_argv = argv;
  for (int i = 1; i < m_argc; ++i) {
    const std::string arg = m_argv[i];
    // Only the first '=' splits: "-v=a=b" gives the key "-v" and the value "a=b".
    const std::size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      m_paramsWithValue.emplace(arg.substr(0, eq), arg.substr(eq + 1));  // keeps the first
    } else if (std::find(m_params.begin(), m_params.end(), arg) == m_params.end()) {
      m_params.push_back(arg);
    }
  }
}

bool CommandLineArgs::hasParamWithValue(const char* paramKey) const {
  return m_paramsWithValue.find(std::string(paramKey)) != m_paramsWithValue.end();
}

const char* CommandLineArgs::getParamValue(const char* paramKey) const {
  auto it = m_paramsWithValue.find(std::string(paramKey));
  // An absent key and "key=" both give "", which hasParamWithValue tells apart. The pointer
  // belongs to the stored string and dies with the next setArgs.
  return it == m_paramsWithValue.end() ? "" : it->second.c_str();
}

bool CommandLineArgs::hasParam(const char* paramKey) const {
  return std::find(m_params.begin(), m_params.end(), std::string(paramKey)) != m_params.end();
}

std::ostream& operator<<(std::ostream& os, const CommandLineArgs& c) {
  for (int i = 1; i < c.m_argc; ++i) {
    os << "[" << c.m_argv[i] << "]";
    if (i < c.m_argc - 1) os << " ";
  }
  return os;
}

}  // namespace utils
}  // namespace base
}  // namespace el
