#pragma once
// HTP rounds: the public reads of a block's member tag, the subsidy schedule and the holiday calendar.

#include <cstdint>

#include "cryptonote_basic/cryptonote_basic.h"

namespace cryptonote {
namespace zeld_htp {

// Lane name of the block's member tag ("sha256d", "scrypt", "randomx"), or "" without a valid tag.
const char* block_algorithm(const cryptonote::block& b);
// Proof timestamp of the block's member tag, or 0 without a valid tag.
uint64_t block_proof_timestamp(const cryptonote::block& b);

// Newly minted amount of the block at `height`.
uint64_t subsidy(uint64_t height);
// Percent by which the round rules relax on the UTC day of `time` (a chain time): 0, 18, 25 or 30.
uint32_t holiday_reduction(uint64_t time);

// Sum of the coinbase outputs after the first when the coinbase carries mana receipts, else 0.
// The outputs themselves are not checked here.
uint64_t verified_mana_amount(const cryptonote::block& b);

}  // namespace zeld_htp
}  // namespace cryptonote
