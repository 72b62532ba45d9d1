#pragma once
// The release of this build: compared with announced releases, reported by
// RPC and sent to hardware wallets in their opening handshake.

#define TARVIK_VERSION_TEXT "1.2.5.1"
// The version with its build tag, as the start-up lines and RPC report it.
#define TARVIK_VERSION_FULL TARVIK_VERSION_TEXT "-unknown"

namespace tools {

inline constexpr const char TARVIK_VERSION[] = TARVIK_VERSION_TEXT;

}  // namespace tools
