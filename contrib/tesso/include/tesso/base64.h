#pragma once
// Base64 of RFC 4648 with padding. Decoding never fails: it stops quietly at
// the padding, a line break or any other character outside the alphabet.

#include <cstddef>
#include <string>

namespace tesso {
namespace string_encoding {

std::string base64_encode(const unsigned char* data, std::size_t length);
std::string base64_decode(const std::string& text);

}  // namespace string_encoding
}  // namespace tesso
