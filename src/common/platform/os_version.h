#pragma once
// The operating system's own description, on one line.

#include <string>

namespace platform {

// "<system> <release> <version> <machine>" as uname(2) reports them; empty on failure.
std::string os_version_string();

}  // namespace platform
