#pragma once
// Starting external programs.

#include <string>
#include <vector>

namespace tools {

// Starts the program at `filename` itself (no shell, no search along PATH)
// with `args` as its argument vector (by convention the path first), the
// node's environment and working directory, and no descriptors but the
// standard three. With `wait`, blocks and returns its exit code; without,
// returns 0 once started and the child is reaped in the background.
// -1 when the program cannot be started or waited for, or dies by a signal.
int spawn(const char* filename, const std::vector<std::string>& args, bool wait);

struct spawn_options {
  // "NAME=value" entries added to the node's environment (replacing the same names).
  std::vector<std::string> extra_environment;
  // The child leads a session of its own, so the starter's terminal signals miss it.
  bool new_session = false;
  // Standard input, output and error read and write /dev/null.
  bool null_stdio = false;
  // Receives the child's pid when it was started.
  long* started_pid = nullptr;
};
int spawn(const char* filename, const std::vector<std::string>& args, bool wait, const spawn_options& options);

}  // namespace tools
