#pragma once
// The read-only window through which staking checks see the chain: one thread,
// one read transaction, pinned to the height and tip it was opened on, with the
// deterministic staking clock and the ledger callbacks of ring member lookups.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "chain_types/rctTypes.h"
#include "common/network_type.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "cryptonote_basic/drav_staking.h"

namespace cryptonote {

class BlockchainDB;

namespace drav_staking {

// A RingCT output as a ring member.
struct funding_output {
  crypto::public_key key{};
  rct::key commitment{};
  bool unlocked = false;  // usable as a ring member at the view
  bool stake = false;
};

// Both callbacks throw once their view is closed, on another thread or when the chain moved.
struct funding_ledger {
  // False when the index is past the last output.
  std::function<bool(std::uint64_t global_index, funding_output& out)> output_at;
  std::function<bool(const crypto::key_image&)> is_spent;
};

// Blocks below the candidate that the staking clock reads.
constexpr std::size_t staking_clock_window = 60;

// min(median + 1830, max + 60) of exactly 60 timestamps; false on a wrong count or overflow.
bool deterministic_parent_time(const std::vector<std::uint64_t>& timestamps, std::uint64_t& out);

// Whether an output may be a ring member: ten blocks deep and past its own unlock time.
bool canonical_funding_unlocked(std::uint64_t output_height, std::uint64_t unlock_time, std::uint64_t chain_height,
                                std::uint64_t chain_time);

// Failures are cryptonote::DB_ERROR exceptions; nothing returns partial data.
class chain_funding_view {
 public:
  explicit chain_funding_view(BlockchainDB& db);
  ~chain_funding_view();
  chain_funding_view(const chain_funding_view&) = delete;
  chain_funding_view& operator=(const chain_funding_view&) = delete;

  std::uint64_t height() const;
  std::uint64_t chain_time() const;
  crypto::hash tip() const;
  crypto::hash genesis() const;

  funding_ledger ledger() const;

  // The context of a candidate on this chain, once `configured_genesis` (the
  // hash of the genesis block built from the configuration of `nettype`)
  // matches the chain's block 0.
  context candidate_context(network_type nettype, std::uint8_t hf_version,
                            const crypto::hash& configured_genesis) const;
  // The same, with the genesis block rebuilt from the configuration of `nettype`.
  context candidate_context(network_type nettype, std::uint8_t hf_version) const;

  // Ends the read transaction the view began. Idempotent.
  void close();

  struct state;

 private:
  const state& checked() const;

  std::shared_ptr<state> m_state;
};

}  // namespace drav_staking
}  // namespace cryptonote
