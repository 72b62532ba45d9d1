// Chain-manager members that serve outputs to wallets: global indices of a
// transaction's outputs, the per-block distribution used for decoy selection,
// the histogram, the mature-output count and single output keys.

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "cryptonote_core/blockchain.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

// An output may be used in a ring once this many blocks lie on top of it.
constexpr std::uint64_t spendable_age = 10;

}  // namespace

bool Blockchain::get_outs(const std::vector<output_ref>& outputs, bool get_txid,
                          std::vector<output_entry>& outs) const {
  MTRACE("Blockchain::get_outs");
  tools::lock_guard lock(m_chain_lock);
  db_rtxn_guard snapshot(m_db.get());
  outs.clear();
  outs.reserve(outputs.size());
  std::vector<std::uint64_t> amounts, indices;
  amounts.reserve(outputs.size());
  indices.reserve(outputs.size());
  for (const output_ref& out : outputs) {
    amounts.push_back(out.amount);
    indices.push_back(out.index);
  }
  try {
    std::vector<output_data_t> records;
    m_db->get_output_key(tesso::span<const std::uint64_t>(amounts.data(), amounts.size()), indices, records);
    if (records.size() != outputs.size()) {
      MERROR("Unexpected output data size: expected " << outputs.size() << ", got " << records.size());
      return false;
    }
    const std::uint8_t version = m_hardfork->get_current_version();
    for (const output_data_t& record : records)
      outs.push_back({record.pubkey, record.commitment, is_tx_spendtime_unlocked(record.unlock_time, version),
                      record.height, crypto::null_hash});
    if (get_txid)
      for (std::size_t i = 0; i < outputs.size(); ++i)
        outs[i].txid = m_db->get_output_tx_and_index(amounts[i], indices[i]).first;
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool Blockchain::get_tx_outputs_gindexs(const crypto::hash& tx_id, std::size_t n_txes,
                                        std::vector<std::vector<std::uint64_t>>& indexs) const {
  MTRACE("Blockchain::get_tx_outputs_gindexs");
  tools::lock_guard lock(m_chain_lock);
  std::uint64_t tx_index = 0;
  if (!m_db->tx_exists(tx_id, tx_index)) {
    MCERROR("verify", "get_tx_outputs_gindexs failed to find transaction with id = " << tx_id);
    return false;
  }
  indexs = m_db->get_tx_amount_output_indices(tx_index, n_txes);
  if (indexs.size() != n_txes) {
    MERROR("Wrong indexs size");
    return false;
  }
  return true;
}

bool Blockchain::get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<std::uint64_t>& indexs) const {
  MTRACE("Blockchain::get_tx_outputs_gindexs");
  tools::lock_guard lock(m_chain_lock);
  return get_tx_outputs_gindexs_unlocked(tx_id, indexs);
}

bool Blockchain::get_tx_outputs_gindexs_unlocked(const crypto::hash& tx_id, std::vector<std::uint64_t>& indexs) const {
  // The transaction's index and its lists from one snapshot: a pop between them would give another's.
  db_rtxn_guard snapshot(m_db.get());
  std::uint64_t tx_index = 0;
  if (!m_db->tx_exists(tx_id, tx_index)) {
    MCERROR("verify", "get_tx_outputs_gindexs failed to find transaction with id = " << tx_id);
    return false;
  }
  std::vector<std::vector<std::uint64_t>> lists = m_db->get_tx_amount_output_indices(tx_index, 1);
  if (lists.size() != 1) {
    MERROR("Wrong indices size");
    return false;
  }
  indexs = std::move(lists.front());
  return true;
}

bool Blockchain::read_batch_output_indices(const block_batch& blocks, std::size_t first,
                                           batch_output_indices& out) const {
  out.reserve(out.size() + (blocks.size() - first));
  for (std::size_t i = first; i < blocks.size(); ++i) {
    const auto& [head, txs] = blocks[i];
    // A block's transactions are stored one after the other, its miner transaction first.
    const bool with_miner = head.second != crypto::null_hash;
    const std::size_t count = txs.size() + (with_miner ? 1 : 0);
    out.emplace_back();
    if (count == 0) continue;
    const crypto::hash& id = with_miner ? head.second : txs.front().first;
    std::uint64_t tx_index = 0;
    if (!m_db->tx_exists(id, tx_index)) {
      MERROR("A transaction of a block read for its output indices is missing: " << id);
      return false;
    }
    out.back() = m_db->get_tx_amount_output_indices(tx_index, count);
    if (out.back().size() != count) {
      MERROR("Wrong number of output index lists for the transactions of a block: " << out.back().size() << " of "
                                                                                    << count);
      return false;
    }
  }
  return true;
}

bool Blockchain::get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                                         std::uint64_t& start_height, std::vector<std::uint64_t>& distribution,
                                         std::uint64_t& base) const {
  // Ring outputs on the test networks only begin with fork version 4.
  start_height = 0;
  if (amount == 0 && (m_nettype == TESTNET || m_nettype == STAGENET))
    start_height = m_hardfork->get_earliest_ideal_height_for_version(4);
  base = 0;
  if (to_height > 0 && to_height < from_height) return false;
  if (start_height < from_height) start_height = from_height;
  distribution.clear();
  const std::uint64_t db_height = m_db->height();
  if (db_height == 0 || std::max(to_height, start_height) >= db_height) return false;
  if (amount != 0) return m_db->get_output_distribution(amount, start_height, to_height, distribution, base);

  // From the block before the start, so its count becomes the base.
  const std::uint64_t first = start_height > 0 ? start_height - 1 : 0;
  // Nothing to take a base from (the range ends before the block before the start).
  if (first > to_height) return false;
  std::vector<std::uint64_t> heights;
  heights.reserve(to_height - first + 1);
  for (std::uint64_t h = first; h <= to_height; ++h) heights.push_back(h);
  std::vector<std::uint64_t> counts = m_db->get_block_cumulative_rct_outputs(heights);
  if (counts.size() != heights.size()) return false;
  if (start_height > 0) {
    base = counts.front();
    counts.erase(counts.begin());
  }
  distribution = std::move(counts);
  return true;
}

std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> Blockchain::get_output_histogram(
    const std::vector<std::uint64_t>& amounts, bool unlocked, std::uint64_t recent_cutoff,
    std::uint64_t min_count) const {
  return m_db->get_output_histogram(amounts, unlocked, recent_cutoff, min_count);
}

std::uint64_t Blockchain::get_num_mature_outputs(std::uint64_t amount) const {
  db_rtxn_guard snapshot(m_db.get());
  std::uint64_t n = m_db->get_num_outputs(amount);
  const std::uint64_t height = m_db->height();
  // Outputs of an amount are stored in block order, so the walk stops at the first mature one.
  while (n > 0) {
    if (m_db->get_output_tx_block_height(amount, n - 1) + spendable_age <= height) break;
    --n;
  }
  return n;
}

crypto::public_key Blockchain::get_output_key(std::uint64_t amount, std::uint64_t global_index) const {
  return m_db->get_output_key(amount, global_index, true).pubkey;
}

}  // namespace cryptonote
