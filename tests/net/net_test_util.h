#pragma once
// Valid anonymity-network names for the tests.

#include <string>

namespace net_test {

inline std::string v3_onion(char c = 'a') { return std::string(56, c) + ".onion"; }
inline std::string v2_onion(char c = 'b') { return std::string(16, c) + ".onion"; }
inline std::string b32_i2p(char c = 'c') { return std::string(52, c) + ".b32.i2p"; }

}  // namespace net_test
