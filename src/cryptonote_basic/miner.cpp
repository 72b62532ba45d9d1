#include "cryptonote_basic/miner.h"

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <boost/thread/thread.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>

#include "tesso/base64.h"
#include "common/command_line.h"
#include "common/platform/system_times.h"
#include "common/platform/wall_clock.h"
#include "common/util.h"
#include "crypto/random.h"
#include "crypto/rx-slow-hash.h"
#include "crypto/slow-hash.h"
#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "tesso/file_io_utils.h"
#include "tesso/misc_log_ex.h"
#include "tesso/string_tools.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "miner"

namespace cryptonote {

namespace {

const command_line::arg_descriptor<std::string> arg_extra_messages = {
    "extra-messages-file", "Specify file for extra messages to include into coinbase transactions", "", true};
const command_line::arg_descriptor<std::string> arg_start_mining = {"start-mining",
                                                                    "Specify wallet address to mining for", "", true};
const command_line::arg_descriptor<std::uint32_t> arg_mining_threads = {"mining-threads",
                                                                        "Specify mining threads count", 0, true};
const command_line::arg_descriptor<bool> arg_bg_mining_enable = {"bg-mining-enable", "enable background mining", false,
                                                                 true};
const command_line::arg_descriptor<bool> arg_bg_mining_ignore_battery = {
    "bg-mining-ignore-battery", "if true, assumes plugged in when unable to query system power status", false, true};
const command_line::arg_descriptor<std::uint64_t> arg_bg_mining_min_idle_interval_seconds = {
    "bg-mining-min-idle-interval", "Specify min lookback interval in seconds for determining idle state", 10, true};
const command_line::arg_descriptor<std::uint16_t> arg_bg_mining_idle_threshold_percentage = {
    "bg-mining-idle-threshold", "Specify minimum avg idle percentage over lookback interval", 90, true};
const command_line::arg_descriptor<std::uint16_t> arg_bg_mining_miner_target_percentage = {
    "bg-mining-miner-target", "Specify maximum percentage cpu use by miner(s)", 40, true};

constexpr std::size_t MINER_THREAD_STACK_SIZE = 5 * 1024 * 1024;
// A line of base64 a message and a one-field JSON: a megabyte is thousands of messages.
constexpr std::size_t MAX_MINER_FILE_SIZE = 1 << 20;
constexpr std::uint64_t AUTODETECT_STEP_NS = 10000000000ull;
constexpr float AUTODETECT_GAIN_THRESHOLD = 1.02f;
constexpr std::size_t MAX_HASH_RATE_SAMPLES = 19;
const char* const MINER_CONFIG_FILE_NAME = "miner_conf.json";

std::uint32_t random_nonce() {
  std::uint32_t nonce = 0;
  crypto::generate_random_bytes_thread_safe(sizeof(nonce), reinterpret_cast<std::uint8_t*>(&nonce));
  return nonce;
}

// The path without its last component; a bare file name lies in the current folder.
std::string parent_folder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::atomic_ref<std::uint64_t> message_index(miner::miner_config& config) {
  return std::atomic_ref<std::uint64_t>(config.current_extra_message_index);
}

}  // namespace

// The wall clock, not a steady one: a clock set back makes every timer due at once.
std::uint64_t miner::interval_timer::now_us() { return platform::wall_clock_us(); }

miner::miner(i_miner_handler* handler, const block_hash_function& block_hash)
    : m_handler(handler), m_block_hash_function(block_hash), m_steady_clock([] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
      }) {
  m_background_sources.system_times = &miner::get_system_times;
  m_background_sources.process_time = &miner::get_process_time;
  m_background_sources.on_battery = &miner::on_battery_power;
  m_background_sources.sleep = [this](std::uint64_t milliseconds) { return background_sleep(milliseconds); };
}

miner::~miner() {
  try {
    stop();
  } catch (...) {
  }
}

void miner::init_options(boost::program_options::options_description& desc) {
  command_line::add_arg(desc, arg_extra_messages);
  command_line::add_arg(desc, arg_start_mining);
  command_line::add_arg(desc, arg_mining_threads);
  command_line::add_arg(desc, arg_bg_mining_enable);
  command_line::add_arg(desc, arg_bg_mining_ignore_battery);
  command_line::add_arg(desc, arg_bg_mining_min_idle_interval_seconds);
  command_line::add_arg(desc, arg_bg_mining_idle_threshold_percentage);
  command_line::add_arg(desc, arg_bg_mining_miner_target_percentage);
}

std::vector<std::pair<std::string, std::string>> miner::option_files(const boost::program_options::variables_map& vm) {
  if (!command_line::has_arg(vm, arg_extra_messages)) return {};
  const std::string path = command_line::get_arg(vm, arg_extra_messages);
  return {{path, std::string("the --") + arg_extra_messages.name + " file"},
          {parent_folder(path) + "/" + MINER_CONFIG_FILE_NAME, "the miner's configuration"}};
}

std::string miner::read_files(const boost::program_options::variables_map& vm, miner_files& read) {
  if (!command_line::has_arg(vm, arg_extra_messages)) return {};
  const std::string path = command_line::get_arg(vm, arg_extra_messages);
  const std::string given = std::string("--") + arg_extra_messages.name + " " + path + ": ";
  std::string text;
  if (!tesso::file_io_utils::load_file_to_string(path, text, MAX_MINER_FILE_SIZE))
    return given + tesso::file_io_utils::load_failure_text(errno, MAX_MINER_FILE_SIZE);
  std::vector<std::string> lines;
  for (std::size_t begin = 0;;) {
    const std::size_t end = text.find('\n', begin);
    lines.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  read.messages.assign(lines.size(), blobdata());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    tesso::string_tools::trim(lines[i]);
    if (lines[i].empty()) continue;
    std::string message = tesso::string_encoding::base64_decode(lines[i]);
    if (message != "0") read.messages[i] = std::move(message);
  }
  read.folder = parent_folder(path);
  read.config = miner_config();
  const std::string config_path = read.folder + "/" + MINER_CONFIG_FILE_NAME;
  // The messages' index is kept beside them: without it the messages cannot be taken in turn.
  const std::string beside = given + "the miner's configuration " + config_path + " beside it ";
  std::string json;
  if (!tesso::file_io_utils::load_file_to_string(config_path, json, MAX_MINER_FILE_SIZE))
    return beside + tesso::file_io_utils::load_failure_text(errno, MAX_MINER_FILE_SIZE);
  if (!tesso::serialization::load_t_from_json(read.config, json))
    return beside + "is not the miner's JSON configuration";
  return {};
}

bool miner::init(const boost::program_options::variables_map& vm, network_type nettype) {
  m_init_failure.clear();
  const auto refuse = [this](const std::string& why) {
    MERROR(why);
    m_init_failure = why;
    return false;
  };
  // What the start read and judged is taken as it is; alone (a test), init reads.
  std::shared_ptr<const miner_files> given = std::move(m_given_files);
  if (!given) {
    auto read = std::make_shared<miner_files>();
    if (const std::string refusal = read_files(vm, *read); !refusal.empty()) return refuse(refusal);
    given = std::move(read);
  }
  m_extra_messages = given->messages;
  m_config_folder = given->folder;
  m_config = given->config;
  if (command_line::has_arg(vm, arg_extra_messages))
    MINFO("Loaded " << m_extra_messages.size() << " extra messages, current index "
                    << m_config.current_extra_message_index);

  if (command_line::has_arg(vm, arg_start_mining)) {
    const std::string text = command_line::get_arg(vm, arg_start_mining);
    address_parse_info info;
    if (!get_account_address_from_str(info, nettype, text) || info.is_subaddress)
      return refuse("Target account address " + text + " has wrong format, starting daemon canceled");
    {
      tools::lock_guard lock(m_template_lock);
      m_mining_address = info.address;
    }
    m_threads_count = 1;
    m_do_mining = true;
    if (command_line::has_arg(vm, arg_mining_threads)) m_threads_count = command_line::get_arg(vm, arg_mining_threads);
  }

  if (command_line::get_arg(vm, arg_bg_mining_enable)) m_is_background_mining_enabled = true;
  if (command_line::get_arg(vm, arg_bg_mining_ignore_battery)) m_ignore_battery = true;
  if (command_line::has_arg(vm, arg_bg_mining_min_idle_interval_seconds))
    set_min_idle_seconds(command_line::get_arg(vm, arg_bg_mining_min_idle_interval_seconds));
  // A 16-bit value above 255 must not wrap into the 8-bit range.
  if (command_line::has_arg(vm, arg_bg_mining_idle_threshold_percentage)) {
    const std::uint16_t v = command_line::get_arg(vm, arg_bg_mining_idle_threshold_percentage);
    if (v <= 0xFF) set_idle_threshold(static_cast<std::uint8_t>(v));
  }
  if (command_line::has_arg(vm, arg_bg_mining_miner_target_percentage)) {
    const std::uint16_t v = command_line::get_arg(vm, arg_bg_mining_miner_target_percentage);
    if (v <= 0xFF) set_mining_target(static_cast<std::uint8_t>(v));
  }
  return true;
}

bool miner::set_block_template(const block& bl, const difficulty_type& diffic, std::uint64_t height,
                               std::uint64_t block_reward) {
  tools::lock_guard lock(m_template_lock);
  m_template = bl;
  m_difficulty = diffic;
  m_height = height;
  m_block_reward = block_reward;
  ++m_template_counter;
  m_start_nonce = random_nonce();
  return true;
}

account_public_address miner::get_mining_address() const {
  tools::lock_guard lock(m_template_lock);
  return m_mining_address;
}

bool miner::request_block_template() {
  block bl;
  difficulty_type diffic = 0;
  std::uint64_t height = 0;
  std::uint64_t expected_reward = 0;
  std::uint64_t seed_height = 0;
  crypto::hash seed_hash{};
  blobdata extra_nonce;
  const std::uint64_t index = message_index(m_config).load();
  if (index < m_extra_messages.size()) extra_nonce = m_extra_messages[index];
  account_public_address address;
  {
    tools::lock_guard lock(m_template_lock);
    address = m_mining_address;
  }
  if (!m_handler->get_block_template(bl, address, diffic, height, expected_reward, extra_nonce, seed_height,
                                     seed_hash)) {
    MERROR("Failed to get_block_template(), stopping mining");
    return false;
  }
  set_block_template(bl, diffic, height, expected_reward);
  return true;
}

void miner::pause() {
  tools::lock_guard lock(m_pause_lock);
  MDEBUG("miner::pause: " << m_pause_count << " -> " << (m_pause_count + 1));
  if (++m_pause_count == 1 && !m_stop) MDEBUG("MINING PAUSED");
}

void miner::resume() {
  tools::lock_guard lock(m_pause_lock);
  MDEBUG("miner::resume: " << m_pause_count << " -> " << (m_pause_count - 1));
  if (--m_pause_count < 0) {
    m_pause_count = 0;
    MERROR("Unexpected miner::resume() called");
  }
  if (m_pause_count == 0 && !m_stop) MDEBUG("MINING RESUMED");
}

bool miner::on_block_chain_update() {
  if (!is_mining()) return true;
  return request_block_template();
}

bool miner::start(const account_public_address& adr, std::size_t threads_count, bool do_background,
                  bool ignore_battery) {
  tools::lock_guard lock(m_threads_lock);
  // Refused before anything changes, so that a running miner keeps paying its address.
  if (is_mining()) {
    MERROR("Starting miner but it's already started");
    return false;
  }
  if (!m_threads.empty()) {
    MERROR("Unable to start miner because there are active mining threads");
    return false;
  }

  m_block_reward = 0;
  {
    tools::lock_guard template_lock(m_template_lock);
    m_mining_address = adr;
  }
  m_threads_count = static_cast<std::uint32_t>(threads_count);
  if (threads_count == 0) {
    m_autodetect_samples.clear();
    m_autodetect_samples.emplace_back(steady_ns(), m_total_hashes.load());
    m_threads_count = 1;
  }
  m_start_nonce = random_nonce();

  request_block_template();

  m_stop = false;
  m_thread_index = 0;
  m_is_background_mining_enabled = do_background;
  m_ignore_battery = ignore_battery;
  // Cleared before any worker looks: background mining starts only when the controller says so.
  m_is_background_mining_started = false;
  try {
    start_workers();
    if (m_is_background_mining_enabled) {
      {
        tools::lock_guard stop_lock(m_stop_mutex);
        m_background_interrupt = false;
      }
      m_background_mining_thread = std::make_unique<boost::thread>([this] { background_worker_thread(); });
    }
  } catch (const std::exception& e) {
    MERROR("Failed to start mining threads: " << e.what());
    stop_holding();
    return false;
  }

  if (threads_count == 0)
    MINFO("Mining has started, autodetecting optimal number of threads, good luck!");
  else
    MINFO("Mining has started with " << threads_count << " threads, good luck!");
  if (m_ignore_battery) MINFO("Ignoring battery");
  return true;
}

void miner::start_workers() {
  boost::thread::attributes attrs;
  attrs.set_stack_size(MINER_THREAD_STACK_SIZE);
  for (std::uint32_t i = 0; i < m_threads_count; ++i)
    m_threads.push_back(std::make_unique<boost::thread>(attrs, [this] { worker_thread(); }));
}

void miner::signal_stop() {
  {
    tools::lock_guard lock(m_stop_mutex);
    m_stop = true;
  }
  m_stop_cond.notify_all();
  // Taking the mutex orders the flag before any worker's next test of it.
  { tools::lock_guard lock(m_is_background_mining_started_mutex); }
  m_is_background_mining_started_cond.notify_all();
}

void miner::stop_workers() {
  signal_stop();
  {
    tools::unique_lock lock(m_stop_mutex);
    // A worker may still be on its way into the background wait: wake it again.
    while (m_threads_active != 0) {
      m_is_background_mining_started_cond.notify_all();
      m_stop_cond.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  for (auto& thread : m_threads) thread->join();
}

bool miner::stop() {
  MTRACE("Miner has received stop signal");
  tools::lock_guard lock(m_threads_lock);
  return stop_holding();
}

bool miner::stop_holding() {
  if (m_threads.empty()) {
    stop_background_controller();
    MTRACE("Not mining - nothing to stop");
    return true;
  }
  stop_workers();
  stop_background_controller();
  m_is_background_mining_enabled = false;
  MINFO("Mining has been stopped, " << m_threads.size() << " finished");
  m_threads.clear();
  m_autodetect_samples.clear();
  return true;
}

void miner::send_stop_signal() { signal_stop(); }

std::uint64_t miner::get_speed() const { return is_mining() ? m_current_hash_rate.load() : 0; }

bool miner::on_idle() {
  m_template_refresh_timer.do_call([this] {
    if (is_mining()) request_block_template();
  });
  m_hashrate_merge_timer.do_call([this] { merge_hr(); });
  m_autodetect_timer.do_call([this] { update_autodetection(); });
  return true;
}

void miner::on_synchronized() {
  if (m_do_mining) start(get_mining_address(), m_threads_count, get_is_background_mining_enabled(), m_ignore_battery);
}

std::uint64_t miner::steady_ns() const { return m_steady_clock(); }

void miner::merge_hr() {
  const std::uint64_t last = m_last_merge_time;
  if (last != 0 && is_mining()) {
    const std::uint64_t hashes = m_hashes;
    const std::uint64_t now_ms = steady_ns() / 1000000;
    m_current_hash_rate = hashes * 1000 / (now_ms - last + 1);
    tools::lock_guard lock(m_hash_rates_lock);
    m_hash_rate_samples.push_back(m_current_hash_rate);
    if (m_hash_rate_samples.size() > MAX_HASH_RATE_SAMPLES) m_hash_rate_samples.pop_front();
    if (m_do_print_hashrate) {
      std::uint64_t total = 0;
      for (const std::uint64_t rate : m_hash_rate_samples) total += rate;
      const float average = total / static_cast<float>(m_hash_rate_samples.size());
      const auto flags = std::cout.flags();
      const auto precision = std::cout.precision();
      std::cout << "hashrate: " << std::setprecision(4) << std::fixed << average;
      std::cout.flags(flags);
      std::cout.precision(precision);
      std::cout << std::endl;
    }
  }
  m_last_merge_time = steady_ns() / 1000000;
  m_hashes = 0;
}

void miner::update_autodetection() {
  tools::lock_guard lock(m_threads_lock);
  // A signalled stop must not be undone by a restart.
  if (m_autodetect_samples.empty() || !is_mining()) return;

  const std::uint64_t now = steady_ns();
  auto& step = m_autodetect_samples.back();
  const std::uint64_t dt = now - step.first;
  if (dt < AUTODETECT_STEP_NS) return;
  step.first = dt;
  step.second = m_total_hashes - step.second;
  const float rate = step.second / (dt / 1e9f);
  MGINFO("Mining autodetection: " << m_autodetect_samples.size() << " threads: " << rate << " H/s");

  bool settled = false;
  if (m_autodetect_samples.size() >= 2) {
    const auto& previous = m_autodetect_samples[m_autodetect_samples.size() - 2];
    const float previous_rate = previous.second / (previous.first / 1e9f);
    if (previous_rate > 0 && rate / previous_rate < AUTODETECT_GAIN_THRESHOLD) {
      m_threads_count = static_cast<std::uint32_t>(m_autodetect_samples.size() - 1);
      m_autodetect_samples.clear();
      MGINFO("Optimal number of threads seems to be " << m_threads_count.load());
      settled = true;
    }
  }
  if (!settled) {
    m_autodetect_samples.emplace_back(now, m_total_hashes.load());
    m_threads_count = static_cast<std::uint32_t>(m_autodetect_samples.size());
  }

  stop_workers();
  m_threads.clear();
  m_stop = false;
  m_thread_index = 0;
  start_workers();
}

bool miner::set_is_background_mining_enabled(bool is_background_mining_enabled) {
  m_is_background_mining_enabled = is_background_mining_enabled;
  return true;
}

bool miner::set_min_idle_seconds(std::uint64_t min_idle_seconds) {
  if (min_idle_seconds < 10 || min_idle_seconds > 3600) return false;
  m_min_idle_seconds = min_idle_seconds;
  return true;
}

bool miner::set_idle_threshold(std::uint8_t idle_threshold) {
  if (idle_threshold > 99) return false;
  m_idle_threshold = idle_threshold;
  return true;
}

bool miner::set_mining_target(std::uint8_t mining_target) {
  if (mining_target < 1 || mining_target > 100) return false;
  m_mining_target = mining_target;
  return true;
}

bool miner::get_system_times(std::uint64_t& total_time, std::uint64_t& idle_time) {
  std::uint64_t total = 0;
  std::uint64_t idle = 0;
  if (!platform::system_times(total, idle)) return false;
  total_time = total;
  idle_time = idle;
  return true;
}

bool miner::get_process_time(std::uint64_t& total_time) { return platform::process_time(total_time); }

std::uint8_t miner::get_percent_of_total(std::uint64_t part, std::uint64_t total) {
  if (total == 0) return 0;
  // A part beyond its total can only come from a clock glitch; it must not wrap the 8 bits.
  if (part >= total) return 100;
  // Exact: in single precision 30 % of a total came out as 31.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(part) * 100;
  return static_cast<std::uint8_t>((scaled + total - 1) / total);
}

void miner::nap(std::uint64_t milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  tools::unique_lock lock(m_stop_mutex);
  while (!m_stop)
    if (!m_stop_cond.wait_until(lock, deadline)) break;
}

void miner::store_config() {
  tools::lock_guard lock(m_config_file_lock);
  miner_config snapshot;
  snapshot.current_extra_message_index = message_index(m_config).load();
  std::string json;
  if (!tesso::serialization::store_t_to_json(snapshot, json)) return;
  tesso::file_io_utils::save_string_to_file(m_config_folder + "/" + MINER_CONFIG_FILE_NAME, json);
}

bool miner::worker_thread() {
  const std::uint32_t index = m_thread_index++;
  set_log_thread_name("[miner " + std::to_string(index) + "]");
  MGINFO("Miner thread was started [" << index << "]");
  std::uint32_t nonce = m_start_nonce + index;
  std::uint64_t height = 0;
  difficulty_type local_diff = 0;
  std::uint32_t local_template_counter = 0;
  bool rx_marked = false;
  block b;
  slow_hash_allocate_state();
  ++m_threads_active;

  try {
    while (!m_stop) {
      if (m_pause_count != 0) {
        nap(100);
        continue;
      }
      if (m_is_background_mining_enabled) {
        const std::int64_t extra_sleep = m_miner_extra_sleep;
        nap(extra_sleep > 0 ? static_cast<std::uint64_t>(extra_sleep) : 0);
        while (!m_is_background_mining_started) {
          MGINFO("background mining is enabled, but not started, waiting until start triggers");
          tools::unique_lock lock(m_is_background_mining_started_mutex);
          while (!m_is_background_mining_started && !m_stop) m_is_background_mining_started_cond.wait(lock);
          if (m_stop) break;
        }
        if (m_stop) continue;
      }

      if (local_template_counter != m_template_counter) {
        tools::lock_guard lock(m_template_lock);
        b = m_template;
        local_diff = m_difficulty;
        height = m_height;
        local_template_counter = m_template_counter;
        nonce = m_start_nonce + index;
      }
      if (local_template_counter == 0) {
        MDEBUG("Block template not set yet");
        nap(1000);
        continue;
      }

      b.nonce = nonce;
      if (b.major_version >= 12 && !rx_marked) {
        // The dataset build takes seconds; a stop meanwhile ends it.
        const auto stop_requested = [](void* self) { return static_cast<miner*>(self)->m_stop.load() ? 1 : 0; };
        rx_set_miner_thread_stoppable(index + 1, tools::get_max_concurrency(), stop_requested, this);
        rx_marked = true;
        if (m_stop) continue;
      }
      crypto::hash h;
      m_block_hash_function(b, height, nullptr, tools::get_max_concurrency(), h);

      if (check_hash(h, local_diff)) {
        // Advanced first: the node asks for the next template while it handles this block.
        ++message_index(m_config);
        // The copied template's cached id belongs to another nonce.
        b.invalidate_hashes();
        MGINFO_GREEN("Found block " << get_block_hash(b) << " at height " << height
                                    << " for difficulty: " << local_diff);
        block_verification_context bvc;
        if (!m_handler->handle_block_found(b, bvc) || !bvc.m_added_to_main_chain)
          --message_index(m_config);
        else if (!m_config_folder.empty())
          store_config();
      }
      nonce += m_threads_count;
      ++m_hashes;
      ++m_total_hashes;
    }
  } catch (const std::exception& e) {
    MERROR("Miner thread [" << index << "] failed, stopping mining: " << e.what());
    signal_stop();
  } catch (...) {
    MERROR("Miner thread [" << index << "] failed, stopping mining");
    signal_stop();
  }

  slow_hash_free_state();
  MGINFO("Miner thread stopped [" << index << "]");
  {
    tools::lock_guard lock(m_stop_mutex);
    --m_threads_active;
  }
  m_stop_cond.notify_all();
  return true;
}

bool miner::find_nonce_for_given_block(const block_hash_function& block_hash, block& bl, const difficulty_type& diffic,
                                       std::uint64_t height, const crypto::hash* seed_hash) {
  for (; bl.nonce != 0xFFFFFFFF; ++bl.nonce) {
    const unsigned int threads = diffic <= 100 ? 0 : tools::get_max_concurrency();
    crypto::hash h;
    block_hash(bl, height, seed_hash, threads, h);
    if (check_hash(h, diffic)) {
      bl.invalidate_hashes();
      return true;
    }
  }
  bl.invalidate_hashes();
  return false;
}

}  // namespace cryptonote
