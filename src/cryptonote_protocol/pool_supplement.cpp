#include "cryptonote_protocol/pool_supplement.h"

#include <utility>

#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_protocol/blob_text.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.cn"

namespace cryptonote {

template <class HashContainer>
bool make_pool_supplement_from_block_entry(const std::vector<tx_blob_entry>& txs, const HashContainer& block_hashes,
                                           bool allow_pruned, pool_supplement& supplement) {
  supplement.verified_hf_version = 0;
  // A surplus of blobs is refused before any of them costs a parse.
  if (block_hashes.size() < txs.size()) {
    MERROR("Failed to make pool supplement: Too many transaction blobs!");
    return false;
  }
  const std::size_t max_size = get_max_tx_size();
  for (const tx_blob_entry& entry : txs) {
    if (entry.blob.size() > max_size) {
      MERROR("Transaction blob of length " << entry.blob.size() << " is too large to unpack!");
      return false;
    }
    const bool pruned = entry.prunable_hash != crypto::null_hash;
    if (pruned && !allow_pruned) {
      MERROR("Pruned transaction not allowed here");
      return false;
    }
    transaction tx;
    crypto::hash id;
    const bool parsed = pruned ? parse_and_validate_tx_base_from_blob(entry.blob, tx) &&
                                     get_pruned_transaction_hash(tx, entry.prunable_hash, id)
                               : parse_and_validate_tx_from_blob(entry.blob, tx, id);
    if (!parsed) {
      MERROR("failed to parse and/or validate transaction: " << blob_text(entry.blob));
      return false;
    }
    if (block_hashes.find(id) == block_hashes.end()) {
      MERROR("transaction " << id << " not in block");
      return false;
    }
    supplement.txs_by_id.emplace(id, std::make_pair(std::move(tx), entry.blob));
  }
  return true;
}

template bool make_pool_supplement_from_block_entry(const std::vector<tx_blob_entry>&,
                                                    const std::unordered_map<crypto::hash, std::uint64_t>&, bool,
                                                    pool_supplement&);
template bool make_pool_supplement_from_block_entry(const std::vector<tx_blob_entry>&,
                                                    const std::unordered_set<crypto::hash>&, bool, pool_supplement&);

bool make_full_pool_supplement_from_block_entry(const block_complete_entry& entry, pool_supplement& supplement) {
  block b;
  if (!parse_and_validate_block_from_blob(entry.block, b)) {
    MERROR("sent bad block: failed to parse and/or validate block: " << blob_text(entry.block));
    return false;
  }
  const std::unordered_set<crypto::hash> hashes(b.tx_hashes.begin(), b.tx_hashes.end());
  if (hashes.size() != entry.txs.size()) {
    MERROR("sent bad block entry: number of hashes is not equal number of tx blobs: " << blob_text(entry.block));
    return false;
  }
  if (hashes.size() != b.tx_hashes.size()) {
    MERROR("sent bad block entry: there are duplicate tx hashes in parsed block: " << blob_text(entry.block));
    return false;
  }
  return make_pool_supplement_from_block_entry(entry.txs, hashes, entry.pruned, supplement);
}

}  // namespace cryptonote
