#pragma once
// Bytes to lowercase hex text and back.

#include <boost/utility/string_ref.hpp>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "span.h"

namespace tesso {

class wipeable_string;

struct to_hex {
  // Throw std::range_error when twice the count does not fit in a size.
  static std::string string(span<const std::uint8_t> src);
  static tesso::wipeable_string wipeable_string(span<const std::uint8_t> src);

  // Writes into the stream's buffer; width, fill and flags do not apply.
  static void buffer(std::ostream& out, span<const std::uint8_t> src);

  // "<" hex ">": how hashes and keys appear in log lines.
  static void formatted(std::ostream& out, span<const std::uint8_t> src);

  // Writes exactly 2 * src.size() characters at `out`, no terminator.
  static void buffer_unchecked(char* out, span<const std::uint8_t> src) noexcept;
};

// Strict decoders: false on an odd length or a non-hex character.
struct from_hex {
  // Room for src.size() / 2 bytes at `out` is the caller's.
  static bool to_buffer_unchecked(std::uint8_t* out, boost::string_ref src) noexcept;
  // On failure `out` holds no meaningful value.
  static bool to_string(std::string& out, boost::string_ref src);
  // False unless src.size() / 2 equals out.size().
  static bool to_buffer(span<std::uint8_t> out, boost::string_ref src) noexcept;
};

// Text typed by people: white space and ':' may separate the pairs.
struct from_hex_locale {
  // Throws std::length_error on an odd digit count, std::range_error on a bad digit.
  static std::vector<std::uint8_t> to_vector(boost::string_ref src);
};

}  // namespace tesso
