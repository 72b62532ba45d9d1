#pragma once
// A hash whose every byte is `b`: distinct samples that read at a glance in a dump.

#include <cstdint>
#include <cstring>

#include "crypto/hash.h"

namespace zeld_test {

inline crypto::hash filled_hash(std::uint8_t b) {
  crypto::hash h;
  std::memset(&h, b, sizeof h);
  return h;
}

}  // namespace zeld_test
