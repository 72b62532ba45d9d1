// The idle loop: the start banner, the five timers, the disk-space warning,
// the block-rate test and the update check with its lookup and download
// replaced by in-process stand-ins.

#include <sys/stat.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "common/notify.h"
#include "common/updates.h"
#include "common/util.h"
#include "cryptonote_core/core_fixture.h"
#include "cryptonote_core/tx_pool_fixture.h"
#include "helpers/wait.h"
#include "tesso/hex.h"
#include "tesso/string_tools.h"

namespace zeld_test {
namespace {

using cryptonote::core;

constexpr std::uint64_t second_us = 1000000;
// The fixture's pinned construction time in Unix seconds.
constexpr std::int64_t construction_s =
    static_cast<std::int64_t>((13400000000000000ull - platform::unix_epoch_in_us_since_1601) / second_us);

std::uint64_t free_space_answer = 0;
bool free_space_throws = false;
std::uint64_t fixed_free_space(const std::string&) {
  if (free_space_throws) throw std::runtime_error("no such volume");
  return free_space_answer;
}

class core_idle : public core_fixture {
 protected:
  void SetUp() override {
    core_fixture::SetUp();
    el::Loggers::setCategories("*:DEBUG", true);
    saved_probe = cryptonote::BlockchainLMDB::free_space_probe;
    cryptonote::BlockchainLMDB::free_space_probe = &fixed_free_space;
    free_space_answer = 1ull << 40;
    free_space_throws = false;
    core_test_access::data_dir(*node) = dir.path().string();
    capture->take();
  }
  void TearDown() override {
    cryptonote::BlockchainLMDB::free_space_probe = saved_probe;
    core_fixture::TearDown();
  }

  // A block on the tip with the given timestamp.
  void append_at(std::uint64_t timestamp) {
    const std::uint64_t height = store->height();
    cryptonote::block b;
    b.major_version = height == 0 ? 1 : 16;
    b.minor_version = b.major_version;
    b.timestamp = timestamp;
    if (height > 0) b.prev_id = store->top_block_hash();
    b.miner_tx = m.miner_tx(height, 2);
    in_wtxn([&] {
      store->add_block({b, cryptonote::block_to_blob(b)}, 1000, 1000, cryptonote::difficulty_type(height + 1),
                       premine + 1000 * (height + 1),
                       std::vector<std::pair<cryptonote::transaction, cryptonote::blobdata>>{});
    });
  }

  // A caught-up online main-network core, as the block-rate test wants it.
  void online_and_caught_up() {
    core_test_access::offline(*node) = false;
    core_test_access::network_type(*node) = cryptonote::MAINNET;
    node->set_target_blockchain_height(node->get_current_blockchain_height());
  }

  std::vector<std::string> lines(el::Level level, const std::string& category) { return logged(level, category); }

  uint64_t (*saved_probe)(const std::string&) = nullptr;
};

TEST_F(core_idle, the_first_call_shows_the_banner_once_and_runs_only_the_tasks_due_at_once) {
  core_test_access::offline(*node) = true;
  platform::pin_wall_clock_us(construction_us + 5 * second_us);
  EXPECT_TRUE(node->on_idle());

  std::vector<std::string> banner;
  for (const CapturedRecord& r : capture->take())
    if (r.logger == "global" && r.level == el::Level::Info) banner.push_back(r.message);
  ASSERT_EQ(banner.size(), 1u);
  const std::string stars(70, '*');
  EXPECT_EQ(banner[0], "\n" + stars +
                           "\nThe daemon is running offline and will not attempt to sync to the Tarvik network.\n\n"
                           "You can set the level of process detailization through \"set_log <level|categories>\" "
                           "command,\nwhere <level> is between 0 (no details) and 4 (very verbose), or custom "
                           "category based levels (eg, *:WARNING).\n\nUse the \"help\" command to see the list of "
                           "available commands.\nUse \"help <command>\" to see a command's documentation.\n" +
                           stars + "\n");
  EXPECT_TRUE(core_test_access::start_banner_shown(*node));

  // Update check, disk space and pruning ran; the block rate and difficulty wait their interval.
  const std::uint64_t now = platform::wall_clock_us();
  EXPECT_EQ(core_test_access::update_check_timer(*node).last_run_us, now);
  EXPECT_EQ(core_test_access::disk_space_timer(*node).last_run_us, now);
  EXPECT_EQ(core_test_access::pruning_timer(*node).last_run_us, now);
  EXPECT_EQ(core_test_access::block_rate_timer(*node).last_run_us, construction_us);
  EXPECT_EQ(core_test_access::difficulty_recalc_timer(*node).last_run_us, construction_us);

  // Once shown, never again; the online text is the other main message.
  core_test_access::offline(*node) = false;
  EXPECT_TRUE(node->on_idle());
  for (const CapturedRecord& r : capture->take()) EXPECT_EQ(r.message.find(stars), std::string::npos) << r.message;
}

TEST_F(core_idle, the_block_rate_test_waits_strictly_longer_than_its_interval) {
  node->on_idle();
  capture->take();
  const std::string skipped = "Not checking block rate, offline or syncing";
  auto ran = [&] {
    for (const std::string& line : lines(el::Level::Debug, "cn"))
      if (line == skipped) return true;
    return false;
  };
  platform::pin_wall_clock_us(construction_us + 90 * second_us);
  node->on_idle();
  EXPECT_FALSE(ran());
  platform::pin_wall_clock_us(construction_us + 90 * second_us + 1);
  node->on_idle();
  EXPECT_TRUE(ran());
  EXPECT_EQ(core_test_access::block_rate_timer(*node).last_run_us, construction_us + 90 * second_us + 1);
}

TEST_F(core_idle, an_idle_call_with_nothing_due_takes_no_chain_or_pool_lock) {
  node->on_idle();
  std::promise<void> held, release;
  std::thread holder([&] {
    // In the node's order: pool, then chain.
    std::lock_guard<cryptonote::resize_held_pool_mutex> pool(
        cryptonote::tx_memory_pool_test_access::lock(node->get_tx_pool()));
    std::lock_guard<resize_held_mutex> chain(blockchain_test_access::chain_lock(node->get_blockchain()));
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  platform::pin_wall_clock_us(construction_us + 10 * second_us);
  auto idle = std::async(std::launch::async, [&] { return node->on_idle(); });
  const bool returned = idle.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  holder.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(idle.get());
}

TEST_F(core_idle, the_disk_warning_starts_below_one_gibibyte_and_a_failed_query_does_not_stop_the_loop) {
  struct row {
    std::uint64_t free;
    bool warns;
  };
  const std::string warning = "Free space is below 1 GB on " + dir.path().string();
  for (const row r : {row{1073741824, false}, row{1073741823, true}, row{0, true}}) {
    free_space_answer = r.free;
    EXPECT_TRUE(node->check_disk_space());
    const std::vector<std::string> warned = lines(el::Level::Warning, "global");
    EXPECT_EQ(warned, r.warns ? std::vector<std::string>{warning} : std::vector<std::string>{}) << r.free;
  }

  free_space_throws = true;
  EXPECT_TRUE(node->check_disk_space());
  bool reported = false;
  for (const std::string& line : lines(el::Level::Error, "cn"))
    reported = reported || line.find("no such volume") != std::string::npos;
  EXPECT_TRUE(reported);
  // Through the loop, the tasks after the disk check still run.
  platform::pin_wall_clock_us(construction_us + 7);
  EXPECT_TRUE(node->on_idle());
  EXPECT_EQ(core_test_access::pruning_timer(*node).last_run_us, construction_us + 7);
}

TEST_F(core_idle, the_block_rate_test_is_skipped_while_offline_syncing_or_on_the_fake_chain) {
  for (int i = 0; i < 3; ++i) append_at(static_cast<std::uint64_t>(construction_s - 10));
  struct row {
    const char* name;
    bool offline;
    cryptonote::network_type net;
    std::uint64_t target;
  };
  const row rows[] = {
      {"offline", true, cryptonote::MAINNET, 3},
      {"fake chain", false, cryptonote::FAKECHAIN, 3},
      {"no target", false, cryptonote::MAINNET, 0},
      {"behind the target", false, cryptonote::MAINNET, 4},
  };
  for (const row& r : rows) {
    core_test_access::offline(*node) = r.offline;
    core_test_access::network_type(*node) = r.net;
    node->set_target_blockchain_height(r.target);
    EXPECT_TRUE(node->check_block_rate());
    EXPECT_EQ(lines(el::Level::Debug, "cn"), std::vector<std::string>{"Not checking block rate, offline or syncing"})
        << r.name;
  }
}

// Writes its arguments, one per line, to `out`.
std::string recording_script(const temp_dir& dir, const std::string& out) {
  const std::string path = dir.file("rate.sh");
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> " << out << "; done\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST_F(core_idle, no_block_in_ninety_minutes_alarms_once_and_runs_the_command_once) {
  append_at(static_cast<std::uint64_t>(construction_s - 5401));
  online_and_caught_up();
  const std::string out = dir.file("rate.txt");
  core_test_access::block_rate_notifier(*node) =
      std::make_shared<tools::Notify>((recording_script(dir, out) + " %t %b %e").c_str());

  EXPECT_TRUE(node->check_block_rate());
  std::ostringstream p;
  p << std::exp(-90.0);
  std::vector<std::string> debug, warned;
  for (const CapturedRecord& r : capture->take()) {
    if (r.logger != "cn") continue;
    if (r.level == el::Level::Debug) debug.push_back(r.message);
    if (r.level == el::Level::Warning) warned.push_back(r.message);
  }
  // The later windows are not examined.
  EXPECT_EQ(debug, std::vector<std::string>{"blocks in the last 90 minutes: 0 (probability " + p.str() + ")"});
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].rfind("There were 0 blocks in the last 90 minutes, there might be large hash rate changes", 0),
            0u)
      << warned[0];

  // One run, with the window, the count and the expectation.
  std::string ran;
  zeld_test::wait_until([&] {
    ran = boost::filesystem::exists(out) ? read_raw(out) : "";
    return ran == "90\n0\n90\n";
  });
  EXPECT_EQ(ran, "90\n0\n90\n");
}

TEST_F(core_idle, block_counts_near_and_far_from_the_expectation) {
  // 90 blocks a minute apart: every window sees its expected count, no alarm.
  for (int i = 0; i < 90; ++i) append_at(static_cast<std::uint64_t>(construction_s - 30 - 60 * i));
  online_and_caught_up();
  EXPECT_TRUE(node->check_block_rate());
  EXPECT_EQ(lines(el::Level::Debug, "cn").size(), 5u);
  EXPECT_TRUE(lines(el::Level::Warning, "cn").empty());

  // 60 more in the last ten minutes: 150 seen in the first window is far too many.
  for (int i = 0; i < 60; ++i) append_at(static_cast<std::uint64_t>(construction_s - 5));
  online_and_caught_up();
  EXPECT_TRUE(node->check_block_rate());
  const std::vector<std::string> warned = lines(el::Level::Warning, "cn");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].rfind("There were 150 or more blocks in the last 90 minutes", 0), 0u) << warned[0];
}

TEST_F(core_idle, factorial_and_the_poisson_tail_that_is_empty_above_three_times_the_expectation) {
  EXPECT_EQ(cryptonote::factorial(0), 1.0);
  EXPECT_EQ(cryptonote::factorial(1), 1.0);
  EXPECT_EQ(cryptonote::factorial(5), 120.0);
  EXPECT_DOUBLE_EQ(cryptonote::factorial(20), 2432902008176640000.0);

  // 91 blocks in the last second: plausible for 90 and (just) for 60 minutes,
  // but above three times the 30 expected in 30 minutes, which is probability 0.
  for (int i = 0; i < 91; ++i) append_at(static_cast<std::uint64_t>(construction_s - 1));
  online_and_caught_up();
  EXPECT_TRUE(node->check_block_rate());
  std::vector<std::string> debug, warned;
  for (const CapturedRecord& r : capture->take()) {
    if (r.logger != "cn") continue;
    if (r.level == el::Level::Debug) debug.push_back(r.message);
    if (r.level == el::Level::Warning) warned.push_back(r.message);
  }
  ASSERT_EQ(debug.size(), 3u);
  EXPECT_EQ(debug[2], "blocks in the last 30 minutes: 91 (probability 0)");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].rfind("There were 91 blocks in the last 30 minutes,", 0), 0u) << warned[0];
}

TEST_F(core_idle, the_weekly_recalculation_keeps_the_stored_cumulative_difficulties) {
  for (int i = 0; i < 12; ++i) append_at(static_cast<std::uint64_t>(1700000000 + 120 * i));
  std::vector<cryptonote::difficulty_type> before;
  for (std::uint64_t h = 0; h < 12; ++h) before.push_back(node->get_block_cumulative_difficulty(h));
  node->on_idle();
  platform::pin_wall_clock_us(construction_us + 604800 * second_us + 1);
  EXPECT_TRUE(node->on_idle());
  EXPECT_EQ(core_test_access::difficulty_recalc_timer(*node).last_run_us, construction_us + 604800 * second_us + 1);
  for (std::uint64_t h = 0; h < 12; ++h) EXPECT_EQ(node->get_block_cumulative_difficulty(h), before[h]) << h;
}

// ---- the update check ------------------------------------------------------

class core_updates : public core_idle {
 protected:
  void SetUp() override {
    core_idle::SetUp();
    saved_folder = tesso::string_tools::get_current_module_folder();
    tesso::string_tools::get_current_module_folder() = dir.path().string();
    core_test_access::offline(*node) = false;
    node->set_update_lookup([this](const std::string&, bool& available, bool& valid) {
      ++lookups;
      available = valid = true;
      return records;
    });
    node->set_update_downloader([this](const std::string& path, const std::string& url,
                                       tools::download_thread_control::result_fn result,
                                       tools::download_thread_control::progress_fn progress) {
      ++downloads;
      download_path = path;
      download_url = url;
      on_result = std::move(result);
      on_progress = std::move(progress);
      return std::make_shared<tools::download_thread_control>(path, url, on_result, on_progress);
    });
  }
  void TearDown() override {
    tesso::string_tools::get_current_module_folder() = saved_folder;
    core_idle::TearDown();
  }

  void announce(const std::string& version, const std::string& digest) {
    records = {"tarvik:source:" + version + ":" + digest};
  }
  std::string target_path(const std::string& version) {
    const std::string url = tools::get_update_url("tarvik", "source", "source", version, false);
    return dir.file(url.substr(url.rfind('/') + 1));
  }
  static std::string digest_of(const std::string& text) {
    crypto::hash h;
    tools::sha256sum(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), h);
    return tesso::to_hex::string(tesso::as_byte_span(h));
  }
  bool has(el::Level level, const std::string& category, const std::string& text) {
    for (const std::string& line : lines(level, category))
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::string saved_folder;
  std::vector<std::string> records;
  std::atomic<int> lookups{0};
  int downloads = 0;
  std::string download_path, download_url;
  tools::download_thread_control::result_fn on_result;
  tools::download_thread_control::progress_fn on_progress;
};

TEST_F(core_updates, offline_or_disabled_looks_nothing_up) {
  announce("9.0.0.0", std::string(64, 'a'));
  core_test_access::update_mode(*node) = core::update_mode::download;
  core_test_access::offline(*node) = true;
  EXPECT_TRUE(node->check_updates());
  core_test_access::offline(*node) = false;
  core_test_access::update_mode(*node) = core::update_mode::disabled;
  EXPECT_TRUE(node->check_updates());
  EXPECT_EQ(lookups, 0);
  EXPECT_FALSE(node->is_new_version_available());
}

TEST_F(core_updates, versions_not_newer_clear_the_flag_and_newer_ones_are_announced) {
  core_test_access::update_mode(*node) = core::update_mode::notify;
  const std::string digest = digest_of("release");
  announce("1.2.6.0", digest);
  EXPECT_TRUE(node->check_updates());
  EXPECT_TRUE(node->is_new_version_available());
  const std::string user_url = tools::get_update_url("tarvik", "source", "source", "1.2.6.0", true);
  EXPECT_TRUE(has(el::Level::Info, "global",
                  "Version 1.2.6.0 of tarvik for source is available: " + user_url + ", SHA256 hash " + digest));
  EXPECT_EQ(downloads, 0);
  EXPECT_FALSE(boost::filesystem::exists(target_path("1.2.6.0")));

  announce(cryptonote::TARVIK_VERSION, digest);
  EXPECT_TRUE(node->check_updates());
  EXPECT_FALSE(node->is_new_version_available());
  EXPECT_FALSE(has(el::Level::Info, "global", "is available"));

  // No usable record: false, and the flag stays as it was.
  node->check_updates();
  announce("1.2.6.0", digest);
  ASSERT_TRUE(node->check_updates());
  records = {"other:source:2.0.0.0:" + digest};
  EXPECT_FALSE(node->check_updates());
  EXPECT_TRUE(node->is_new_version_available());
}

TEST_F(core_updates, an_archive_already_in_place_with_the_right_digest_is_not_fetched_again) {
  core_test_access::update_mode(*node) = core::update_mode::download;
  const std::string path = target_path("1.3.0.0");
  write_raw(path, "release");
  announce("1.3.0.0", digest_of("release"));
  EXPECT_TRUE(node->check_updates());
  EXPECT_EQ(downloads, 0);
  EXPECT_TRUE(has(el::Level::Debug, "updates", "We already have \"" + path + "\" with expected hash"));
}

TEST_F(core_updates, a_download_checks_its_digest_before_it_moves_into_place) {
  core_test_access::update_mode(*node) = core::update_mode::download;
  const std::string path = target_path("1.3.0.0");
  announce("1.3.0.0", digest_of("release"));

  // A wrong archive: the temporary file is deleted and no success is logged.
  ASSERT_TRUE(node->check_updates());
  ASSERT_EQ(downloads, 1);
  EXPECT_EQ(download_path, path + ".tmp");
  EXPECT_EQ(download_url, tools::get_update_url("tarvik", "source", "source", "1.3.0.0", false));
  // While it runs, a second check starts nothing.
  capture->take();
  EXPECT_TRUE(node->check_updates());
  EXPECT_EQ(downloads, 1);
  EXPECT_TRUE(has(el::Level::Debug, "updates", "Already downloading update"));
  write_raw(download_path, "tampered");
  on_result(download_path, download_url, true);
  EXPECT_FALSE(boost::filesystem::exists(download_path));
  EXPECT_FALSE(boost::filesystem::exists(path));
  EXPECT_FALSE(core_test_access::update_download(*node));
  const std::vector<std::string> errors = lines(el::Level::Error, "updates");
  EXPECT_EQ(errors, std::vector<std::string>{"Download from " + download_url + " does not match the expected hash"});

  // A failed transfer keeps its partial file for a resumed attempt.
  ASSERT_TRUE(node->check_updates());
  ASSERT_EQ(downloads, 2);
  write_raw(download_path, "rel");
  on_result(download_path, download_url, false);
  EXPECT_TRUE(boost::filesystem::exists(download_path));
  EXPECT_TRUE(has(el::Level::Error, "updates", "Failed to download " + download_url));
  ASSERT_TRUE(node->check_updates());
  EXPECT_TRUE(has(el::Level::Debug, "updates", "We have part of the file already, resuming download"));

  // The right archive moves into place.
  write_raw(download_path, "release");
  on_result(download_path, download_url, true);
  EXPECT_EQ(read_raw(path), "release");
  EXPECT_FALSE(boost::filesystem::exists(download_path));
  EXPECT_TRUE(has(el::Level::Info, "updates", "New version downloaded to " + path));
}

TEST_F(core_updates, progress_is_logged_once_per_ten_mebibytes) {
  core_test_access::update_mode(*node) = core::update_mode::download;
  announce("1.3.0.0", digest_of("release"));
  ASSERT_TRUE(node->check_updates());
  ASSERT_TRUE(on_progress);
  capture->take();
  EXPECT_TRUE(on_progress(download_path, download_url, 10485759, 0));
  EXPECT_TRUE(on_progress(download_path, download_url, 10485760, 0));
  EXPECT_TRUE(on_progress(download_path, download_url, 20971519, 30000000));
  EXPECT_TRUE(on_progress(download_path, download_url, 20971520, 30000000));
  EXPECT_EQ(lines(el::Level::Debug, "updates"),
            (std::vector<std::string>{"Downloaded 10485760/unknown", "Downloaded 20971520/30000000"}));
}

// stop() lets go of a download before it waits for that download's thread,
// so a check may start the next one while the last reports progress: the
// mark both touch must not race (the thread sanitizer tree shows it).
TEST_F(core_updates, a_cancelled_downloads_late_progress_does_not_race_the_next_check) {
  core_test_access::update_mode(*node) = core::update_mode::download;
  announce("1.3.0.0", digest_of("release"));
  ASSERT_TRUE(node->check_updates());
  ASSERT_TRUE(on_progress);
  const tools::download_thread_control::progress_fn late_progress = on_progress;
  const std::string late_path = download_path, late_url = download_url;

  std::thread reporter([&] {
    for (int i = 0; i < 1000; ++i) late_progress(late_path, late_url, 1, 0);
  });
  core_test_access::update_download(*node).reset();  // what stop() does before it cancels
  const bool checked = node->check_updates();
  reporter.join();

  EXPECT_TRUE(checked);
  EXPECT_EQ(downloads, 2);
  capture->take();
  EXPECT_TRUE(on_progress(download_path, download_url, 10485760, 0));
  EXPECT_EQ(lines(el::Level::Debug, "updates"), std::vector<std::string>{"Downloaded 10485760/unknown"});
}

TEST_F(core_updates, the_update_mode_downloads_and_says_installing_is_not_built) {
  core_test_access::update_mode(*node) = core::update_mode::update;
  announce("1.3.0.0", digest_of("release"));
  EXPECT_TRUE(node->check_updates());
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(lines(el::Level::Error, "updates"), std::vector<std::string>{"Download/update not implemented yet"});
  // Not while a download is running.
  EXPECT_TRUE(node->check_updates());
  EXPECT_TRUE(lines(el::Level::Error, "updates").empty());
}

}  // namespace
}  // namespace zeld_test
