#pragma once
// RingCT ring signatures (MLSAG over key matrices, CLSAG over one input), the
// message every ring signature of a transaction signs, Borromean range
// proofs, whole-signature verification and signing, and amount decoding.
//
// Signers and decoders log a bad argument in "ringct" and throw
// std::runtime_error with the same text. The transaction-level verifiers and
// the per-input verifiers of Simple signatures return false and never throw.
// None of the verifiers tests that a key image lies in the prime-order
// subgroup: the spend checks of the callers own that test.

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "crypto/crypto-ops.h"
#include "chain_types/rctTypes.h"
#include "tesso/span.h"

namespace hw {
class device;
}

namespace rct {

// MLSAG over pk (pk[column][row]); the first dsRows rows carry key images.
mgSig MLSAG_Gen(const key& message, const keyM& pk, const keyV& xx, unsigned int index, size_t dsRows,
                hw::device& hwdev);
// False on every detected fault; undecodable keys throw.
bool MLSAG_Ver(const key& message, const keyM& pk, const mgSig& sig, size_t dsRows);

// Full form: one MLSAG over every input plus a row proving that inputs,
// outputs and the fee commitment F balance.
mgSig proveRctMG(const key& message, const ctkeyM& pubs, const ctkeyV& inSk, const ctkeyV& outSk, const ctkeyV& outPk,
                 unsigned int index, const key& txnFeeKey, hw::device& hwdev);
[[nodiscard]] bool verRctMG(const mgSig& mg, const ctkeyM& pubs, const ctkeyV& outPk, const key& txnFeeKey,
                            const key& message);

// Simple form: one input, rows {output key, commitment - pseudo output}.
mgSig proveRctMGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a, const key& Cout,
                       unsigned int index, hw::device& hwdev);
[[nodiscard]] bool verRctMGSimple(const key& message, const mgSig& mg, const ctkeyV& pubs,
                                  const key& C);  // never throws

// CLSAG over ring keys P with offset commitments C = Cnz - Co; p and z are
// the secrets of P[l] and C[l].
clsag CLSAG_Gen(const key& message, const keyV& P, const key& p, const keyV& C, const key& z, const keyV& C_nonzero,
                const key& C_offset, unsigned int l, hw::device& hwdev);
clsag proveRctCLSAGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a, const key& Cout,
                          unsigned int index, hw::device& hwdev);
[[nodiscard]] bool verRctCLSAGSimple(const key& message, const clsag& sig, const ctkeyV& pubs,
                                     const key& C_offset);  // never throws

// The message of every ring signature of rv: the hash of the prefix hash, of
// the serialized base part and of the range-proof keys. A signer's device
// computes it from the parts it is shown; verifiers need no device.
key get_pre_mlsag_hash(const rctSig& rv, hw::device& hwdev);
key get_pre_mlsag_hash(const rctSig& rv);

// 2^i * H for i = 0..63.
extern const key64 H2;

// Borromean signature over 64 rings {P1[i], P2[i]}; x[i] is the secret of
// P1[i] where indices[i] is 0 and of P2[i] where it is 1.
boroSig genBorromean(const key64 x, const key64 P1, const key64 P2, const bits64 indices);
[[nodiscard]] bool verifyBorromean(const boroSig& bb, const ge_p3 P1[64], const ge_p3 P2[64]);
[[nodiscard]] bool verifyBorromean(const boroSig& bb, const key64 P1, const key64 P2);

// Bitwise range proof of amount; writes the commitment C = mask*G + amount*H.
rangeSig proveRange(key& C, key& mask, const tvk_amount& amount);
[[nodiscard]] bool verRange(const key& C, const rangeSig& as);  // never throws

// Semantic half of Simple signatures (types 2 to 6): shapes, balance with the
// fee, range proofs. An empty batch is valid.
[[nodiscard]] bool verRctSemanticsSimple(const std::vector<const rctSig*>& rvv);
[[nodiscard]] bool verRctSemanticsSimple(const rctSig& rv);
// Ring signatures of a Simple signature against its filled-in mixRing.
[[nodiscard]] bool verRctNonSemanticsSimple(const rctSig& rv);
// Type 1: range proofs when semantics is set, the one MLSAG otherwise.
[[nodiscard]] bool verRct(const rctSig& rv, bool semantics);
[[nodiscard]] bool verBulletproof(const Bulletproof& proof);
[[nodiscard]] bool verBulletproof(const std::vector<const Bulletproof*>& proofs);
[[nodiscard]] bool verBulletproofPlus(const BulletproofPlus& proof);
[[nodiscard]] bool verBulletproofPlus(const std::vector<const BulletproofPlus*>& proofs);

// Range proofs for signing: masks from the device's commitment masks of the
// amount keys; C receives the proof's V, one eighth of each commitment.
Bulletproof proveRangeBulletproof(keyV& C, keyV& masks, const std::vector<uint64_t>& amounts, tesso::span<const key> sk,
                                  hw::device& hwdev);
BulletproofPlus proveRangeBulletproofPlus(keyV& C, keyV& masks, const std::vector<uint64_t>& amounts,
                                          tesso::span<const key> sk, hw::device& hwdev);
// Stand-ins of the right shape for signing in the device's dummy mode: mask
// one, so 8 * C[i] = G + amounts[i] * H; every proof key is the identity.
Bulletproof make_dummy_bulletproof(const std::vector<uint64_t>& amounts, keyV& C, keyV& masks);
BulletproofPlus make_dummy_bulletproof_plus(const std::vector<uint64_t>& amounts, keyV& C, keyV& masks);

// Simple RingCT (types 2 to 6, from the configuration): one ring, pseudo
// output and ring signature per input. outSk receives the output masks.
rctSig genRctSimple(const key& message, const ctkeyV& inSk, const keyV& destinations,
                    const std::vector<tvk_amount>& inamounts, const std::vector<tvk_amount>& outamounts,
                    tvk_amount txnFee, const ctkeyM& mixRing, const keyV& amount_keys,
                    const std::vector<unsigned int>& index, ctkeyV& outSk, const RCTConfig& rct_config,
                    hw::device& hwdev);
// The same with one flag per output; a flagged output gets mask one, so its
// commitment is zeroCommit(amount). Padded Bulletproof+ on the software device only.
rctSig genRctSimpleWithPublicOutputs(const key& message, const ctkeyV& inSk, const keyV& destinations,
                                     const std::vector<tvk_amount>& inamounts,
                                     const std::vector<tvk_amount>& outamounts, tvk_amount txnFee,
                                     const ctkeyM& mixRing, const keyV& amount_keys,
                                     const std::vector<unsigned int>& index, ctkeyV& outSk, const RCTConfig& rct_config,
                                     hw::device& hwdev, const std::vector<bool>& public_outputs);
// Simple signing over random rings of mixin + 1 members around inPk.
rctSig genRctSimple(const key& message, const ctkeyV& inSk, const ctkeyV& inPk, const keyV& destinations,
                    const std::vector<tvk_amount>& inamounts, const std::vector<tvk_amount>& outamounts,
                    const keyV& amount_keys, tvk_amount txnFee, unsigned int mixin, const RCTConfig& rct_config,
                    hw::device& hwdev);
// Full RingCT (type 1), one input; mixRing[member][input]. amounts may carry
// one entry past the destinations: the fee.
rctSig genRct(const key& message, const ctkeyV& inSk, const keyV& destinations, const std::vector<tvk_amount>& amounts,
              const ctkeyM& mixRing, const keyV& amount_keys, unsigned int index, ctkeyV& outSk,
              const RCTConfig& rct_config, hw::device& hwdev);
rctSig genRct(const key& message, const ctkeyV& inSk, const ctkeyV& inPk, const keyV& destinations,
              const std::vector<tvk_amount>& amounts, const keyV& amount_keys, unsigned int mixin,
              const RCTConfig& rct_config, hw::device& hwdev);

// Rings for signatures built away from a chain.
void getKeyFromBlockchain(ctkey& a, size_t reference_index);
unsigned int populateFromBlockchainSimple(ctkeyV& mixRing, const ctkey& inPk, unsigned int mixin);
std::tuple<ctkeyM, unsigned int> populateFromBlockchain(const ctkeyV& inPk, unsigned int mixin);

// The amount and mask of output i under its shared secret, checked against
// the output commitment. Every failure throws, a wrong type too.
tvk_amount decodeRct(const rctSig& rv, const key& sk, unsigned int i, key& mask, hw::device& hwdev);
tvk_amount decodeRct(const rctSig& rv, const key& sk, unsigned int i, hw::device& hwdev);
tvk_amount decodeRctSimple(const rctSig& rv, const key& sk, unsigned int i, key& mask, hw::device& hwdev);
tvk_amount decodeRctSimple(const rctSig& rv, const key& sk, unsigned int i, hw::device& hwdev);

}  // namespace rct
