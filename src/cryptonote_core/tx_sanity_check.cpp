// An advisory look at the rings of a submitted transaction: too many reused
// members or members drawn mostly from old outputs point at a faulty wallet.

#include <cstdint>
#include <set>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/median.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "verify"

namespace cryptonote {

// Collects the ring members of the inputs with amount zero and hands them to the overload below,
// which judges the numbers alone. A blob that does not parse and a coinbase are both refused.
bool tx_sanity_check(const blobdata& tx_blob, std::uint64_t rct_outs_available) {
  transaction tx;
  if (!parse_and_validate_tx_from_blob(tx_blob, tx)) {
    MERROR("Failed to parse transaction");
    return false;
  }
  if (is_coinbase(tx)) {
    MERROR("Transaction is coinbase");
    return false;
  }
  // The set drops repeated members while n_indices counts them all, so the gap between the two
  // measures reuse across the rings.
  std::set<std::uint64_t> rct_indices;
  std::size_t n_indices = 0;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = boost::get<txin_to_key>(&in);
    if (key_in == nullptr || key_in->amount != 0) continue;
    // Offsets 100, 5, 7 become the indices 100, 105, 112. Only absolute indices can be compared
    // between rings.
    const std::vector<std::uint64_t> absolute = relative_output_offsets_to_absolute(key_in->key_offsets);
    rct_indices.insert(absolute.begin(), absolute.end());
    n_indices += absolute.size();
  }
  return tx_sanity_check(rct_indices, n_indices, rct_outs_available);
}

bool tx_sanity_check(const std::set<std::uint64_t>& rct_indices, std::size_t n_indices,
                     std::uint64_t rct_outs_available) {
  // Ten members or fewer say too little about reuse or spread. A transaction without any
  // amount-zero input passes here as well.
  if (n_indices <= 10) {
    MDEBUG("n_indices is only " << n_indices << ", not checking");
    return true;
  }
  // Too young a chain to judge the spread of ring members.
  if (rct_outs_available < 10000) return true;

  // Integer division rounds the bound down: 11 members need at least 8 distinct ones, so 7 fail.
  const std::uint64_t min_unique = static_cast<std::uint64_t>(n_indices) * 8 / 10;
  if (rct_indices.size() < min_unique) {
    MERROR("amount of unique indices is too low (amount of rct indices is " << rct_indices.size() << ", out of total "
                                                                            << n_indices << "indices.");
    return false;
  }

  // Built from the set, so a member used in several rings counts once towards the median.
  std::vector<std::uint64_t> offsets(rct_indices.begin(), rct_indices.end());
  const std::uint64_t median = tesso::misc_utils::median(offsets);
  // With 10000 outputs available the bound is 6000: a median of 5999 is refused and 6000 passes.
  if (median < rct_outs_available * 6 / 10) {
    MERROR("median offset index is too low (median is " << median << " out of total " << rct_outs_available
                                                        << "offsets). Transactions should contain a higher fraction "
                                                           "of recent outputs.");
    return false;
  }
  return true;
}

}  // namespace cryptonote
