#include "cryptonote_core/drav_staking_deposit.h"

#include <cstring>
#include <exception>
#include <limits>
#include <set>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs.h"

namespace cryptonote {
namespace drav_staking {

namespace {

using vs = validation_status;

// Bulletproof+ rounds for n outputs: 6 + ceil(log2 n).
std::size_t proof_rounds(std::size_t outputs) {
  std::size_t n = 0;
  while ((std::size_t{1} << n) < outputs) ++n;
  return 6 + n;
}

bool proof_shape_ok(const transaction& tx) {
  const rct::rctSig& rv = tx.rct_signatures;
  const rct::rctSigPrunable& p = rv.p;
  if (p.bulletproofs_plus.size() != 1 || !p.bulletproofs.empty() || !p.rangeSigs.empty() || !p.MGs.empty() ||
      !rv.pseudoOuts.empty() || p.CLSAGs.size() != tx.vin.size() || p.pseudoOuts.size() != tx.vin.size() ||
      rv.ecdhInfo.size() != tx.vout.size())
    return false;
  const std::size_t rounds = proof_rounds(tx.vout.size());
  return p.bulletproofs_plus[0].L.size() == rounds && p.bulletproofs_plus[0].R.size() == rounds;
}

// Reads every ring from the ledger into the copy's mixRing, in input order.
vs fill_rings(transaction& copy, const funding_ledger& ledger) {
  rct::rctSig& rv = copy.rct_signatures;
  std::set<crypto::key_image> seen;
  const crypto::key_image* previous = nullptr;
  for (std::size_t j = 0; j < copy.vin.size(); ++j) {
    const auto* in = boost::get<txin_to_key>(&copy.vin[j]);
    if (!in || in->amount != 0 || in->key_offsets.size() != funding_ring_size ||
        rv.p.CLSAGs[j].s.size() != funding_ring_size)
      return vs::malformed;
    const crypto::key_image& image = in->k_image;
    if (!seen.insert(image).second) return vs::duplicate_key_image;
    // Inputs are sorted by key image, descending.
    if (previous && std::memcmp(image.data, previous->data, sizeof image.data) >= 0) return vs::malformed;
    previous = &image;
    crypto::public_key image_point;
    std::memcpy(image_point.data, image.data, sizeof image_point.data);
    if (!valid_owner(image_point)) return vs::invalid_key;
    if (ledger.is_spent(image)) return vs::key_image_spent;

    std::uint64_t index = 0;
    for (std::size_t k = 0; k < funding_ring_size; ++k) {
      const std::uint64_t offset = in->key_offsets[k];
      if (k > 0 && offset == 0) return vs::malformed;
      if (index > std::numeric_limits<std::uint64_t>::max() - offset) return vs::amount_overflow;
      index += offset;
      funding_output member;
      if (!ledger.output_at(index, member)) return vs::ring_member_missing;
      if (!member.unlocked || member.stake) return vs::ring_member_locked;
      if (!valid_owner(member.key)) return vs::invalid_key;
      ge_p3 point;
      if (!rct::toPointCheckOrder(&point, member.commitment.bytes)) return vs::invalid_commitment;
      rct::ctkey entry;
      std::memcpy(entry.dest.bytes, member.key.data, 32);
      entry.mask = member.commitment;
      rv.mixRing[j].push_back(entry);
    }
    std::memcpy(rv.p.CLSAGs[j].I.bytes, image.data, 32);
  }
  return vs::valid;
}

}  // namespace

validation_status validate_funded_deposit(const transaction& tx, const context& ctx, std::uint64_t reserve,
                                          const funding_ledger& ledger, std::vector<lock_candidate>& candidates) {
  if (!ledger.output_at || !ledger.is_spent) return vs::ledger_invalid;
  if (tx.vin.size() > max_stake_inputs || tx.vout.size() < 2 || tx.vout.size() > max_stake_outputs ||
      tx.extra.size() > max_staking_extra || !tx.signatures.empty())
    return vs::malformed;
  std::vector<lock_candidate> found;
  const vs outputs = validate_deposit_outputs(tx, ctx, reserve, found);
  if (outputs != vs::valid) return outputs;

  transaction copy(tx);
  copy.invalidate_hashes();
  if (!proof_shape_ok(copy)) return vs::malformed;
  copy.rct_signatures.mixRing.assign(copy.vin.size(), rct::ctkeyV{});

  try {
    const vs rings = fill_rings(copy, ledger);
    if (rings != vs::valid) return rings;
    if (!expand_transaction_1(copy, false)) return vs::ringct_invalid;
    const crypto::hash prefix_hash = get_transaction_prefix_hash(copy);
    std::memcpy(copy.rct_signatures.message.bytes, prefix_hash.data, 32);
    if (!rct::verRctSemanticsSimple(copy.rct_signatures) || !rct::verRctNonSemanticsSimple(copy.rct_signatures))
      return vs::ringct_invalid;
  } catch (const std::exception&) {
    return vs::ledger_invalid;
  }
  candidates = std::move(found);
  return vs::valid;
}

}  // namespace drav_staking
}  // namespace cryptonote
