#pragma once
// A real LMDB chain of coinbase-only blocks whose outputs have known keys and
// amounts, and deposits that spend them through 16-member rings read from it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/drav_staking.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/hardfork.h"
#include "device/default/device_default.hpp"
#include "helpers/temp_dir.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs.h"

namespace drav_chain {

using namespace cryptonote;

inline rct::key as_key(const crypto::public_key& k) {
  rct::key r;
  std::memcpy(r.bytes, k.data, 32);
  return r;
}
inline rct::key as_key(const crypto::hash& h) {
  rct::key r;
  std::memcpy(r.bytes, h.data, 32);
  return r;
}
inline rct::key as_key(const crypto::secret_key& k) {
  rct::key r;
  std::memcpy(r.bytes, &k, 32);
  return r;
}

// The text of the DB_ERROR `f` raises, or a marker when it raises none.
template <typename F>
std::string db_error_text(F f) {
  try {
    f();
  } catch (const DB_ERROR& e) {
    return e.what();
  }
  return "<no exception>";
}

// An output of the chain with what it takes to spend it.
struct owned_output {
  crypto::public_key pub;
  crypto::secret_key sec;
  std::uint64_t amount;
  std::uint64_t height;
};

class Chain {
 public:
  static constexpr std::uint64_t premine = 15000000000000000ull;
  // Block h is stamped first_time + h.
  explicit Chain(std::uint64_t start = 1000) : first_time(start) {
    db.open(dir.file("lmdb"));
    hf = std::make_unique<HardFork>(db, 16);
    hf->init();
    db.set_hard_fork(hf.get());
  }
  ~Chain() {
    if (db.is_open()) db.close();
  }

  // Blocks at timestamps first_time + height, `per_block` outputs each.
  void grow(std::uint64_t count, std::size_t per_block = 4) {
    for (std::uint64_t i = 0; i < count; ++i) add_block(first_time + db.height(), per_block);
  }

  // A coinbase-only block; its outputs unlock at `unlock_time`.
  void add_block(std::uint64_t timestamp, std::size_t outputs = 4, std::uint64_t unlock_time = 0) {
    const std::uint64_t h = db.height();
    block b;
    b.major_version = b.minor_version = h == 0 ? 1 : 16;
    b.timestamp = timestamp;
    b.prev_id = h == 0 ? crypto::hash{} : db.top_block_hash();
    b.miner_tx.version = 2;
    b.miner_tx.unlock_time = unlock_time;
    b.miner_tx.vin.push_back(txin_gen{h});
    crypto::public_key r;
    crypto::secret_key rs;
    crypto::crypto_ops::generate_keys(r, rs);
    add_tx_pub_key_to_extra(b.miner_tx, r);
    for (std::size_t i = 0; i < outputs; ++i) {
      owned_output o;
      crypto::crypto_ops::generate_keys(o.pub, o.sec);
      o.amount = 1000000 + 1000 * this->outputs.size();
      o.height = h;
      tx_out out;
      set_tx_out(o.amount, o.pub, true, crypto::view_tag{}, out);
      b.miner_tx.vout.push_back(out);
      this->outputs.push_back(o);
      minted += o.amount;
    }
    store(b);
  }

  void store(const block& b) {
    db.block_wtxn_start();
    try {
      db.add_block({b, block_to_blob(b)}, 1000, 1000, difficulty_type(db.height() + 1), premine + minted, {});
      db.block_wtxn_stop();
    } catch (...) {
      db.block_wtxn_abort();
      throw;
    }
  }

  // An output of a deposit, indexed without a block of its own: it is taken
  // as part of the next block stored. Returns its global index.
  std::uint64_t add_stake_output() {
    samples::maker m{static_cast<std::uint32_t>(outputs.size())};
    transaction tx = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
    txout_to_stake s;
    crypto::secret_key unused;
    crypto::crypto_ops::generate_keys(s.key, unused);
    s.principal = 5000;
    s.term_days = 30;
    tx.vout[0].target = s;
    tx.rct_signatures.outPk[0].mask = rct::zeroCommit(5000);
    tx.unlock_time = 0;
    const blobdata blob = tx_to_blob(tx);
    const crypto::hash id = get_transaction_hash(tx);
    const std::uint64_t index = db.get_num_outputs(0);
    db.block_wtxn_start();
    // Its real prunable hash: a store read checks the transaction's parts against its id.
    db.add_transaction_data(crypto::hash{}, {tx, blobdata_ref{blob.data(), blob.size()}}, id,
                            get_transaction_prunable_hash(tx));
    db.add_output(id, tx.vout[0], 0, tx.unlock_time, &tx.rct_signatures.outPk[0].mask);
    db.block_wtxn_stop();
    outputs.push_back({s.key, unused, 0, db.height()});
    return index;
  }

  void spend(const crypto::key_image& image) {
    db.block_wtxn_start();
    db.add_spent_key(image);
    db.block_wtxn_stop();
  }

  rct::key commitment(std::uint64_t index) const { return rct::zeroCommit(outputs[index].amount); }

  const std::uint64_t first_time;
  zeld_test::temp_dir dir;
  zeld_test::test_store db;
  std::unique_ptr<HardFork> hf;
  std::vector<owned_output> outputs;  // in global index order
  std::uint64_t minted = 0;
};

inline crypto::key_image key_image_of(const owned_output& o) {
  crypto::key_image image;
  crypto::crypto_ops::generate_key_image(o.pub, o.sec, image);
  return image;
}

// One funding input: its ring (global indices, ascending) and the real member.
struct ring_choice {
  std::vector<std::uint64_t> members;
  std::size_t real;
};

// The ring of 16 consecutive outputs from `first`, the real one at `real`.
inline ring_choice consecutive_ring(std::uint64_t first, std::size_t real) {
  ring_choice r;
  for (std::uint64_t i = 0; i < 16; ++i) r.members.push_back(first + i);
  r.real = real;
  return r;
}

struct stake_plan {
  std::uint64_t principal;
  std::uint16_t term_days;
};

// A member past the chain's outputs gets made-up keys: the check must refuse it before they matter.
inline rct::ctkey member_keys(const Chain& chain, std::uint64_t m) {
  if (m >= chain.outputs.size()) return {rct::pkGen(), rct::pkGen()};
  return {as_key(chain.outputs[m].pub), chain.commitment(m)};
}

// A signed deposit as the wire carries it: the stakes, then one change output
// taking what is left after the fee. Inputs are put in descending key-image order.
// `stake_secrets`, when given, receives the owner key of each stake.
inline transaction make_deposit(const Chain& chain, std::vector<ring_choice> rings,
                                const std::vector<stake_plan>& stakes, std::uint64_t fee = 10000,
                                std::vector<crypto::secret_key>* stake_secrets = nullptr) {
  std::sort(rings.begin(), rings.end(), [&](const ring_choice& a, const ring_choice& b) {
    const crypto::key_image ia = key_image_of(chain.outputs[a.members[a.real]]);
    const crypto::key_image ib = key_image_of(chain.outputs[b.members[b.real]]);
    return std::memcmp(ia.data, ib.data, 32) > 0;
  });

  transaction tx;
  tx.version = 2;
  tx.unlock_time = 0;
  crypto::public_key r;
  crypto::secret_key rs;
  crypto::crypto_ops::generate_keys(r, rs);
  add_tx_pub_key_to_extra(tx, r);

  rct::ctkeyV in_sk;
  rct::ctkeyM mix_ring;
  std::vector<rct::tvk_amount> in_amounts;
  std::vector<unsigned int> index;
  std::uint64_t total = 0;
  for (const ring_choice& ring : rings) {
    const owned_output& real = chain.outputs[ring.members[ring.real]];
    txin_to_key in;
    std::uint64_t previous = 0;
    rct::ctkeyV members;
    for (std::uint64_t m : ring.members) {
      in.key_offsets.push_back(m - previous);
      previous = m;
      members.push_back(member_keys(chain, m));
    }
    in.k_image = key_image_of(real);
    tx.vin.push_back(in);
    in_sk.push_back({as_key(real.sec), rct::identity()});
    mix_ring.push_back(members);
    in_amounts.push_back(real.amount);
    index.push_back(static_cast<unsigned int>(ring.real));
    total += real.amount;
  }

  rct::keyV destinations;
  std::vector<rct::tvk_amount> out_amounts;
  std::vector<bool> public_outputs;
  std::uint64_t staked = 0;
  for (const stake_plan& s : stakes) {
    tx_out out;
    txout_to_stake target;
    crypto::secret_key owner;
    crypto::crypto_ops::generate_keys(target.key, owner);
    if (stake_secrets) stake_secrets->push_back(owner);
    target.principal = s.principal;
    target.term_days = s.term_days;
    out.target = target;
    tx.vout.push_back(out);
    destinations.push_back(as_key(target.key));
    out_amounts.push_back(s.principal);
    public_outputs.push_back(true);
    staked += s.principal;
  }
  if (staked + fee > total) throw std::logic_error("deposit inputs too small");
  crypto::public_key change_key;
  crypto::secret_key change_sec;
  crypto::crypto_ops::generate_keys(change_key, change_sec);
  tx_out change;
  change.target = txout_to_tagged_key(change_key, crypto::view_tag{});
  tx.vout.push_back(change);
  destinations.push_back(as_key(change_key));
  out_amounts.push_back(total - staked - fee);
  public_outputs.push_back(false);

  rct::keyV amount_keys;
  for (std::size_t i = 0; i < tx.vout.size(); ++i) amount_keys.push_back(rct::skGen());
  const crypto::hash prefix_hash = get_transaction_prefix_hash(tx);
  rct::ctkeyV out_sk;
  hw::core::device_default dev;
  tx.rct_signatures = rct::genRctSimpleWithPublicOutputs(as_key(prefix_hash), in_sk, destinations, in_amounts,
                                                         out_amounts, fee, mix_ring, amount_keys, index, out_sk,
                                                         {rct::RangeProofKindPadded, 4}, dev, public_outputs);

  // What a peer sends: rings, message, key images in the signatures and the
  // proof commitments are not on the wire.
  transaction parsed;
  if (!parse_and_validate_tx_from_blob(tx_to_blob(tx), parsed)) throw std::logic_error("deposit does not parse");
  return parsed;
}

}  // namespace drav_chain
