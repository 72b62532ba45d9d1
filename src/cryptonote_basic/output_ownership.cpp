#include "cryptonote_basic/output_ownership.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "crypto/crypto-ops.h"
#include "crypto/slow-hash.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "cn"

namespace cryptonote {

namespace {

unsigned char* bytes(crypto::secret_key& k) { return reinterpret_cast<unsigned char*>(k.data); }
const unsigned char* bytes(const crypto::secret_key& k) { return reinterpret_cast<const unsigned char*>(k.data); }

bool is_null_secret(const crypto::secret_key& k) { return std::memcmp(k.data, crypto::null_skey.data, 32) == 0; }

void decode_or_throw(ge_p3& p, const crypto::public_key& k, int site) {
  if (ge_frombytes_vartime(&p, reinterpret_cast<const unsigned char*>(k.data)) != 0) {
    const std::string msg = "ge_frombytes_vartime failed at " + std::to_string(site);
    MWARNING(msg);
    throw std::runtime_error(msg);
  }
}

// a + b as points; the subaddress key (b) is decoded first.
crypto::public_key point_sum(const crypto::public_key& a, const crypto::public_key& b) {
  ge_p3 pb, pa;
  decode_or_throw(pb, b, 96);
  decode_or_throw(pa, a, 97);
  ge_cached cb;
  ge_p3_to_cached(&cb, &pb);
  ge_p1p1 sum1;
  ge_add(&sum1, &pa, &cb);
  ge_p3 sum;
  ge_p1p1_to_p3(&sum, &sum1);
  crypto::public_key out;
  ge_p3_tobytes(reinterpret_cast<unsigned char*>(out.data), &sum);
  return out;
}

// The identity point: where a derivation failed, the search goes on with it.
crypto::key_derivation identity_derivation() {
  crypto::key_derivation d{};
  d.data[0] = 1;
  return d;
}

// The passphrase's slow hash as a scalar, in locked memory.
crypto::secret_key passphrase_hash(const tesso::wipeable_string& passphrase) {
  crypto::secret_key h;
  cn_slow_hash(passphrase.data(), passphrase.size(), h.data, 0, 0, 0);
  return h;
}

}  // namespace

bool out_can_be_to_acc(const boost::optional<crypto::view_tag>& view_tag_opt, const crypto::key_derivation& derivation,
                       std::size_t output_index, hw::device* hwdev) {
  if (!view_tag_opt) return true;
  crypto::view_tag derived_tag;
  if (hwdev != nullptr) {
    if (!hwdev->derive_view_tag(derivation, output_index, derived_tag)) {
      MERROR("Failed to derive view tag");
      return false;
    }
  } else {
    crypto::crypto_ops::derive_view_tag(derivation, output_index, derived_tag);
  }
  return derived_tag == *view_tag_opt;
}

bool is_out_to_acc(const account_keys& acc, const crypto::public_key& output_public_key,
                   const crypto::public_key& tx_pub_key, const std::vector<crypto::public_key>& additional_tx_pub_keys,
                   std::size_t output_index, const boost::optional<crypto::view_tag>& view_tag_opt) {
  hw::device& hwdev = acc.get_device();
  crypto::key_derivation derivation;
  if (!hwdev.generate_key_derivation(tx_pub_key, acc.view_secret_key, derivation)) {
    MERROR("Failed to generate key derivation");
    return false;
  }
  crypto::public_key derived;
  if (out_can_be_to_acc(view_tag_opt, derivation, output_index, &hwdev)) {
    if (!hwdev.derive_public_key(derivation, output_index, acc.account_address.spend_public_key, derived)) {
      MERROR("Failed to derive public key");
      return false;
    }
    if (derived == output_public_key) return true;
  }

  if (additional_tx_pub_keys.empty()) return false;
  if (output_index >= additional_tx_pub_keys.size()) {
    MERROR("wrong number of additional tx pubkeys");
    return false;
  }
  if (!hwdev.generate_key_derivation(additional_tx_pub_keys[output_index], acc.view_secret_key, derivation)) {
    MERROR("Failed to generate key derivation");
    return false;
  }
  if (!out_can_be_to_acc(view_tag_opt, derivation, output_index, &hwdev)) return false;
  if (!hwdev.derive_public_key(derivation, output_index, acc.account_address.spend_public_key, derived)) {
    MERROR("Failed to derive public key");
    return false;
  }
  return derived == output_public_key;
}

boost::optional<subaddress_receive_info> is_out_to_acc_precomp(
    const subaddress_table& subaddresses, const crypto::public_key& out_key, const crypto::key_derivation& derivation,
    const std::vector<crypto::key_derivation>& additional_derivations, std::size_t output_index, hw::device& hwdev,
    const boost::optional<crypto::view_tag>& view_tag_opt) {
  // The spend key of the address the output would have been sent to.
  const auto lookup =
      [&](const crypto::key_derivation& d) -> boost::optional<boost::optional<subaddress_receive_info>> {
    crypto::public_key candidate;
    if (!hwdev.derive_subaddress_public_key(out_key, d, output_index, candidate)) {
      MERROR("Failed to derive subaddress public key");
      return boost::optional<subaddress_receive_info>();
    }
    const auto found = subaddresses.find(candidate);
    if (found != subaddresses.end())
      return boost::optional<subaddress_receive_info>(subaddress_receive_info{found->second, d});
    return boost::none;  // not found: the caller goes on
  };

  if (out_can_be_to_acc(view_tag_opt, derivation, output_index, &hwdev)) {
    if (auto decided = lookup(derivation)) return *decided;
  }
  if (additional_derivations.empty()) return boost::none;
  if (output_index >= additional_derivations.size()) {
    MERROR("wrong number of additional derivations");
    return boost::none;
  }
  const crypto::key_derivation& additional = additional_derivations[output_index];
  if (!out_can_be_to_acc(view_tag_opt, additional, output_index, &hwdev)) return boost::none;
  if (auto decided = lookup(additional)) return *decided;
  return boost::none;
}

bool lookup_acc_outs(const account_keys& acc, const transaction& tx, const crypto::public_key& tx_pub_key,
                     const std::vector<crypto::public_key>& additional_tx_pub_keys, std::vector<std::size_t>& outs,
                     std::uint64_t& money) {
  if (!additional_tx_pub_keys.empty() && additional_tx_pub_keys.size() != tx.vout.size()) {
    MERROR("wrong number of additional pubkeys");
    return false;
  }
  money = 0;
  for (std::size_t i = 0; i < tx.vout.size(); ++i) {
    const tx_out& o = tx.vout[i];
    crypto::public_key output_public_key;
    if (!get_output_public_key(o, output_public_key)) {
      MERROR("unable to get output public key from transaction out");
      return false;
    }
    if (is_out_to_acc(acc, output_public_key, tx_pub_key, additional_tx_pub_keys, i, get_output_view_tag(o))) {
      outs.push_back(i);
      money += o.amount;
    }
  }
  return true;
}

bool lookup_acc_outs(const account_keys& acc, const transaction& tx, std::vector<std::size_t>& outs,
                     std::uint64_t& money) {
  const crypto::public_key tx_pub_key = get_tx_pub_key_from_extra(tx);
  if (tx_pub_key == crypto::null_pkey) return false;
  return lookup_acc_outs(acc, tx, tx_pub_key, get_additional_tx_pub_keys_from_extra(tx), outs, money);
}

bool generate_key_image_helper(const account_keys& ack, const subaddress_table& subaddresses,
                               const crypto::public_key& out_key, const crypto::public_key& tx_public_key,
                               const std::vector<crypto::public_key>& additional_tx_public_keys,
                               std::size_t real_output_index, keypair& in_ephemeral, crypto::key_image& ki,
                               hw::device& hwdev) {
  crypto::key_derivation recv_derivation;
  if (!hwdev.generate_key_derivation(tx_public_key, ack.view_secret_key, recv_derivation)) {
    MWARNING("key image helper: failed to generate_key_derivation(" << tx_public_key << ", <viewkey>)");
    recv_derivation = identity_derivation();
  }

  std::vector<crypto::key_derivation> additional_recv_derivations;
  additional_recv_derivations.reserve(additional_tx_public_keys.size());
  for (const crypto::public_key& key : additional_tx_public_keys) {
    crypto::key_derivation d;
    if (!hwdev.generate_key_derivation(key, ack.view_secret_key, d)) {
      MWARNING("key image helper: failed to generate_key_derivation(" << key << ", <viewkey>)");
      continue;
    }
    additional_recv_derivations.push_back(d);
  }

  const auto info = is_out_to_acc_precomp(subaddresses, out_key, recv_derivation, additional_recv_derivations,
                                          real_output_index, hwdev);
  if (!info) {
    MERROR("key image helper: given output pubkey doesn't seem to belong to this address");
    return false;
  }
  return generate_key_image_helper_precomp(ack, out_key, info->derivation, real_output_index, info->index, in_ephemeral,
                                           ki, hwdev);
}

bool generate_key_image_helper_precomp(const account_keys& ack, const crypto::public_key& out_key,
                                       const crypto::key_derivation& recv_derivation, std::size_t real_output_index,
                                       const subaddress_index& received_index, keypair& in_ephemeral,
                                       crypto::key_image& ki, hw::device& hwdev) {
  if (hwdev.compute_key_image(ack, out_key, recv_derivation, real_output_index, received_index, in_ephemeral, ki))
    return true;

  if (is_null_secret(ack.spend_secret_key)) {
    // A view-only account cannot spend: it gets the output key and a zero secret.
    in_ephemeral.pub = out_key;
    in_ephemeral.sec = crypto::null_skey;
    hwdev.generate_key_image(in_ephemeral.pub, in_ephemeral.sec, ki);
    return true;
  }

  // secret_key wipes itself on every path out of here.
  crypto::secret_key spend_base = ack.spend_secret_key;
  if (!ack.multisig_keys.empty()) {
    spend_base = crypto::null_skey;
    for (const crypto::secret_key& k : ack.multisig_keys) sc_add(bytes(spend_base), bytes(spend_base), bytes(k));
  }
  crypto::secret_key scalar1;
  hwdev.derive_secret_key(recv_derivation, real_output_index, spend_base, scalar1);

  crypto::secret_key subaddr_sk;
  if (received_index.is_zero()) {
    in_ephemeral.sec = scalar1;
  } else {
    subaddr_sk = hwdev.get_subaddress_secret_key(ack.view_secret_key, received_index);
    hwdev.sc_secret_add(in_ephemeral.sec, scalar1, subaddr_sk);
  }

  if (ack.multisig_keys.empty()) {
    if (!hwdev.secret_key_to_public_key(in_ephemeral.sec, in_ephemeral.pub)) {
      MERROR("Failed to derive public key");
      return false;
    }
  } else {
    // Each signer holds only part of the spend key: build the public key from the address.
    if (!hwdev.derive_public_key(recv_derivation, real_output_index, ack.account_address.spend_public_key,
                                 in_ephemeral.pub)) {
      MERROR("Failed to derive public key");
      return false;
    }
    if (!received_index.is_zero()) {
      crypto::public_key subaddr_pk;
      if (!hwdev.secret_key_to_public_key(subaddr_sk, subaddr_pk)) {
        MERROR("Failed to derive public key");
        return false;
      }
      in_ephemeral.pub = point_sum(in_ephemeral.pub, subaddr_pk);
    }
  }

  if (in_ephemeral.pub != out_key) {
    MERROR("key image helper precomp: given output pubkey doesn't match the derived one");
    return false;
  }
  hwdev.generate_key_image(in_ephemeral.pub, in_ephemeral.sec, ki);
  return true;
}

crypto::secret_key encrypt_key(crypto::secret_key key, const tesso::wipeable_string& passphrase) {
  const crypto::secret_key h = passphrase_hash(passphrase);
  sc_add(bytes(key), bytes(key), bytes(h));
  return key;
}

crypto::secret_key decrypt_key(crypto::secret_key key, const tesso::wipeable_string& passphrase) {
  const crypto::secret_key h = passphrase_hash(passphrase);
  sc_sub(bytes(key), bytes(key), bytes(h));
  return key;
}

}  // namespace cryptonote
