#pragma once
// Paths that a test's build passes relative to the test executable's own
// folder: an absolute one compiled in would keep the compiler cache from
// serving the object to another checkout.

#include <boost/filesystem.hpp>
#include <string>

#include "tesso/string_tools.h"

namespace zeld_test {

inline std::string from_test_folder(const std::string& relative) {
  const boost::filesystem::path self(tesso::string_tools::get_current_module_path());
  return (self.parent_path() / relative).lexically_normal().string();
}

}  // namespace zeld_test
