#include "common/notify.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cstdarg>
#include <cstring>
#include <stdexcept>

#include "common/spawn.h"
#include "tesso/file_io_utils.h"
#include "tesso/misc_log_ex.h"

namespace tools {

Notify::Notify(const char* spec) {
  if (spec == nullptr) {
    MCERROR("notify", "Null spec");
    throw std::runtime_error("Null spec");
  }
  boost::split(args, spec, boost::is_any_of(" \t"), boost::token_compress_off);
  if (std::strpbrk(spec, "'\"\\") != nullptr)
    MCWARNING("notify",
              "A notification spec contains a quote or backslash: note that these are handled verbatim, which may "
              "not be the intent");
  filename = args[0];
  if (!tesso::file_io_utils::is_file_exist(filename)) {
    MCERROR("notify", "File not found: " << filename);
    throw std::runtime_error("File not found: " + filename);
  }
}

void replace(std::vector<std::string>& v, const char* tag, const char* s) {
  const std::size_t tag_len = std::strlen(tag);
  if (tag_len == 0) return;
  const std::size_t s_len = std::strlen(s);
  for (std::string& str : v) {
    if (str.empty()) continue;
    std::size_t pos = 0;
    while ((pos = str.find(tag, pos, tag_len)) != std::string::npos) {
      str.replace(pos, tag_len, s, s_len);
      pos += s_len;
    }
  }
}

int Notify::notify(const char* tag, const char* s, ...) const {
  std::vector<std::string> margs = args;
  replace(margs, tag, s);
  va_list ap;
  va_start(ap, s);
  while ((tag = va_arg(ap, const char*)) != nullptr) {
    s = va_arg(ap, const char*);
    replace(margs, tag, s);
  }
  va_end(ap);
  return spawn(filename.c_str(), margs, false);
}

}  // namespace tools
