#pragma once
// Wire form of the RingCT records: keys and the fixed-size records travel as their raw bytes.

#include "chain_types/rctTypes.h"
#include "serialization/containers.h"
#include "serialization/json_archive.h"
#include "serialization/serialization.h"

BLOB_SERIALIZER(rct::key)
BLOB_SERIALIZER(rct::ctkey)
BLOB_SERIALIZER(rct::ecdhTuple)
BLOB_SERIALIZER(rct::boroSig)
BLOB_SERIALIZER(rct::rangeSig)

namespace rct {

// Sizes of the fixed-size wire records.
constexpr size_t BORROMEAN_SIG_BYTES = sizeof(boroSig);  // s0, s1, ee
constexpr size_t RANGE_CI_BYTES = sizeof(key64);
constexpr size_t COMPACT_AMOUNT_BYTES = 8;
// The smallest proof bodies: every fixed key, a one-entry L and R with their counts.
constexpr size_t BULLETPROOF_MIN_BYTES = 9 * sizeof(key) + 2 * (1 + sizeof(key));
constexpr size_t BULLETPROOF_PLUS_MIN_BYTES = 6 * sizeof(key) + 2 * (1 + sizeof(key));

// The JSON forms of the two sections, written by the same bodies as the wire format.
bool serialize_rctsig_base(json_archive<true>& ar, rctSigBase& rv, size_t inputs, size_t outputs);
bool serialize_rctsig_prunable(json_archive<true>& ar, rctSigPrunable& p, uint8_t type, size_t inputs, size_t outputs,
                               size_t mixin);

static_assert(sizeof(boroSig) == 4128 && sizeof(key64) == 2048 && sizeof(rangeSig) == 6176,
              "Borromean records are contiguous runs of keys");

}  // namespace rct
