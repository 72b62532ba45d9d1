#include "checkpoints/checkpoints.h"

#include <cerrno>
#include <sstream>
#include <sys/stat.h>

#include "tesso/file_io_utils.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/span.h"
#include "tesso/storages/portable_storage.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "checkpoints"

namespace cryptonote {

// One line of a checkpoint file.
struct t_hashline {
  uint64_t height = 0;
  std::string hash;
  KV_FIELDS(t_hashline, KV(height), KV(hash))
};

// A checkpoint file: {"hashlines": [{"height": ..., "hash": "..."}, ...]}.
struct t_hash_json {
  std::vector<t_hashline> hashlines;
  KV_FIELDS(t_hash_json, KV(hashlines))
};

namespace {

// About 100 bytes a checkpoint: 16 MiB is some 160,000, a checkpoint every
// ten blocks for years, where such a file holds one every few thousand.
constexpr std::size_t MAX_CHECKPOINT_FILE_SIZE = 16 << 20;

struct compiled_checkpoint {
  uint64_t height;
  const char* hash;
  const char* difficulty;
};

const compiled_checkpoint testnet_checkpoints[] = {
    {0, "1dacfd8854aa2ecf24117f60dca381377462d63265383f86e3977afb6552fb9b", "0x1"},
    {1000000, "46b690b710a07ea051bc4a6b6842ac37be691089c0f7758cfeec4d5fc0b4a258", "0x7aaad6f0d8e2b"},
    {1058600, "12315b7fd0ac3eff12e4b1ef50d6fd1cb6b1c87ba3c84ba7c45ba82c3e5d2ab6", "0x8224e5b7ad3c1"},
    {1450000, "87df53de7e2d8ab7c5dbc75ed0fc4b6b1d5e02fb6d27a3f0c9c5ad4d0ee9c31e", "0xd6b04a1e3a50c"},
};

const compiled_checkpoint stagenet_checkpoints[] = {
    {0, "40a6477ccf3fa7770e2360519248fd865170f93c9c65757897c78a088466766d", "0x1"},
    {10000, "1f8b0ce313f8b9ba9a46108bfd285c45ad7c2176871fd41c3a690d4830ce2fd5", "0x1d73ba"},
    {550000, "409f68cddd8e74b37469b41c1e61250d81c5776b42264f416d5d27c4626383ed", "0x5f3d4d03e"},
};

bool add_compiled(checkpoints& cp, const compiled_checkpoint* table, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!cp.add_checkpoint(table[i].height, table[i].hash, table[i].difficulty)) return false;
  return true;
}

bool parse_hash(const std::string& text, crypto::hash& h) {
  return tesso::from_hex::to_buffer(tesso::as_mut_byte_span(h), text);
}

// "<hex>", formatted only when a line is written.
std::string log_form(const crypto::hash& h) {
  std::ostringstream out;
  tesso::to_hex::formatted(out, tesso::as_byte_span(h));
  return out.str();
}

}  // namespace

bool checkpoints::add_checkpoint(uint64_t height, const std::string& hash_str, const std::string& difficulty_str) {
  crypto::hash h;
  if (!parse_hash(hash_str, h)) {
    MERROR("Failed to parse checkpoint hash string into binary representation!");
    return false;
  }
  const auto existing = m_points.find(height);
  if (existing != m_points.end() && existing->second != h) {
    MERROR("Checkpoint at given height already exists, and hash for new checkpoint was different!");
    return false;
  }
  m_points[height] = h;
  if (difficulty_str.empty()) return true;

  difficulty_type difficulty;
  if (!parse_difficulty(difficulty_str, difficulty)) {
    MERROR("Failed to parse difficulty checkpoint: " << difficulty_str);
    return false;
  }
  const auto existing_difficulty = m_difficulty_points.find(height);
  if (existing_difficulty != m_difficulty_points.end() && existing_difficulty->second != difficulty) {
    MERROR("Difficulty checkpoint at given height already exists, and difficulty for new checkpoint was different!");
    return false;
  }
  m_difficulty_points[height] = difficulty;
  return true;
}

bool checkpoints::is_in_checkpoint_zone(uint64_t height) const {
  return !m_points.empty() && height <= (--m_points.end())->first;
}

bool checkpoints::check_block(uint64_t height, const crypto::hash& h, bool& is_a_checkpoint) const {
  const auto it = m_points.find(height);
  is_a_checkpoint = it != m_points.end();
  if (!is_a_checkpoint) return true;

  if (it->second == h) {
    MINFO("CHECKPOINT PASSED FOR HEIGHT " << height << " " << log_form(h));
    return true;
  }
  MWARNING("CHECKPOINT FAILED FOR HEIGHT " << height << ". EXPECTED HASH: " << log_form(it->second)
                                           << ", FETCHED HASH: " << log_form(h));
  return false;
}

bool checkpoints::check_block(uint64_t height, const crypto::hash& h) const {
  bool ignored;
  return check_block(height, h, ignored);
}

bool checkpoints::is_alternative_block_allowed(uint64_t blockchain_height, uint64_t block_height) const {
  if (block_height == 0) return false;
  auto it = m_points.upper_bound(blockchain_height);
  if (it == m_points.begin()) return true;  // no checkpoint reached yet
  --it;
  return it->first < block_height;
}

uint64_t checkpoints::get_max_height() const { return m_points.empty() ? 0 : (--m_points.end())->first; }

bool checkpoints::check_for_conflicts(const checkpoints& other) const {
  for (const auto& [height, h] : other.get_points()) {
    const auto it = m_points.find(height);
    if (it != m_points.end() && it->second != h) {
      MERROR("Checkpoint at given height already exists, and hash for new checkpoint was different!");
      return false;
    }
  }
  return true;
}

bool checkpoints::init_default_checkpoints(network_type nettype) {
  switch (nettype) {
    case TESTNET:
      return add_compiled(*this, testnet_checkpoints, std::size(testnet_checkpoints));
    case STAGENET:
      return add_compiled(*this, stagenet_checkpoints, std::size(stagenet_checkpoints));
    default:
      return true;
  }
}

bool checkpoints::load_checkpoints_from_json(const std::string& json_hashfile_fullpath) {
  struct stat st;
  if (::stat(json_hashfile_fullpath.c_str(), &st) != 0) {
    MINFO("Blockchain checkpoints file not found");
    return true;
  }
  MINFO("Adding checkpoints from blockchain hashfile");
  const uint64_t prev_max_height = get_max_height();
  MINFO("Hard-coded max checkpoint height is " << prev_max_height);

  std::string contents;
  t_hash_json hashes;
  tesso::serialization::portable_storage storage;
  if (!tesso::file_io_utils::load_file_to_string(json_hashfile_fullpath, contents, MAX_CHECKPOINT_FILE_SIZE)) {
    const std::string why = tesso::file_io_utils::load_failure_text(errno, MAX_CHECKPOINT_FILE_SIZE);
    MERROR("Error loading checkpoints from " << json_hashfile_fullpath << ": it " << why);
    return false;
  }
  if (!storage.load_from_json(contents) || !hashes.load(storage)) {
    MERROR("Error loading checkpoints from " << json_hashfile_fullpath);
    return false;
  }

  for (const t_hashline& line : hashes.hashlines) {
    if (line.height <= prev_max_height) {
      MINFO("ignoring checkpoint height " << line.height);
      continue;
    }
    MINFO("Adding checkpoint height " << line.height << ", hash=" << line.hash);
    if (!add_checkpoint(line.height, line.hash)) return false;
  }
  return true;
}

const std::vector<std::string>& checkpoints::dns_urls(network_type nettype) {
  static const std::vector<std::string> mainnet = {"checkpoints1.tarvikpulse.org", "checkpoints2.tarvikpulse.org",
                                                   "checkpoints3.tarvikpulse.org", "checkpoints4.tarvikpulse.org"};
  static const std::vector<std::string> testnet = {"testpoints1.tarvikpulse.org", "testpoints2.tarvikpulse.org",
                                                   "testpoints3.tarvikpulse.org", "testpoints4.tarvikpulse.org"};
  static const std::vector<std::string> stagenet = {
      "stagenetpoints1.tarvikpulse.org", "stagenetpoints2.tarvikpulse.org", "stagenetpoints3.tarvikpulse.org",
      "stagenetpoints4.tarvikpulse.org"};
  switch (nettype) {
    case TESTNET:
      return testnet;
    case STAGENET:
      return stagenet;
    default:
      return mainnet;
  }
}

bool checkpoints::load_checkpoints_from_dns(network_type nettype, const tools::dns_utils::txt_lookup& lookup) {
  std::vector<std::string> records;
  if (!tools::dns_utils::load_txt_records_from_dns(records, dns_urls(nettype), lookup)) return true;

  for (const std::string& record : records) {
    const auto colon = record.find(':');
    if (colon == std::string::npos) continue;

    // Stream extraction would take "-5" as 2^64 - 5; a height carries no sign.
    const std::string height_str = record.substr(0, colon);
    const auto first = height_str.find_first_not_of(" \t\n\v\f\r");
    if (first != std::string::npos && height_str[first] == '-') continue;
    uint64_t height;
    std::istringstream height_text(height_str);
    if (!(height_text >> height)) continue;

    const std::string hash_text = record.substr(colon + 1);
    crypto::hash h;
    if (!parse_hash(hash_text, h)) continue;
    if (!add_checkpoint(height, hash_text)) return false;
  }
  return true;
}

bool checkpoints::load_new_checkpoints(const std::string& json_hashfile_fullpath, network_type nettype, bool dns,
                                       const tools::dns_utils::txt_lookup& lookup) {
  bool result = load_checkpoints_from_json(json_hashfile_fullpath);
  if (dns) result &= load_checkpoints_from_dns(nettype, lookup);
  return result;
}

}  // namespace cryptonote
