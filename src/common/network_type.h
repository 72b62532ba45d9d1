#pragma once
// The network a node serves; header-only so low layers can use it.

#include <cstdint>

namespace cryptonote {

enum network_type : std::uint8_t { MAINNET = 0, TESTNET, STAGENET, FAKECHAIN, UNDEFINED = 255 };

}  // namespace cryptonote
