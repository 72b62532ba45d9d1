/*
 * Checks a transaction on its own contents, using only the transaction and the hard-fork version.
 * check_tx_semantic runs the checks in a fixed order and stops at the first failure, which it
 * reports through fail, so a rejected transaction carries one specific flag besides
 * verification_failed. Later steps rely on earlier ones: the amount sums need inputs whose types
 * were already accepted. The three key image and ring checks can also be called alone, so each
 * tests the input type again through key_input.
 */
#include "cryptonote_core/tx_semantics.h"

#include <cstring>
#include <ostream>
#include <unordered_set>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/drav_staking.h"
#include "tesso/misc_log_ex.h"
#include "ringct/rctOps.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "verify"

namespace cryptonote {

namespace {

// "<hex id>" in rejection lines.
struct tx_id {
  // A reference, so the wrapper must not outlive the log statement it is built in. The id is
  // worked out only when the line is actually written.
  const transaction& tx;
};
std::ostream& operator<<(std::ostream& o, const tx_id& t) {
  crypto::hash h{};
  if (get_transaction_hash(t.tx, h)) return o << h;
  return o << "<unknown id>";
}

// The key input, or null after logging what the input is instead.
const txin_to_key* key_input(const txin_variant& in) {
  const txin_to_key* k = boost::get<txin_to_key>(&in);
  if (k == nullptr) {
    // Looked up once, on the first mismatch, and reused afterwards.
    static const char* const expected = input_type_name(txin_variant(txin_to_key()));
    MCERROR("cn", "wrong variant type: " << input_type_name(in) << ", expected " << expected);
  }
  return k;
}

// The member pointer names the specific flag to set next to the general one. It returns false so
// that a check can reject with a single return statement.
bool fail(tx_verification_context& tvc, bool tx_verification_context::*flag) {
  tvc.verification_failed = true;
  tvc.*flag = true;
  return false;
}

}  // namespace

bool check_tx_semantic(const transaction& tx, tx_verification_context& tvc, uint8_t hf_version) {
  using ctx = tx_verification_context;
  // Staking transactions reach the chain only through the native chain writer:
  // refused here without a line of their own.
  if (drav_staking::has_native_features(tx)) return fail(tvc, &ctx::invalid_input);

  if (tx.vin.empty()) {
    MERROR("tx with empty inputs, rejected for tx id= " << tx_id{tx});
    return fail(tvc, &ctx::invalid_input);
  }
  if (!check_inputs_types_supported(tx)) {
    MERROR("unsupported input types for tx id= " << tx_id{tx});
    return fail(tvc, &ctx::invalid_input);
  }
  if (!check_outs_valid(tx)) {
    MERROR("tx with invalid outputs, rejected for tx id= " << tx_id{tx});
    return fail(tvc, &ctx::invalid_output);
  }
  // Each output of a version 2 transaction needs its own outPk entry; code that pairs the two by
  // index depends on equal counts.
  if (tx.version >= 2 && tx.vout.size() != tx.rct_signatures.outPk.size()) {
    MERROR("tx with mismatched vout/outPk count, rejected for tx id= " << tx_id{tx});
    return fail(tvc, &ctx::invalid_output);
  }
  if (!check_money_overflow(tx)) {
    MERROR("tx has money overflow, rejected for tx id= " << tx_id{tx});
    return fail(tvc, &ctx::overspend);
  }
  if (tx.version == 1) {
    uint64_t amount_in = 0;
    get_inputs_money_amount(tx, amount_in);  // every input is a key input by now
    const uint64_t amount_out = get_outs_money_amount(tx);
    // Inputs must exceed outputs, so equal sums are refused too: 100 in and 100 out leaves no fee.
    // Version 2 amounts are not compared here.
    if (amount_in <= amount_out) {
      MERROR("tx with wrong amounts: ins " << amount_in << ", outs " << amount_out
                                           << ", rejected for tx id= " << tx_id{tx});
      return fail(tvc, &ctx::overspend);
    }
  }
  if (!check_tx_inputs_keyimages_diff(tx)) {
    MERROR("tx uses a single key image more than once");
    return fail(tvc, &ctx::invalid_input);
  }
  if (!check_tx_inputs_ring_members_diff(tx, hf_version)) {
    MERROR("tx uses duplicate ring members");
    return fail(tvc, &ctx::invalid_input);
  }
  if (!check_tx_inputs_keyimages_domain(tx)) {
    MERROR("tx uses key image not in the valid domain");
    return fail(tvc, &ctx::invalid_input);
  }
  if (!check_output_types(tx, hf_version)) {
    MERROR("tx does not use valid output type(s)");
    return fail(tvc, &ctx::invalid_output);
  }
  return true;
}

bool check_tx_inputs_keyimages_diff(const transaction& tx) {
  std::unordered_set<crypto::key_image> seen;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* k = key_input(in);
    // insert reports false in second when the image is already in the set, which is how a repeat
    // shows up.
    if (k == nullptr || !seen.insert(k->k_image).second) return false;
  }
  return true;
}

bool check_tx_inputs_ring_members_diff(const transaction& tx, uint8_t hf_version) {
  // Up to version 5 repeated ring members are accepted, so older blocks still verify.
  if (hf_version <= 5) return true;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* k = key_input(in);
    if (k == nullptr) return false;
    // Offsets are relative: a zero after the first names the previous member again.
    for (size_t n = 1; n < k->key_offsets.size(); ++n)
      if (k->key_offsets[n] == 0) return false;
  }
  return true;
}

bool check_tx_inputs_keyimages_domain(const transaction& tx) {
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* k = key_input(in);
    if (k == nullptr) return false;
    rct::key image;
    std::memcpy(image.bytes, &k->k_image, sizeof image.bytes);
    // A small-order component would let one output be spent under several
    // images; the ring verifiers only refuse the identity itself.
    if (std::memcmp(image.bytes, rct::I.bytes, sizeof image.bytes) == 0) return false;
    if (!rct::isInMainSubgroup(image)) return false;
  }
  return true;
}

}  // namespace cryptonote
