/*
 * Builds a transaction from chosen funding outputs and destinations and signs it, as version 1
 * with ring signatures or version 2 with RingCT. The public construct functions meet in
 * construct_tx_with_tx_key_impl, which runs the steps of one tx_build in a set order and then
 * hands over to sign_v1 or sign_rct. The steps share lists matched by index: inputs, sources and
 * input contexts stand in one order, destinations, stake terms and outputs in another, so a
 * reordering has to move a whole group. The caller's sources and destinations are themselves
 * reordered.
 */
#include "cryptonote_core/tx_construction.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <unordered_set>

#include "common/apply_permutation.h"
#include "crypto/random.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/drav_staking.h"
#include "cryptonote_basic/json_text.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "tesso/hex.h"
#include "tesso/memwipe.h"
#include "tesso/misc_log_ex.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs.h"
#include "tesso/span.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "serialization"

namespace cryptonote {

// memwipe is used because a compiler may drop a plain memset on memory that is about to be
// released.
tx_source_entry::~tx_source_entry() {
  memwipe(&mask, sizeof(mask));
  memwipe(&aux_keys[0], sizeof(aux_keys[0]));
}

namespace {

// Applied twice: to the caller's extra before a staking build, and in finish_extra to the final
// extra, which by then also holds the keys and the payment id added on the way.
constexpr std::size_t max_extra_size = 1060;
constexpr std::size_t max_stake_sources = 16;
constexpr std::size_t max_stake_destinations = 16;
constexpr std::size_t stake_ring_size = 16;

template <typename T>
std::string formatted(const T& v) {
  std::ostringstream out;
  tesso::to_hex::formatted(out, tesso::as_byte_span(v));
  return out.str();
}

template <typename T>
std::string plain(const T& v) {
  return tesso::to_hex::string(tesso::as_byte_span(v));
}

// Converts between the 32-byte key types by copying the bytes, which avoids reading one type
// through a pointer to another. The result is an ordinary copy, so secrets go through
// secret_as_key instead.
template <typename To, typename From>
To as(const From& from) {
  static_assert(sizeof(To) == 32 && sizeof(From) == 32, "32-byte keys only");
  To to;
  std::memcpy(&to, &from, 32);
  return to;
}

// A view of a secret in place, so that no unlocked copy of it is left behind.
const rct::key& secret_as_key(const crypto::secret_key& sec) {
  static_assert(sizeof(rct::key) == sizeof(crypto::ec_scalar), "32-byte scalars");
  return reinterpret_cast<const rct::key&>(static_cast<const crypto::ec_scalar&>(sec));
}

bool is_null_secret(const crypto::secret_key& sec) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(static_cast<const crypto::ec_scalar&>(sec).data);
  return std::all_of(p, p + 32, [](unsigned char c) { return c == 0; });
}

// Takes the leading bytes of both keys, which are close to random already. The factor 31 keeps an
// address with equal spend and view keys from hashing to 0 by the exclusive or. A collision costs
// time but no correctness, as the set still compares whole addresses.
struct address_hash {
  std::size_t operator()(const account_public_address& a) const noexcept {
    std::size_t h;
    std::memcpy(&h, &a.spend_public_key, sizeof(h));
    std::size_t v;
    std::memcpy(&v, &a.view_public_key, sizeof(v));
    return h ^ (v * 31);
  }
};

bool is_change(const boost::optional<account_public_address>& change_addr, const account_public_address& a) {
  return change_addr && *change_addr == a;
}

// A lone subaddress can be served by a transaction key built on its spend key, but that key then
// suits no other recipient. So (standard 0, subaddresses 1) and (3, 0) need no additional keys,
// while (1, 1) and (0, 2) do.
bool additional_keys_needed(std::uint64_t standard, std::uint64_t subaddresses) {
  return subaddresses > 0 && (standard > 0 || subaddresses > 1);
}

// The one-time key pair of a spent output; its secret half is locked and wiped.
struct input_generation_context_data {
  keypair in_ephemeral;
};

// Runs before the transaction is reset or a list is reordered, so a refusal leaves the caller's
// data as it was.
bool staking_prechecks(const account_keys& sender_keys, const std::vector<tx_source_entry>& sources,
                       const std::vector<tx_destination_entry>& destinations, const std::vector<std::uint8_t>& extra,
                       bool use_rct, const rct::RCTConfig& rct_config, bool use_view_tags,
                       const std::vector<std::uint16_t>& terms) {
  // terms[i] belongs to destinations[i]; the loop below and the later shuffle index both lists
  // alike.
  if (terms.size() != destinations.size()) {
    MERROR("Staking metadata/destination count mismatch");
    return false;
  }
  if (!use_rct || !use_view_tags || rct_config.range_proof_kind != rct::RangeProofKindPadded ||
      rct_config.bp_version != 4) {
    MERROR("Staking construction requires BP+ and view tags");
    return false;
  }
  // In dummy mode the range proofs are fakes, which a deposit must never carry.
  hw::device& hwdev = sender_keys.get_device();
  if (hwdev.get_type() != hw::device::TYPE_SOFTWARE || hwdev.get_mode() == hw::device::MODE_BUILD_DUMMY) {
    MERROR("Staking construction requires real software signing");
    return false;
  }
  if (sources.empty() || sources.size() > max_stake_sources || destinations.size() < 2 ||
      destinations.size() > max_stake_destinations || extra.size() > max_extra_size) {
    MERROR("Staking construction bounds exceeded");
    return false;
  }
  std::uint64_t in_total = 0;
  for (const tx_source_entry& src : sources) {
    // The sum is tested by subtraction because the addition itself could wrap. In 8-bit terms,
    // with a total of 200 and an amount of 100, 100 > 255 - 200 holds and the source is refused.
    if (!src.rct || src.outputs.size() != stake_ring_size || src.real_output >= stake_ring_size ||
        src.amount > std::numeric_limits<std::uint64_t>::max() - in_total) {
      MERROR("Invalid staking funding source");
      return false;
    }
    in_total += src.amount;
  }
  std::uint64_t out_total = 0;
  for (const tx_destination_entry& dst : destinations) {
    if (dst.amount > std::numeric_limits<std::uint64_t>::max() - out_total) {
      MERROR("Staking destination amount overflow");
      return false;
    }
    out_total += dst.amount;
  }
  // Equal totals pass and leave a fee of 0; any surplus of the inputs becomes the fee.
  if (in_total < out_total) {
    MERROR("Insufficient staking funds");
    return false;
  }
  bool any_stake = false;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    // A term of 0 marks an ordinary output, such as change, which needs no rate or reward.
    if (terms[i] == 0) continue;
    const std::uint64_t rate = drav_staking::stake_rate_bps(terms[i]);
    const std::uint64_t amount = destinations[i].amount;
    // The reward is computed just for a term that has a rate. A reward of 0 is refused below, and
    // so is one that would push principal plus reward past 64 bits.
    const std::uint64_t reward = rate == 0 ? 0 : drav_staking::stake_reward(amount, rate);
    if (rate == 0 || amount == 0 || reward == 0 || reward > std::numeric_limits<std::uint64_t>::max() - amount) {
      MERROR("Invalid staking amount or term");
      return false;
    }
    any_stake = true;
  }
  // With all terms 0 this would be an ordinary transaction, which belongs to
  // construct_tx_with_tx_key.
  if (!any_stake) {
    MERROR("No staking destination");
    return false;
  }
  return true;
}

// Signs the prefix hash once per input with a ring signature. vin[i], sources[i] and
// in_contexts[i] must describe the same input, which order_inputs maintains. The signatures are
// appended, so the list has to start out empty, as set_null leaves it.
bool sign_v1(transaction& tx, const std::vector<tx_source_entry>& sources,
             const std::vector<input_generation_context_data>& in_contexts, bool null_spend_key) {
  const crypto::hash prefix_hash = get_transaction_prefix_hash(tx);
  std::ostringstream ring_text;
  for (std::size_t i = 0; i < tx.vin.size(); ++i) {
    const tx_source_entry& src = sources[i];
    const txin_to_key& in = boost::get<txin_to_key>(tx.vin[i]);
    std::vector<crypto::public_key> keys;
    keys.reserve(src.outputs.size());
    for (const tx_source_entry::output_entry& o : src.outputs) keys.push_back(as<crypto::public_key>(o.second.dest));
    std::vector<const crypto::public_key*> key_ptrs;
    // The pointers refer to elements of keys, so they are taken after that vector is complete; a
    // later push_back could move the elements and leave the pointers dangling.
    for (const crypto::public_key& k : keys) key_ptrs.push_back(&k);

    tx.signatures.emplace_back(keys.size(), crypto::signature{});
    std::vector<crypto::signature>& sigs = tx.signatures.back();
    // With a null spend key the slots keep their zeroed signatures, one per ring member, so the
    // transaction still has its full shape and size.
    if (!null_spend_key)
      crypto::crypto_ops::generate_ring_signature(prefix_hash, in.k_image, key_ptrs.data(), key_ptrs.size(),
                                                  in_contexts[i].in_ephemeral.sec, src.real_output, sigs.data());
    ring_text << "pub_keys:" << '\n';
    for (const crypto::public_key& k : keys) ring_text << formatted(k) << '\n';
    ring_text << "signatures:" << '\n';
    for (const crypto::signature& s : sigs) ring_text << formatted(s) << '\n';
    ring_text << "prefix_hash:" << formatted(prefix_hash) << '\n' << "real_output: " << src.real_output << '\n';
  }
  MCINFO("construct_tx", "transaction_created: " << formatted(get_transaction_hash(tx)) << '\n'
                                                 << obj_to_json_str(tx) << '\n'
                                                 << ring_text.str());
  // Hashes may have been cached while the transaction was being completed and logged; dropping
  // them makes the next request compute from the final content.
  tx.invalidate_hashes();
  return true;
}

// Signs a version 2 transaction. Real amounts are first collected from the sources and outputs,
// then cleared in the transaction, and the hash of that cleared prefix is the message signed.
// terms is null for an ordinary transaction; otherwise it must be in output order, hence the
// shuffled copy that the caller passes.
bool sign_rct(transaction& tx, const std::vector<tx_source_entry>& sources,
              const std::vector<input_generation_context_data>& in_contexts, const std::vector<rct::key>& amount_keys,
              std::uint64_t in_total, std::uint64_t out_total, const rct::RCTConfig& rct_config, hw::device& hwdev,
              const std::vector<std::uint16_t>* terms) {
  // The full, non-simple form is left for one source with Borromean range proofs; several sources
  // or another proof kind take the simple form.
  const bool simple = sources.size() > 1 || rct_config.range_proof_kind != rct::RangeProofKindBorromean;
  rct::ctkeyV in_sk;
  // Reserving up front keeps the vector from reallocating, which would leave copies of secret keys
  // in freed memory that the wipes below never reach.
  in_sk.reserve(sources.size());
  std::vector<rct::tvk_amount> in_amounts;
  std::vector<unsigned int> index;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    in_amounts.push_back(sources[i].amount);
    index.push_back(static_cast<unsigned int>(sources[i].real_output));
    in_sk.push_back({secret_as_key(in_contexts[i].in_ephemeral.sec), sources[i].mask});
  }
  rct::keyV out_keys;
  std::vector<rct::tvk_amount> out_amounts;
  for (const tx_out& out : tx.vout) {
    crypto::public_key key;
    get_output_public_key(out, key);
    out_keys.push_back(as<rct::key>(key));
    // Has to be read here, because the amounts in vout are set to 0 further down.
    out_amounts.push_back(out.amount);
  }
  rct::ctkeyM mix_ring;
  if (simple) {
    // The simple form wants one row per input holding its ring. The full form below is turned the
    // other way: one row per ring member with a single entry, so a ring of 16 gives 16 rows of 1.
    for (const tx_source_entry& src : sources) {
      mix_ring.emplace_back();
      for (const tx_source_entry::output_entry& o : src.outputs) mix_ring.back().push_back(o.second);
    }
  } else {
    for (const tx_source_entry::output_entry& o : sources[0].outputs) mix_ring.push_back({o.second});
    // genRct takes no fee argument, so the fee travels as one more amount behind those of the
    // outputs. With inputs of 10 and outputs of 7 and 2, the list becomes 7, 2, 1.
    if (in_total > out_total) out_amounts.push_back(in_total - out_total);
  }

  // Amounts are cleared before hashing because the prefix covers them; clearing them after signing
  // would change the message and invalidate the signatures. An input from a source without RingCT
  // keeps its visible amount.
  for (std::size_t i = 0; i < tx.vin.size(); ++i)
    if (sources[i].rct) boost::get<txin_to_key>(tx.vin[i]).amount = 0;
  for (tx_out& out : tx.vout) out.amount = 0;

  crypto::hash prefix_hash;
  hwdev.get_transaction_prefix_hash(tx, prefix_hash);
  const rct::key message = as<rct::key>(prefix_hash);
  rct::ctkeyV out_sk;
  // Cannot wrap, since finish_extra has refused totals where the outputs exceed the inputs.
  const std::uint64_t fee = in_total - out_total;
  try {
    if (terms != nullptr) {
      // A set flag marks a staked output, one flag per output in the same order as out_keys.
      std::vector<bool> public_outputs;
      for (std::uint16_t t : *terms) public_outputs.push_back(t != 0);
      tx.rct_signatures =
          rct::genRctSimpleWithPublicOutputs(message, in_sk, out_keys, in_amounts, out_amounts, fee, mix_ring,
                                             amount_keys, index, out_sk, rct_config, hwdev, public_outputs);
    } else if (simple) {
      tx.rct_signatures = rct::genRctSimple(message, in_sk, out_keys, in_amounts, out_amounts, fee, mix_ring,
                                            amount_keys, index, out_sk, rct_config, hwdev);
    } else {
      tx.rct_signatures = rct::genRct(message, in_sk, out_keys, out_amounts, mix_ring, amount_keys,
                                      static_cast<unsigned int>(sources[0].real_output), out_sk, rct_config, hwdev);
    }
  } catch (...) {
    // Plain vectors do not wipe themselves, so the secrets are cleared before the exception
    // travels on. The normal path below does the same ahead of its size check, so both of its
    // returns come after the wipe.
    memwipe(in_sk.data(), in_sk.size() * sizeof(rct::ctkey));
    memwipe(out_sk.data(), out_sk.size() * sizeof(rct::ctkey));
    throw;
  }
  memwipe(in_sk.data(), in_sk.size() * sizeof(rct::ctkey));
  const bool sizes_match = out_sk.size() == tx.vout.size();
  memwipe(out_sk.data(), out_sk.size() * sizeof(rct::ctkey));
  if (!sizes_match) {
    MERROR("outSk size does not match vout");
    return false;
  }
  MCINFO("construct_tx", "transaction_created: " << formatted(get_transaction_hash(tx)) << '\n'
                                                 << obj_to_json_str(tx) << '\n');
  tx.invalidate_hashes();
  return true;
}

// One transaction being built, in signing order: each step reads what the
// steps before it left and returns false (logged) on a fault.
struct tx_build {
  const account_keys& sender_keys;
  const subaddress_table& subaddresses;
  // Refers to the caller's own vector, as destinations does, so the reordering below is visible
  // after the call and the lists must outlive this object.
  std::vector<tx_source_entry>& sources;
  std::vector<tx_destination_entry>& destinations;
  const boost::optional<account_public_address>& change_addr;
  transaction& tx;
  const crypto::secret_key& tx_key;
  const std::vector<crypto::secret_key>& additional_tx_keys;
  const bool use_rct;
  const bool use_view_tags;
  const std::vector<std::uint16_t>* const stake_terms;
  hw::device& hwdev;

  // Whether change_addr was recognised as an address of the sender. It has to be set before
  // build_outputs, which refuses non-zero change otherwise.
  bool change_is_ours = false;
  // Filled during build_outputs by the device, in output order, and handed to sign_rct for the
  // amounts.
  std::vector<rct::key> amount_keys{};
  std::uint64_t in_total = 0;
  std::uint64_t out_total = 0;
  std::vector<input_generation_context_data> in_contexts{};
  std::vector<std::uint16_t> terms{};  // a copy of the stake terms, shuffled with the destinations
  crypto::public_key txkey_pub{};
  bool need_additional = false;
  std::vector<crypto::public_key> additional_pub_keys{};

  // The payment id of the extra: an 8-byte id is only readable by the one
  // recipient it is encrypted to.
  bool set_payment_id() {
    std::vector<tx_extra_field> fields;
    // An extra that cannot be parsed is not refused at this point, it just gets no payment id
    // handling. finish_extra still fails if the fields cannot be sorted.
    if (!parse_tx_extra(tx.extra, fields)) {
      MWARNING("Failed to parse tx extra");
      return true;
    }
    tx_extra_nonce nonce;
    crypto::hash8 short_id{};
    crypto::hash long_id{};
    const bool has_nonce = find_tx_extra_field_by_type(fields, nonce);
    if (has_nonce && get_encrypted_payment_id_from_tx_extra_nonce(nonce.nonce, short_id)) {
      // The null key comes back when two different recipients are paid, and one encrypted id could
      // not be read by both, so the build stops.
      const crypto::public_key view_key = get_destination_view_key_pub(destinations, change_addr);
      if (view_key == crypto::null_pkey) {
        MERROR("Destinations have to have exactly one output to support encrypted payment ids");
        return false;
      }
      // Encrypts in place, so short_id holds the encrypted form from here on, including in the log
      // line below.
      if (!hwdev.encrypt_payment_id(short_id, view_key, tx_key)) {
        MERROR("Failed to encrypt payment id");
        return false;
      }
      std::string payload;
      set_encrypted_payment_id_to_tx_extra_nonce(payload, short_id);
      // The nonce with the unencrypted id has to go before the new one is added, or the plain id
      // would be published alongside the encrypted one.
      remove_field_from_tx_extra(tx.extra, typeid(tx_extra_nonce));
      if (!add_extra_nonce_to_tx_extra(tx.extra, payload)) {
        MERROR("Failed to add encrypted payment id to tx extra");
        return false;
      }
      MINFO("Encrypted payment ID: " << formatted(short_id));
    } else if (has_nonce && get_payment_id_from_tx_extra_nonce(nonce.nonce, long_id)) {
      // An unencrypted long id stays as the caller wrote it.
    } else if (destinations.size() <= 2) {
      // A dummy id makes these transactions look like those that carry a real one.
      const crypto::public_key view_key = get_destination_view_key_pub(destinations, change_addr);
      // Failures with the dummy are logged and the build goes on, unlike those with a real id,
      // because the caller asked for nothing that is lost.
      if (view_key == crypto::null_pkey) {
        MERROR("Failed to get key to encrypt dummy payment id with");
      } else {
        crypto::hash8 dummy{};
        hwdev.encrypt_payment_id(dummy, view_key, tx_key);
        std::string payload;
        set_encrypted_payment_id_to_tx_extra_nonce(payload, dummy);
        if (!add_extra_nonce_to_tx_extra(tx.extra, payload))
          MERROR("Failed to add dummy encrypted payment id to tx extra");
      }
    }
    return true;
  }

  // One input per source, with its key image, spending the source's real output.
  bool build_inputs() {
    in_contexts.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const tx_source_entry& src = sources[i];
      // Checked first because the ring is indexed with real_output a few lines below.
      if (src.real_output >= src.outputs.size()) {
        MERROR("real_output index (" << src.real_output << ")bigger than output_keys.size()=" << src.outputs.size());
        return false;
      }
      if (src.amount > std::numeric_limits<std::uint64_t>::max() - in_total) {
        MERROR("Transaction inputs money overflows");
        return false;
      }
      in_total += src.amount;
      in_contexts.emplace_back();
      keypair& in_ephemeral = in_contexts.back().in_ephemeral;
      crypto::key_image img;
      const crypto::public_key out_key = as<crypto::public_key>(src.outputs[src.real_output].second.dest);
      // Derives the one-time key pair of the spent output and its key image from the sender's
      // keys. The pair is written straight into the context that signing reads later.
      if (!generate_key_image_helper(sender_keys, subaddresses, out_key, src.source_tx_pub_key,
                                     src.source_tx_additional_pub_keys, src.real_output_in_tx_index, in_ephemeral, img,
                                     hwdev)) {
        MERROR("Key image generation failed!");
        return false;
      }
      // The derived public key has to equal the ring member being spent. A mismatch means the
      // source data does not belong to this account or names the wrong output, and no valid
      // signature could be made with the secret.
      if (!(in_ephemeral.pub == out_key)) {
        MERROR("derived public key mismatch with output public key at index "
               << i << ", real out " << src.real_output << "! " << '\n'
               << "derived_key:" << plain(in_ephemeral.pub) << '\n'
               << "real output_public_key:" << plain(out_key));
        MERROR("amount " << src.amount << ", rct " << src.rct);
        MERROR("tx pubkey " << formatted(src.source_tx_pub_key) << ", real_output_in_tx_index "
                            << src.real_output_in_tx_index);
        return false;
      }
      txin_to_key in;
      // Carries the real amount for now; for a RingCT source sign_rct sets it to 0 before hashing.
      in.amount = src.amount;
      in.k_image = img;
      std::vector<std::uint64_t> offsets;
      offsets.reserve(src.outputs.size());
      for (const tx_source_entry::output_entry& o : src.outputs) offsets.push_back(o.first);
      // The input stores differences rather than absolute indices, which encode shorter: 100, 105,
      // 120 becomes 100, 5, 15.
      in.key_offsets = absolute_output_offsets_to_relative(offsets);
      tx.vin.push_back(in);
    }
    return true;
  }

  // Shuffles the destinations when asked, their stake terms with them.
  void shuffle_destinations(bool shuffle_outputs) {
    // Copied even when nothing is shuffled, since build_outputs and the signing read terms and not
    // the caller's list.
    if (stake_terms != nullptr) terms = *stake_terms;
    if (!shuffle_outputs) return;
    crypto::random_device rng;
    if (stake_terms != nullptr) {
      // Two lists must move alike, so a list of positions is shuffled and then applied to both. If
      // A, B, C have terms 0, 90, 0, B keeps its 90 wherever it lands. Without stakes there is one
      // list and it is shuffled directly.
      std::vector<std::size_t> order(destinations.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::shuffle(order.begin(), order.end(), rng);
      tools::apply_permutation(order, [&](std::size_t a, std::size_t b) {
        using std::swap;
        swap(destinations[a], destinations[b]);
        swap(terms[a], terms[b]);
      });
    } else {
      std::shuffle(destinations.begin(), destinations.end(), rng);
    }
  }

  // Descending key images: the order is then fixed by the inputs, not the
  // wallet. The sources and input contexts follow their inputs.
  void order_inputs() {
    std::vector<std::size_t> order(tx.vin.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Positions are sorted instead of the inputs, so the result can be applied to three lists. Key
    // images that begin with bytes 05, f0, 7a end up as f0, 7a, 05.
    std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
      const crypto::key_image& ka = boost::get<txin_to_key>(tx.vin[a]).k_image;
      const crypto::key_image& kb = boost::get<txin_to_key>(tx.vin[b]).k_image;
      return std::memcmp(&ka, &kb, sizeof(ka)) > 0;
    });
    // All three lists move together because the signing steps pick the ring, the real index and
    // the secret key by the input's position.
    tools::apply_permutation(order, [&](std::size_t a, std::size_t b) {
      using std::swap;
      swap(tx.vin[a], tx.vin[b]);
      swap(in_contexts[a], in_contexts[b]);
      swap(sources[a], sources[b]);
    });
  }

  // The transaction public key in the extra: on the one subaddress's spend
  // key when that is the only destination, else on the base point; false
  // when additional keys are needed and their count is wrong.
  bool set_tx_pub_key() {
    std::uint64_t standard_count = 0, subaddress_count = 0;
    account_public_address single_subaddress{};
    classify_addresses(destinations, change_addr, standard_count, subaddress_count, single_subaddress);
    rct::key tx_pub;
    // A lone subaddress gets the secret times its own spend key, so that the recipient can derive
    // the output from this one key. Change is not counted by classify_addresses and does not
    // affect the choice.
    if (standard_count == 0 && subaddress_count == 1)
      hwdev.scalarmultKey(tx_pub, as<rct::key>(single_subaddress.spend_public_key), secret_as_key(tx_key));
    else
      hwdev.scalarmultBase(tx_pub, secret_as_key(tx_key));
    txkey_pub = as<crypto::public_key>(tx_pub);
    // Removes a key the caller's extra may already hold, so that a recipient does not scan with
    // the wrong one.
    remove_field_from_tx_extra(tx.extra, typeid(tx_extra_pub_key));
    add_tx_pub_key_to_extra(tx.extra, txkey_pub);

    need_additional = additional_keys_needed(standard_count, subaddress_count);
    // One key per destination is required, change and repeated addresses included, although
    // classify_addresses leaves those out of its counts.
    if (need_additional && additional_tx_keys.size() != destinations.size()) {
      MERROR("Wrong amount of additional tx keys");
      return false;
    }
    return true;
  }

  // One output per destination, a stake where its term is set.
  bool build_outputs() {
    std::size_t output_index = 0;
    for (const tx_destination_entry& dst : destinations) {
      // Version 1 shows amounts openly and refuses an output of 0; with RingCT a zero amount is
      // hidden like the others and allowed.
      if (!use_rct && dst.amount == 0) {
        MERROR("Destination with wrong amount: " << dst.amount);
        return false;
      }
      // Without this test, money meant to return to the sender could go to an address the account
      // does not own. A change output of 0 loses nothing and passes.
      if (change_addr && dst.address == *change_addr && dst.amount != 0 && !change_is_ours) {
        MERROR("Non-zero amount change address is not recognized as belonging to the sender account");
        return false;
      }
      crypto::public_key out_key;
      crypto::view_tag view_tag{};
      if (!hwdev.generate_output_ephemeral_keys(tx.version, sender_keys, txkey_pub, tx_key, dst, change_addr,
                                                output_index, need_additional, additional_tx_keys, additional_pub_keys,
                                                amount_keys, out_key, use_view_tags, view_tag)) {
        MERROR("Failed to generate output ephemeral keys");
        return false;
      }
      tx_out out;
      set_tx_out(dst.amount, out_key, use_view_tags, view_tag, out);
      // Uses terms at the shuffled position; the caller's stake_terms may be in another order by
      // now. The stake replaces the target that set_tx_out has just written.
      if (stake_terms != nullptr && terms[output_index] != 0) {
        txout_to_stake stake;
        stake.key = out_key;
        stake.view_tag = view_tag;
        // sign_rct clears out.amount but not this field, so the staked amount stays readable in
        // the finished transaction.
        stake.principal = dst.amount;
        stake.term_days = terms[output_index];
        out.target = stake;
      }
      if (dst.amount > std::numeric_limits<std::uint64_t>::max() - out_total) {
        MERROR("Transaction outputs money overflows");
        return false;
      }
      tx.vout.push_back(out);
      ++output_index;
      out_total += dst.amount;
    }
    return true;
  }

  // The additional public keys into the extra, the extra sorted and within
  // its size, and the inputs covering the outputs.
  bool finish_extra() {
    // Each additional secret key must have produced a public one. When no additional keys are
    // needed, the caller's list is expected to be empty.
    if (additional_pub_keys.size() != additional_tx_keys.size()) {
      MERROR("Internal error creating additional public keys");
      return false;
    }
    // Done even when none are needed, so keys left in the caller's extra do not end up in the
    // transaction.
    remove_field_from_tx_extra(tx.extra, typeid(tx_extra_additional_pub_keys));
    MDEBUG("tx pubkey: " << formatted(txkey_pub));
    if (need_additional) {
      MDEBUG("additional tx pubkeys: ");
      for (const crypto::public_key& k : additional_pub_keys) MDEBUG(formatted(k));
      add_additional_tx_pub_keys_to_extra(tx.extra, additional_pub_keys);
    }
    std::vector<std::uint8_t> sorted;
    // Brings the fields into a fixed order, so the extra does not reveal the sequence in which the
    // steps above added them.
    if (!sort_tx_extra(tx.extra, sorted)) return false;
    tx.extra = std::move(sorted);
    if (tx.extra.size() > max_extra_size) {
      MERROR("TX extra size (" << tx.extra.size() << ") is greater than max allowed (" << max_extra_size << ")");
      return false;
    }
    // Equal totals are accepted and mean a fee of 0. This check is also what lets sign_rct
    // subtract the two without wrapping.
    if (in_total < out_total) {
      MERROR("Transaction inputs money (" << in_total << ") less than outputs money (" << out_total << ")");
      return false;
    }
    return true;
  }
};

// The common path behind the public functions. The order of steps matters: inputs exist before
// they are sorted, destinations are shuffled before outputs take their index, and the transaction
// key is set before outputs are derived from it. After a failed step the transaction is left
// partly built, so callers should use it just on true.
bool construct_tx_with_tx_key_impl(
    const account_keys& sender_keys, const subaddress_table& subaddresses, std::vector<tx_source_entry>& sources,
    std::vector<tx_destination_entry>& destinations, const boost::optional<account_public_address>& change_addr,
    const std::vector<std::uint8_t>& extra, transaction& tx, const crypto::secret_key& tx_key,
    const std::vector<crypto::secret_key>& additional_tx_keys, bool use_rct, const rct::RCTConfig& rct_config,
    bool shuffle_outputs, bool use_view_tags, const std::vector<std::uint16_t>* stake_terms) {
  hw::device& hwdev = sender_keys.get_device();
  if (stake_terms != nullptr &&
      !staking_prechecks(sender_keys, sources, destinations, extra, use_rct, rct_config, use_view_tags, *stake_terms))
    return false;
  if (sources.empty()) {
    MERROR("Empty sources");
    return false;
  }
  // Aggregate initialisation goes by position, so this list must follow the order of the fields in
  // tx_build.
  tx_build build{sender_keys, subaddresses,       sources, destinations,  change_addr, tx,
                 tx_key,      additional_tx_keys, use_rct, use_view_tags, stake_terms, hwdev};
  build.change_is_ours =
      change_addr && static_cast<bool>(sanity_check_change_address(*change_addr, subaddresses, sender_keys));

  // Drops whatever the caller's object held, since inputs, outputs and signatures are appended by
  // the steps that follow.
  tx.set_null();
  tx.unlock_time = 0;
  tx.version = use_rct ? 2 : 1;
  tx.extra = extra;
  if (!build.set_payment_id() || !build.build_inputs()) return false;
  build.shuffle_destinations(shuffle_outputs);
  build.order_inputs();
  if (!build.set_tx_pub_key() || !build.build_outputs() || !build.finish_extra()) return false;

  if (is_null_secret(sender_keys.spend_secret_key)) MDEBUG("Null secret key, skipping signatures");
  if (tx.version == 1) return sign_v1(tx, sources, build.in_contexts, is_null_secret(sender_keys.spend_secret_key));
  return sign_rct(tx, sources, build.in_contexts, build.amount_keys, build.in_total, build.out_total, rct_config, hwdev,
                  stake_terms != nullptr ? &build.terms : nullptr);
}

}  // namespace

// Counts distinct recipients, leaving out change. Two payments to one subaddress plus change give
// 0 standard and 1 subaddress. single_subaddress receives the last subaddress met, so it
// identifies the recipient just when the count is 1.
void classify_addresses(const std::vector<tx_destination_entry>& destinations,
                        const boost::optional<account_public_address>& change_addr, std::uint64_t& standard_count,
                        std::uint64_t& subaddress_count, account_public_address& single_subaddress) {
  standard_count = 0;
  subaddress_count = 0;
  std::unordered_set<account_public_address, address_hash> seen;
  for (const tx_destination_entry& dst : destinations) {
    if (is_change(change_addr, dst.address)) continue;
    if (!seen.insert(dst.address).second) continue;
    if (dst.to_subaddress) {
      ++subaddress_count;
      single_subaddress = dst.address;
    } else {
      ++standard_count;
    }
  }
  MDEBUG("destinations include " << standard_count << " standard addresses and " << subaddress_count
                                 << " subaddresses");
}

// Finds the one recipient whose view key can protect a payment id, ignoring change and zero
// amounts. Paying A twice plus change gives A's key, paying A and B gives the null key. When
// nothing but change is left, the key of the change address is returned, or the null key without
// one.
crypto::public_key get_destination_view_key_pub(const std::vector<tx_destination_entry>& destinations,
                                                const boost::optional<account_public_address>& change_addr) {
  account_public_address current{};
  bool found = false;
  for (const tx_destination_entry& dst : destinations) {
    if (dst.amount == 0) continue;
    if (is_change(change_addr, dst.address)) continue;
    if (dst.address == current) continue;
    if (found) return crypto::null_pkey;
    current = dst.address;
    found = true;
  }
  if (found) return current.view_public_key;
  if (change_addr) return change_addr->view_public_key;
  return crypto::null_pkey;
}

boost::optional<subaddress_index> sanity_check_change_address(const account_public_address& change_addr,
                                                              const subaddress_table& subaddresses,
                                                              const account_keys& sender_keys) {
  // An unknown spend key leaves the index of the main address. The address is then rebuilt from
  // the sender's keys and compared in full, so a known spend key paired with a foreign view key is
  // still rejected.
  subaddress_index index{0, 0};
  const auto found = subaddresses.find(change_addr.spend_public_key);
  if (found != subaddresses.end()) index = found->second;
  if (sender_keys.get_device().get_subaddress(sender_keys, index) == change_addr) return index;
  return boost::none;
}

bool construct_tx_with_tx_key(const account_keys& sender_keys, const subaddress_table& subaddresses,
                              std::vector<tx_source_entry>& sources, std::vector<tx_destination_entry>& destinations,
                              const boost::optional<account_public_address>& change_addr,
                              const std::vector<std::uint8_t>& extra, transaction& tx, const crypto::secret_key& tx_key,
                              const std::vector<crypto::secret_key>& additional_tx_keys, bool use_rct,
                              const rct::RCTConfig& rct_config, bool shuffle_outputs, bool use_view_tags) {
  return construct_tx_with_tx_key_impl(sender_keys, subaddresses, sources, destinations, change_addr, extra, tx, tx_key,
                                       additional_tx_keys, use_rct, rct_config, shuffle_outputs, use_view_tags,
                                       nullptr);
}

// Terms go by position with destinations. When outputs are shuffled, the caller's destinations are
// rearranged but stake_terms is not, so the two lists no longer match after the call.
bool construct_staking_tx_with_tx_key(
    const account_keys& sender_keys, const subaddress_table& subaddresses, std::vector<tx_source_entry>& sources,
    std::vector<tx_destination_entry>& destinations, const boost::optional<account_public_address>& change_addr,
    const std::vector<std::uint8_t>& extra, transaction& tx, const crypto::secret_key& tx_key,
    const std::vector<crypto::secret_key>& additional_tx_keys, bool use_rct, const rct::RCTConfig& rct_config,
    bool shuffle_outputs, bool use_view_tags, const std::vector<std::uint16_t>& stake_terms) {
  return construct_tx_with_tx_key_impl(sender_keys, subaddresses, sources, destinations, change_addr, extra, tx, tx_key,
                                       additional_tx_keys, use_rct, rct_config, shuffle_outputs, use_view_tags,
                                       &stake_terms);
}

bool construct_tx_and_get_tx_key(const account_keys& sender_keys, const subaddress_table& subaddresses,
                                 std::vector<tx_source_entry>& sources, std::vector<tx_destination_entry>& destinations,
                                 const boost::optional<account_public_address>& change_addr,
                                 const std::vector<std::uint8_t>& extra, transaction& tx, crypto::secret_key& tx_key,
                                 std::vector<crypto::secret_key>& additional_tx_keys, bool use_rct,
                                 const rct::RCTConfig& rct_config, bool use_view_tags) {
  hw::device& hwdev = sender_keys.get_device();
  // The device supplies tx_key here. From this point the transaction is open on the device, and
  // close_tx has to follow on success, on failure and on an exception.
  hwdev.open_tx(tx_key);
  try {
    std::uint64_t standard_count = 0, subaddress_count = 0;
    account_public_address single_subaddress{};
    classify_addresses(destinations, change_addr, standard_count, subaddress_count, single_subaddress);
    // Applies the same rule to the same counts as set_tx_pub_key does later, so the number of keys
    // made here agrees with the number checked there.
    if (additional_keys_needed(standard_count, subaddress_count)) {
      additional_tx_keys.clear();  // secret_key wipes itself on release
      for (std::size_t i = 0; i < destinations.size(); ++i) {
        crypto::public_key pub;
        crypto::secret_key sec;
        // The keys are fresh and interchangeable, so the later shuffle of the destinations does
        // not matter. The public half is dropped, as build_outputs obtains the published keys from
        // the device.
        additional_tx_keys.push_back(hwdev.generate_keys(pub, sec, crypto::secret_key{}, false));
      }
    }
    const bool ok =
        construct_tx_with_tx_key_impl(sender_keys, subaddresses, sources, destinations, change_addr, extra, tx, tx_key,
                                      additional_tx_keys, use_rct, rct_config, true, use_view_tags, nullptr);
    hwdev.close_tx();
    return ok;
  } catch (...) {
    hwdev.close_tx();
    throw;
  }
}

// Plain version 1 construction for the main address: no RingCT and no view tags. The subaddress
// table holds just {0, 0}, so a source received on another subaddress is not recognised. The
// shuffle works on a copy of the destinations, but sources is still reordered for the caller, and
// the transaction key is discarded.
bool construct_tx(const account_keys& sender_keys, std::vector<tx_source_entry>& sources,
                  const std::vector<tx_destination_entry>& destinations,
                  const boost::optional<account_public_address>& change_addr, const std::vector<std::uint8_t>& extra,
                  transaction& tx) {
  subaddress_table subaddresses;
  subaddresses[sender_keys.account_address.spend_public_key] = {0, 0};
  std::vector<tx_destination_entry> destinations_copy = destinations;
  crypto::secret_key tx_key{};
  std::vector<crypto::secret_key> additional_tx_keys;
  return construct_tx_and_get_tx_key(sender_keys, subaddresses, sources, destinations_copy, change_addr, extra, tx,
                                     tx_key, additional_tx_keys, false, {rct::RangeProofKindBorromean, 0}, false);
}

}  // namespace cryptonote
