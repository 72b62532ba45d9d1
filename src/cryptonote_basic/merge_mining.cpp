#include "cryptonote_basic/merge_mining.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "common/util.h"
#include "crypto/tree-hash.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "cn.mm"

namespace cryptonote {

namespace {

[[noreturn]] void refuse(const char* what) {
  MERROR(what);
  throw std::runtime_error(what);
}

}  // namespace

std::uint32_t encode_mm_depth(std::uint32_t n_aux_chains, std::uint32_t nonce) {
  if (n_aux_chains == 0) refuse("n_aux_chains is 0");
  // Beyond 256 the bit count no longer fits its three bits and the value would not decode back.
  if (n_aux_chains > MAX_MM_AUX_CHAINS) refuse("n_aux_chains is above 256");

  std::uint32_t n_bits = 1;
  while ((1u << n_bits) < n_aux_chains && n_bits < 16) ++n_bits;
  return (n_bits - 1) | ((n_aux_chains - 1) << 3) | (nonce << (3 + n_bits));
}

bool decode_mm_depth(std::uint32_t depth, std::uint32_t& n_aux_chains, std::uint32_t& nonce) {
  const std::uint32_t n_bits = 1 + (depth & 7);
  n_aux_chains = 1 + ((depth >> 3) & ((1u << n_bits) - 1));
  nonce = depth >> (3 + n_bits);
  return true;
}

std::uint32_t get_aux_slot(const crypto::hash& id, std::uint32_t nonce, std::uint32_t n_aux_chains) {
  if (n_aux_chains == 0) refuse("n_aux_chains is 0");

  std::uint8_t buf[sizeof(id.data) + sizeof(std::uint32_t) + 1];
  std::memcpy(buf, id.data, sizeof(id.data));
  for (int i = 0; i < 4; ++i) buf[sizeof(id.data) + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
  buf[sizeof(buf) - 1] = 'm';

  crypto::hash digest;
  tools::sha256sum(buf, sizeof(buf), digest);
  const auto* d = reinterpret_cast<const std::uint8_t*>(digest.data);
  const std::uint32_t v =
      std::uint32_t(d[0]) | (std::uint32_t(d[1]) << 8) | (std::uint32_t(d[2]) << 16) | (std::uint32_t(d[3]) << 24);
  return v % n_aux_chains;
}

std::uint32_t get_path_from_aux_slot(std::uint32_t slot, std::uint32_t n_aux_chains) {
  if (n_aux_chains == 0) refuse("n_aux_chains is 0");
  if (slot >= n_aux_chains) refuse("slot >= n_aux_chains");
  std::uint32_t path = 0;
  if (!tree_path(n_aux_chains, slot, &path)) refuse("Failed to get path from aux slot");
  return path;
}

}  // namespace cryptonote
