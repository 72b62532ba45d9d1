#pragma once
// The node's built-in CPU miner: its options, the block template it mines,
// the worker threads that walk nonces over it, hash-rate accounting and the
// automatic choice of the thread count.
//
// Lock order: m_threads_lock, then one of m_template_lock, m_stop_mutex or
// m_is_background_mining_started_mutex (a stop wakes the background wait
// while it holds the thread lock), never two of those three at once; the
// others (m_pause_lock, m_hash_rates_lock, m_config_file_lock) are taken
// alone, with no other held. start() asks the handler for a template with
// m_threads_lock held, so the handler must not start or stop the miner.

#include <atomic>
#include <boost/logic/tribool.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "chain_types/account_public_address.h"
#include "common/network_type.h"
#include "crypto/hash.h"
#include "tesso/thread_annotations.h"
#include "cryptonote_basic/blobdatatype.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/difficulty.h"
#include "cryptonote_basic/verification_context.h"
#include "tesso/serialization/keyvalue_serialization.h"

namespace boost {
class thread;
namespace program_options {
class options_description;
class variables_map;
}  // namespace program_options
}  // namespace boost

namespace cryptonote {

// Implemented by the node core. No virtual destructor: the miner never owns it.
struct i_miner_handler {
  // True when the node took the block; bvc tells whether it joined the main chain.
  virtual bool handle_block_found(block& b, block_verification_context& bvc) = 0;
  // A template on the current tip that pays `adr` and carries `ex_nonce`; false when none can be built.
  virtual bool get_block_template(block& b, const account_public_address& adr, difficulty_type& diffic,
                                  std::uint64_t& height, std::uint64_t& expected_reward, const blobdata& ex_nonce,
                                  std::uint64_t& seed_height, crypto::hash& seed_hash) = 0;

 protected:
  ~i_miner_handler() = default;
};

// Writes the proof-of-work hash of a block at a height; a null seed lets the
// callee take it from its chain.
using block_hash_function = std::function<bool(const block&, std::uint64_t height, const crypto::hash* seed_hash,
                                               unsigned int threads, crypto::hash& out)>;

struct miner_files;

class miner {
 public:
  struct miner_config {
    std::uint64_t current_extra_message_index = 0;

    KV_FIELDS(miner_config, KV(current_extra_message_index))
  };

  miner(i_miner_handler* handler, const block_hash_function& block_hash);
  ~miner();
  miner(const miner&) = delete;
  miner& operator=(const miner&) = delete;

  static void init_options(boost::program_options::options_description& desc);
  // The files init reads and writes by option, each with how a message names
  // it: the extra messages file and the miner's configuration beside it;
  // none without the option.
  static std::vector<std::pair<std::string, std::string>> option_files(const boost::program_options::variables_map& vm);
  bool init(const boost::program_options::variables_map& vm, network_type nettype);
  // Reads the extra messages file and the configuration beside it as init
  // takes them; the line init would refuse them with, or empty when both
  // serve or none is given.
  static std::string read_files(const boost::program_options::variables_map& vm, miner_files& read);
  // The files the start read with read_files, for the next init to take in
  // place of opening them again by name: what was judged is what is used.
  void use_files(std::shared_ptr<const miner_files> read) { m_given_files = std::move(read); }
  // Why the last init returned false, as one line naming the option and the
  // file; empty after one that succeeded.
  const std::string& init_failure() const { return m_init_failure; }

  bool set_block_template(const block& bl, const difficulty_type& diffic, std::uint64_t height,
                          std::uint64_t block_reward);
  bool on_block_chain_update();
  // Nestable: the workers stop hashing until every pause is resumed.
  void pause();
  void resume();
  bool start(const account_public_address& adr, std::size_t threads_count, bool do_background = false,
             bool ignore_battery = false);
  bool stop();
  void send_stop_signal();
  bool is_mining() const { return !m_stop.load(); }
  std::uint64_t get_speed() const;
  std::uint32_t get_threads_count() const { return m_threads_count; }
  // A copy: start() may change it meanwhile.
  account_public_address get_mining_address() const;
  std::uint64_t get_block_reward() const { return m_block_reward.load(); }
  bool on_idle();
  void on_synchronized();
  void do_print_hashrate(bool do_hr) { m_do_print_hashrate = do_hr; }

  bool get_is_background_mining_enabled() const { return m_is_background_mining_enabled.load(); }
  bool set_is_background_mining_enabled(bool is_background_mining_enabled);
  bool get_ignore_battery() const { return m_ignore_battery.load(); }
  void set_ignore_battery(bool ignore_battery) { m_ignore_battery = ignore_battery; }
  std::uint64_t get_min_idle_seconds() const { return m_min_idle_seconds.load(); }
  bool set_min_idle_seconds(std::uint64_t min_idle_seconds);
  std::uint8_t get_idle_threshold() const { return m_idle_threshold.load(); }
  bool set_idle_threshold(std::uint8_t idle_threshold);
  std::uint8_t get_mining_target() const { return m_mining_target.load(); }
  bool set_mining_target(std::uint8_t mining_target);

  // True on battery, false on mains power, indeterminate when the power state cannot be read.
  static boost::logic::tribool on_battery_power();

  // Searches upward from the block's nonce (0xFFFFFFFF is never tried); true with the winning nonce set.
  static bool find_nonce_for_given_block(const block_hash_function& block_hash, block& bl,
                                         const difficulty_type& diffic, std::uint64_t height,
                                         const crypto::hash* seed_hash = nullptr);

 private:
  friend struct miner_test_access;

  // Runs an action when more than its period has passed since the last run, by the wall clock.
  class interval_timer {
   public:
    explicit interval_timer(std::uint64_t period_us) : m_period(period_us) {}
    template <class F>
    void do_call(F&& action) {
      if (now_us() - m_last_run > m_period) {
        action();
        m_last_run = now_us();
      }
    }

   private:
    static std::uint64_t now_us();
    std::uint64_t m_last_run = 0;
    std::uint64_t m_period;
  };

  bool worker_thread();
  // Starts and stops background mining by the machine's idle time and power
  // source, and tunes the workers' nap towards the processor target.
  bool background_worker_thread();
  bool background_sleep(std::uint64_t milliseconds);  // false when interrupted
  bool background_interrupted();
  void stop_background_controller() REQUIRES(m_threads_lock);
  bool request_block_template();
  void merge_hr();
  void update_autodetection();
  void start_workers() REQUIRES(m_threads_lock);
  // Waits until no worker is in its loop.
  void stop_workers() REQUIRES(m_threads_lock) EXCLUDES(m_stop_mutex);
  bool stop_holding() REQUIRES(m_threads_lock);
  void signal_stop() EXCLUDES(m_stop_mutex, m_is_background_mining_started_mutex);
  void nap(std::uint64_t milliseconds) EXCLUDES(m_stop_mutex);  // ends early when the stop flag is set
  void store_config() EXCLUDES(m_config_file_lock);
  std::uint64_t steady_ns() const;

  // Processor times for background mining, in 100-nanosecond units; false when unreadable.
  static bool get_system_times(std::uint64_t& total_time, std::uint64_t& idle_time);
  static bool get_process_time(std::uint64_t& total_time);
  static std::uint8_t get_percent_of_total(std::uint64_t part, std::uint64_t total);

  // Atomics: the workers poll them in their loop without a lock.
  std::atomic<bool> m_stop{true};
  std::atomic<std::uint32_t> m_template_counter{0};
  std::atomic<std::uint32_t> m_start_nonce{0};
  std::atomic<std::uint32_t> m_thread_index{0};
  std::atomic<std::uint32_t> m_threads_count{0};  // workers read it as their nonce step
  std::atomic<std::uint32_t> m_threads_active{0};
  std::atomic<std::int32_t> m_pause_count{0};
  std::atomic<std::uint64_t> m_last_merge_time{0};
  std::atomic<std::uint64_t> m_hashes{0};
  std::atomic<std::uint64_t> m_total_hashes{0};
  std::atomic<std::uint64_t> m_current_hash_rate{0};
  std::atomic<bool> m_do_print_hashrate{false};
  std::atomic<std::int64_t> m_miner_extra_sleep{400};  // milliseconds
  std::atomic<std::uint64_t> m_block_reward{0};
  // Atomics: set over RPC while the background controller reads them.
  std::atomic<bool> m_is_background_mining_enabled{false};
  std::atomic<bool> m_is_background_mining_started{false};
  std::atomic<bool> m_ignore_battery{false};
  std::atomic<std::uint64_t> m_min_idle_seconds{10};
  std::atomic<std::uint8_t> m_idle_threshold{90};
  std::atomic<std::uint8_t> m_mining_target{40};

  // The template the workers copy when its counter moves.
  mutable tools::recursive_mutex m_template_lock;
  block m_template GUARDED_BY(m_template_lock);
  difficulty_type m_difficulty GUARDED_BY(m_template_lock) = 0;
  std::uint64_t m_height GUARDED_BY(m_template_lock) = 0;
  account_public_address m_mining_address GUARDED_BY(m_template_lock){};

  // Orders a pause or resume with its log line, so that the logged counts
  // follow each other. No field carries GUARDED_BY: the count is atomic, as
  // the workers poll it without a lock.
  tools::recursive_mutex m_pause_lock;

  // Starting and stopping the workers and the background controller.
  tools::recursive_mutex m_threads_lock;
  std::list<std::unique_ptr<boost::thread>> m_threads GUARDED_BY(m_threads_lock);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_autodetect_samples GUARDED_BY(m_threads_lock);
  std::unique_ptr<boost::thread> m_background_mining_thread GUARDED_BY(m_threads_lock);

  tools::recursive_mutex m_hash_rates_lock;
  std::list<std::uint64_t> m_hash_rate_samples GUARDED_BY(m_hash_rates_lock);

  // Set before the threads start: the handler, the hash, init()'s file and
  // messages, the test hooks. m_config's index is advanced atomically.
  i_miner_handler* m_handler;
  block_hash_function m_block_hash_function;
  std::vector<blobdata> m_extra_messages;
  miner_config m_config;
  std::string m_config_folder;
  std::shared_ptr<const miner_files> m_given_files;
  std::string m_init_failure;
  bool m_do_mining = false;
  // Steady-clock nanoseconds; replaceable so that rate arithmetic can be checked.
  std::function<std::uint64_t()> m_steady_clock;
  // What the background controller reads and how it sleeps; replaceable so
  // that its decisions can be checked against chosen samples.
  struct background_sources {
    std::function<bool(std::uint64_t& total_time, std::uint64_t& idle_time)> system_times;
    std::function<bool(std::uint64_t& total_time)> process_time;
    std::function<boost::logic::tribool()> on_battery;
    std::function<bool(std::uint64_t milliseconds)> sleep;  // false when interrupted
  };
  background_sources m_background_sources;

  // The idle thread's own: only on_idle() runs them.
  interval_timer m_template_refresh_timer{5000000};
  interval_timer m_hashrate_merge_timer{2000000};
  interval_timer m_autodetect_timer{1000000};

  // One writer of "miner_conf.json" at a time: it serialises the file, not a
  // field (the index it writes is advanced atomically).
  tools::mutex m_config_file_lock;

  // Pairs with the condition below so that a start or stop between a
  // worker's test of the flag and its wait is not lost. No field carries
  // GUARDED_BY: m_is_background_mining_started is atomic, as the workers and
  // the controller read it in their loops without this lock.
  tools::mutex m_is_background_mining_started_mutex;
  tools::condition_variable m_is_background_mining_started_cond;

  // Naps and the wait of stop() for the workers to leave their loops.
  tools::mutex m_stop_mutex;
  tools::condition_variable m_stop_cond;
  bool m_background_interrupt GUARDED_BY(m_stop_mutex) = false;
};

// The extra messages file and the configuration beside it, as read_files read them.
struct miner_files {
  std::vector<blobdata> messages;
  std::string folder;  // where the configuration is written back
  miner::miner_config config;
};

}  // namespace cryptonote
