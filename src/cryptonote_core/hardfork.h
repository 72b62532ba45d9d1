#pragma once
// The fork table: which major version a block must carry, the rolling window
// of block votes, and the per-height versions recorded in the chain store.

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

#include "blockchain_db/hard_fork_votes.h"
#include "common/thread_annotations.h"

namespace cryptonote {

class BlockchainDB;
class block;

struct fork_entry {
  std::uint8_t version;    // major version blocks carry from this fork on; never 0
  std::uint64_t height;    // first height of the fork
  std::uint8_t threshold;  // percentage of window votes needed to activate it
  std::int64_t time;       // announced Unix time of the fork
};

extern const fork_entry mainnet_hard_forks[];
extern const std::size_t num_mainnet_hard_forks;
extern const fork_entry testnet_hard_forks[];
extern const std::size_t num_testnet_hard_forks;
extern const fork_entry stagenet_hard_forks[];
extern const std::size_t num_stagenet_hard_forks;
extern const std::uint64_t mainnet_hard_fork_version_1_till;
extern const std::uint64_t testnet_hard_fork_version_1_till;
extern const std::uint64_t stagenet_hard_fork_version_1_till;

class HardFork final : public hard_fork_votes {
 public:
  enum fork_state { likely_forked = 0, update_needed = 1, ready = 2 };

  static constexpr std::uint8_t DEFAULT_BASE_VERSION = 1;
  static constexpr std::uint64_t DEFAULT_BASE_VERSION_TILL_HEIGHT = 0;
  static constexpr std::int64_t DEFAULT_LIKELY_FORKED_AFTER = 31557600;  // 365.25 days
  static constexpr std::int64_t DEFAULT_UPDATE_NEEDED_AFTER = 15778800;  // 182.625 days
  static constexpr std::uint64_t DEFAULT_WINDOW_SIZE = 10080;
  static constexpr std::uint8_t DEFAULT_THRESHOLD_PERCENT = 80;

  // Throws std::invalid_argument for a window of 0 or a threshold above 100.
  explicit HardFork(BlockchainDB& db, std::uint8_t base_version = DEFAULT_BASE_VERSION,
                    std::uint64_t base_version_till_height = DEFAULT_BASE_VERSION_TILL_HEIGHT,
                    std::int64_t likely_forked_after = DEFAULT_LIKELY_FORKED_AFTER,
                    std::int64_t update_needed_after = DEFAULT_UPDATE_NEEDED_AFTER,
                    std::uint64_t window_size = DEFAULT_WINDOW_SIZE,
                    std::uint8_t default_threshold_percent = DEFAULT_THRESHOLD_PERCENT);
  HardFork(const HardFork&) = delete;
  HardFork& operator=(const HardFork&) = delete;

  // False (table unchanged) unless version, height and time all rise and the
  // threshold is at most 100.
  bool add_fork(std::uint8_t version, std::uint64_t height, std::uint8_t threshold, std::time_t time);
  bool add_fork(std::uint8_t version, std::uint64_t height, std::time_t time);

  // Rebuilds the window and the fork in force from the chain store.
  void init();

  bool check(const block& b) const;
  bool check_for_height(const block& b, std::uint64_t height) const;

  // Records an appended block; false (nothing recorded) when its versions do not fit.
  bool add(const block& b, std::uint64_t height);
  bool add(std::uint8_t block_version, std::uint8_t vote, std::uint64_t height);
  // The store's report of a block it wrote; a block that does not fit is not recorded.
  void block_stored(const block& b, std::uint64_t height) override { add(b, height); }

  bool reorganize_from_block_height(std::uint64_t height);
  bool reorganize_from_chain_height(std::uint64_t chain_height);
  bool rescan_from_block_height(std::uint64_t height);
  bool rescan_from_chain_height(std::uint64_t chain_height);

  // Called after the store has removed the n top blocks; throws for n == 0.
  void on_block_popped(std::uint64_t n);

  fork_state get_state(std::time_t now) const;
  fork_state get_state() const;

  // 255 above the chain height.
  std::uint8_t get(std::uint64_t height) const;
  std::uint8_t get_current_version() const;
  std::uint8_t get_ideal_version() const;
  std::uint8_t get_ideal_version(std::uint64_t height) const;
  std::uint8_t get_next_version() const;
  // All bits set when no fork reaches the version.
  std::uint64_t get_earliest_ideal_height_for_version(std::uint8_t version) const;

  bool get_voting_info(std::uint8_t version, std::uint32_t& window, std::uint32_t& votes, std::uint32_t& threshold,
                       std::uint64_t& earliest_height, std::uint8_t& voting) const;

  std::uint64_t get_window_size() const { return window_size; }

 private:
  // The entry at current_fork; the placeholder init would add while the table is empty.
  fork_entry current_entry() const REQUIRES(state_lock);
  std::uint8_t get_effective_version(std::uint8_t vote) const REQUIRES(state_lock);
  int get_voted_fork_index(std::uint64_t height) const REQUIRES(state_lock);
  bool do_check(std::uint8_t block_version, std::uint8_t vote) const REQUIRES(state_lock);
  bool do_check_for_height(std::uint8_t block_version, std::uint8_t vote, std::uint64_t height) const
      REQUIRES(state_lock);
  void push_vote(std::uint8_t vote) REQUIRES(state_lock);
  // Appends the effective votes of the stored blocks [from, to), untrimmed.
  void push_stored_votes(std::uint64_t from, std::uint64_t to) REQUIRES(state_lock);
  // current_fork never moves down through votes.
  void raise_to_voted_fork(std::uint64_t height) REQUIRES(state_lock);
  void clear_votes() REQUIRES(state_lock);

  // Set by the constructor and never changed.
  BlockchainDB& db;
  std::int64_t likely_forked_after;
  std::int64_t update_needed_after;
  std::uint64_t window_size;
  std::uint8_t default_threshold_percent;
  std::uint8_t base_version;

  // Recursive: init and the reorganisation call the rescan and add() with it
  // held, and some reads call others.
  mutable tools::recursive_mutex state_lock;
  std::vector<fork_entry> fork_table GUARDED_BY(state_lock);
  std::deque<std::uint8_t> vote_window GUARDED_BY(state_lock);
  std::array<std::uint32_t, 256> vote_counts GUARDED_BY(state_lock){};
  std::uint32_t current_fork GUARDED_BY(state_lock) = 0;
};

}  // namespace cryptonote
