// Operator and outside-miner requests: the built-in miner, miner data,
// proof-of-work hashes, merge-mining tags and the fee estimate.

#include <boost/thread/thread.hpp>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "common/download.h"
#include "common/text_format.h"
#include "common/updates.h"
#include "common/util.h"

#include "crypto/tree-hash.h"
#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/difficulty.h"
#include "cryptonote_basic/merge_mining.h"
#include "cryptonote_basic/tx_extra.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_tracker.h"
#include "rpc/core_rpc_server_helpers.h"
#include "rpc/rpc_wide_value.h"
#include "rpc/tip_reads.h"
#include "tesso/span.h"
#include "tesso/string_tools.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon.rpc"

namespace cryptonote {

using namespace rpc_helpers;
namespace {

constexpr std::size_t max_restricted_aux_pow = 10;

const char* pow_algorithm(std::uint8_t version) {
  if (version >= 12) return "RandomX";
  if (version >= 10) return "CNv4 (Cryptonight variant 4)";
  if (version >= 8) return "CNv2 (Cryptonight variant 2)";
  if (version == 7) return "CNv1 (Cryptonight variant 1)";
  return "Cryptonight";
}

// Warned in the log with the status it sets.
bool refuse(std::string& status, const char* text) {
  status = text;
  MWARNING(text);
  return true;
}

}  // namespace

// ---- the built-in miner -----------------------------------------------------

bool core_rpc_server::on_start_mining(const COMMAND_RPC_START_MINING::request_t& req,
                                      COMMAND_RPC_START_MINING::response_t& res, const connection_context*) {
  RPC_TRACKER(start_mining);
  if (!check_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  address_parse_info info;
  if (!get_account_address_from_str(info, m_core.get_network_type(), req.miner_address))
    return refuse(res.status, "Failed, wrong address");
  if (info.is_subaddress) return refuse(res.status, "Mining to subaddress isn't supported yet");
  std::uint32_t limit = 4 * static_cast<std::uint32_t>(boost::thread::hardware_concurrency());
  if (limit == 0) limit = 257;
  if (req.threads_count > limit) return refuse(res.status, "Failed, too many threads relative to CPU cores.");
  miner& m = m_core.get_miner();
  if (m.is_mining()) {
    res.status = "Already mining";
    return true;
  }
  if (!m.start(info.address, static_cast<std::size_t>(req.threads_count), req.do_background_mining, req.ignore_battery))
    return refuse(res.status, "Failed, mining not started");
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_stop_mining(const COMMAND_RPC_STOP_MINING::request_t&,
                                     COMMAND_RPC_STOP_MINING::response_t& res, const connection_context*) {
  RPC_TRACKER(stop_mining);
  miner& m = m_core.get_miner();
  if (!m.is_mining()) return refuse(res.status, "Mining never started");
  if (!m.stop()) return refuse(res.status, "Failed, mining not stopped");
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_mining_status(const COMMAND_RPC_MINING_STATUS::request_t&,
                                       COMMAND_RPC_MINING_STATUS::response_t& res, const connection_context*) {
  RPC_TRACKER(mining_status);
  const miner& m = m_core.get_miner();
  res.active = m.is_mining();
  res.is_background_mining_enabled = m.get_is_background_mining_enabled();
  std::uint8_t version = 0;
  {
    // The next difficulty and the algorithm of one top; the miner's state is read outside the hold.
    const rpc::chain_snapshot hold(m_core.get_blockchain());
    store_wide_value(to_wide(m_core.get_blockchain().get_difficulty_for_next_block()), res.difficulty,
                     res.wide_difficulty, res.difficulty_top64);
    version = m_core.get_blockchain().get_current_hard_fork_version();
  }
  res.block_target = 60;
  if (res.active) {
    res.speed = m.get_speed();
    res.threads_count = m.get_threads_count();
    res.block_reward = m.get_block_reward();
  }
  if (res.active || res.is_background_mining_enabled)
    res.address = get_account_address_as_str(m_core.get_network_type(), false, m.get_mining_address());
  res.pow_algorithm = pow_algorithm(version);
  if (res.is_background_mining_enabled) {
    res.bg_idle_threshold = m.get_idle_threshold();
    res.bg_min_idle_seconds = static_cast<std::uint8_t>(m.get_min_idle_seconds());
    res.bg_ignore_battery = m.get_ignore_battery();
    res.bg_target = m.get_mining_target();
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_set_log_hash_rate(const COMMAND_RPC_SET_LOG_HASH_RATE::request_t& req,
                                           COMMAND_RPC_SET_LOG_HASH_RATE::response_t& res, const connection_context*) {
  RPC_TRACKER(set_log_hash_rate);
  miner& m = m_core.get_miner();
  if (!m.is_mining()) {
    res.status = "NOT MINING";
    return true;
  }
  m.do_print_hashrate(req.visible);
  res.status = "OK";
  return true;
}

// ---- outside miners ---------------------------------------------------------

bool core_rpc_server::on_getminerdata(const COMMAND_RPC_GETMINERDATA::request_t&,
                                      COMMAND_RPC_GETMINERDATA::response_t& res, tesso::json_rpc::error& error,
                                      const connection_context*) {
  if (!check_core_ready()) return fail(error, -9, "Core is busy");
  crypto::hash prev_id{}, seed_hash{};
  difficulty_type difficulty = 0;
  std::vector<tx_block_template_backlog_entry> backlog;
  if (!m_core.get_miner_data(res.major_version, res.height, prev_id, seed_hash, difficulty, res.median_weight,
                             res.already_generated_coins, backlog)) {
    MERROR("Failed to get miner data");
    return fail(error, -5, "Internal error: failed to get miner data");
  }
  res.tx_backlog.clear();
  res.tx_backlog.reserve(backlog.size());
  for (const tx_block_template_backlog_entry& e : backlog) res.tx_backlog.push_back({hex_of(e.id), e.weight, e.fee});
  res.prev_id = hex_of(prev_id);
  res.seed_hash = hex_of(seed_hash);
  res.difficulty = hex(difficulty);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_calcpow(const COMMAND_RPC_CALCPOW::request_t& req, std::string& res,
                                 tesso::json_rpc::error& error, const connection_context*) {
  RPC_TRACKER(calcpow);
  blobdata blob;
  if (!tesso::from_hex::to_string(blob, req.block_blob)) return fail(error, -6, "Wrong block blob");
  if (!m_core.check_incoming_block_size(blob)) return fail(error, -10, "Block blob size is too big, rejecting block");
  crypto::hash seed{};
  const bool seeded = !req.seed_hash.empty();
  if (seeded && !tesso::from_hex::to_buffer(tesso::as_mut_byte_span(seed), req.seed_hash))
    return fail(error, -1, "Wrong seed hash");
  crypto::hash pow{};
  get_block_longhash(&m_core.get_blockchain(), blob, pow, req.height, req.major_version, seeded ? &seed : nullptr, 0);
  res = hex_of(pow);
  return true;
}

std::uint32_t core_rpc_server::find_aux_nonce(const std::vector<crypto::hash>& ids, std::uint32_t max_nonce,
                                              bool& out_of_range) {
  out_of_range = false;
  const std::uint32_t n = static_cast<std::uint32_t>(ids.size());
  for (std::uint64_t nonce = 0; nonce <= max_nonce; ++nonce) {
    std::vector<std::uint32_t> taken((n + 31) / 32, 0);
    bool collided = false;
    for (const crypto::hash& id : ids) {
      const std::uint32_t slot = get_aux_slot(id, static_cast<std::uint32_t>(nonce), n);
      if (slot >= n) {
        out_of_range = true;
        return 0;
      }
      std::uint32_t& word = taken[slot / 32];
      const std::uint32_t bit = 1u << (slot % 32);
      if (word & bit) {
        collided = true;
        break;
      }
      word |= bit;
    }
    if (!collided) return static_cast<std::uint32_t>(nonce);
  }
  return max_nonce + 1;
}

bool core_rpc_server::on_add_aux_pow(const COMMAND_RPC_ADD_AUX_POW::request_t& req,
                                     COMMAND_RPC_ADD_AUX_POW::response_t& res, tesso::json_rpc::error& error,
                                     const connection_context* ctx) {
  RPC_TRACKER(add_aux_pow);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_ADD_AUX_POW>(invoke_http_mode::JSON_RPC, "add_aux_pow", req, res,
                                                                 r))
    return r;
  const bool restricted = m_restricted && ctx;
  if (restricted && req.aux_pow.size() > max_restricted_aux_pow) return fail(error, -19, "Too many aux pow hashes");
  if (req.aux_pow.empty()) return fail(error, -1, "Empty aux pow hash vector");
  // the depth value carries at most 256 chains
  if (req.aux_pow.size() > MAX_MM_AUX_CHAINS) return fail(error, -1, "Too many aux pow hashes");

  std::vector<crypto::hash> ids, hashes;
  for (const COMMAND_RPC_ADD_AUX_POW::aux_pow_t& a : req.aux_pow) {
    crypto::hash id, h;
    if (!tesso::from_hex::to_buffer(tesso::as_mut_byte_span(id), a.id)) return fail(error, -1, "Invalid aux pow id");
    if (!tesso::from_hex::to_buffer(tesso::as_mut_byte_span(h), a.hash)) return fail(error, -1, "Invalid aux pow hash");
    ids.push_back(id);
    hashes.push_back(h);
  }

  const std::uint32_t max_nonce = restricted ? 16384 : 65535;
  bool out_of_range = false;
  const std::uint32_t nonce = find_aux_nonce(ids, max_nonce, out_of_range);
  if (out_of_range) return fail(error, -5, "Computed slot is out of range");
  if (nonce > max_nonce) return fail(error, -5, "Failed to find a suitable nonce");

  crypto::hash root{};
  crypto::tree_hash(reinterpret_cast<const char(*)[HASH_SIZE]>(hashes.data()), hashes.size(),
                    reinterpret_cast<char*>(&root));
  res.merkle_root = hex_of(root);
  res.merkle_tree_depth = encode_mm_depth(static_cast<std::uint32_t>(hashes.size()), nonce);

  blobdata blob;
  if (!tesso::from_hex::to_string(blob, req.blocktemplate_blob)) return fail(error, -1, "Invalid blocktemplate_blob");
  block b;
  if (!parse_and_validate_block_from_blob(blob, b)) return fail(error, -6, "Wrong blocktemplate_blob");
  if (!remove_field_from_tx_extra(b.miner_tx.extra, typeid(tx_extra_merge_mining_tag)))
    return fail(error, -5, "Error removing existing merkle root");
  if (!add_mm_merkle_root_to_tx_extra(b.miner_tx.extra, root, 0)) return fail(error, -5, "Error adding merkle root");
  b.invalidate_hashes();
  b.miner_tx.invalidate_hashes();
  res.blocktemplate_blob = tesso::to_hex::string(tesso::strspan(block_to_blob(b)));
  res.blockhashing_blob = tesso::to_hex::string(tesso::strspan(get_block_hashing_blob(b)));
  res.aux_pow = req.aux_pow;
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_base_fee_estimate(const COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request_t& req,
                                               COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response_t& res,
                                               tesso::json_rpc::error&, const connection_context* ctx) {
  RPC_TRACKER(get_base_fee_estimate);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_BASE_FEE_ESTIMATE>(invoke_http_mode::JSON_RPC,
                                                                           "get_fee_estimate", req, res, r))
    return r;
  if (!charge_payment(req, res, tracker, ctx, 1)) return true;
  const Blockchain& chain = m_core.get_blockchain();
  if (chain.get_current_hard_fork_version() >= 15) {
    chain.get_dynamic_base_fee_estimate_2021_scaling(req.grace_blocks, res.fees);
    res.fee = res.fees.empty() ? 0 : res.fees.front();
  } else {
    res.fee = chain.get_dynamic_base_fee_estimate(req.grace_blocks);
  }
  res.quantization_mask = 1;
  res.status = "OK";
  return true;
}

// ---- administration --------------------------------------------------------

bool core_rpc_server::on_save_bc(const COMMAND_RPC_SAVE_BC::request_t&, COMMAND_RPC_SAVE_BC::response_t& res,
                                 const connection_context*) {
  RPC_TRACKER(save_bc);
  res.status = m_core.get_blockchain().store_blockchain() ? "OK" : "Error while storing blockchain";
  return true;
}

bool core_rpc_server::on_set_log_level(const COMMAND_RPC_SET_LOG_LEVEL::request_t& req,
                                       COMMAND_RPC_SET_LOG_LEVEL::response_t& res, const connection_context*) {
  RPC_TRACKER(set_log_level);
  if (req.level < 0 || req.level > 4) {
    res.status = "Error: log level not valid";
    return true;
  }
  mlog_set_log_level(req.level);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_set_log_categories(const COMMAND_RPC_SET_LOG_CATEGORIES::request_t& req,
                                            COMMAND_RPC_SET_LOG_CATEGORIES::response_t& res,
                                            const connection_context*) {
  RPC_TRACKER(set_log_categories);
  mlog_set_log(req.categories.c_str());
  res.categories = mlog_get_categories();
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_stop_daemon(const COMMAND_RPC_STOP_DAEMON::request_t&,
                                     COMMAND_RPC_STOP_DAEMON::response_t& res, const connection_context*) {
  RPC_TRACKER(stop_daemon);
  m_p2p.send_stop_signal();
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_prune_blockchain(const COMMAND_RPC_PRUNE_BLOCKCHAIN::request_t& req,
                                          COMMAND_RPC_PRUNE_BLOCKCHAIN::response_t& res, tesso::json_rpc::error& error,
                                          const connection_context*) {
  RPC_TRACKER(prune_blockchain);
  const several_snapshots_allowed change(rpc::answer_of_a_change);
  try {
    if (!(req.check ? m_core.check_blockchain_pruning() : m_core.prune_blockchain(0)))
      return fail(error, -5, req.check ? "Failed to check blockchain pruning" : "Failed to prune blockchain");
    res.pruning_seed = m_core.get_blockchain_pruning_seed();
    res.pruned = res.pruning_seed != 0;
  } catch (const std::exception&) {
    return fail(error, -5, "Failed to prune blockchain");
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_flush_cache(const COMMAND_RPC_FLUSH_CACHE::request_t& req,
                                     COMMAND_RPC_FLUSH_CACHE::response_t& res, tesso::json_rpc::error&,
                                     const connection_context*) {
  RPC_TRACKER(flush_cache);
  if (req.bad_blocks) m_core.flush_invalid_blocks();
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_pop_blocks(const COMMAND_RPC_POP_BLOCKS::request_t& req,
                                    COMMAND_RPC_POP_BLOCKS::response_t& res, const connection_context*) {
  RPC_TRACKER(pop_blocks);
  const several_snapshots_allowed change(rpc::answer_of_a_change);
  const bool ok = m_core.get_blockchain().pop_blocks(req.nblocks);
  res.height = m_core.get_current_blockchain_height();
  res.status = ok ? "OK" : "Cannot remove part of an HTP round";
  return true;
}

bool core_rpc_server::update_file_name_allowed(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

namespace {
// One update download at a time: two requests must not write one file. It
// serialises the file, so no variable carries GUARDED_BY.
tools::mutex update_download_lock;

std::string quoted(const std::string& path) {
  std::string out = "\"";
  for (const char c : path) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  return out + "\"";
}

// The lower-case hex digest of a readable file, or empty.
std::string file_digest(const std::string& path) {
  crypto::hash h;
  if (!tools::sha256sum(path, h)) return {};
  return hex_of(h);
}
}  // namespace

bool core_rpc_server::on_update(const COMMAND_RPC_UPDATE::request_t& req, COMMAND_RPC_UPDATE::response_t& res,
                                const connection_context*) {
  RPC_TRACKER(update);
  static const char* const software = "tarvik";
  static const char* const build_tag = "source";
  static const char* const subdir = "source";

  res.update = false;
  if (m_core.is_offline()) {
    res.status = "Daemon is running offline";
    return true;
  }
  if (req.command != "check" && req.command != "download" && req.command != "update") {
    res.status = "unknown command: '" + req.command + "'";
    return true;
  }
  std::string version, hash;
  if (!tools::check_updates(software, build_tag, version, hash)) {
    res.status = "Error checking for updates";
    return true;
  }
  if (tools::vercmp(version.c_str(), TARVIK_VERSION) <= 0) {
    res.status = "OK";
    return true;
  }
  res.update = true;
  res.version = version;
  res.user_uri = tools::get_update_url(software, subdir, build_tag, version, true);
  res.auto_uri = tools::get_update_url(software, subdir, build_tag, version, false);
  res.hash = hash;
  if (req.command == "check") {
    res.status = "OK";
    return true;
  }

  // Only a plain file name, and only inside the program's folder: the
  // caller never chooses where the node writes.
  std::string name = req.path;
  if (name.empty()) {
    const auto slash = res.auto_uri.rfind('/');
    name = slash == std::string::npos ? std::string(software) + "-update-" + version : res.auto_uri.substr(slash + 1);
  }
  if (!update_file_name_allowed(name)) {
    res.status = "Invalid update path";
    return true;
  }
  const std::string path = tesso::string_tools::get_current_module_folder() + "/" + name;

  const tools::lock_guard lock(update_download_lock);
  if (file_digest(path) == hash) {
    MDEBUG("We already have " << quoted(path) << " with expected hash");
  } else {
    MDEBUG("We don't have that file already, downloading");
    // fetched under a name of its own, checked, then moved into place
    const std::string partial = path + ".part";
    std::remove(partial.c_str());
    if (!tools::download(partial, res.auto_uri)) {
      MERROR("Failed to download " << res.auto_uri);
      std::remove(partial.c_str());
      res.status = "Failed to download the update";
      return true;
    }
    const std::string digest = file_digest(partial);
    if (digest.empty()) {
      MERROR("Failed to hash " << quoted(partial));
      std::remove(partial.c_str());
      res.status = "Failed to hash the update";
      return true;
    }
    if (digest != hash) {
      MERROR("Download from " << res.auto_uri << " does not match the expected hash");
      std::remove(partial.c_str());
      res.status = "Downloaded update does not match the expected hash";
      return true;
    }
    if (tools::replace_file(partial, path)) {
      std::remove(partial.c_str());
      res.status = "Failed to store the update";
      return true;
    }
    MINFO("New version downloaded to " << quoted(path));
  }
  res.path = path;
  res.status = req.command == "download" ? "OK" : "'update' not implemented yet";
  return true;
}

// ---- alternative chains -----------------------------------------------------

bool core_rpc_server::on_get_alternate_chains(const COMMAND_RPC_GET_ALTERNATE_CHAINS::request_t&,
                                              COMMAND_RPC_GET_ALTERNATE_CHAINS::response_t& res,
                                              tesso::json_rpc::error&, const connection_context*) {
  RPC_TRACKER(get_alternate_chains);
  try {
    // The alternative blocks and their main-chain parents from one snapshot:
    // a pop between them would take a parent away.
    BlockchainDB& db = m_core.get_blockchain().get_db();
    db_rtxn_guard rtxn(&db);
    const auto chains = m_core.get_blockchain().get_alternative_chains();
    for (const auto& [tip, ids] : chains) {
      res.chains.emplace_back();
      COMMAND_RPC_GET_ALTERNATE_CHAINS::chain_info& info = res.chains.back();
      info.block_hash = hex_of(get_block_hash(tip.block));
      info.height = tip.height;
      info.length = ids.size();
      store_wide_value(to_wide(tip.cumulative_difficulty), info.difficulty, info.wide_difficulty,
                       info.difficulty_top64);
      info.block_hashes.reserve(ids.size());
      for (const crypto::hash& id : ids) info.block_hashes.push_back(hex_of(id));
      if (tip.height < info.length) {
        res.status = "Error finding alternate chain attachment point";
        return true;
      }
      block parent;
      try {
        parent = db.get_block_from_height(tip.height - info.length);
      } catch (const std::exception&) {
        res.status = "Error finding alternate chain attachment point";
        return true;
      }
      info.main_chain_parent_block = hex_of(get_block_hash(parent));
    }
  } catch (...) {
    res.status = "Error retrieving alternate chains";
    return true;
  }
  res.status = "OK";
  return true;
}

}  // namespace cryptonote
