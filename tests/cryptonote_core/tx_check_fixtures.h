#pragma once
// Transactions and log helpers shared by the tests of the transaction checks.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/verification_context.h"
#include "helpers/tx_builder.h"
#include "tesso/hex.h"
#include "logging/log_fixture.h"
#include "ringct/rctOps.h"

namespace tx_checks {

inline crypto::key_image to_image(const rct::key& k) {
  crypto::key_image ki;
  std::memcpy(&ki, k.bytes, 32);
  return ki;
}
inline rct::key to_key(const crypto::key_image& ki) {
  rct::key k;
  std::memcpy(k.bytes, &ki, 32);
  return k;
}

// The point (0, -1) of order 2.
inline rct::key order_two_point() {
  rct::key t;
  std::memset(t.bytes, 0xff, 32);
  t.bytes[0] = 0xec;
  t.bytes[31] = 0x7f;
  return t;
}

inline crypto::public_key random_point() {
  crypto::public_key p;
  const rct::key k = rct::pkGen();
  std::memcpy(&p, k.bytes, 32);
  return p;
}

// Version 1, two key inputs of 3000 and 4000 and two plain outputs of 1000 and
// 2000 (decomposed amounts), every key a valid point: sound up to hf 14.
inline cryptonote::transaction v1_tx() {
  cryptonote::transaction tx;
  tx.version = 1;
  for (std::uint64_t amount : {3000, 4000}) {
    cryptonote::txin_to_key in;
    in.amount = amount;
    in.key_offsets = {10, 3, 7};
    in.k_image = to_image(rct::pkGen());
    tx.vin.push_back(in);
  }
  for (std::uint64_t amount : {1000, 2000}) {
    cryptonote::tx_out out;
    out.amount = amount;
    out.target = cryptonote::txout_to_key(random_point());
    tx.vout.push_back(out);
  }
  tx.signatures.resize(2, std::vector<crypto::signature>(3));
  return tx;
}

// Signed type-6 transactions (2 inputs, 2 outputs, rings of 4), built once per
// process since signing dominates the cost.
struct signed_set {
  zeld_test::output_store store;
  std::vector<zeld_test::built_tx> txs;
};
inline const signed_set& signed_txs(std::size_t n = 1) {
  static signed_set set;
  zeld_test::tx_builder builder(set.store, 7);
  while (set.txs.size() < n) {
    const auto a = builder.fund(5000), b = builder.fund(7000);
    set.txs.push_back(builder.build({a, b}, {8000, 3900}, 100, 4));
  }
  return set;
}
inline cryptonote::transaction signed_tx() { return signed_txs().txs[0].tx; }

// The names of the flags that are set.
inline std::vector<std::string> flags(const cryptonote::tx_verification_context& t) {
  std::vector<std::string> out;
  const std::pair<bool, const char*> all[] = {{t.verification_failed, "verification_failed"},
                                              {t.keep_peer, "keep_peer"},
                                              {t.verification_impossible, "verification_impossible"},
                                              {t.added_to_pool, "added_to_pool"},
                                              {t.low_mixin, "low_mixin"},
                                              {t.double_spend, "double_spend"},
                                              {t.invalid_input, "invalid_input"},
                                              {t.invalid_output, "invalid_output"},
                                              {t.too_big, "too_big"},
                                              {t.overspend, "overspend"},
                                              {t.fee_too_low, "fee_too_low"},
                                              {t.too_few_outputs, "too_few_outputs"},
                                              {t.tx_extra_too_big, "tx_extra_too_big"},
                                              {t.nonzero_unlock_time, "nonzero_unlock_time"}};
  for (const auto& f : all)
    if (f.first) out.push_back(f.second);
  return out;
}

// As rejection lines show it; a transaction that no longer serializes has no id.
inline std::string id_of(const cryptonote::transaction& tx) {
  crypto::hash h;
  if (!cryptonote::get_transaction_hash(tx, h)) return "<unknown id>";
  return "<" + tesso::to_hex::string(tesso::as_byte_span(h)) + ">";
}

// Captures every category at every level; lines() reads one category back.
class LogCapture : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:TRACE", true);
  }
  // "E message" or "D message" for the error and debug lines of `category`
  // since the last call; trace lines are left out.
  std::vector<std::string> lines(const std::string& category) {
    std::vector<std::string> out;
    for (const auto& r : capture->take()) {
      if (r.logger != category || r.level == el::Level::Trace) continue;
      out.push_back(std::string(r.level == el::Level::Error   ? "E "
                                : r.level == el::Level::Debug ? "D "
                                                              : "? ") +
                    r.message);
    }
    return out;
  }
  // "category: message" of every error and warning since the last call.
  std::vector<std::string> problems() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == el::Level::Error || r.level == el::Level::Warning) out.push_back(r.logger + ": " + r.message);
    return out;
  }
};

}  // namespace tx_checks
