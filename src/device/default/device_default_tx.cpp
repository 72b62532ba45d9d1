// The software device's transaction steps: transaction key, output keys,
// amount encoding and the per-input ring-signature steps.

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "crypto/crypto-ops.h"
#include "cryptonote_basic/account.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "chain_types/tx_destination_entry.h"
#include "device/default/device_default.hpp"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "ringct/rctOps.h"
#include "tesso/span.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Has to stay below the includes: the #undef above it drops any category a header has set, and the
// MERROR calls further down then log under this one.
#define TARVIK_DEFAULT_LOG_CATEGORY "serialization"

namespace hw {
namespace core {

namespace {

// Hex text of a key for the error messages. It takes public keys; a secret is not printed, which
// is why one message below carries the literal <viewkey>.
std::string formatted(const crypto::public_key& k) {
  std::ostringstream out;
  tesso::to_hex::formatted(out, tesso::as_byte_span(k));
  return out.str();
}

// The sc_ functions work on raw byte pointers. Two overloads keep constness, so an input key
// cannot be passed by mistake where a result is written.
unsigned char* bytes(rct::key& k) { return k.bytes; }
const unsigned char* bytes(const rct::key& k) { return k.bytes; }

}  // namespace

// Makes a new key pair with recover set to false and hands on just the secret half. The public
// half is dropped, because the key that gets published depends on the destinations; the caller
// derives it.
bool device_default::open_tx(crypto::secret_key& tx_key) {
  crypto::secret_key new_key;
  const crypto::secret_key recovery_key;  // stays zero
  crypto::public_key tx_pub;
  {
    // The returned key is not needed. The inner scope ends the life of this extra copy of key
    // material before the function goes on.
    const crypto::secret_key used = generate_keys(tx_pub, new_key, recovery_key, false);
    (void)used;
  }
  tx_key = new_key;
  return true;
}

bool device_default::close_tx() { return true; }

// The namespace in the call matters: without it the name would resolve to this member, which would
// then call itself. The same holds for genCommitmentMask and the two ecdh methods below.
void device_default::get_transaction_prefix_hash(const cryptonote::transaction_prefix& tx, crypto::hash& h) {
  cryptonote::get_transaction_prefix_hash(tx, h);
}

rct::key device_default::genCommitmentMask(const rct::key& amount_key) { return rct::genCommitmentMask(amount_key); }

bool device_default::ecdhEncode(rct::ecdhTuple& unmasked, const rct::key& sharedSec, bool short_amount) {
  rct::ecdhEncode(unmasked, sharedSec, short_amount);
  return true;
}

bool device_default::ecdhDecode(rct::ecdhTuple& masked, const rct::key& sharedSec, bool short_amount) {
  rct::ecdhDecode(masked, sharedSec, short_amount);
  return true;
}

bool device_default::generate_output_ephemeral_keys(
    std::size_t tx_version, const cryptonote::account_keys& sender_account_keys, const crypto::public_key& txkey_pub,
    const crypto::secret_key& tx_key, const cryptonote::tx_destination_entry& dst_entr,
    const boost::optional<cryptonote::account_public_address>& change_addr, std::size_t output_index,
    const bool& need_additional_txkeys, const std::vector<crypto::secret_key>& additional_tx_keys,
    std::vector<crypto::public_key>& additional_tx_public_keys, std::vector<rct::key>& amount_keys,
    crypto::public_key& out_eph_public_key, bool use_view_tags, crypto::view_tag& view_tag) {
  // Just unpacks the destination: its address and subaddress flag are the two fields the work
  // depends on, the amount is not passed along.
  return generate_output_ephemeral_keys_for(tx_version, sender_account_keys, txkey_pub, tx_key, dst_entr.address,
                                            dst_entr.to_subaddress, change_addr, output_index, need_additional_txkeys,
                                            additional_tx_keys, additional_tx_public_keys, amount_keys,
                                            out_eph_public_key, use_view_tags, view_tag);
}

// Derives the secret shared with the receiver, then from it the amount key, the view tag and the
// one-time output key. The lists grow before the last step that can fail, so after a false result
// they may already hold an entry for this output and the caller has to give up the whole
// transaction.
bool device_default::generate_output_ephemeral_keys_for(
    std::size_t tx_version, const cryptonote::account_keys& sender_account_keys, const crypto::public_key& txkey_pub,
    const crypto::secret_key& tx_key, const cryptonote::account_public_address& dst_addr, bool dst_is_subaddress,
    const boost::optional<cryptonote::account_public_address>& change_addr, std::size_t output_index,
    const bool& need_additional_txkeys, const std::vector<crypto::secret_key>& additional_tx_keys,
    std::vector<crypto::public_key>& additional_tx_public_keys, std::vector<rct::key>& amount_keys,
    crypto::public_key& out_eph_public_key, bool use_view_tags, crypto::view_tag& view_tag) {
  const crypto::public_key& B = dst_addr.spend_public_key;
  const crypto::public_key& A = dst_addr.view_public_key;

  crypto::secret_key additional_txkey;
  crypto::public_key additional_txkey_pub{};
  if (need_additional_txkeys) {
    // Never read past the caller's list: one additional key per output.
    if (output_index >= additional_tx_keys.size()) {
      MERROR("at creation outs: no additional tx key for output " << output_index << " of "
                                                                  << additional_tx_keys.size());
      return false;
    }
    additional_txkey = additional_tx_keys[output_index];
    rct::key S;
    const rct::key& s = reinterpret_cast<const rct::key&>(additional_txkey);
    // A subaddress receiver needs the key built on its own spend key, s*B, so that its view key
    // leads to the same shared secret. A standard address uses the base point, s*G.
    if (dst_is_subaddress)
      rct::scalarmultKey(S, reinterpret_cast<const rct::key&>(B), s);
    else
      rct::scalarmultBase(S, s);
    std::memcpy(&additional_txkey_pub, &S, 32);
  }

  // Change is recognised by the full address; without a change address no output counts as change.
  const bool is_change = change_addr && *change_addr == dst_addr;
  crypto::key_derivation derivation;
  if (is_change) {
    // The sender knows its own view key a, so for change it computes a*R from the transaction
    // public key R, as it will when it later scans the chain.
    if (!generate_key_derivation(txkey_pub, sender_account_keys.view_secret_key, derivation)) {
      MERROR("at creation outs: failed to generate_key_derivation(" << formatted(txkey_pub) << ", <viewkey>)");
      return false;
    }
  } else {
    // The additional key is used for subaddresses alone. A standard address in the same
    // transaction keeps the main key: with two outputs, one of each kind, output 0 may use
    // additional_tx_keys[0] while output 1 uses tx_key.
    const crypto::secret_key& k = (dst_is_subaddress && need_additional_txkeys) ? additional_txkey : tx_key;
    if (!generate_key_derivation(A, k, derivation)) {
      MERROR("at creation outs: failed to generate_key_derivation(" << formatted(A) << ")");
      return false;
    }
  }

  // Pushed for change and standard outputs too, even where the derivation did not use it, so that
  // entry i belongs to output i.
  if (need_additional_txkeys) additional_tx_public_keys.push_back(additional_txkey_pub);

  // Version 1 transactions carry plain amounts and need no amount key, so amount_keys stays as it
  // was for them.
  if (tx_version > 1) {
    crypto::secret_key scalar;
    derivation_to_scalar(derivation, output_index, scalar);
    amount_keys.push_back(reinterpret_cast<const rct::key&>(scalar));
  }

  // Without view tags view_tag is left untouched; the caller must not read it then.
  if (use_view_tags) derive_view_tag(derivation, output_index, view_tag);

  const bool derived = derive_public_key(derivation, output_index, B, out_eph_public_key);
  // The shared secret is wiped before the result is checked, so that the failure path clears it as
  // well.
  memwipe(&derivation, sizeof derivation);
  if (!derived) {
    MERROR("at creation outs: failed to derive_public_key(" << output_index << ", " << formatted(B) << ")");
    return false;
  }
  return true;
}

// Hashes the list of hashes and ignores the blob, the sizes and the output keys, which the
// interface passes for devices that want them.
bool device_default::mlsag_prehash(const std::string&, std::size_t, std::size_t, const rct::keyV& hashes,
                                   const rct::ctkeyV&, rct::key& prehash) {
  prehash = rct::cn_fast_hash(hashes);
  return true;
}

bool device_default::mlsag_prepare(const rct::key& H, const rct::key& xx, rct::key& a, rct::key& aG, rct::key& aHP,
                                   rct::key& II) {
  // skpkGen draws a random a and sets aG = a*G. Each signature needs a new one: two answers made
  // with the same nonce for challenges c1 and c2 give away x, as s1 - s2 = (c2 - c1)*x.
  rct::skpkGen(a, aG);
  rct::scalarmultKey(aHP, H, a);
  rct::scalarmultKey(II, H, xx);
  return true;
}

bool device_default::mlsag_prepare(rct::key& a, rct::key& aG) {
  rct::skpkGen(a, aG);
  return true;
}

bool device_default::mlsag_hash(const rct::keyV& toHash, rct::key& c_old) {
  c_old = rct::hash_to_scalar(toHash);
  return true;
}

// Computes ss[j] = alpha[j] - c*xx[j] modulo the group order for all rows; with c = 2, xx = 3 and
// alpha = 10 the entry is 4. dsRows is checked against rows but does not change the result.
bool device_default::mlsag_sign(const rct::key& c, const rct::keyV& xx, const rct::keyV& alpha, std::size_t rows,
                                std::size_t dsRows, rct::keyV& ss) {
  if (rows < dsRows) fail("dsRows greater than rows");
  // The loop indexes all three lists up to rows, so a size mismatch has to stop here, before
  // sc_mulsub touches memory outside them.
  if (xx.size() != rows) fail("xx size does not match rows");
  if (alpha.size() != rows) fail("alpha size does not match rows");
  if (ss.size() != rows) fail("ss size does not match rows");
  for (std::size_t j = 0; j < rows; ++j) sc_mulsub(bytes(ss[j]), bytes(c), bytes(xx[j]), bytes(alpha[j]));
  return true;
}

// One nonce is tied to both bases, giving a*G and a*H. I = p*H is the key image and D = z*H its
// companion for the commitment secret z.
bool device_default::clsag_prepare(const rct::key& p, const rct::key& z, rct::key& I, rct::key& D, const rct::key& H,
                                   rct::key& a, rct::key& aG, rct::key& aH) {
  rct::skpkGen(a, aG);
  rct::scalarmultKey(aH, H, a);
  rct::scalarmultKey(I, H, p);
  rct::scalarmultKey(D, H, z);
  return true;
}

bool device_default::clsag_hash(const rct::keyV& data, rct::key& hash) {
  hash = rct::hash_to_scalar(data);
  return true;
}

// Folds both secrets into one, then answers the challenge: s = a - c*(mu_P*p + mu_C*z). With mu_P
// = 2, p = 3, mu_C = 4 and z = 5, t is 6 and u is 26; c = 2 and a = 100 then give s = 48.
bool device_default::clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z,
                                const rct::key& mu_P, const rct::key& mu_C, rct::key& s) {
  rct::key t, u;
  sc_mul(bytes(t), bytes(mu_P), bytes(p));
  sc_muladd(bytes(u), bytes(mu_C), bytes(z), bytes(t));
  sc_mulsub(bytes(s), bytes(c), bytes(u), bytes(a));
  // Both hold products of the secrets.
  memwipe(&t, sizeof t);
  memwipe(&u, sizeof u);
  return true;
}

}  // namespace core
}  // namespace hw
