#pragma once
// HTP rounds: the public reads of a block's member tag, the subsidy schedule and the holiday calendar,
// round verification, mining jobs and the mana gate over the stored chain.

#include <cstdint>
#include <string>
#include <vector>

#include "chain_types/account_public_address.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/difficulty.h"

namespace cryptonote {
class BlockchainDB;
}

namespace cryptonote {
namespace zeld_htp {

// Lane name of the block's member tag ("sha256d", "scrypt", "randomx"), or "" without a valid tag.
const char* block_algorithm(const cryptonote::block& b);
// Proof timestamp of the block's member tag, or 0 without a valid tag.
uint64_t block_proof_timestamp(const cryptonote::block& b);
// Place of the block in its round (0 first) and the round's member count, from its member tag;
// false without a valid tag.
bool block_round_position(const cryptonote::block& b, uint32_t& index, uint32_t& members);

// The log's line for a round written on top of the chain from `start_height`, whose parent has the
// header timestamp `parent_timestamp`: heights, lanes, member ids cut to 8 digits, the transactions
// its members took, round time (none for the chain's first round).
std::string accepted_round_line(const std::vector<cryptonote::block>& round, uint64_t start_height,
                                uint64_t parent_timestamp);
// The log's line for a round refused on top of the chain from `start_height`: heights, member ids
// in full, and `reason`, the check that refused it.
std::string refused_round_line(const std::vector<cryptonote::block>& round, uint64_t start_height,
                               const std::string& reason);
// The log's line for a switch of the main chain; heights are those of the two tops, depth the blocks given up.
std::string chain_switch_line(const crypto::hash& old_top, uint64_t old_top_height, const crypto::hash& new_top,
                              uint64_t new_top_height, uint64_t depth);

// Newly minted amount of the block at `height`.
uint64_t subsidy(uint64_t height);
// Percent by which the round rules relax on the UTC day of `time` (a chain time): 0, 18, 25 or 30.
uint32_t holiday_reduction(uint64_t time);

// Sum of the coinbase outputs after the first when the coinbase carries mana receipts, else 0.
// The outputs themselves are not checked here.
uint64_t verified_mana_amount(const cryptonote::block& b);

// Rounds whose first block lies above this height time each lane by its own proof timestamp.
uint64_t lane_retarget_activation_height();
// 0: the activation has no time gate.
uint64_t lane_retarget_activation_not_before();
// The operations below that judge a round answer false alone and log nothing; given a `why`, they
// also leave there the check that refused it, for the caller's log.

// True when `height` is the chain height and `tip` its top block; `active` tells whether the next
// round uses independent lane timing.
bool independent_lane_timing(cryptonote::BlockchainDB& db, const crypto::hash& tip, uint64_t height, bool& active,
                             std::string* why = nullptr);

// Whether `blocks` is a valid next round on the current tip; appends one difficulty per member.
bool verify_round(const std::vector<cryptonote::block>& blocks, cryptonote::BlockchainDB& db, uint64_t now,
                  std::vector<cryptonote::difficulty_type>& difficulties, std::string* why = nullptr);
// Whether removing the top `count` blocks removes whole rounds only and keeps the genesis block.
bool can_pop_blocks(cryptonote::BlockchainDB& db, uint64_t count);
// Appends the members of the complete stored round whose first member is at `start`.
bool read_closed_round(cryptonote::BlockchainDB& db, uint64_t start, std::vector<cryptonote::block>& blocks);

struct mining_solution {
  uint32_t nonce = 0;
  uint64_t extra_nonce = 0;  // 0 on lane 2
};

struct mining_member {
  uint32_t lane = 0;
  crypto::hash commitment{};
  std::string target;  // 64 lower-case hex digits
};

// Readies one template per lane of `mask` (ascending) for the next round and describes each lane's job.
bool describe_mining_round(std::vector<cryptonote::block>& blocks, cryptonote::BlockchainDB& db, uint64_t now,
                           uint32_t mask, std::vector<mining_member>& members,
                           const std::vector<std::string>& receipts);
// Writes submitted solutions, one per lane, into the member tags of the templates.
bool attach_submitted_mining_proofs(std::vector<cryptonote::block>& blocks, uint32_t mask,
                                    const std::vector<mining_solution>& solutions, bool independent,
                                    std::string* why = nullptr);
// Prepares and mines a whole round in place, trying at most 4096 nonces per lane.
bool mine_regtest_round(std::vector<cryptonote::block>& blocks, cryptonote::BlockchainDB& db, uint64_t now,
                        uint32_t start_nonce, uint64_t requested_time, uint32_t mask);

// Binds the RandomX member template of the next round to a new mana job.
bool bind_mana_job(cryptonote::block& tmpl, cryptonote::BlockchainDB& db,
                   const cryptonote::account_public_address& payee, uint64_t units, uint64_t salt, uint64_t now,
                   uint8_t major_version, uint8_t minor_version, std::string& prefix, crypto::hash& digest,
                   cryptonote::block& portable);
// Settles `receipts` against the tip and writes them with their payouts into the first template.
bool add_mana_receipts(std::vector<cryptonote::block>& templates, cryptonote::BlockchainDB& db,
                       const std::vector<std::string>& receipts);

struct mana_gate {
  std::string difficulty;
  bool open = false;
  uint32_t samples = 0;
  uint64_t last_round_chain_time = 0;
  uint32_t last_round_mask = 0;
  uint32_t last_round_reduction = 0;
  uint32_t next_round_reduction = 0;
  uint64_t chain_time = 0;
  uint64_t month_used = 0;
  uint64_t cycle_used = 0;
  uint64_t released = 0;
  uint64_t cycle_month = 0;
};

bool read_mana_gate(cryptonote::BlockchainDB& db, const crypto::hash& tip, mana_gate& gate);
// `status` becomes "confirmed", "gate_closed", "expired_cycle", "exhausted" or "pending".
bool check_mana_receipt(cryptonote::BlockchainDB& db, const std::string& receipt, uint64_t now, std::string& status,
                        crypto::hash& id);

}  // namespace zeld_htp
}  // namespace cryptonote
