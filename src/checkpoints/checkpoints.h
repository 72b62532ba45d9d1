#pragma once
// Block heights with the block hash the node accepts there, optionally with
// the chain's cumulative difficulty up to that block.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/dns_utils.h"
#include "common/network_type.h"
#include "crypto/hash.h"
#include "cryptonote_basic/difficulty.h"

namespace cryptonote {

// Entries are only ever added. No lock of its own: whoever merges into an
// object that other threads read excludes them meanwhile.
class checkpoints {
 public:
  checkpoints() = default;

  // The hash is exactly 64 hex digits; the difficulty, when given, decimal,
  // 0x-hexadecimal or 0-octal. A hash stays when its difficulty is refused.
  bool add_checkpoint(uint64_t height, const std::string& hash_str, const std::string& difficulty_str = "");

  // At or below the highest checkpoint.
  bool is_in_checkpoint_zone(uint64_t height) const;
  // True when no checkpoint lies at the height or its hash matches;
  // is_a_checkpoint tells which.
  bool check_block(uint64_t height, const crypto::hash& h, bool& is_a_checkpoint) const;
  bool check_block(uint64_t height, const crypto::hash& h) const;
  // An alternative block must lie above the newest checkpoint the main chain has reached.
  bool is_alternative_block_allowed(uint64_t blockchain_height, uint64_t block_height) const;

  uint64_t get_max_height() const;
  const std::map<uint64_t, crypto::hash>& get_points() const { return m_points; }
  const std::map<uint64_t, difficulty_type>& get_difficulty_points() const { return m_difficulty_points; }

  // False when other holds a different hash at a height both hold.
  bool check_for_conflicts(const checkpoints& other) const;

  bool init_default_checkpoints(network_type nettype);
  // A missing file is not an error; lines at or below the current highest checkpoint are ignored.
  bool load_checkpoints_from_json(const std::string& json_hashfile_fullpath);
  // Records "height:hash" published under the network's names; nothing agreed is not an error.
  // An empty lookup queries DNS.
  bool load_checkpoints_from_dns(network_type nettype = MAINNET, const tools::dns_utils::txt_lookup& lookup = {});
  bool load_new_checkpoints(const std::string& json_hashfile_fullpath, network_type nettype = MAINNET, bool dns = true,
                            const tools::dns_utils::txt_lookup& lookup = {});

  // The names whose TXT records carry a network's checkpoints.
  static const std::vector<std::string>& dns_urls(network_type nettype);

 private:
  std::map<uint64_t, crypto::hash> m_points;
  std::map<uint64_t, difficulty_type> m_difficulty_points;
};

}  // namespace cryptonote
