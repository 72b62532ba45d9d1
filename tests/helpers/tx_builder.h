#pragma once
// Whole signed RingCT transactions for the tests: a store of outputs stands in
// for the chain's output table, rings are drawn from it, and the software
// device signs. What comes back is the transaction as a node receives it
// (parsed from its own blob) with the rings a chain lookup would return.

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "chain_types/rctTypes.h"
#include "crypto/crypto.h"
#include "cryptonote_basic/blobdatatype.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "device/default/device_default.hpp"
#include "ringct/rctOps.h"
#include "ringct/rctSigs.h"

namespace zeld_test {

// Outputs by global index: {public key, commitment}.
class output_store {
 public:
  std::uint64_t add(const rct::ctkey& out) {
    outputs_.push_back(out);
    return outputs_.size() - 1;
  }
  // A member that nobody can spend.
  std::uint64_t add_decoy() { return add({rct::pkGen(), rct::pkGen()}); }
  const rct::ctkey& at(std::uint64_t index) const { return outputs_.at(index); }
  std::size_t size() const { return outputs_.size(); }

 private:
  std::vector<rct::ctkey> outputs_;
};

// An output the builder can spend: its place in the store and its secrets.
struct owned_output {
  std::uint64_t index = 0;
  rct::ctkey sk;  // dest: output secret key, mask: commitment mask
  rct::tvk_amount amount = 0;
};

// A miner output of `amount` to a fresh key, whose secrets go to `o`.
inline cryptonote::tx_out miner_output(rct::tvk_amount amount, crypto::view_tag tag, owned_output& o) {
  rct::key pub;
  rct::skpkGen(o.sk.dest, pub);
  o.sk.mask = rct::identity();  // a miner output's commitment has mask 1
  o.amount = amount;
  crypto::public_key key;
  std::memcpy(&key, pub.bytes, 32);
  cryptonote::tx_out out;
  out.amount = amount;
  out.target = cryptonote::txout_to_tagged_key(key, tag);
  return out;
}

// A random transaction public key in the extra of `tx`.
inline void add_fresh_tx_pub_key(cryptonote::transaction& tx) {
  const rct::key tx_key = rct::pkGen();
  crypto::public_key tx_pub;
  std::memcpy(&tx_pub, tx_key.bytes, 32);
  cryptonote::add_tx_pub_key_to_extra(tx, tx_pub);
}

struct built_tx {
  cryptonote::transaction tx;  // parsed from blob, as received
  cryptonote::blobdata blob;
  rct::ctkeyM mix_ring;               // ring members per input, as a chain lookup gives them
  std::vector<owned_output> outputs;  // this transaction's outputs, not yet in the store
};

class tx_builder {
 public:
  explicit tx_builder(output_store& store, std::uint32_t seed = 1) : store_(store), rng_(seed) {}

  // A fresh spendable output of `amount`, added to the store.
  owned_output fund(rct::tvk_amount amount) {
    owned_output o;
    rct::ctkey pk;
    std::tie(o.sk, pk) = rct::ctskpkGen(amount);
    o.amount = amount;
    o.index = store_.add(pk);
    return o;
  }

  // Outputs of a built transaction become spendable once they are in the store.
  void store_outputs(built_tx& b) {
    for (std::size_t i = 0; i < b.outputs.size(); ++i) b.outputs[i].index = store_.add(b.tx.rct_signatures.outPk[i]);
  }

  // Spends `ins` with rings of `ring_size` members into outputs of `outs` and
  // the fee; the amounts must balance. Type 6 (CLSAG, Bulletproof+) unless
  // config says otherwise; tagged outputs unless `tagged` is false.
  built_tx build(const std::vector<owned_output>& ins, const std::vector<rct::tvk_amount>& outs, rct::tvk_amount fee,
                 std::size_t ring_size, rct::RCTConfig config = {rct::RangeProofKindPadded, 4}, bool tagged = true) {
    rct::tvk_amount in_sum = 0, out_sum = fee;
    for (const owned_output& in : ins) in_sum += in.amount;
    for (rct::tvk_amount a : outs) out_sum += a;
    if (in_sum != out_sum || ring_size == 0) throw std::invalid_argument("tx_builder: unbalanced amounts or no ring");

    cryptonote::transaction tx;
    tx.version = 2;
    tx.unlock_time = 0;
    rct::ctkeyV in_sk;
    rct::ctkeyM mix_ring;
    std::vector<rct::tvk_amount> in_amounts;
    std::vector<unsigned int> real_index;
    for (const owned_output& in : ins) {
      std::vector<std::uint64_t> members = pick_ring(in.index, ring_size);
      cryptonote::txin_to_key txin;
      txin.amount = 0;
      txin.key_offsets = cryptonote::absolute_output_offsets_to_relative(members);
      crypto::public_key pub;
      std::memcpy(&pub, store_.at(in.index).dest.bytes, 32);
      crypto::secret_key sec;
      std::memcpy(static_cast<crypto::ec_scalar&>(sec).data, in.sk.dest.bytes, 32);
      device_.generate_key_image(pub, sec, txin.k_image);
      tx.vin.push_back(txin);

      rct::ctkeyV ring;
      for (std::uint64_t m : members) ring.push_back(store_.at(m));
      mix_ring.push_back(ring);
      real_index.push_back(
          static_cast<unsigned int>(std::find(members.begin(), members.end(), in.index) - members.begin()));
      in_sk.push_back(in.sk);
      in_amounts.push_back(in.amount);
    }

    rct::keyV destinations, amount_keys;
    std::vector<owned_output> owned(outs.size());
    for (std::size_t i = 0; i < outs.size(); ++i) {
      rct::key pk;
      rct::skpkGen(owned[i].sk.dest, pk);
      owned[i].amount = outs[i];
      destinations.push_back(pk);
      amount_keys.push_back(rct::skGen());
      cryptonote::tx_out out;
      out.amount = 0;
      crypto::public_key key;
      std::memcpy(&key, pk.bytes, 32);
      if (tagged)
        out.target = cryptonote::txout_to_tagged_key(key, crypto::view_tag{static_cast<char>(rng_())});
      else
        out.target = cryptonote::txout_to_key(key);
      tx.vout.push_back(out);
    }
    cryptonote::add_tx_pub_key_to_extra(tx, to_public(rct::pkGen()));

    rct::ctkeyV out_sk;
    const rct::key message = rct_key(cryptonote::get_transaction_prefix_hash(tx));
    tx.rct_signatures = rct::genRctSimple(message, in_sk, destinations, in_amounts, outs, fee, mix_ring, amount_keys,
                                          real_index, out_sk, config, device_);
    for (std::size_t i = 0; i < owned.size(); ++i) owned[i].sk.mask = out_sk[i].mask;

    built_tx b;
    if (!cryptonote::tx_to_blob(tx, b.blob) || !cryptonote::parse_and_validate_tx_from_blob(b.blob, b.tx))
      throw std::runtime_error("tx_builder: the signed transaction does not round-trip");
    b.mix_ring = std::move(mix_ring);
    b.outputs = std::move(owned);
    return b;
  }

  hw::device& device() { return device_; }

 private:
  static rct::key rct_key(const crypto::hash& h) {
    rct::key k;
    std::memcpy(k.bytes, h.data, 32);
    return k;
  }
  static crypto::public_key to_public(const rct::key& k) {
    crypto::public_key p;
    std::memcpy(&p, k.bytes, 32);
    return p;
  }

  // `real` and ring_size - 1 distinct other members, ascending; the store
  // grows decoys when it has too few.
  std::vector<std::uint64_t> pick_ring(std::uint64_t real, std::size_t ring_size) {
    while (store_.size() < ring_size) store_.add_decoy();
    std::vector<std::uint64_t> members{real};
    while (members.size() < ring_size) {
      const std::uint64_t m = rng_() % store_.size();
      if (std::find(members.begin(), members.end(), m) == members.end()) members.push_back(m);
    }
    std::sort(members.begin(), members.end());
    return members;
  }

  output_store& store_;
  std::mt19937_64 rng_;
  hw::core::device_default device_;
};

}  // namespace zeld_test
