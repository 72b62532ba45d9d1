#pragma once
// Chain and RingCT types in the Boost.Serialization form of older node files (the portable binary
// archive). Each body lists the members in the order, width and conditions the files hold them;
// the bodies are written for any archive so that tests can produce fixtures, but the node itself
// only ever reads this form.
//
// Heavy: include it only where such a file is read.

#include <algorithm>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/variant.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>
#include <boost/variant.hpp>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "cryptonote_basic/cryptonote_basic.h"
#include "chain_types/rctTypes.h"
#include "serialization/portable_binary_archive.h"

namespace serialization {

// Thrown for a RingCT type this node does not know.
class unsupported_rct_type : public boost::archive::archive_exception {
 public:
  unsupported_rct_type() : archive_exception(other_exception) {}
  const char* what() const noexcept override { return "Unsupported rct type"; }
};

// A vector as the library stores it (count, item version, elements), read without trusting the
// count: it must fit the bytes left, and room grows with what is actually read.
template <class U, class A>
void load(portable_binary_iarchive& ar, std::vector<U, A>& v, const unsigned int /*version*/) {
  boost::serialization::collection_size_type count;
  ar >> count;
  boost::serialization::item_version_type item_version(0);
  if (boost::serialization::library_version_type(3) < ar.get_library_version()) ar >> item_version;
  ar.check_count(count);
  v.clear();
  // A stream that cannot tell its length gets a fixed first allotment of bytes, not of elements:
  // some records are kilobytes long.
  constexpr std::size_t first_allotment = 65536;
  const std::size_t left = ar.bytes_left();
  const std::size_t room = (left == std::numeric_limits<std::size_t>::max() ? first_allotment : left) / sizeof(U);
  v.reserve(std::min<std::size_t>(count, std::max<std::size_t>(1, room)));
  for (std::size_t i = 0; i < count; ++i) {
    U item{};
    ar >> item;
    v.push_back(std::move(item));
    ar.reset_object_address(&v.back(), &item);
  }
}

// A variant: the alternative's index, then the alternative. An index outside the list is refused,
// a negative one included.
template <class Variant>
void load_variant(portable_binary_iarchive& ar, Variant& v, const unsigned int version) {
  int which = 0;
  ar >> which;
  if (which < 0 || which >= static_cast<int>(boost::mpl::size<typename Variant::types>::value))
    boost::serialization::throw_exception(
        boost::archive::archive_exception(boost::archive::archive_exception::unsupported_version));
  boost::serialization::variant_impl<typename Variant::types>::load(ar, which, v, version);
}
inline void load(portable_binary_iarchive& ar, cryptonote::txin_variant& v, const unsigned int version) {
  load_variant(ar, v, version);
}
inline void load(portable_binary_iarchive& ar, cryptonote::txout_target_variant& v, const unsigned int version) {
  load_variant(ar, v, version);
}

}  // namespace serialization

BOOST_CLASS_VERSION(rct::rctSigPrunable, 2)

namespace boost {
namespace serialization {

// A class stored under a newer version than this node knows is refused before any member.
template <class T, class Archive>
void refuse_newer(const unsigned int stored) {
  if constexpr (Archive::is_loading::value) {
    if (stored > static_cast<unsigned int>(boost::serialization::version<T>::value))
      boost::serialization::throw_exception(
          boost::archive::archive_exception(boost::archive::archive_exception::unsupported_class_version));
  }
}

// Fixed-size byte records: element count (at most the size), then the bytes.
#define ZELD_BYTE_RECORD_SERIALIZER(T)                                    \
  template <class Archive>                                                \
  void serialize(Archive& a, T& x, const unsigned int version) {          \
    refuse_newer<T, Archive>(version);                                    \
    static_assert(std::is_trivially_copyable<T>::value, "a byte record"); \
    a& reinterpret_cast<char(&)[sizeof(T)]>(x);                           \
  }
ZELD_BYTE_RECORD_SERIALIZER(crypto::hash)
ZELD_BYTE_RECORD_SERIALIZER(crypto::public_key)
ZELD_BYTE_RECORD_SERIALIZER(crypto::key_image)
ZELD_BYTE_RECORD_SERIALIZER(crypto::signature)
ZELD_BYTE_RECORD_SERIALIZER(crypto::view_tag)
ZELD_BYTE_RECORD_SERIALIZER(rct::key)
#undef ZELD_BYTE_RECORD_SERIALIZER

template <class Archive>
void serialize(Archive& a, cryptonote::txout_to_script& x, const unsigned int version) {
  refuse_newer<cryptonote::txout_to_script, Archive>(version);
  a& x.keys;
  a& x.script;
}
template <class Archive>
void serialize(Archive& a, cryptonote::txout_to_scripthash& x, const unsigned int version) {
  refuse_newer<cryptonote::txout_to_scripthash, Archive>(version);
  a& x.hash;
}
template <class Archive>
void serialize(Archive& a, cryptonote::txout_to_key& x, const unsigned int version) {
  refuse_newer<cryptonote::txout_to_key, Archive>(version);
  a& x.key;
}
template <class Archive>
void serialize(Archive& a, cryptonote::txout_to_tagged_key& x, const unsigned int version) {
  refuse_newer<cryptonote::txout_to_tagged_key, Archive>(version);
  a& x.key;
  a& x.view_tag;
}
template <class Archive>
void serialize(Archive& a, cryptonote::txout_to_stake& x, const unsigned int version) {
  refuse_newer<cryptonote::txout_to_stake, Archive>(version);
  a& x.key;
  a& x.view_tag;
  a& x.principal;
  a& x.term_days;
}
template <class Archive>
void serialize(Archive& a, cryptonote::txin_gen& x, const unsigned int version) {
  refuse_newer<cryptonote::txin_gen, Archive>(version);
  a& x.height;
}
template <class Archive>
void serialize(Archive& a, cryptonote::txin_to_script& x, const unsigned int version) {
  refuse_newer<cryptonote::txin_to_script, Archive>(version);
  a& x.prev;
  a& x.prevout;
  a& x.sigset;
}
template <class Archive>
void serialize(Archive& a, cryptonote::txin_to_scripthash& x, const unsigned int version) {
  refuse_newer<cryptonote::txin_to_scripthash, Archive>(version);
  a& x.prev;
  a& x.prevout;
  a& x.script;
  a& x.sigset;
}
template <class Archive>
void serialize(Archive& a, cryptonote::txin_to_key& x, const unsigned int version) {
  refuse_newer<cryptonote::txin_to_key, Archive>(version);
  a& x.amount;
  a& x.key_offsets;
  a& x.k_image;
}
template <class Archive>
void serialize(Archive& a, cryptonote::txin_from_stake& x, const unsigned int version) {
  refuse_newer<cryptonote::txin_from_stake, Archive>(version);
  a& x.transaction_id;
  a& x.output_index;
  a& x.authorization;
}
template <class Archive>
void serialize(Archive& a, cryptonote::tx_out& x, const unsigned int version) {
  refuse_newer<cryptonote::tx_out, Archive>(version);
  a& x.amount;
  a& x.target;
}

template <class Archive>
void serialize(Archive& a, rct::ecdhTuple& x, const unsigned int version) {
  refuse_newer<rct::ecdhTuple, Archive>(version);
  a& x.mask;
  a& x.amount;
}
template <class Archive>
void serialize(Archive& a, rct::boroSig& x, const unsigned int version) {
  refuse_newer<rct::boroSig, Archive>(version);
  a& x.s0;
  a& x.s1;
  a& x.ee;
}
template <class Archive>
void serialize(Archive& a, rct::rangeSig& x, const unsigned int version) {
  refuse_newer<rct::rangeSig, Archive>(version);
  a& x.asig;
  a& x.Ci;
}
template <class Archive>
void serialize(Archive& a, rct::mgSig& x, const unsigned int version) {
  refuse_newer<rct::mgSig, Archive>(version);
  a& x.ss;
  a& x.cc;
}
template <class Archive>
void serialize(Archive& a, rct::clsag& x, const unsigned int version) {
  refuse_newer<rct::clsag, Archive>(version);
  a& x.s;
  a& x.c1;
  a& x.D;
}
template <class Archive>
void serialize(Archive& a, rct::Bulletproof& x, const unsigned int version) {
  refuse_newer<rct::Bulletproof, Archive>(version);
  a& x.V;
  a& x.A;
  a& x.S;
  a& x.T1;
  a& x.T2;
  a& x.taux;
  a& x.mu;
  a& x.L;
  a& x.R;
  a& x.a;
  a& x.b;
  a& x.t;
}
template <class Archive>
void serialize(Archive& a, rct::BulletproofPlus& x, const unsigned int version) {
  refuse_newer<rct::BulletproofPlus, Archive>(version);
  a& x.V;
  a& x.A;
  a& x.A1;
  a& x.B;
  a& x.r1;
  a& x.s1;
  a& x.d1;
  a& x.L;
  a& x.R;
}

// The commitments travel as plain keys; each output pair gets the identity as its destination.
template <class Archive>
void serialize(Archive& a, rct::rctSigBase& x, const unsigned int version) {
  refuse_newer<rct::rctSigBase, Archive>(version);
  a& x.type;
  if (x.type == rct::RCTSigNull) return;
  if (x.type > rct::RCTSigBulletproofPlus)
    boost::serialization::throw_exception(::serialization::unsupported_rct_type());
  if (x.type == rct::RCTSigSimple) a& x.pseudoOuts;
  a& x.ecdhInfo;
  rct::keyV commitments;
  if constexpr (Archive::is_saving::value)
    for (const rct::ctkey& k : x.outPk) commitments.push_back(k.mask);
  a& commitments;
  if constexpr (Archive::is_loading::value) {
    x.outPk.resize(commitments.size());
    for (std::size_t i = 0; i < commitments.size(); ++i) {
      std::memset(x.outPk[i].dest.bytes, 0, sizeof(x.outPk[i].dest.bytes));
      x.outPk[i].dest.bytes[0] = 1;
      x.outPk[i].mask = commitments[i];
    }
  }
  a& x.txnFee;
}

// Version 1 added the CLSAGs, version 2 the Bulletproof+ proofs.
template <class Archive>
void serialize(Archive& a, rct::rctSigPrunable& x, const unsigned int version) {
  refuse_newer<rct::rctSigPrunable, Archive>(version);
  a& x.rangeSigs;
  if (x.rangeSigs.empty()) {
    a& x.bulletproofs;
    if (version >= 2) a& x.bulletproofs_plus;
  }
  a& x.MGs;
  if (version >= 1) a& x.CLSAGs;
  if (x.rangeSigs.empty()) a& x.pseudoOuts;
}

template <class Archive>
void serialize(Archive& a, cryptonote::transaction& x, const unsigned int version) {
  refuse_newer<cryptonote::transaction, Archive>(version);
  a& x.version;
  a& x.unlock_time;
  if (x.version == 3)
    a& x.staking_fee;
  else if constexpr (Archive::is_loading::value)
    x.staking_fee = 0;
  a& x.vin;
  a& x.vout;
  a& x.extra;
  if (x.version == 1) {
    a& x.signatures;
  } else {
    a& static_cast<rct::rctSigBase&>(x.rct_signatures);
    if (x.rct_signatures.type != rct::RCTSigNull) a& x.rct_signatures.p;
  }
}

template <class Archive>
void serialize(Archive& a, cryptonote::block& x, const unsigned int version) {
  refuse_newer<cryptonote::block, Archive>(version);
  a& x.major_version;
  a& x.minor_version;
  a& x.timestamp;
  a& x.prev_id;
  a& x.nonce;
  a& x.miner_tx;
  a& x.tx_hashes;
}

}  // namespace serialization
}  // namespace boost
