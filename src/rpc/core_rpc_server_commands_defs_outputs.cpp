#include "rpc/core_rpc_server_commands_defs_outputs.h"

#include <iterator>

#include "leb128.h"
#include "storages/portable_storage_log.h"

namespace cryptonote {

std::string compress_integer_array(const std::vector<std::uint64_t>& values) {
  std::string out;
  out.reserve(values.size());  // every value takes at least one byte
  for (std::uint64_t v : values) tools::write_varint(std::back_inserter(out), v);
  return out;
}

std::vector<std::uint64_t> decompress_integer_array(const std::string& bytes) {
  std::vector<std::uint64_t> values;
  values.reserve(bytes.size());
  auto p = bytes.begin();
  while (p != bytes.end()) {
    std::uint64_t value = 0;
    // Only the shortest encoding that fits 64 bits is accepted.
    if (tools::read_varint(p, bytes.end(), value) < 0)
      tesso::serialization::throw_storage_error(tesso::serialization::log_category::net_http::name,
                                                "Error decompressing data");
    values.push_back(value);
  }
  return values;
}

}  // namespace cryptonote
