/*
 * Decides which major version a block must carry, from fixed activation heights combined with
 * votes cast by the blocks of a rolling window. In normal running add() checks a block against the
 * fork in force, records that version for its height, counts the vote and then moves current_fork
 * up for the next height. init and the rescans rebuild this state from stored blocks, the
 * reorganisation also records versions anew, and on_block_popped steps back after removals. init
 * puts a base entry into a table that is still empty, so forks are added first.
 */
#include "cryptonote_core/hardfork.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "blockchain_db/blockchain_db.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "tesso/misc_log_ex.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "hardfork"

namespace cryptonote {

// Rows rise strictly in version, height and time, the order add_fork insists on. A threshold of 0
// asks for no votes, so height alone switches the version: a block at 9999 carries 16 and one at
// 10000 carries 17.
const fork_entry mainnet_hard_forks[] = {
    {1, 0, 0, 1789516800},  // 2026-09-16 00:00:00 UTC
    {16, 1, 0, 1789516801},
    {17, 10000, 0, 1794931200},  // 2026-11-17 16:00:00 UTC
};
const std::size_t num_mainnet_hard_forks = sizeof(mainnet_hard_forks) / sizeof(mainnet_hard_forks[0]);

const fork_entry testnet_hard_forks[] = {
    {1, 0, 0, 1789516800},
    {16, 1, 0, 1789516801},
};
const std::size_t num_testnet_hard_forks = sizeof(testnet_hard_forks) / sizeof(testnet_hard_forks[0]);

const fork_entry stagenet_hard_forks[] = {
    {1, 0, 0, 1789516800},
    {16, 1, 0, 1789516801},
};
const std::size_t num_stagenet_hard_forks = sizeof(stagenet_hard_forks) / sizeof(stagenet_hard_forks[0]);

const std::uint64_t mainnet_hard_fork_version_1_till = 0;
const std::uint64_t testnet_hard_fork_version_1_till = 0;
const std::uint64_t stagenet_hard_fork_version_1_till = 0;

namespace {

// A block votes with its minor version; 0 is read as a vote for version 1.
std::uint8_t block_vote(const block& b) { return b.minor_version == 0 ? 1 : b.minor_version; }

// Ends a read transaction this scope started, also when a store call throws.
class rtxn_scope {
 public:
  explicit rtxn_scope(BlockchainDB& db) : m_db(db), m_started(db.block_rtxn_start()) {}
  // Destructors are noexcept, so an exception escaping from here would terminate the process; a
  // failed stop is logged instead.
  ~rtxn_scope() {
    if (!m_started) return;
    try {
      m_db.block_rtxn_stop();
    } catch (const std::exception& e) {
      MERROR("Failed to end the read transaction of a rescan: " << e.what());
    }
  }
  rtxn_scope(const rtxn_scope&) = delete;
  rtxn_scope& operator=(const rtxn_scope&) = delete;

 private:
  BlockchainDB& m_db;
  bool m_started;
};

// Commits a batch this scope started; gives it up when the scope is left by an exception,
// so a failed rebuild never leaves a write transaction open behind it.
class batch_scope {
 public:
  explicit batch_scope(BlockchainDB& db) : m_db(db), m_started(db.batch_start(0, 0)) {}
  ~batch_scope() {
    if (!m_started) return;
    try {
      m_db.batch_abort();
    } catch (const std::exception& e) {
      MERROR("Failed to abort the batch of a reorganisation: " << e.what());
    }
  }
  void commit() {
    if (!m_started) return;
    // The flag drops before the call, so the destructor does not try to abort a batch whose
    // batch_stop has thrown.
    m_started = false;
    m_db.batch_stop();
  }
  batch_scope(const batch_scope&) = delete;
  batch_scope& operator=(const batch_scope&) = delete;

 private:
  BlockchainDB& m_db;
  bool m_started;
};

}  // namespace

HardFork::HardFork(BlockchainDB& db, std::uint8_t base_version, std::uint64_t base_version_till_height,
                   std::int64_t likely_forked_after, std::int64_t update_needed_after, std::uint64_t window_size,
                   std::uint8_t default_threshold_percent)
    : db(db),
      likely_forked_after(likely_forked_after),
      update_needed_after(update_needed_after),
      window_size(window_size),
      default_threshold_percent(default_threshold_percent),
      base_version(base_version) {
  if (window_size == 0) throw std::invalid_argument("window_size needs to be strictly positive");
  if (default_threshold_percent > 100)
    throw std::invalid_argument("default_threshold_percent needs to be between 0 and 100");
}

// The first entry may have any height and time; later ones are compared with the last row. Equal
// values are refused too, which keeps versions unique and lets lookups walk from the back and stop
// at the first match.
bool HardFork::add_fork(std::uint8_t version, std::uint64_t height, std::uint8_t threshold, std::time_t time) {
  tools::lock_guard lock(state_lock);
  if (version == 0) return false;
  if (!fork_table.empty()) {
    const fork_entry& last = fork_table.back();
    if (version <= last.version || height <= last.height || static_cast<std::int64_t>(time) <= last.time) return false;
  }
  if (threshold > 100) return false;
  fork_table.push_back({version, height, threshold, static_cast<std::int64_t>(time)});
  return true;
}

bool HardFork::add_fork(std::uint8_t version, std::uint64_t height, std::time_t time) {
  return add_fork(version, height, default_threshold_percent, time);
}

fork_entry HardFork::current_entry() const {
  if (fork_table.empty()) return {base_version, 0, 0, 0};
  return fork_table[current_fork];
}

// A vote beyond the newest known fork counts for that fork. With 17 as the last entry a vote of 20
// becomes 17; left at 20 it would land in a counter that no table entry adds up.
std::uint8_t HardFork::get_effective_version(std::uint8_t vote) const {
  if (fork_table.empty()) return vote;
  return std::min(vote, fork_table.back().version);
}

// vote_counts[v] is the number of times v occurs in vote_window, so the two change together here
// and wherever a vote enters or leaves.
void HardFork::clear_votes() {
  vote_window.clear();
  vote_counts.fill(0);
}

void HardFork::push_vote(std::uint8_t vote) {
  vote_window.push_back(vote);
  ++vote_counts[vote];
}

void HardFork::push_stored_votes(std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t h = from; h < to; ++h) push_vote(get_effective_version(block_vote(db.get_block_from_height(h))));
}

void HardFork::raise_to_voted_fork(std::uint64_t height) {
  // Versions are distinct non-zero bytes, so no index passes 254.
  const std::uint8_t voted = static_cast<std::uint8_t>(get_voted_fork_index(height));
  if (voted > current_fork) current_fork = voted;
}

// Walks from the newest fork down, so a vote for 17 supports 16 as well. The first entry with
// enough votes and a reached height wins; if none qualifies, the fork in force stays.
int HardFork::get_voted_fork_index(std::uint64_t height) const {
  std::uint32_t accumulated_votes = 0;
  for (std::size_t n = fork_table.size(); n-- > 0;) {
    const fork_entry& f = fork_table[n];
    accumulated_votes += vote_counts[f.version];
    // Rounds up, over the full window size even while fewer votes are held: 10080 at 80 percent
    // needs 8064 votes, a window of 3 needs (240 + 99) / 100 = 3. A threshold of 0 gives 0.
    const std::uint64_t required = (window_size * f.threshold + 99) / 100;
    if (accumulated_votes >= static_cast<std::uint32_t>(required) && height >= f.height) return static_cast<int>(n);
  }
  return static_cast<int>(current_fork);
}

// The major version must match exactly, while the vote may look ahead: under version 16, major 16
// with vote 17 passes.
bool HardFork::do_check(std::uint8_t block_version, std::uint8_t vote) const {
  const std::uint8_t version = current_entry().version;
  return block_version == version && vote >= version;
}

bool HardFork::do_check_for_height(std::uint8_t block_version, std::uint8_t vote, std::uint64_t height) const {
  const int index = get_voted_fork_index(height);
  const std::uint8_t version = fork_table.empty() ? base_version : fork_table[index].version;
  return block_version == version && vote >= version;
}

bool HardFork::check(const block& b) const {
  tools::lock_guard lock(state_lock);
  return do_check(b.major_version, block_vote(b));
}

bool HardFork::check_for_height(const block& b, std::uint64_t height) const {
  tools::lock_guard lock(state_lock);
  return do_check_for_height(b.major_version, block_vote(b), height);
}

bool HardFork::add(std::uint8_t block_version, std::uint8_t vote, std::uint64_t height) {
  tools::lock_guard lock(state_lock);
  if (!do_check(block_version, vote)) return false;

  // Recorded before the vote is counted, so the height keeps the version the block was checked
  // against and not one that its own vote brings into force.
  db.set_hard_fork_version(height, current_entry().version);

  vote = get_effective_version(vote);
  // Makes room before the push. A loop is needed because a rescan from a low height can load more
  // than window_size votes.
  while (vote_window.size() >= window_size) {
    --vote_counts[vote_window.front()];
    vote_window.pop_front();
  }
  push_vote(vote);

  // Asks about the next block: after height 9999 the mainnet table is consulted for 10000, so 17
  // is in force when that block arrives.
  raise_to_voted_fork(height + 1);
  return true;
}

bool HardFork::add(const block& b, std::uint64_t height) { return add(b.major_version, block_vote(b), height); }

void HardFork::init() {
  tools::lock_guard lock(state_lock);
  if (fork_table.empty()) fork_table.push_back({base_version, 0, 0, 0});

  clear_votes();
  current_fork = 0;

  const std::uint64_t chain_height = db.height();
  // Loads at most one window: with 20000 blocks and a window of 10080 it starts at 9920. On an
  // empty store the rescan returns false and the cleared state above stands.
  rescan_from_block_height(chain_height > window_size ? chain_height - window_size : 0);
  MDEBUG("init done");
}

bool HardFork::rescan_from_block_height(std::uint64_t height) {
  tools::lock_guard lock(state_lock);
  rtxn_scope rtxn(db);
  const std::uint64_t chain_height = db.height();
  if (height >= chain_height) return false;

  clear_votes();
  push_stored_votes(height, chain_height);

  // The top block's recorded version gives the fork to start from, since an activated fork stays
  // in force even if the loaded votes would no longer carry it. The raise below covers a fork that
  // begins at the next height.
  const std::uint8_t top_version = db.get_hard_fork_version(chain_height - 1);
  current_fork = 0;
  while (current_fork + 1 < fork_table.size() && fork_table[current_fork].version != top_version) ++current_fork;

  raise_to_voted_fork(chain_height);
  return true;
}

bool HardFork::rescan_from_chain_height(std::uint64_t chain_height) {
  if (chain_height == 0) return false;
  return rescan_from_block_height(chain_height - 1);
}

bool HardFork::reorganize_from_block_height(std::uint64_t height) {
  // Turns away a bad height before a write batch is opened; it is tested again under the lock, as
  // the chain may have changed in between.
  if (height >= db.height()) return false;
  // The store's batch before the state lock, in the order a stored block takes
  // them (the store's writer calls add() with its transaction open).
  batch_scope batch(db);
  tools::lock_guard lock(state_lock);
  const std::uint64_t chain_height = db.height();
  if (height >= chain_height) return false;

  clear_votes();

  // Votes can only raise current_fork, so a later fork would survive the rebuild unless it is
  // lowered here first.
  const std::uint8_t start_version = height == 0 ? base_version : db.get_hard_fork_version(height);
  while (current_fork > 0 && fork_table[current_fork].version > start_version) --current_fork;

  // Fills the window up to and including height: 20000 with a window of 10080 loads 9921 to 20000.
  // The blocks above it then go through add().
  push_stored_votes(height + 1 > window_size ? height + 1 - window_size : 0, height + 1);
  raise_to_voted_fork(height + 1);

  for (std::uint64_t h = height + 1; h < chain_height; ++h) add(db.get_block_from_height(h), h);

  batch.commit();
  return true;
}

bool HardFork::reorganize_from_chain_height(std::uint64_t chain_height) {
  if (chain_height == 0) return false;
  return reorganize_from_block_height(chain_height - 1);
}

void HardFork::on_block_popped(std::uint64_t nblocks) {
  tools::lock_guard lock(state_lock);
  if (nblocks == 0) {
    MERROR("nblocks must be greater than 0");
    throw std::runtime_error("nblocks must be greater than 0");
  }

  // The blocks are already gone, so this is the lowered height. With 100 left after 3 removals the
  // loop reads the versions recorded at 102, 101 and 100, which must still be in the store.
  const std::uint64_t new_chain_height = db.height();
  for (std::uint64_t h = new_chain_height + nblocks; h-- > new_chain_height;) {
    const std::uint8_t version = db.get_hard_fork_version(h);
    if (!vote_window.empty()) {
      --vote_counts[vote_window.back()];
      vote_window.pop_back();
    }
    vote_window.push_front(version);
    ++vote_counts[version];
  }

  current_fork = 0;
  for (std::size_t n = fork_table.size(); n-- > 1;) {
    if (fork_table[n].height <= new_chain_height) {
      current_fork = static_cast<std::uint32_t>(n);
      break;
    }
  }
}

HardFork::fork_state HardFork::get_state(std::time_t now) const {
  tools::lock_guard lock(state_lock);
  if (fork_table.size() <= 1) return ready;
  const std::int64_t t = fork_table.back().time;
  const std::int64_t n = static_cast<std::int64_t>(now);
  // The later deadline is tested first, as the earlier one would hide it. By default, with a last
  // fork at 1794931200, update_needed starts at 1810710000 and likely_forked at 1826488800.
  if (n >= t + likely_forked_after) return likely_forked;
  if (n >= t + update_needed_after) return update_needed;
  return ready;
}

HardFork::fork_state HardFork::get_state() const { return get_state(std::time(nullptr)); }

std::uint8_t HardFork::get(std::uint64_t height) const {
  tools::lock_guard lock(state_lock);
  const std::uint64_t chain_height = db.height();
  if (height > chain_height) return 255;
  if (height == chain_height) return get_current_version();
  return db.get_hard_fork_version(height);
}

std::uint8_t HardFork::get_current_version() const {
  tools::lock_guard lock(state_lock);
  return current_entry().version;
}

std::uint8_t HardFork::get_ideal_version() const {
  tools::lock_guard lock(state_lock);
  return fork_table.empty() ? base_version : fork_table.back().version;
}

std::uint8_t HardFork::get_ideal_version(std::uint64_t height) const {
  tools::lock_guard lock(state_lock);
  // The first entry is the base of the chain and never consulted.
  for (std::size_t n = fork_table.size(); n-- > 1;)
    if (height >= fork_table[n].height) return fork_table[n].version;
  return base_version;
}

std::uint8_t HardFork::get_next_version() const {
  tools::lock_guard lock(state_lock);
  const std::uint64_t chain_height = db.height();
  // Finds the newest fork whose height is reached and returns the one after it, or the same one at
  // the end of the table: at mainnet height 500 the row for 16 matches and the result is 17.
  for (std::size_t n = fork_table.size(); n-- > 0;) {
    if (fork_table[n].height <= chain_height)
      return n + 1 == fork_table.size() ? fork_table[n].version : fork_table[n + 1].version;
  }
  return base_version;
}

// A version between two rows resolves to the next higher row: on mainnet 2 gives height 1 and 17
// gives 10000.
std::uint64_t HardFork::get_earliest_ideal_height_for_version(std::uint8_t version) const {
  tools::lock_guard lock(state_lock);
  std::uint64_t height = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t n = fork_table.size(); n-- > 0;) {
    if (fork_table[n].version < version) break;
    height = fork_table[n].height;
  }
  return height;
}

bool HardFork::get_voting_info(std::uint8_t version, std::uint32_t& window, std::uint32_t& votes,
                               std::uint32_t& threshold, std::uint64_t& earliest_height, std::uint8_t& voting) const {
  tools::lock_guard lock(state_lock);
  const fork_entry current = current_entry();
  window = static_cast<std::uint32_t>(vote_window.size());
  votes = 0;
  // The counter is wider than a byte because a uint8_t never reaches 256 and the loop would not
  // end.
  for (unsigned v = version; v < vote_counts.size(); ++v) votes += vote_counts[v];
  threshold = (static_cast<std::uint32_t>(current.threshold) * window + 99) / 100;
  earliest_height = get_earliest_ideal_height_for_version(version);
  voting = get_ideal_version();
  return current.version >= version;
}

}  // namespace cryptonote
