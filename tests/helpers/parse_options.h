#pragma once
// A test's option words parsed and checked as the program parses its own
// command line (the program name comes first).

#include <boost/program_options.hpp>
#include <string>
#include <vector>

namespace zeld_test {

inline boost::program_options::variables_map parse_options(const boost::program_options::options_description& desc,
                                                           const std::vector<std::string>& args) {
  std::vector<const char*> argv{"tarvikd"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  boost::program_options::variables_map vm;
  boost::program_options::store(
      boost::program_options::parse_command_line(static_cast<int>(argv.size()), argv.data(), desc), vm);
  boost::program_options::notify(vm);
  return vm;
}

}  // namespace zeld_test
