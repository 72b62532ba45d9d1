// Verification of whole RingCT signatures: the semantic half (shape, balance,
// range proofs) in batches, and the ring signatures per input, with the
// per-proof and per-input work spread over the compute pool.

#include <deque>
#include <exception>
#include <string>

#include "common/perf_timer.h"
#include "common/threadpool.h"
#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs.h"
#include "ringct/rctSigs_detail.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Decides whether a whole signature holds, in two independent halves that may be called in either
// order or alone. The public functions wrap semantics_batch, non_semantics_simple, full and the
// bulletproof checks in guarded, so ordinary exceptions end as false. Shapes are checked before
// the vectors are indexed; then pool_jobs runs the separate checks, each writing its own entry in
// result_flags, and all_passed waits before reading them. Flags and other data used by jobs must
// be declared before the pool_jobs object, whose destructor waits for them.
#define TARVIK_DEFAULT_LOG_CATEGORY "ringct"

namespace rct {

namespace {

// Jobs of one call on the compute pool. Leaving the scope, also by an
// exception, waits for them, since they point into the caller's data.
class pool_jobs {
 public:
  pool_jobs() : pool_(tools::threadpool::getInstanceForCompute()), waiter_(pool_) {}
  ~pool_jobs() {
    // Reached without a wait when a caller returns early or throws. The exception is swallowed
    // because one leaving a destructor would terminate the process.
    if (!waited_) {
      try {
        waiter_.wait();
      } catch (...) {
      }
    }
  }
  pool_jobs(const pool_jobs&) = delete;
  pool_jobs& operator=(const pool_jobs&) = delete;

  template <class F>
  void submit(F&& f) {
    pool_.submit(&waiter_, std::forward<F>(f));
  }
  // False when a job threw.
  bool wait() {
    // Set before waiting, so the destructor does not wait again even if this wait throws.
    waited_ = true;
    return waiter_.wait();
  }

 private:
  // The pool is declared before the waiter because members are initialized in declaration order
  // and the waiter is built from the pool.
  tools::threadpool& pool_;
  tools::threadpool::waiter waiter_;
  bool waited_ = false;
};

// The result flags; std::deque<bool> keeps every flag separately addressable.
using result_flags = std::deque<bool>;

// Waits for the jobs; false when one threw or, logging failure and the
// index at info level, when a flag is false.
bool all_passed(pool_jobs& jobs, const result_flags& results, const char* failure) {
  // The flags may be read only after this wait; until then jobs can still be writing them.
  if (!jobs.wait()) return false;
  for (size_t i = 0; i < results.size(); ++i)
    if (!results[i]) {
      // Reports just the first failing index. In a batch it counts Borromean proofs across
      // signatures: after a signature with two proofs, index 2 is the first proof of the next one.
      MCINFO("ringct", failure << i);
      return false;
    }
  return true;
}

// Tells which of the two pseudoOuts vectors is in use: the one under rv.p for bulletproof types,
// the one in the base part otherwise. simple_shape_ok requires the other to be empty.
bool has_pseudo_outs_in_prunable(uint8_t type) { return is_rct_bulletproof(type) || is_rct_bulletproof_plus(type); }

// Shape of one Simple signature, per type.
bool simple_shape_ok(const rctSig& rv) {
  const uint8_t type = rv.type;
  if (type == RCTSigSimple) {
    // Later code indexes outPk and rangeSigs with one counter, so their sizes must match here.
    RCT_VERIFY_OR_FALSE(rv.outPk.size() == rv.p.rangeSigs.size(), "Mismatched sizes of outPk and rv.p.rangeSigs");
    RCT_VERIFY_OR_FALSE(rv.pseudoOuts.size() == rv.p.MGs.size(), "Mismatched sizes of rv.pseudoOuts and rv.p.MGs");
    RCT_VERIFY_OR_FALSE(rv.p.pseudoOuts.empty(), "rv.p.pseudoOuts is not empty");
  } else {
    // One bulletproof can cover several outputs, so the number of amounts proven is compared, not
    // the number of proofs.
    if (is_rct_bulletproof_plus(type))
      RCT_VERIFY_OR_FALSE(rv.outPk.size() == n_bulletproof_plus_amounts(rv.p.bulletproofs_plus),
                          "Mismatched sizes of outPk and bulletproofs_plus");
    else
      RCT_VERIFY_OR_FALSE(rv.outPk.size() == n_bulletproof_amounts(rv.p.bulletproofs),
                          "Mismatched sizes of outPk and bulletproofs");
    // The signature vector of the other scheme must be empty, so no unused ring signatures can
    // ride along unchecked.
    if (is_rct_clsag(type)) {
      RCT_VERIFY_OR_FALSE(rv.p.MGs.empty(), "MGs are not empty for CLSAG");
      RCT_VERIFY_OR_FALSE(rv.p.pseudoOuts.size() == rv.p.CLSAGs.size(),
                          "Mismatched sizes of rv.p.pseudoOuts and rv.p.CLSAGs");
    } else {
      RCT_VERIFY_OR_FALSE(rv.p.CLSAGs.empty(), "CLSAGs are not empty for MLSAG");
      RCT_VERIFY_OR_FALSE(rv.p.pseudoOuts.size() == rv.p.MGs.size(),
                          "Mismatched sizes of rv.p.pseudoOuts and rv.p.MGs");
    }
    RCT_VERIFY_OR_FALSE(rv.pseudoOuts.empty(), "rv.pseudoOuts is not empty");
  }
  RCT_VERIFY_OR_FALSE(rv.outPk.size() == rv.ecdhInfo.size(), "Mismatched sizes of outPk and rv.ecdhInfo");
  return true;
}

// Relies on the simple types having consecutive values from RCTSigSimple to RCTSigBulletproofPlus;
// a new type inside that range would be accepted here without further change.
bool is_simple_type(uint8_t type) { return type >= RCTSigSimple && type <= RCTSigBulletproofPlus; }

bool semantics_batch(const std::vector<const rctSig*>& rvv) {
  // The first pass checks the shape of each signature and counts the flags needed, so no job
  // starts for a batch with a malformed member and results never has to grow while jobs write to
  // it.
  size_t borromean_proofs = 0;
  for (const rctSig* rvp : rvv) {
    RCT_VERIFY_OR_FALSE(rvp != nullptr, "rctSig pointer is NULL");
    RCT_VERIFY_OR_FALSE(is_simple_type(rvp->type), "verRctSemanticsSimple called on non simple rctSig");
    if (!simple_shape_ok(*rvp)) return false;
    if (rvp->type == RCTSigSimple) borromean_proofs += rvp->p.rangeSigs.size();
  }

  // Declared before the jobs, so they outlive them.
  result_flags results(borromean_proofs, false);
  std::vector<const Bulletproof*> proofs;
  std::vector<const BulletproofPlus*> plus_proofs;
  pool_jobs jobs;

  size_t offset = 0;
  for (const rctSig* rvp : rvv) {
    // The jobs capture this reference, which names the caller's signature and not the loop
    // variable, so it stays valid after the iteration ends.
    const rctSig& rv = *rvp;
    const keyV& pseudoOuts = has_pseudo_outs_in_prunable(rv.type) ? rv.p.pseudoOuts : rv.pseudoOuts;
    keyV masks(rv.outPk.size());
    for (size_t i = 0; i < rv.outPk.size(); ++i) masks[i] = rv.outPk[i].mask;
    key sumOutpks = addKeys(masks);
    // The fee is public and so has no mask: its commitment is simply fee * H.
    const key txnFeeKey = scalarmultH(d2h(rv.txnFee));
    addKeys(sumOutpks, txnFeeKey, sumOutpks);
    const key sumPseudoOuts = addKeys(pseudoOuts);
    // Inputs must equal outputs plus fee, as commitments. With an input of 10, outputs of 7 and 2
    // and a fee of 1, the amounts match; the masks must add up as well, or the points differ.
    if (!equalKeys(sumPseudoOuts, sumOutpks)) {
      MCINFO("ringct", "Sum check failed");
      // Jobs of earlier signatures may still be running here; the destructor of jobs waits for
      // them before results goes away.
      return false;
    }

    // Bulletproofs are only collected here and verified together after the loop, while Borromean
    // proofs start as jobs at once.
    if (is_rct_bulletproof_plus(rv.type)) {
      for (const BulletproofPlus& p : rv.p.bulletproofs_plus) plus_proofs.push_back(&p);
    } else if (is_rct_bulletproof(rv.type)) {
      for (const Bulletproof& p : rv.p.bulletproofs) proofs.push_back(&p);
    } else {
      for (size_t i = 0; i < rv.p.rangeSigs.size(); ++i)
        jobs.submit(
            [&results, &rv, offset, i] { results[offset + i] = verRange(rv.outPk[i].mask, rv.p.rangeSigs[i]); });
      // Moves past this signature's flags. The jobs copied the old offset, so the change does not
      // affect them.
      offset += rv.p.rangeSigs.size();
    }
  }

  // Runs on the calling thread while the Borromean jobs proceed. Empty lists are skipped, so an
  // empty batch reaches all_passed without flags and returns true.
  if ((!plus_proofs.empty() && !verBulletproofPlus(plus_proofs)) || (!proofs.empty() && !verBulletproof(proofs))) {
    MCINFO("ringct", "Aggregate range proof verified failed");
    // The outcome is already false, so the result of the wait is ignored.
    jobs.wait();
    return false;
  }
  return all_passed(jobs, results, "Range proof verified failed for proof ");
}

bool non_semantics_simple(const rctSig& rv) {
  RCT_VERIFY_OR_FALSE(is_simple_type(rv.type), "verRctNonSemanticsSimple called on non simple rctSig");
  const bool prunable = has_pseudo_outs_in_prunable(rv.type);
  const keyV& pseudoOuts = prunable ? rv.p.pseudoOuts : rv.pseudoOuts;
  if (prunable)
    RCT_VERIFY_OR_FALSE(pseudoOuts.size() == rv.mixRing.size(), "Mismatched sizes of rv.p.pseudoOuts and mixRing");
  else
    RCT_VERIFY_OR_FALSE(pseudoOuts.size() == rv.mixRing.size(), "Mismatched sizes of rv.pseudoOuts and mixRing");
  // This half may see a signature that never passed the semantic one: one
  // ring signature per input must be there before any is read.
  const bool clsag = is_rct_clsag(rv.type);
  if (clsag)
    RCT_VERIFY_OR_FALSE(rv.p.CLSAGs.size() == rv.mixRing.size(), "Mismatched sizes of rv.p.CLSAGs and mixRing");
  else
    RCT_VERIFY_OR_FALSE(rv.p.MGs.size() == rv.mixRing.size(), "Mismatched sizes of rv.p.MGs and mixRing");

  // Computed once and shared by reference among the jobs. An empty mixRing throws here, which
  // guarded turns into false.
  const key message = get_pre_mlsag_hash(rv);
  result_flags results(rv.mixRing.size(), false);
  pool_jobs jobs;
  for (size_t i = 0; i < rv.mixRing.size(); ++i)
    jobs.submit([&results, &rv, &message, &pseudoOuts, clsag, i] {
      results[i] = clsag ? verRctCLSAGSimple(message, rv.p.CLSAGs[i], rv.mixRing[i], pseudoOuts[i])
                         : verRctMGSimple(message, rv.p.MGs[i], rv.mixRing[i], pseudoOuts[i]);
    });
  return all_passed(jobs, results, "verRctMGSimple/verRctCLSAGSimple failed for input ");
}

// With semantics set, only shapes and range proofs are checked; otherwise only the MLSAG. The
// balance is not summed here as in semantics_batch, because the last row of the MLSAG matrix
// proves it.
bool full(const rctSig& rv, bool semantics) {
  RCT_VERIFY_OR_FALSE(rv.type == RCTSigFull, "verRct called on non-full rctSig");
  if (semantics) {
    RCT_VERIFY_OR_FALSE(rv.outPk.size() == rv.p.rangeSigs.size(), "Mismatched sizes of outPk and rv.p.rangeSigs");
    RCT_VERIFY_OR_FALSE(rv.outPk.size() == rv.ecdhInfo.size(), "Mismatched sizes of outPk and rv.ecdhInfo");
    RCT_VERIFY_OR_FALSE(rv.p.MGs.size() == 1, "full rctSig has not one MG");
    result_flags results(rv.outPk.size(), false);
    pool_jobs jobs;
    for (size_t i = 0; i < rv.outPk.size(); ++i)
      jobs.submit([&results, &rv, i] { results[i] = verRange(rv.outPk[i].mask, rv.p.rangeSigs[i]); });
    return all_passed(jobs, results, "Range proof verified failed for proof ");
  }
  // Enters the balance row of each ring column, so a changed fee breaks the MLSAG.
  const key txnFeeKey = scalarmultH(d2h(rv.txnFee));
  const key message = get_pre_mlsag_hash(rv);
  // Reached without the semantic half, the signature may lack its MLSAG.
  RCT_VERIFY_OR_FALSE(!rv.p.MGs.empty(), "full rctSig has not one MG");
  if (!verRctMG(rv.p.MGs[0], rv.mixRing, rv.outPk, txnFeeKey, message)) {
    MCINFO("ringct", "MG signature verification failed");
    return false;
  }
  return true;
}

// Runs a verifier, turning any exception into a logged false.
template <class F>
bool guarded(const char* name, F&& f) {
  try {
    return f();
  } catch (...) {
    // Must be called from inside a handler, because it rethrows the current exception to tell the
    // kinds apart. Running out of memory aborts instead of returning false.
    return sigs_detail::verifier_threw(name);
  }
}

}  // namespace

bool verRctSemanticsSimple(const std::vector<const rctSig*>& rvv) {
  PERF_TIMER(verRctSemanticsSimple);
  return guarded("verRctSemanticsSimple", [&] { return semantics_batch(rvv); });
}

// Wraps the signature in a batch of one; the pointer is needed only during the call.
bool verRctSemanticsSimple(const rctSig& rv) { return verRctSemanticsSimple(std::vector<const rctSig*>{&rv}); }

bool verRctNonSemanticsSimple(const rctSig& rv) {
  PERF_TIMER(verRctNonSemanticsSimple);
  return guarded("verRctNonSemanticsSimple", [&] { return non_semantics_simple(rv); });
}

bool verRct(const rctSig& rv, bool semantics) {
  PERF_TIMER(verRct);
  return guarded("verRct", [&] { return full(rv, semantics); });
}

bool verBulletproof(const Bulletproof& proof) {
  return guarded("bulletproof_VERIFY", [&] { return bulletproof_VERIFY(proof); });
}

// Checks the proofs as one batch, so false does not tell which proof failed. The name passed to
// guarded is only a label for the log.
bool verBulletproof(const std::vector<const Bulletproof*>& proofs) {
  return guarded("bulletproof_VERIFY", [&] { return bulletproof_VERIFY(proofs); });
}

bool verBulletproofPlus(const BulletproofPlus& proof) {
  return guarded("bulletproof_plus_VERIFY", [&] { return bulletproof_plus_VERIFY(proof); });
}

bool verBulletproofPlus(const std::vector<const BulletproofPlus*>& proofs) {
  return guarded("bulletproof_plus_VERIFY", [&] { return bulletproof_plus_VERIFY(proofs); });
}

}  // namespace rct
