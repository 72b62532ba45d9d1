#pragma once
// Rings, inputs and a call-recording software device for the ring-signature,
// verification and signing tests (and benchmarks).

#include <string>
#include <tuple>
#include <vector>

#include "device/default/device_default.hpp"
#include "ringct/rctOps.h"
#include "ringct/rctSigs.h"

namespace rct_test {

// The encoded hash-to-point of a key.
inline rct::key hash_point(const rct::key& k) {
  ge_p3 p;
  rct::hash_to_p3(p, k);
  rct::key out;
  ge_p3_tobytes(out.bytes, &p);
  return out;
}

// One input: a ring of random members with the real one at l, its secrets,
// and a pseudo output committing to the same amount under mask a.
struct ring_input {
  rct::ctkeyV ring;
  rct::ctkey sk;
  rct::key a;
  rct::key Co;
  unsigned int l;
  rct::tvk_amount amount;
};

inline ring_input make_input(size_t n, unsigned int l, rct::tvk_amount amount = 12345) {
  ring_input in;
  in.ring.resize(n);
  for (rct::ctkey& m : in.ring) m = {rct::pkGen(), rct::pkGen()};
  rct::ctkey pk;
  std::tie(in.sk, pk) = rct::ctskpkGen(amount);
  if (n > l) in.ring[l] = pk;
  in.a = rct::skGen();
  in.Co = rct::commit(amount, in.a);
  in.l = l;
  in.amount = amount;
  return in;
}

// The software device, noting every ring-signature operation it performs.
class recording_device : public hw::core::device_default {
 public:
  std::vector<std::string> calls;
  size_t prehash_inputs = 0;
  size_t prehash_outputs = 0;

  using device_default::mlsag_prepare;

  bool clsag_prepare(const rct::key& p, const rct::key& z, rct::key& I, rct::key& D, const rct::key& H, rct::key& a,
                     rct::key& aG, rct::key& aH) override {
    calls.push_back("clsag_prepare");
    return device_default::clsag_prepare(p, z, I, D, H, a, aG, aH);
  }
  bool clsag_hash(const rct::keyV& data, rct::key& hash) override {
    calls.push_back("clsag_hash");
    return device_default::clsag_hash(data, hash);
  }
  bool clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z, const rct::key& mu_P,
                  const rct::key& mu_C, rct::key& s) override {
    calls.push_back("clsag_sign");
    return device_default::clsag_sign(c, a, p, z, mu_P, mu_C, s);
  }
  bool mlsag_prepare(const rct::key& H, const rct::key& xx, rct::key& a, rct::key& aG, rct::key& aHP,
                     rct::key& II) override {
    calls.push_back("mlsag_prepare");
    return device_default::mlsag_prepare(H, xx, a, aG, aHP, II);
  }
  bool mlsag_hash(const rct::keyV& long_message, rct::key& c) override {
    calls.push_back("mlsag_hash");
    return device_default::mlsag_hash(long_message, c);
  }
  bool mlsag_sign(const rct::key& c, const rct::keyV& xx, const rct::keyV& alpha, std::size_t rows, std::size_t dsRows,
                  rct::keyV& ss) override {
    calls.push_back("mlsag_sign");
    return device_default::mlsag_sign(c, xx, alpha, rows, dsRows, ss);
  }
  bool mlsag_prehash(const std::string& blob, std::size_t inputs_size, std::size_t outputs_size,
                     const rct::keyV& hashes, const rct::ctkeyV& outPk, rct::key& prehash) override {
    calls.push_back("mlsag_prehash");
    prehash_inputs = inputs_size;
    prehash_outputs = outputs_size;
    return device_default::mlsag_prehash(blob, inputs_size, outputs_size, hashes, outPk, prehash);
  }
};

}  // namespace rct_test
