#pragma once
// Whole objects to and from blobs through the binary archives.

#include <cstdint>
#include <sstream>
#include <string>

#include "serialization/binary_archive.h"
#include "serialization/serialization.h"
#include "tesso/span.h"

namespace serialization {

// Whole-input read: the object must use every byte of the blob.
template <typename T>
[[nodiscard]] bool parse_binary(tesso::span<const std::uint8_t> blob, T& v) {
  binary_archive<false> ar{blob};
  return serialize(ar, v);
}
template <typename T>
[[nodiscard]] bool parse_binary(const std::string& blob, T& v) {
  return parse_binary(tesso::strspan(blob), v);
}

// Leading read: only the first part of the blob is wanted; the rest is left unread.
template <typename T>
[[nodiscard]] bool parse_binary_leading(tesso::span<const std::uint8_t> blob, T& v) {
  binary_archive<false> ar{blob};
  return serialize_noeof(ar, v);
}
template <typename T>
[[nodiscard]] bool parse_binary_leading(const std::string& blob, T& v) {
  return parse_binary_leading(tesso::strspan(blob), v);
}

// Writes the object; blob receives what was written even when the result is false.
template <typename T>
bool dump_binary(T& v, std::string& blob) {
  std::ostringstream s;
  binary_archive<true> ar{s};
  const bool r = serialize(ar, v);
  blob = s.str();
  return r;
}

}  // namespace serialization
