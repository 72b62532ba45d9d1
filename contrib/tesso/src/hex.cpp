/*
 * Converts bytes to lower-case hex text and back. The encoders read tables built at compile time:
 * string and wipeable_string check and size their result first and then share one unchecked
 * writer, while the stream versions send characters one at a time. Strict decoding ends in
 * from_hex::to_buffer_unchecked, which takes either letter case but no separators and returns
 * false on bad text. The from_hex_locale decoder also skips whitespace and colons between bytes,
 * and throws on bad text.
 */
#include "tesso/hex.h"

#include <array>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <streambuf>

#include "tesso/wipeable_string.h"

namespace tesso {

namespace {

constexpr char hex_alphabet[] = "0123456789abcdef";
constexpr std::uint8_t not_hex = 0xff;

// Digits map to 0 to 15, so the 0xff filler can never be mistaken for a decoded value.
constexpr std::array<std::uint8_t, 256> make_decode_map() {
  std::array<std::uint8_t, 256> map{};
  for (std::size_t i = 0; i < map.size(); ++i) map[i] = not_hex;
  for (std::uint8_t i = 0; i < 10; ++i) map['0' + i] = i;
  for (std::uint8_t i = 0; i < 6; ++i) {
    map['a' + i] = 10 + i;
    map['A' + i] = 10 + i;
  }
  return map;
}

constexpr std::array<std::uint8_t, 256> decode_map = make_decode_map();

// Both characters of every byte value, so encoding is one lookup per byte.
constexpr std::array<char, 512> make_encode_pairs() {
  std::array<char, 512> pairs{};
  for (std::size_t b = 0; b < 256; ++b) {
    // Byte 0xa7 (167) fills entries 334 and 335 with 'a' and '7'.
    pairs[2 * b] = hex_alphabet[b >> 4];
    pairs[2 * b + 1] = hex_alphabet[b & 15];
  }
  return pairs;
}

constexpr std::array<char, 512> encode_pairs = make_encode_pairs();

// Doubling a larger count would wrap to a small size, and buffer_unchecked would then write past
// the end of the result.
void check_encoded_size(std::size_t count) {
  if (std::numeric_limits<std::size_t>::max() / 2 < count)
    throw std::range_error("hex_view::to_string exceeded maximum size");
}

bool is_separator(char c) noexcept {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ':':
      return true;
    default:
      return false;
  }
}

// Lower-cased ASCII hex digit value, or not_hex.
std::uint8_t lenient_digit(char c) noexcept {
  if ('A' <= c && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if ('0' <= c && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if ('a' <= c && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return not_hex;
}

}  // namespace

// The caller must provide 2 * src.size() writable characters; no terminator is added.
void to_hex::buffer_unchecked(char* out, span<const std::uint8_t> src) noexcept {
  for (const std::uint8_t byte : src) {
    std::memcpy(out, &encode_pairs[2 * byte], 2);
    out += 2;
  }
}

std::string to_hex::string(span<const std::uint8_t> src) {
  check_encoded_size(src.size());
  std::string out;
  out.resize(src.size() * 2);
  buffer_unchecked(&out[0], src);
  return out;
}

tesso::wipeable_string to_hex::wipeable_string(span<const std::uint8_t> src) {
  check_encoded_size(src.size());
  tesso::wipeable_string out;
  out.resize(src.size() * 2);
  buffer_unchecked(out.data(), src);
  return out;
}

void to_hex::buffer(std::ostream& out, span<const std::uint8_t> src) {
  std::streambuf* const sink = out.rdbuf();
  if (!sink) return;
  // Writing to the stream buffer directly bypasses the stream's width and fill. A refused
  // character ends the output early.
  for (const std::uint8_t byte : src) {
    if (sink->sputc(hex_alphabet[byte >> 4]) == std::char_traits<char>::eof()) return;
    if (sink->sputc(hex_alphabet[byte & 15]) == std::char_traits<char>::eof()) return;
  }
}

void to_hex::formatted(std::ostream& out, span<const std::uint8_t> src) {
  out.put('<');
  buffer(out, src);
  out.put('>');
}

// Needs room for src.size() / 2 bytes. On a bad digit the pairs before it have already been
// stored, so the output counts only when this returns true.
bool from_hex::to_buffer_unchecked(std::uint8_t* out, boost::string_ref src) noexcept {
  if (src.size() % 2) return false;
  for (std::size_t i = 0; i < src.size(); i += 2) {
    // Without the cast, a negative char would index before the table.
    const std::uint8_t high = decode_map[static_cast<unsigned char>(src[i])];
    const std::uint8_t low = decode_map[static_cast<unsigned char>(src[i + 1])];
    if (high == not_hex || low == not_hex) return false;
    *out++ = static_cast<std::uint8_t>((high << 4) | low);
  }
  return true;
}

bool from_hex::to_string(std::string& out, boost::string_ref src) {
  out.resize(src.size() / 2);
  return to_buffer_unchecked(reinterpret_cast<std::uint8_t*>(&out[0]), src);
}

bool from_hex::to_buffer(span<std::uint8_t> out, boost::string_ref src) noexcept {
  // Five characters pass this test for a two-byte span, since 5 / 2 is 2; the odd-length test in
  // to_buffer_unchecked then refuses them.
  if (src.size() / 2 != out.size()) return false;
  return to_buffer_unchecked(out.data(), src);
}

std::vector<std::uint8_t> from_hex_locale::to_vector(boost::string_ref src) {
  std::size_t digits = 0;
  for (const char c : src) {
    if (!is_separator(c)) ++digits;
  }
  if (digits % 2) throw std::length_error("Invalid hexadecimal input length");

  std::vector<std::uint8_t> out;
  out.reserve(digits / 2);
  for (std::size_t i = 0; i < src.size();) {
    if (is_separator(src[i])) {
      ++i;
      continue;
    }
    // Separators may stand between bytes but not inside one: "0a:1b" decodes to two bytes, while
    // "0:a1:b" has an even four digits and still throws here, because ':' follows the first digit.
    const std::uint8_t high = lenient_digit(src[i]);
    const std::uint8_t low = i + 1 < src.size() ? lenient_digit(src[i + 1]) : not_hex;
    if (high == not_hex || low == not_hex) throw std::range_error("Invalid hexadecimal input");
    out.push_back(static_cast<std::uint8_t>((high << 4) | low));
    i += 2;
  }
  return out;
}

}  // namespace tesso
