#include "ringct/rctSerialization.h"

#include <cstring>
#include <limits>

#include "serialization/binary_archive.h"

namespace rct {
namespace {

// count * record without wrapping; false when the product does not fit.
bool mul(size_t count, size_t record, size_t &out)
{
  return !__builtin_mul_overflow(count, record, &out);
}

// The reader sizes a run from counts the transaction fixes, so it first makes sure the input
// holds count records: a hostile count must not buy memory the blob cannot back.
bool reserve_ok(binary_archive<false> &ar, size_t count, size_t record)
{
  size_t need = 0;
  if (!mul(count, record, need) || need > ar.bytes_left()) {
    ar.set_fail();
    return false;
  }
  return true;
}

template <bool W>
bool key_field(binary_archive<W> &ar, key &k)
{
  ar.serialize_blob(k.bytes, sizeof(k.bytes));
  return ar.good();
}

// L and R are the only lengths a proof takes from the wire.
template <bool W, typename Proof>
bool lr_fields(binary_archive<W> &ar, Proof &p)
{
  if (!do_serialize(ar, p.L) || !ar.good())
    return false;
  if (!do_serialize(ar, p.R) || !ar.good())
    return false;
  return !p.L.empty() && p.L.size() == p.R.size();
}

template <bool W>
bool bulletproof_body(binary_archive<W> &ar, Bulletproof &p)
{
  for (key *k : {&p.A, &p.S, &p.T1, &p.T2, &p.taux, &p.mu})
    if (!key_field(ar, *k))
      return false;
  if (!lr_fields(ar, p))
    return false;
  for (key *k : {&p.a, &p.b, &p.t})
    if (!key_field(ar, *k))
      return false;
  return true;
}

template <bool W>
bool bulletproof_plus_body(binary_archive<W> &ar, BulletproofPlus &p)
{
  for (key *k : {&p.A, &p.A1, &p.B, &p.r1, &p.s1, &p.d1})
    if (!key_field(ar, *k))
      return false;
  return lr_fields(ar, p);
}

template <bool W>
bool base_section(binary_archive<W> &ar, rctSigBase &rv, size_t inputs, size_t outputs)
{
  ar.serialize_uint(rv.type);
  if (!ar.good())
    return false;
  if (rv.type == RCTSigNull)
    return true;
  if (rv.type > RCTSigBulletproofPlus)
    return false;
  ar.serialize_uvarint(rv.txnFee);
  if (!ar.good())
    return false;
  if (rv.type == RCTSigSimple && !do_serialize_fixed_run(ar, rv.pseudoOuts, inputs))
    return false;

  const bool compact = rv.type >= RCTSigBulletproof2;
  if constexpr (W) {
    if (rv.ecdhInfo.size() != outputs)
      return false;
  } else {
    if (!reserve_ok(ar, outputs, compact ? COMPACT_AMOUNT_BYTES : sizeof(ecdhTuple)))
      return false;
    rv.ecdhInfo.resize(outputs);
  }
  for (ecdhTuple &e : rv.ecdhInfo) {
    if (compact) {
      if constexpr (!W)
        std::memset(e.amount.bytes + COMPACT_AMOUNT_BYTES, 0, sizeof(e.amount.bytes) - COMPACT_AMOUNT_BYTES);
      ar.serialize_blob(e.amount.bytes, COMPACT_AMOUNT_BYTES);
    } else {
      ar.serialize_blob(e.mask.bytes, sizeof(e.mask.bytes));
      ar.serialize_blob(e.amount.bytes, sizeof(e.amount.bytes));
    }
    if (!ar.good())
      return false;
  }

  if constexpr (W) {
    if (rv.outPk.size() != outputs)
      return false;
  } else {
    if (!reserve_ok(ar, outputs, sizeof(key)))
      return false;
    rv.outPk.resize(outputs);
  }
  for (ctkey &c : rv.outPk)
    if (!key_field(ar, c.mask))
      return false;
  return ar.good();
}

template <bool W, typename Proof, typename Body>
bool proofs(binary_archive<W> &ar, std::vector<Proof> &v, uint8_t type, size_t outputs, size_t min_bytes, Body body)
{
  uint32_t nbp = static_cast<uint32_t>(v.size());
  if constexpr (W) {
    if (v.size() > std::numeric_limits<uint32_t>::max())
      return false;
  }
  if (type == RCTSigBulletproof)
    ar.serialize_uint(nbp);
  else
    ar.serialize_uvarint(nbp);
  if (!ar.good())
    return false;
  if (nbp > outputs)
    return false;
  if constexpr (!W) {
    if (!reserve_ok(ar, nbp, min_bytes))
      return false;
    v.clear();
    v.resize(nbp);
  }
  for (Proof &p : v)
    if (!body(ar, p) || !ar.good())
      return false;
  return true;
}

template <bool W>
bool prunable_section(binary_archive<W> &ar, rctSigPrunable &p, uint8_t type, size_t inputs, size_t outputs,
                      size_t mixin)
{
  constexpr size_t limit = 0xffffffff;
  if (inputs >= limit || outputs >= limit || mixin >= limit)
    return false;
  if (type == RCTSigNull)
    return ar.good();
  if (type > RCTSigBulletproofPlus)
    return false;

  if (type == RCTSigBulletproofPlus) {
    if (!proofs(ar, p.bulletproofs_plus, type, outputs, BULLETPROOF_PLUS_MIN_BYTES,
                [](binary_archive<W> &a, BulletproofPlus &bp) { return bulletproof_plus_body(a, bp); }))
      return false;
    if (n_bulletproof_plus_max_amounts(p.bulletproofs_plus) < outputs)
      return false;
  } else if (is_rct_bulletproof(type)) {
    if (!proofs(ar, p.bulletproofs, type, outputs, BULLETPROOF_MIN_BYTES,
                [](binary_archive<W> &a, Bulletproof &bp) { return bulletproof_body(a, bp); }))
      return false;
    if (n_bulletproof_max_amounts(p.bulletproofs) < outputs)
      return false;
  } else {
    if constexpr (W) {
      if (p.rangeSigs.size() != outputs)
        return false;
    } else {
      if (!reserve_ok(ar, outputs, sizeof(rangeSig)))
        return false;
      p.rangeSigs.resize(outputs);
    }
    for (rangeSig &r : p.rangeSigs) {
      ar.serialize_blob(&r.asig, sizeof(r.asig));
      ar.serialize_blob(&r.Ci, sizeof(r.Ci));
      if (!ar.good())
        return false;
    }
  }

  const size_t ring = mixin + 1;
  if (is_rct_clsag(type)) {
    size_t record = 0;
    if (!mul(ring, sizeof(key), record) || record > std::numeric_limits<size_t>::max() - 2 * sizeof(key))
      return false;
    record += 2 * sizeof(key);
    if constexpr (W) {
      if (p.CLSAGs.size() != inputs)
        return false;
    } else {
      if (!reserve_ok(ar, inputs, record))
        return false;
      p.CLSAGs.resize(inputs);
    }
    for (clsag &c : p.CLSAGs) {
      if (!do_serialize_fixed_run(ar, c.s, ring))
        return false;
      if (!key_field(ar, c.c1) || !key_field(ar, c.D))
        return false;
    }
  } else {
    const size_t count = type == RCTSigFull ? 1 : inputs;
    const size_t width = type == RCTSigFull ? inputs + 1 : 2;
    size_t row = 0, record = 0;
    if (!mul(width, sizeof(key), row) || !mul(ring, row, record) ||
        record > std::numeric_limits<size_t>::max() - sizeof(key))
      return false;
    record += sizeof(key);
    if constexpr (W) {
      if (p.MGs.size() != count)
        return false;
    } else {
      if (!reserve_ok(ar, count, record))
        return false;
      p.MGs.resize(count);
    }
    for (mgSig &m : p.MGs) {
      if constexpr (W) {
        if (m.ss.size() != ring)
          return false;
      } else {
        m.ss.resize(ring);
      }
      for (keyV &r : m.ss)
        if (!do_serialize_fixed_run(ar, r, width))
          return false;
      if (!key_field(ar, m.cc))
        return false;
    }
  }

  if (type >= RCTSigBulletproof && !do_serialize_fixed_run(ar, p.pseudoOuts, inputs))
    return false;
  return ar.good();
}

}  // namespace

bool Bulletproof::do_serialize_object(binary_archive<true> &ar)
{
  return bulletproof_body(ar, *this);
}
bool Bulletproof::do_serialize_object(binary_archive<false> &ar)
{
  return bulletproof_body(ar, *this);
}
bool BulletproofPlus::do_serialize_object(binary_archive<true> &ar)
{
  return bulletproof_plus_body(ar, *this);
}
bool BulletproofPlus::do_serialize_object(binary_archive<false> &ar)
{
  return bulletproof_plus_body(ar, *this);
}

bool rctSigBase::serialize_rctsig_base(binary_archive<true> &ar, size_t inputs, size_t outputs)
{
  return base_section(ar, *this, inputs, outputs);
}
bool rctSigBase::serialize_rctsig_base(binary_archive<false> &ar, size_t inputs, size_t outputs)
{
  return base_section(ar, *this, inputs, outputs);
}

bool rctSigPrunable::serialize_rctsig_prunable(binary_archive<true> &ar, uint8_t type, size_t inputs, size_t outputs,
                                               size_t mixin)
{
  return prunable_section(ar, *this, type, inputs, outputs, mixin);
}
bool rctSigPrunable::serialize_rctsig_prunable(binary_archive<false> &ar, uint8_t type, size_t inputs,
                                               size_t outputs, size_t mixin)
{
  return prunable_section(ar, *this, type, inputs, outputs, mixin);
}

}  // namespace rct
