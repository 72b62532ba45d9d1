// Coins emitted and fees paid over a range of main-chain blocks.

#include <cstdint>
#include <utility>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_core.h"

namespace cryptonote {

std::pair<boost::multiprecision::uint128_t, boost::multiprecision::uint128_t> core::get_coinbase_tx_sum(
    std::uint64_t start_offset, std::size_t count) {
  boost::multiprecision::uint128_t emission_amount = 0;
  boost::multiprecision::uint128_t total_fee_amount = 0;
  if (count == 0) return {emission_amount, total_fee_amount};
  // A count reaching past the largest height means "to the top", not a wrapped end.
  const std::uint64_t last_offset = count - 1;
  const std::uint64_t end = start_offset > UINT64_MAX - last_offset ? UINT64_MAX : start_offset + last_offset;
  m_blockchain.for_blocks_range(start_offset, end, [&](std::uint64_t, const crypto::hash&, const block& b) {
    const std::uint64_t coinbase_amount = get_outs_money_amount(b.miner_tx);
    std::vector<transaction> txs;
    std::vector<crypto::hash> missed_txs;
    // Ids the chain cannot return count for nothing.
    (void)m_blockchain.get_transactions(b.tx_hashes, txs, missed_txs, true);
    std::uint64_t tx_fee_amount = 0;
    for (const transaction& tx : txs) tx_fee_amount += get_tx_fee(tx);
    emission_amount += coinbase_amount - tx_fee_amount;
    total_fee_amount += tx_fee_amount;
    return true;
  });
  return {emission_amount, total_fee_amount};
}

}  // namespace cryptonote
