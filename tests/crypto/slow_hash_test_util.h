#pragma once
// Hex helpers shared by the slow-hash tests.

#include <cstdint>
#include <string>
#include <vector>

#include "helpers/hex.h"

namespace slow_hash_test {

using zeld_test::from_hex;
using zeld_test::to_hex;

// Bytes (7i + 1) mod 256: a patterned message that is not all one value.
inline std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 1);
  return v;
}

}  // namespace slow_hash_test
