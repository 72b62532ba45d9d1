#pragma once
// Operator-configured commands run when something happens, with placeholder
// tags in their arguments filled in per event.

#include <string>
#include <vector>

namespace tools {

class Notify {
 public:
  // The text is split at every space and tab (no quoting: each separator
  // ends a word, so two in a row give an empty one); the first word is the
  // program. Throws std::runtime_error for a null text or a missing program.
  explicit Notify(const char* spec);

  // Pairs of tag and value, closed by a null tag; each pair is substituted
  // into a copy of the arguments in turn, then the program is started
  // without waiting. 0 when started, -1 when starting failed.
  int notify(const char* tag, const char* s, ...) const;

  const std::string& get_filename() const { return filename; }
  const std::vector<std::string>& get_args() const { return args; }

 private:
  std::string filename;
  std::vector<std::string> args;
};

// Replaces every occurrence of `tag` in each string, left to right; inserted
// text is not searched again. An empty tag changes nothing.
void replace(std::vector<std::string>& v, const char* tag, const char* s);

}  // namespace tools
