#pragma once
// A real LMDB chain store in a temporary directory, filled through the store's ordinary block path
// with HTP rounds: mined ones, or rounds whose tags carry unchecked proofs, which the replay accepts
// because it does not hash the stored proofs again.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "blockchain_db_lmdb/test_store.h"
#include "crypto/crypto.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/hardfork.h"
#include "cryptonote_core/zeld_htp_detail.h"
#include "helpers/temp_dir.h"

namespace htp_chain {

using namespace cryptonote;
namespace htp = cryptonote::zeld_htp;
namespace detail = cryptonote::zeld_htp::detail;

// 2027-03-10 00:00:00 UTC: an ordinary day.
constexpr uint64_t ordinary_day = 1804636800;
// 2026-12-25 12:00:00 UTC.
constexpr uint64_t christmas = 1798200000;

inline uint32_t lanes_in(uint32_t mask) { return static_cast<uint32_t>(__builtin_popcount(mask)); }

// A coinbase-only block of generation height `height`: one output, one transaction key.
inline block member_template(uint64_t height, uint64_t amount = 1000) {
  block b;
  b.major_version = 16;
  b.minor_version = 16;
  b.miner_tx.version = 2;
  b.miner_tx.unlock_time = height + 60;
  b.miner_tx.vin.push_back(txin_gen{height});
  crypto::public_key r;
  crypto::secret_key rs;
  crypto::crypto_ops::generate_keys(r, rs);
  add_tx_pub_key_to_extra(b.miner_tx, r);
  tx_out out;
  set_tx_out(amount, r, true, crypto::view_tag{}, out);
  b.miner_tx.vout.push_back(out);
  return b;
}

class Chain {
 public:
  explicit Chain(uint64_t genesis_time = ordinary_day) {
    db.open(dir.file("lmdb"));
    hf = std::make_unique<HardFork>(db, 16);
    hf->init();
    db.set_hard_fork(hf.get());
    block genesis = member_template(0);
    genesis.major_version = genesis.minor_version = 1;  // the store starts output counts below version 4
    genesis.timestamp = genesis_time;
    store(genesis);
  }
  ~Chain() {
    if (db.is_open()) db.close();
  }

  uint64_t height() const { return db.height(); }
  crypto::hash top() const { return db.top_block_hash(); }
  crypto::hash genesis_id() const { return db.get_block_hash_from_height(0); }
  uint64_t last_time() const { return db.get_top_block_timestamp(); }

  // The store checks the emission total against the premine.
  static constexpr uint64_t premine = 15000000000000000ull;

  void store(const block& b) {
    db.block_wtxn_start();
    try {
      db.add_block({b, block_to_blob(b)}, 1000, 1000, difficulty_type(height() + 1), premine + 1000 * height(), {});
      db.block_wtxn_stop();
    } catch (...) {
      db.block_wtxn_abort();
      throw;
    }
  }
  void store(const std::vector<block>& blocks) {
    for (const block& b : blocks) store(b);
  }

  // One template per lane of `mask` for the round on the tip.
  std::vector<block> templates(uint32_t mask) const {
    std::vector<block> out;
    for (uint32_t k = 0; k < lanes_in(mask); ++k) {
      out.push_back(member_template(height() + k));
      out.back().prev_id = top();
    }
    return out;
  }

  // A round at round time `t` whose tags carry nonce 0 and proof timestamp t on every lane.
  std::vector<block> unmined_round(uint32_t mask, uint64_t t) const {
    std::vector<block> blocks = templates(mask);
    detail::Round round;
    round.lane_mask = mask;
    for (uint32_t lane = 0; lane < 3; ++lane)
      if (mask & (1u << lane)) round.proofs[lane] = detail::Proof{t, 0, 0};
    for (block& b : blocks) b.timestamp = t;
    detail::attach_mining_proofs(blocks, round);
    return blocks;
  }
  void append_unmined(uint32_t mask, uint64_t t) { store(unmined_round(mask, t)); }
  // `count` three-lane rounds `spacing` seconds apart after the last round.
  void append_three_lane(std::size_t count, uint64_t spacing = 1) {
    for (std::size_t i = 0; i < count; ++i) append_unmined(7, last_time() + spacing);
  }

  // Mines a round at round time `t` (0: chosen by the miner) with the regtest grinder.
  bool mine(uint32_t mask, uint64_t now, uint64_t t, std::vector<block>& blocks, uint32_t start_nonce = 0) {
    blocks = templates(mask);
    return htp::mine_regtest_round(blocks, db, now, start_nonce, t, mask);
  }

  detail::State replay() {
    detail::State s;
    if (!detail::load_parent(db, top(), s)) throw std::runtime_error("replay failed");
    return s;
  }

  zeld_test::temp_dir dir;
  zeld_test::test_store db;
  std::unique_ptr<HardFork> hf;
};

}  // namespace htp_chain
