// Output queries, the output histogram, coinbase sums and the output
// distribution. Restricted callers (a restricted instance and a connection)
// get bounded requests only.

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "common/platform/wall_clock.h"
#include "cryptonote_core/cryptonote_core.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_tracker.h"
#include "rpc/core_rpc_server_helpers.h"
#include "rpc/rpc_handler.h"
#include "rpc/rpc_wide_value.h"
#include "tesso/span.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon.rpc"

namespace cryptonote {

using namespace rpc_helpers;
namespace {

// Non-zero amounts cost far more: each walks its own output table.
std::uint64_t distribution_price(const std::vector<std::uint64_t>& amounts) {
  std::uint64_t price = 0;
  for (const std::uint64_t amount : amounts) price += amount ? 50000 : 20;
  return price;
}

constexpr std::size_t max_restricted_outs = 5000;
constexpr std::uint64_t max_restricted_cutoff_age = 259200;  // 3 days
const char* const restricted_distribution_refusal =
    "Restricted RPC can only get output distribution for rct outputs. Use your own node.";

bool only_rct_amount(const std::vector<std::uint64_t>& amounts) { return amounts.size() == 1 && amounts[0] == 0; }

// One entry per amount, in request order; false when one is refused.
bool compute_distributions(core& node, const COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t& req,
                           COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t& res) {
  // The chain height, the counts and the ids the shared cache is checked and
  // kept by from one snapshot, begun inside the chain lock as the chain begins
  // its own: a switch between the counts and the id kept beside them would
  // leave one chain's counts in the cache under another chain's top.
  const Blockchain::guard chain_lock(node.get_blockchain());
  BlockchainDB& db = node.get_blockchain().get_db();
  db_rtxn_guard rtxn(&db);
  const std::uint64_t to = req.to_height ? req.to_height : node.get_current_blockchain_height() - 1;
  for (const std::uint64_t amount : req.amounts) {
    const auto data = rpc::RpcHandler::get_output_distribution(
        [&node](std::uint64_t a, std::uint64_t from, std::uint64_t upto, std::uint64_t& start,
                std::vector<std::uint64_t>& list,
                std::uint64_t& base) { return node.get_output_distribution(a, from, upto, start, list, base); },
        amount, req.from_height, to, [&db](std::uint64_t height) { return db.get_block_hash_from_height(height); },
        req.cumulative, node.get_current_blockchain_height());
    if (!data) return false;
    COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::distribution entry;
    entry.data = *data;
    entry.amount = amount;
    entry.binary = req.binary;
    entry.compress = req.compress;
    res.distributions.push_back(std::move(entry));
  }
  return true;
}

// The chain's records of the requested (amount, index) pairs, in request order.
// A limited caller asking for too many gets the refusal in `status`.
bool read_outputs(core& c, bool limited, const std::vector<get_outputs_out>& wanted, bool get_txid,
                  std::vector<Blockchain::output_entry>& outs, std::string& status) {
  if (limited && wanted.size() > max_restricted_outs) {
    status = "Too many outs requested";
    return false;
  }
  std::vector<Blockchain::output_ref> refs;
  refs.reserve(wanted.size());
  for (const get_outputs_out& o : wanted) refs.push_back({o.amount, o.index});
  return c.get_outs(refs, get_txid, outs);
}

}  // namespace

bool core_rpc_server::on_get_outs_bin(const COMMAND_RPC_GET_OUTPUTS_BIN::request_t& req,
                                      COMMAND_RPC_GET_OUTPUTS_BIN::response_t& res, const connection_context* ctx) {
  RPC_TRACKER(get_outs_bin);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_OUTPUTS_BIN>(invoke_http_mode::BIN, "/get_outs.bin", req, res,
                                                                     r))
    return r;
  if (!charge_payment_min1(req, res, tracker, ctx, req.outputs.size())) return true;
  res.status = "Failed";
  std::vector<Blockchain::output_entry> outs;
  if (!read_outputs(m_core, m_restricted && ctx, req.outputs, req.get_txid, outs, res.status)) return true;
  res.outs.reserve(outs.size());
  for (const Blockchain::output_entry& o : outs)
    res.outs.push_back({o.key, o.mask, o.unlocked, o.height, req.get_txid ? o.txid : crypto::hash{}});
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_outs(const COMMAND_RPC_GET_OUTPUTS::request_t& req,
                                  COMMAND_RPC_GET_OUTPUTS::response_t& res, const connection_context* ctx) {
  RPC_TRACKER(get_outs);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_OUTPUTS>(invoke_http_mode::JSON, "/get_outs", req, res, r))
    return r;
  if (!charge_payment_min1(req, res, tracker, ctx, req.outputs.size())) return true;
  res.status = "Failed";
  std::vector<Blockchain::output_entry> outs;
  if (!read_outputs(m_core, m_restricted && ctx, req.outputs, req.get_txid, outs, res.status)) return true;
  res.outs.reserve(outs.size());
  for (const Blockchain::output_entry& o : outs) {
    COMMAND_RPC_GET_OUTPUTS::outkey out;
    out.key = hex_of(o.key);
    out.mask = hex_of(o.mask);
    out.unlocked = o.unlocked;
    out.height = o.height;
    if (req.get_txid) out.txid = hex_of(o.txid);
    res.outs.push_back(std::move(out));
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_indexes(const COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t& req,
                                     COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t& res,
                                     const connection_context* ctx) {
  RPC_TRACKER(get_indexes);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES>(invoke_http_mode::BIN,
                                                                                   "/get_o_indexes.bin", req, res, r))
    return r;
  if (!charge_payment_min1(req, res, tracker, ctx, 1)) return true;
  if (!m_core.get_tx_outputs_gindexs(req.txid, res.o_indexes)) {
    res.status = "Failed";
    return true;
  }
  res.status = "OK";
  MDEBUG("COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES: [" << res.o_indexes.size() << "]");
  return true;
}

bool core_rpc_server::on_get_output_histogram(const COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request_t& req,
                                              COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response_t& res,
                                              tesso::json_rpc::error&, const connection_context* ctx) {
  RPC_TRACKER(get_output_histogram);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_OUTPUT_HISTOGRAM>(invoke_http_mode::JSON_RPC,
                                                                          "get_output_histogram", req, res, r))
    return r;
  const bool restricted = m_restricted && ctx;
  if (restricted && req.amounts.empty()) {
    res.status = "Restricted RPC will not serve histograms on the whole blockchain. Use your own node.";
    return true;
  }
  if (restricted && req.recent_cutoff > 0) {
    const std::int64_t now = platform::wall_clock_seconds();
    if (static_cast<std::int64_t>(req.recent_cutoff) < now - static_cast<std::int64_t>(max_restricted_cutoff_age)) {
      res.status = "Recent cutoff is too old";
      return true;
    }
  }
  if (!charge_payment_min1(req, res, tracker, ctx, req.amounts.empty() ? 5000000 : 25000 * req.amounts.size()))
    return true;
  std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> histogram;
  try {
    histogram =
        m_core.get_blockchain().get_output_histogram(req.amounts, req.unlocked, req.recent_cutoff, req.min_count);
  } catch (const DB_DAMAGED&) {
    throw;  // answered as the damage it is
  } catch (const std::exception&) {
    res.status = "Failed to get output histogram";
    return true;
  }
  res.histogram.clear();
  res.histogram.reserve(histogram.size());
  for (const auto& [amount, counts] : histogram) {
    const std::uint64_t total = std::get<0>(counts);
    if (total < req.min_count || (req.max_count > 0 && total > req.max_count)) continue;
    res.histogram.push_back({amount, total, std::get<1>(counts), std::get<2>(counts)});
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_coinbase_tx_sum(const COMMAND_RPC_GET_COINBASE_TX_SUM::request_t& req,
                                             COMMAND_RPC_GET_COINBASE_TX_SUM::response_t& res, tesso::json_rpc::error&,
                                             const connection_context* ctx) {
  RPC_TRACKER(get_coinbase_tx_sum);
  if (!charge_payment_min1(req, res, tracker, ctx, 2 * req.count)) return true;
  // The check and the sums from one snapshot: a count the chain refuses is
  // never summed over a shorter chain committed in between.
  db_rtxn_guard rtxn(&m_core.get_blockchain().get_db());
  const std::uint64_t height = m_core.get_current_blockchain_height();
  if (req.height >= height || req.count > height) {
    res.status = "height or count is too large";
    return true;
  }
  const auto sums = m_core.get_coinbase_tx_sum(req.height, req.count);
  store_wide_value(to_wide(sums.first), res.emission_amount, res.wide_emission_amount, res.emission_amount_top64);
  store_wide_value(to_wide(sums.second), res.fee_amount, res.wide_fee_amount, res.fee_amount_top64);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_output_distribution(const COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t& req,
                                                 COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t& res,
                                                 tesso::json_rpc::error& error, const connection_context* ctx) {
  RPC_TRACKER(get_output_distribution);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>(invoke_http_mode::JSON_RPC,
                                                                             "get_output_distribution", req, res, r))
    return r;
  if (m_restricted && ctx && !only_rct_amount(req.amounts)) {
    error.code = -19;
    error.message = restricted_distribution_refusal;
    return false;
  }
  if (!charge_payment_min1(req, res, tracker, ctx, distribution_price(req.amounts))) return true;
  try {
    if (!compute_distributions(m_core, req, res)) {
      error.code = -5;
      error.message = "Failed to get output distribution";
      return false;
    }
  } catch (const std::exception&) {
    error.code = -5;
    error.message = "Failed to get output distribution";
    return false;
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_output_distribution_bin(const COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t& req,
                                                     COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t& res,
                                                     const connection_context* ctx) {
  RPC_TRACKER(get_output_distribution_bin);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>(
          invoke_http_mode::BIN, "/get_output_distribution.bin", req, res, r))
    return r;
  // The refusal is answered with its status rather than a bare server
  // error, so a wallet learns why.
  if (m_restricted && ctx && !only_rct_amount(req.amounts)) {
    res.status = restricted_distribution_refusal;
    return true;
  }
  if (!charge_payment_min1(req, res, tracker, ctx, distribution_price(req.amounts))) return true;
  res.status = "Failed";
  if (!req.binary) {
    res.status = "Binary only call";
    return true;
  }
  try {
    if (!compute_distributions(m_core, req, res)) {
      res.status = "Failed to get output distribution";
      return true;
    }
  } catch (const std::exception&) {
    res.status = "Failed to get output distribution";
    return true;
  }
  res.status = "OK";
  return true;
}

}  // namespace cryptonote
