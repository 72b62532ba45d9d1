#pragma once
// Templates for mkstemp and mkdtemp under the temporary folder the
// environment names (TMPDIR), as a shared machine may not allow /tmp.

#include <cstdlib>
#include <string>

namespace zeld_test {

// "<dir>/<prefix>XXXXXX"; edit it in place through data().
inline std::string temp_template(const std::string& prefix) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + prefix + "XXXXXX";
}

}  // namespace zeld_test
