#pragma once
// What offering a block to the chain came to; every flag is false in a fresh record.

namespace cryptonote {

struct block_verification_context {
  bool m_added_to_main_chain = false;
  bool m_verification_failed = false;
  bool m_marked_as_orphaned = false;  // its parent is unknown
  bool m_already_exists = false;
  bool m_partial_reward = false;  // the miner transaction claimed less than the full reward
  bool m_bad_pow = false;
  bool m_missing_txs = false;
};

}  // namespace cryptonote
