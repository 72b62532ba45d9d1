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

}  // namespace tools
