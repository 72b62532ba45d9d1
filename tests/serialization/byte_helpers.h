#pragma once
// Hex text to byte strings for the archive tests.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "helpers/hex.h"
#include "tesso/span.h"

namespace test_bytes {

inline std::string from_hex(const std::string& hex) { return zeld_test::bytes_from_hex(hex); }

inline std::string to_hex(const std::string& bytes) { return zeld_test::to_spaced_hex(bytes); }

}  // namespace test_bytes
