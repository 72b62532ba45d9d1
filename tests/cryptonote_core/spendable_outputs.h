#pragma once
// A chain whose every output the tests own: blocks go into a real store with
// miner transactions paying known keys, and an output_store mirrors the
// chain's RingCT output table index for index, so that tx_builder draws rings
// the chain's input check accepts.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "helpers/tx_builder.h"
#include "ringct/rctOps.h"

namespace zeld_test {

// The chain takes a transaction's inputs only in descending key-image order.
inline std::vector<owned_output> spending_order(const std::vector<owned_output>& ins, const output_store& store,
                                                hw::device& device) {
  std::vector<std::pair<crypto::key_image, owned_output>> keyed;
  for (const owned_output& in : ins) {
    crypto::public_key pub;
    std::memcpy(&pub, store.at(in.index).dest.bytes, 32);
    crypto::secret_key sec;
    std::memcpy(static_cast<crypto::ec_scalar&>(sec).data, in.sk.dest.bytes, 32);
    crypto::key_image image;
    device.generate_key_image(pub, sec, image);
    keyed.emplace_back(image, in);
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return std::memcmp(&a.first, &b.first, sizeof(a.first)) > 0; });
  std::vector<owned_output> out;
  for (const auto& k : keyed) out.push_back(k.second);
  return out;
}

// What the store already holds under amount 0 (the genesis block's outputs)
// into `outputs`, so that the builder's rings, drawn by global index, are the chain's.
inline void mirror_stored_outputs(const test_store& store, output_store& outputs) {
  for (std::uint64_t i = 0; i < store.get_num_outputs(0); ++i) {
    const cryptonote::output_data_t o = store.get_output_key(0, i);
    rct::key dest;
    std::memcpy(dest.bytes, &o.pubkey, 32);
    outputs.add({dest, o.commitment});
  }
}

class spendable_outputs {
 public:
  spendable_outputs(test_store& store, output_store& outputs) : store_(store), outputs_(outputs) {}

  // Appends a block whose miner transaction pays `count` outputs of `amount`
  // each, unlocked at once; returns them.
  std::vector<owned_output> mine(std::size_t count, rct::tvk_amount amount) {
    cryptonote::transaction miner;
    miner.version = 2;
    miner.unlock_time = 0;
    miner.vin.push_back(cryptonote::txin_gen{store_.height()});
    std::vector<owned_output> paid;
    for (std::size_t i = 0; i < count; ++i) {
      owned_output o;
      rct::key pub;
      rct::skpkGen(o.sk.dest, pub);
      // A miner output's commitment has mask 1 over its clear amount.
      o.sk.mask = rct::identity();
      o.amount = amount;
      crypto::public_key key;
      std::memcpy(&key, pub.bytes, 32);
      cryptonote::tx_out out;
      out.amount = amount;
      out.target = cryptonote::txout_to_tagged_key(key, crypto::view_tag{static_cast<char>(i)});
      miner.vout.push_back(out);
      paid.push_back(o);
    }
    cryptonote::add_tx_pub_key_to_extra(miner, public_of(rct::pkGen()));
    append(miner);
    for (std::size_t i = 0; i < paid.size(); ++i) {
      crypto::public_key key = boost::get<cryptonote::txout_to_tagged_key>(miner.vout[i].target).key;
      rct::key dest;
      std::memcpy(dest.bytes, &key, 32);
      paid[i].index = outputs_.add({dest, rct::zeroCommit(paid[i].amount)});
    }
    return paid;
  }

  // Blocks without outputs, to age what was mined.
  void age(std::size_t blocks) {
    for (std::size_t i = 0; i < blocks; ++i) {
      cryptonote::transaction miner;
      miner.version = 2;
      miner.unlock_time = 0;
      miner.vin.push_back(cryptonote::txin_gen{store_.height()});
      cryptonote::add_tx_pub_key_to_extra(miner, public_of(rct::pkGen()));
      append(miner);
    }
  }

 private:
  static crypto::public_key public_of(const rct::key& k) {
    crypto::public_key p;
    std::memcpy(&p, k.bytes, 32);
    return p;
  }

  void append(const cryptonote::transaction& miner) {
    const std::uint64_t height = store_.height();
    cryptonote::block b;
    b.major_version = height == 0 ? 1 : 16;
    b.minor_version = b.major_version;
    b.timestamp = 1700000000 + 120 * height;
    if (height > 0) b.prev_id = store_.top_block_hash();
    b.miner_tx = miner;
    coins_ += 1000000000000ull;
    store_.block_wtxn_start();
    try {
      store_.add_block({b, cryptonote::block_to_blob(b)}, 1000, 1000, cryptonote::difficulty_type(height + 1), coins_,
                       {});
    } catch (...) {
      store_.block_wtxn_abort();
      throw;
    }
    store_.block_wtxn_stop();
  }

  test_store& store_;
  output_store& outputs_;
  std::uint64_t coins_ = 15000000000000000ull;
};

}  // namespace zeld_test
