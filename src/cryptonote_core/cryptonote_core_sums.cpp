// Coins emitted and fees paid over a range of main-chain blocks.

#include <cstdint>
#include <utility>

#include "blockchain_db/blockchain_db.h"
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
  // One read of the store, and no chain lock: the fees come from that read too,
  // so a long sum holds off no other caller and stands for one chain. Taken
  // inside the read, the chain lock would wait behind a map resize that waits
  // for the read.
  const BlockchainDB& db = m_blockchain.get_db();
  m_blockchain.for_blocks_range(start_offset, end, [&](std::uint64_t, const crypto::hash&, const block& b) {
    const std::uint64_t coinbase_amount = get_outs_money_amount(b.miner_tx);
    std::uint64_t tx_fee_amount = 0;
    // Ids the store cannot return or parse count for nothing.
    for (const crypto::hash& id : b.tx_hashes) {
      blobdata blob;
      transaction tx;
      if (db.get_pruned_tx_blob(id, blob) && parse_and_validate_tx_base_from_blob(blob, tx))
        tx_fee_amount += get_tx_fee(tx);
    }
    emission_amount += coinbase_amount - tx_fee_amount;
    total_fee_amount += tx_fee_amount;
    return true;
  });
  return {emission_amount, total_fee_amount};
}

}  // namespace cryptonote
