// Console commands for transactions, the pool and outputs, mining, logging
// and administration.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "common/text_format.h"
#include "crypto/hash.h"
#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/json_text.h"
#include "cryptonote_basic/money_text.h"
#include "daemon/rpc_command_executor_call.h"
#include "tesso/hex.h"
#include "tesso/memwipe.h"
#include "rpc/core_rpc_server_commands_defs_payment.h"
#include "rpc/rpc_version_str.h"

namespace daemonize {

namespace {

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string hex_of(const crypto::hash& h) { return tesso::to_hex::string(tesso::as_byte_span(h)); }

std::string bracketed_hex(const void* data, std::size_t size) {
  std::ostringstream out;
  tesso::to_hex::formatted(out, tesso::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size));
  return out.str();
}

const std::string& empty_data_hash_hex() {
  static const std::string text = [] {
    crypto::hash h;
    crypto::cn_fast_hash("", 0, h);
    return hex_of(h);
  }();
  return text;
}

const char* tf(bool b) { return b ? "T" : "F"; }

// The lines shared by both pool listings; the long form adds the JSON.
void print_pool_entry(const cryptonote::tx_info& tx, bool with_json, std::int64_t now) {
  const std::uint64_t per_byte =
      tx.weight == 0 ? 0 : static_cast<std::uint64_t>(static_cast<double>(tx.fee) / static_cast<double>(tx.weight));
  auto w = tools::msg_writer();
  w << "id: " << tx.id_hash << std::endl;
  if (with_json) w << tx.tx_json << std::endl;
  w << "blob_size: " << tx.blob_size << std::endl
    << "weight: " << tx.weight << std::endl
    << "fee: " << cryptonote::print_money(tx.fee) << std::endl
    << "fee/byte: " << cryptonote::print_money(per_byte) << std::endl
    << "receive_time: " << tx.receive_time << " ("
    << get_human_time_ago(static_cast<std::int64_t>(tx.receive_time), now) << ")" << std::endl
    << "relayed: ";
  if (tx.relayed)
    w << tx.last_relayed_time << " (" << get_human_time_ago(static_cast<std::int64_t>(tx.last_relayed_time), now)
      << ")";
  else
    w << "no";
  w << std::endl
    << "do_not_relay: " << tf(tx.do_not_relay) << std::endl
    << "kept_by_block: " << tf(tx.kept_by_block) << std::endl
    << "double_spend_seen: " << tf(tx.double_spend_seen) << std::endl
    << "max_used_block_height: " << tx.max_used_block_height << std::endl
    << "max_used_block_id: " << tx.max_used_block_id_hash << std::endl
    << "last_failed_height: " << tx.last_failed_height << std::endl
    << "last_failed_id: " << tx.last_failed_id_hash << std::endl;
}

}  // namespace

// ---- transaction display

bool t_rpc_command_executor::print_transaction(const crypto::hash& transaction_hash, bool include_metadata,
                                               bool include_hex, bool include_json) {
  cryptonote::COMMAND_RPC_GET_TRANSACTIONS::request_t req{};
  cryptonote::COMMAND_RPC_GET_TRANSACTIONS::response_t res{};
  req.txs_hashes.push_back(hex_of(transaction_hash));
  req.decode_as_json = false;
  req.prune = false;
  req.split = true;
  if (!invoke<cryptonote::COMMAND_RPC_GET_TRANSACTIONS>(req, res, "Problem fetching transaction",
                                                        &cryptonote::core_rpc_server::on_get_transactions))
    return true;

  std::string whole, pruned, prunable;
  const cryptonote::COMMAND_RPC_GET_TRANSACTIONS::entry* entry = nullptr;
  if (res.txs.size() == 1) {
    entry = &res.txs.front();
    const bool is_pruned = entry->prunable_as_hex.empty() && entry->prunable_hash != hex_of(crypto::null_hash) &&
                           entry->prunable_hash != empty_data_hash_hex();
    if (entry->in_pool)
      tools::success_msg_writer() << "Found in pool";
    else
      tools::success_msg_writer() << "Found in blockchain at height " << entry->block_height
                                  << (is_pruned ? " (pruned)" : "");
    whole = entry->as_hex;
    pruned = entry->pruned_as_hex;
    prunable = entry->prunable_as_hex;
  } else if (res.txs_as_hex.size() != 1) {
    tools::fail_msg_writer() << "Transaction wasn't found: "
                             << bracketed_hex(transaction_hash.data, sizeof(transaction_hash.data)) << std::endl;
    return true;
  } else {
    whole = res.txs_as_hex.front();
  }

  if (include_metadata) {
    if (entry != nullptr && !entry->in_pool)
      tools::msg_writer() << "Block timestamp: " << entry->block_timestamp << " ("
                          << tools::get_human_readable_timestamp(entry->block_timestamp) << ")";
    cryptonote::blobdata blob;
    if (!tesso::from_hex::to_string(blob, pruned + prunable)) {
      tools::fail_msg_writer() << "Error parsing transaction from hex";
    } else {
      cryptonote::transaction tx;
      if (!cryptonote::parse_and_validate_tx_from_blob(blob, tx)) {
        tools::fail_msg_writer() << "Error parsing transaction blob";
      } else {
        tools::msg_writer() << "Size: " << blob.size();
        tools::msg_writer() << "Weight: " << cryptonote::get_transaction_weight(tx);
      }
    }
  }

  if (include_hex) {
    if (!whole.empty())
      tools::success_msg_writer() << whole << std::endl;
    else
      tools::success_msg_writer() << pruned << prunable << std::endl;
  }

  if (include_json) {
    const std::string source = whole.empty() ? pruned + prunable : whole;
    const bool base_only = !pruned.empty() && prunable.empty();
    cryptonote::blobdata blob;
    if (!tesso::from_hex::to_string(blob, source)) {
      tools::fail_msg_writer() << "Failed to parse tx to get json format";
    } else {
      cryptonote::transaction tx;
      const bool parsed = base_only ? cryptonote::parse_and_validate_tx_base_from_blob(blob, tx)
                                    : cryptonote::parse_and_validate_tx_from_blob(blob, tx);
      if (!parsed) {
        tools::fail_msg_writer() << "Failed to parse tx blob to get json format";
      } else if (base_only) {
        cryptonote::pruned_transaction view(tx);
        tools::success_msg_writer() << cryptonote::obj_to_json_str(view) << std::endl;
      } else {
        tools::success_msg_writer() << cryptonote::obj_to_json_str(tx) << std::endl;
      }
    }
  }
  return true;
}

// ---- pool and outputs

bool t_rpc_command_executor::print_transaction_pool_long() {
  cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL::request_t req{};
  cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL::response_t res{};
  if (!invoke<cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL>(req, res, "Problem fetching transaction pool",
                                                            &cryptonote::core_rpc_server::on_get_transaction_pool))
    return true;

  if (res.transactions.empty() && res.spent_key_images.empty()) tools::msg_writer() << "Pool is empty" << std::endl;
  if (!res.transactions.empty()) {
    const std::int64_t now = unix_now();
    tools::msg_writer() << "Transactions: ";
    for (const auto& tx : res.transactions) print_pool_entry(tx, true, now);
    if (res.spent_key_images.empty()) tools::msg_writer() << "WARNING: Inconsistent pool state - no spent key images";
  }
  if (!res.spent_key_images.empty()) {
    tools::msg_writer() << "";
    tools::msg_writer() << "Spent key images: ";
    for (const auto& image : res.spent_key_images) {
      tools::msg_writer() << "key image: " << image.id_hash;
      if (image.txs_hashes.size() == 1) {
        tools::msg_writer() << "  tx: " << image.txs_hashes.front();
      } else if (image.txs_hashes.empty()) {
        tools::msg_writer() << "  WARNING: spent key image has no txs associated";
      } else {
        tools::msg_writer() << "  NOTE: key image for multiple txs: " << image.txs_hashes.size();
        for (const auto& hash : image.txs_hashes) tools::msg_writer() << "  tx: " << hash;
      }
    }
    if (res.transactions.empty()) tools::msg_writer() << "WARNING: Inconsistent pool state - no transactions";
  }
  return true;
}

bool t_rpc_command_executor::print_transaction_pool_short() {
  cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL::request_t req{};
  cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL::response_t res{};
  if (!invoke<cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL>(req, res, "Problem fetching transaction pool",
                                                            &cryptonote::core_rpc_server::on_get_transaction_pool))
    return true;
  if (res.transactions.empty()) {
    tools::msg_writer() << "Pool is empty" << std::endl;
    return true;
  }
  const std::int64_t now = unix_now();
  for (const auto& tx : res.transactions) print_pool_entry(tx, false, now);
  return true;
}

bool t_rpc_command_executor::print_transaction_pool_stats() {
  cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL_STATS::request_t req{};
  cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL_STATS::response_t res{};
  cryptonote::COMMAND_RPC_GET_INFO::request_t ireq{};
  cryptonote::COMMAND_RPC_GET_INFO::response_t ires{};
  const std::string fail = "Problem fetching transaction pool stats";
  if (!m_is_rpc) res.pool_stats = cryptonote::txpool_stats{};
  if (!invoke<cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL_STATS>(
          req, res, fail, &cryptonote::core_rpc_server::on_get_transaction_pool_stats))
    return true;
  {
    const cryptonote::several_snapshots_allowed estimate(backlog_estimate);
    if (!invoke<cryptonote::COMMAND_RPC_GET_INFO>(ireq, ires, fail, &cryptonote::core_rpc_server::on_get_info))
      return true;
  }

  const auto& s = res.pool_stats;
  const std::uint64_t now = static_cast<std::uint64_t>(unix_now());
  const std::uint64_t avg = s.txs_total == 0 ? 0 : s.bytes_total / s.txs_total;

  std::string backlog = "no backlog";
  const std::uint64_t zone = ires.block_weight_limit / 2;
  // A node that reports no weight limit (0 or 1) gives no zone to divide by.
  if (zone != 0 && s.bytes_total > zone) {
    const std::uint64_t blocks = (s.bytes_total + zone - 1) / zone;
    const std::uint64_t minutes = blocks * 60 / 60;
    backlog = format_text("estimated %llu block (%llu minutes) backlog", static_cast<unsigned long long>(blocks),
                          static_cast<unsigned long long>(minutes));
  }

  tools::msg_writer() << s.txs_total << " tx(es), " << s.bytes_total << " bytes total (min " << s.bytes_min << ", max "
                      << s.bytes_max << ", avg " << avg << ", median " << s.bytes_med << ")" << std::endl
                      << "fees " << cryptonote::print_money(s.fee_total) << " (avg "
                      << cryptonote::print_money(s.txs_total ? s.fee_total / s.txs_total : 0) << " per tx"
                      << ", " << cryptonote::print_money(s.bytes_total ? s.fee_total / s.bytes_total : 0)
                      << " per byte)" << std::endl
                      << s.num_double_spends << " double spends, " << s.num_not_relayed << " not relayed, "
                      << s.num_failing << " failing, " << s.num_10m << " older than 10 minutes (oldest "
                      << (s.oldest == 0
                              ? std::string("-")
                              : get_human_time_ago(static_cast<std::int64_t>(s.oldest), static_cast<std::int64_t>(now)))
                      << "), " << backlog;

  if (s.txs_total > 1 && !s.histo.empty()) {
    const std::size_t n = s.histo.size();
    std::vector<std::uint64_t> times(n);
    const std::uint64_t age = now - s.oldest;
    if (s.histo_98pc != 0) {
      for (std::size_t i = 0; i + 1 < n; ++i) times[i] = i * s.histo_98pc / (n - 1);
      times[n - 1] = age;
    } else {
      for (std::size_t i = 0; i < n; ++i) times[i] = i * age / n;
    }
    tools::msg_writer() << "   Age      Txes       Bytes";
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t t = times[i];
      std::string label = format_text("%02u:%02u:%02u", static_cast<unsigned>(t / 3600),
                                      static_cast<unsigned>((t % 3600) / 60), static_cast<unsigned>(t % 60));
      if (label.size() > 23) label.resize(23);
      tools::msg_writer() << label << std::setw(8) << s.histo[i].txs << std::setw(12) << s.histo[i].bytes;
    }
  }
  tools::msg_writer() << "";
  return true;
}

bool t_rpc_command_executor::flush_txpool(const std::string& txid) {
  cryptonote::COMMAND_RPC_FLUSH_TRANSACTION_POOL::request_t req{};
  cryptonote::COMMAND_RPC_FLUSH_TRANSACTION_POOL::response_t res{};
  if (!txid.empty()) req.txids.push_back(txid);
  if (!invoke<cryptonote::COMMAND_RPC_FLUSH_TRANSACTION_POOL>(req, res, "Unsuccessful",
                                                              &cryptonote::core_rpc_server::on_flush_txpool))
    return true;
  tools::success_msg_writer() << "Pool successfully flushed";
  return true;
}

bool t_rpc_command_executor::relay_tx(const std::string& txid) {
  cryptonote::COMMAND_RPC_RELAY_TX::request_t req{};
  cryptonote::COMMAND_RPC_RELAY_TX::response_t res{};
  req.txids.push_back(txid);
  if (!invoke<cryptonote::COMMAND_RPC_RELAY_TX>(req, res, "Unsuccessful", &cryptonote::core_rpc_server::on_relay_tx))
    return true;
  tools::success_msg_writer() << "Transaction successfully relayed";
  return true;
}

bool t_rpc_command_executor::is_key_image_spent(const crypto::key_image& ki) {
  cryptonote::COMMAND_RPC_IS_KEY_IMAGE_SPENT::request_t req{};
  cryptonote::COMMAND_RPC_IS_KEY_IMAGE_SPENT::response_t res{};
  req.key_images.push_back(tesso::to_hex::string(tesso::as_byte_span(ki)));
  if (!invoke<cryptonote::COMMAND_RPC_IS_KEY_IMAGE_SPENT>(req, res, "Problem checking key image",
                                                          &cryptonote::core_rpc_server::on_is_key_image_spent))
    return true;
  if (res.spent_status.size() != 1) {
    tools::fail_msg_writer() << "key image status could not be determined" << std::endl;
    return true;
  }
  const std::int32_t s = res.spent_status.front();
  tools::success_msg_writer() << bracketed_hex(&ki, sizeof(ki)) << ": " << (s != 0 ? "spent" : "unspent")
                              << (s == 2 ? " (in pool)" : "");
  return true;
}

bool t_rpc_command_executor::output_histogram(const std::vector<std::uint64_t>& amounts, std::uint64_t min_count,
                                              std::uint64_t max_count) {
  cryptonote::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request_t req{};
  cryptonote::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response_t res{};
  req.amounts = amounts;
  req.min_count = min_count;
  req.max_count = max_count;
  req.unlocked = false;
  req.recent_cutoff = 0;
  if (!invoke<cryptonote::COMMAND_RPC_GET_OUTPUT_HISTOGRAM>(req, res, "Unsuccessful",
                                                            &cryptonote::core_rpc_server::on_get_output_histogram))
    return true;
  // Ties keep the node's order.
  std::stable_sort(res.histogram.begin(), res.histogram.end(),
                   [](const auto& a, const auto& b) { return a.total_instances < b.total_instances; });
  for (const auto& e : res.histogram)
    tools::msg_writer() << e.total_instances << "  " << cryptonote::print_money(e.amount);
  return true;
}

// ---- mining

bool t_rpc_command_executor::start_mining(const cryptonote::account_public_address& address, std::uint64_t num_threads,
                                          cryptonote::network_type nettype, bool do_background_mining,
                                          bool ignore_battery) {
  cryptonote::COMMAND_RPC_START_MINING::request_t req{};
  cryptonote::COMMAND_RPC_START_MINING::response_t res{};
  req.miner_address = cryptonote::get_account_address_as_str(nettype, false, address);
  req.threads_count = num_threads;
  req.do_background_mining = do_background_mining;
  req.ignore_battery = ignore_battery;
  if (!invoke<cryptonote::COMMAND_RPC_START_MINING>(req, res, "Mining did not start",
                                                    &cryptonote::core_rpc_server::on_start_mining))
    return true;
  if (m_is_rpc) tools::success_msg_writer() << "Mining started";
  return true;
}

bool t_rpc_command_executor::mining_status() {
  cryptonote::COMMAND_RPC_MINING_STATUS::request_t req{};
  cryptonote::COMMAND_RPC_MINING_STATUS::response_t res{};
  const std::string fail = "Problem fetching info";
  bool busy = false;
  if (m_is_rpc) {
    if (!invoke<cryptonote::COMMAND_RPC_MINING_STATUS>(req, res, fail,
                                                       &cryptonote::core_rpc_server::on_mining_status)) {
      tools::fail_msg_writer() << "Mining info unavailable";
      return true;
    }
  } else {
    if (!in_process_mining_status(*m_rpc_server, req, res, fail, busy)) return true;
  }

  if (busy || !res.active)
    tools::msg_writer() << "Not currently mining";
  else
    tools::msg_writer() << "Mining at " << get_mining_speed(res.speed) << " with " << res.threads_count << " threads";
  tools::msg_writer() << "PoW algorithm: " << res.pow_algorithm;
  if (res.active || res.is_background_mining_enabled) tools::msg_writer() << "Mining address: " << res.address;
  if (res.is_background_mining_enabled) {
    tools::msg_writer() << "Smart mining enabled:";
    tools::msg_writer() << "  Target: " << static_cast<unsigned>(res.bg_target) << "% CPU";
    tools::msg_writer() << "  Idle threshold: " << static_cast<unsigned>(res.bg_idle_threshold) << "% CPU";
    tools::msg_writer() << "  Min idle time: " << static_cast<unsigned>(res.bg_min_idle_seconds) << " seconds";
    tools::msg_writer() << "  Ignore battery: " << (res.bg_ignore_battery ? "yes" : "no");
  }
  if (!busy && res.active && res.speed > 0 && res.block_target > 0 && res.difficulty > 0) {
    const double ratio = static_cast<double>(res.speed * res.block_target) / static_cast<double>(res.difficulty);
    const std::uint64_t per_day = 86400 / res.block_target;
    const double daily = static_cast<double>(per_day * res.block_reward) * ratio;
    const double monthly = static_cast<double>(per_day) * 30.5 * static_cast<double>(res.block_reward) * ratio;
    const double yearly = static_cast<double>(per_day * res.block_reward * 365) * ratio;
    tools::msg_writer() << "Expected: " << cryptonote::print_money(static_cast<std::uint64_t>(daily)) << " DRAV daily, "
                        << cryptonote::print_money(static_cast<std::uint64_t>(monthly)) << " DRAV monthly, "
                        << cryptonote::print_money(static_cast<std::uint64_t>(yearly)) << " DRAV yearly";
  }
  return true;
}

bool t_rpc_command_executor::show_hash_rate() {
  cryptonote::COMMAND_RPC_SET_LOG_HASH_RATE::request_t req{};
  cryptonote::COMMAND_RPC_SET_LOG_HASH_RATE::response_t res{};
  req.visible = true;
  if (!invoke<cryptonote::COMMAND_RPC_SET_LOG_HASH_RATE>(req, res, "Unsuccessful",
                                                         &cryptonote::core_rpc_server::on_set_log_hash_rate))
    return true;
  tools::success_msg_writer() << "Hash rate logging is on";
  return true;
}

bool t_rpc_command_executor::hide_hash_rate() {
  cryptonote::COMMAND_RPC_SET_LOG_HASH_RATE::request_t req{};
  cryptonote::COMMAND_RPC_SET_LOG_HASH_RATE::response_t res{};
  req.visible = false;
  if (!invoke<cryptonote::COMMAND_RPC_SET_LOG_HASH_RATE>(req, res, "Unsuccessful",
                                                         &cryptonote::core_rpc_server::on_set_log_hash_rate))
    return true;
  tools::success_msg_writer() << "Hash rate logging is off";
  return true;
}

// ---- logging

bool t_rpc_command_executor::set_log_level(std::int8_t level) {
  cryptonote::COMMAND_RPC_SET_LOG_LEVEL::request_t req{};
  cryptonote::COMMAND_RPC_SET_LOG_LEVEL::response_t res{};
  req.level = level;
  if (!invoke<cryptonote::COMMAND_RPC_SET_LOG_LEVEL>(req, res, "Unsuccessful",
                                                     &cryptonote::core_rpc_server::on_set_log_level))
    return true;
  tools::success_msg_writer() << "Log level is now " << static_cast<int>(level);
  return true;
}

bool t_rpc_command_executor::set_log_categories(const std::string& categories) {
  cryptonote::COMMAND_RPC_SET_LOG_CATEGORIES::request_t req{};
  cryptonote::COMMAND_RPC_SET_LOG_CATEGORIES::response_t res{};
  req.categories = categories;
  if (!invoke<cryptonote::COMMAND_RPC_SET_LOG_CATEGORIES>(req, res, "Unsuccessful",
                                                          &cryptonote::core_rpc_server::on_set_log_categories))
    return true;
  tools::success_msg_writer() << "Log categories are now " << res.categories;
  return true;
}

// ---- bans

bool t_rpc_command_executor::print_bans() {
  cryptonote::COMMAND_RPC_GETBANS::request_t req{};
  cryptonote::COMMAND_RPC_GETBANS::response_t res{};
  if (!invoke<cryptonote::COMMAND_RPC_GETBANS>(req, res, "Unsuccessful", &cryptonote::core_rpc_server::on_get_bans))
    return true;
  for (const auto& b : res.bans) tools::msg_writer() << b.host << " banned for " << b.seconds << " seconds";
  if (res.bans.empty()) tools::msg_writer() << "No IPs are banned";
  return true;
}

bool t_rpc_command_executor::ban(const std::string& address, std::int64_t seconds) {
  cryptonote::COMMAND_RPC_SETBANS::request_t req{};
  cryptonote::COMMAND_RPC_SETBANS::response_t res{};
  cryptonote::COMMAND_RPC_SETBANS::ban record{};
  record.host = address;
  record.ip = 0;
  record.ban = true;
  record.seconds = static_cast<std::uint32_t>(seconds);
  req.bans.push_back(record);
  invoke<cryptonote::COMMAND_RPC_SETBANS>(req, res, "Unsuccessful", &cryptonote::core_rpc_server::on_set_bans);
  return true;
}

bool t_rpc_command_executor::unban(const std::string& address) {
  cryptonote::COMMAND_RPC_SETBANS::request_t req{};
  cryptonote::COMMAND_RPC_SETBANS::response_t res{};
  cryptonote::COMMAND_RPC_SETBANS::ban record{};
  record.host = address;
  record.ip = 0;
  record.ban = false;
  record.seconds = 0;
  req.bans.push_back(record);
  invoke<cryptonote::COMMAND_RPC_SETBANS>(req, res, "Unsuccessful", &cryptonote::core_rpc_server::on_set_bans);
  return true;
}

bool t_rpc_command_executor::banned(const std::string& address) {
  cryptonote::COMMAND_RPC_BANNED::request_t req{};
  cryptonote::COMMAND_RPC_BANNED::response_t res{};
  req.address = address;
  if (!invoke<cryptonote::COMMAND_RPC_BANNED>(req, res, "Unsuccessful", &cryptonote::core_rpc_server::on_banned))
    return true;
  if (res.banned)
    tools::msg_writer() << address << " is banned for " << res.seconds << " seconds";
  else
    tools::msg_writer() << address << " is not banned";
  return true;
}

// ---- administration

bool t_rpc_command_executor::set_bootstrap_daemon(const std::string& address, const std::string& username,
                                                  const std::string& password, const std::string& proxy) {
  const std::string fail = "Unsuccessful";
  cryptonote::COMMAND_RPC_SET_BOOTSTRAP_DAEMON::request_t req{};
  cryptonote::COMMAND_RPC_SET_BOOTSTRAP_DAEMON::response_t res{};
  req.address = address;
  req.username = username;
  req.password = password;
  req.proxy = proxy;
  // Sent as it is rather than through invoke(), whose copy of the request
  // would keep the password beyond the wipe below.
  bool ok = false;
  if (m_is_rpc) {
    ok = m_rpc_client->rpc_request(req, res, "/set_bootstrap_daemon", fail);
  } else {
    ok = m_rpc_server->on_set_bootstrap_daemon(req, res, nullptr) && res.status == "OK";
    if (!ok) tools::fail_msg_writer() << make_error(fail, res.status);
  }
  memwipe(req.password.data(), req.password.size());
  if (!ok) return true;
  tools::success_msg_writer() << "Successfully set bootstrap daemon address to "
                              << (address.empty() ? std::string("none") : address);
  return true;
}

bool t_rpc_command_executor::update(const std::string& command) {
  cryptonote::COMMAND_RPC_UPDATE::request_t req{};
  cryptonote::COMMAND_RPC_UPDATE::response_t res{};
  req.command = command;
  if (!invoke<cryptonote::COMMAND_RPC_UPDATE>(req, res, "Problem fetching info",
                                              &cryptonote::core_rpc_server::on_update))
    return true;
  if (!res.update) {
    tools::msg_writer() << "No update available";
    return true;
  }
  tools::msg_writer() << "Update available: v" << res.version << ": " << res.user_uri << ", hash " << res.hash;
  if (command != "check") {
    if (!res.path.empty())
      tools::msg_writer() << "Update downloaded to: " << res.path;
    else
      tools::msg_writer() << "Update download failed: " << res.status;
  }
  // "check" stops at the announcement, "download" after the download.
  if (command != "check" && command != "download") tools::msg_writer() << "'update' not implemented yet";
  return true;
}

bool t_rpc_command_executor::flush_cache(bool bad_blocks) {
  cryptonote::COMMAND_RPC_FLUSH_CACHE::request_t req{};
  cryptonote::COMMAND_RPC_FLUSH_CACHE::response_t res{};
  req.bad_blocks = bad_blocks;
  invoke<cryptonote::COMMAND_RPC_FLUSH_CACHE>(req, res, "Unsuccessful", &cryptonote::core_rpc_server::on_flush_cache);
  return true;
}

bool t_rpc_command_executor::version() {
  cryptonote::COMMAND_RPC_GET_INFO::request_t req{};
  cryptonote::COMMAND_RPC_GET_INFO::response_t res{};
  if (!invoke<cryptonote::COMMAND_RPC_GET_INFO>(req, res, "Problem fetching info",
                                                &cryptonote::core_rpc_server::on_get_info))
    return true;
  if (res.version.empty() || !cryptonote::rpc::is_version_string_valid(res.version)) {
    tools::fail_msg_writer() << "The daemon software version is not available.";
    return true;
  }
  tools::success_msg_writer() << res.version;
  return true;
}

bool t_rpc_command_executor::rpc_payments() {
  cryptonote::COMMAND_RPC_ACCESS_DATA::request_t req{};
  cryptonote::COMMAND_RPC_ACCESS_DATA::response_t res{};
  if (!invoke<cryptonote::COMMAND_RPC_ACCESS_DATA>(req, res, "Unsuccessful",
                                                   &cryptonote::core_rpc_server::on_rpc_access_data))
    return true;

  const std::int64_t now = unix_now();
  const char* format = "%64s %16s %16s %8s %8s %8s %8s %s";
  tools::msg_writer() << format_text(format, "Client ID", "Balance", "Total mined", "Good", "Stale", "Bad", "Dupes",
                                     "Last update");
  std::uint64_t balance = 0;
  for (const auto& e : res.entries) {
    const std::string last = e.last_update_time == 0
                                 ? std::string("never")
                                 : get_human_time_ago(static_cast<std::int64_t>(e.last_update_time), now);
    tools::msg_writer() << format_text(
        "%64s %16llu %16llu %8llu %8llu %8llu %8llu %s", e.client.c_str(), static_cast<unsigned long long>(e.balance),
        static_cast<unsigned long long>(e.credits_total), static_cast<unsigned long long>(e.nonces_good),
        static_cast<unsigned long long>(e.nonces_stale), static_cast<unsigned long long>(e.nonces_bad),
        static_cast<unsigned long long>(e.nonces_dupe), last.c_str());
    balance += e.balance;
  }
  tools::msg_writer() << res.entries.size() << " clients with a total of " << balance << " credits";
  tools::msg_writer() << "Aggregated client hash rate: " << get_mining_speed(res.hashrate);
  return true;
}

}  // namespace daemonize
