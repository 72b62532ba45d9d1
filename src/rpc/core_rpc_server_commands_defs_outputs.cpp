#include "rpc/core_rpc_server_commands_defs_outputs.h"

#include "storages/portable_storage_log.h"

namespace cryptonote {

std::string compress_integer_array(const std::vector<std::uint64_t>& values) {
  // Sized once for the longest form (10 bytes per value), cut once at the end.
  std::string out(values.size() * 10, '\0');
  char* p = out.data();
  for (std::uint64_t v : values) {
    while (v > 0x7f) {
      *p++ = static_cast<char>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    *p++ = static_cast<char>(v);
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

std::vector<std::uint64_t> decompress_integer_array(const std::string& bytes) {
  std::vector<std::uint64_t> values;
  values.reserve(bytes.size());  // every value takes at least one byte
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p != end) {
    std::uint64_t value = 0;
    unsigned shift = 0;
    bool first = true;
    while (p != end) {
      const unsigned char b = *p++;
      // Only the shortest encoding: no trailing zero byte, and the tenth
      // byte may carry only the top bit of the value.
      if ((shift == 63 && b >= 2) || (b == 0 && !first))
        tesso::serialization::throw_storage_error(tesso::serialization::log_category::net_http::name,
                                                  "Error decompressing data");
      value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      first = false;
      if (!(b & 0x80)) break;
      shift += 7;
    }
    values.push_back(value);
  }
  return values;
}

}  // namespace cryptonote
