// Block headers and blocks as RPC clients see them, with the HTP lane and
// proof time of each member block.

#include <boost/variant/get.hpp>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "common/perf_timer.h"
#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/difficulty.h"
#include "cryptonote_basic/json_text.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/zeld_htp.h"
#include "tesso/hex.h"
#include "tesso/net/jsonrpc_structs.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_tracker.h"
#include "rpc/core_rpc_server_helpers.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon.rpc"

namespace cryptonote {

using namespace rpc_helpers;

namespace {

constexpr std::uint64_t restricted_header_ids = 1000;
constexpr std::uint64_t restricted_range_span = 1000;  // end - start, so 1001 headers

// The height of a coinbase whose only input is a generation input.
bool coinbase_height(const block& b, std::uint64_t& height) {
  if (b.miner_tx.vin.size() != 1) return false;
  const auto* gen = boost::get<txin_gen>(&b.miner_tx.vin[0]);
  if (gen == nullptr) return false;
  height = gen->height;
  return true;
}

std::string too_high(std::uint64_t height, std::uint64_t chain_height) {
  return "Requested block height: " + std::to_string(height) +
         " greater than current top block height: " + std::to_string(chain_height - 1);
}

}  // namespace

std::uint64_t core_rpc_server::get_block_reward(const block& blk) {
  std::uint64_t reward = 0;
  for (const tx_out& out : blk.miner_tx.vout) reward += out.amount;
  return reward;
}

bool core_rpc_server::fill_block_header_response(const block& blk, bool orphan_status, std::uint64_t height,
                                                 const crypto::hash& hash, block_header_response& response,
                                                 bool fill_pow_hash) {
  PERF_TIMER(fill_block_header_response);
  response.major_version = blk.major_version;
  response.minor_version = blk.minor_version;
  response.timestamp = blk.timestamp;
  response.prev_hash = hex_of(blk.prev_id);
  response.nonce = blk.nonce;
  response.orphan_status = orphan_status;
  response.height = height;
  const std::uint64_t chain_height = m_core.get_current_blockchain_height();
  // an alternative block at or above the main chain's top has no depth of its own
  response.depth = height < chain_height ? chain_height - height - 1 : 0;
  response.hash = hex_of(hash);

  const Blockchain& chain = m_core.get_blockchain();
  const BlockchainDB& db = chain.get_db();
  // Per-height records exist only for heights of the main chain; a block above its top has none.
  const bool stored = height < db.height();
  store_wide_value(to_wide(chain.block_difficulty(height)), response.difficulty, response.wide_difficulty,
                   response.difficulty_top64);
  store_wide_value(stored ? to_wide(db.get_block_cumulative_difficulty(height)) : 0, response.cumulative_difficulty,
                   response.wide_cumulative_difficulty, response.cumulative_difficulty_top64);
  response.reward = get_block_reward(blk);
  response.block_weight = response.block_size = stored ? db.get_block_weight(height) : 0;
  response.num_txes = blk.tx_hashes.size();
  response.htp_proof_timestamp = 0;

  const network_type net = m_core.get_network_type();
  if ((net == MAINNET || net == FAKECHAIN) && height > 0) {
    response.htp_algorithm = zeld_htp::block_algorithm(blk);
    response.htp_proof_timestamp = zeld_htp::block_proof_timestamp(blk);
    response.pow_hash.clear();
  } else {
    response.pow_hash = fill_pow_hash ? hex_of(get_block_longhash(&chain, blk, height, nullptr, 0)) : std::string();
  }
  response.long_term_weight = stored ? db.get_block_long_term_weight(height) : 0;
  response.miner_tx_hash = hex_of(get_transaction_hash(blk.miner_tx));
  return true;
}

bool core_rpc_server::on_get_last_block_header(const COMMAND_RPC_GET_LAST_BLOCK_HEADER::request_t& req,
                                               COMMAND_RPC_GET_LAST_BLOCK_HEADER::response_t& res, rpc_error& error,
                                               const connection_context* ctx) {
  RPC_TRACKER(get_last_block_header);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_LAST_BLOCK_HEADER>(invoke_http_mode::JSON_RPC,
                                                                           "getlastblockheader", req, res, r))
    return r;
  if (!check_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  if (!charge_payment_min1(req, res, tracker, ctx, 1)) return true;
  // The top, its block and its records from one snapshot: a branch switch
  // committed in between would have popped the block the top names. Nothing
  // in it takes the chain lock, as a map resize holds that lock while it
  // waits for every open read to end.
  Blockchain& chain = m_core.get_blockchain();
  db_rtxn_guard rtxn(&chain.get_db());
  std::uint64_t height = 0;
  crypto::hash id{};
  m_core.get_blockchain_top(height, id);
  block b;
  if (!chain.get_block_by_hash_unlocked(id, b)) return fail(error, -5, "Internal error: can't get last block.");
  const bool restricted = m_restricted && ctx != nullptr;
  fill_block_header_response(b, false, height, id, res.block_header, req.fill_pow_hash && !restricted);
  res.status = "OK";
  return true;
}

namespace {

// One id's header: parsed, found on the main chain or among the alternative blocks, at its coinbase height.
// Read in the caller's snapshot.
template <class Fill>
bool header_by_id(const Blockchain& chain, const std::string& text, block_header_response& header,
                  tesso::json_rpc::error& error, Fill&& fill) {
  crypto::hash id{};
  if (!parse_hash256(text, id))
    return fail(error, -1, "Failed to parse hex representation of block hash. Hex = " + text + ".");
  block b;
  bool orphan = false;
  if (!chain.get_block_by_hash_unlocked(id, b, &orphan))
    return fail(error, -5, "Internal error: can't get block by hash. Hash = " + text + ".");
  std::uint64_t height = 0;
  if (!coinbase_height(b, height))
    return fail(error, -5, "Internal error: coinbase transaction in the block has the wrong type");
  fill(b, orphan, height, id, header);
  return true;
}

}  // namespace

bool core_rpc_server::on_get_block_header_by_hash(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request_t& req,
                                                  COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response_t& res,
                                                  rpc_error& error, const connection_context* ctx) {
  RPC_TRACKER(get_block_header_by_hash);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH>(invoke_http_mode::JSON_RPC,
                                                                              "getblockheaderbyhash", req, res, r))
    return r;
  if (!charge_payment_min1(req, res, tracker, ctx, 1)) return true;
  const bool restricted = m_restricted && ctx != nullptr;
  if (restricted && req.hashes.size() > restricted_header_ids)
    return fail(error, -19, "Too many block headers requested in restricted mode");
  const bool pow = req.fill_pow_hash && !restricted;
  auto fill = [this, pow](const block& b, bool orphan, std::uint64_t height, const crypto::hash& id,
                          block_header_response& header) {
    fill_block_header_response(b, orphan, height, id, header, pow);
  };
  // A block and the records of its height from one snapshot, so that a
  // switch between them cannot give a popped block the new chain's records.
  Blockchain& chain = m_core.get_blockchain();
  db_rtxn_guard rtxn(&chain.get_db());
  if (!req.hash.empty() && !header_by_id(chain, req.hash, res.block_header, error, fill)) return false;
  res.block_headers.reserve(req.hashes.size());
  for (const std::string& text : req.hashes) {
    res.block_headers.emplace_back();
    if (!header_by_id(chain, text, res.block_headers.back(), error, fill)) return false;
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_block_headers_range(const COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request_t& req,
                                                 COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response_t& res, rpc_error& error,
                                                 const connection_context* ctx) {
  RPC_TRACKER(get_block_headers_range);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>(invoke_http_mode::JSON_RPC,
                                                                             "getblockheadersrange", req, res, r))
    return r;
  // One read for the whole answer, so that a reorganisation meanwhile cannot
  // mix two chains in it; begun inside the chain lock, as the chain begins its
  // own. The headers come from the store alone and are read in it once the
  // lock is let go, taking the lock no more: a map resize holds it while it
  // waits for every open read to end.
  Blockchain& chain = m_core.get_blockchain();
  std::optional<db_rtxn_guard> rtxn;
  const bool restricted = m_restricted && ctx != nullptr;
  {
    const Blockchain::guard chain_lock(chain);
    rtxn.emplace(&chain.get_db());
    const std::uint64_t h = m_core.get_current_blockchain_height();
    if (req.start_height >= h || req.end_height >= h || req.end_height < req.start_height)
      return fail(error, -2, "Invalid start/end heights.");
    if (restricted && req.end_height - req.start_height > restricted_range_span)
      return fail(error, -19, "Too many block headers requested.");
    if (!charge_payment_min1(
            req, res, tracker, ctx,
            static_cast<std::uint64_t>(0.1 * static_cast<double>(req.end_height - req.start_height + 1))))
      return true;
  }
  const bool pow = req.fill_pow_hash && !restricted;
  for (std::uint64_t k = req.start_height; k <= req.end_height; ++k) {
    const crypto::hash id = m_core.get_block_id_by_height(k);
    block b;
    if (!chain.get_block_by_hash_unlocked(id, b))
      return fail(
          error, -5,
          "Internal error: can't get block by height. Height = " + std::to_string(k) + ". Hash = " + hex_of(id) + ".");
    std::uint64_t height = 0;
    if (!coinbase_height(b, height))
      return fail(error, -5, "Internal error: coinbase transaction in the block has the wrong type");
    if (height != k) return fail(error, -5, "Internal error: coinbase transaction in the block has the wrong height");
    res.headers.emplace_back();
    fill_block_header_response(b, false, k, id, res.headers.back(), pow);
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_block_header_by_height(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request_t& req,
                                                    COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response_t& res,
                                                    rpc_error& error, const connection_context* ctx) {
  RPC_TRACKER(get_block_header_by_height);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT>(invoke_http_mode::JSON_RPC,
                                                                                "getblockheaderbyheight", req, res, r))
    return r;
  // The height's check, its id and its block from one snapshot, taking no lock in it.
  Blockchain& chain = m_core.get_blockchain();
  db_rtxn_guard rtxn(&chain.get_db());
  const std::uint64_t h = m_core.get_current_blockchain_height();
  if (req.height >= h) return fail(error, -2, too_high(req.height, h));
  if (!charge_payment_min1(req, res, tracker, ctx, 1)) return true;
  const crypto::hash id = m_core.get_block_id_by_height(req.height);
  block b;
  if (!chain.get_block_by_hash_unlocked(id, b))
    return fail(error, -5, "Internal error: can't get block by height. Height = " + std::to_string(req.height) + ".");
  const bool restricted = m_restricted && ctx != nullptr;
  fill_block_header_response(b, false, req.height, id, res.block_header, req.fill_pow_hash && !restricted);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_block(const COMMAND_RPC_GET_BLOCK::request_t& req, COMMAND_RPC_GET_BLOCK::response_t& res,
                                   rpc_error& error, const connection_context* ctx) {
  RPC_TRACKER(get_block);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_BLOCK>(invoke_http_mode::JSON_RPC, "getblock", req, res, r))
    return r;
  if (!charge_payment_min1(req, res, tracker, ctx, 1)) return true;
  // The id, its block and its height's records from one snapshot, taking no lock in it.
  Blockchain& chain = m_core.get_blockchain();
  db_rtxn_guard rtxn(&chain.get_db());
  crypto::hash id{};
  if (!req.hash.empty()) {
    if (!parse_hash256(req.hash, id))
      return fail(error, -1, "Failed to parse hex representation of block hash. Hex = " + req.hash + ".");
  } else {
    const std::uint64_t h = m_core.get_current_blockchain_height();
    if (req.height >= h) return fail(error, -2, too_high(req.height, h));
    id = m_core.get_block_id_by_height(req.height);
  }
  block b;
  bool orphan = false;
  if (!chain.get_block_by_hash_unlocked(id, b, &orphan))
    return fail(error, -5, "Internal error: can't get block by hash. Hash = " + req.hash + ".");
  std::uint64_t height = 0;
  if (!coinbase_height(b, height))
    return fail(error, -5, "Internal error: coinbase transaction in the block has the wrong type");
  const bool restricted = m_restricted && ctx != nullptr;
  fill_block_header_response(b, orphan, height, id, res.block_header, req.fill_pow_hash && !restricted);
  res.miner_tx_hash = res.block_header.miner_tx_hash;
  for (const crypto::hash& tx : b.tx_hashes) res.tx_hashes.push_back(hex_of(tx));
  res.blob = tesso::to_hex::string(tesso::strspan(block_to_blob(b)));
  res.json = obj_to_json_str(b);
  res.status = "OK";
  return true;
}

}  // namespace cryptonote
