// Signing whole RingCT signatures, the range proofs they carry, and the
// receiver's decoding of an output's amount.

#include <algorithm>
#include <string>

#include "device/device.hpp"
#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs.h"
#include "ringct/rctSigs_detail.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Set after the includes, so a category defined by one of the headers does not carry over into
// this file.
#define TARVIK_DEFAULT_LOG_CATEGORY "ringct"

namespace rct {

using sigs_detail::fail;
using sigs_detail::require;

namespace {

// Masks from the device, then the real prover; C is the proof's V.
template <class Proof, Proof (*prove)(const std::vector<uint64_t>&, const keyV&)>
Proof prove_with_device_masks(keyV& C, keyV& masks, const std::vector<uint64_t>& amounts, tesso::span<const key> sk,
                              hw::device& hwdev) {
  // Each mask is derived from the output's key and not drawn at random, which lets a receiver with
  // the same key rebuild it when the compact amount form leaves the mask out.
  require(amounts.size() == sk.size(), "Invalid amounts/sk sizes");
  masks.resize(amounts.size());
  for (size_t i = 0; i < masks.size(); ++i) masks[i] = hwdev.genCommitmentMask(sk.data()[i]);
  Proof proof = prove(amounts, masks);
  require(proof.V.size() == amounts.size(), "V does not have the expected size");
  // These commitments are still scaled by 1/8, as the prover returns them. Code that puts them
  // into outPk has to multiply by 8 first.
  C = proof.V;
  return proof;
}

// Folding steps of a proof over n amounts: 6 + ceil(log2 n), 6 for n <= 1.
size_t dummy_rounds(size_t n) {
  size_t k = 0;
  while ((size_t(1) << k) < n) ++k;
  // One amount gives 6 rounds, two give 7, three or four give 8 and sixteen give 10. The result is
  // the length of both L and R in a dummy proof.
  return 6 + k;
}

// Builds the parts common to both dummy kinds: V, L and R get the right lengths but hold only I. C
// and masks are still consistent with the amounts, so the steps after proving run unchanged.
template <class Proof>
Proof dummy_shape(const std::vector<uint64_t>& amounts, keyV& C, keyV& masks) {
  const size_t n = amounts.size();
  C.resize(n);
  masks.resize(n);
  for (size_t i = 0; i < n; ++i) {
    masks[i] = I;
    key sv8, sv = d2h(amounts[i]);
    sc_mul(sv8.bytes, sv.bytes, INV_EIGHT.bytes);
    addKeys2(C[i], INV_EIGHT, sv8, H);
  }
  Proof proof;
  proof.V = keyV(n, I);
  proof.L = keyV(dummy_rounds(n), I);
  proof.R = proof.L;
  return proof;
}

bool dummy_mode(hw::device& hwdev) { return hwdev.get_mode() == hw::device::MODE_BUILD_DUMMY; }

// The first batch size from start: the largest of 1, 2, 4, 8, 16 that fits
// for MultiOutput, 1 for every other kind.
size_t batch_size(RangeProofKind kind, size_t start, size_t outputs) {
  // Seven outputs are split into batches of 4, 2 and 1, and twenty into 16 and 4. The size never
  // runs past the last output, since doubling stops as soon as the next size would not fit.
  size_t size = 1;
  if (kind == RangeProofKindMultiOutput)
    for (int doubling = 0; doubling < 4 && start + 2 * size <= outputs; ++doubling) size *= 2;
  return size;
}

// Any proof kind above Borromean means a bulletproof, and bp_version then picks the signature
// type. Version 0 selects the same type as version 4. The result also decides where pseudo outputs
// live and how amounts are encoded.
uint8_t simple_type(const RCTConfig& cfg) {
  if (cfg.range_proof_kind <= RangeProofKindBorromean) return RCTSigSimple;
  switch (cfg.bp_version) {
    case 0:
    case 4:
      return RCTSigBulletproofPlus;
    case 3:
      return RCTSigCLSAG;
    case 2:
      return RCTSigBulletproof2;
    case 1:
      return RCTSigBulletproof;
    default:
      fail("Unsupported BP version: " + std::to_string(cfg.bp_version));
  }
}

// Bulletproof-family proofs of every output: sets the output commitments and masks.
void prove_outputs(rctSig& rv, const std::vector<tvk_amount>& outamounts, const keyV& amount_keys, ctkeyV& outSk,
                   const RCTConfig& cfg, hw::device& hwdev, const std::vector<bool>* public_outputs) {
  // C and masks are shared by the two lambdas below and overwritten by each prove call, so take
  // has to run after each proof and before the next one.
  const bool plus = is_rct_bulletproof_plus(rv.type);
  keyV C, masks;
  // Declared after masks, so the guard is destroyed first and acts while the vector still exists,
  // also when a require below throws.
  auto wipe_masks = sigs_detail::wipe_on_exit(masks);
  // One proof over these amounts, appended in production order.
  auto prove = [&](const std::vector<uint64_t>& amounts, tesso::span<const key> keys) {
    // Dummy mode stores a placeholder with the length of a real proof and skips the costly
    // proving.
    if (dummy_mode(hwdev)) {
      if (plus)
        rv.p.bulletproofs_plus.push_back(make_dummy_bulletproof_plus(amounts, C, masks));
      else
        rv.p.bulletproofs.push_back(make_dummy_bulletproof(amounts, C, masks));
    } else if (plus) {
      rv.p.bulletproofs_plus.push_back(proveRangeBulletproofPlus(C, masks, amounts, keys, hwdev));
    } else {
      rv.p.bulletproofs.push_back(proveRangeBulletproof(C, masks, amounts, keys, hwdev));
    }
  };
  auto take = [&](size_t start) {
    for (size_t j = 0; j < C.size(); ++j) {
      // The proofs work with commitments scaled by 1/8; multiplying by 8 restores mask * G +
      // amount * H, which matches the unscaled mask stored in outSk.
      rv.outPk[start + j].mask = scalarmult8(C[j]);
      outSk[start + j].mask = masks[j];
    }
  };

  const size_t outputs = outamounts.size();
  // The padded kind covers all outputs with a single proof, so they are copied back from position
  // 0 and the batching below is skipped.
  if (cfg.range_proof_kind == RangeProofKindPadded) {
    if (public_outputs == nullptr || dummy_mode(hwdev)) {
      prove(outamounts, tesso::span<const key>(amount_keys.data(), amount_keys.size()));
    } else {
      // A public output gets mask 1, so its commitment is G + amount * H and anyone who knows the
      // amount can recompute it. The prover is called directly because proveRangeBulletproofPlus
      // would replace these masks with derived ones.
      masks.resize(outputs);
      for (size_t j = 0; j < outputs; ++j)
        masks[j] = (*public_outputs)[j] ? I : hwdev.genCommitmentMask(amount_keys[j]);
      BulletproofPlus proof = bulletproof_plus_PROVE(outamounts, masks);
      require(proof.V.size() == outputs, "Public BP+ commitment count mismatch");
      C = proof.V;
      rv.p.bulletproofs_plus.push_back(std::move(proof));
    }
    take(0);
    return;
  }
  // The proofs are appended in output order, each covering the next count outputs. With no outputs
  // the loop does nothing.
  for (size_t start = 0; start < outputs;) {
    const size_t count = batch_size(cfg.range_proof_kind, start, outputs);
    const std::vector<uint64_t> batch(outamounts.begin() + start, outamounts.begin() + start + count);
    prove(batch, tesso::span<const key>(amount_keys.data() + start, count));
    take(start);
    start += count;
  }
}

// Works in a fixed order: check the arguments, prove the output amounts, encode them, choose the
// pseudo-output masks, hash the result and sign each input. Each stage reads what the earlier ones
// left in rv and outSk, so the stages can't be swapped.
rctSig genRctSimpleImpl(const key& message, const ctkeyV& inSk, const keyV& destinations,
                        const std::vector<tvk_amount>& inamounts, const std::vector<tvk_amount>& outamounts,
                        tvk_amount txnFee, const ctkeyM& mixRing, const keyV& amount_keys,
                        const std::vector<unsigned int>& index, ctkeyV& outSk, const RCTConfig& rct_config,
                        hw::device& hwdev, const std::vector<bool>* public_outputs) {
  // The public path builds its proof directly with the BulletproofPlus prover, hence the demand
  // for padded proofs, version 4 and a software device. At least one flag must be set; a caller
  // without public outputs passes null.
  if (public_outputs != nullptr) {
    require(public_outputs->size() == outamounts.size(), "Public output mask count mismatch");
    require(std::find(public_outputs->begin(), public_outputs->end(), true) != public_outputs->end(),
            "No public output requested");
    require(rct_config.range_proof_kind == RangeProofKindPadded && rct_config.bp_version == 4,
            "Public outputs require padded BulletproofPlus");
    require(hwdev.get_type() == hw::device::TYPE_SOFTWARE && !dummy_mode(hwdev),
            "Public output construction requires real software signing");
  }
  // The code below indexes inputs - 1, so an empty input list must stop here. The remaining checks
  // keep the per-input and per-output vectors parallel, and index[n] must point into its own ring.
  require(!inamounts.empty(), "Empty inamounts");
  require(inamounts.size() == inSk.size(), "Different number of inamounts/inSk");
  require(outamounts.size() == destinations.size(), "Different number of amounts/destinations");
  require(amount_keys.size() == destinations.size(), "Different number of amount_keys/destinations");
  require(index.size() == inSk.size(), "Different number of index/inSk");
  require(mixRing.size() == inSk.size(), "Different number of mixRing/inSk");
  for (size_t n = 0; n < mixRing.size(); ++n) require(index[n] < mixRing[n].size(), "Bad index into mixRing");

  rctSig rv;
  rv.type = simple_type(rct_config);
  rv.message = message;
  const size_t outputs = destinations.size();
  const bool borromean = rct_config.range_proof_kind <= RangeProofKindBorromean;
  rv.outPk.resize(outputs);
  if (borromean) rv.p.rangeSigs.resize(outputs);
  rv.ecdhInfo.resize(outputs);
  outSk.resize(outputs);
  for (size_t i = 0; i < outputs; ++i) {
    rv.outPk[i].dest = destinations[i];
    // Borromean proofs are made one output at a time and fill in both the commitment and its mask.
    // Bulletproofs can span several outputs, so they wait until the loop is done.
    if (borromean) rv.p.rangeSigs[i] = proveRange(rv.outPk[i].mask, outSk[i].mask, outamounts[i]);
  }
  rv.p.bulletproofs.clear();
  rv.p.bulletproofs_plus.clear();
  if (!borromean) prove_outputs(rv, outamounts, amount_keys, outSk, rct_config, hwdev, public_outputs);

  key sumout = Z;
  auto wipe_sumout = sigs_detail::wipe_on_exit(sumout);
  // The same boundary as the compact form in the serializer and the flag used by decode; all three
  // have to change together.
  const bool short_amount = rv.type >= RCTSigBulletproof2;
  for (size_t i = 0; i < outputs; ++i) {
    // Needs the final masks, so it runs after the range proofs. The sum fixes the last
    // pseudo-output mask further down.
    sc_add(sumout.bytes, outSk[i].mask.bytes, sumout.bytes);
    // The plain mask and amount are placed in the record and then encoded in place, so rv must not
    // leave this function before ecdhEncode has run on each entry. outSk keeps the plain mask for
    // the caller.
    rv.ecdhInfo[i].mask = outSk[i].mask;
    rv.ecdhInfo[i].amount = d2h(outamounts[i]);
    hwdev.ecdhEncode(rv.ecdhInfo[i], amount_keys[i], short_amount);
  }

  rv.txnFee = txnFee;
  rv.mixRing = mixRing;
  const bool prunable_pseudo = rv.type != RCTSigSimple;
  // The serializer looks for pseudo outputs in the base section for RCTSigSimple and in the
  // prunable section for later types, so the reference picks the matching vector.
  keyV& pseudoOuts = prunable_pseudo ? rv.p.pseudoOuts : rv.pseudoOuts;
  const size_t inputs = inamounts.size();
  pseudoOuts.resize(inputs);
  const bool use_clsag = is_rct_clsag(rv.type);
  if (use_clsag)
    rv.p.CLSAGs.resize(inputs);
  else
    rv.p.MGs.resize(inputs);

  // The pseudo-output masks add up to the output masks.
  keyV a(inputs);
  auto wipe_a = sigs_detail::wipe_on_exit(a);
  key sumpouts = Z;
  auto wipe_sumpouts = sigs_detail::wipe_on_exit(sumpouts);
  // All masks but the last are random. For three inputs and output masks summing to s, the last is
  // s - a[0] - a[1]; for one input the loop is skipped and a[0] is s itself.
  for (size_t i = 0; i + 1 < inputs; ++i) {
    skGen(a[i]);
    sc_add(sumpouts.bytes, a[i].bytes, sumpouts.bytes);
    genC(pseudoOuts[i], a[i], inamounts[i]);
  }
  // With the mask sums equal, the G parts cancel between pseudo outputs and outputs. What remains
  // is a multiple of H, which the fee accounts for when the amounts balance.
  sc_sub(a[inputs - 1].bytes, sumout.bytes, sumpouts.bytes);
  genC(pseudoOuts[inputs - 1], a[inputs - 1], inamounts[inputs - 1]);

  // The hash is taken from rv as it stands, so outputs, encoded amounts, fee, rings, range proofs
  // and pseudo outputs must be complete by now. Only the ring signatures are filled in afterwards.
  const key full_message = get_pre_mlsag_hash(rv, hwdev);
  for (size_t i = 0; i < inputs; ++i) {
    if (!use_clsag) {
      // a[i] is the mask of pseudoOuts[i], so the signer can show that the real ring member and
      // the pseudo output commit to the same amount without revealing which member it is.
      rv.p.MGs[i] = proveRctMGSimple(full_message, rv.mixRing[i], inSk[i], a[i], pseudoOuts[i], index[i], hwdev);
    } else if (dummy_mode(hwdev)) {
      // The placeholder has one scalar per ring member, as a real CLSAG does, so its serialized
      // size is the same.
      clsag& sig = rv.p.CLSAGs[i];
      sig.s = keyV(rv.mixRing[i].size(), I);
      sig.c1 = sig.I = sig.D = I;
    } else {
      rv.p.CLSAGs[i] = proveRctCLSAGSimple(full_message, rv.mixRing[i], inSk[i], a[i], pseudoOuts[i], index[i], hwdev);
    }
  }
  return rv;
}

// Recovers one output's amount and mask from the key shared with the sender, and accepts them only
// if they reproduce the output's commitment. The flag chooses which signature types are accepted.
template <bool simple>
tvk_amount decode(const rctSig& rv, const key& sk, unsigned int i, key& mask, hw::device& hwdev) {
  if (simple)
    require(rv.type >= RCTSigSimple && rv.type <= RCTSigBulletproofPlus, "decodeRct called on non simple rctSig");
  else
    require(rv.type == RCTSigFull, "decodeRct called on non-full rctSig");
  require(i < rv.ecdhInfo.size(), "Bad index");
  require(rv.outPk.size() == rv.ecdhInfo.size(), "Mismatched sizes of rv.outPk and rv.ecdhInfo");

  // Decoding happens in place, so it works on a copy: rv keeps its encoded values, and the plain
  // ones sit in a wrapper that clears them at the end.
  tools::scrubbed<ecdhTuple> ecdh_info;
  static_cast<ecdhTuple&>(ecdh_info) = rv.ecdhInfo[i];
  // The type test applies to the simple variant only; a full signature always uses the long form,
  // matching the false passed in genRct.
  hwdev.ecdhDecode(ecdh_info, sk, simple && rv.type >= RCTSigBulletproof2);
  // The caller's mask is set before the checks, so after a failed one it holds a value that must
  // not be used.
  mask = ecdh_info.mask;
  const key& amount = ecdh_info.amount;
  const key& C = rv.outPk[i].mask;
  // sc_check returns 0 only for a scalar already reduced below the group order. A value in any
  // other form is refused before it enters the curve arithmetic.
  require(sc_check(mask.bytes) == 0, "warning, bad ECDH mask");
  require(sc_check(amount.bytes) == 0, "warning, bad ECDH amount");
  key Ctmp;
  // Rebuilds mask * G + amount * H. A wrong key or a record that does not belong to the output
  // yields another point, and the amount is not returned.
  addKeys2(Ctmp, mask, amount, H);
  require(equalKeys(C, Ctmp), "warning, amount decoded incorrectly, will be unable to spend");
  return h2d(amount);
}

}  // namespace

Bulletproof proveRangeBulletproof(keyV& C, keyV& masks, const std::vector<uint64_t>& amounts, tesso::span<const key> sk,
                                  hw::device& hwdev) {
  return prove_with_device_masks<Bulletproof, bulletproof_PROVE>(C, masks, amounts, sk, hwdev);
}

BulletproofPlus proveRangeBulletproofPlus(keyV& C, keyV& masks, const std::vector<uint64_t>& amounts,
                                          tesso::span<const key> sk, hw::device& hwdev) {
  return prove_with_device_masks<BulletproofPlus, bulletproof_plus_PROVE>(C, masks, amounts, sk, hwdev);
}

Bulletproof make_dummy_bulletproof(const std::vector<uint64_t>& amounts, keyV& C, keyV& masks) {
  Bulletproof proof = dummy_shape<Bulletproof>(amounts, C, masks);
  proof.A = proof.S = proof.T1 = proof.T2 = proof.taux = proof.mu = proof.a = proof.b = proof.t = I;
  return proof;
}

BulletproofPlus make_dummy_bulletproof_plus(const std::vector<uint64_t>& amounts, keyV& C, keyV& masks) {
  BulletproofPlus proof = dummy_shape<BulletproofPlus>(amounts, C, masks);
  proof.A = proof.A1 = proof.B = proof.r1 = proof.s1 = proof.d1 = I;
  return proof;
}

rctSig genRctSimple(const key& message, const ctkeyV& inSk, const keyV& destinations,
                    const std::vector<tvk_amount>& inamounts, const std::vector<tvk_amount>& outamounts,
                    tvk_amount txnFee, const ctkeyM& mixRing, const keyV& amount_keys,
                    const std::vector<unsigned int>& index, ctkeyV& outSk, const RCTConfig& rct_config,
                    hw::device& hwdev) {
  return genRctSimpleImpl(message, inSk, destinations, inamounts, outamounts, txnFee, mixRing, amount_keys, index,
                          outSk, rct_config, hwdev, nullptr);
}

rctSig genRctSimpleWithPublicOutputs(const key& message, const ctkeyV& inSk, const keyV& destinations,
                                     const std::vector<tvk_amount>& inamounts,
                                     const std::vector<tvk_amount>& outamounts, tvk_amount txnFee,
                                     const ctkeyM& mixRing, const keyV& amount_keys,
                                     const std::vector<unsigned int>& index, ctkeyV& outSk, const RCTConfig& rct_config,
                                     hw::device& hwdev, const std::vector<bool>& public_outputs) {
  return genRctSimpleImpl(message, inSk, destinations, inamounts, outamounts, txnFee, mixRing, amount_keys, index,
                          outSk, rct_config, hwdev, &public_outputs);
}

// Builds the rings itself: each input is hidden among randomly generated keys, so the result suits
// tests and not a real chain. The output masks end with this call, since outSk is local.
rctSig genRctSimple(const key& message, const ctkeyV& inSk, const ctkeyV& inPk, const keyV& destinations,
                    const std::vector<tvk_amount>& inamounts, const std::vector<tvk_amount>& outamounts,
                    const keyV& amount_keys, tvk_amount txnFee, unsigned int mixin, const RCTConfig& rct_config,
                    hw::device& hwdev) {
  std::vector<unsigned int> index(inPk.size());
  ctkeyM mixRing(inPk.size());
  for (size_t i = 0; i < inPk.size(); ++i) {
    mixRing[i].resize(mixin + 1);
    index[i] = populateFromBlockchainSimple(mixRing[i], inPk[i], mixin);
  }
  ctkeyV outSk;
  return genRctSimple(message, inSk, destinations, inamounts, outamounts, txnFee, mixRing, amount_keys, index, outSk,
                      rct_config, hwdev);
}

// Signs with one matrix signature over at most one input. mixRing is ordered by ring position
// first and input second, the reverse of genRctSimple, so a single index serves the whole matrix.
rctSig genRct(const key& message, const ctkeyV& inSk, const keyV& destinations, const std::vector<tvk_amount>& amounts,
              const ctkeyM& mixRing, const keyV& amount_keys, unsigned int index, ctkeyV& outSk,
              const RCTConfig& rct_config, hw::device& hwdev) {
  (void)rct_config;  // Full signatures always carry Borromean proofs.
  const size_t outputs = destinations.size();
  // One amount more than there are destinations is allowed and means a fee. For two destinations,
  // {5, 3, 1} pays 5 and 3 with fee 1, while {5, 3} has fee 0.
  require(amounts.size() == outputs || amounts.size() == outputs + 1, "Different number of amounts/destinations");
  require(amount_keys.size() == outputs, "Different number of amount_keys/destinations");
  require(index < mixRing.size(), "Bad index into mixRing");
  for (const ctkeyV& column : mixRing) require(column.size() == inSk.size(), "Bad mixRing size");
  require(inSk.size() < 2, "genRct is not suitable for 2+ rings");

  rctSig rv;
  rv.type = RCTSigFull;
  rv.message = message;
  rv.outPk.resize(outputs);
  rv.p.rangeSigs.resize(outputs);
  rv.ecdhInfo.resize(outputs);
  outSk.resize(outputs);
  for (size_t i = 0; i < outputs; ++i) {
    rv.outPk[i].dest = destinations[i];
    rv.p.rangeSigs[i] = proveRange(rv.outPk[i].mask, outSk[i].mask, amounts[i]);
    rv.ecdhInfo[i].mask = outSk[i].mask;
    rv.ecdhInfo[i].amount = d2h(amounts[i]);
    hwdev.ecdhEncode(rv.ecdhInfo[i], amount_keys[i], false);
  }
  rv.txnFee = amounts.size() > outputs ? amounts[outputs] : 0;
  // The fee enters as amount * H without a G part. It adds no mask, so the masks of inputs and
  // outputs alone have to cancel.
  const key txnFeeKey = scalarmultH(d2h(rv.txnFee));
  rv.mixRing = mixRing;
  // The rings, fee and output records have to be set before this hash, and the matrix signature
  // over it is added last.
  const key message_hash = get_pre_mlsag_hash(rv, hwdev);
  rv.p.MGs.push_back(proveRctMG(message_hash, rv.mixRing, inSk, outSk, rv.outPk, index, txnFeeKey, hwdev));
  return rv;
}

rctSig genRct(const key& message, const ctkeyV& inSk, const ctkeyV& inPk, const keyV& destinations,
              const std::vector<tvk_amount>& amounts, const keyV& amount_keys, unsigned int mixin,
              const RCTConfig& rct_config, hw::device& hwdev) {
  ctkeyM mixRing;
  unsigned int index;
  std::tie(mixRing, index) = populateFromBlockchain(inPk, mixin);
  ctkeyV outSk;
  return genRct(message, inSk, destinations, amounts, mixRing, amount_keys, index, outSk, rct_config, hwdev);
}

// Stands in for a chain lookup: both halves are fresh random points and the index is ignored, so a
// decoy made here belongs to no real output.
void getKeyFromBlockchain(ctkey& a, size_t /*reference_index*/) {
  a.mask = pkGen();
  a.dest = pkGen();
}

unsigned int populateFromBlockchainSimple(ctkeyV& mixRing, const ctkey& inPk, unsigned int mixin) {
  // For mixin 0 the index is 0 and the ring holds just inPk. The returned position has to reach
  // the signer, as nothing in the ring marks the real entry.
  const unsigned int index = static_cast<unsigned int>(randTvkAmount(mixin));
  mixRing.resize(size_t(mixin) + 1);
  for (unsigned int i = 0; i <= mixin; ++i) {
    if (i == index)
      mixRing[i] = inPk;
    else
      getKeyFromBlockchain(mixRing[i], 0);
  }
  return index;
}

std::tuple<ctkeyM, unsigned int> populateFromBlockchain(const ctkeyV& inPk, unsigned int mixin) {
  const unsigned int index = static_cast<unsigned int>(randTvkAmount(mixin));
  // Each row starts as a copy of inPk, which gives it the right width; the loop then replaces all
  // rows but the real one.
  ctkeyM rv(size_t(mixin) + 1, inPk);
  for (unsigned int i = 0; i <= mixin; ++i)
    if (i != index)
      for (ctkey& k : rv[i]) getKeyFromBlockchain(k, 0);
  return std::make_tuple(rv, index);
}

tvk_amount decodeRct(const rctSig& rv, const key& sk, unsigned int i, key& mask, hw::device& hwdev) {
  return decode<false>(rv, sk, i, mask, hwdev);
}

// For callers that need only the amount; the commitment check still runs in full.
tvk_amount decodeRct(const rctSig& rv, const key& sk, unsigned int i, hw::device& hwdev) {
  key mask;
  return decode<false>(rv, sk, i, mask, hwdev);
}

tvk_amount decodeRctSimple(const rctSig& rv, const key& sk, unsigned int i, key& mask, hw::device& hwdev) {
  return decode<true>(rv, sk, i, mask, hwdev);
}

tvk_amount decodeRctSimple(const rctSig& rv, const key& sk, unsigned int i, hw::device& hwdev) {
  key mask;
  return decode<true>(rv, sk, i, mask, hwdev);
}

}  // namespace rct
