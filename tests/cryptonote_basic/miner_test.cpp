#include "cryptonote_basic/miner.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <iomanip>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tesso/base64.h"
#include "common/platform/power_status.h"
#include "common/platform/wall_clock.h"
#include "common/util.h"
#include "crypto/rx-slow-hash.h"
#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "helpers/filled_hash.h"
#include "helpers/hex.h"
#include "tesso/hex.h"
#include "helpers/temp_dir.h"
#include "helpers/wait.h"
#include "logging/log_fixture.h"
#include "helpers/parse_options.h"

namespace cryptonote {

// Reaches the miner's private state and clocks from the tests below.
struct miner_test_access {
  static void set_clock(miner& m, std::function<std::uint64_t()> clock) { m.m_steady_clock = std::move(clock); }
  static void merge_hr(miner& m) { m.merge_hr(); }
  static void update_autodetection(miner& m) { m.update_autodetection(); }
  static void set_mining_flag(miner& m, bool mining) { m.m_stop = !mining; }
  static void add_hashes(miner& m, std::uint64_t n) {
    m.m_hashes += n;
    m.m_total_hashes += n;
  }
  static std::uint64_t last_merge_time(miner& m) { return m.m_last_merge_time; }
  static std::list<std::uint64_t> rate_samples(miner& m) {
    tools::lock_guard lock(m.m_hash_rates_lock);
    return m.m_hash_rate_samples;
  }
  static std::size_t autodetect_steps(miner& m) {
    tools::lock_guard lock(m.m_threads_lock);
    return m.m_autodetect_samples.size();
  }
  static std::size_t thread_handles(miner& m) {
    tools::lock_guard lock(m.m_threads_lock);
    return m.m_threads.size();
  }
  static std::uint32_t threads_active(miner& m) { return m.m_threads_active; }
  static std::uint32_t template_counter(miner& m) { return m.m_template_counter; }
  static bool do_mining(miner& m) { return m.m_do_mining; }
  static std::int64_t extra_sleep(miner& m) { return m.m_miner_extra_sleep; }
  static void set_extra_sleep(miner& m, std::int64_t ms) { m.m_miner_extra_sleep = ms; }
  static const std::vector<blobdata>& extra_messages(miner& m) { return m.m_extra_messages; }
  static std::string config_folder(miner& m) { return m.m_config_folder; }
  static std::uint64_t message_index(miner& m) { return m.m_config.current_extra_message_index; }
  static std::uint8_t percent_of_total(std::uint64_t part, std::uint64_t total) {
    return miner::get_percent_of_total(part, total);
  }
  // Installs a template whose start nonce is chosen instead of drawn; workers copy both under the same lock.
  static void set_template_with_nonce(miner& m, const block& b, difficulty_type diffic, std::uint32_t start_nonce) {
    tools::lock_guard lock(m.m_template_lock);
    m.set_block_template(b, diffic, 77, 0);
    m.m_start_nonce = start_nonce;
  }
  static void set_background_sources(miner& m, std::function<bool(std::uint64_t&, std::uint64_t&)> system_times,
                                     std::function<bool(std::uint64_t&)> process_time,
                                     std::function<boost::logic::tribool()> on_battery,
                                     std::function<bool(std::uint64_t)> sleep) {
    m.m_background_sources.system_times = std::move(system_times);
    m.m_background_sources.process_time = std::move(process_time);
    m.m_background_sources.on_battery = std::move(on_battery);
    m.m_background_sources.sleep = std::move(sleep);
  }
  static bool run_background_controller(miner& m) { return m.background_worker_thread(); }
  static bool real_background_sleep(miner& m, std::uint64_t ms) { return m.background_sleep(ms); }
  static void interrupt_background(miner& m) {
    tools::lock_guard lock(m.m_stop_mutex);
    m.m_background_interrupt = true;
  }
  static bool background_started(miner& m) { return m.m_is_background_mining_started; }
  static bool has_background_thread(miner& m) {
    tools::lock_guard lock(m.m_threads_lock);
    return m.m_background_mining_thread != nullptr;
  }
  static void start_background_mining(miner& m) {
    {
      tools::lock_guard lock(m.m_is_background_mining_started_mutex);
      m.m_is_background_mining_started = true;
    }
    m.m_is_background_mining_started_cond.notify_all();
  }
};

}  // namespace cryptonote

using namespace cryptonote;
using peek = miner_test_access;
namespace po = boost::program_options;

namespace {

using zeld_test::filled_hash;

// The dataset must stay off: marking a mining thread would otherwise allocate it.
const bool rx_dataset_disabled = [] { return setenv("TARVIK_RANDOMX_UMASK", "4", 1) == 0; }();

constexpr auto WAIT = std::chrono::seconds(20);

crypto::public_key key_from_hex(const std::string& hex) { return zeld_test::pod_from_hex<crypto::public_key>(hex); }

// Both keys are the ed25519 base point.
account_public_address base_point_address() {
  const crypto::public_key g = key_from_hex("58" + std::string(62, '6'));
  return {g, g};
}

account_public_address other_address() {
  account_public_address a = base_point_address();
  a.view_public_key = key_from_hex(std::string(64, '0'));
  return a;
}

block make_block(std::uint8_t major_version, std::uint64_t height) {
  block b;
  b.major_version = major_version;
  b.minor_version = major_version;
  b.timestamp = 1700000000;
  b.miner_tx.version = 2;
  b.miner_tx.unlock_time = height + 60;
  b.miner_tx.vin.push_back(txin_gen{height});
  return b;
}

// Records template requests and found blocks; answers with what the test scripts.
class fake_handler : public i_miner_handler {
 public:
  bool handle_block_found(block& b, block_verification_context& bvc) override {
    tools::lock_guard lock(mutex);
    found.push_back(b);
    bvc.m_added_to_main_chain = add_to_main_chain;
    return accept;
  }
  bool get_block_template(block& b, const account_public_address& adr, difficulty_type& diffic, std::uint64_t& height,
                          std::uint64_t& expected_reward, const blobdata& ex_nonce, std::uint64_t& seed_height,
                          crypto::hash& seed_hash) override {
    tools::lock_guard lock(mutex);
    requests.push_back({adr, ex_nonce});
    if (!give_template) return false;
    b = templ;
    diffic = difficulty;
    height = 5;
    expected_reward = 123;
    seed_height = 0;
    seed_hash = crypto::hash{};
    return true;
  }
  std::size_t request_count() {
    tools::lock_guard lock(mutex);
    return requests.size();
  }
  std::size_t found_count() {
    tools::lock_guard lock(mutex);
    return found.size();
  }

  struct request {
    account_public_address address;
    blobdata extra_nonce;
  };
  std::mutex mutex;
  std::vector<request> requests;
  std::vector<block> found;
  bool give_template = false;
  block templ = make_block(11, 5);
  difficulty_type difficulty = 1000;
  bool accept = true;
  bool add_to_main_chain = true;
};

// A block hash function that logs every call and gives an all-zero hash (meeting any
// difficulty) for one chosen nonce and all ones (meeting none above 1) otherwise.
class fake_hasher {
 public:
  struct call {
    std::uint32_t nonce;
    std::thread::id thread;
    std::uint32_t rx_mark;
    unsigned int threads;
    std::uint64_t height;
    bool seed_given;
    std::uint8_t major_version;
    std::chrono::steady_clock::time_point at;
  };

  block_hash_function function() {
    return [this](const block& b, std::uint64_t height, const crypto::hash* seed, unsigned int threads,
                  crypto::hash& out) {
      std::unique_lock<std::mutex> lock(mutex);
      calls.push_back({b.nonce, std::this_thread::get_id(), rx_get_miner_thread(), threads, height, seed != nullptr,
                       b.major_version, std::chrono::steady_clock::now()});
      out = (has_winner && b.nonce == winner) ? filled_hash(0) : filled_hash(0xFF);
      const bool do_throw = throw_on_call;
      cond.notify_all();
      if (do_throw) throw std::runtime_error("hash failed");
      // Keeps the workers from flooding the log while a test waits.
      cond.wait_for(lock, std::chrono::milliseconds(1));
      return true;
    };
  }
  template <class Pred>
  bool wait_for(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, zeld_test::scaled(WAIT), [&] { return pred(calls); });
  }
  std::vector<call> snapshot() {
    tools::lock_guard lock(mutex);
    return calls;
  }
  void set_winner(std::uint32_t nonce) {
    tools::lock_guard lock(mutex);
    has_winner = true;
    winner = nonce;
  }

  std::mutex mutex;
  std::condition_variable cond;
  std::vector<call> calls;
  bool has_winner = false;
  std::uint32_t winner = 0;
  bool throw_on_call = false;
};

// Per worker index, the nonces a thread tried from calls[from] on, starting where it
// tried start + index (earlier calls belong to an older template).
std::map<std::uint32_t, std::vector<std::uint32_t>> sequences(const std::vector<fake_hasher::call>& calls,
                                                              std::size_t from, std::uint32_t start,
                                                              std::uint32_t threads) {
  std::map<std::thread::id, std::uint32_t> index_of;
  std::map<std::uint32_t, std::vector<std::uint32_t>> out;
  for (std::size_t i = from; i < calls.size(); ++i) {
    const auto& c = calls[i];
    auto it = index_of.find(c.thread);
    if (it == index_of.end()) {
      const std::uint32_t offset = c.nonce - start;
      if (offset >= threads) continue;
      it = index_of.emplace(c.thread, offset).first;
    }
    out[it->second].push_back(c.nonce);
  }
  return out;
}

po::variables_map parse(const std::vector<std::string>& args) {
  po::options_description desc;
  miner::init_options(desc);
  return zeld_test::parse_options(desc, args);
}

class Miner : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:TRACE", true);
    ASSERT_TRUE(rx_dataset_disabled);
  }
  bool logged(const std::string& message, el::Level level) {
    tools::lock_guard lock(capture->mutex);
    for (const auto& r : capture->records)
      if (r.message == message && r.level == level) return true;
    return false;
  }
  std::size_t count_logged(const std::string& message) {
    tools::lock_guard lock(capture->mutex);
    std::size_t n = 0;
    for (const auto& r : capture->records) n += r.message == message;
    return n;
  }
  bool only_trace_logged() {
    tools::lock_guard lock(capture->mutex);
    for (const auto& r : capture->records)
      if (r.level != el::Level::Trace) return false;
    return !capture->records.empty();
  }
  // Waits for a condition on the captured records, woken by every new record. The
  // predicate runs without our mutex: the capture calls back while it holds its own.
  template <class Pred>
  bool wait_log(Pred pred) {
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t generation = 0;
    {
      tools::lock_guard guard(capture->mutex);
      capture->onRecord = [&] {
        {
          tools::lock_guard lock(m);
          ++generation;
        }
        cv.notify_all();
      };
    }
    const auto deadline = std::chrono::steady_clock::now() + zeld_test::scaled(WAIT);
    bool ok = false;
    for (;;) {
      std::uint64_t seen;
      {
        tools::lock_guard lock(m);
        seen = generation;
      }
      {
        tools::lock_guard guard(capture->mutex);
        ok = pred(capture->records);
      }
      if (ok) break;
      std::unique_lock<std::mutex> lock(m);
      if (!cv.wait_until(lock, deadline, [&] { return generation != seen; })) break;
    }
    tools::lock_guard guard(capture->mutex);
    capture->onRecord = nullptr;
    return ok;
  }
  bool wait_logged(const std::string& message, std::size_t times = 1) {
    return wait_log([&](const std::vector<CapturedRecord>& records) {
      std::size_t n = 0;
      for (const auto& r : records) n += r.message == message;
      return n >= times;
    });
  }

  // Runs the workers over a template with a chosen start nonce (start() draws its own).
  void start_at(miner& m, std::uint32_t start_nonce, std::size_t threads) {
    peek::set_template_with_nonce(m, make_block(11, 5), 1000, start_nonce);
    ASSERT_TRUE(m.start(base_point_address(), threads));
    peek::set_template_with_nonce(m, make_block(11, 5), 1000, start_nonce);
  }

  fake_handler handler;
  fake_hasher hasher;
};

const std::string standard_text = get_account_address_as_str(MAINNET, false, base_point_address());

}  // namespace

TEST_F(Miner, NewMinerStateAndRangeCheckedSetters) {
  miner m(&handler, hasher.function());
  EXPECT_FALSE(m.is_mining());
  EXPECT_EQ(m.get_speed(), 0u);
  EXPECT_EQ(m.get_threads_count(), 0u);
  EXPECT_EQ(m.get_min_idle_seconds(), 10u);
  EXPECT_EQ(m.get_idle_threshold(), 90);
  EXPECT_EQ(m.get_mining_target(), 40);
  EXPECT_EQ(peek::extra_sleep(m), 400);
  EXPECT_FALSE(m.get_is_background_mining_enabled());

  struct seconds_case {
    std::uint64_t value;
    bool stored;
  };
  for (const seconds_case c : {seconds_case{9, false}, {3601, false}, {10, true}, {3600, true}}) {
    miner fresh(&handler, hasher.function());
    EXPECT_EQ(fresh.set_min_idle_seconds(c.value), c.stored) << c.value;
    EXPECT_EQ(fresh.get_min_idle_seconds(), c.stored ? c.value : 10u) << c.value;
  }
  struct percent_case {
    bool threshold;  // else the mining target
    std::uint8_t value;
    bool stored;
  };
  for (const percent_case c : {percent_case{true, 0, true},
                               {true, 99, true},
                               {true, 100, false},
                               {false, 0, false},
                               {false, 101, false},
                               {false, 1, true},
                               {false, 100, true}}) {
    miner fresh(&handler, hasher.function());
    if (c.threshold) {
      EXPECT_EQ(fresh.set_idle_threshold(c.value), c.stored) << int(c.value);
      EXPECT_EQ(fresh.get_idle_threshold(), c.stored ? c.value : 90) << int(c.value);
    } else {
      EXPECT_EQ(fresh.set_mining_target(c.value), c.stored) << int(c.value);
      EXPECT_EQ(fresh.get_mining_target(), c.stored ? c.value : 40) << int(c.value);
    }
  }
}

TEST(MinerPercent, PercentOfTotalRoundsUp) {
  struct percent_case {
    std::uint64_t part, total;
    int expected;
  };
  for (const percent_case c : {percent_case{1, 3, 34},
                               {0, 77, 0},
                               {77, 77, 100},
                               {5, 0, 0},
                               {0, 0, 0},
                               {1, 1000, 1},
                               {999, 1000, 100},
                               {10000000, 30000000, 34},
                               {300, 1000, 30},  // exact shares stay exact
                               {350, 1000, 35},
                               {~0ull - 1, ~0ull, 100},
                               {7, 3, 100}}) {
    EXPECT_EQ(peek::percent_of_total(c.part, c.total), c.expected) << c.part << "/" << c.total;
  }
}

TEST_F(Miner, OptionsAreRegisteredWithoutDefaults) {
  po::options_description desc;
  miner::init_options(desc);
  std::vector<std::string> names;
  for (const auto& o : desc.options()) names.push_back(o->long_name());
  EXPECT_EQ(names,
            (std::vector<std::string>{"extra-messages-file", "start-mining", "mining-threads", "bg-mining-enable",
                                      "bg-mining-ignore-battery", "bg-mining-min-idle-interval",
                                      "bg-mining-idle-threshold", "bg-mining-miner-target"}));
  const po::variables_map vm = parse({});
  for (const char* valued : {"extra-messages-file", "start-mining", "mining-threads", "bg-mining-min-idle-interval",
                             "bg-mining-idle-threshold", "bg-mining-miner-target"})
    EXPECT_TRUE(vm[valued].empty()) << valued;

  // A second registration keeps the first and says so.
  miner::init_options(desc);
  EXPECT_EQ(desc.options().size(), 8u);
  EXPECT_TRUE(logged("Argument already exists: start-mining", el::Level::Error));

  // Nothing given: init changes nothing.
  miner m(&handler, hasher.function());
  ASSERT_TRUE(m.init(vm, MAINNET));
  EXPECT_FALSE(peek::do_mining(m));
  EXPECT_EQ(m.get_threads_count(), 0u);
  EXPECT_EQ(m.get_idle_threshold(), 90);
}

TEST_F(Miner, StartMiningOptionStartsOnSynchronized) {
  miner m(&handler, hasher.function());
  ASSERT_TRUE(m.init(parse({"--start-mining", standard_text}), MAINNET));
  EXPECT_TRUE(peek::do_mining(m));
  EXPECT_EQ(m.get_threads_count(), 1u);
  EXPECT_EQ(m.get_mining_address(), base_point_address());
  EXPECT_FALSE(m.is_mining());

  m.on_synchronized();
  EXPECT_TRUE(m.is_mining());
  EXPECT_EQ(peek::thread_handles(m), 1u);
  EXPECT_TRUE(logged("Mining has started with 1 threads, good luck!", el::Level::Info));
  ASSERT_EQ(handler.request_count(), 1u);
  EXPECT_EQ(handler.requests[0].address, base_point_address());
  EXPECT_TRUE(m.stop());
  EXPECT_FALSE(m.is_mining());
}

TEST_F(Miner, MiningThreadsZeroAutodetectsAndNeedsStartMining) {
  {
    miner m(&handler, hasher.function());
    ASSERT_TRUE(m.init(parse({"--mining-threads", "3"}), MAINNET));
    EXPECT_FALSE(peek::do_mining(m));
    EXPECT_EQ(m.get_threads_count(), 0u);
  }
  miner m(&handler, hasher.function());
  ASSERT_TRUE(m.init(parse({"--start-mining", standard_text, "--mining-threads", "0"}), MAINNET));
  EXPECT_EQ(m.get_threads_count(), 0u);
  m.on_synchronized();
  EXPECT_TRUE(m.is_mining());
  EXPECT_EQ(m.get_threads_count(), 1u);
  EXPECT_EQ(peek::autodetect_steps(m), 1u);
  EXPECT_TRUE(logged("Mining has started, autodetecting optimal number of threads, good luck!", el::Level::Info));
  m.stop();
  EXPECT_EQ(peek::autodetect_steps(m), 0u);
}

TEST_F(Miner, StartMiningAddressForms) {
  crypto::hash8 payment_id;
  std::memset(&payment_id, 7, sizeof payment_id);
  const std::string integrated = get_account_integrated_address_as_str(MAINNET, base_point_address(), payment_id);
  {
    miner m(&handler, hasher.function());
    ASSERT_TRUE(m.init(parse({"--start-mining", integrated}), MAINNET));
    EXPECT_EQ(m.get_mining_address(), base_point_address());
  }
  for (const std::string& bad :
       {get_account_address_as_str(MAINNET, true, base_point_address()),
        get_account_address_as_str(TESTNET, false, base_point_address()), std::string("not an address")}) {
    miner m(&handler, hasher.function());
    EXPECT_FALSE(m.init(parse({"--start-mining", bad}), MAINNET)) << bad;
    EXPECT_TRUE(
        logged("Target account address " + bad + " has wrong format, starting daemon canceled", el::Level::Error))
        << bad;
    EXPECT_FALSE(peek::do_mining(m));
  }
}

TEST_F(Miner, BackgroundOptions) {
  {
    miner m(&handler, hasher.function());
    ASSERT_TRUE(m.init(parse({"--bg-mining-enable", "--bg-mining-ignore-battery", "--bg-mining-min-idle-interval", "60",
                              "--bg-mining-idle-threshold", "50", "--bg-mining-miner-target", "100"}),
                       MAINNET));
    EXPECT_TRUE(m.get_is_background_mining_enabled());
    EXPECT_TRUE(m.get_ignore_battery());
    EXPECT_EQ(m.get_min_idle_seconds(), 60u);
    EXPECT_EQ(m.get_idle_threshold(), 50);
    EXPECT_EQ(m.get_mining_target(), 100);
  }
  // Out of range, including values that would wrap into 8 bits (300 -> 44), leave the defaults.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--bg-mining-idle-threshold", "100", "--bg-mining-miner-target", "0"},
                                             {"--bg-mining-idle-threshold", "300", "--bg-mining-miner-target", "300"},
                                             {"--bg-mining-idle-threshold", "256", "--bg-mining-miner-target", "257"},
                                             {"--bg-mining-min-idle-interval", "9"}}) {
    miner m(&handler, hasher.function());
    ASSERT_TRUE(m.init(parse(args), MAINNET)) << args[0] << " " << args[1];
    EXPECT_EQ(m.get_idle_threshold(), 90) << args[1];
    EXPECT_EQ(m.get_mining_target(), 40) << args[1];
    EXPECT_EQ(m.get_min_idle_seconds(), 10u) << args[1];
    EXPECT_FALSE(m.get_is_background_mining_enabled());
  }
}

TEST_F(Miner, StartRefusalsChangeNothing) {
  miner m(&handler, hasher.function());
  ASSERT_TRUE(m.start(base_point_address(), 1));
  EXPECT_FALSE(m.start(other_address(), 4));
  EXPECT_TRUE(logged("Starting miner but it's already started", el::Level::Error));
  EXPECT_EQ(m.get_mining_address(), base_point_address());
  EXPECT_EQ(m.get_threads_count(), 1u);

  // A stop signal leaves the handles; only stop() clears them.
  m.send_stop_signal();
  EXPECT_FALSE(m.is_mining());
  EXPECT_FALSE(m.start(other_address(), 2));
  EXPECT_TRUE(logged("Unable to start miner because there are active mining threads", el::Level::Error));
  EXPECT_EQ(m.get_mining_address(), base_point_address());
  EXPECT_EQ(peek::thread_handles(m), 1u);

  EXPECT_TRUE(m.stop());
  EXPECT_EQ(peek::thread_handles(m), 0u);
  EXPECT_EQ(peek::threads_active(m), 0u);
  EXPECT_TRUE(logged("Mining has been stopped, 1 finished", el::Level::Info));
  ASSERT_TRUE(m.start(other_address(), 2, false, true));
  EXPECT_EQ(m.get_mining_address(), other_address());
  EXPECT_EQ(peek::thread_handles(m), 2u);
  EXPECT_TRUE(logged("Ignoring battery", el::Level::Info));
  m.stop();
}

TEST_F(Miner, StopEndsEveryWorkerPromptly) {
  miner m(&handler, hasher.function());
  capture->take();
  EXPECT_TRUE(m.stop());
  EXPECT_TRUE(logged("Not mining - nothing to stop", el::Level::Trace));
  EXPECT_TRUE(only_trace_logged());

  // Workers with background mining enabled but not started block in their wait; stop ends them.
  ASSERT_TRUE(m.start(base_point_address(), 3, true));
  EXPECT_TRUE(m.get_is_background_mining_enabled());
  ASSERT_TRUE(wait_logged("background mining is enabled, but not started, waiting until start triggers", 3));
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(m.stop());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, zeld_test::scaled(std::chrono::seconds(2)));
  EXPECT_FALSE(m.is_mining());
  EXPECT_FALSE(m.get_is_background_mining_enabled());
  EXPECT_EQ(peek::thread_handles(m), 0u);
  EXPECT_EQ(peek::threads_active(m), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(logged("Miner thread was started [" + std::to_string(i) + "]", el::Level::Info));
    EXPECT_TRUE(logged("Miner thread stopped [" + std::to_string(i) + "]", el::Level::Info));
  }
  EXPECT_TRUE(hasher.snapshot().empty());
}

TEST_F(Miner, PausesNestAndAnExtraResumeIsRefused) {
  miner m(&handler, hasher.function());
  miner_test_access::set_mining_flag(m, true);
  capture->take();
  m.pause();
  m.pause();
  m.resume();
  EXPECT_TRUE(logged("miner::pause: 0 -> 1", el::Level::Debug));
  EXPECT_TRUE(logged("miner::pause: 1 -> 2", el::Level::Debug));
  EXPECT_EQ(count_logged("MINING PAUSED"), 1u);
  EXPECT_EQ(count_logged("MINING RESUMED"), 0u);
  m.resume();
  EXPECT_EQ(count_logged("MINING RESUMED"), 1u);
  m.resume();
  EXPECT_TRUE(logged("miner::resume: 0 -> -1", el::Level::Debug));
  EXPECT_TRUE(logged("Unexpected miner::resume() called", el::Level::Error));
  // The counter came back to 0, not below it: one pause pauses again.
  m.pause();
  EXPECT_EQ(count_logged("miner::pause: 0 -> 1"), 2u);
  EXPECT_EQ(count_logged("MINING PAUSED"), 2u);
  m.resume();
  miner_test_access::set_mining_flag(m, false);
}

TEST_F(Miner, BackgroundStartWakesWaitingWorkers) {
  handler.give_template = true;
  miner m(&handler, hasher.function());
  peek::set_extra_sleep(m, 0);
  ASSERT_TRUE(m.start(base_point_address(), 2, true));
  ASSERT_TRUE(wait_logged("background mining is enabled, but not started, waiting until start triggers", 2));
  EXPECT_TRUE(hasher.snapshot().empty());
  peek::start_background_mining(m);
  EXPECT_TRUE(hasher.wait_for([](const std::vector<fake_hasher::call>& calls) {
    std::set<std::thread::id> threads;
    for (const auto& c : calls) threads.insert(c.thread);
    return threads.size() == 2;
  }));
  m.stop();
}

TEST_F(Miner, RefusedTemplateKeepsTheOldOne) {
  miner m(&handler, hasher.function());
  EXPECT_TRUE(m.on_block_chain_update());  // not mining: nothing asked
  EXPECT_EQ(handler.request_count(), 0u);

  handler.give_template = true;
  ASSERT_TRUE(m.start(base_point_address(), 1));
  EXPECT_EQ(peek::template_counter(m), 1u);
  EXPECT_EQ(m.get_block_reward(), 123u);

  handler.give_template = false;
  EXPECT_FALSE(m.on_block_chain_update());
  EXPECT_FALSE(m.on_block_chain_update());
  EXPECT_EQ(count_logged("Failed to get_block_template(), stopping mining"), 2u);
  EXPECT_EQ(peek::template_counter(m), 1u);
  EXPECT_EQ(m.get_block_reward(), 123u);
  EXPECT_TRUE(m.is_mining());
  m.stop();
}

TEST_F(Miner, OnIdleTimers) {
  std::atomic<std::uint64_t> now{1000000000000ull};
  miner m(&handler, hasher.function());
  peek::set_clock(m, [&] { return now.load(); });
  ASSERT_TRUE(m.start(base_point_address(), 0));  // handler refuses: workers stay idle
  ASSERT_EQ(handler.request_count(), 1u);
  ASSERT_EQ(peek::last_merge_time(m), 0u);

  now += 10000000000ull;
  EXPECT_TRUE(m.on_idle());
  EXPECT_EQ(handler.request_count(), 2u);                     // template refresh
  EXPECT_EQ(peek::last_merge_time(m), now.load() / 1000000);  // hash-rate merge
  EXPECT_EQ(m.get_threads_count(), 2u);                       // autodetection step

  const std::uint64_t merged_at = peek::last_merge_time(m);
  const auto first_done = std::chrono::steady_clock::now();
  now += 10000000000ull;
  EXPECT_TRUE(m.on_idle());
  // The timers run on the wall clock; a machine that stalled for a second proves nothing here.
  if (std::chrono::steady_clock::now() - first_done > std::chrono::milliseconds(900)) {
    m.stop();
    GTEST_SKIP() << "stalled between the two calls";
  }
  EXPECT_EQ(handler.request_count(), 2u);
  EXPECT_EQ(peek::last_merge_time(m), merged_at);
  EXPECT_EQ(m.get_threads_count(), 2u);
  m.stop();
}

TEST_F(Miner, MergedHashRates) {
  std::uint64_t now_ms = 5000;
  miner m(&handler, hasher.function());
  peek::set_clock(m, [&] { return now_ms * 1000000; });

  // A first merge only records the time.
  peek::set_mining_flag(m, true);
  peek::add_hashes(m, 70);
  peek::merge_hr(m);
  EXPECT_EQ(peek::last_merge_time(m), 5000u);
  EXPECT_TRUE(peek::rate_samples(m).empty());

  peek::add_hashes(m, 1000);
  now_ms += 1999;
  peek::merge_hr(m);
  EXPECT_EQ(m.get_speed(), 500u);
  EXPECT_EQ(peek::rate_samples(m), std::list<std::uint64_t>{500});

  for (int i = 0; i < 24; ++i) peek::merge_hr(m);
  EXPECT_EQ(peek::rate_samples(m).size(), 19u);

  // Not mining: no rate, but the time is still recorded.
  peek::set_mining_flag(m, false);
  EXPECT_EQ(m.get_speed(), 0u);
  now_ms += 100;
  peek::merge_hr(m);
  EXPECT_EQ(peek::rate_samples(m).size(), 19u);
  EXPECT_EQ(peek::last_merge_time(m), now_ms);
}

TEST_F(Miner, PrintedHashRateIsTheAverage) {
  std::uint64_t now_ms = 1;
  miner m(&handler, hasher.function());
  peek::set_clock(m, [&] { return now_ms * 1000000; });
  peek::set_mining_flag(m, true);
  peek::merge_hr(m);
  m.do_print_hashrate(true);
  std::cout << std::setprecision(2);
  testing::internal::CaptureStdout();
  for (const std::uint64_t rate : {100u, 200u, 300u}) {
    peek::add_hashes(m, rate);
    now_ms += 999;
    peek::merge_hr(m);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "hashrate: 100.0000\nhashrate: 150.0000\nhashrate: 200.0000\n");
  // The stream's own format is restored.
  std::ostringstream probe;
  probe.copyfmt(std::cout);
  probe << 1.23456;
  EXPECT_EQ(probe.str(), "1.2");
  std::cout << std::setprecision(6);
  peek::set_mining_flag(m, false);
}

TEST_F(Miner, AutodetectionSettlesWhenTheGainIsBelowTwoPercent) {
  struct autodetect_case {
    std::vector<std::uint64_t> rates;  // hashes per second of each 10 s step
    std::uint32_t settled_threads;
  };
  for (const autodetect_case& c : {autodetect_case{{100, 101}, 1}, {{100, 150, 152}, 2}, {{0, 100, 101}, 2}}) {
    std::atomic<std::uint64_t> now{77};
    miner m(&handler, hasher.function());
    peek::set_clock(m, [&] { return now.load(); });
    ASSERT_TRUE(m.start(base_point_address(), 0));
    for (std::size_t step = 0; step < c.rates.size(); ++step) {
      EXPECT_EQ(m.get_threads_count(), step + 1);
      EXPECT_EQ(peek::thread_handles(m), step + 1);
      // A step shorter than 10 s decides nothing.
      now += 9999999999ull;
      peek::update_autodetection(m);
      EXPECT_EQ(m.get_threads_count(), step + 1);
      now += 1;
      peek::add_hashes(m, c.rates[step] * 10);
      peek::update_autodetection(m);
    }
    EXPECT_EQ(m.get_threads_count(), c.settled_threads);
    EXPECT_EQ(peek::autodetect_steps(m), 0u);
    EXPECT_EQ(peek::thread_handles(m), c.settled_threads);
    EXPECT_TRUE(m.is_mining());
    EXPECT_TRUE(logged("Optimal number of threads seems to be " + std::to_string(c.settled_threads), el::Level::Info));
    m.stop();
  }
}

TEST_F(Miner, AutodetectionDoesNotUndoAStopSignal) {
  std::atomic<std::uint64_t> now{77};
  miner m(&handler, hasher.function());
  peek::set_clock(m, [&] { return now.load(); });
  ASSERT_TRUE(m.start(base_point_address(), 0));
  m.send_stop_signal();
  now += 20000000000ull;
  peek::update_autodetection(m);
  EXPECT_FALSE(m.is_mining());
  EXPECT_EQ(m.get_threads_count(), 1u);
  m.stop();
}

TEST_F(Miner, WorkersWaitForTheFirstTemplate) {
  miner m(&handler, hasher.function());
  ASSERT_TRUE(m.start(base_point_address(), 1));
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_logged("Block template not set yet", 2));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(900));
  EXPECT_TRUE(logged("Block template not set yet", el::Level::Debug));
  EXPECT_TRUE(hasher.snapshot().empty());
  m.stop();
}

TEST_F(Miner, NoncesInterleaveAndRestartWithEachTemplate) {
  miner m(&handler, hasher.function());
  const std::uint32_t s = 1000;
  start_at(m, s, 4);
  ASSERT_TRUE(hasher.wait_for([&](const auto& calls) {
    const auto seq = sequences(calls, 0, s, 4);
    if (seq.size() != 4) return false;
    for (const auto& entry : seq)
      if (entry.second.size() < 3) return false;
    return true;
  }));
  const auto first = hasher.snapshot();
  for (const auto& entry : sequences(first, 0, s, 4)) {
    const auto& nonces = entry.second;
    for (std::size_t k = 0; k < nonces.size(); ++k)
      EXPECT_EQ(nonces[k], s + entry.first + 4 * k) << entry.first << " " << k;
  }
  for (const auto& c : first) {
    EXPECT_EQ(c.height, 77u);
    EXPECT_FALSE(c.seed_given);
    EXPECT_EQ(c.threads, tools::get_max_concurrency());
  }

  // A new template: every worker starts over at the new start nonce plus its index.
  const std::uint32_t s2 = 5000000;
  const std::size_t before = first.size();
  peek::set_template_with_nonce(m, make_block(11, 6), 1000, s2);
  ASSERT_TRUE(hasher.wait_for([&](const auto& calls) {
    const auto seq = sequences(calls, before, s2, 4);
    if (seq.size() != 4) return false;
    for (const auto& entry : seq)
      if (entry.second.size() < 2) return false;
    return true;
  }));
  m.stop();
  for (const auto& entry : sequences(hasher.snapshot(), before, s2, 4)) {
    const auto& nonces = entry.second;
    for (std::size_t k = 0; k < nonces.size(); ++k) EXPECT_EQ(nonces[k], s2 + entry.first + 4 * k);
  }
}

TEST_F(Miner, NonceWrapsAround) {
  miner m(&handler, hasher.function());
  start_at(m, 0xFFFFFFFE, 1);
  ASSERT_TRUE(hasher.wait_for([](const auto& calls) {
    const auto seq = sequences(calls, 0, 0xFFFFFFFE, 1);
    return !seq.empty() && seq.begin()->second.size() >= 4;
  }));
  m.stop();
  const auto nonces = sequences(hasher.snapshot(), 0, 0xFFFFFFFE, 1).at(0);
  EXPECT_EQ(std::vector<std::uint32_t>(nonces.begin(), nonces.begin() + 4),
            (std::vector<std::uint32_t>{0xFFFFFFFE, 0xFFFFFFFF, 0, 1}));
}

TEST_F(Miner, RandomXMarkFromMajorVersion12) {
  miner m(&handler, hasher.function());
  start_at(m, 0x80000000, 2);
  ASSERT_TRUE(hasher.wait_for([](const auto& calls) { return sequences(calls, 0, 0x80000000, 2).size() == 2; }));
  const std::size_t before = hasher.snapshot().size();
  for (const auto& c : hasher.snapshot()) EXPECT_EQ(c.rx_mark, 0u);

  peek::set_template_with_nonce(m, make_block(12, 6), 1000, 100);
  ASSERT_TRUE(hasher.wait_for([&](const auto& calls) {
    const auto seq = sequences(calls, before, 100, 2);
    return seq.size() == 2 && seq.at(0).size() >= 2 && seq.at(1).size() >= 2;
  }));
  m.stop();
  // Each thread is marked with its index plus one; its first nonce tells the index.
  const auto calls = hasher.snapshot();
  std::map<std::thread::id, std::uint32_t> index_of;
  for (std::size_t i = before; i < calls.size(); ++i)
    if (calls[i].major_version == 12 && !index_of.count(calls[i].thread))
      index_of[calls[i].thread] = calls[i].nonce - 100;
  ASSERT_EQ(index_of.size(), 2u);
  for (std::size_t i = before; i < calls.size(); ++i) {
    if (calls[i].major_version != 12) continue;
    EXPECT_EQ(calls[i].rx_mark, index_of.at(calls[i].thread) + 1) << calls[i].nonce;
  }
}

TEST_F(Miner, WorkerFailureStopsMiningWithoutEndingTheProcess) {
  miner m(&handler, hasher.function());
  hasher.throw_on_call = true;
  peek::set_template_with_nonce(m, make_block(11, 5), 1000, 0);
  ASSERT_TRUE(m.start(base_point_address(), 2));
  ASSERT_TRUE(wait_logged("Miner thread stopped [0]"));
  ASSERT_TRUE(wait_logged("Miner thread stopped [1]"));
  EXPECT_FALSE(m.is_mining());
  EXPECT_TRUE(wait_log([](const std::vector<CapturedRecord>& records) {
    for (const auto& r : records)
      if (r.level == el::Level::Error && r.message.find("failed, stopping mining: hash failed") != std::string::npos)
        return true;
    return false;
  }));
  EXPECT_TRUE(m.stop());
  EXPECT_EQ(peek::thread_handles(m), 0u);
}

TEST_F(Miner, FindNonceForGivenBlock) {
  struct find_case {
    std::uint32_t start_nonce;
    difficulty_type difficulty;
    bool winner;
    std::uint32_t winning_nonce;
    bool found;
    std::size_t calls;
    unsigned int threads;
  };
  const unsigned int all = tools::get_max_concurrency();
  for (const find_case& c :
       {find_case{42, 1, false, 0, true, 1, 0},  // any hash meets difficulty 1
        find_case{42, 100, true, 45, true, 4, 0}, find_case{42, 101, true, 42, true, 1, all},
        find_case{0xFFFFFFFF, 1, false, 0, false, 0, 0}, find_case{0xFFFFFFFC, 2, false, 0, false, 3, 0}}) {
    fake_hasher h;
    if (c.winner) h.set_winner(c.winning_nonce);
    block b = make_block(11, 0);
    b.nonce = c.start_nonce;
    b.set_hash(filled_hash(9));
    const crypto::hash seed = filled_hash(3);
    EXPECT_EQ(miner::find_nonce_for_given_block(h.function(), b, c.difficulty, 0, &seed), c.found) << c.start_nonce;
    const auto calls = h.snapshot();
    ASSERT_EQ(calls.size(), c.calls) << c.start_nonce;
    for (const auto& call : calls) {
      EXPECT_EQ(call.threads, c.threads);
      EXPECT_TRUE(call.seed_given);
    }
    if (c.found) {
      EXPECT_EQ(b.nonce, c.winner ? c.winning_nonce : c.start_nonce);
    }
    EXPECT_FALSE(b.is_hash_valid());
  }
}

class MinerFiles : public Miner {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    zeld_test::write_raw(path, bytes);
    return path;
  }
  bool init_with(const std::string& messages_path) {
    return m.init(parse({"--extra-messages-file", messages_path}), MAINNET);
  }
  std::string b64(const std::string& s) {
    return tesso::string_encoding::base64_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  }

  zeld_test::temp_dir dir;
  miner m{&handler, hasher.function()};
};

TEST_F(MinerFiles, ExtraMessageSlots) {
  struct slots_case {
    std::string file;
    std::vector<std::string> slots;
  };
  const std::string hello = b64("Hello");
  const std::string bytes("\x00\xFF\x0A", 3);
  for (const slots_case& c : {slots_case{hello + "\n\n" + b64("0"), {"Hello", "", ""}},
                              {hello + "\n\n" + b64("0") + "\n", {"Hello", "", "", ""}},
                              {"  " + hello + " \t\r\n" + b64(bytes) + "\r\n", {"Hello", bytes, ""}},
                              {"", {""}},
                              {"SGVs*bG8=\n", {"Hel", ""}}}) {
    miner fresh(&handler, hasher.function());
    write("miner_conf.json", "{}");
    ASSERT_TRUE(fresh.init(parse({"--extra-messages-file", write("messages.txt", c.file)}), MAINNET)) << c.file;
    EXPECT_EQ(peek::extra_messages(fresh), c.slots) << c.file;
    EXPECT_EQ(peek::message_index(fresh), 0u);
    EXPECT_EQ(peek::config_folder(fresh), dir.path().string());
  }
  EXPECT_TRUE(logged("Loaded 3 extra messages, current index 0", el::Level::Info));
}

TEST_F(MinerFiles, ConfigurationIndexForms) {
  struct index_case {
    std::string json;
    bool loads;
    std::uint64_t index;
  };
  const std::string messages = write("messages.txt", b64("a"));
  for (const index_case& c : {index_case{"{}", true, 0},
                              {"{\"current_extra_message_index\": 12}", true, 12},
                              {"{\"current_extra_message_index\": \"7\", \"other\": true}", true, 7},
                              {"{\"current_extra_message_index\": -1}", false, 0},
                              {"{\"current_extra_message_index\": 1.5}", false, 0},
                              {"{\"current_extra_message_index\": true}", false, 0},
                              {"{\"current_extra_message_index\": [1]}", false, 0},
                              {"not json", false, 0}}) {
    miner fresh(&handler, hasher.function());
    write("miner_conf.json", c.json);
    capture->take();
    EXPECT_EQ(fresh.init(parse({"--extra-messages-file", messages}), MAINNET), c.loads) << c.json;
    if (c.loads) {
      EXPECT_EQ(peek::message_index(fresh), c.index) << c.json;
    } else {
      const std::string line = "--extra-messages-file " + messages + ": the miner's configuration " +
                               dir.file("miner_conf.json") + " beside it is not the miner's JSON configuration";
      EXPECT_EQ(fresh.init_failure(), line) << c.json;
      EXPECT_TRUE(logged(line, el::Level::Error)) << c.json;
    }
  }
}

// Each refusal keeps one line naming the option, the file and the fault.
TEST_F(MinerFiles, MissingFilesFailInit) {
  const std::string missing = dir.file("nothing.txt");
  const std::string folder = dir.path().string();
  // Each one byte past the bound, sparse: a messages file, and a configuration beside small messages.
  const std::string big = write("big.txt", "");
  ASSERT_EQ(::truncate(big.c_str(), (1 << 20) + 1), 0);
  boost::filesystem::create_directory(dir.file("beside"));
  const std::string small = write("beside/messages.txt", b64("a"));
  const std::string big_config = write("beside/miner_conf.json", "");
  ASSERT_EQ(::truncate(big_config.c_str(), (1 << 20) + 1), 0);
  const struct {
    std::string path;
    std::string line;
  } rows[] = {
      {missing, "--extra-messages-file " + missing + ": cannot be read: No such file or directory"},
      {folder, "--extra-messages-file " + folder + ": is a folder, not a file"},
      {"/dev/null", "--extra-messages-file /dev/null: is not a regular file"},
      {big, "--extra-messages-file " + big + ": is larger than 1048576 bytes"},
      {small, "--extra-messages-file " + small + ": the miner's configuration " + big_config +
                  " beside it is larger than 1048576 bytes"},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(init_with(row.path));
    EXPECT_EQ(m.init_failure(), row.line);
    EXPECT_TRUE(logged(row.line, el::Level::Error)) << row.line;
  }

  // The configuration is never created at start-up.
  const std::string messages = write("messages.txt", b64("a"));
  EXPECT_FALSE(init_with(messages));
  EXPECT_EQ(m.init_failure(), "--extra-messages-file " + messages + ": the miner's configuration " +
                                  dir.file("miner_conf.json") + " beside it cannot be read: No such file or directory");
  EXPECT_FALSE(boost::filesystem::exists(dir.file("miner_conf.json")));
  // A start that succeeds says no cause.
  write("miner_conf.json", "{}");
  EXPECT_TRUE(init_with(messages));
  EXPECT_EQ(m.init_failure(), "");
}

TEST_F(MinerFiles, BareFileNameMeansTheCurrentFolder) {
  write("messages.txt", b64("Hello"));
  write("miner_conf.json", "{\"current_extra_message_index\": 0}");
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const bool loaded = init_with("messages.txt");
  ASSERT_EQ(chdir(saved), 0);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(peek::config_folder(m), ".");
  EXPECT_EQ(peek::extra_messages(m), std::vector<std::string>{"Hello"});
}

// The start reads the files once; init takes what it read, whatever stands
// at their names since, and reads them itself only when nothing was handed.
TEST_F(MinerFiles, InitTakesTheFilesTheStartRead) {
  const std::string messages = write("messages.txt", b64("judged"));
  write("miner_conf.json", "{\"current_extra_message_index\": 5}");
  const auto vm = parse({"--extra-messages-file", messages});
  auto read = std::make_shared<miner_files>();
  ASSERT_EQ(miner::read_files(vm, *read), "");

  boost::filesystem::remove(dir.file("miner_conf.json"));
  write("messages.txt", b64("swapped"));
  m.use_files(read);
  ASSERT_TRUE(m.init(vm, MAINNET)) << m.init_failure();
  EXPECT_EQ(peek::extra_messages(m), std::vector<std::string>{"judged"});
  EXPECT_EQ(peek::message_index(m), 5u);
  EXPECT_EQ(peek::config_folder(m), dir.path().string());

  // What was handed serves one init; the next reads the names again.
  EXPECT_FALSE(m.init(vm, MAINNET));
  EXPECT_EQ(m.init_failure(), "--extra-messages-file " + messages + ": the miner's configuration " +
                                  dir.file("miner_conf.json") + " beside it cannot be read: No such file or directory");
}

TEST_F(MinerFiles, AcceptedBlockAdvancesAndPersistsTheIndex) {
  write("miner_conf.json", "{\"current_extra_message_index\": 2}");
  ASSERT_TRUE(init_with(write("messages.txt", b64("m0") + "\n" + b64("m1") + "\n" + b64("m2"))));
  handler.give_template = true;
  const std::uint32_t s = 4242;
  hasher.set_winner(s);
  start_at(m, s, 1);
  ASSERT_EQ(handler.requests.at(0).extra_nonce, "m2");
  // The next hash comes after the found block was handled and the file written.
  ASSERT_TRUE(hasher.wait_for([&](const auto& calls) { return sequences(calls, 0, s, 1)[0].size() >= 2; }));
  m.stop();
  EXPECT_EQ(peek::message_index(m), 3u);
  EXPECT_EQ(zeld_test::read_raw(dir.file("miner_conf.json")), "{\r\n  \"current_extra_message_index\": 3\r\n}");
  ASSERT_EQ(handler.found_count(), 1u);
  const block& found = handler.found[0];
  EXPECT_EQ(found.nonce, s);
  EXPECT_TRUE(logged("Found block <" + tesso::to_hex::string(tesso::as_byte_span(get_block_hash(found))) +
                         "> at height 77 for difficulty: 1000",
                     el::Level::Info));

  // Past the last slot templates carry no extra nonce.
  peek::set_mining_flag(m, true);
  EXPECT_TRUE(m.on_block_chain_update());
  peek::set_mining_flag(m, false);
  EXPECT_EQ(handler.requests.back().extra_nonce, "");
}

TEST_F(MinerFiles, RefusedOrAlternativeBlockRestoresTheIndex) {
  struct verdict {
    bool accept;
    bool main_chain;
  };
  const std::string original = "{\"current_extra_message_index\": 1}";
  const std::string messages = write("messages.txt", b64("a") + "\n" + b64("b"));
  for (const verdict v : {verdict{false, false}, verdict{true, false}, verdict{false, true}}) {
    fake_handler judge;
    judge.accept = v.accept;
    judge.add_to_main_chain = v.main_chain;
    fake_hasher h;
    miner fresh(&judge, h.function());
    write("miner_conf.json", original);
    ASSERT_TRUE(fresh.init(parse({"--extra-messages-file", messages}), MAINNET));
    const std::uint32_t s = 10;
    h.set_winner(s);
    start_at(fresh, s, 1);
    ASSERT_TRUE(h.wait_for([&](const auto& calls) { return sequences(calls, 0, s, 1)[0].size() >= 2; }));
    fresh.stop();
    EXPECT_EQ(judge.found_count(), 1u);
    EXPECT_EQ(peek::message_index(fresh), 1u) << v.accept << v.main_chain;
    EXPECT_EQ(zeld_test::read_raw(dir.file("miner_conf.json")), original);
  }
}

TEST_F(Miner, WithoutMessagesFileTheIndexMovesInMemoryOnly) {
  const std::uint32_t s = 77;
  hasher.set_winner(s);
  miner m(&handler, hasher.function());
  start_at(m, s, 1);
  ASSERT_TRUE(hasher.wait_for([&](const auto& calls) { return sequences(calls, 0, s, 1)[0].size() >= 2; }));
  m.stop();
  EXPECT_EQ(peek::message_index(m), 1u);
  EXPECT_EQ(peek::config_folder(m), "");
}

namespace {

// Scripted processor times and power states for the background controller.
// Each sleep returns at once while passes remain; then the controller is
// interrupted, or with `block_when_done` sleeps for real until stop().
class fake_machine {
 public:
  struct times {
    std::uint64_t total, idle;
    bool ok = true;
  };
  struct process {
    std::uint64_t time;
    bool ok = true;
  };

  void install(miner& m) {
    peek::set_background_sources(
        m,
        [this](std::uint64_t& total, std::uint64_t& idle) {
          tools::lock_guard lock(mutex);
          ++system_queries;
          if (system.empty()) return false;
          const times t = system.front();
          system.pop_front();
          if (!t.ok) return false;
          total = t.total;
          idle = t.idle;
          return true;
        },
        [this](std::uint64_t& time) {
          tools::lock_guard lock(mutex);
          if (processes.empty()) return false;
          const process p = processes.front();
          processes.pop_front();
          if (p.ok) time = p.time;
          return p.ok;
        },
        [this] {
          tools::lock_guard lock(mutex);
          ++power_queries;
          if (power.empty()) return boost::logic::tribool(false);
          const boost::logic::tribool on_battery = power.front();
          power.pop_front();
          return on_battery;
        },
        [this, &m](std::uint64_t ms) {
          {
            tools::lock_guard lock(mutex);
            sleeps.push_back(ms);
            if (passes > 0) {
              --passes;
              return true;
            }
          }
          if (block_when_done) return peek::real_background_sleep(m, ms);
          peek::interrupt_background(m);
          return false;
        });
  }

  void reset() {
    tools::lock_guard lock(mutex);
    system.clear();
    processes.clear();
    power.clear();
    sleeps.clear();
    system_queries = power_queries = passes = 0;
    block_when_done = false;
  }

  std::mutex mutex;
  std::deque<times> system;
  std::deque<process> processes;
  std::deque<boost::logic::tribool> power;
  std::vector<std::uint64_t> sleeps;
  int system_queries = 0;
  int power_queries = 0;
  int passes = 0;
  bool block_when_done = false;
};

class BackgroundMining : public Miner {
 protected:
  // A first sample, then one of 95 % idle that starts background mining.
  void script_start(std::uint64_t process_time_after_start = 0) {
    machine.system = {{0, 0}, {1000, 950}};
    machine.processes = {{process_time_after_start}};
    machine.passes = 2;  // the sampling period and the pause after the start
  }
  // One monitoring period of 1000 units after the start.
  void script_period(std::uint64_t total, unsigned idle_percent, unsigned miner_percent, std::uint64_t idle_before,
                     std::uint64_t process_before) {
    machine.system.push_back({total, idle_before + idle_percent * 10});
    machine.processes.push_back({process_before + miner_percent * 10});
    ++machine.passes;
  }

  fake_machine machine;
};

const std::string started_line =
    "cpu is 95% idle, idle threshold is 90%, ac power : 1, background mining started, good luck!";

TEST_F(BackgroundMining, IdleMachineOnMainsStartsIt) {
  miner m(&handler, hasher.function());
  machine.install(m);
  script_start();
  EXPECT_TRUE(peek::run_background_controller(m));
  EXPECT_TRUE(logged(started_line, el::Level::Info));
  EXPECT_TRUE(logged("idle percentage is 95", el::Level::Debug));
  EXPECT_TRUE(peek::background_started(m));
  // Not started: the idle interval; the pause after the start; then the 10 s of a started controller.
  EXPECT_EQ(machine.sleeps, (std::vector<std::uint64_t>{10000, 1000, 10000}));
  EXPECT_TRUE(logged("background miner thread interrupted ", el::Level::Debug));
  EXPECT_EQ(peek::extra_sleep(m), 400);
}

TEST_F(BackgroundMining, MonitoringStopsBelowTheThresholdOrOffMains) {
  const struct {
    unsigned idle, miner;
    boost::logic::tribool on_battery;
    bool keeps_mining;
    const char* line;
  } cases[] = {
      {60, 35, false, true, "idle percentage is 60%, miner percentage is 35%, ac power : 1"},
      {50, 35, false, false,
       "cpu is 50% idle, idle threshold is 90%, ac power : 1, background mining stopping, thanks for your "
       "contribution!"},
      {95, 0, true, false,
       "cpu is 95% idle, idle threshold is 90%, ac power : 0, background mining stopping, thanks for your "
       "contribution!"},
      {95, 0, boost::logic::indeterminate, false,
       "cpu is 95% idle, idle threshold is 90%, ac power : 0, background mining stopping, thanks for your "
       "contribution!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    capture->take();
    miner m(&handler, hasher.function());
    machine.reset();
    machine.install(m);
    script_start();
    script_period(2000, c.idle, c.miner, 950, 0);
    machine.power = {false, c.on_battery};
    EXPECT_TRUE(peek::run_background_controller(m));
    EXPECT_EQ(machine.sleeps[2], 10000u);
    EXPECT_EQ(peek::background_started(m), c.keeps_mining);
    EXPECT_EQ(count_logged(c.line), 1u);
  }
}

TEST_F(BackgroundMining, NapMovesOneMillisecondPerPointTowardsTheTargetWithAFloor) {
  const struct {
    std::int64_t nap;
    std::vector<unsigned> shares;
    std::vector<std::int64_t> naps;
  } cases[] = {{400, {52}, {412}}, {20, {10, 10}, {5, 5}}, {100, {40, 30}, {100, 90}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nap);
    capture->take();
    miner m(&handler, hasher.function());
    peek::set_extra_sleep(m, c.nap);
    machine.reset();
    machine.install(m);
    script_start();
    std::uint64_t total = 1000, idle = 950, process = 0;
    for (const unsigned share : c.shares) {
      total += 1000;
      script_period(total, 100 - share, share, idle, process);
      idle += (100 - share) * 10;
      process += share * 10;
    }
    EXPECT_TRUE(peek::run_background_controller(m));
    EXPECT_TRUE(peek::background_started(m));
    EXPECT_EQ(peek::extra_sleep(m), c.naps.back());
    for (const std::int64_t nap : c.naps)
      EXPECT_TRUE(logged("m_miner_extra_sleep " + std::to_string(nap), el::Level::Debug)) << nap;
  }
}

TEST_F(BackgroundMining, PercentagesRoundUpAndAStillClockCountsZero) {
  {
    miner m(&handler, hasher.function());
    machine.install(m);
    machine.system = {{0, 0}, {3, 1}, {3, 1}};
    machine.passes = 2;
    EXPECT_TRUE(peek::run_background_controller(m));
    EXPECT_TRUE(logged("idle percentage is 34", el::Level::Debug));
    EXPECT_TRUE(logged("idle percentage is 0", el::Level::Debug));
    EXPECT_FALSE(peek::background_started(m));
  }
  capture->take();
  miner m(&handler, hasher.function());
  machine.reset();
  machine.install(m);
  script_start();
  script_period(1000, 0, 0, 950, 0);  // the total did not advance
  EXPECT_TRUE(peek::run_background_controller(m));
  EXPECT_TRUE(logged("idle percentage is 0%, miner percentage is 0%, ac power : 1", el::Level::Debug));
  EXPECT_FALSE(peek::background_started(m));
}

TEST_F(BackgroundMining, IgnoringTheBatteryNeverAsksForThePowerState) {
  miner m(&handler, hasher.function());
  m.set_ignore_battery(true);
  machine.install(m);
  script_start();
  script_period(2000, 60, 35, 950, 0);
  machine.power = {true, true};
  EXPECT_TRUE(peek::run_background_controller(m));
  EXPECT_EQ(machine.power_queries, 0);
  EXPECT_TRUE(logged(started_line, el::Level::Info));
  EXPECT_TRUE(logged("idle percentage is 60%, miner percentage is 35%, ac power : 1", el::Level::Debug));
}

TEST_F(BackgroundMining, OffMainsNothingIsSampledAndTheNextSampleSpansTheWholeTime) {
  miner m(&handler, hasher.function());
  machine.install(m);
  machine.system = {{0, 0}, {3000, 1500}};
  machine.power = {true, boost::logic::indeterminate, false};
  machine.passes = 3;
  EXPECT_TRUE(peek::run_background_controller(m));
  EXPECT_EQ(machine.power_queries, 3);
  EXPECT_EQ(machine.system_queries, 2);
  EXPECT_TRUE(logged("idle percentage is 50", el::Level::Debug));
  EXPECT_EQ(count_logged("get_system_times call failed"), 0u);
}

TEST_F(BackgroundMining, FailedSamples) {
  {
    miner m(&handler, hasher.function());
    machine.install(m);
    machine.system = {{0, 0, false}};
    EXPECT_FALSE(peek::run_background_controller(m));
    EXPECT_TRUE(logged("get_system_times call failed, background mining will NOT work!", el::Level::Error));
    EXPECT_TRUE(machine.sleeps.empty());
  }
  {
    // A failed sample keeps the previous one: the next spans both periods.
    capture->take();
    miner m(&handler, hasher.function());
    machine.reset();
    machine.install(m);
    machine.system = {{0, 0}, {0, 0, false}, {2000, 1900}};
    machine.processes = {{0, false}};
    machine.passes = 3;
    EXPECT_TRUE(peek::run_background_controller(m));
    EXPECT_TRUE(logged("get_system_times call failed", el::Level::Error));
    EXPECT_TRUE(logged("idle percentage is 95", el::Level::Debug));
    // The process time after the start failed: not started after all.
    EXPECT_TRUE(logged("get_process_time call failed!", el::Level::Error));
    EXPECT_FALSE(peek::background_started(m));
  }
  {
    // While started, either failure skips the pass and keeps mining.
    capture->take();
    miner m(&handler, hasher.function());
    machine.reset();
    machine.install(m);
    script_start();
    machine.system.push_back({0, 0, false});
    machine.system.push_back({2000, 1500});
    machine.processes.push_back({0, false});
    machine.passes += 2;
    EXPECT_TRUE(peek::run_background_controller(m));
    EXPECT_TRUE(logged("get_system_times call failed", el::Level::Error));
    EXPECT_TRUE(logged("get_process_time call failed!", el::Level::Error));
    EXPECT_TRUE(peek::background_started(m));
  }
}

TEST_F(BackgroundMining, StartedWorkersNapBeforeEachHashAndTheTunedNapOutlivesAStop) {
  handler.give_template = true;
  miner m(&handler, hasher.function());
  machine.block_when_done = true;
  machine.install(m);
  script_start();
  ASSERT_TRUE(m.start(base_point_address(), 1, true));
  // Measured between the hashes themselves: a waiter woken late under load
  // would shorten the gap it sees.
  ASSERT_TRUE(hasher.wait_for([](const std::vector<fake_hasher::call>& calls) { return calls.size() >= 2; }));
  const auto calls = hasher.snapshot();
  EXPECT_GE(calls[1].at - calls[0].at, std::chrono::milliseconds(380));
  EXPECT_TRUE(logged(started_line, el::Level::Info));

  // stop() interrupts the controller's 10 s sleep.
  peek::set_extra_sleep(m, 412);
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_TRUE(m.stop());
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, zeld_test::scaled(std::chrono::seconds(3)));
  EXPECT_FALSE(peek::has_background_thread(m));
  EXPECT_FALSE(peek::background_started(m));
  EXPECT_EQ(peek::extra_sleep(m), 412);
}

TEST_F(BackgroundMining, StopEndsWorkersWaitingForTheStart) {
  handler.give_template = true;
  miner m(&handler, hasher.function());
  peek::set_extra_sleep(m, 0);
  machine.block_when_done = true;
  machine.install(m);
  machine.system = {{0, 0}, {1000, 100}};  // 10 % idle: no start
  machine.passes = 1;
  ASSERT_TRUE(m.start(base_point_address(), 2, true));
  ASSERT_TRUE(wait_logged("background mining is enabled, but not started, waiting until start triggers", 2));
  ASSERT_TRUE(wait_logged("idle percentage is 10"));
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_TRUE(m.stop());
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, zeld_test::scaled(std::chrono::seconds(3)));
  EXPECT_EQ(peek::threads_active(m), 0u);
  EXPECT_FALSE(peek::has_background_thread(m));
  EXPECT_TRUE(hasher.snapshot().empty());
  EXPECT_TRUE(logged("Mining has been stopped, 2 finished", el::Level::Info));
}

TEST_F(Miner, PauseAndResumeOfAStoppedMinerOnlyCount) {
  miner m(&handler, hasher.function());
  m.pause();
  m.pause();
  m.resume();
  m.resume();
  EXPECT_TRUE(logged("miner::pause: 1 -> 2", el::Level::Debug));
  EXPECT_TRUE(logged("miner::resume: 1 -> 0", el::Level::Debug));
  EXPECT_EQ(count_logged("MINING PAUSED"), 0u);
  EXPECT_EQ(count_logged("MINING RESUMED"), 0u);
}

TEST_F(Miner, IntervalTimersRunOnTheWallClockAndFireWhenItIsSetBack) {
  std::uint64_t steady_ms = 1000;
  miner m(&handler, hasher.function());
  peek::set_clock(m, [&] { return steady_ms * 1000000; });
  const std::uint64_t t0 = platform::unix_epoch_in_us_since_1601 + 1700000000000000ull;
  platform::pin_wall_clock_us(t0);
  m.on_idle();  // a new timer runs at its first call
  EXPECT_EQ(peek::last_merge_time(m), 1000u);
  const struct {
    std::int64_t offset_us;
    bool merges;
  } steps[] = {{1000000, false}, {2000000, false}, {2000001, true}, {2000001, false}, {-5000000, true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.offset_us);
    steady_ms += 10;
    platform::pin_wall_clock_us(t0 + step.offset_us);
    const std::uint64_t before = peek::last_merge_time(m);
    m.on_idle();
    EXPECT_EQ(peek::last_merge_time(m) != before, step.merges);
  }
  platform::unpin_wall_clock();
}

}  // namespace

namespace {

TEST_F(Miner, BatteryQueryFollowsThePowerSupplies) {
  const platform::power_source source = platform::power_status();
  const boost::logic::tribool on_battery = miner::on_battery_power();
  switch (source) {
    case platform::power_source::mains:
      EXPECT_TRUE(!on_battery);
      break;
    case platform::power_source::battery:
      EXPECT_TRUE(on_battery);
      break;
    case platform::power_source::unknown:
      // Hosts without power-supply entries: background mining needs bg-mining-ignore-battery there.
      EXPECT_TRUE(boost::logic::indeterminate(on_battery));
      EXPECT_TRUE(logged("couldn't query power status", el::Level::Error));
      break;
  }
}

}  // namespace
