// Whether a transaction's inputs may spend what they claim: ring rules by fork
// version, ring member lookup with the unlock and age rules, and the ring or
// RingCT signatures.

#include <chrono>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <sodium/crypto_verify_32.h>

#include "common/perf_timer.h"
#include "common/threadpool.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/drav_staking.h"
#include "cryptonote_basic/money_text.h"
#include "blockchain_db/lmdb/db_lmdb.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/drav_native_chain_writer.h"
#include "cryptonote_core/drav_staking_deposit.h"
#include "cryptonote_core/drav_staking_funding_view.h"
#include "cryptonote_core/tx_verification_utils.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

// Results are cached for RingCT types up to this one.
constexpr std::uint8_t RCT_CACHE_TYPE = rct::RCTSigBulletproofPlus;
// A ring member is usable from this many blocks after the one holding it.
constexpr std::uint64_t SPENDABLE_AGE = 10;

// Copies the object's raw bytes into hex between angle brackets, so it suits plain byte types such
// as hashes and key images.
template <typename T>
std::string hex_of(const T& v) {
  return "<" + tesso::to_hex::string(tesso::as_byte_span(v)) + ">";
}

// "<hex id>" in rejection lines; a transaction that does not serialize has none.
struct tx_id {
  // A reference, not a copy: the wrapper must be used within the statement that builds it. Hashing
  // waits until the value is streamed, so wrapping costs nothing by itself.
  const transaction& tx;
};
std::ostream& operator<<(std::ostream& o, const tx_id& t) {
  crypto::hash h{};
  if (get_transaction_hash(t.tx, h)) return o << hex_of(h);
  return o << "<unknown id>";
}

// Counts decoys, not ring members: a mixin of 10 means a ring of 11. Callers add 1 wherever a log
// line speaks of ring size. The tests run from the newest fork down, so the first match wins.
std::uint64_t min_mixin(std::uint8_t hf_version) {
  if (hf_version >= 15) return 15;
  if (hf_version >= 8) return 10;
  if (hf_version >= 7) return 6;
  if (hf_version >= 6) return 4;
  return 2;
}

// The exact ring sizes of a fork version, for a transaction that meets the minimum.
bool ring_size_exact(std::uint8_t hf_version, std::uint64_t mixin) {
  // The upper bound alone is enough here because the caller has already refused anything under
  // min_mixin. At version 16 the minimum is 15, so "at most 15" leaves exactly 15, a ring of 16;
  // at versions 10 to 14 the same reasoning leaves exactly 10. Version 15 accepts two sizes, 11
  // and 16 members, and below version 8 any size over the minimum passes.
  if (hf_version >= 16) return mixin <= 15;
  if (hf_version == 15) return mixin == 15 || mixin == 10;
  if (hf_version >= 10) return mixin <= 10;
  if (hf_version >= 8) return mixin == 10;
  return true;
}

// The first key image outside the prime-order subgroup, or null. The ring
// verifiers take the subgroup for granted: an image with a small-order part
// added would spend the same output a second time.
const crypto::key_image* small_order_key_image(const transaction& tx) {
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = boost::get<txin_to_key>(&in);
    if (key_in == nullptr) continue;
    // The subgroup test takes an rct::key, so the 32 bytes are copied over. The pointer returned
    // afterwards still refers to the image inside tx and is valid only as long as tx is.
    rct::key k;
    std::memcpy(k.bytes, &key_in->k_image, 32);
    if (!rct::isInMainSubgroup(k)) return &key_in->k_image;
  }
  return nullptr;
}

// From version 2 on: the ring sizes of the fork version (constant from 12 on,
// with the unmixable-input exception), and the transaction versions allowed.
bool ring_rules_hold(const transaction& tx, std::uint8_t hf_version, const BlockchainDB& db,
                     tx_verification_context& tvc) {
  const std::uint64_t minimum = min_mixin(hf_version);
  // Starting values chosen so that the first input replaces both. A transaction without any key
  // input keeps them as they are, and from version 12 on is then refused by the varying-size test.
  std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max(), largest = 0;
  std::size_t mixable = 0, unmixable = 0;
  for (const txin_variant& in : tx.vin) {
    if (in.type() != typeid(txin_to_key)) continue;
    const txin_to_key& key_in = boost::get<txin_to_key>(in);
    // Amount 0 marks RingCT outputs, which share one pool whatever they are worth, so such an
    // input always counts as mixable and needs no lookup.
    if (key_in.amount == 0) {
      ++mixable;
    } else {
      const std::uint64_t n = db.get_num_outputs(key_in.amount);
      MDEBUG("output size " << print_money(key_in.amount) << ": " << n << " available");
      // A ring needs one more member than the mixin. With a minimum of 10 and 10 outputs of this
      // amount on the chain, a ring of 11 cannot be filled and the input is unmixable; with 11
      // outputs it can.
      if (n <= minimum)
        ++unmixable;
      else
        ++mixable;
    }
    // An empty ring wraps round to the largest value here and so is not caught by the minimum. The
    // size rules from version 8 on refuse it, and check_tx_inputs refuses empty offsets in any
    // version.
    const std::uint64_t mixin = key_in.key_offsets.size() - 1;
    smallest = std::min(smallest, mixin);
    largest = std::max(largest, mixin);
  }
  MDEBUG("Mixin: " << smallest << "-" << largest);

  if (hf_version >= 12 && smallest != largest) {
    MCERROR("verify", "Tx " << tx_id{tx} << " has varying ring size (" << smallest + 1 << "-" << largest + 1
                            << "), it should be constant");
    tvc.low_mixin = true;
    return false;
  }
  // Version 15 lets the older mixin of 10 through although its minimum is 15. Below the minimum
  // otherwise, the transaction needs at least one unmixable input and may have at most one mixable
  // input beside them: two unmixable and one mixable pass, one unmixable and two mixable do not.
  if (smallest < minimum && !(hf_version == 15 && smallest == 10)) {
    if (unmixable == 0) {
      MCERROR("verify",
              "Tx " << tx_id{tx} << " has too low ring size (" << smallest + 1 << "), and no unmixable inputs");
      tvc.low_mixin = true;
      return false;
    }
    if (mixable > 1) {
      MCERROR("verify", "Tx " << tx_id{tx} << " has too low ring size (" << smallest + 1
                              << "), and more than one mixable input with unmixable inputs");
      tvc.low_mixin = true;
      return false;
    }
  } else if (!ring_size_exact(hf_version, smallest)) {
    MCERROR("verify",
            "Tx " << tx_id{tx} << " has invalid ring size (" << smallest + 1 << "), it should be " << minimum + 1);
    tvc.low_mixin = true;
    return false;
  }

  // Two separate limits. Transactions of version 2 are accepted once the fork version is above 3,
  // and required from fork 6 on, except that an unmixable input still allows version 1 so that old
  // odd amounts stay spendable.
  const std::size_t highest = hf_version <= 3 ? 1 : 2;
  const std::size_t lowest = unmixable > 0 ? 1 : hf_version >= 6 ? 2 : 1;
  if (tx.version > highest) {
    MCERROR("verify", "transaction version " << tx.version << " is higher than max accepted version " << highest);
    tvc.verification_failed = true;
    return false;
  }
  if (tx.version < lowest) {
    MCERROR("verify", "transaction version " << tx.version << " is lower than min accepted version " << lowest);
    tvc.verification_failed = true;
    return false;
  }
  return true;
}

// Compares neighbours as raw bytes and refuses an image that is equal to or greater than the one
// before it, so the accepted order is strictly falling: 09.. then 05.. passes, 05.. then 09..
// fails. Because equality fails too, one transaction cannot list the same key image twice. None or
// one key input passes.
bool key_images_ascending(const transaction& tx) {
  const crypto::key_image* previous = nullptr;
  for (const txin_variant& in : tx.vin) {
    if (in.type() != typeid(txin_to_key)) continue;
    const crypto::key_image& image = boost::get<txin_to_key>(in).k_image;
    if (previous && std::memcmp(&image, previous, sizeof(image)) >= 0) return false;
    previous = &image;
  }
  return true;
}

// A full RingCT signature: its mix ring is the one the inputs' rings give,
// its key images are the inputs', and it verifies.
bool full_rct_holds(transaction& tx, const crypto::hash& tx_prefix_hash,
                    const std::vector<std::vector<rct::ctkey>>& pubkeys) {
  // Expansion comes first because the mix ring and key images compared below are read from
  // tx.rct_signatures after it. That is why tx is not const here.
  if (!Blockchain::expand_transaction_2(tx, tx_prefix_hash, pubkeys)) {
    MCERROR("verify", "Failed to expand rct signatures!");
    return false;
  }
  const rct::rctSig& full = tx.rct_signatures;
  // The two tables are transposed: pubkeys is indexed by input and then ring member, mixRing by
  // ring member and then input. Two inputs with rings of 11 give pubkeys 2 by 11 and mixRing 11 by
  // 2. Both dimensions must agree before the loops below may index one table with the other's
  // bounds.
  bool size_matches = true;
  for (std::size_t n = 0; n < pubkeys.size(); ++n)
    size_matches = size_matches && pubkeys[n].size() == full.mixRing.size();
  for (std::size_t m = 0; m < full.mixRing.size(); ++m)
    size_matches = size_matches && full.mixRing[m].size() == pubkeys.size();
  if (!size_matches) {
    MCERROR("verify", "Failed to check ringct signatures: mismatched pubkeys/mixRing size");
    return false;
  }
  for (std::size_t n = 0; n < pubkeys.size(); ++n) {
    for (std::size_t m = 0; m < pubkeys[n].size(); ++m) {
      if (crypto_verify_32(pubkeys[n][m].dest.bytes, full.mixRing[m][n].dest.bytes) != 0) {
        MCERROR("verify", "Failed to check ringct signatures: mismatched pubkey at vin " << n << ", index " << m);
        return false;
      }
      if (crypto_verify_32(pubkeys[n][m].mask.bytes, full.mixRing[m][n].mask.bytes) != 0) {
        MCERROR("verify", "Failed to check ringct signatures: mismatched commitment at vin " << n << ", index " << m);
        return false;
      }
    }
  }
  // The full type has a single signature covering all inputs together, with one key image per
  // input in II. Its length is compared with vin before II is indexed.
  if (full.p.MGs.size() != 1) {
    MCERROR("verify", "Failed to check ringct signatures: Bad MGs size");
    return false;
  }
  if (full.p.MGs[0].II.size() != tx.vin.size()) {
    MCERROR("verify", "Failed to check ringct signatures: mismatched II/vin sizes");
    return false;
  }
  for (std::size_t n = 0; n < tx.vin.size(); ++n) {
    // The reference form of boost::get throws on another input type; check_tx_inputs has turned
    // such inputs away before it gets here.
    const crypto::key_image& image = boost::get<txin_to_key>(tx.vin[n]).k_image;
    if (std::memcmp(&image, full.p.MGs[0].II[n].bytes, 32) != 0) {
      MCERROR("verify", "Failed to check ringct signatures: mismatched key image");
      return false;
    }
  }
  if (!rct::verRct(full, false)) {
    MCERROR("verify", "Failed to check ringct signatures!");
    return false;
  }
  return true;
}

// The RingCT signatures of a version 2 transaction, by their type; the
// simple types go through `cache`.
bool rct_signatures_hold(transaction& tx, const crypto::hash& tx_prefix_hash,
                         const std::vector<std::vector<rct::ctkey>>& pubkeys, rct_ver_cache_t& cache,
                         std::uint8_t hf_version) {
  const rct::rctSig& rv = tx.rct_signatures;
  switch (rv.type) {
    case rct::RCTSigNull:
      // Only a coinbase may go without a signature, and coinbases do not come through this path.
      MCERROR("verify", "Null rct signature on non-coinbase tx");
      return false;
    case rct::RCTSigSimple:
    case rct::RCTSigBulletproof:
    case rct::RCTSigBulletproof2:
    case rct::RCTSigCLSAG:
    case rct::RCTSigBulletproofPlus:
      if (!ver_rct_non_semantics_simple_cached(tx, pubkeys, cache, RCT_CACHE_TYPE)) {
        MCERROR("verify", "Failed to check ringct signatures!");
        return false;
      }
      break;
    case rct::RCTSigFull:
      if (!full_rct_holds(tx, tx_prefix_hash, pubkeys)) return false;
      break;
    default:
      MCERROR("verify", "Unsupported rct type: " << std::string(1, static_cast<char>(rv.type)));
      return false;
  }

  // V holds one commitment for each output a proof covers, so more than one entry means an
  // aggregated proof. This fork rule is applied after the signature check, whose outcome does not
  // depend on the fork version.
  if (rct::is_rct_bulletproof(rv.type) && hf_version < 8) {
    for (const rct::Bulletproof& proof : rv.p.bulletproofs) {
      if (proof.V.size() > 1) {
        MCERROR("verify", "Multi output bulletproofs are invalid before v8");
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Runs the rules in rising order of cost: structure and fork rules first, then the chain lookups
// for each input, then signatures. Version 1 carries a ring signature per input, checked during or
// alongside the loop; later versions are settled by one RingCT check at the end, once all rings
// are known. Some refusals set a flag in tvc and others only return false, so the return value is
// what decides.
bool Blockchain::check_tx_inputs(transaction& tx, tx_verification_context& tvc,
                                 std::uint64_t* pmax_used_block_height) const {
  // The other overload settles staking transactions itself and never passes them on, so one
  // arriving here came another way and is refused.
  if (drav_staking::has_native_features(tx)) {
    tvc.invalid_input = true;
    return false;
  }
  PERF_TIMER(check_tx_inputs);

  std::uint64_t local_max_used = 0;
  // With a null pointer the height goes to a local, so the code below needs no null test. It is
  // reset because the lookups only ever raise it.
  std::uint64_t& max_used_block_height = pmax_used_block_height ? *pmax_used_block_height : local_max_used;
  max_used_block_height = 0;
  const crypto::hash tx_prefix_hash = get_transaction_prefix_hash(tx);
  const std::uint8_t hf_version = m_hardfork->get_current_version();

  if (hf_version >= 12 && tx.version > 1 && tx.vout.size() < 2) {
    MCERROR("verify", "Tx " << tx_id{tx} << " has fewer than two outputs");
    tvc.too_few_outputs = true;
    return false;
  }

  if (hf_version >= 2 && !ring_rules_hold(tx, hf_version, *m_db, tvc)) return false;

  // From version 7 on the key images are strictly ascending.
  if (hf_version >= 7 && !key_images_ascending(tx)) {
    MCERROR("verify", "transaction has unsorted inputs");
    tvc.verification_failed = true;
    return false;
  }

  // This has to precede the spent lookup: an altered image differs in its bytes from the recorded
  // one and would appear unspent.
  if (const crypto::key_image* image = small_order_key_image(tx)) {
    MCERROR("verify", "Key image out of the prime-order subgroup: " << hex_of(*image));
    tvc.invalid_input = true;
    return false;
  }

  // Both vectors get their full size now and are never resized. Pool jobs keep references to their
  // elements, which a reallocation would leave dangling, and each job writes only its own slot in
  // results.
  std::vector<std::vector<rct::ctkey>> pubkeys(tx.vin.size());
  std::vector<std::uint64_t> results(tx.vin.size(), 0);
  tools::threadpool& tpool = tools::threadpool::getInstanceForCompute();
  tools::threadpool::waiter waiter(tpool);
  const bool threaded = tx.version == 1 && tpool.get_max_concurrency() > 1;
  bool jobs_ok = true;

  // Runs the lookups and queues the signatures; the queued jobs are joined
  // below whatever it returns.
  const auto check_each = [&]() REQUIRES(m_chain_lock) -> bool {
    for (std::size_t i = 0; i < tx.vin.size(); ++i) {
      if (tx.vin[i].type() != typeid(txin_to_key)) {
        MERROR("wrong type id in tx input at Blockchain::check_tx_inputs");
        return false;
      }
      const txin_to_key& in = boost::get<txin_to_key>(tx.vin[i]);
      if (in.key_offsets.empty()) {
        MERROR("empty in_to_key.key_offsets in transaction with id " << tx_id{tx});
        return false;
      }
      // Checked before the ring is fetched, so a double spend costs one lookup and gets its own
      // flag.
      if (have_tx_keyimg_as_spent(in.k_image)) {
        MCERROR("verify",
                "Key image already spent in blockchain: " << tesso::to_hex::string(tesso::as_byte_span(in.k_image)));
        tvc.double_spend = true;
        return false;
      }
      if (tx.version == 1 && i >= tx.signatures.size()) {
        MERROR("wrong transaction: not signature entry for input with index= " << i);
        return false;
      }
      // Later versions hand over an empty list, which check_tx_input accepts since it compares the
      // count for version 1 alone.
      const std::vector<crypto::signature> sig = tx.version == 1 ? tx.signatures[i] : std::vector<crypto::signature>{};
      if (!check_tx_input(tx.version, in, tx_prefix_hash, sig, pubkeys[i], &max_used_block_height, hf_version)) {
        MCERROR("verify", "Failed to check ring signature for tx "
                              << tx_id{tx} << "  vin key with k_image: " << hex_of(in.k_image) << "  sig_index: " << i);
        MCERROR("verify", "  *pmax_used_block_height: " << max_used_block_height);
        return false;
      }
      if (tx.version == 1) {
        if (threaded) {
          tpool.submit(
              &waiter,
              [this, &tx, &tx_prefix_hash, &pubkeys, &results, i] {
                // The index is captured by value because the loop moves on while the job waits;
                // everything else is captured by reference and must outlive the join.
                check_ring_signature(tx_prefix_hash, boost::get<txin_to_key>(tx.vin[i]).k_image, pubkeys[i],
                                     tx.signatures[i], results[i]);
              },
              true);
        } else {
          // Without threads the verdict is read at once, so the first bad signature ends the loop.
          check_ring_signature(tx_prefix_hash, in.k_image, pubkeys[i], tx.signatures[i], results[i]);
          if (results[i] == 0) {
            MCERROR("verify", "Failed to check ring signature for tx " << tx_id{tx} << "  vin key with k_image: "
                                                                       << hex_of(in.k_image) << "  sig_index: " << i);
            MCERROR("verify", "*pmax_used_block_height: " << max_used_block_height);
            return false;
          }
        }
      }
    }
    return true;
  };
  // The result is kept rather than acted on, so that the wait comes first. Returning straight away
  // after a failed lookup would destroy pubkeys and results while queued jobs still use them.
  const bool each_ok = check_each();
  if (threaded) jobs_ok = waiter.wait();
  if (!each_ok || !jobs_ok) return false;

  // Height is the number of blocks stored, which is also the height of the next block. An output
  // from block 100 is refused while the height is 109, since 110 is greater, and accepted from
  // height 110. The test uses the highest block found over all inputs.
  if (hf_version >= 12 && max_used_block_height + SPENDABLE_AGE > m_db->height()) {
    MERROR("Transaction spends at least one output which is too young");
    return false;
  }

  const rct::rctSig& rv = tx.rct_signatures;
  if (rv.type > RCT_CACHE_TYPE)
    MWARNING("RCT cache is not caching new verification results. Please update RCT_CACHE_TYPE!");

  if (tx.version == 1) {
    if (threaded) {
      // Slots start at 0 and become 1 only on success, so a job that never finished reads as a
      // failure. These values may be read only after the join above.
      for (std::uint64_t r : results) {
        if (r == 0) {
          MCERROR("verify", "Failed to check ring signatures!");
          return false;
        }
      }
    }
    return true;
  }

  return rct_signatures_hold(tx, tx_prefix_hash, pubkeys, m_ringct_check_cache, hf_version);
}

// Gathers one input's ring and checks that it is complete and unlocked. It verifies no signature:
// true means that output_keys holds the ring in offset order, ready for the caller to check.
bool Blockchain::check_tx_input(std::size_t tx_version, const txin_to_key& txin, const crypto::hash& tx_prefix_hash,
                                const std::vector<crypto::signature>& sig, std::vector<rct::ctkey>& output_keys,
                                std::uint64_t* pmax_used_block_height, std::uint8_t hf_version) const {
  MTRACE("Blockchain::check_tx_input");
  const auto lookup = [&]() REQUIRES(m_chain_lock) -> bool {
    MTRACE("Blockchain::scan_outputkeys_for_indexes");
    output_keys.clear();
    if (txin.key_offsets.empty()) return false;
    // Offsets are stored as differences: 5, 3, 2 stand for the outputs 5, 8 and 10 of this amount.
    const std::vector<std::uint64_t> absolute = relative_output_offsets_to_absolute(txin.key_offsets);
    const std::uint64_t amounts[1] = {txin.amount};
    const tesso::span<const std::uint64_t> amount_span(amounts, 1);

    std::vector<output_data_t> records;
    bool scanned = false;
    // Records fetched ahead for a batch are keyed by transaction prefix hash and then by key
    // image. Finding an entry saves the store lookup, but the entry may hold fewer records than
    // the ring needs.
    const auto by_tx = m_batch_ring_outputs.find(tx_prefix_hash);
    if (by_tx != m_batch_ring_outputs.end()) {
      const auto by_image = by_tx->second.find(txin.k_image);
      if (by_image != by_tx->second.end()) {
        records = by_image->second;
        scanned = true;
      }
    }
    try {
      if (!scanned) {
        m_db->get_output_key(amount_span, absolute, records, true);
        if (records.size() < absolute.size()) {
          MCERROR("verify", "Output does not exist! amount = " << txin.amount);
          return false;
        }
      } else if (!records.empty() && records.size() < absolute.size()) {
        // Cached records count as the front of the ring. With 11 wanted and 8 held, only the last
        // 3 offsets are fetched and appended, which keeps records in step with absolute. An entry
        // that is present but empty skips this branch, and the loop below then looks up each
        // member singly.
        MDEBUG("Additional outputs needed: " << absolute.size() - records.size());
        const std::vector<std::uint64_t> tail(absolute.begin() + records.size(), absolute.end());
        std::vector<output_data_t> more;
        m_db->get_output_key(amount_span, tail, more, true);
        if (more.size() < tail.size()) {
          MCERROR("verify", "Output does not exist! amount = " << txin.amount);
          return false;
        }
        records.insert(records.end(), more.begin(), more.end());
      }
    } catch (...) {
      MCERROR("verify", "Output does not exist! amount = " << txin.amount);
      return false;
    }

    for (std::size_t i = 0; i < absolute.size(); ++i) {
      output_data_t record;
      if (i < records.size()) {
        record = records[i];
      } else {
        try {
          record = m_db->get_output_key(txin.amount, absolute[i], true);
        } catch (...) {
          MCERROR("verify", "Output does not exist! amount = " << txin.amount << ", absolute_offset = " << absolute[i]);
          return false;
        }
      }
      // One locked member spoils the whole ring, because nobody but the spender can tell which
      // member is really being spent.
      if (!is_tx_spendtime_unlocked(record.unlock_time, hf_version)) {
        MCERROR("verify", "One of outputs for one of inputs has wrong tx.unlock_time = " << record.unlock_time);
        MCERROR("verify", "Failed to handle_output for output no = " << i << ", with absolute offset " << absolute[i]);
        return false;
      }
      rct::ctkey member;
      std::memcpy(member.dest.bytes, &record.pubkey, 32);
      member.mask = record.commitment;
      // The order must match the offsets, since the signature is made over the ring in that order.
      // Only the last member's height feeds the maximum, which relies on absolute offsets rising
      // and on outputs of one amount being numbered in chain order.
      output_keys.push_back(member);
      if (i + 1 == absolute.size() && pmax_used_block_height)
        *pmax_used_block_height = std::max(*pmax_used_block_height, record.height);
    }
    return true;
  };

  if (!lookup()) {
    MCERROR("verify", "Failed to get output keys for tx with amount = "
                          << print_money(txin.amount) << " and count indexes " << txin.key_offsets.size());
    return false;
  }
  if (output_keys.size() != txin.key_offsets.size()) {
    MCERROR("verify", "Output keys for tx with amount = " << txin.amount << " and count indexes "
                                                          << txin.key_offsets.size() << " returned wrong keys count "
                                                          << output_keys.size());
    return false;
  }
  // A version 1 ring signature has one element per ring member, so the counts must agree before
  // the verifier walks both lists.
  if (tx_version == 1 && sig.size() != output_keys.size()) {
    MERROR("internal error: tx signatures count=" << sig.size() << " mismatch with outputs keys count for inputs="
                                                  << output_keys.size());
    return false;
  }
  return true;
}

void Blockchain::check_ring_signature(const crypto::hash& tx_prefix_hash, const crypto::key_image& key_image,
                                      const std::vector<rct::ctkey>& pubkeys, const std::vector<crypto::signature>& sig,
                                      std::uint64_t& result) const {
  // The pointers lead into pubkeys, so the caller's vector must stay put during the call.
  std::vector<const crypto::public_key*> members;
  members.reserve(pubkeys.size());
  for (const rct::ctkey& k : pubkeys) members.push_back(reinterpret_cast<const crypto::public_key*>(&k.dest));
  // Set before the length test, so that the early return reads as a failure.
  result = 0;
  // A signature list of another length would be read past its end.
  if (sig.size() != members.size()) return;
  result =
      crypto::crypto_ops::check_ring_signature(tx_prefix_hash, key_image, members.data(), members.size(), sig.data())
          ? 1
          : 0;
}

// Takes the chain lock for the whole check, so the height, the rings and the final block hash come
// from the same chain state. On success it reports the highest block the transaction depends on,
// by height and by id; on failure the id is left untouched.
bool Blockchain::check_tx_inputs(transaction& tx, std::uint64_t& max_used_block_height, crypto::hash& max_used_block_id,
                                 tx_verification_context& tvc, bool kept_by_block) const {
  MTRACE("Blockchain::check_tx_inputs");
  tools::lock_guard lock(m_chain_lock);

  // Staking transactions answer with a yes or no alone: no flag, no log line.
  if (drav_staking::has_native_features(tx)) {
    if (!allows_drav_staking_pool(m_hardfork->get_current_version()) || tx.pruned) return false;
    if (small_order_key_image(tx)) return false;
    // Claim records are looked up through the LMDB store alone, so with another backend every
    // staking transaction is refused, deposits included.
    const BlockchainLMDB* const lmdb = dynamic_cast<const BlockchainLMDB*>(m_db.get());
    if (lmdb == nullptr) return false;
    drav_staking::chain_funding_view view(*m_db);
    const drav_staking::context context = view.candidate_context(m_nettype, DRAV_VERSION);
    drav_staking::validation_status status;
    // Version 3 is a claim, judged against stored stake records; anything else is judged as a
    // deposit, against the reserve and the ledger of the view. The totals and candidates filled in
    // are dropped, as only the status matters here.
    if (tx.version == 3) {
      const drav_staking::stake_lookup lookup = [lmdb](const crypto::hash& id, std::uint64_t index,
                                                       drav_staking::stake_record& record) {
        return drav_staking::native_chain_writer::lookup_claim(*lmdb, id, index, record);
      };
      drav_staking::claim_totals totals;
      status = drav_staking::validate_claim(tx, context, lookup, totals);
    } else {
      std::vector<drav_staking::lock_candidate> candidates;
      status = drav_staking::validate_funded_deposit(tx, context, drav_staking_reserve(), view.ledger(), candidates);
    }
    if (status != drav_staking::validation_status::valid) return false;
    // A staking verdict depends on the state of the whole chain rather than on certain outputs, so
    // the tip is reported as the block used: at height 100 that is block 99.
    max_used_block_height = view.height() - 1;
    max_used_block_id = view.tip();
    return true;
  }

  // A steady clock never runs backwards, so the unsigned difference below cannot wrap when the
  // system time is adjusted.
  const auto ms_now = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  const std::uint64_t start = ms_now();
  const bool ok = check_tx_inputs(tx, tvc, &max_used_block_height);
  const std::uint64_t end = ms_now();
  if (m_show_time_stats) {
    // Taken from the first input as a sample for the log; no inputs, or a first input of another
    // type, gives 0. The line is written before the verdict is acted on, so refused transactions
    // are timed too.
    const std::size_t ring_size = !tx.vin.empty() && tx.vin[0].type() == typeid(txin_to_key)
                                      ? boost::get<txin_to_key>(tx.vin[0]).key_offsets.size()
                                      : 0;
    MCINFO("blockchain", "HASH: " << tx_id{tx} << " I/M/O: " << tx.vin.size() << "/" << ring_size << "/"
                                  << tx.vout.size() << " H: " << max_used_block_height
                                  << " ms: " << end - start + m_batch_scan_time_per_tx
                                  << " B: " << get_transaction_blob_size(tx) << " W: " << get_transaction_weight(tx));
  }
  if (!ok) return false;

  // Blocks are numbered from 0 to height - 1, so at height 100 a used height of 100 names no
  // block, and asking for its hash below would have no answer.
  const std::uint64_t height = m_db->height();
  if (max_used_block_height >= height) {
    MERROR("internal error: max used block index=" << max_used_block_height
                                                   << " is not less then blockchain size = " << height);
    return false;
  }
  max_used_block_id = m_db->get_block_hash_from_height(max_used_block_height);
  return true;
}

}  // namespace cryptonote
