#pragma once
// 128-by-64-bit division for the fee arithmetic.

#include <cstdint>

// Quotient of (dividend_hi * 2^64 + dividend_lo) / divisor into the first two
// outputs; where given, 0 into remainder_hi and the remainder into
// remainder_lo. Throws std::overflow_error("Division by zero.") and writes nothing.
void div128_64(std::uint64_t dividend_hi, std::uint64_t dividend_lo, std::uint64_t divisor, std::uint64_t* quotient_hi,
               std::uint64_t* quotient_lo, std::uint64_t* remainder_hi, std::uint64_t* remainder_lo);
