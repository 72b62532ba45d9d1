/*
 * Each RingCT section has one templated body that both reads and writes, so the field order exists
 * once for the binary and the JSON archive. The input, output and ring counts come from the caller
 * and not from the stream; only the number of bulletproofs and the lengths of their L and R are
 * read. The base section must be handled first, because its type decides how the prunable section
 * is laid out. A false result can leave an object partly filled or output partly written, so the
 * caller has to discard it.
 */
#include "ringct/rctSerialization.h"

#include <cstring>
#include <limits>
#include <utility>

#include "serialization/binary_archive.h"
#include "serialization/json_archive.h"

namespace rct {
namespace {

// count * record without wrapping; false when the product does not fit.
bool mul(size_t count, size_t record, size_t& out) { return !__builtin_mul_overflow(count, record, &out); }

// The reader sizes a run from counts the transaction fixes, so it first makes sure the input
// holds count records: a hostile count must not buy memory the blob cannot back.
bool reserve_ok(binary_archive<false>& ar, size_t count, size_t record) {
  // A run that needs exactly the bytes left still passes. Two compact amounts need 2 * 8 = 16
  // bytes, so with 15 left the archive is marked failed and the caller never reaches its resize.
  size_t need = 0;
  if (!mul(count, record, need) || need > ar.bytes_left()) {
    ar.set_fail();
    return false;
  }
  return true;
}

template <template <bool> class Archive, bool W>
bool put_key(Archive<W>& ar, key& k) {
  ar.serialize_blob(k.bytes, sizeof(k.bytes));
  return ar.good();
}

template <template <bool> class Archive, bool W>
bool key_field(Archive<W>& ar, const char* name, key& k) {
  ar.tag(name);
  return put_key(ar, k);
}

// L and R are the only lengths a proof takes from the wire.
template <template <bool> class Archive, bool W, typename Proof>
bool lr_fields(Archive<W>& ar, Proof& p) {
  ar.tag("L");
  if (!do_serialize(ar, p.L) || !ar.good()) return false;
  ar.tag("R");
  if (!do_serialize(ar, p.R) || !ar.good()) return false;
  // The check runs after both vectors have passed through the archive, so it applies to writing as
  // well: a proof with empty or unequal L and R returns false although its bytes are already out.
  return !p.L.empty() && p.L.size() == p.R.size();
}

// The order of the two key lists around L and R is the wire order and can't be rearranged. V is
// not among the fields, so reading leaves it untouched. The nine fixed keys here are the nine
// counted in BULLETPROOF_MIN_BYTES: 9 * 32 + 2 * 33 = 354 bytes.
template <template <bool> class Archive, bool W>
bool bulletproof_body(Archive<W>& ar, Bulletproof& p) {
  ar.begin_object();
  for (auto [name, k] : {std::pair<const char*, key*>{"A", &p.A},
                         {"S", &p.S},
                         {"T1", &p.T1},
                         {"T2", &p.T2},
                         {"taux", &p.taux},
                         {"mu", &p.mu}})
    if (!key_field(ar, name, *k)) return false;
  if (!lr_fields(ar, p)) return false;
  for (auto [name, k] : {std::pair<const char*, key*>{"a", &p.a}, {"b", &p.b}, {"t", &p.t}})
    if (!key_field(ar, name, *k)) return false;
  ar.end_object();
  return ar.good();
}

// Here all six fixed keys come before L and R, which gives the minimum of 6 * 32 + 2 * 33 = 258
// bytes. A field added here has to be added to that constant too.
template <template <bool> class Archive, bool W>
bool bulletproof_plus_body(Archive<W>& ar, BulletproofPlus& p) {
  ar.begin_object();
  for (auto [name, k] : {std::pair<const char*, key*>{"A", &p.A},
                         {"A1", &p.A1},
                         {"B", &p.B},
                         {"r1", &p.r1},
                         {"s1", &p.s1},
                         {"d1", &p.d1}})
    if (!key_field(ar, name, *k)) return false;
  if (!lr_fields(ar, p)) return false;
  ar.end_object();
  return ar.good();
}

// The reading archive sizes its vectors from the counts; the writers refuse a vector whose length
// is not the count the reader will expect.
template <template <bool> class Archive, bool W, typename T>
bool sized(Archive<W>& ar, std::vector<T>& v, size_t count, size_t record) {
  // Neither branch puts a length on the wire. A writer with the wrong length would produce a
  // stream the reader splits at the wrong places, so it stops here instead.
  if constexpr (W) {
    return v.size() == count;
  } else {
    if (!reserve_ok(ar, count, record)) return false;
    v.resize(count);
    return true;
  }
}

// Handles type, fee, pseudo outputs (RCTSigSimple only), encoded amounts and output commitments,
// in that order. Ring members, the message and output destinations are not part of this section.
template <template <bool> class Archive, bool W>
bool base_section(Archive<W>& ar, rctSigBase& rv, size_t inputs, size_t outputs) {
  ar.tag("type");
  ar.serialize_uint(rv.type);
  if (!ar.good()) return false;
  // A null signature is the type alone: no fee and no arrays follow, whatever the counts say.
  if (rv.type == RCTSigNull) return true;
  if (rv.type > RCTSigBulletproofPlus) return false;
  ar.tag("txnFee");
  ar.serialize_uvarint(rv.txnFee);
  if (!ar.good()) return false;
  // Only RCTSigSimple keeps its pseudo outputs here; from RCTSigBulletproof on they close the
  // prunable section.
  if (rv.type == RCTSigSimple) {
    ar.tag("pseudoOuts");
    if (!do_serialize_fixed_run(ar, rv.pseudoOuts, inputs)) return false;
  }

  // From RCTSigBulletproof2 on an output carries 8 bytes of amount and no mask; earlier types
  // carry both as full keys, 64 bytes. The record size given to sized must match what the loop
  // below reads.
  const bool compact = rv.type >= RCTSigBulletproof2;
  ar.tag("ecdhInfo");
  if (!sized(ar, rv.ecdhInfo, outputs, compact ? COMPACT_AMOUNT_BYTES : sizeof(ecdhTuple))) return false;
  ar.begin_array();
  bool first = true;
  for (ecdhTuple& e : rv.ecdhInfo) {
    if (!first) ar.next_element();
    first = false;
    ar.begin_object();
    if (compact) {
      // The stream fills only the first 8 of the 32 bytes, so the other 24 are cleared; otherwise
      // they would keep whatever the element held before.
      if constexpr (!W)
        std::memset(e.amount.bytes + COMPACT_AMOUNT_BYTES, 0, sizeof(e.amount.bytes) - COMPACT_AMOUNT_BYTES);
      ar.tag("amount");
      ar.serialize_blob(e.amount.bytes, COMPACT_AMOUNT_BYTES);
    } else {
      ar.tag("mask");
      ar.serialize_blob(e.mask.bytes, sizeof(e.mask.bytes));
      ar.tag("amount");
      ar.serialize_blob(e.amount.bytes, sizeof(e.amount.bytes));
    }
    if (!ar.good()) return false;
    ar.end_object();
  }
  ar.end_array();

  ar.tag("outPk");
  // Only the commitment of each pair travels, so the record is one key and not a whole ctkey.
  // After reading, dest still has to be filled in by the caller.
  if (!sized(ar, rv.outPk, outputs, sizeof(key))) return false;
  ar.begin_array();
  first = true;
  for (ctkey& c : rv.outPk) {
    if (!first) ar.next_element();
    first = false;
    if (!put_key(ar, c.mask)) return false;
  }
  ar.end_array();
  return ar.good();
}

// Reads or writes a counted run of proofs, where min_bytes is the smallest encoding of one proof
// and bounds the allocation when reading.
template <template <bool> class Archive, bool W, typename Proof, typename Body>
bool proofs(Archive<W>& ar, const char* name, std::vector<Proof>& v, uint8_t type, size_t outputs, size_t min_bytes,
            Body body) {
  uint32_t nbp = static_cast<uint32_t>(v.size());
  // The cast above would cut a larger size down to 32 bits, so a writer refuses it before the
  // count goes out.
  if constexpr (W) {
    if (v.size() > std::numeric_limits<uint32_t>::max()) return false;
  }
  ar.tag("nbp");
  // RCTSigBulletproof stores the count as a fixed-width integer and later types as a varint. Both
  // forms are part of the wire format.
  if (type == RCTSigBulletproof)
    ar.serialize_uint(nbp);
  else
    ar.serialize_uvarint(nbp);
  if (!ar.good()) return false;
  // A proof covers at least one output, so 3 proofs for 2 outputs are refused before memory is
  // reserved for them.
  if (nbp > outputs) return false;
  if constexpr (!W) {
    if (!reserve_ok(ar, nbp, min_bytes)) return false;
    // Clearing first gives fresh elements, so nothing from an earlier read, such as an old V,
    // survives in a reused vector.
    v.clear();
    v.resize(nbp);
  }
  ar.tag(name);
  ar.begin_array();
  bool first = true;
  for (Proof& p : v) {
    if (!first) ar.next_element();
    first = false;
    if (!body(ar, p) || !ar.good()) return false;
  }
  ar.end_array();
  return ar.good();
}

template <template <bool> class Archive, bool W>
bool prunable_section(Archive<W>& ar, rctSigPrunable& p, uint8_t type, size_t inputs, size_t outputs, size_t mixin) {
  // With the counts below this limit, mixin + 1 and inputs + 1 further down cannot wrap, even
  // where size_t has 32 bits.
  constexpr size_t limit = 0xffffffff;
  if (inputs >= limit || outputs >= limit || mixin >= limit) return false;
  if (type == RCTSigNull) return ar.good();
  if (type > RCTSigBulletproofPlus) return false;

  if (type == RCTSigBulletproofPlus) {
    if (!proofs(ar, "bpp", p.bulletproofs_plus, type, outputs, BULLETPROOF_PLUS_MIN_BYTES,
                [](auto& a, BulletproofPlus& bp) { return bulletproof_plus_body(a, bp); }))
      return false;
    // The count check in proofs only sets an upper bound; this one makes sure the proofs taken
    // together have room for all outputs.
    if (n_bulletproof_plus_max_amounts(p.bulletproofs_plus) < outputs) return false;
  } else if (is_rct_bulletproof(type)) {
    if (!proofs(ar, "bp", p.bulletproofs, type, outputs, BULLETPROOF_MIN_BYTES,
                [](auto& a, Bulletproof& bp) { return bulletproof_body(a, bp); }))
      return false;
    if (n_bulletproof_max_amounts(p.bulletproofs) < outputs) return false;
  } else {
    ar.tag("rangeSigs");
    if (!sized(ar, p.rangeSigs, outputs, sizeof(rangeSig))) return false;
    ar.begin_array();
    bool first = true;
    for (rangeSig& r : p.rangeSigs) {
      if (!first) ar.next_element();
      first = false;
      ar.begin_object();
      ar.tag("asig");
      ar.serialize_blob(&r.asig, sizeof(r.asig));
      ar.tag("Ci");
      ar.serialize_blob(&r.Ci, sizeof(r.Ci));
      if (!ar.good()) return false;
      ar.end_object();
    }
    ar.end_array();
  }

  const size_t ring = mixin + 1;
  if (is_rct_clsag(type)) {
    size_t record = 0;
    if (!mul(ring, sizeof(key), record) || record > std::numeric_limits<size_t>::max() - 2 * sizeof(key)) return false;
    record += 2 * sizeof(key);
    ar.tag("CLSAGs");
    if (!sized(ar, p.CLSAGs, inputs, record)) return false;
    ar.begin_array();
    bool first = true;
    for (clsag& c : p.CLSAGs) {
      if (!first) ar.next_element();
      first = false;
      ar.begin_object();
      ar.tag("s");
      if (!do_serialize_fixed_run(ar, c.s, ring)) return false;
      if (!key_field(ar, "c1", c.c1) || !key_field(ar, "D", c.D)) return false;
      ar.end_object();
    }
    ar.end_array();
  } else {
    // RCTSigFull has a single matrix over all inputs with one extra column for the commitments;
    // RCTSigSimple has a two-column matrix per input. For mixin 10 and the simple type a record is
    // 11 * 2 * 32 + 32 = 736 bytes.
    const size_t count = type == RCTSigFull ? 1 : inputs;
    const size_t width = type == RCTSigFull ? inputs + 1 : 2;
    size_t row = 0, record = 0;
    if (!mul(width, sizeof(key), row) || !mul(ring, row, record) ||
        record > std::numeric_limits<size_t>::max() - sizeof(key))
      return false;
    record += sizeof(key);
    ar.tag("MGs");
    if (!sized(ar, p.MGs, count, record)) return false;
    ar.begin_array();
    bool first = true;
    for (mgSig& m : p.MGs) {
      if (!first) ar.next_element();
      first = false;
      ar.begin_object();
      ar.tag("ss");
      if constexpr (W) {
        if (m.ss.size() != ring) return false;
      } else {
        m.ss.resize(ring);
      }
      ar.begin_array();
      for (size_t j = 0; j < m.ss.size(); ++j) {
        if (j) ar.next_element();
        if (!do_serialize_fixed_run(ar, m.ss[j], width)) return false;
      }
      ar.end_array();
      if (!key_field(ar, "cc", m.cc)) return false;
      ar.end_object();
    }
    ar.end_array();
  }

  if (type >= RCTSigBulletproof) {
    ar.tag("pseudoOuts");
    if (!do_serialize_fixed_run(ar, p.pseudoOuts, inputs)) return false;
  }
  return ar.good();
}

}  // namespace

bool Bulletproof::do_serialize_object(binary_archive<true>& ar) { return bulletproof_body(ar, *this); }
bool Bulletproof::do_serialize_object(binary_archive<false>& ar) { return bulletproof_body(ar, *this); }
bool BulletproofPlus::do_serialize_object(binary_archive<true>& ar) { return bulletproof_plus_body(ar, *this); }
bool BulletproofPlus::do_serialize_object(binary_archive<false>& ar) { return bulletproof_plus_body(ar, *this); }

bool rctSigBase::serialize_rctsig_base(binary_archive<true>& ar, size_t inputs, size_t outputs) {
  return base_section(ar, *this, inputs, outputs);
}
bool rctSigBase::serialize_rctsig_base(binary_archive<false>& ar, size_t inputs, size_t outputs) {
  return base_section(ar, *this, inputs, outputs);
}

// The section does not repeat its type or counts, so the arguments must be those used for the
// matching base section.
bool rctSigPrunable::serialize_rctsig_prunable(binary_archive<true>& ar, uint8_t type, size_t inputs, size_t outputs,
                                               size_t mixin) {
  return prunable_section(ar, *this, type, inputs, outputs, mixin);
}
bool rctSigPrunable::serialize_rctsig_prunable(binary_archive<false>& ar, uint8_t type, size_t inputs, size_t outputs,
                                               size_t mixin) {
  return prunable_section(ar, *this, type, inputs, outputs, mixin);
}

bool serialize_rctsig_base(json_archive<true>& ar, rctSigBase& rv, size_t inputs, size_t outputs) {
  return base_section(ar, rv, inputs, outputs);
}

bool serialize_rctsig_prunable(json_archive<true>& ar, rctSigPrunable& p, uint8_t type, size_t inputs, size_t outputs,
                               size_t mixin) {
  return prunable_section(ar, p, type, inputs, outputs, mixin);
}

}  // namespace rct
