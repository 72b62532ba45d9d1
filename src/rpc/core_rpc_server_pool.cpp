// Pool listings, statistics and backlog, and the operator's pool flush.
// Restricted callers never see the transactions the node keeps private.

#include <cstdint>
#include <string>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "tesso/hex.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_tracker.h"
#include "rpc/tip_reads.h"
#include "tesso/span.h"

namespace cryptonote {

namespace {
// In-process calls see everything; a connection to a restricted instance
// does not see private transactions.
bool include_sensitive(bool restricted, const void* ctx) { return !ctx || !restricted; }

// A listing costs one credit a call, and a connection pays a share for each
// pooled transaction on top; false when the caller could not pay.
template <class Charge>
bool charge_for_pool(const core& c, bool sensitive, const void* ctx, double per_tx, Charge charge) {
  if (!charge(1, false)) return false;
  if (!ctx) return true;
  const std::size_t count = c.get_pool_transactions_count(sensitive);
  return count == 0 || charge(static_cast<std::uint64_t>(per_tx * count), true);
}
}  // namespace

bool core_rpc_server::on_get_transaction_pool(const COMMAND_RPC_GET_TRANSACTION_POOL::request_t& req,
                                              COMMAND_RPC_GET_TRANSACTION_POOL::response_t& res,
                                              const connection_context* ctx) {
  RPC_TRACKER(get_transaction_pool);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_TRANSACTION_POOL>(invoke_http_mode::JSON,
                                                                          "/get_transaction_pool", req, res, r))
    return r;
  const bool sensitive = include_sensitive(m_restricted, ctx);
  // The count charged for and the listing from one state of the pool.
  const rpc::pool_and_chain_snapshot hold(m_core.get_tx_pool(), m_core.get_blockchain());
  if (!charge_for_pool(m_core, sensitive, ctx, 0.5, [&](std::uint64_t price, bool same_ts) {
        return charge_payment(req, res, tracker, ctx, price, same_ts);
      }))
    return true;
  if (m_core.get_pool_transactions_count(sensitive) == 0) {
    res.status = "OK";
    return true;
  }
  m_core.get_pool_transactions_and_spent_keys_info(res.transactions, res.spent_key_images, sensitive);
  for (tx_info& info : res.transactions) info.tx_blob = tesso::to_hex::string(tesso::strspan(info.tx_blob));
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_transaction_pool_hashes(const COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::request_t& req,
                                                     COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::response_t& res,
                                                     const connection_context* ctx) {
  RPC_TRACKER(get_transaction_pool_hashes);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES>(
          invoke_http_mode::JSON, "/get_transaction_pool_hashes", req, res, r))
    return r;
  const bool sensitive = include_sensitive(m_restricted, ctx);
  // The count charged for and the listing from one state of the pool.
  const rpc::pool_and_chain_snapshot hold(m_core.get_tx_pool(), m_core.get_blockchain());
  if (!charge_for_pool(m_core, sensitive, ctx, 0.01, [&](std::uint64_t price, bool same_ts) {
        return charge_payment(req, res, tracker, ctx, price, same_ts);
      }))
    return true;
  std::vector<crypto::hash> ids;
  if (m_core.get_pool_transactions_count(sensitive) != 0) m_core.get_pool_transaction_hashes(ids, sensitive);
  res.tx_hashes.reserve(ids.size());
  for (const crypto::hash& id : ids) res.tx_hashes.push_back(tesso::to_hex::string(tesso::as_byte_span(id)));
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_transaction_pool_hashes_bin(
    const COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::request_t& req,
    COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response_t& res, const connection_context* ctx) {
  RPC_TRACKER(get_transaction_pool_hashes);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN>(
          invoke_http_mode::JSON, "/get_transaction_pool_hashes.bin", req, res, r))
    return r;
  const bool sensitive = include_sensitive(m_restricted, ctx);
  // The count charged for and the listing from one state of the pool.
  const rpc::pool_and_chain_snapshot hold(m_core.get_tx_pool(), m_core.get_blockchain());
  if (!charge_for_pool(m_core, sensitive, ctx, 0.01, [&](std::uint64_t price, bool same_ts) {
        return charge_payment(req, res, tracker, ctx, price, same_ts);
      }))
    return true;
  if (m_core.get_pool_transactions_count(sensitive) != 0) m_core.get_pool_transaction_hashes(res.tx_hashes, sensitive);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_transaction_pool_stats(const COMMAND_RPC_GET_TRANSACTION_POOL_STATS::request_t& req,
                                                    COMMAND_RPC_GET_TRANSACTION_POOL_STATS::response_t& res,
                                                    const connection_context* ctx) {
  RPC_TRACKER(get_transaction_pool_stats);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_TRANSACTION_POOL_STATS>(
          invoke_http_mode::JSON, "/get_transaction_pool_stats", req, res, r))
    return r;
  if (!charge_payment_min1(req, res, tracker, ctx, 1)) return true;
  m_core.get_pool_transaction_stats(res.pool_stats, include_sensitive(m_restricted, ctx));
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_txpool_backlog(const COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::request_t& req,
                                            COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t& res,
                                            tesso::json_rpc::error& error, const connection_context* ctx) {
  RPC_TRACKER(get_txpool_backlog);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG>(invoke_http_mode::JSON_RPC,
                                                                                  "get_txpool_backlog", req, res, r))
    return r;
  if (!charge_payment_min1(req, res, tracker, ctx, 1)) return true;
  // never the private transactions, whoever asks
  if (!m_core.get_txpool_backlog(res.backlog, false)) {
    error.code = -5;
    error.message = "Failed to get txpool backlog";
    return false;
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_flush_txpool(const COMMAND_RPC_FLUSH_TRANSACTION_POOL::request_t& req,
                                      COMMAND_RPC_FLUSH_TRANSACTION_POOL::response_t& res, tesso::json_rpc::error&,
                                      const connection_context*) {
  RPC_TRACKER(flush_txpool);
  std::vector<crypto::hash> ids;
  bool parse_failed = false;
  if (!req.txids.empty()) {
    for (const std::string& text : req.txids) {
      crypto::hash id;
      if (!tesso::from_hex::to_buffer(tesso::as_mut_byte_span(id), text)) {
        parse_failed = true;
        continue;
      }
      ids.push_back(id);
    }
  }
  // the chain manager passes over ids it does not hold; the caller is told
  bool all_present = true;
  {
    // What is flushed and what of it the pool holds, in one state.
    const rpc::pool_and_chain_snapshot state(m_core.get_tx_pool(), m_core.get_blockchain());
    if (req.txids.empty()) {
      std::vector<transaction> txs;
      if (!m_core.get_pool_transactions(txs, true)) {
        res.status = "Failed to get txpool contents";
        return true;
      }
      for (const transaction& tx : txs) ids.push_back(get_transaction_hash(tx));
    }
    for (const crypto::hash& id : ids)
      all_present = all_present && m_core.get_tx_pool().have_tx(id, relay_category::all);
  }
  const several_snapshots_allowed change(rpc::answer_of_a_change);
  if (!m_core.get_blockchain().flush_txes_from_pool(ids) || !all_present)
    res.status = "Failed to remove one or more tx(es)";
  else if (!parse_failed)
    res.status = "OK";
  else if (ids.empty())
    res.status = "Failed to parse txid";
  else
    res.status = "Failed to parse some of the txids";
  return true;
}

}  // namespace cryptonote
