// The portable mana template: fully determined by public data so every node rebuilds the same block.

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/zeld_htp_detail.h"

namespace cryptonote {
namespace zeld_htp {
namespace detail {

namespace {
// Builds a one-output coinbase block from an anchor, a height, a timestamp and a job, with its
// transaction key derived from those same values, so that a receipt's proof can be checked without
// sending the block.
constexpr char template_key_domain[] = "ZELD-MANA-TEMPLATE-KEY/2";
}

// `out` must be a fresh block, since inputs, outputs and extra fields are appended.
bool portable_template(const crypto::hash& anchor, uint64_t height_base, uint64_t timestamp, const std::string& job,
                       cryptonote::block& out) {
  cryptonote::account_public_address payee;
  if (!valid_job(job) || !read_address(job, 4, payee)) return false;
  const uint64_t height = height_base + 2;

  out.major_version = 16;
  out.minor_version = 16;
  out.timestamp = timestamp;
  out.prev_id = anchor;
  out.nonce = 0;
  cryptonote::transaction& tx = out.miner_tx;
  tx.version = 2;
  // 60 blocks above the coinbase height, the usual lock on mined coins.
  tx.unlock_time = height_base + 62;
  tx.vin.push_back(cryptonote::txin_gen{height});

  // The - 1 leaves out the string's closing zero byte; changing any seed byte or their order gives
  // another key.
  std::string seed(template_key_domain, sizeof template_key_domain - 1);
  seed.append(anchor.data, 32);
  seed += job;
  append_le(seed, height);
  append_le(seed, timestamp);
  crypto::public_key tx_key;
  cryptonote::tx_out output;
  if (!derive_out(seed, payee, 0, subsidy(height), tx_key, output)) return false;
  if (!add_tx_pub_key_to_extra(tx, tx_key)) return false;
  if (!add_extra_nonce_to_tx_extra(tx.extra, "ZMT2" + job.substr(4))) return false;
  tx.vout.push_back(output);
  tx.invalidate_hashes();
  out.invalidate_hashes();
  return true;
}

}  // namespace detail
}  // namespace zeld_htp
}  // namespace cryptonote
