#include "rpc/core_rpc_server_commands_defs_outputs.h"

#include "tesso/leb128.h"
#include "tesso/storages/portable_storage_log.h"

namespace cryptonote {

std::string compress_integer_array(const std::vector<std::uint64_t>& values) {
  // Sized once for the longest form, cut once at the end.
  std::string out(values.size() * tools::VARINT_MAX_BYTES, '\0');
  char* p = out.data();
  for (std::uint64_t v : values) tools::write_varint(p, v);
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

std::vector<std::uint64_t> decompress_integer_array(const std::string& bytes) {
  std::vector<std::uint64_t> values;
  values.reserve(bytes.size());  // every value takes at least one byte
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p != end) {
    std::uint64_t value = 0;
    // Only the shortest encoding that fits 64 bits is accepted.
    if (tools::read_varint(p, end, value) < 0)
      tesso::serialization::throw_storage_error(tesso::serialization::log_category::net_http::name,
                                                "Error decompressing data");
    values.push_back(value);
  }
  return values;
}

}  // namespace cryptonote
