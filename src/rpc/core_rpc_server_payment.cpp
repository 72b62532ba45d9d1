// Paid RPC: the per-call charge, the usage tracker and the six access
// commands around the credit ledger.

#include <algorithm>
#include <cstring>
#include <string>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/difficulty.h"
#include "cryptonote_basic/money_text.h"
#include "cryptonote_basic/verification_context.h"
#include "cryptonote_core/cryptonote_core.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "tesso/net/jsonrpc_structs.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_helpers.h"
#include "rpc/rpc_payment.h"
#include "rpc/rpc_payment_signature.h"
#include "rpc/rpc_tracker.h"
#include "rpc/tip_reads.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon.rpc"

namespace cryptonote {

using rpc_helpers::fail;
using rpc_helpers::hex_of;

namespace {
constexpr unsigned int hashrate_window_seconds = 600;
constexpr std::int8_t last_unseeded_major_version = 11;

// Nonce and pay answer for themselves when the node takes no payment, and
// refuse a client id that does not verify; false, with `result` the handler's
// answer, when the call ends here.
template <class Response>
bool signed_payer(bool payment, const std::string& id, Response& res, tesso::json_rpc::error& error,
                  crypto::public_key& client, bool& result) {
  if (!payment) {
    res.status = "Payment not necessary";
    result = true;
    return false;
  }
  std::uint64_t ts = 0;
  if (verify_rpc_payment_signature(id, client, ts)) return true;
  res.credits = 0;
  result = fail(error, -15, "Invalid client ID");
  return false;
}
}  // namespace

rpc_payment* core_rpc_server::payment_ledger() const noexcept {
  return dynamic_cast<rpc_payment*>(m_rpc_payment.get());
}

bool core_rpc_server::check_payment(const std::string& client, std::uint64_t payment, const std::string& rpc,
                                    bool same_ts, std::string& message, std::uint64_t& credits, std::string& top_hash) {
  if (!m_rpc_payment) {
    credits = 0;
    return true;
  }
  std::uint64_t height = 0;
  crypto::hash top{};
  {
    const read_apart_from_answer payment(rpc::payment_top);
    m_core.get_blockchain_top(height, top);
  }
  top_hash = hex_of(top);

  crypto::public_key key{};
  std::uint64_t ts = 0;
  if (!verify_rpc_payment_signature(client, key, ts)) {
    credits = 0;
    message = "Client signature does not verify for " + rpc;
    return false;
  }
  // A configured payment whose ledger cannot charge must not turn into free access.
  rpc_payment* ledger = payment_ledger();
  if (ledger == nullptr || !ledger->pay(key, ts, payment, rpc, same_ts, credits)) {
    message = "PAYMENT REQUIRED";
    return false;
  }
  return true;
}

bool core_rpc_server::charge_payment(const rpc_access_request_base& req, rpc_access_response_base& res,
                                     RPCTracker& tracker, const connection_context* ctx, std::uint64_t price,
                                     bool same_ts) {
  if (ctx == nullptr) return true;
  if (price == 0) {
    tracker.pay(0);
    return true;
  }
  if (!m_rpc_payment) {
    res.credits = 0;
  } else if (!check_payment(req.client, price, tracker.rpc(), same_ts, res.status, res.credits, res.top_hash)) {
    return false;
  }
  tracker.pay(price);
  return true;
}

bool core_rpc_server::charge_payment_min1(const rpc_access_request_base& req, rpc_access_response_base& res,
                                          RPCTracker& tracker, const connection_context* ctx, std::uint64_t price) {
  if (ctx == nullptr) return true;
  if (m_rpc_payment_allow_free_loopback && ctx->m_remote_address.is_loopback()) return true;
  return charge_payment(req, res, tracker, ctx, std::max<std::uint64_t>(price, 1), false);
}

bool core_rpc_server::on_rpc_access_info(const COMMAND_RPC_ACCESS_INFO::request_t& req,
                                         COMMAND_RPC_ACCESS_INFO::response_t& res, rpc_error& error,
                                         const connection_context*) {
  RPC_TRACKER(rpc_access_info);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_ACCESS_INFO>(invoke_http_mode::JSON_RPC, "rpc_access_info", req,
                                                                 res, r))
    return r;

  if (!m_rpc_payment) {
    res.credits = 0;
    res.height = 0;
    res.seed_height = 0;
    res.diff = 0;
    res.credits_per_hash_found = 0;
    res.status = "OK";
    return true;
  }
  crypto::public_key client{};
  std::uint64_t ts = 0;
  if (!verify_rpc_payment_signature(req.client, client, ts)) return fail(error, -15, "Invalid client ID");
  rpc_payment* ledger = payment_ledger();
  if (ledger == nullptr) return fail(error, -21, "Payments not enabled");

  // The top and the template built on it from one state of the chain.
  const rpc::pool_and_chain_snapshot hold(m_core.get_tx_pool(), m_core.get_blockchain());
  std::uint64_t height = 0;
  crypto::hash top{};
  m_core.get_blockchain_top(height, top);
  res.height = height + 1;

  crypto::hash next_seed_hash{};
  bool built = false;
  const auto template_for_client = [&](const blobdata& extra_nonce, block& b, std::uint64_t& seed_height,
                                       crypto::hash& seed_hash) {
    std::uint64_t reserved_offset = 0, template_height = 0, expected_reward = 0;
    wide_uint difficulty = 0;
    if (!get_block_template(ledger->get_payment_address(), nullptr, extra_nonce, reserved_offset, difficulty,
                            template_height, expected_reward, b, seed_height, seed_hash, next_seed_hash, error))
      return false;
    built = true;
    return true;
  };
  blobdata hashing_blob;
  crypto::hash seed_hash{};
  if (!ledger->get_info(client, template_for_client, hashing_blob, res.seed_height, seed_hash, top, res.diff,
                        res.credits_per_hash_found, res.credits, res.cookie))
    return false;
  if (hashing_blob.empty()) return fail(error, -6, "Invalid hashing blob");

  res.hashing_blob = hex_of(hashing_blob);
  res.top_hash = hex_of(top);
  if (static_cast<std::int8_t>(hashing_blob[0]) > last_unseeded_major_version) {
    res.seed_hash = hex_of(seed_hash);
    // An unchanged job built no template here: no next seed hash is known.
    if (built && next_seed_hash != seed_hash) res.next_seed_hash = hex_of(next_seed_hash);
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_rpc_access_submit_nonce(const COMMAND_RPC_ACCESS_SUBMIT_NONCE::request_t& req,
                                                 COMMAND_RPC_ACCESS_SUBMIT_NONCE::response_t& res, rpc_error& error,
                                                 const connection_context*) {
  RPC_TRACKER(rpc_access_submit_nonce);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_ACCESS_SUBMIT_NONCE>(invoke_http_mode::JSON_RPC,
                                                                         "rpc_access_submit_nonce", req, res, r))
    return r;

  crypto::public_key client{};
  if (!signed_payer(static_cast<bool>(m_rpc_payment), req.client, res, error, client, r)) return r;
  rpc_payment* ledger = payment_ledger();
  if (ledger == nullptr) return fail(error, -21, "Payments not enabled");

  // The top and the difficulty a found block must meet, of one state: the
  // difficulty may take the chain lock, so the snapshot is begun under it.
  std::uint64_t height = 0;
  crypto::hash top{};
  difficulty_type network_difficulty;
  {
    const rpc::chain_snapshot state(m_core.get_blockchain());
    m_core.get_blockchain_top(height, top);
    network_difficulty = m_core.get_blockchain().get_difficulty_for_next_block();
  }

  crypto::hash hash{};
  block b;
  bool stale = false;
  if (!ledger->submit_nonce(client, req.nonce, top, error.code, error.message, res.credits, hash, b, req.cookie, stale))
    return false;

  const several_snapshots_allowed change(rpc::answer_of_a_change);
  if (!stale) {
    if (check_hash(hash, network_difficulty)) {
      MINFO("This payment meets the current network difficulty");
      block_verification_context bvc{};
      if (m_core.handle_block_found(b, bvc))
        MGINFO_GREEN("Block found by RPC user at height " << get_block_height(b) << ": "
                                                          << print_money(get_outs_money_amount(b.miner_tx)));
      else
        MERROR("Seemingly valid block was not accepted");
    }
  }

  m_core.get_blockchain_top(height, top);
  res.top_hash = hex_of(top);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_rpc_access_pay(const COMMAND_RPC_ACCESS_PAY::request_t& req,
                                        COMMAND_RPC_ACCESS_PAY::response_t& res, rpc_error& error,
                                        const connection_context*) {
  RPC_TRACKER(rpc_access_pay);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_ACCESS_PAY>(invoke_http_mode::JSON_RPC, "rpc_access_pay", req, res,
                                                                r))
    return r;

  crypto::public_key client{};
  if (!signed_payer(static_cast<bool>(m_rpc_payment), req.client, res, error, client, r)) return r;

  const std::string paying_for(req.paying_for.c_str());  // up to a NUL
  RPCTracker external(RPCTracker::totals_of("external:" + paying_for), pt_rpc_tracker);
  if (!check_payment(req.client, req.payment, paying_for, false, res.status, res.credits, res.top_hash)) return true;
  external.pay(req.payment);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_rpc_access_tracking(const COMMAND_RPC_ACCESS_TRACKING::request_t& req,
                                             COMMAND_RPC_ACCESS_TRACKING::response_t& res, rpc_error&,
                                             const connection_context*) {
  RPC_TRACKER(rpc_access_tracking);
  if (req.clear) {
    RPCTracker::clear();
    res.status = "OK";
    return true;
  }
  for (const auto& entry : RPCTracker::data()) {
    COMMAND_RPC_ACCESS_TRACKING::entry e{};
    e.rpc = entry.first;
    e.count = entry.second.count;
    e.time = entry.second.time;
    e.credits = entry.second.credits;
    res.data.push_back(std::move(e));
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_rpc_access_data(const COMMAND_RPC_ACCESS_DATA::request_t& req,
                                         COMMAND_RPC_ACCESS_DATA::response_t& res, rpc_error& error,
                                         const connection_context*) {
  RPC_TRACKER(rpc_access_data);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_ACCESS_DATA>(invoke_http_mode::JSON_RPC, "rpc_access_data", req,
                                                                 res, r))
    return r;

  rpc_payment* ledger = payment_ledger();
  if (ledger == nullptr) return fail(error, -21, "Payments not enabled");
  ledger->foreach ([&res](const crypto::public_key& client, const rpc_payment::client_info& info) {
    COMMAND_RPC_ACCESS_DATA::entry e{};
    e.client = hex_of(client);
    e.balance = info.credits;
    e.last_update_time = info.last_activity();
    e.credits_total = info.credits_total;
    e.credits_used = info.credits_used;
    e.nonces_good = info.nonces_good;
    e.nonces_stale = info.nonces_stale;
    e.nonces_bad = info.nonces_bad;
    e.nonces_dupe = info.nonces_dupe;
    res.entries.push_back(std::move(e));
    return true;
  });
  res.hashrate = static_cast<std::uint32_t>(ledger->get_hashes(hashrate_window_seconds) / hashrate_window_seconds);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_rpc_access_account(const COMMAND_RPC_ACCESS_ACCOUNT::request_t& req,
                                            COMMAND_RPC_ACCESS_ACCOUNT::response_t& res, rpc_error& error,
                                            const connection_context*) {
  RPC_TRACKER(rpc_access_account);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_ACCESS_ACCOUNT>(invoke_http_mode::JSON_RPC, "rpc_access_account",
                                                                    req, res, r))
    return r;

  rpc_payment* ledger = payment_ledger();
  if (ledger == nullptr) return fail(error, -21, "Payments not enabled");
  crypto::public_key client{};
  const std::string key_hex = req.client.substr(0, 2 * sizeof(client));
  if (!tesso::from_hex::to_buffer(tesso::as_mut_byte_span(client), key_hex))
    return fail(error, -15, "Invalid client ID");
  res.credits = ledger->balance(client, req.delta_balance);
  res.status = "OK";
  return true;
}

}  // namespace cryptonote
