// Portable storage binary reader, under the P2P limits: any input loads or is
// refused, and what loads stores to bytes that load again and store the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tesso/byte_stream.h"
#include "tesso/storages/portable_storage.h"
#include "quiet_logs.h"

namespace {
using tesso::serialization::portable_storage;

std::string store(portable_storage& ps, bool& ok) {
  tesso::byte_stream out;
  ok = ps.store_to_binary(out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  portable_storage first;
  if (!first.load_from_binary(tesso::span<const std::uint8_t>(data, size), &tesso::serialization::default_levin_limits))
    return 0;
  bool stored = false;
  const std::string once = store(first, stored);
  if (!stored) return 0;  // a tree can hold names too long to write back
  // The reader bounds a string array by two bytes an element, so empty
  // strings at the very end of a blob are refused however they were written;
  // it ignores bytes after the root, so the padding lifts that bound only.
  const std::string padded = once + std::string(once.size(), '\0');
  portable_storage second;
  if (!second.load_from_binary(
          tesso::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(padded.data()), padded.size())))
    std::abort();
  // Bytes, not trees, are compared: a NaN never equals itself.
  const std::string twice = store(second, stored);
  if (!stored || twice != once) std::abort();
  return 0;
}
