/*
 * Makes random inputs, destinations and amount keys and runs them through the signing functions,
 * so that a test gets a signature together with the secrets that open its outputs. simple_args
 * prepares the arguments first and signs in a separate step, which lets a test alter them in
 * between, while make_full_rct does the one-input form in a single call. Both return a signed_rct
 * whose secrets, amount keys and amounts share the index of the outputs. Neither compares sums, so
 * the caller has to pick inputs equal to outputs plus fee.
 */
#pragma once
// Whole RingCT signatures built with the signing code, for the verification
// and signing tests and the benchmarks.

#include <vector>

#include "rct_ring_fixtures.h"

namespace rct_test {

struct signed_rct {
  rct::rctSig rv;
  rct::ctkeyV outSk;
  rct::keyV amount_keys;
  std::vector<rct::tvk_amount> outs;
};

// Everything genRctSimple takes, with random keys and rings of `ring` members.
struct simple_args {
  rct::key message = rct::skGen();
  rct::ctkeyV inSk;
  rct::keyV destinations;
  std::vector<rct::tvk_amount> ins, outs;
  rct::tvk_amount fee = 0;
  rct::ctkeyM mixRing;
  rct::keyV amount_keys;
  std::vector<unsigned int> index;

  simple_args(const std::vector<rct::tvk_amount>& in_amounts, const std::vector<rct::tvk_amount>& out_amounts,
              rct::tvk_amount txn_fee, size_t ring)
      : ins(in_amounts), outs(out_amounts), fee(txn_fee) {
    for (size_t i = 0; i < ins.size(); ++i) {
      // The real position varies with the input: rings of 2 give 1, then 0. A ring size of 0 would
      // divide by zero.
      const ring_input in = make_input(ring, static_cast<unsigned int>((3 * i + 1) % ring), ins[i]);
      inSk.push_back(in.sk);
      mixRing.push_back(in.ring);
      index.push_back(in.l);
    }
    for (size_t i = 0; i < outs.size(); ++i) {
      destinations.push_back(rct::pkGen());
      amount_keys.push_back(rct::skGen());
    }
  }

  signed_rct sign(const rct::RCTConfig& cfg, hw::device& dev) const {
    signed_rct s;
    s.rv =
        rct::genRctSimple(message, inSk, destinations, ins, outs, fee, mixRing, amount_keys, index, s.outSk, cfg, dev);
    s.amount_keys = amount_keys;
    s.outs = outs;
    return s;
  }
};

// Type 1: one input over `ring` members; the fee rides as the last amount.
inline signed_rct make_full_rct(rct::tvk_amount in_amount, const std::vector<rct::tvk_amount>& outs,
                                rct::tvk_amount fee, size_t ring, hw::device& dev) {
  const ring_input in = make_input(ring, static_cast<unsigned int>(ring / 2), in_amount);
  rct::ctkeyM mixRing(ring, rct::ctkeyV(1));
  // Type 1 indexes by member first and input second, the transpose of the matrix in simple_args.
  for (size_t i = 0; i < ring; ++i) mixRing[i][0] = in.ring[i];
  signed_rct s;
  rct::keyV destinations;
  for (size_t i = 0; i < outs.size(); ++i) {
    destinations.push_back(rct::pkGen());
    s.amount_keys.push_back(rct::skGen());
  }
  std::vector<rct::tvk_amount> amounts = outs;
  // Appended even when it is 0. One amount more than there are destinations is what makes genRct
  // take the last as the fee.
  amounts.push_back(fee);
  s.rv = rct::genRct(rct::skGen(), {in.sk}, destinations, amounts, mixRing, s.amount_keys, in.l, s.outSk,
                     {rct::RangeProofKindBorromean, 0}, dev);
  s.outs = outs;
  return s;
}

}  // namespace rct_test
