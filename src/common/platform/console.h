#pragma once
// The terminal: screen clearing and one echoed line of input.

#include <string>

namespace platform {

// Clears the screen and scroll-back of a terminal on standard output.
void clear_screen();

// Reads one line from the controlling terminal with echo and line editing on,
// after discarding pending input; the line keeps its terminator. Empty when
// there is no terminal or the read fails.
std::string input_line();

}  // namespace platform
