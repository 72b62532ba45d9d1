/*
 * Gives block synchronisation and transaction relay their wire messages. Each NOTIFY_ type pairs a
 * numeric ID, counted up from one shared base, with a request_t payload whose KV_FIELDS list names
 * the members that are serialised. Handlers are meant to use the request alias, which wraps
 * request_t in struct_init. A request and its answer are two separate notifications, as with the
 * GET_OBJECTS and CHAIN pairs, so nothing in these types ties a reply to what was asked.
 */
#pragma once
// The sync payload that rides in the handshake and the timed sync, and the
// one-way notifications of block synchronisation and transaction relay.
// Every notification loads and logs under "serialization".

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "cryptonote_core/drav_update_notice.h"
#include "cryptonote_core/block_complete_entry.h"
#include "tesso/serialization/keyvalue_serialization.h"

namespace cryptonote {

// The IDs below run from 2001 to 2010, with 2005 not assigned here. Peers tell messages apart by
// these numbers, so changing the base or an offset breaks the exchange with nodes that keep the
// old ones.
inline constexpr int BC_COMMANDS_POOL_BASE = 2000;

struct CORE_SYNC_DATA {
  std::uint64_t current_height;
  std::uint64_t cumulative_difficulty;
  // Falls back to 0 when absent, which reads as a total that fits in cumulative_difficulty alone.
  std::uint64_t cumulative_difficulty_top64;
  crypto::hash top_id;
  std::uint8_t top_version;
  std::uint32_t pruning_seed;
  drav_update_notice update_notice;

  // Four fields carry a fallback: 0 for cumulative_difficulty_top64, top_version and pruning_seed,
  // and a default-constructed notice for update_notice. The two heights-and-work numbers and
  // top_id have none.
  KV_FIELDS(CORE_SYNC_DATA, KV(current_height), KV(cumulative_difficulty), KV_DEFAULT(cumulative_difficulty_top64, 0),
            KV_BLOB(top_id), KV_OPT(top_version, 0), KV_OPT(pruning_seed, 0),
            KV_BLOB_DEFAULT(update_notice, drav_update_notice{}))
};

// The alias is a type member, so a payload gets its log category by deriving from this; it adds no
// data.
struct notification_base {
  using kv_log_category = tesso::serialization::log_category::serialization;
};

struct NOTIFY_NEW_BLOCK {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 1;
  struct request_t : notification_base {
    block_complete_entry b;
    std::uint64_t current_blockchain_height;
    KV_FIELDS(request_t, KV(b), KV(current_blockchain_height))
  };
  using request = tesso::misc_utils::struct_init<request_t>;
};

struct NOTIFY_NEW_TRANSACTIONS {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 2;
  struct request_t : notification_base {
    std::vector<std::string> txs;
    std::string _;  // padding, ignored by the receiver
    // The default stands twice, here and in KV_OPT below, and the two have to change together: one
    // serves a locally built request, the other a message without the field.
    bool dandelionpp_fluff = true;
    KV_FIELDS(request_t, KV(txs), KV(_), KV_OPT(dandelionpp_fluff, true))
  };
  using request = tesso::misc_utils::struct_init<request_t>;
};

struct NOTIFY_REQUEST_GET_OBJECTS {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 3;
  struct request_t : notification_base {
    std::vector<crypto::hash> blocks;
    // Has no initialiser of its own; a missing field is read as false, which asks for unpruned
    // data.
    bool prune;
    KV_FIELDS(request_t, KV_BLOBS(blocks), KV_OPT(prune, false))
  };
  using request = tesso::misc_utils::struct_init<request_t>;
};

struct NOTIFY_RESPONSE_GET_OBJECTS {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 4;
  struct request_t : notification_base {
    std::vector<block_complete_entry> blocks;
    std::vector<crypto::hash> missed_ids;
    std::uint64_t current_blockchain_height;
    KV_FIELDS(request_t, KV(blocks), KV_BLOBS(missed_ids), KV(current_blockchain_height))
  };
  using request = tesso::misc_utils::struct_init<request_t>;
};

struct NOTIFY_REQUEST_CHAIN {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 6;
  struct request_t : notification_base {
    std::list<crypto::hash> block_ids;
    bool prune;
    KV_FIELDS(request_t, KV_BLOBS(block_ids), KV_OPT(prune, false))
  };
  using request = tesso::misc_utils::struct_init<request_t>;
};

// Hashes and weights travel as two independent vectors with no shared length, so code that pairs
// them by index depends on comparing their sizes first.
struct NOTIFY_RESPONSE_CHAIN_ENTRY {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 7;
  struct request_t : notification_base {
    std::uint64_t start_height;
    std::uint64_t total_height;
    std::uint64_t cumulative_difficulty;
    std::uint64_t cumulative_difficulty_top64;
    std::vector<crypto::hash> m_block_ids;
    std::vector<std::uint64_t> m_block_weights;
    std::string first_block;
    KV_FIELDS(request_t, KV(start_height), KV(total_height), KV(cumulative_difficulty),
              KV_DEFAULT(cumulative_difficulty_top64, 0), KV_BLOBS(m_block_ids), KV_BLOBS(m_block_weights),
              KV(first_block))
  };
  using request = tesso::misc_utils::struct_init<request_t>;
};

// Same payload as NOTIFY_NEW_BLOCK; the ID alone tells the receiver which of the two it holds.
struct NOTIFY_NEW_FLUFFY_BLOCK {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 8;
  struct request_t : notification_base {
    block_complete_entry b;
    std::uint64_t current_blockchain_height;
    KV_FIELDS(request_t, KV(b), KV(current_blockchain_height))
  };
  using request = tesso::misc_utils::struct_init<request_t>;
};

struct NOTIFY_REQUEST_FLUFFY_MISSING_TX {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 9;
  struct request_t : notification_base {
    crypto::hash block_hash;
    std::uint64_t current_blockchain_height;
    std::vector<std::uint64_t> missing_tx_indices;
    KV_FIELDS(request_t, KV_BLOB(block_hash), KV(current_blockchain_height), KV_BLOBS(missing_tx_indices))
  };
  using request = tesso::misc_utils::struct_init<request_t>;
};

struct NOTIFY_GET_TXPOOL_COMPLEMENT {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 10;
  struct request_t : notification_base {
    std::vector<crypto::hash> hashes;
    KV_FIELDS(request_t, KV_BLOBS(hashes))
  };
  using request = tesso::misc_utils::struct_init<request_t>;
};

}  // namespace cryptonote
