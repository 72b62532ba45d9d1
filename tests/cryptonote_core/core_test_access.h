/*
 * Hands tests references to private members of a live core, so a write through one changes the
 * core in place, with no copy made and no lock taken. Members returned by value or const reference
 * are for checks; the others can also be set. A reference holds for as long as the core it came
 * from.
 */
#pragma once
// The core's private state, for set-ups and checks the public calls cannot
// reach; one definition for every test executable that holds a core.

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "cryptonote_core/cryptonote_core.h"

namespace cryptonote {

struct core_test_access {
  static core::interval_timer& update_check_timer(core& c) { return c.m_update_check_timer; }
  static core::interval_timer& disk_space_timer(core& c) { return c.m_disk_space_timer; }
  static core::interval_timer& block_rate_timer(core& c) { return c.m_block_rate_timer; }
  static core::interval_timer& pruning_timer(core& c) { return c.m_pruning_timer; }
  static core::interval_timer& difficulty_recalc_timer(core& c) { return c.m_difficulty_recalc_timer; }
  static tools::recursive_mutex& incoming_tx_lock(core& c) { return c.m_incoming_tx_lock; }
  static tools::mutex& update_lock(core& c) { return c.m_update_lock; }
  static std::shared_ptr<tools::download_thread_control>& update_download(core& c) { return c.m_update_download; }
  static std::uint64_t target_height(const core& c) { return c.m_target_height; }
  static const std::string& data_dir(const core& c) { return c.m_data_dir; }
  static const std::string& checkpoints_file(const core& c) { return c.m_checkpoints_file; }
  static bool start_banner_shown(const core& c) { return c.m_start_banner_shown; }
  // The return type carries its namespace because the function has the same name, which would hide
  // the type inside this struct.
  static cryptonote::network_type& network_type(core& c) { return c.m_network_type; }
  static std::uint64_t& block_sync_size(core& c) { return c.m_block_sync_size; }
  static std::time_t& start_time(core& c) { return c.m_start_time; }
  static bool& offline(core& c) { return c.m_offline; }
  static core::update_mode& update_mode(core& c) { return c.m_update_mode; }
  // Chosen for a non-const core; a test holding a const core gets the read-only overload above.
  static std::string& data_dir(core& c) { return c.m_data_dir; }
  static std::shared_ptr<tools::Notify>& block_rate_notifier(core& c) { return c.m_block_rate_notifier; }
};

}  // namespace cryptonote
