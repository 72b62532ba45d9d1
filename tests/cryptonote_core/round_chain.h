#pragma once
// A chain of two-lane HTP rounds for the chain manager's round operations:
// a funded prefix written straight into the store (unlocked coinbase outputs
// the tests own, their stored proofs unchecked by the replay), then rounds
// mined on the sha256d and scrypt lanes that pay exactly the subsidy plus
// fees and go through the chain manager.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/spendable_outputs.h"
#include "cryptonote_core/verification_context.h"
#include "cryptonote_core/zeld_htp.h"
#include "cryptonote_core/zeld_htp_detail.h"
#include "helpers/tx_builder.h"
#include "ringct/rctOps.h"

namespace zeld_test {

class round_chain {
 public:
  static constexpr std::uint64_t first_time = 1700000000;  // the genesis block
  static constexpr std::uint64_t spacing = 180;            // two lanes need this much after the last round
  static constexpr std::uint32_t two_lanes = 3;            // sha256d and scrypt: no RandomX hashing
  static constexpr std::uint64_t premine = 15000000000000000ull;

  round_chain(test_store& store, output_store& outputs) : store_(store), outputs_(outputs) {}

  // The genesis block and `funding` rounds whose every member pays `per_block`
  // unlocked outputs of `amount` into `outputs`, then `aging` rounds so that
  // those outputs may be spent. Returns the funded outputs.
  std::vector<owned_output> seed(std::size_t funding, std::size_t per_block, rct::tvk_amount amount,
                                 std::size_t aging = 6) {
    std::vector<owned_output> funds;
    cryptonote::block genesis = coinbase_block(0, per_block, amount, &funds);
    genesis.major_version = genesis.minor_version = 1;
    genesis.timestamp = first_time;
    store(genesis);
    own(genesis, funds, 0);
    for (std::size_t r = 0; r < funding; ++r) {
      std::size_t first = funds.size();
      for (const cryptonote::block& b : store_round(per_block, amount, &funds)) {
        own(b, funds, first);
        first += b.miner_tx.vout.size();
      }
    }
    for (std::size_t r = 0; r < aging; ++r) store_round(1, amount, nullptr);
    last_time_ = store_.get_top_block_timestamp();
    return funds;
  }

  // The next round on the tip, mined, `spacing` seconds after the last one
  // (`delay` more on top); its last member carries `txs` and claims
  // `overpay` more than it may.
  std::vector<cryptonote::block> mine(const std::vector<cryptonote::transaction>& txs = {}, std::uint64_t delay = 0,
                                      std::uint64_t overpay = 0) {
    return mine_at(last_time_ + spacing + delay, txs, overpay);
  }
  std::vector<cryptonote::block> mine_at(std::uint64_t t, const std::vector<cryptonote::transaction>& txs,
                                         std::uint64_t overpay = 0) {
    const std::uint64_t height = store_.height();
    std::uint64_t fees = 0;
    for (const cryptonote::transaction& tx : txs) fees += cryptonote::get_tx_fee(tx);
    std::vector<cryptonote::block> blocks;
    for (std::uint64_t k = 0; k < 2; ++k) {
      const std::uint64_t amount = cryptonote::zeld_htp::subsidy(height + k) + (k == 1 ? fees + overpay : 0);
      cryptonote::block b = coinbase_block(height + k, 1, amount, nullptr);
      b.miner_tx.unlock_time = height + k + 60;
      b.prev_id = store_.top_block_hash();
      blocks.push_back(b);
    }
    for (const cryptonote::transaction& tx : txs)
      blocks.back().tx_hashes.push_back(cryptonote::get_transaction_hash(tx));
    if (!cryptonote::zeld_htp::mine_regtest_round(blocks, store_, t, nonce_, t, two_lanes))
      throw std::runtime_error("round_chain: the round could not be mined");
    nonce_ += 1u << 20;  // rounds mined on the same tip stay distinct
    return blocks;
  }

  // Moves the clock of the next `mine` past a round the chain took.
  void took(const std::vector<cryptonote::block>& round) { last_time_ = round.front().timestamp; }
  void set_last_time(std::uint64_t t) { last_time_ = t; }
  std::uint64_t last_time() const { return last_time_; }

  static cryptonote::pool_supplement supplement_of(const std::vector<built_tx>& txs) {
    cryptonote::pool_supplement s;
    for (const built_tx& b : txs) s.txs_by_id[cryptonote::get_transaction_hash(b.tx)] = {b.tx, b.blob};
    return s;
  }
  static std::vector<cryptonote::transaction> txs_of(const std::vector<built_tx>& txs) {
    std::vector<cryptonote::transaction> out;
    for (const built_tx& b : txs) out.push_back(b.tx);
    return out;
  }

 private:
  // A version-16 coinbase block of generation height `height` paying `count`
  // tagged outputs of `amount`, unlocked at once; `owned` receives them.
  cryptonote::block coinbase_block(std::uint64_t height, std::size_t count, rct::tvk_amount amount,
                                   std::vector<owned_output>* owned) {
    cryptonote::block b;
    b.major_version = b.minor_version = 16;
    b.miner_tx.version = 2;
    b.miner_tx.unlock_time = 0;
    b.miner_tx.vin.push_back(cryptonote::txin_gen{height});
    for (std::size_t i = 0; i < count; ++i) {
      owned_output o;
      b.miner_tx.vout.push_back(miner_output(amount, crypto::view_tag{static_cast<char>(i)}, o));
      if (owned != nullptr) owned->push_back(o);
    }
    add_fresh_tx_pub_key(b.miner_tx);
    return b;
  }

  // The stored outputs of `b`, funds[first] on, get their global indices in chain order.
  void own(const cryptonote::block& b, std::vector<owned_output>& funds, std::size_t first) {
    for (const cryptonote::tx_out& out : b.miner_tx.vout) {
      const crypto::public_key key = boost::get<cryptonote::txout_to_tagged_key>(out.target).key;
      rct::key dest;
      std::memcpy(dest.bytes, &key, 32);
      funds.at(first++).index = outputs_.add({dest, rct::zeroCommit(out.amount)});
    }
  }

  std::vector<cryptonote::block> store_round(std::size_t per_block, rct::tvk_amount amount,
                                             std::vector<owned_output>* owned) {
    const std::uint64_t t = store_.get_top_block_timestamp() + spacing;
    const std::uint64_t height = store_.height();
    std::vector<cryptonote::block> blocks;
    for (std::uint64_t k = 0; k < 2; ++k) {
      blocks.push_back(coinbase_block(height + k, per_block, amount, owned));
      blocks.back().prev_id = store_.top_block_hash();
      blocks.back().timestamp = t;
    }
    cryptonote::zeld_htp::detail::Round round;
    round.lane_mask = two_lanes;
    round.proofs[0] = round.proofs[1] = cryptonote::zeld_htp::detail::Proof{t, 0, 0};
    if (!cryptonote::zeld_htp::detail::attach_mining_proofs(blocks, round))
      throw std::runtime_error("round_chain: the tags could not be attached");
    for (const cryptonote::block& b : blocks) store(b);
    return blocks;
  }

  // Straight into the store; owned outputs enter the mirror in chain order.
  void store(const cryptonote::block& b) {
    const std::uint64_t height = store_.height();
    store_.block_wtxn_start();
    try {
      store_.add_block({b, cryptonote::block_to_blob(b)}, 1000, 1000, cryptonote::difficulty_type(height + 1),
                       premine + 1000 * height, {});
    } catch (...) {
      store_.block_wtxn_abort();
      throw;
    }
    store_.block_wtxn_stop();
  }

  test_store& store_;
  output_store& outputs_;
  std::uint64_t last_time_ = first_time;
  std::uint32_t nonce_ = 0;
};

}  // namespace zeld_test
