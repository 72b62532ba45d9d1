// Chain queries of the clients that follow the chain: height and block ids,
// blocks at listed heights, ids after a sparse history, and the wallet
// synchronisation batch with output indices and pool deltas.

#include <boost/thread/locks.hpp>
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_tracker.h"
#include "rpc/tip_reads.h"
#include "rpc/core_rpc_server_helpers.h"
#include "tesso/span.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon.rpc"

namespace cryptonote {

using namespace rpc_helpers;

namespace {

constexpr std::size_t restricted_max_heights = 1000;
constexpr std::uint64_t max_batch_blocks = 1000;
constexpr std::size_t max_batch_txs = 20000;
constexpr std::size_t restricted_max_pool_txs = 100;
constexpr const char* unsupported_for_bootstrap = "This command is unsupported for bootstrap daemon";

// The prefix and, for RingCT transactions with inputs, the signature base.
bool pruned_blob_of(const transaction& tx, blobdata& out) {
  transaction copy = tx;
  copy.pruned = true;
  return tx_to_blob(copy, out);
}

// The pool's added transactions as the answer carries them, whole or pruned;
// false when one does not serialize.
bool fill_added_pool_txs(const std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>>& added, bool prune,
                         std::vector<COMMAND_RPC_GET_BLOCKS_FAST::pool_tx_info>& out) {
  out.clear();
  out.reserve(added.size());
  for (const auto& [id, details] : added) {
    COMMAND_RPC_GET_BLOCKS_FAST::pool_tx_info info;
    info.tx_hash = id;
    if (!(prune ? pruned_blob_of(details.tx, info.tx_blob) : tx_to_blob(details.tx, info.tx_blob))) return false;
    info.double_spend_seen = details.double_spend_seen;
    out.push_back(std::move(info));
  }
  return true;
}

// The quick answer to a client whose newest id is the top: no blocks. Read
// in the caller's snapshot when it holds one.
bool answered_up_to_date(const core& node, const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req,
                         COMMAND_RPC_GET_BLOCKS_FAST::response_t& res) {
  if (req.block_ids.empty()) return false;
  std::uint64_t top = 0;
  crypto::hash top_id{};
  node.get_blockchain_top(top, top_id);
  if (req.block_ids.front() != top_id) return false;
  res.start_height = 0;
  res.current_height = top + 1;
  res.status = "OK";
  return true;
}

// The batch's blocks and their output indices into the answer, the blobs
// moved; `size` and `ntxes` count the blob bytes and the transactions.
void fill_blocks(Blockchain::block_batch& batch, Blockchain::batch_output_indices& lists_of,
                 const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req, COMMAND_RPC_GET_BLOCKS_FAST::response_t& res,
                 std::size_t& size, std::size_t& ntxes) {
  res.blocks.reserve(batch.size());
  res.output_indices.reserve(batch.size());
  for (std::size_t b = 0; b < batch.size(); ++b) {
    auto& [head, txs] = batch[b];
    res.blocks.emplace_back();
    block_complete_entry& entry = res.blocks.back();
    entry.pruned = req.prune;
    entry.block = std::move(head.first);
    size += entry.block.size();

    res.output_indices.emplace_back();
    auto& indices = res.output_indices.back().indices;
    const std::size_t n = txs.size();
    indices.reserve(n + 1);
    if (req.no_miner_tx) indices.emplace_back();

    entry.txs.reserve(n);
    for (auto& [id, blob] : txs) {
      size += blob.size();
      entry.txs.push_back(tx_blob_entry{std::move(blob), crypto::hash{}});
    }
    ntxes += n;

    for (auto& list : lists_of[b]) indices.push_back({std::move(list)});
  }
}

}  // namespace

bool core_rpc_server::on_get_height(const COMMAND_RPC_GET_HEIGHT::request_t& req,
                                    COMMAND_RPC_GET_HEIGHT::response_t& res, const connection_context*) {
  RPC_TRACKER(get_height);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_HEIGHT>(invoke_http_mode::JSON, "/getheight", req, res, r))
    return r;
  std::uint64_t top = 0;
  crypto::hash id{};
  m_core.get_blockchain_top(top, id);
  res.height = top + 1;
  res.hash = hex_of(id);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_getblockcount(const COMMAND_RPC_GETBLOCKCOUNT::request&,
                                       COMMAND_RPC_GETBLOCKCOUNT::response_t& res, const connection_context*) {
  RPC_TRACKER(getblockcount);
  if (m_should_use_bootstrap_daemon) {
    res.status = unsupported_for_bootstrap;
    return true;
  }
  res.count = m_core.get_current_blockchain_height();
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_getblockhash(const std::vector<std::uint64_t>& req, std::string& res,
                                      tesso::json_rpc::error& error, const connection_context*) {
  RPC_TRACKER(getblockhash);
  if (m_should_use_bootstrap_daemon) {
    res = unsupported_for_bootstrap;
    return true;
  }
  if (req.size() != 1) {
    error.code = -1;
    error.message = "Wrong parameters, expected height";
    return false;
  }
  const std::uint64_t height = req[0];
  // The check and the id from one snapshot: a shorter chain committed in between has no id there.
  db_rtxn_guard rtxn(&m_core.get_blockchain().get_db());
  const std::uint64_t chain_height = m_core.get_current_blockchain_height();
  if (height >= chain_height) {
    error.code = -2;
    error.message = "Requested block height: " + std::to_string(height) +
                    " greater than current top block height: " + std::to_string(chain_height - 1);
    return false;
  }
  res = hex_of(m_core.get_block_id_by_height(height));
  return true;
}

bool core_rpc_server::on_get_hashes(const COMMAND_RPC_GET_HASHES_FAST::request_t& req,
                                    COMMAND_RPC_GET_HASHES_FAST::response_t& res, const connection_context* ctx) {
  RPC_TRACKER(get_hashes);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_HASHES_FAST>(invoke_http_mode::BIN, "/gethashes.bin", req, res,
                                                                     r))
    return r;
  if (!charge_payment(req, res, tracker, ctx, 1)) return true;
  res.start_height = req.start_height;
  if (!m_core.get_blockchain().find_blockchain_supplement(req.block_ids, res.m_block_ids, nullptr, res.start_height,
                                                          res.current_height, false)) {
    res.status = "Failed";
    add_host_fail(ctx);
    return true;
  }
  if (!charge_payment(req, res, tracker, ctx, static_cast<std::uint64_t>(0.002 * res.m_block_ids.size()), true))
    return true;
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_blocks_by_height(const COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request_t& req,
                                              COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response_t& res,
                                              const connection_context* ctx) {
  RPC_TRACKER(get_blocks_by_height);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>(invoke_http_mode::BIN,
                                                                          "/getblocks_by_height.bin", req, res, r))
    return r;
  if (m_restricted && ctx && req.heights.size() > restricted_max_heights) {
    res.status = "Too many blocks requested in restricted mode";
    return true;
  }
  res.status = "Failed";
  res.blocks.clear();
  res.blocks.reserve(req.heights.size());
  if (!charge_payment_min1(req, res, tracker, ctx, static_cast<std::uint64_t>(0.05 * req.heights.size()))) return true;
  // One read for the whole answer, so that a reorganisation meanwhile cannot
  // mix two chains in it; taken inside the chain lock, as the chain takes its own.
  Blockchain& chain = m_core.get_blockchain();
  const Blockchain::guard chain_lock(chain);
  BlockchainDB& db = chain.get_db();
  db_rtxn_guard rtxn(&db);
  for (const std::uint64_t height : req.heights) {
    block blk;
    try {
      blk = db.get_block_from_height(height);
    } catch (...) {
      res.status = "Error retrieving block at height " + std::to_string(height);
      return true;
    }
    std::vector<transaction> txs;
    std::vector<crypto::hash> missed;
    m_core.get_transactions(blk.tx_hashes, txs, missed);
    res.blocks.emplace_back();
    block_complete_entry& entry = res.blocks.back();
    entry.block = block_to_blob(blk);
    entry.txs.reserve(txs.size());
    for (const transaction& tx : txs) entry.txs.push_back(tx_blob_entry{tx_to_blob(tx), crypto::hash{}});
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_alt_blocks_hashes(const COMMAND_RPC_GET_ALT_BLOCKS_HASHES::request_t& req,
                                               COMMAND_RPC_GET_ALT_BLOCKS_HASHES::response_t& res,
                                               const connection_context*) {
  RPC_TRACKER(get_alt_blocks_hashes);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_ALT_BLOCKS_HASHES>(invoke_http_mode::JSON,
                                                                           "/get_alt_blocks_hashes", req, res, r))
    return r;
  std::vector<block> blocks;
  if (!m_core.get_alternative_blocks(blocks)) {
    res.status = "Failed";
    return true;
  }
  res.blks_hashes.reserve(blocks.size());
  for (const block& b : blocks) res.blks_hashes.push_back(hex_of(get_block_hash(b)));
  MDEBUG("on_get_alt_blocks_hashes: " << blocks.size() << " blocks ");
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_blocks(const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req,
                                    COMMAND_RPC_GET_BLOCKS_FAST::response_t& res, const connection_context* ctx) {
  RPC_TRACKER(get_blocks);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_BLOCKS_FAST>(invoke_http_mode::BIN, "/getblocks.bin", req, res,
                                                                     r))
    return r;
  if (!charge_payment(req, res, tracker, ctx, 1)) return true;
  const bool restricted = m_restricted && ctx != nullptr;
  res.daemon_time = static_cast<std::uint64_t>(std::time(nullptr));

  if (req.requested_info > 2) {
    res.status = "Failed, wrong requested info";
    return true;
  }
  res.pool_info_extent = 0;
  // An up-to-date client that asks for blocks alone needs the top alone,
  // which the store publishes without a lock.
  if (req.requested_info == 0) {
    const read_apart_from_answer quick(rpc::up_to_date_check);
    if (answered_up_to_date(m_core, req, res)) return true;
  }

  // The pool part and the blocks from one snapshot, so that a transaction a
  // block takes from the pool, or a pop hands back to it, is in one of the
  // two. It begins under the chain lock and, for the pool part, the pool's,
  // whose record of its changes is copied in the same hold; the reads that
  // follow take no lock.
  Blockchain& chain = m_core.get_blockchain();
  BlockchainDB& db = chain.get_db();
  std::optional<db_rtxn_guard> snapshot;
  tx_memory_pool::change_log changes;
  if (req.requested_info != 0) {
    m_core.get_tx_pool().begin_read_with_changes(static_cast<std::time_t>(req.pool_info_since), !restricted, snapshot,
                                                 changes);
  } else {
    {
      const Blockchain::guard chain_lock(chain);
      snapshot.emplace(&db);
    }
    // The top may have come to the client's since it was looked at: asked again in the snapshot.
    if (answered_up_to_date(m_core, req, res)) return true;
  }

  if (req.requested_info != 0) {
    const std::size_t max_tx_count = restricted ? restricted_max_pool_txs : ~std::size_t(0);
    std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>> added;
    tx_memory_pool::read_pool_info(db, changes, !restricted, max_tx_count, added, res.remaining_added_pool_txids,
                                   res.removed_pool_txids);
    if (!fill_added_pool_txs(added, req.prune, res.added_pool_txs)) {
      res.status = "Failed to serialize transaction";
      return true;
    }
    if (m_rpc_payment && ctx) {
      const double price =
          0.01 * static_cast<double>(res.remaining_added_pool_txids.size() + res.removed_pool_txids.size()) +
          0.5 * static_cast<double>(res.added_pool_txs.size());
      if (!charge_payment(req, res, tracker, ctx, static_cast<std::uint64_t>(price), true)) return true;
    }
    res.pool_info_extent = changes.incremental ? 1 : 2;
    if (req.requested_info == 2) {
      res.status = "OK";
      return true;
    }
    if (answered_up_to_date(m_core, req, res)) return true;
  }

  std::uint64_t budget =
      req.max_block_count >= 1 && req.max_block_count <= max_batch_blocks ? req.max_block_count : max_batch_blocks;
  if (m_rpc_payment && ctx) {
    // no more blocks than the credits left pay for
    budget = std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(static_cast<double>(res.credits) / 0.05));
    if (budget == 0) {
      res.status = "PAYMENT REQUIRED";
      return true;
    }
  }
  Blockchain::block_batch batch;
  Blockchain::batch_output_indices lists_of;
  if (!chain.find_blockchain_supplement_unlocked(req.start_height, req.block_ids, batch, res.current_height,
                                                 res.start_height, req.prune, !req.no_miner_tx,
                                                 static_cast<std::size_t>(budget), max_batch_txs, &lists_of)) {
    res.status = "Failed";
    add_host_fail(ctx);
    return true;
  }

  // Paid for before it is filled: a client whose credits went meanwhile gets no blocks.
  if (!charge_payment(req, res, tracker, ctx, static_cast<std::uint64_t>(0.05 * static_cast<double>(batch.size())),
                      true))
    return true;
  std::size_t size = 0;
  std::size_t ntxes = 0;
  fill_blocks(batch, lists_of, req, res, size, ntxes);
  MDEBUG("on_get_blocks: " << res.blocks.size() << " blocks, " << ntxes << " txes, size " << size);
  res.status = "OK";
  return true;
}

}  // namespace cryptonote
