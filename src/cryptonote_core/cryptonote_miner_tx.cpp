// The coinbase transaction of a block being assembled.

#include <cstdint>
#include <vector>

#include "chain_types/keypair.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "device/device.hpp"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "serialization"

namespace cryptonote {

namespace {

// Decimal digits of the amount as separate amounts, smallest first; digits
// that together stay within the dust threshold travel as one amount.
std::vector<std::uint64_t> split_into_digits(std::uint64_t amount, std::uint64_t dust_threshold) {
  // With a threshold of 200000, 1234567 gathers 7, 60, 500, 4000 and 30000 into 34567; adding
  // 200000 would pass the threshold, so the result is 34567, 200000, 1000000. With a threshold of
  // 0 each non-zero digit stands alone: 1050 gives 50 and 1000.
  std::vector<std::uint64_t> out;
  std::uint64_t dust = 0;
  bool dust_emitted = false;
  std::uint64_t order = 1;
  while (amount != 0) {
    const std::uint64_t chunk = (amount % 10) * order;
    amount /= 10;
    if (dust + chunk <= dust_threshold) {
      dust += chunk;
    } else {
      // The dust goes out before the first larger digit, which keeps the list in ascending order.
      if (!dust_emitted && dust != 0) {
        out.push_back(dust);
        dust_emitted = true;
      }
      if (chunk != 0) out.push_back(chunk);
    }
    // The last digit may leave order past 64 bits; it is not used again then.
    if (amount != 0) order *= 10;
  }
  // Reached with dust in hand when the whole amount stayed within the threshold. An amount of zero
  // gives an empty list.
  if (!dust_emitted && dust != 0) out.push_back(dust);
  return out;
}

}  // namespace

// Builds the coinbase in order: key and extra field, reward plus fees, split into amounts, one
// output per amount, then the input. On false, tx may be left half filled and must not be used.
bool construct_miner_tx(std::size_t height, std::size_t median_weight, std::uint64_t already_generated_coins,
                        std::size_t current_block_weight, std::uint64_t fee,
                        const account_public_address& miner_address, transaction& tx, const blobdata& extra_nonce,
                        std::size_t max_outs, std::uint8_t hard_fork_version, const crypto::secret_key* tx_key_override,
                        const drav_policy::counters* drav_counters, std::uint64_t base_reward_override) {
  tx.vin.clear();
  tx.vout.clear();
  tx.extra.clear();

  // crypto::secret_key is page-locked and wiped when it goes out of scope.
  keypair txkey;
  // With an override the public key is derived from the given secret, so the same secret gives the
  // same outputs; otherwise the device makes a fresh pair.
  if (tx_key_override) {
    txkey.sec = *tx_key_override;
    if (!crypto::crypto_ops::secret_key_to_public_key(txkey.sec, txkey.pub)) {
      MERROR("Invalid transaction secret key override");
      return false;
    }
  } else {
    hw::get_device("default").generate_keys(txkey.pub, txkey.sec);
  }

  add_tx_pub_key_to_extra(tx, txkey.pub);
  if (!extra_nonce.empty() && !add_extra_nonce_to_tx_extra(tx.extra, extra_nonce)) return false;
  std::vector<std::uint8_t> sorted;
  // Sorting comes after the key and the nonce have both been added, so that the final field holds
  // them in sorted order.
  if (!sort_tx_extra(tx.extra, sorted)) return false;
  tx.extra = std::move(sorted);

  std::uint64_t block_reward = 0;
  if (!get_block_reward(median_weight, current_block_weight, already_generated_coins, block_reward, hard_fork_version,
                        drav_counters, base_reward_override)) {
    MWARNING("Block is too big");
    return false;
  }
  // Compared by subtraction, because the sum itself would wrap around in 64 bits.
  if (block_reward > UINT64_MAX - fee) {
    MERROR("Coinbase reward plus fees overflows");
    return false;
  }
  block_reward += fee;
  // Drops the part below 10000, so 1234567 becomes 1230000. This must come before the split, since
  // the outputs are later compared with the rounded figure.
  if (hard_fork_version == 2 || hard_fork_version == 3) block_reward -= block_reward % 10000;

  const std::uint64_t dust_threshold = hard_fork_version <= 1 ? 200000 : 0;
  std::vector<std::uint64_t> amounts = split_into_digits(block_reward, dust_threshold);

  if (max_outs == 0) {
    MERROR("max_out must be non-zero");
    return false;
  }
  if (height == 0 || hard_fork_version >= 4) {
    // Folds the smallest amount into the next until the list fits: 7, 60, 500 with a limit of 1
    // becomes 67, 500 and then 567. As max_outs is at least 1 here, the list has two entries or
    // more whenever the loop runs, so amounts[1] exists.
    while (amounts.size() > max_outs) {
      amounts[1] += amounts[0];
      amounts.erase(amounts.begin());
    }
  } else if (amounts.size() > max_outs) {
    MERROR("max_out exceeded");
    return false;
  }

  const bool use_view_tags = hard_fork_version >= 15;
  std::uint64_t summary_amounts = 0;
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    crypto::key_derivation derivation{};
    if (!crypto::crypto_ops::generate_key_derivation(miner_address.view_public_key, txkey.sec, derivation)) {
      MERROR("while creating outs: failed to generate_key_derivation(" << miner_address.view_public_key << ")");
      return false;
    }
    crypto::public_key out_eph_public_key{};
    // The derivation is the same for every output; the index i is what gives each one its own key.
    if (!crypto::crypto_ops::derive_public_key(derivation, i, miner_address.spend_public_key, out_eph_public_key)) {
      MERROR("while creating outs: failed to derive_public_key(" << i << ", " << miner_address.spend_public_key << ")");
      return false;
    }
    crypto::view_tag view_tag{};
    if (use_view_tags) crypto::crypto_ops::derive_view_tag(derivation, i, view_tag);
    tx_out out;
    set_tx_out(amounts[i], out_eph_public_key, use_view_tags, view_tag, out);
    tx.vout.push_back(out);
    summary_amounts += amounts[i];
  }

  // Catches any coin lost or gained by the split, the folding or the output loop before the
  // transaction is completed.
  if (summary_amounts != block_reward) {
    MERROR("Failed to construct miner tx, summary_amounts = " << summary_amounts
                                                              << " not equal block_reward = " << block_reward);
    return false;
  }

  tx.version = hard_fork_version >= 4 ? 2 : 1;
  // The outputs stay locked for 60 blocks: a coinbase at height 100 unlocks at 160.
  tx.unlock_time = height + 60;
  tx.vin.push_back(txin_gen{height});
  // The caller's object may carry hashes cached from earlier contents, so they are dropped once
  // the last field is set.
  tx.invalidate_hashes();
  return true;
}

}  // namespace cryptonote
