#pragma once
// The release of this build: compared with announced releases and sent to
// hardware wallets in their opening handshake.

namespace tools {

inline constexpr const char TARVIK_VERSION[] = "1.2.5.1";

}  // namespace tools
