// ZMQ methods over transactions, outputs, the pool, the miner and the node's
// own settings, and transaction submission. Restricted limits are checked on
// the request before anything is read.

#include <algorithm>
#include <boost/uuid/nil_generator.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/platform/wall_clock.h"
#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "p2p/net_node.h"
#include "rpc/daemon_handler.h"
#include "rpc/message.h"
#include "rpc/tip_reads.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net"

namespace cryptonote {
namespace rpc {
namespace {

constexpr std::size_t max_restricted_txs = 100;
constexpr std::size_t max_restricted_outs = 5000;
constexpr std::size_t max_restricted_key_images = 5000;
constexpr std::chrono::seconds max_restricted_cutoff_age{259200};

void fail(Message& res, std::string text) {
  res.status = Message::STATUS_FAILED;
  res.error_text = std::move(text);
}

}  // namespace

std::string tx_rejection_reasons(const tx_verification_context& tvc) {
  const std::pair<bool, const char*> reasons[] = {
      {tvc.low_mixin, "mixin too low"},
      {tvc.double_spend, "double spend"},
      {tvc.invalid_input, "invalid input"},
      {tvc.invalid_output, "invalid output"},
      {tvc.too_big, "too big"},
      {tvc.overspend, "overspend"},
      {tvc.fee_too_low, "fee too low"},
      {tvc.too_few_outputs, "too few outputs"},
      {tvc.tx_extra_too_big, "tx_extra too long"},
      {tvc.nonzero_unlock_time, "non-zero unlock time"},
  };
  std::string text;
  for (const auto& [set, reason] : reasons) {
    if (!set) continue;
    if (!text.empty()) text += " and ";
    text += reason;
  }
  return text.empty() ? "an unknown issue was found with the transaction" : text;
}

void DaemonHandler::handle(const GetTransactions::Request& req, GetTransactions::Response& res) {
  if (m_restricted && req.tx_hashes.size() > max_restricted_txs)
    return fail(res, "Too many transactions requested in restricted mode");

  // The transactions, their heights and the pool's rows from one snapshot,
  // in which nothing takes a lock: a pop committed in between would take a
  // transaction found on the chain off it before its height is read, or move
  // it between the chain and the pool between the two lookups.
  Blockchain& chain = m_core.get_blockchain();
  BlockchainDB& db = chain.get_db();
  db_rtxn_guard rtxn(&db);
  std::vector<cryptonote::transaction> found;
  std::vector<crypto::hash> missed;
  if (!chain.get_transactions_unlocked(req.tx_hashes, found, missed, false))
    return fail(res, "core::get_transactions() returned false (exception caught there)");

  std::vector<crypto::hash> ids;
  std::vector<bool> in_pool(found.size(), false);
  std::vector<std::uint64_t> heights;
  for (const cryptonote::transaction& tx : found) {
    ids.push_back(get_transaction_hash(tx));
    heights.push_back(db.get_tx_block_height(ids.back()));
  }

  if (!missed.empty()) {
    // Each id once: an id asked for twice is found in the pool once.
    std::vector<crypto::hash> unique;
    for (const crypto::hash& id : missed)
      if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
    std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>> pool;
    tx_memory_pool::read_stored_infos(db, unique, pool, false);  // broadcast ones only
    for (auto& [id, details] : pool) {
      missed.erase(std::find(missed.begin(), missed.end(), id));
      found.push_back(std::move(details.tx));
      ids.push_back(id);
      in_pool.push_back(true);
      heights.push_back(std::numeric_limits<std::uint64_t>::max());
    }
  }

  for (std::size_t i = 0; i < found.size(); ++i)
    res.txs.emplace(ids[i], transaction_info{std::move(found[i]), in_pool[i], heights[i]});
  res.missed_hashes = std::move(missed);
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const GetTxGlobalOutputIndices::Request& req, GetTxGlobalOutputIndices::Response& res) {
  if (!m_core.get_tx_outputs_gindexs(req.tx_hash, res.output_indices))
    return fail(res, "core::get_tx_outputs_gindexs() returned false");
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const GetOutputHistogram::Request& req, GetOutputHistogram::Response& res) {
  if (m_restricted) {
    if (req.amounts.empty())
      return fail(res, "Restricted RPC will not serve histograms on the whole blockchain. Use your own node.");
    const std::chrono::microseconds now{static_cast<std::int64_t>(platform::wall_clock_us()) -
                                        static_cast<std::int64_t>(platform::unix_epoch_in_us_since_1601)};
    const std::chrono::seconds cutoff{static_cast<std::int64_t>(req.recent_cutoff)};
    if (now - cutoff > max_restricted_cutoff_age) return fail(res, "Recent cutoff is too old");
  }
  try {
    const auto histogram =
        m_core.get_blockchain().get_output_histogram(req.amounts, req.unlocked, req.recent_cutoff, 0);
    res.histogram.clear();
    res.histogram.reserve(histogram.size());
    for (const auto& [amount, counts] : histogram) {
      const std::uint64_t total = std::get<0>(counts);
      if (total < req.min_count || (req.max_count > 0 && total > req.max_count)) continue;
      res.histogram.push_back({amount, total, std::get<1>(counts), std::get<2>(counts)});
    }
  } catch (const std::exception& e) {
    return fail(res, e.what());
  }
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const GetOutputKeys::Request& req, GetOutputKeys::Response& res) {
  if (m_restricted && req.outputs.size() > max_restricted_outs) return fail(res, "Too many outs requested");
  try {
    // Every output of the answer in one snapshot under the chain lock, as
    // the HTTP server reads them: a pop between two would fail the later one.
    const chain_snapshot hold(m_core.get_blockchain());
    for (const output_amount_and_index& o : req.outputs) {
      output_key_mask_unlocked k;
      m_core.get_blockchain().get_output_key_mask_unlocked(o.amount, o.index, k.key, k.mask, k.unlocked);
      res.keys.push_back(k);
    }
  } catch (const std::exception& e) {
    return fail(res, e.what());
  }
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const GetOutputDistribution::Request& req, GetOutputDistribution::Response& res) {
  if (m_restricted && (req.amounts.size() != 1 || req.amounts[0] != 0))
    return fail(res, "Restricted RPC can only get output distribution for rct outputs. Use your own node.");
  try {
    // One snapshot for the answer and the cache, as the HTTP server reads it.
    const Blockchain::guard chain_lock(m_core.get_blockchain());
    BlockchainDB& db = m_core.get_blockchain().get_db();
    db_rtxn_guard rtxn(&db);
    res.distributions.reserve(req.amounts.size());
    const std::uint64_t to = req.to_height ? req.to_height : m_core.get_current_blockchain_height() - 1;
    for (const std::uint64_t amount : req.amounts) {
      const auto data = RpcHandler::get_output_distribution(
          [this](std::uint64_t a, std::uint64_t from, std::uint64_t upto, std::uint64_t& start,
                 std::vector<std::uint64_t>& list,
                 std::uint64_t& base) { return m_core.get_output_distribution(a, from, upto, start, list, base); },
          amount, req.from_height, to, [&db](std::uint64_t height) { return db.get_block_hash_from_height(height); },
          req.cumulative, m_core.get_current_blockchain_height());
      if (!data) return fail(res, "Failed to get output distribution");
      res.distributions.push_back({*data, amount, req.cumulative});
    }
  } catch (const std::exception& e) {
    return fail(res, e.what());
  }
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const MiningStatus::Request&, MiningStatus::Response& res) {
  const miner& m = m_core.get_miner();
  res.active = m.is_mining();
  res.is_background_mining_enabled = m.get_is_background_mining_enabled();
  if (res.active) {
    res.speed = m.get_speed();
    res.threads_count = m.get_threads_count();
    res.address = get_account_address_as_str(m_core.get_network_type(), false, m.get_mining_address());
  }
  res.status = Message::STATUS_OK;
  res.error_text.clear();
}

void DaemonHandler::handle(const SaveBC::Request&, SaveBC::Response& res) {
  if (!m_core.get_blockchain().store_blockchain()) return fail(res, "Error storing the blockchain");
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const SetLogLevel::Request& req, SetLogLevel::Response& res) {
  if (static_cast<std::uint8_t>(req.level) > 4) return fail(res, "Error: log level not valid");
  mlog_set_log_level(req.level);
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const GetTransactionPool::Request&, GetTransactionPool::Response& res) {
  if (!m_core.get_pool_for_rpc(res.transactions, res.key_images, !m_restricted)) return fail(res, "");
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const GetRPCVersion::Request&, GetRPCVersion::Response& res) {
  res.version = DAEMON_RPC_VERSION_ZMQ;
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const StartMining::Request& req, StartMining::Response& res) {
  auto refuse = [&res](const char* text) {
    MWARNING(text);
    fail(res, text);
  };
  address_parse_info info;
  if (!get_account_address_from_str(info, m_core.get_network_type(), req.miner_address))
    return refuse("Failed, wrong address");
  if (info.is_subaddress) return refuse("Failed, mining to subaddress isn't supported yet");
  std::uint32_t limit = 4 * std::thread::hardware_concurrency();
  if (limit == 0) limit = 257;
  if (req.threads_count > limit) return refuse("Failed, too many threads relative to CPU cores.");
  if (!m_core.get_miner().start(info.address, static_cast<std::size_t>(req.threads_count), req.do_background_mining,
                                req.ignore_battery))
    return refuse("Failed, mining not started");
  res.status = Message::STATUS_OK;
  res.error_text.clear();
}

void DaemonHandler::handle(const StopMining::Request&, StopMining::Response& res) {
  if (!m_core.get_miner().stop()) {
    MWARNING("Failed, mining not stopped");
    return fail(res, "Failed, mining not stopped");
  }
  res.status = Message::STATUS_OK;
  res.error_text.clear();
}

void DaemonHandler::handle(const KeyImagesSpent::Request& req, KeyImagesSpent::Response& res) {
  if (m_restricted && req.key_images.size() > max_restricted_key_images)
    return fail(res, "Too many key images queried in restricted mode");
  res.spent_status.assign(req.key_images.size(), KeyImagesSpent::UNSPENT);
  // The chain's spent keys and the broadcast pool rows from one snapshot, as
  // the HTTP server reads them.
  BlockchainDB& db = m_core.get_blockchain().get_db();
  db_rtxn_guard rtxn(&db);
  for (std::size_t i = 0; i < req.key_images.size(); ++i)
    if (db.has_key_image(req.key_images[i])) res.spent_status[i] = KeyImagesSpent::SPENT_IN_BLOCKCHAIN;
  std::unordered_set<crypto::key_image> in_pool;
  if (!tx_memory_pool::read_stored_key_images(db, false, in_pool))
    return fail(res, "tx_pool::have_key_images_as_spent() gave vectors of wrong size(s).");
  for (std::size_t i = 0; i < req.key_images.size(); ++i)
    if (res.spent_status[i] == KeyImagesSpent::UNSPENT && in_pool.count(req.key_images[i]))
      res.spent_status[i] = KeyImagesSpent::SPENT_IN_POOL;
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const SendRawTx::Request& req, SendRawTx::Response& res) {
  handleTxBlob(tx_to_blob(req.tx), req.relay, res);
}

void DaemonHandler::handle(const SendRawTxHex::Request& req, SendRawTx::Response& res) {
  std::string blob;
  if (!tesso::from_hex::to_string(blob, req.tx_as_hex)) {
    MERROR("[SendRawTxHex]: Failed to parse tx from hexbuff: " << req.tx_as_hex);
    return fail(res, "Invalid hex");
  }
  handleTxBlob(std::move(blob), req.relay, res);
}

void DaemonHandler::handleTxBlob(std::string&& tx_blob, bool relay, SendRawTx::Response& res) {
  if (!m_core.is_synchronized()) return fail(res, "Not ready to accept transactions; try again later");

  const several_snapshots_allowed change(answer_of_a_change);
  tx_verification_context tvc{};
  if (!m_core.handle_incoming_tx(tx_blob, tvc, relay ? relay_method::local : relay_method::none, false) ||
      tvc.verification_failed) {
    if (tvc.verification_failed)
      MERROR("[SendRawTx]: tx verification failed");
    else
      MERROR("[SendRawTx]: Failed to process tx");
    return fail(res, tx_rejection_reasons(tvc));
  }

  if (tvc.relay == relay_method::none || !relay) {
    MERROR("[SendRawTx]: tx accepted, but not relayed");
    res.relayed = false;
    res.error_text = "Not relayed";
    res.status = Message::STATUS_OK;
    return;
  }

  NOTIFY_NEW_TRANSACTIONS::request r{};
  r.txs.push_back(std::move(tx_blob));
  m_core.get_protocol()->relay_transactions(r, boost::uuids::nil_uuid(), tesso::net_utils::zone::invalid,
                                            relay_method::local);
  res.relayed = true;
  res.status = Message::STATUS_OK;
}

void DaemonHandler::handle(const GetPeerList::Request&, GetPeerList::Response& res) {
  fail(res, "RPC method not yet implemented.");
}

}  // namespace rpc
}  // namespace cryptonote
