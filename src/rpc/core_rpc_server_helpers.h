#pragma once
// Small pieces the handler files share: an error answer, hex text of ids and
// blobs, the 128-bit difficulty as a wide value, and the HTP networks.

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "cryptonote_basic/difficulty.h"
#include "common/network_type.h"
#include "tesso/hex.h"
#include "tesso/net/jsonrpc_structs.h"
#include "rpc/rpc_wide_value.h"
#include "tesso/span.h"

namespace cryptonote {
namespace rpc_helpers {

// Fills a JSON-RPC error and answers false, as every handler's failure does.
inline bool fail(tesso::json_rpc::error& error, std::int64_t code, std::string message) {
  error.code = code;
  error.message = std::move(message);
  return false;
}

inline std::string hex_of(const std::string& bytes) { return tesso::to_hex::string(tesso::strspan(bytes)); }

// The bytes of a plain value: a hash, a key.
template <class T>
std::string hex_of(const T& pod) {
  return tesso::to_hex::string(tesso::as_byte_span(pod));
}

inline wide_uint to_wide(const difficulty_type& value) {
  const std::uint64_t low = static_cast<std::uint64_t>(value & std::numeric_limits<std::uint64_t>::max());
  const std::uint64_t high = static_cast<std::uint64_t>(value >> 64);
  return (static_cast<wide_uint>(high) << 64) | low;
}

// The networks whose blocks come in HTP rounds.
inline bool htp_chain(network_type net) { return net == MAINNET || net == FAKECHAIN; }

}  // namespace rpc_helpers
}  // namespace cryptonote
