/*
 * Verifies the parts of a transaction that do not depend on looking up its inputs, and the RingCT
 * signatures once the caller supplies the ring members. The non-input checks run size, version,
 * weight, semantic and output rules per transaction, then gather the RingCT signatures so that one
 * batch can cover many of them. The input-dependent half expands the transaction with the given
 * rings and remembers successes in a caller-owned cache keyed by id and rings. A pool supplement
 * likewise remembers the version it last passed under.
 */
#include "cryptonote_core/tx_verification_utils.h"

#include <sodium/crypto_verify_32.h>

#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_semantics.h"
#include "tesso/leb128.h"
#include "tesso/misc_log_ex.h"
#include "ringct/rctSigs.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

constexpr char hash_key_txhash_and_mixring[] = "txhash_and_mixring";

bool equal_32(const rct::key& a, const rct::key& b) { return crypto_verify_32(a.bytes, b.bytes) == 0; }

// Keccak of the label, the id and every ring member: the same transaction
// checked against other ring data must not hit.
crypto::hash calc_tx_mixring_hash(const crypto::hash& id, const rct::ctkeyM& mix_ring) {
  // The size is reduced by one to leave out the terminating zero of the label.
  std::string material(hash_key_txhash_and_mixring, sizeof hash_key_txhash_and_mixring - 1);
  material.append(id.data, sizeof id.data);
  // The counts keep ring boundaries part of the key. Without them, rings {a, b}, {c} and {a}, {b,
  // c} would feed the same bytes to the hash.
  tools::write_varint(std::back_inserter(material), mix_ring.size());
  for (const rct::ctkeyV& ring : mix_ring) {
    tools::write_varint(std::back_inserter(material), ring.size());
    for (const rct::ctkey& member : ring) {
      material.append(reinterpret_cast<const char*>(member.dest.bytes), sizeof member.dest.bytes);
      material.append(reinterpret_cast<const char*>(member.mask.bytes), sizeof member.mask.bytes);
    }
  }
  return get_blob_hash(material);
}

// Fills in the signature data that is not serialized, then confirms that it agrees with the
// supplied rings and the key images of the inputs before the signatures are verified. The
// transaction is modified even when a later check fails.
bool expand_tx_and_ver_rct_non_sem(transaction& tx, const rct::ctkeyM& mix_ring) {
  if (tx.pruned) {
    MERROR("Pruned transaction will not pass verRctNonSemanticsSimple");
    return false;
  }
  // Expansion reads every input as a key input and would throw on any other.
  for (const txin_variant& in : tx.vin) {
    if (boost::get<txin_to_key>(&in) == nullptr) {
      MERROR("Failed to check ringct signatures: input is not a key input");
      return false;
    }
  }
  if (!Blockchain::expand_transaction_2(tx, get_transaction_prefix_hash(tx), mix_ring)) {
    MERROR("Failed to expand rct signatures!");
    return false;
  }

  const rct::rctSig& rv = tx.rct_signatures;
  // The outer sizes are compared first, and rings_match guards both loops, so neither mixRing nor
  // its rings are indexed past their end.
  bool rings_match = rv.mixRing.size() == mix_ring.size();
  for (size_t n = 0; rings_match && n < mix_ring.size(); ++n) {
    rings_match = rv.mixRing[n].size() == mix_ring[n].size();
    for (size_t m = 0; rings_match && m < mix_ring[n].size(); ++m)
      rings_match =
          equal_32(rv.mixRing[n][m].dest, mix_ring[n][m].dest) && equal_32(rv.mixRing[n][m].mask, mix_ring[n][m].mask);
  }
  if (!rings_match) {
    MERROR("Failed to check ringct signatures: mismatched pubkeys/mixRing");
    return false;
  }

  // The type decides which of the two signature lists is filled; the other must not be consulted.
  const bool clsag = rct::is_rct_clsag(rv.type);
  const size_t n_sigs = clsag ? rv.p.CLSAGs.size() : rv.p.MGs.size();
  // One signature per input is required before the loop below indexes the signature list by input
  // number.
  if (n_sigs != tx.vin.size()) {
    MERROR("Failed to check ringct signatures: mismatched input sigs/vin sizes");
    return false;
  }
  for (size_t n = 0; n < tx.vin.size(); ++n) {
    rct::key ki;
    // The reference form of get throws on another variant type; the input loop at the top has
    // already ruled that out.
    std::memcpy(ki.bytes, &boost::get<txin_to_key>(tx.vin[n]).k_image, sizeof ki.bytes);
    if (clsag) {
      if (!equal_32(rv.p.CLSAGs[n].I, ki)) {
        MERROR("Failed to check ringct signatures: mismatched CLSAG key image");
        return false;
      }
    } else if (rv.p.MGs[n].II.empty()) {
      // Has to come before the comparison that reads II[0].
      MERROR("Failed to check ringct signatures: missing MLSAG key image");
      return false;
    } else if (!equal_32(rv.p.MGs[n].II[0], ki)) {
      MERROR("Failed to check ringct signatures: mismatched MLSAG key image");
      return false;
    }
  }
  return rct::verRctNonSemanticsSimple(rv);
}

// Steps shared by both forms of the non-input checks; the RingCT semantics follow separately.
bool ver_non_input_rules(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version) {
  // Runs the cheap size and version limits before the semantic and output checks. The size is kept
  // because the weight calculation uses it again.
  const std::uint64_t blob_size = get_transaction_blob_size(tx);
  if (blob_size > get_max_tx_size()) {
    tvc.verification_failed = tvc.too_big = true;
    return false;
  }
  // Version 2 transactions are accepted from hard fork 4 on; version 0 never is.
  const std::uint64_t max_tx_version = hf_version < 4 ? 1 : 2;
  if (tx.version == 0 || tx.version > max_tx_version) {
    tvc.verification_failed = true;
    return false;
  }
  if (hf_version >= 8 && get_transaction_weight(tx, blob_size) > get_transaction_weight_limit(hf_version)) {
    tvc.verification_failed = tvc.too_big = true;
    return false;
  }
  if (!check_tx_semantic(tx, tvc, hf_version)) return false;
  if (!Blockchain::check_tx_outputs(tx, tvc, hf_version)) return false;
  // Also refuses when the context already carried a failure on entry, so callers should pass a
  // fresh one for each verification.
  return !tvc.verification_failed;
}

}  // namespace

bool ver_rct_non_semantics_simple_cached(transaction& tx, const rct::ctkeyM& mix_ring, rct_ver_cache_t& cache,
                                         std::uint8_t rct_type_to_cache) {
  const std::uint8_t type = tx.rct_signatures.type;
  // Types beyond the known range are refused before the cache is consulted, so a new type cannot
  // gain cached results until it is allowed here.
  if (tx.version > 2 || type > rct::RCTSigBulletproofPlus) {
    MERROR("Unknown TX type. Make sure RCT cache works correctly with this type and then enable it in the code here.");
    return false;
  }
  // A transaction that cannot be serialized has no id to note or cache under.
  crypto::hash id;
  if (!get_transaction_hash(tx, id)) {
    MERROR("Failed to check ringct signatures: no transaction id");
    return false;
  }
  // Only one signature type is cached; the others are verified in full on each call.
  if (type != rct_type_to_cache) {
    MDEBUG("RCT cache: tx " << id << " skipped");
    return expand_tx_and_ver_rct_non_sem(tx, mix_ring);
  }
  const crypto::hash key = calc_tx_mixring_hash(id, mix_ring);
  // A hit returns without expanding the transaction, so after success the caller cannot count on
  // its mixRing being filled in.
  if (cache.has(key)) {
    MDEBUG("RCT cache: tx " << id << " hit");
    return true;
  }
  MDEBUG("RCT cache: tx " << id << " missed");
  const bool verified = expand_tx_and_ver_rct_non_sem(tx, mix_ring);
  // Only successes are stored. A failed check is repeated next time, and a hit can therefore
  // always mean success.
  if (verified) cache.add(key);
  return verified;
}

// Checks older signature types one by one and the bulletproof types together. The list is taken by
// value because it is compacted in place.
bool ver_mixed_rct_semantics(std::vector<const rct::rctSig*> rvv) {
  // Batchable signatures gather at the front, in list order.
  size_t batch_size = 0;
  for (const rct::rctSig* rv : rvv) {
    const std::uint8_t type = rv->type;
    switch (type) {
      case rct::RCTSigNull:
        MERROR("Unexpected Null rctSig type");
        return false;
      case rct::RCTSigFull:
        // Full and simple signatures are settled here and do not join the batch.
        if (!rct::verRct(*rv, true)) {
          MERROR("rct signature semantics check failed: type full");
          return false;
        }
        break;
      case rct::RCTSigSimple:
        if (!rct::verRctSemanticsSimple(*rv)) {
          MERROR("rct signature semantics check failed: type simple");
          return false;
        }
        break;
      case rct::RCTSigBulletproof:
      case rct::RCTSigBulletproof2:
      case rct::RCTSigCLSAG:
        // Exactly one proof covering 1 to 16 values is accepted, and this is checked before the
        // signature joins the batch.
        if (rv->p.bulletproofs.size() != 1 || rv->p.bulletproofs[0].V.empty() || rv->p.bulletproofs[0].V.size() > 16) {
          MERROR("Bulletproof does not have canonical form");
          return false;
        }
        // The write position never passes the entry being read, so nothing unread is overwritten.
        // A list of simple, CLSAG A, full, plus B ends up starting with A, B and is then cut to
        // two entries.
        rvv[batch_size++] = rv;
        break;
      case rct::RCTSigBulletproofPlus:
        if (rv->p.bulletproofs_plus.size() != 1 || rv->p.bulletproofs_plus[0].V.empty() ||
            rv->p.bulletproofs_plus[0].V.size() > 16) {
          MERROR("Bulletproof_plus does not have canonical form");
          return false;
        }
        rvv[batch_size++] = rv;
        break;
      default:
        MERROR("Unknown rct type: " << static_cast<unsigned>(type));
        return false;
    }
  }
  // Nothing left to batch counts as success, which covers an empty list, such as that of a version
  // 1 transaction.
  if (batch_size == 0) return true;
  rvv.resize(batch_size);
  // One bad signature fails the whole batch, and the result does not say which one it was.
  if (!rct::verRctSemanticsSimple(rvv)) {
    MERROR("rct signature semantics check failed: simple-style batch verification failed");
    return false;
  }
  return true;
}

std::uint64_t get_transaction_weight_limit(std::uint8_t hf_version) {
  // From version 8 a transaction may take at most half of the smallest block.
  const std::uint64_t min_block_weight = get_min_block_weight(hf_version);
  // With a minimum block weight of 300000 the limit is 299400 before version 8 and 149400 from
  // then on.
  return (hf_version < 8 ? min_block_weight : min_block_weight / 2) - 600;
}

bool ver_non_input_consensus(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version) {
  if (!ver_non_input_rules(tx, tvc, hf_version)) return false;
  std::vector<const rct::rctSig*> rvv;
  // Version 1 carries no RingCT signature. Adding its null type would make the check below fail.
  if (tx.version >= 2) rvv.push_back(&tx.rct_signatures);
  if (!ver_mixed_rct_semantics(std::move(rvv))) {
    tvc.verification_failed = tvc.invalid_input = true;
    return false;
  }
  return true;
}

// Applies the per-transaction rules to each entry but verifies the signatures in one batch, which
// is cheaper than one call per transaction. The first rule broken ends the check for the whole
// supplement.
bool ver_non_input_consensus(const pool_supplement& ps, tx_verification_context& tvc, std::uint8_t hf_version) {
  // The remembered result holds for one hard-fork version only; another version repeats
  // everything, since the limits and accepted types depend on it.
  if (ps.verified_hf_version == hf_version) return true;
  std::vector<const rct::rctSig*> rvv;
  rvv.reserve(ps.txs_by_id.size());
  for (const auto& entry : ps.txs_by_id) {
    const transaction& tx = entry.second.first;
    if (!ver_non_input_rules(tx, tvc, hf_version)) return false;
    // The pointers refer into ps, so its map must stay unchanged until the batch has been
    // verified.
    if (tx.version >= 2) rvv.push_back(&tx.rct_signatures);
  }
  if (!ver_mixed_rct_semantics(std::move(rvv))) {
    tvc.verification_failed = tvc.invalid_input = true;
    return false;
  }
  // Recorded only after all rules and the batch have passed, so a failed supplement is checked
  // again on the next call.
  ps.verified_hf_version = hf_version;
  return true;
}

}  // namespace cryptonote
