// The read-only chain methods: height and node summary, block hashes and
// headers, the two download calls, the fork state and the fee estimate.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "p2p/net_node.h"
#include "rpc/daemon_handler.h"
#include "rpc/tip_reads.h"

namespace cryptonote {
namespace rpc {
namespace {

// At most this many blocks and transactions go into one get_blocks_fast reply.
constexpr std::size_t blocks_fast_max_blocks = 1000;
constexpr std::size_t blocks_fast_max_txs = 20000;
// A restricted node serves at most this many heights per header request.
constexpr std::size_t restricted_max_header_heights = 1000;

std::uint64_t low64(const difficulty_type& value) {
  return static_cast<std::uint64_t>(value & difficulty_type(0xffffffffffffffffull));
}

// Two counts read one after the other may have moved apart in between; a
// difference never wraps round to a huge number.
std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

void fail(Message& res, const char* text) {
  res.status = Message::STATUS_FAILED;
  res.error_text = text;
}

}  // namespace

void DaemonHandler::handle(const GetHeight::Request&, GetHeight::Response& res) {
  res.height = m_core.get_current_blockchain_height();
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const GetInfo::Request&, GetInfo::Response& res) {
  Blockchain& chain = m_core.get_blockchain();
  DaemonInfo& info = res.info;

  // As HTTP get_info reads it: the tip and its records from one snapshot, the chain's values beside it.
  const auto read_tip = [&](bool again) {
    {
      const tip_snapshot rtxn(chain.get_db(), again);
      m_core.get_blockchain_top(info.top_block_height, info.top_block_hash);
      info.height = info.top_block_height + 1;
      // one miner transaction per block is not counted
      info.tx_count = minus_or_zero(chain.get_total_transactions(), info.height);
      info.wide_cumulative_difficulty = chain.get_db().get_block_cumulative_difficulty(info.top_block_height);
      info.adjusted_time = chain.get_adjusted_time(info.height);
      // Rows of the store: in the tip's snapshot, as the chain moves the pool's.
      info.tx_pool_size =
          chain.get_db().get_txpool_tx_count(m_restricted ? relay_category::broadcasted : relay_category::all);
      info.alt_blocks_count = m_restricted ? 0 : chain.get_db().get_alt_block_count();
    }
    const several_snapshots_allowed beside(values_beside_tip);
    info.wide_difficulty = chain.get_difficulty_for_next_block();
    info.block_weight_limit = info.block_size_limit = chain.get_current_cumulative_block_weight_limit();
    info.block_weight_median = info.block_size_median = chain.get_current_cumulative_block_weight_median();
    std::uint64_t top_height = 0;
    return chain.get_tail_id(top_height) == info.top_block_hash;
  };
  read_standing_tip(chain, read_tip);
  info.target_height = std::max(info.height, m_core.get_target_blockchain_height());
  info.difficulty = low64(info.wide_difficulty);
  info.target = chain.get_difficulty_target();
  info.cumulative_difficulty = low64(info.wide_cumulative_difficulty);
  if (!m_restricted) {
    info.outgoing_connections_count = m_p2p.get_public_outgoing_connections_count();
    info.incoming_connections_count =
        minus_or_zero(m_p2p.get_public_connections_count(), info.outgoing_connections_count);
    info.white_peerlist_size = m_p2p.get_public_white_peers_count();
    info.grey_peerlist_size = m_p2p.get_public_gray_peers_count();
  }
  const network_type nettype = m_core.get_network_type();
  info.mainnet = nettype == MAINNET;
  info.testnet = nettype == TESTNET;
  info.stagenet = nettype == STAGENET;
  info.start_time = m_restricted ? 0 : static_cast<std::uint64_t>(m_core.get_start_time());
  info.version = m_restricted ? "" : TARVIK_VERSION;

  res.status = Message::STATUS_OK;
  res.error_text.clear();
}

// Each lookup below reads what it checks and what it answers from one
// snapshot, in which nothing takes the chain lock.
void DaemonHandler::handle(const GetBlockHash::Request& req, GetBlockHash::Response& res) {
  db_rtxn_guard rtxn(&m_core.get_blockchain().get_db());
  if (req.height >= m_core.get_current_blockchain_height())
    return fail(res, "height given is higher than current chain height");
  res.hash = m_core.get_block_id_by_height(req.height);
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const GetLastBlockHeader::Request&, GetLastBlockHeader::Response& res) {
  db_rtxn_guard rtxn(&m_core.get_blockchain().get_db());
  if (!getBlockHeaderByHash(m_core.get_tail_id(), res.header)) return fail(res, "Requested block does not exist");
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const GetBlockHeaderByHash::Request& req, GetBlockHeaderByHash::Response& res) {
  db_rtxn_guard rtxn(&m_core.get_blockchain().get_db());
  if (!getBlockHeaderByHash(req.hash, res.header)) return fail(res, "Requested block does not exist");
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const GetBlockHeaderByHeight::Request& req, GetBlockHeaderByHeight::Response& res) {
  db_rtxn_guard rtxn(&m_core.get_blockchain().get_db());
  // beyond the chain this is the zero id, which no block has
  const crypto::hash id = m_core.get_block_id_by_height(req.height);
  if (!getBlockHeaderByHash(id, res.header)) return fail(res, "Requested block does not exist");
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const GetBlockHeadersByHeight::Request& req, GetBlockHeadersByHeight::Response& res) {
  if (m_restricted && req.heights.size() > restricted_max_header_heights)
    return fail(res, "Too many block headers requested in restricted mode");

  db_rtxn_guard rtxn(&m_core.get_blockchain().get_db());
  res.headers.resize(req.heights.size());
  for (std::size_t i = 0; i < req.heights.size(); ++i) {
    const crypto::hash id = m_core.get_block_id_by_height(req.heights[i]);
    if (!getBlockHeaderByHash(id, res.headers[i])) return fail(res, "A requested block does not exist");
  }
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const GetHashesFast::Request& req, GetHashesFast::Response& res) {
  if (!m_core.get_blockchain().find_blockchain_supplement(req.known_hashes, res.hashes, nullptr, res.start_height,
                                                          res.current_height, false))
    return fail(res, "Blockchain::find_blockchain_supplement() returned false");
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const GetBlocksFast::Request& req, GetBlocksFast::Response& res) {
  // The output indices come from the blocks' own snapshot: by now a branch
  // switch may have taken those blocks off the chain.
  Blockchain::block_batch entries;
  Blockchain::batch_output_indices lists_of;
  if (!m_core.find_blockchain_supplement(req.start_height, req.block_ids, entries, res.current_height, res.start_height,
                                         req.prune, true, blocks_fast_max_blocks, blocks_fast_max_txs, &lists_of))
    return fail(res, "core::find_blockchain_supplement() returned false");

  res.blocks.resize(entries.size());
  res.output_indices.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    block_with_transactions& out = res.blocks[i];
    std::vector<std::vector<std::uint64_t>>& indices = res.output_indices[i];
    indices = std::move(lists_of[i]);

    if (!parse_and_validate_block_from_blob(entry.first.first, out.block))
      return fail(res, "failed retrieving a requested block");
    if (out.block.tx_hashes.size() != entry.second.size())
      return fail(res, "incorrect number of transactions retrieved for block");

    // the miner transaction's indices come first
    if (indices.size() != entry.second.size() + 1) return fail(res, "core::get_tx_outputs_gindexs() returned false");

    out.transactions.reserve(entry.second.size());
    for (std::size_t t = 0; t < entry.second.size(); ++t) {
      out.transactions.emplace_back();
      transaction& tx = out.transactions.back();
      tx.pruned = req.prune;
      const blobdata& blob = entry.second[t].second;
      const bool parsed =
          req.prune ? parse_and_validate_tx_base_from_blob(blob, tx) : parse_and_validate_tx_from_blob(blob, tx);
      if (!parsed) return fail(res, "failed retrieving a requested transaction");
    }
  }
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const HardForkInfo::Request& req, HardForkInfo::Response& res) {
  Blockchain& chain = m_core.get_blockchain();
  const std::uint8_t version = req.version ? req.version : chain.get_ideal_hard_fork_version();

  res.info.version = chain.get_current_hard_fork_version();
  res.info.enabled = chain.get_hard_fork_voting_info(version, res.info.window, res.info.votes, res.info.threshold,
                                                     res.info.earliest_height, res.info.voting);
  res.info.state = static_cast<std::uint32_t>(chain.get_hard_fork_state());
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const GetFeeEstimate::Request& req, GetFeeEstimate::Response& res) {
  Blockchain& chain = m_core.get_blockchain();
  res.hard_fork_version = chain.get_current_hard_fork_version();
  if (res.hard_fork_version > 7) {
    // throws for more than 100 grace blocks; the dispatcher answers that
    chain.get_dynamic_base_fee_estimate_2021_scaling(req.num_grace_blocks, res.fees);
    res.estimated_base_fee = res.fees.empty() ? 0 : res.fees.front();
    res.size_scale = 1;
  } else {
    res.estimated_base_fee = chain.get_dynamic_base_fee_estimate(req.num_grace_blocks);
    res.size_scale = 1024;
  }
  res.fee_mask = 1;
  res.status = Message::STATUS_OK;
}

bool DaemonHandler::getBlockHeaderByHash(const crypto::hash& hash, BlockHeaderResponse& header) {
  // In the caller's snapshot, so the store alone, without the lock.
  block b;
  if (!m_core.get_blockchain().get_block_by_hash_unlocked(hash, b)) return false;

  header.hash = hash;
  const txin_gen* gen = b.miner_tx.vin.size() == 1 ? boost::get<txin_gen>(&b.miner_tx.vin.front()) : nullptr;
  if (gen == nullptr) return false;
  header.height = gen->height;
  header.major_version = b.major_version;
  header.minor_version = b.minor_version;
  header.timestamp = b.timestamp;
  header.prev_id = b.prev_id;
  header.nonce = b.nonce;
  header.depth = m_core.get_current_blockchain_height() - header.height - 1;
  header.reward = get_outs_money_amount(b.miner_tx);
  header.wide_difficulty = m_core.get_blockchain().block_difficulty(header.height);
  header.difficulty = low64(header.wide_difficulty);
  return true;
}

}  // namespace rpc
}  // namespace cryptonote
