// Transaction lookup on the chain and in the pool, key-image status, raw
// transaction submission and relay of pool transactions.

#include <boost/thread/locks.hpp>
#include <boost/uuid/nil_generator.hpp>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/json_text.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/cryptonote_protocol_defs.h"
#include "cryptonote_core/i_cryptonote_protocol.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_tracker.h"
#include "rpc/core_rpc_server_helpers.h"
#include "rpc/tip_reads.h"
#include "tesso/span.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon.rpc"

namespace cryptonote {

using namespace rpc_helpers;

namespace {

constexpr std::size_t restricted_max_txs = 100;
constexpr std::size_t restricted_max_key_images = 5000;
constexpr std::uint64_t pool_height = ~0ull;  // heights of a transaction that is in no block

// "" when `text` does not decode, "size" when it decodes to other than 32 bytes.
template <class Pod>
const char* decode_32(const std::string& text, Pod& out) {
  static_assert(sizeof(Pod) == 32, "32-byte values only");
  std::string bytes;
  if (!tesso::from_hex::to_string(bytes, text)) return "";
  if (bytes.size() != sizeof(Pod)) return "size";
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(&out));
  return nullptr;
}

void add_reason(std::string& text, const char* reason) {
  if (!text.empty()) text += ", ";
  text += reason;
}

void relay_one(core& c, const blobdata& blob, relay_method method) {
  NOTIFY_NEW_TRANSACTIONS::request request{};
  request.txs.push_back(blob);
  if (i_cryptonote_protocol* protocol = c.get_protocol())
    protocol->relay_transactions(request, boost::uuids::nil_uuid(), tesso::net_utils::zone::invalid, method);
}

// (id, pruned blob, prunable hash, prunable blob)
using found_tx = std::tuple<crypto::hash, blobdata, crypto::hash, blobdata>;

// Puts the pool's transactions among those the chain returned, in the order
// asked, and takes them out of `missed`; an error status or null.
const char* merge_pool_transactions(const std::vector<crypto::hash>& hashes,
                                    const std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>>& pool_txs,
                                    std::vector<found_tx>& found, std::vector<crypto::hash>& missed,
                                    std::unordered_set<crypto::hash>& in_pool,
                                    std::unordered_map<crypto::hash, tx_memory_pool::tx_details>& pool_details) {
  std::size_t found_in_pool = 0;
  std::vector<found_tx> merged;
  merged.reserve(hashes.size());
  auto cursor = found.begin();
  for (const crypto::hash& h : hashes) {
    const auto m = std::find(missed.begin(), missed.end(), h);
    if (m == missed.end()) {
      if (cursor == found.end()) return "Failed: internal error - txs is empty";
      if (std::get<0>(*cursor) != h) return "Failed: tx hash mismatch";
      merged.push_back(std::move(*cursor));
      ++cursor;
      continue;
    }
    const auto p = std::find_if(pool_txs.begin(), pool_txs.end(), [&](const auto& e) { return e.first == h; });
    if (p == pool_txs.end()) continue;
    const transaction& tx = p->second.tx;
    transaction base = tx;
    base.pruned = true;
    blobdata pruned;
    if (!tx_to_blob(base, pruned)) return "Failed to serialize transaction base";
    const crypto::hash prunable_hash = tx.version == 1 ? crypto::hash{} : get_transaction_prunable_hash(tx);
    const blobdata& whole = p->second.tx_blob;
    blobdata prunable = whole.size() > pruned.size() ? whole.substr(pruned.size()) : blobdata();
    merged.emplace_back(h, std::move(pruned), prunable_hash, std::move(prunable));
    missed.erase(m);
    in_pool.insert(h);
    pool_details.emplace(h, p->second);
    ++found_in_pool;
  }
  found = std::move(merged);
  MDEBUG("Found " << found_in_pool << "/" << hashes.size() << " transactions in the pool");
  return nullptr;
}

// The hex and JSON forms of one found transaction, as the request asks for
// them; an error status or null.
const char* fill_tx_text(const COMMAND_RPC_GET_TRANSACTIONS::request_t& req, const blobdata& pruned,
                         const blobdata& prunable, COMMAND_RPC_GET_TRANSACTIONS::entry& e) {
  if (req.split || req.prune || prunable.empty()) {
    e.pruned_as_hex = hex_of(pruned);
    if (!req.prune) e.prunable_as_hex = hex_of(prunable);
    if (req.decode_as_json) {
      if (req.prune || prunable.empty()) {
        transaction tx;
        if (!parse_and_validate_tx_base_from_blob(pruned, tx))
          return "Failed to parse and validate pruned tx from blob";
        pruned_transaction ptx(tx);
        e.as_json = obj_to_json_str(ptx);
      } else {
        transaction tx;
        if (!parse_and_validate_tx_from_blob(pruned + prunable, tx)) return "Failed to parse and validate tx from blob";
        e.as_json = obj_to_json_str(tx);
      }
    }
  } else {
    const blobdata whole = pruned + prunable;
    e.as_hex = hex_of(whole);
    if (req.decode_as_json) {
      transaction tx;
      if (!parse_and_validate_tx_from_blob(whole, tx)) return "Failed to parse and validate tx from blob";
      e.as_json = obj_to_json_str(tx);
    }
  }
  return nullptr;
}

}  // namespace

bool core_rpc_server::on_get_transactions(const COMMAND_RPC_GET_TRANSACTIONS::request_t& req,
                                          COMMAND_RPC_GET_TRANSACTIONS::response_t& res,
                                          const connection_context* ctx) {
  RPC_TRACKER(get_transactions);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_TRANSACTIONS>(invoke_http_mode::JSON, "/gettransactions", req,
                                                                      res, r))
    return r;
  const bool restricted = m_restricted && ctx != nullptr;
  if (restricted && req.txs_hashes.size() > restricted_max_txs) {
    res.status = "Too many transactions requested in restricted mode";
    return true;
  }
  if (!charge_payment_min1(req, res, tracker, ctx, static_cast<std::uint64_t>(0.5 * req.txs_hashes.size())))
    return true;

  std::vector<crypto::hash> hashes;
  hashes.reserve(req.txs_hashes.size());
  for (const std::string& text : req.txs_hashes) {
    crypto::hash h{};
    if (const char* bad = decode_32(text, h)) {
      res.status = *bad ? "Failed, size of data mismatch" : "Failed to parse hex representation of transaction hash";
      return true;
    }
    hashes.push_back(h);
  }

  // The blobs, the pool's rows, the chain height and each transaction's block
  // height, timestamp and output indices from one snapshot, in which nothing
  // takes a lock: a pop or a branch switch committed in between would take a
  // transaction off the chain between two of its reads, or move it between
  // the chain and the pool between the two lookups.
  Blockchain& chain = m_core.get_blockchain();
  BlockchainDB& db = chain.get_db();
  db_rtxn_guard rtxn(&db);
  std::vector<found_tx> found;
  std::vector<crypto::hash> missed;
  if (!chain.get_split_transactions_blobs_unlocked(hashes, found, missed)) {
    res.status = "Failed";
    return true;
  }
  MDEBUG("Found " << found.size() << "/" << hashes.size() << " transactions on the blockchain");

  std::unordered_set<crypto::hash> in_pool;
  std::unordered_map<crypto::hash, tx_memory_pool::tx_details> pool_details;
  if (!missed.empty()) {
    std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>> pool_txs;
    tx_memory_pool::read_stored_infos(db, missed, pool_txs, !restricted);
    if (const char* error = merge_pool_transactions(hashes, pool_txs, found, missed, in_pool, pool_details)) {
      res.status = error;
      return true;
    }
  }

  if (found.size() + missed.size() != hashes.size()) {
    MERROR("mismatched number of txs");
    return false;
  }

  const std::uint64_t chain_height = db.height();
  auto missed_cursor = missed.begin();
  std::size_t pos = 0;
  for (const found_tx& item : found) {
    const auto& [id, pruned, prunable_hash, prunable] = item;
    res.txs.emplace_back();
    COMMAND_RPC_GET_TRANSACTIONS::entry& e = res.txs.back();
    while (missed_cursor != missed.end() && pos < hashes.size() && *missed_cursor == hashes[pos]) {
      ++missed_cursor;
      ++pos;
    }
    if (pos >= hashes.size() || hashes[pos] != id) {
      MERROR("mismatched tx hash");
      return false;
    }
    e.tx_hash = req.txs_hashes[pos];
    e.prunable_hash = hex_of(prunable_hash);
    if (const char* error = fill_tx_text(req, pruned, prunable, e)) {
      res.status = error;
      return true;
    }

    e.in_pool = in_pool.count(id) != 0;
    if (e.in_pool) {
      e.block_height = e.block_timestamp = pool_height;
      e.confirmations = 0;
      const auto d = pool_details.find(id);
      if (d != pool_details.end()) {
        e.double_spend_seen = d->second.double_spend_seen;
        e.relayed = d->second.relayed;
        e.received_timestamp = static_cast<std::uint64_t>(d->second.receive_time);
      } else {
        MERROR("Failed to determine pool info for " << id);
      }
    } else {
      e.block_height = db.get_tx_block_height(id);
      e.confirmations = chain_height - e.block_height;
      e.block_timestamp = db.get_block_timestamp(e.block_height);
    }
    res.txs_as_hex.push_back(e.as_hex);
    if (req.decode_as_json) res.txs_as_json.push_back(e.as_json);
    if (!e.in_pool && !chain.get_tx_outputs_gindexs_unlocked(id, e.output_indices)) {
      res.status = "Failed";
      return true;
    }
    ++pos;
  }

  for (const crypto::hash& h : missed) res.missed_tx.push_back(hex_of(h));
  MDEBUG(res.txs.size() << " transactions found, " << res.missed_tx.size() << " not found");
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_is_key_image_spent(const COMMAND_RPC_IS_KEY_IMAGE_SPENT::request_t& req,
                                            COMMAND_RPC_IS_KEY_IMAGE_SPENT::response_t& res,
                                            const connection_context* ctx) {
  RPC_TRACKER(is_key_image_spent);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_IS_KEY_IMAGE_SPENT>(invoke_http_mode::JSON, "/is_key_image_spent",
                                                                        req, res, r))
    return r;
  const bool restricted = m_restricted && ctx != nullptr;
  if (restricted && req.key_images.size() > restricted_max_key_images) {
    res.status = "Too many key images queried in restricted mode";
    return true;
  }
  if (!charge_payment_min1(req, res, tracker, ctx, static_cast<std::uint64_t>(0.01 * req.key_images.size())))
    return true;

  std::vector<crypto::key_image> images;
  images.reserve(req.key_images.size());
  for (const std::string& text : req.key_images) {
    crypto::key_image ki{};
    if (const char* bad = decode_32(text, ki)) {
      res.status = *bad ? "Failed, size of data mismatch" : "Failed to parse hex representation of key image";
      return true;
    }
    images.push_back(ki);
  }

  // The chain's spent keys and the pool's rows from one snapshot, in which
  // nothing takes a lock: a block that takes a spender out of the pool
  // between the two reads would have its key image reported unspent.
  BlockchainDB& db = m_core.get_blockchain().get_db();
  db_rtxn_guard rtxn(&db);
  res.spent_status.clear();
  for (const crypto::key_image& ki : images) res.spent_status.push_back(db.has_key_image(ki) ? 1 : 0);

  std::unordered_set<crypto::key_image> pooled;
  if (!tx_memory_pool::read_stored_key_images(db, !restricted, pooled)) {
    res.status = "Failed";
    return true;
  }
  // One request position per pool key image: the first still unspent.
  for (const crypto::key_image& ki : pooled) {
    for (std::size_t n = 0; n < images.size(); ++n) {
      if (res.spent_status[n] == 0 && images[n] == ki) {
        res.spent_status[n] = 2;
        break;
      }
    }
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_send_raw_tx(const COMMAND_RPC_SEND_RAW_TX::request_t& req,
                                     COMMAND_RPC_SEND_RAW_TX::response_t& res, const connection_context* ctx) {
  RPC_TRACKER(send_raw_tx);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_SEND_RAW_TX>(invoke_http_mode::JSON, "/sendrawtransaction", req,
                                                                 res, r))
    return r;
  // Without a forwarding client nothing was checked elsewhere: a transaction
  // is only relayed once this node has verified it.
  if (!check_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  if (!charge_payment_min1(req, res, tracker, ctx, 100)) return true;

  std::string blob;
  if (!tesso::from_hex::to_string(blob, req.tx_as_hex)) {
    MWARNING("[on_send_raw_tx]: Failed to parse tx from hexbuff: " << req.tx_as_hex);
    res.status = "Failed";
    return true;
  }

  std::uint64_t mature_outputs = 0;
  try {
    if (req.do_sanity_checks) mature_outputs = m_core.get_blockchain().get_num_mature_outputs(0);
  } catch (const DB_DAMAGED& e) {
    // The refusal names the damage: the transaction was not checked, let alone taken.
    res.status = e.what();
    return true;
  }
  if (req.do_sanity_checks && !tx_sanity_check(blob, mature_outputs)) {
    res.status = "Failed";
    res.reason = "Sanity check failed";
    res.sanity_check_failed = true;
    return true;
  }
  res.sanity_check_failed = false;

  const several_snapshots_allowed change(rpc::answer_of_a_change);
  tx_verification_context tvc{};
  const relay_method method = req.do_not_relay ? relay_method::none : relay_method::local;
  if (!m_core.handle_incoming_tx(blob, tvc, method, false) || tvc.verification_failed) {
    res.status = "Failed";
    std::string reason;
    const std::pair<bool tx_verification_context::*,
                    std::pair<bool COMMAND_RPC_SEND_RAW_TX::response_t::*, const char*>>
        flags[] = {
            {&tx_verification_context::low_mixin, {&COMMAND_RPC_SEND_RAW_TX::response_t::low_mixin, "bad ring size"}},
            {&tx_verification_context::double_spend,
             {&COMMAND_RPC_SEND_RAW_TX::response_t::double_spend, "double spend"}},
            {&tx_verification_context::invalid_input,
             {&COMMAND_RPC_SEND_RAW_TX::response_t::invalid_input, "invalid input"}},
            {&tx_verification_context::invalid_output,
             {&COMMAND_RPC_SEND_RAW_TX::response_t::invalid_output, "invalid output"}},
            {&tx_verification_context::too_big, {&COMMAND_RPC_SEND_RAW_TX::response_t::too_big, "too big"}},
            {&tx_verification_context::overspend, {&COMMAND_RPC_SEND_RAW_TX::response_t::overspend, "overspend"}},
            {&tx_verification_context::fee_too_low, {&COMMAND_RPC_SEND_RAW_TX::response_t::fee_too_low, "fee too low"}},
            {&tx_verification_context::too_few_outputs,
             {&COMMAND_RPC_SEND_RAW_TX::response_t::too_few_outputs, "too few outputs"}},
            {&tx_verification_context::tx_extra_too_big,
             {&COMMAND_RPC_SEND_RAW_TX::response_t::tx_extra_too_big, "tx-extra too big"}},
            {&tx_verification_context::nonzero_unlock_time,
             {&COMMAND_RPC_SEND_RAW_TX::response_t::nonzero_unlock_time, "tx unlock time is not zero"}},
        };
    for (const auto& [flag, target] : flags) {
      res.*(target.first) = tvc.*flag;
      if (tvc.*flag) add_reason(reason, target.second);
    }
    const char* punctuation = reason.empty() ? "" : ": ";
    if (tvc.verification_failed)
      MWARNING("[on_send_raw_tx]: tx verification failed" << punctuation << reason);
    else
      MWARNING("[on_send_raw_tx]: Failed to process tx" << punctuation << reason);
    return true;
  }

  if (tvc.relay == relay_method::none) {
    MWARNING("[on_send_raw_tx]: tx accepted, but not relayed");
    res.reason = "Not relayed";
    res.not_relayed = true;
    res.status = "OK";
    return true;
  }

  relay_one(m_core, blob, relay_method::local);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_relay_tx(const COMMAND_RPC_RELAY_TX::request_t& req, COMMAND_RPC_RELAY_TX::response_t& res,
                                  tesso::json_rpc::error& error, const connection_context* ctx) {
  RPC_TRACKER(relay_tx);
  if (!charge_payment_min1(req, res, tracker, ctx, 100 * req.txids.size())) return true;
  res.status.clear();
  bool failed = false;
  const auto refuse = [&](const std::string& why) {
    if (!res.status.empty()) res.status += ", ";
    res.status += why;
    failed = true;
  };
  // Each transaction and the way it goes out, found in one state of the pool.
  std::vector<std::pair<blobdata, relay_method>> relays;
  {
    const rpc::pool_and_chain_snapshot state(m_core.get_tx_pool(), m_core.get_blockchain());
    for (const std::string& text : req.txids) {
      crypto::hash id{};
      blobdata blob;
      if (!tesso::from_hex::to_buffer(tesso::as_mut_byte_span(id), text))
        refuse("invalid transaction id: " + text);
      else if (m_core.get_pool_transaction(id, blob, relay_category::broadcasted))
        relays.emplace_back(std::move(blob), relay_method::fluff);
      else if (m_core.get_pool_transaction(id, blob, relay_category::all))
        relays.emplace_back(std::move(blob), relay_method::local);
      else
        refuse("transaction not found in pool: " + text);
    }
  }
  const several_snapshots_allowed change(rpc::answer_of_a_change);
  for (const auto& [blob, method] : relays) relay_one(m_core, blob, method);
  if (failed) {
    error.code = -5;
    error.message = res.status;
    return false;
  }
  res.status = "OK";
  return true;
}

}  // namespace cryptonote
