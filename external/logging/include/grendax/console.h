#pragma once
// Console text: sanitising of messages and level colours.

#include <string>

#include "grendax/types.h"

namespace el {
namespace base {

// Rewrites the text in place; throws std::runtime_error("Invalid UTF-8").
void sanitize(std::string& text);

Color levelColor(Level level);

namespace utils {
// ANSI escape of a console attribute (blue 1, green 2, red 4, intensity 8 = bold).
std::string attributeEscape(int attribute);
// Whether colour escapes are written: stdout is a terminal and NO_COLOR is unset or empty.
bool consoleColorsEnabled();
// ANSI escape for a colour (bright = bold); empty for colours above 6.
std::string colorEscape(Color color, bool bright);
// Sets the stdout colour unless NO_COLOR is set or stdout is no terminal.
void setConsoleColor(Color color, bool bright);
}  // namespace utils

}  // namespace base
}  // namespace el
