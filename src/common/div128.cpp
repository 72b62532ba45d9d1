/*
 * Divides with the compiler's native 128-bit integer and splits the results into 64-bit halves.
 * The remainder is smaller than the 64-bit divisor, so its high half is 0; the quotient may need
 * both halves.
 */
#include "common/div128.h"

#include <stdexcept>

void div128_64(std::uint64_t dividend_hi, std::uint64_t dividend_lo, std::uint64_t divisor, std::uint64_t* quotient_hi,
               std::uint64_t* quotient_lo, std::uint64_t* remainder_hi, std::uint64_t* remainder_lo) {
  if (divisor == 0) throw std::overflow_error("Division by zero.");
  const unsigned __int128 dividend = (static_cast<unsigned __int128>(dividend_hi) << 64) | dividend_lo;
  const unsigned __int128 quotient = dividend / divisor;
  *quotient_hi = static_cast<std::uint64_t>(quotient >> 64);
  *quotient_lo = static_cast<std::uint64_t>(quotient);
  if (remainder_hi) *remainder_hi = 0;
  if (remainder_lo) *remainder_lo = static_cast<std::uint64_t>(dividend % divisor);
}
