#include "tesso/base64.h"

#include <cstdint>

namespace tesso {
namespace string_encoding {

namespace {

const std::string& base64_chars() {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
      "abcdefghijklmnopqrstuvwxyz"
      "0123456789+/";
  return chars;
}

// Position in the alphabet, or -1 for a character that ends the input.
int base64_position(unsigned char c) noexcept {
  if ('A' <= c && c <= 'Z') return c - 'A';
  if ('a' <= c && c <= 'z') return c - 'a' + 26;
  if ('0' <= c && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(const unsigned char* data, std::size_t length) {
  const std::string& chars = base64_chars();
  std::string out;
  out.reserve((length + 2) / 3 * 4);

  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const unsigned b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
    out += chars[b0 >> 2];
    out += chars[((b0 & 3) << 4) | (b1 >> 4)];
    out += chars[((b1 & 15) << 2) | (b2 >> 6)];
    out += chars[b2 & 63];
  }
  const std::size_t rest = length - i;
  if (rest) {
    const unsigned b0 = data[i];
    const unsigned b1 = rest == 2 ? data[i + 1] : 0;
    out += chars[b0 >> 2];
    out += chars[((b0 & 3) << 4) | (b1 >> 4)];
    if (rest == 2) {
      out += chars[(b1 & 15) << 2];
      out += '=';
    } else {
      out += "==";
    }
  }
  return out;
}

std::string base64_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);

  unsigned group[4];
  std::size_t filled = 0;
  for (const char c : text) {
    const int position = base64_position(static_cast<unsigned char>(c));
    if (position < 0) break;
    group[filled++] = static_cast<unsigned>(position);
    if (filled == 4) {
      out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
      out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
      out += static_cast<char>(((group[2] & 3) << 6) | group[3]);
      filled = 0;
    }
  }
  // A trailing group of two or three characters still carries bytes.
  if (filled >= 2) out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
  if (filled == 3) out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
  return out;
}

}  // namespace string_encoding
}  // namespace tesso
