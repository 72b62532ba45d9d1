#pragma once
// Chain varints: unsigned LEB128, seven bits per byte, least significant group first, shortest form only.
// Not the portable-storage integers, which mark their width in the low two bits.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>

namespace tools {

// Largest encoding of a 64-bit value.
constexpr std::size_t VARINT_MAX_BYTES = 10;

enum varint_error : int {
  VARINT_EMPTY = -1,          // no byte at all; nothing consumed
  VARINT_OVERFLOW = -2,       // the value would not fit the target
  VARINT_NOT_CANONICAL = -3,  // a zero byte after the first: not the shortest form
};

template <typename OutputIt, typename T>
void write_varint(OutputIt&& dest, T value) {
  static_assert(std::is_unsigned<T>::value, "varints encode unsigned values");
  while (value >= 0x80) {
    *dest = static_cast<char>((value & 0x7f) | 0x80);
    ++dest;
    value >>= 7;
  }
  *dest = static_cast<char>(value);
  ++dest;
}

template <typename T>
std::string get_varint_data(const T& value) {
  std::string out;
  write_varint(std::back_inserter(out), value);
  return out;
}

// Reads a varint into value (its width sets the limits) and advances first past every byte taken,
// a refused byte included. Returns the number of bytes taken, or a varint_error.
// Input that ends inside a varint leaves the bits gathered so far and is not an error.
template <typename InputIt, typename T>
int read_varint(InputIt& first, const InputIt& last, T& value) {
  static_assert(std::is_unsigned<T>::value, "varints decode into unsigned values");
  constexpr unsigned width = std::numeric_limits<T>::digits;
  value = 0;
  if (first == last) return VARINT_EMPTY;
  int taken = 0;
  for (unsigned shift = 0;; shift += 7) {
    const unsigned byte = static_cast<unsigned char>(*first);
    ++first;
    ++taken;
    if (shift + 7 >= width && byte >= (1u << (width - shift))) return VARINT_OVERFLOW;
    if (byte == 0 && shift > 0) return VARINT_NOT_CANONICAL;
    value |= static_cast<T>(static_cast<T>(byte & 0x7f) << shift);
    if (byte < 0x80) return taken;
    if (first == last) return taken;
  }
}

}  // namespace tools
