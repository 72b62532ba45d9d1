// The core's heartbeat: start banner, relay, the periodic tasks (update
// check, disk space, block rate, pruning, difficulty recalculation), then the
// miner's and the pool's idle turns.

#include <boost/filesystem.hpp>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "common/download.h"
#include "common/notify.h"
#include "common/platform/wall_clock.h"
#include "common/text_format.h"
#include "common/updates.h"
#include "common/util.h"
#include "cryptonote_core/cryptonote_core.h"
#include "tesso/file_io_utils.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "tesso/string_tools.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "cn"

namespace cryptonote {

namespace {

// Free bytes under which check_disk_space warns; the comparison is strict, so exactly this amount
// gives no warning.
constexpr std::uint64_t low_disk_space = 1073741824;  // 2^30
// Upper bound on the timestamps fetched per check, so a count of 150 may stand for more and is
// logged as "or more".
constexpr unsigned int block_rate_blocks = 150;
// Window lengths in seconds, longest first; at one block a minute they expect 90, 60, 30, 20 and
// 10 blocks.
constexpr std::int64_t block_rate_windows[] = {5400, 3600, 1800, 1200, 600};
constexpr double block_rate_alarm = 1.0 / 14400;

constexpr const char update_software[] = "tarvik";
constexpr const char update_build_tag[] = "source";
constexpr const char update_subdir[] = "source";
constexpr std::uint64_t update_progress_step = 10485760;  // 10 MiB

// Runs the task when its timer is due; the timer then records the time the task ended.
template <typename F>
void run_when_due(core::interval_timer& timer, F task) {
  // If the wall clock is set back behind the last run, the unsigned difference wraps to a huge
  // value and the task counts as due. A task that throws leaves the timer unarmed, so it is due
  // again on the next turn.
  if (!timer.due(platform::wall_clock_us())) return;
  task();
  timer.last_run_us = platform::wall_clock_us();
}

// A path as the update log lines show it: quoted, with '"' and '&' escaped by '&'.
std::string quoted(const std::string& path) {
  // For example, a&"b becomes "a&&&"b", outer quotes included.
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  return out + "\"";
}

// The digest is compared with the announced hash as text, so letter case counts.
std::string hex_digest(const crypto::hash& h) { return tesso::to_hex::string(tesso::as_byte_span(h)); }

}  // namespace

double factorial(unsigned int n) {
  if (n <= 1) return 1.0;
  // For n = 4 the value goes 4, 12, 24, and a last multiplication by 1 ends the loop. From n = 171
  // the result is infinity.
  double f = n;
  while (n-- > 1) f *= n;
  return f;
}

bool core::on_idle() {
  if (!m_start_banner_shown) {
    const char* main_message = m_offline
                                   ? "The daemon is running offline and will not attempt to sync to the Tarvik network."
                                   : "The daemon will start synchronizing with the network. This may take a long time "
                                     "to complete.";
    const std::string stars(70, '*');
    MCLOG_YELLOW(el::Level::Info, "global",
                 "\n" << stars << "\n"
                      << main_message << "\n"
                      << "\n"
                      << "You can set the level of process detailization through \"set_log <level|categories>\" "
                         "command,\n"
                      << "where <level> is between 0 (no details) and 4 (very verbose), or custom category based "
                         "levels (eg, *:WARNING).\n"
                      << "\n"
                      << "Use the \"help\" command to see the list of available commands.\n"
                      << "Use \"help <command>\" to see a command's documentation.\n"
                      << stars << "\n");
    m_start_banner_shown.exchange(true);
  }

  relay_txpool_transactions();

  // The results of these tasks are dropped and each timer is armed again even after a false, so a
  // failed update lookup waits a full interval before it is tried again.
  run_when_due(m_update_check_timer, [this] { check_updates(); });
  run_when_due(m_disk_space_timer, [this] { check_disk_space(); });
  run_when_due(m_block_rate_timer, [this] { check_block_rate(); });
  run_when_due(m_pruning_timer, [this] { update_blockchain_pruning(); });
  run_when_due(m_difficulty_recalc_timer, [this] { recalculate_difficulties(); });

  m_miner.on_idle();
  m_tx_pool.on_idle();
  return true;
}

std::uint64_t core::get_free_space() const { return BlockchainLMDB::free_space_probe(m_data_dir); }

bool core::check_disk_space() {
  // A failed query must not leave the idle loop: its timer would never be
  // armed again, and relay, pool expiry and pruning would stop for good.
  std::uint64_t free_space = 0;
  try {
    free_space = get_free_space();
  } catch (const std::exception& e) {
    MERROR("Failed to query free space on " << m_data_dir << ": " << e.what());
    return true;
  }
  if (free_space < low_disk_space)
    MCLOG_RED(el::Level::Warning, "global", "Free space is below 1 GB on " << m_data_dir);
  return true;
}

// For each window, works out how likely a block count at least this far from the expected one is,
// and warns when that chance falls under the alarm level. The result is true on every path, alarm
// or not.
bool core::check_block_rate() {
  // A target of 0 needs its own test: no height is below it, so the height comparison alone would
  // let the check run before a target is set.
  if (m_offline || m_network_type == FAKECHAIN || m_target_height == 0 ||
      m_blockchain.get_current_blockchain_height() < m_target_height) {
    MDEBUG("Not checking block rate, offline or syncing");
    return true;
  }

  const std::int64_t now = platform::wall_clock_seconds();
  const std::vector<std::uint64_t> timestamps = m_blockchain.get_last_block_timestamps(block_rate_blocks);
  // Only the lower edge of a window is tested, so a block stamped ahead of the local clock counts
  // in all five.
  for (const std::int64_t window : block_rate_windows) {
    unsigned int b = 0;
    for (const std::uint64_t t : timestamps)
      if (static_cast<std::int64_t>(t) >= now - window) ++b;
    const unsigned int expected = static_cast<unsigned int>(window / 60);
    const unsigned int minutes = expected;
    const double e = expected;
    // The Poisson term e^k / (k! exp(e)) in logarithms: e^k and k! each pass
    // the double range from k = 158 and 171, and inf / inf would make every
    // too-high count of the longer windows look unremarkable.
    const auto term = [e](unsigned int k) { return std::exp(k * std::log(e) - std::lgamma(k + 1.0) - e); };
    double p = 0.0;
    // Sums the tail that includes b itself. In the ten-minute window (e = 10) no blocks give
    // exp(-10), about 0.000045, under the alarm level of about 0.000069; one block gives about
    // 0.0005 and passes.
    if (b <= expected) {
      for (unsigned int k = 0; k <= b; ++k) p += term(k);
    } else {
      // Terms beyond three times the expected count are negligible. When b is already past that
      // bound the loop adds nothing and p stays 0, which raises the alarm: 31 blocks in ten
      // minutes do so, and 25 are already enough.
      for (unsigned int k = b; k <= 3 * expected; ++k) p += term(k);
    }
    MDEBUG("blocks in the last " << minutes << " minutes: " << b << " (probability " << p << ")");
    if (p < block_rate_alarm) {
      MWARNING("There were " << b << (b == block_rate_blocks ? " or more" : "") << " blocks in the last " << minutes
                             << " minutes, there might be large hash rate changes, or we might be partitioned, cut "
                                "off from the Tarvik network or under attack, or your computer's time is off. Or it "
                                "could be just sheer bad luck.");
      const std::shared_ptr<tools::Notify> notifier = m_block_rate_notifier;
      if (notifier) {
        const std::string minutes_text = std::to_string(minutes);
        const std::string blocks_text = std::to_string(b);
        const std::string expected_text = std::to_string(expected);
        notifier->notify("%t", minutes_text.c_str(), "%b", blocks_text.c_str(), "%e", expected_text.c_str(), nullptr);
      }
      // One alarm ends the check, so a run warns and notifies at most once, for the longest window
      // that looks wrong.
      break;
    }
  }
  return true;
}

// No lock guards this function or the downloader below; set them while no check_updates can be
// running.
void core::set_update_lookup(tools::dns_utils::txt_lookup lookup) { m_update_lookup = std::move(lookup); }

void core::set_update_downloader(update_downloader downloader) { m_update_downloader = std::move(downloader); }

bool core::check_updates() {
  if (m_offline || m_update_mode == update_mode::disabled) return true;

  MCDEBUG("updates", "Checking for a new " << update_software << " version for " << update_build_tag);
  std::string version, hash;
  // A failed lookup is the one case that returns false, and it leaves the new-version flag as it
  // was.
  if (!tools::check_updates(update_software, update_build_tag, version, hash, m_update_lookup)) return false;

  if (tools::vercmp(version.c_str(), TARVIK_VERSION) <= 0) {
    m_new_version_available = false;
    return true;
  }

  const std::string user_url = tools::get_update_url(update_software, update_subdir, update_build_tag, version, true);
  MCLOG_CYAN(el::Level::Info, "global",
             "Version " << version << " of " << update_software << " for " << update_build_tag
                        << " is available: " << user_url << ", SHA256 hash " << hash);
  m_new_version_available = true;

  if (m_update_mode == update_mode::notify) return true;

  const std::string url = tools::get_update_url(update_software, update_subdir, update_build_tag, version, false);
  const std::string::size_type slash = url.rfind('/');
  // A link without a slash falls back to a built name, such as tarvik-update-1.2.3 for version
  // 1.2.3.
  const std::string filename =
      slash == std::string::npos ? std::string(update_software) + "-update-" + version : url.substr(slash + 1);
  const std::string path =
      (std::filesystem::path(tesso::string_tools::get_current_module_folder()) / filename).string();

  {
    // Held from the test of the handle until the new one is stored, so two checks can't both start
    // a download.
    tools::lock_guard lock(m_update_lock);
    if (m_update_download) {
      MCDEBUG("updates", "Already downloading update");
      return true;
    }
    crypto::hash file_hash;
    // A file that is there but can't be hashed or has another digest is treated like a missing one
    // and fetched again.
    if (tesso::file_io_utils::is_file_exist(path) && tools::sha256sum(path, file_hash) &&
        hex_digest(file_hash) == hash) {
      MCDEBUG("updates", "We already have " << quoted(path) << " with expected hash");
    } else {
      MCDEBUG("updates", "We don't have that file already, downloading");
      // Data arrives under a temporary name, and the final path is replaced only after the digest
      // matches.
      const std::string tmppath = path + ".tmp";
      if (tesso::file_io_utils::is_file_exist(tmppath))
        MCDEBUG("updates", "We have part of the file already, resuming download");
      // Without this reset, a mark left at 50 MiB by an earlier download would silence the new one
      // until 60 MiB.
      m_update_progress_mark = 0;
      const update_downloader& downloader =
          m_update_downloader ? m_update_downloader : update_downloader(tools::download_async);
      // The result callback takes m_update_lock, so a quick finish waits until the handle is
      // stored and then clears it. A downloader must therefore not call it from inside this call.
      // The callbacks copy hash and path but hold a bare this, so the core has to outlive the
      // download.
      m_update_download = downloader(
          tmppath, url,
          [this, hash, path](const std::string& tmp, const std::string& uri, bool success) {
            on_update_downloaded(tmp, uri, success, hash, path);
          },
          [this](const std::string&, const std::string&, std::uint64_t length, std::int64_t content_length) {
            // Steps count from the last logged length: a first report at 12000000 bytes is logged,
            // and the next needs at least 22485760.
            if (length >= m_update_progress_mark + update_progress_step) {
              m_update_progress_mark = length;
              MCDEBUG("updates",
                      "Downloaded " << length << "/" << (content_length ? std::to_string(content_length) : "unknown"));
            }
            return true;
          });
    }
  }

  if (m_update_mode != update_mode::download) MCERROR("updates", "Download/update not implemented yet");
  return true;
}

// Hashing runs before the lock is taken, while the stored handle still keeps another check from
// writing to the same temporary file. A failed transfer leaves that file for a later resume; one
// that can't be hashed or doesn't match is deleted, so that no later download builds on it.
void core::on_update_downloaded(const std::string& tmppath, const std::string& uri, bool success,
                                const std::string& expected_hash, const std::string& path) {
  bool remove = false, good = true;
  if (success) {
    crypto::hash file_hash;
    if (!tools::sha256sum(tmppath, file_hash)) {
      MCERROR("updates", "Failed to hash " << tmppath);
      remove = true;
      good = false;
    } else if (expected_hash != hex_digest(file_hash)) {
      MCERROR("updates", "Download from " << uri << " does not match the expected hash");
      remove = true;
      good = false;
    }
  } else {
    MCERROR("updates", "Failed to download " << uri);
    good = false;
  }

  tools::lock_guard lock(m_update_lock);
  m_update_download.reset();
  if (success && !remove) {
    // A true value from replace_file means failure.
    if (tools::replace_file(tmppath, path)) {
      MCERROR("updates", "Failed to rename downloaded file");
      good = false;
    }
  } else if (remove) {
    boost::system::error_code ec;
    // The error_code overload reports instead of throwing on the download thread; it also returns
    // false when there was no file to remove.
    if (!boost::filesystem::remove(tmppath, ec)) MCERROR("updates", "Failed to remove invalid downloaded file");
  }
  if (good) MCLOG_CYAN(el::Level::Info, "updates", "New version downloaded to " << path);
}

}  // namespace cryptonote
