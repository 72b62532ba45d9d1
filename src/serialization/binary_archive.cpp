/*
 * Copies raw bytes out of the reading archive's span, never past its end.
 */
#include "serialization/binary_archive.h"

void binary_archive<false>::serialize_blob(void* buf, std::size_t len, const char*) noexcept {
  const std::size_t n = bytes_.size() < len ? bytes_.size() : len;
  // An empty span may hold null, which memcpy forbids even for zero bytes.
  if (n) std::memcpy(buf, bytes_.data(), n);
  bytes_.remove_prefix(n);
  if (n < len) set_fail();
}
