/*
 * Builds transactions and blocks whose vectors have matching lengths but whose keys, proofs and
 * signatures are mostly random bytes, so they suit serialization tests rather than cryptographic
 * verification. A maker draws its random values from one seeded generator, so the seed and the
 * sequence of calls decide the content, and an added call shifts what follows. The v1 and rct
 * builders start from the shared prefix filler and then add sections sized by inputs, outputs and
 * ring. The write and read templates carry the results to and from a blob.
 */
#pragma once
// Well-formed sample transactions and blocks of every version and RingCT type, and readers that
// report the archive state beside the result.

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "ringct/rctOps.h"
#include "serialization/binary_archive.h"
#include "tesso/span.h"

namespace samples {

// left is forced to 0 once the stream has failed, so left == 0 proves full consumption only
// together with good. A refused value can show as ok false with good still true, while a truncated
// read clears both.
struct read_result {
  bool ok;
  bool good;
  std::size_t left;
};

// Reads the object from the start of the blob; trailing bytes are reported, not refused.
template <typename T>
read_result read(const std::string& blob, T& v) {
  binary_archive<false> ar{tesso::strspan(blob)};
  const bool ok = do_serialize(ar, v);
  return {ok, ar.good(), ar.good() ? ar.bytes_left() : 0};
}

// Returns the bytes emitted even when serialization fails, so a test can see where the writer
// stopped; pass ok to learn the outcome.
template <typename T>
std::string write(const T& v, bool* ok = nullptr) {
  std::string b;
  const bool r = cryptonote::t_serializable_object_to_blob(v, b);
  if (ok) *ok = r;
  return b;
}

class maker {
 public:
  explicit maker(std::uint32_t seed) : rng_(seed) {}

  // Overwrites the object representation byte by byte, so T must be a plain byte-like type. Each
  // byte costs one draw.
  template <typename T>
  T bytes() {
    T v;
    auto* p = reinterpret_cast<unsigned char*>(&v);
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(rng_());
    return v;
  }
  rct::key key() { return bytes<rct::key>(); }
  rct::keyV keys(std::size_t n) {
    rct::keyV v(n);
    for (auto& k : v) k = key();
    return v;
  }
  // below must not be 0. A draw carries 32 bits, so even number(1ull << 40) stays under 2^32.
  std::uint64_t number(std::uint64_t below) { return rng_() % below; }

  cryptonote::txin_variant key_input(std::size_t ring) {
    cryptonote::txin_to_key in;
    in.amount = 0;
    for (std::size_t i = 0; i < ring; ++i) in.key_offsets.push_back(1 + number(1u << 20));
    in.k_image = bytes<crypto::key_image>();
    return in;
  }

  cryptonote::tx_out tagged_output(std::uint64_t amount = 0) {
    cryptonote::tx_out o;
    o.amount = amount;
    o.target = cryptonote::txout_to_tagged_key(bytes<crypto::public_key>(), bytes<crypto::view_tag>());
    return o;
  }

  // A prefix with a 33-byte extra, like a tx public key record.
  void fill_prefix(cryptonote::transaction& tx, std::uint64_t version, std::size_t inputs, std::size_t outputs,
                   std::size_t ring) {
    tx.set_null();
    tx.version = version;
    tx.unlock_time = number(1000);
    // Version 3 gets a fee of at least 1, so a fee lost in a round trip shows up in a comparison
    // with 0.
    tx.staking_fee = version == 3 ? 1 + number(1u << 30) : 0;
    for (std::size_t i = 0; i < inputs; ++i) tx.vin.push_back(key_input(ring));
    for (std::size_t i = 0; i < outputs; ++i) tx.vout.push_back(tagged_output());
    tx.extra.assign(33, 0);
    tx.extra[0] = 1;
    for (std::size_t i = 1; i < 33; ++i) tx.extra[i] = static_cast<std::uint8_t>(rng_());
  }

  cryptonote::transaction v1(std::size_t inputs, std::size_t ring, std::size_t outputs = 2) {
    cryptonote::transaction tx;
    // Asks for no outputs because the filler makes tagged ones with amount 0; the loop below adds
    // plain-key outputs with visible amounts instead.
    fill_prefix(tx, 1, inputs, 0, ring);
    for (std::size_t i = 0; i < outputs; ++i) {
      cryptonote::tx_out o;
      o.amount = 1 + number(1000000);
      o.target = cryptonote::txout_to_key(bytes<crypto::public_key>());
      tx.vout.push_back(o);
    }
    tx.signatures.resize(inputs);
    for (auto& s : tx.signatures) {
      s.resize(ring);
      for (auto& sig : s) sig = bytes<crypto::signature>();
    }
    return tx;
  }

  // Proof L entries for a number of outputs: 6 + log2 of the padded count.
  static std::size_t lr_size(std::size_t outputs) {
    // For 3 outputs, 1 and 2 are too small and 4 fits, so n is 2 and the result 8. 16 outputs give
    // 10; 0 or 1 give 6.
    std::size_t n = 0;
    while ((std::size_t{1} << n) < outputs) ++n;
    return 6 + n;
  }

  rct::Bulletproof bulletproof(std::size_t outputs) {
    rct::Bulletproof p;
    p.A = key(), p.S = key(), p.T1 = key(), p.T2 = key(), p.taux = key(), p.mu = key();
    p.L = keys(lr_size(outputs));
    p.R = keys(lr_size(outputs));
    p.a = key(), p.b = key(), p.t = key();
    return p;
  }

  rct::BulletproofPlus bulletproof_plus(std::size_t outputs) {
    rct::BulletproofPlus p;
    p.A = key(), p.A1 = key(), p.B = key(), p.r1 = key(), p.s1 = key(), p.d1 = key();
    p.L = keys(lr_size(outputs));
    p.R = keys(lr_size(outputs));
    return p;
  }

  // A RingCT transaction with every vector at the length the wire format expects.
  cryptonote::transaction rct(std::uint8_t type, std::size_t inputs, std::size_t outputs, std::size_t ring,
                              std::uint64_t version = 2) {
    cryptonote::transaction tx;
    fill_prefix(tx, version, inputs, outputs, ring);
    rct::rctSig& rv = tx.rct_signatures;
    rv.type = type;
    // Type 0 is complete with the prefix and the type; fee, outputs and proofs keep their
    // defaults.
    if (type == 0) return tx;
    rv.txnFee = number(1ull << 40);
    if (type == rct::RCTSigSimple) rv.pseudoOuts = keys(inputs);
    // From type 4 on only 8 bytes of each ecdhInfo entry travel, so the bytes the wire cannot
    // carry are zeroed.
    const bool compact = type >= rct::RCTSigBulletproof2;
    rv.ecdhInfo.resize(outputs);
    for (auto& e : rv.ecdhInfo) {
      e.amount = key();
      if (compact) {
        std::memset(e.amount.bytes + 8, 0, 24);
        std::memset(e.mask.bytes, 0, 32);
      } else {
        e.mask = key();
      }
    }
    rv.outPk.resize(outputs);
    // Commitments are points: expansion multiplies them.
    for (auto& c : rv.outPk) {
      std::memset(c.dest.bytes, 0, 32);
      c.mask = rct::scalarmultBase(key());
    }
    rct::rctSigPrunable& p = rv.p;
    if (type == rct::RCTSigBulletproofPlus)
      p.bulletproofs_plus.push_back(bulletproof_plus(outputs));
    else if (rct::is_rct_bulletproof(type))
      p.bulletproofs.push_back(bulletproof(outputs));
    else {
      p.rangeSigs.resize(outputs);
      for (auto& r : p.rangeSigs) r = bytes<rct::rangeSig>();
    }
    if (rct::is_rct_clsag(type)) {
      p.CLSAGs.resize(inputs);
      for (auto& c : p.CLSAGs) {
        c.s = keys(ring);
        c.c1 = key();
        c.D = key();
      }
    } else {
      // Type 1 has a single MLSAG over all inputs with inputs + 1 keys per row; the other MLSAG
      // types have one per input with 2 keys per row.
      const std::size_t count = type == rct::RCTSigFull ? 1 : inputs;
      const std::size_t width = type == rct::RCTSigFull ? inputs + 1 : 2;
      p.MGs.resize(count);
      for (auto& m : p.MGs) {
        m.ss.resize(ring);
        for (auto& row : m.ss) row = keys(width);
        m.cc = key();
      }
    }
    // Pseudo outputs belong to the prunable part from type 3 on, while type 2 keeps them in the
    // base section and type 1 has none.
    if (type >= rct::RCTSigBulletproof) p.pseudoOuts = keys(inputs);
    return tx;
  }

  cryptonote::transaction miner_tx(std::uint64_t height, std::uint64_t version = 2) {
    cryptonote::transaction tx;
    tx.version = version;
    tx.unlock_time = height + 60;
    tx.vin.push_back(cryptonote::txin_gen{height});
    tx.vout.push_back(tagged_output(1 + number(1ull << 40)));
    tx.extra.assign(33, 1);
    return tx;
  }

  cryptonote::block block(std::size_t txs) {
    cryptonote::block b;
    b.major_version = 16;
    b.minor_version = 16;
    b.timestamp = 1700000000 + number(1000000);
    b.prev_id = bytes<crypto::hash>();
    b.nonce = static_cast<std::uint32_t>(rng_());
    b.miner_tx = miner_tx(number(1000000));
    for (std::size_t i = 0; i < txs; ++i) b.tx_hashes.push_back(bytes<crypto::hash>());
    return b;
  }

 private:
  std::mt19937 rng_;
};

}  // namespace samples
