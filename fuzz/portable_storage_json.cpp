// Portable storage JSON reader: any text loads or is refused, and what loads
// dumps to text that loads again. Doubles print as the stream prints them, so
// one may come back as an integer ("-0" reads as 0): the text settles after one
// more round, and must stay as it is from then on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tesso/storages/portable_storage.h"

namespace {
std::string reload(const std::string& text) {
  tesso::serialization::portable_storage ps;
  std::string out;
  if (!ps.load_from_json(text) || !ps.dump_as_json(out, 0, false)) std::abort();
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tesso::serialization::portable_storage first;
  if (!first.load_from_json(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  std::string once;
  if (!first.dump_as_json(once, 0, false)) std::abort();
  const std::string twice = reload(once);
  if (reload(twice) != twice) std::abort();
  return 0;
}
