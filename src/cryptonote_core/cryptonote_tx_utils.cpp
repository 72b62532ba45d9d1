#include "cryptonote_core/cryptonote_tx_utils.h"

#include <algorithm>
#include <stdexcept>

#include "crypto/rx-slow-hash.h"
#include "crypto/slow-hash.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/miner.h"
#include "cryptonote_core/blockchain.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "serialization"

namespace cryptonote {

namespace {

constexpr uint64_t fixed_hash_height = 202612;

}  // namespace

bool get_block_longhash(const Blockchain* pbc, const blobdata& bd, crypto::hash& res, uint64_t height,
                        int major_version, const crypto::hash* seed_hash, int /*miners*/) {
  if (height == fixed_hash_height) {
    // The one block whose hash the chain keeps regardless of its contents.
    static const std::string fixed = "84f64766475d51837ac9efbef1926486e58563c95a19fef4aec3254f03000000";
    tesso::from_hex::to_buffer(tesso::as_mut_byte_span(res), fixed);
    return true;
  }
  if (major_version <= 11) {
    const int variant = std::max(major_version, 6) - 6;
    // The primitive cannot report this itself: it would end the process.
    if (variant == 1 && bd.size() < 43)
      throw std::logic_error("Cryptonight variant 1 is undefined for inputs of less than 43 bytes");
    cn_slow_hash(bd.data(), bd.size(), res.data, variant, 0, height);
    return true;
  }
  crypto::hash seed{};
  if (pbc != nullptr) {
    if (seed_hash != nullptr) {
      seed = *seed_hash;
    } else {
      // The stored chain only: callers run beside a sync batch, whose blocks
      // are its own thread's, and its workers are handed their seeds.
      seed = pbc->get_block_id_by_height(rx_seedheight(height));
    }
  }
  rx_slow_hash(seed.data, bd.data(), bd.size(), res.data);
  return true;
}

bool get_block_longhash(const Blockchain* pbc, const block& b, crypto::hash& res, uint64_t height,
                        const crypto::hash* seed_hash, int miners) {
  return get_block_longhash(pbc, get_block_hashing_blob(b), res, height, b.major_version, seed_hash, miners);
}

crypto::hash get_block_longhash(const Blockchain* pbc, const block& b, uint64_t height, const crypto::hash* seed_hash,
                                int miners) {
  crypto::hash res{};
  get_block_longhash(pbc, b, res, height, seed_hash, miners);
  return res;
}

void get_altblock_longhash(const block& b, crypto::hash& res, const crypto::hash& seed_hash) {
  const blobdata bd = get_block_hashing_blob(b);
  rx_slow_hash(seed_hash.data, bd.data(), bd.size(), res.data);
}

bool generate_genesis_block(block& bl, const std::string& genesis_tx, uint32_t nonce) {
  bl = block();
  bl.invalidate_hashes();

  blobdata tx_bl;
  if (!tesso::from_hex::to_string(tx_bl, genesis_tx) || !parse_and_validate_tx_from_blob(tx_bl, bl.miner_tx)) {
    MERROR("failed to parse coinbase tx from hard coded blob");
    return false;
  }
  bl.major_version = 1;
  bl.minor_version = 0;
  bl.timestamp = 0;
  bl.nonce = nonce;

  // At difficulty 1 the search accepts its first try, so the nonce stays as given.
  const block_hash_function pow = [](const block& b, uint64_t height, const crypto::hash* seed_hash, unsigned,
                                     crypto::hash& out) {
    return get_block_longhash(nullptr, get_block_hashing_blob(b), out, height, b.major_version, seed_hash, 1);
  };
  miner::find_nonce_for_given_block(pow, bl, 1, 0);

  bl.invalidate_hashes();
  return true;
}

}  // namespace cryptonote
