#pragma once
// Helpers private to the logging library's sources.

#include <string>

namespace el {
namespace base {
namespace internal {

// One line to stderr for a failed internal check; processing goes on.
void assertionFailure(int line, const char* check, const std::string& message);

}  // namespace internal
}  // namespace base
}  // namespace el
