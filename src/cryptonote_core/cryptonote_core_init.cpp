// The core's options, the command line it applies itself, and init: the data
// folder, the database with its sync policy, the chain, pool and miner, and
// the operator's notification commands.

#include <boost/filesystem.hpp>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "blockchain_db/lmdb/db_lmdb_peek.h"
#include "common/command_line.h"
#include "common/notify.h"
#include "common/util.h"
#include "common/platform/wall_clock.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "tesso/misc_log_ex.h"
#include "tesso/hex.h"
#include "tesso/syncobj.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "cn"

namespace cryptonote {

const command_line::arg_descriptor<bool> arg_testnet_on = {
    "testnet", "Run on testnet. The wallet must be launched with --testnet flag.", false};
const command_line::arg_descriptor<bool> arg_stagenet_on = {
    "stagenet", "Run on stagenet. The wallet must be launched with --stagenet flag.", false};
const command_line::arg_descriptor<bool> arg_regtest_on = {"regtest", "Run in a regression testing mode.", false};
const command_line::arg_descriptor<bool> arg_keep_fakechain = {
    "keep-fakechain", "Legacy option. The ZELD HTP regtest always retains its database.", false};
const command_line::arg_descriptor<difficulty_type> arg_fixed_difficulty = {"fixed-difficulty",
                                                                            "Fixed difficulty used for testing.", 0};
const command_line::arg_descriptor<std::string, false, true, 3> arg_data_dir = {
    "data-dir",
    "Specify data directory",
    // Looked up when read: finding the default folder creates it, which must
    // not happen while the program's statics are being built.
    "",
    {{&arg_testnet_on, &arg_stagenet_on, &arg_regtest_on}},
    [](std::array<bool, 3> testnet_stagenet_regtest, bool, std::string val) {
      if (val.empty()) val = tools::get_default_data_dir();
      if (testnet_stagenet_regtest[0]) return (std::filesystem::path(val) / "testnet").string();
      if (testnet_stagenet_regtest[1]) return (std::filesystem::path(val) / "stagenet").string();
      if (testnet_stagenet_regtest[2]) return (std::filesystem::path(val) / "fake").string();
      return val;
    }};
const command_line::arg_descriptor<bool> arg_offline = {"offline", "Do not listen for peers, nor connect to any",
                                                        false};
const command_line::arg_descriptor<bool> arg_disable_dns_checkpoints = {"disable-dns-checkpoints",
                                                                        "Do not retrieve checkpoints from DNS", false};
const command_line::arg_descriptor<std::size_t> arg_block_download_max_size = {
    "block-download-max-size", "Set maximum size of block download queue in bytes (0 for default)", 0};
const command_line::arg_descriptor<bool> arg_sync_pruned_blocks = {
    "sync-pruned-blocks", "Allow syncing from nodes with only pruned blocks", false};

namespace {

const command_line::arg_descriptor<bool> arg_test_drop_download = {
    "test-drop-download", "For net tests: in download, discard ALL blocks instead checking/saving them (very fast)",
    false};
const command_line::arg_descriptor<std::uint64_t> arg_test_drop_download_height = {
    "test-drop-download-height", "Like test-drop-download but discards only after around certain height", 0};
const command_line::arg_descriptor<bool> arg_dns_checkpoints = {"enforce-dns-checkpointing",
                                                                "checkpoints from DNS server will be enforced", false};
const command_line::arg_descriptor<std::uint64_t> arg_prep_blocks_threads = {
    "prep-blocks-threads", "Max number of threads to use when preparing block hashes in groups.", 4};
const command_line::arg_descriptor<std::uint64_t> arg_fast_block_sync = {
    "fast-block-sync", "Sync up most of the way by using embedded, known block hashes.", 1};
const command_line::arg_descriptor<std::uint64_t> arg_show_time_stats = {
    "show-time-stats", "Show time-stats when processing blocks/txs and disk synchronization.", 0};
const command_line::arg_descriptor<std::size_t> arg_block_sync_size = {
    "block-sync-size", "How many blocks to sync at once during chain synchronization (0 = adaptive).", 0};
const command_line::arg_descriptor<std::string> arg_check_updates = {
    "check-updates", "Check for new versions of tarvik: [disabled|notify|download|update]", "notify", false,
    [](const std::string& text) {
      return text == "disabled" || text == "notify" || text == "download" || text == "update";
    }};
const command_line::arg_descriptor<bool> arg_fluffy_blocks = {
    "fluffy-blocks", "Relay blocks as fluffy blocks (obsolete, now default)", true};
const command_line::arg_descriptor<int> arg_test_dbg_lock_sleep = {
    "test-dbg-lock-sleep",
    "Sleep time in ms, defaults to 0 (off), used to debug before/after locking mutex. Values 100 to 1000 are good "
    "for tests.",
    0};
const command_line::arg_descriptor<std::uint64_t> arg_max_txpool_weight = {
    "max-txpool-weight", "Set maximum txpool weight in bytes.", 648000000};
const command_line::arg_descriptor<std::string> arg_block_notify = {
    "block-notify", "Run a program for each new block, '%s' will be replaced by the block hash", ""};
const command_line::arg_descriptor<bool> arg_prune_blockchain = {"prune-blockchain", "Prune blockchain", false};
const command_line::arg_descriptor<std::string> arg_reorg_notify = {
    "reorg-notify",
    "Run a program for each reorg, '%s' will be replaced by the split height, '%h' will be replaced by the new "
    "blockchain height, '%n' will be replaced by the number of new blocks in the new chain, and '%d' will be "
    "replaced by the number of blocks discarded from the old chain",
    ""};
const command_line::arg_descriptor<std::string> arg_block_rate_notify = {
    "block-rate-notify",
    "Run a program when the block rate undergoes large fluctuations. This might be a sign of large amounts of hash "
    "rate going on and off the Tarvik network, and thus be of potential interest in predicting attacks. %t will be "
    "replaced by the number of minutes for the observation window, %b by the number of blocks observed within that "
    "window, and %e by the number of blocks that was expected in that window. It is suggested that this "
    "notification is used to automatically increase the number of confirmations required before a payment is acted "
    "upon.",
    ""};
const command_line::arg_descriptor<bool> arg_keep_alt_blocks = {"keep-alt-blocks", "Keep alternative blocks on restart",
                                                                false};

constexpr std::size_t max_block_sync_size = 2048;

// The regression-test fork schedule: staking from height 61.
const std::pair<std::uint8_t, std::uint64_t> regtest_forks[] = {{1, 0}, {16, 1}, {17, 61}, {0, 0}};
const test_options regtest_options = {regtest_forks, 0, 3};

// Runs the block command once per block added to the main chain.
struct hash_notify {
  std::shared_ptr<tools::Notify> notify;

  void operator()(std::uint64_t, tesso::span<const block> blocks) const {
    for (const block& b : blocks) {
      const std::string hash = tesso::to_hex::string(tesso::as_byte_span(get_block_hash(b)));
      notify->notify("%s", hash.c_str(), nullptr);
    }
  }
};

// The main network's genesis block id as 64 hex digits; empty when the
// block cannot be built.
std::string mainnet_genesis_hex() {
  const network_config& config = get_config(MAINNET);
  block genesis;
  if (!generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce)) return {};
  return tesso::to_hex::string(tesso::as_byte_span(get_block_hash(genesis)));
}

// The line a second node gets when another process holds the store file.
std::string held_store_line(const std::string& folder, const std::string& data_dir) {
  // The file may be reached through a link or a mount from another data directory.
  return "Data directory " + data_dir + " is in use by another node, which holds its store file " +
         (std::filesystem::path(folder) / "data.mdb").string() + ": stop it or give another --data-dir.";
}

// Takes the store file's lock; held_store_line when another process holds
// it, else empty. A lock that cannot be taken otherwise is a warning. Taken
// again after the open when there was no file: a new store's open makes it.
std::string lock_store_file(store_file_lock& lock, const std::string& folder, const std::string& data_dir) {
  const store_file_lock::outcome taken = lock.take(folder);
  if (taken == store_file_lock::outcome::held_elsewhere) return held_store_line(folder, data_dir);
  if (taken == store_file_lock::outcome::failed)
    MWARNING("Cannot lock the store file, another node on this store would not be refused: " << lock.error());
  return {};
}

// Whether block 0 of the store at `filename` is this network's genesis block.
// Opened read-only, so a foreign store is never written to.
enum class store_check { matches, cannot_open, foreign };
store_check check_existing_store(const std::string& filename, network_type nettype) {
  std::unique_ptr<BlockchainDB> probe(new_db());
  if (!probe) return store_check::cannot_open;
  // An older store is not opened read-only at all: that open refuses it with
  // fatal lines about a conversion that the writable open then does.
  const bool older = stored_schema_is_older(filename);
  if (!older) probe->open(filename, DB_OPEN_READ_ONLY);
  if (older || !probe->is_open()) {
    // A store of an older schema is refused read-only until the writable
    // open converts it: its block 0 is checked as stored.
    blobdata stored;
    if (!read_stored_first_block(filename, stored)) return store_check::cannot_open;
    if (stored.empty()) return store_check::matches;
    const network_config& config = get_config(nettype);
    block genesis, first;
    if (!generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce) ||
        !parse_and_validate_block_from_blob(stored, first) || get_block_hash(genesis) != get_block_hash(first))
      return store_check::foreign;
    return store_check::matches;
  }
  store_check result = store_check::matches;
  // False when this thread already reads the store: that read serves.
  (void)probe->block_rtxn_start();
  try {
    if (probe->height() != 0) {
      const network_config& config = get_config(nettype);
      block genesis;
      if (!generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce) ||
          get_block_hash(genesis) != probe->get_block_hash_from_height(0))
        result = store_check::foreign;
    }
  } catch (...) {
    probe->block_rtxn_abort();
    throw;
  }
  probe->block_rtxn_stop();
  probe->close();
  return result;
}

// Opens the store in `filename`, its file's lock taken first; empty, or the
// line (logged) that refuses the start, which names the file.
std::string open_store(BlockchainDB& db, const std::string& filename, int flags, store_file_lock& lock,
                       const std::string& data_dir, network_type nettype) {
  const auto refuse = [](const std::string& why) {
    MERROR(why);
    return why;
  };
  const std::string data_file = (std::filesystem::path(filename) / "data.mdb").string();
  try {
    // Before anything reads the store, which a node running on it may be writing.
    if (const std::string held = lock_store_file(lock, filename, data_dir); !held.empty()) return refuse(held);

    std::error_code ec;
    if ((nettype == MAINNET || nettype == FAKECHAIN) && std::filesystem::exists(data_file, ec)) {
      const store_check check = check_existing_store(filename, nettype);
      if (check == store_check::cannot_open)
        return refuse("Could not inspect the existing ZELD test database " + data_file);
      if (check == store_check::foreign)
        return refuse("This data directory does not belong to the configured ZELD HTP network: its store " + data_file +
                      " holds another network's chain");
    }

    db.open(filename, flags);
    // The open logged why: a store of a later or unknown schema.
    if (!db.is_open())
      return refuse("The store in " + filename +
                    " is incompatible with this version of the node: delete it and sync again");
    if (!lock.locked())
      if (const std::string held = lock_store_file(lock, filename, data_dir); !held.empty()) return refuse(held);
  } catch (const DB_EXCEPTION& e) {
    MERROR("Error opening database: " << e.what());
    // The store's own checks name the file; LMDB's errors are given it here.
    const std::string what = e.what();
    return what.find(filename) == std::string::npos ? what + " (the store in " + filename + ")" : what;
  }
  return {};
}

}  // namespace

std::string core::start_refusal(const boost::program_options::variables_map& vm) {
  const std::string data_dir = command_line::get_arg(vm, arg_data_dir);
  const std::unique_ptr<BlockchainDB> db(new_db());
  if (!db) return {};  // init says why
  const std::string folder = (std::filesystem::path(data_dir) / db->get_db_name()).string();
  // A running node's store comes first: its files may be linked here, and that node is the cause to name.
  // Taken and let go at once: init takes it again, and warns of a lock it cannot take.
  store_file_lock probe;
  if (probe.take(folder) == store_file_lock::outcome::held_elsewhere) return held_store_line(folder, data_dir);
  probe.release();
  // The check's own warnings would precede the refusal's line on the console: the log is not open yet.
  const std::string categories = mlog_get_categories();
  mlog_set_categories((categories + ",blockchain.db.lmdb:FATAL").c_str());
  std::string refusal;
  try {
    check_store_folder(folder);
    std::error_code ec;
    const auto data_file = std::filesystem::symlink_status(std::filesystem::path(folder) / "data.mdb", ec);
    if (data_file.type() == std::filesystem::file_type::not_found) check_new_store_room(folder);
  } catch (const DB_EXCEPTION& e) {
    refusal = e.what();
  }
  mlog_set_categories(categories.c_str());
  return refusal;
}

void core::init_options(boost::program_options::options_description& desc) {
  command_line::add_arg(desc, arg_data_dir);
  command_line::add_arg(desc, arg_test_drop_download);
  command_line::add_arg(desc, arg_test_drop_download_height);
  command_line::add_arg(desc, arg_testnet_on);
  command_line::add_arg(desc, arg_stagenet_on);
  command_line::add_arg(desc, arg_regtest_on);
  command_line::add_arg(desc, arg_keep_fakechain);
  command_line::add_arg(desc, arg_fixed_difficulty);
  command_line::add_arg(desc, arg_dns_checkpoints);
  command_line::add_arg(desc, arg_prep_blocks_threads);
  command_line::add_arg(desc, arg_fast_block_sync);
  command_line::add_arg(desc, arg_show_time_stats);
  command_line::add_arg(desc, arg_block_sync_size);
  command_line::add_arg(desc, arg_check_updates);
  command_line::add_arg(desc, arg_fluffy_blocks);
  command_line::add_arg(desc, arg_test_dbg_lock_sleep);
  command_line::add_arg(desc, arg_offline);
  command_line::add_arg(desc, arg_disable_dns_checkpoints);
  command_line::add_arg(desc, arg_block_download_max_size);
  command_line::add_arg(desc, arg_sync_pruned_blocks);
  command_line::add_arg(desc, arg_max_txpool_weight);
  command_line::add_arg(desc, arg_block_notify);
  command_line::add_arg(desc, arg_prune_blockchain);
  command_line::add_arg(desc, arg_reorg_notify);
  command_line::add_arg(desc, arg_block_rate_notify);
  command_line::add_arg(desc, arg_keep_alt_blocks);

  miner::init_options(desc);
  BlockchainDB::init_options(desc);
}

network_type core::get_network_type_from_args(const boost::program_options::variables_map& vm) {
  const bool testnet = command_line::get_arg(vm, arg_testnet_on);
  const bool stagenet = command_line::get_arg(vm, arg_stagenet_on);
  const bool regtest = command_line::get_arg(vm, arg_regtest_on);
  if (int(testnet) + int(stagenet) + int(regtest) > 1)
    throw std::runtime_error("More than one network type argument was specified");
  if (testnet) return TESTNET;
  if (stagenet) return STAGENET;
  if (regtest) return FAKECHAIN;
  return MAINNET;
}

bool core::handle_command_line(const boost::program_options::variables_map& vm) {
  if (m_network_type != FAKECHAIN) m_network_type = get_network_type_from_args(vm);

  m_data_dir = command_line::get_arg(vm, arg_data_dir);

  if (m_network_type == MAINNET) {
    // Built aside and swapped in whole, so a failure leaves the chain's set alone.
    checkpoints chkpts;
    if (!chkpts.init_default_checkpoints(m_network_type)) throw std::runtime_error("Failed to initialize checkpoints");
    const std::string genesis_hex = mainnet_genesis_hex();
    if (genesis_hex.empty() || !chkpts.add_checkpoint(0, genesis_hex))
      throw std::runtime_error("Invalid ZELD genesis checkpoint");
    m_blockchain.set_checkpoints(std::move(chkpts));
    m_checkpoints_file = (std::filesystem::path(m_data_dir) / "checkpoints.json").string();
  }

  set_enforce_dns_checkpoints(command_line::get_arg(vm, arg_dns_checkpoints));
  test_drop_download_height(command_line::get_arg(vm, arg_test_drop_download_height));
  // The node never talks to peers by itself; the offline switch is accepted only.
  m_offline = true;
  (void)command_line::get_arg(vm, arg_disable_dns_checkpoints);
  if (!command_line::is_arg_defaulted(vm, arg_fluffy_blocks))
    MWARNING(arg_fluffy_blocks.name << " is obsolete, it is now default");
  if (command_line::get_arg(vm, arg_test_drop_download)) test_drop_download();
  tesso::debug::g_test_dbg_lock_sleep() = static_cast<unsigned int>(command_line::get_arg(vm, arg_test_dbg_lock_sleep));
  return true;
}

bool core::init(const boost::program_options::variables_map& vm, const test_options* test_options,
                const GetCheckpointsCallback& get_checkpoints, bool allow_dns) {
  m_init_failure.clear();
  const auto refuse = [this](const std::string& why) {
    MERROR(why);
    m_init_failure = why;
    return false;
  };
  m_start_time = static_cast<std::time_t>(platform::wall_clock_seconds());

  const bool regtest = command_line::get_arg(vm, arg_regtest_on);
  if (test_options != nullptr || regtest) m_network_type = FAKECHAIN;

  handle_command_line(vm);

  const bool db_salvage = command_line::get_arg(vm, cryptonote::arg_db_salvage);
  const bool fast_sync = command_line::get_arg(vm, arg_fast_block_sync) != 0;
  const std::uint64_t blocks_threads = command_line::get_arg(vm, arg_prep_blocks_threads);
  const std::string check_updates_string = command_line::get_arg(vm, arg_check_updates);
  const std::size_t max_txpool_weight = command_line::get_arg(vm, arg_max_txpool_weight);
  const bool prune_blockchain = command_line::get_arg(vm, arg_prune_blockchain);
  const bool keep_alt_blocks = command_line::get_arg(vm, arg_keep_alt_blocks);

  std::filesystem::path folder(m_data_dir);
  if (m_network_type == FAKECHAIN && !regtest) folder /= "fake";

  if (!tools::create_directories_if_necessary(folder.string()))
    return refuse("Failed to create directory " + folder.string());

  std::error_code ec;
  if (std::filesystem::exists(folder / "blockchain.bin", ec)) {
    MWARNING("Found old-style blockchain.bin in " << folder.string());
    MWARNING("Tarvik now uses a new format. You can either remove blockchain.bin to start syncing");
    MWARNING("the blockchain anew, or use tarvik-blockchain-export and tarvik-blockchain-import to");
    MWARNING("convert your existing blockchain.bin to the new format. See README.md for instructions.");
    m_init_failure = (folder / "blockchain.bin").string() +
                     " is a chain file of the old format: remove it to sync the chain anew, or convert it with "
                     "tarvik-blockchain-export and tarvik-blockchain-import";
    return false;
  }

  // The miner's files are read before the store is touched: a start they
  // refuse leaves the store as it was.
  if (!m_miner.init(vm, m_network_type)) {
    // The miner logged its cause.
    m_init_failure = m_miner.init_failure().empty() ? "Failed to initialize miner instance" : m_miner.init_failure();
    return false;
  }

  std::unique_ptr<BlockchainDB> db(new_db());
  if (!db) return refuse("Failed to initialize a database");

  folder /= db->get_db_name();
  MGINFO("Loading blockchain from folder " << folder.string() << " ...");
  const std::string filename = folder.string();

  db_sync_options sync;
  if (!get_db_sync_options(vm, sync)) return refuse("Invalid --db-sync-mode");
  if (const std::string refusal = open_store(*db, filename, sync.db_flags | (db_salvage ? DB_OPEN_SALVAGE : 0),
                                             m_store_file_lock, m_data_dir, m_network_type);
      !refusal.empty()) {
    m_init_failure = refusal;
    return false;
  }

  m_blockchain.set_user_options(blocks_threads, sync.sync_on_blocks, sync.sync_threshold, sync.sync_mode, fast_sync);
  // A store that could not be synced takes no more writes: the node stops as its line says, and fails.
  m_blockchain.set_store_failure_handler([this] { graceful_exit(); });

  const auto parse_notify = [&vm](const command_line::arg_descriptor<std::string>& arg,
                                  const char* what) -> std::shared_ptr<tools::Notify> {
    if (command_line::is_arg_defaulted(vm, arg)) return nullptr;
    try {
      return std::make_shared<tools::Notify>(command_line::get_arg(vm, arg).c_str());
    } catch (const std::exception& e) {
      MERROR("Failed to parse " << what << " notify spec: " << e.what());
    }
    return nullptr;
  };
  if (std::shared_ptr<tools::Notify> notify = parse_notify(arg_block_notify, "block"))
    m_blockchain.add_block_notify(hash_notify{std::move(notify)});
  if (std::shared_ptr<tools::Notify> notify = parse_notify(arg_reorg_notify, "reorg"))
    m_blockchain.set_reorg_notify(notify);
  if (std::shared_ptr<tools::Notify> notify = parse_notify(arg_block_rate_notify, "block rate"))
    m_block_rate_notifier = std::move(notify);

  const difficulty_type fixed_difficulty = command_line::get_arg(vm, arg_fixed_difficulty);
  const cryptonote::test_options* chain_options = regtest ? &regtest_options : test_options;
  // The chain manager owns the store from here on, whatever init says.
  if (!m_blockchain.init(std::move(db), m_network_type, m_offline, chain_options, fixed_difficulty, get_checkpoints)) {
    MERROR("Failed to initialize blockchain storage");
    // The chain logged its own line.
    const std::string& damage = m_blockchain.init_failure();
    m_init_failure = damage.empty() ? "Failed to initialize blockchain storage in " + filename
                                    : damage + " (the store in " + filename + ")";
    return false;
  }

  if (!m_tx_pool.init(max_txpool_weight, m_network_type == FAKECHAIN))
    return refuse("Failed to initialize memory pool");
  m_tx_pool.validate(m_blockchain.get_current_hard_fork_version());

  m_blockchain.set_show_time_stats(command_line::get_arg(vm, arg_show_time_stats) != 0);

  m_block_sync_size = command_line::get_arg(vm, arg_block_sync_size);
  if (m_block_sync_size > max_block_sync_size)
    return refuse("Error --block-sync-size cannot be greater than " + std::to_string(max_block_sync_size));

  MGINFO("Loading checkpoints");

  if (check_updates_string == "disabled" || !allow_dns) {
    m_update_mode = update_mode::disabled;
  } else if (check_updates_string == "notify") {
    m_update_mode = update_mode::notify;
  } else if (check_updates_string == "download") {
    m_update_mode = update_mode::download;
  } else if (check_updates_string == "update") {
    m_update_mode = update_mode::update;
  } else {
    return refuse("Invalid argument to --check-updates: " + check_updates_string);
  }

  if (!keep_alt_blocks && !m_blockchain.get_db().is_read_only()) m_blockchain.get_db().drop_alt_blocks();

  if (prune_blockchain) {
    if (m_blockchain.get_db().get_blockchain_pruning_seed() == 0) {
      MGINFO("Pruning blockchain...");
      if (!m_blockchain.prune_blockchain(0)) return refuse("Failed to prune blockchain");
    } else if (!m_blockchain.update_blockchain_pruning()) {
      return refuse("Failed to update blockchain pruning");
    }
  }
  return true;
}

}  // namespace cryptonote
