#include "cryptonote_basic/json_text.h"

#include <sstream>

#include "tesso/misc_log_ex.h"
#include "ringct/rctSerialization.h"

namespace {

using cryptonote::transaction;

// Version 1: one string per input holding all its ring signatures back to back.
bool signatures_json(json_archive<true>& ar, transaction& tx) {
  ar.tag("signatures");
  ar.begin_array();
  if (!tx.signatures.empty() && tx.signatures.size() != tx.vin.size()) return false;
  if (!tx.pruned) {
    bool written = false;
    for (std::size_t i = 0; i < tx.vin.size(); ++i) {
      const std::size_t n = transaction::get_signature_size(tx.vin[i]);
      if (tx.signatures.empty()) {
        if (n != 0) return false;
        continue;
      }
      if (tx.signatures[i].size() != n) return false;
      // An input without signatures writes nothing, not even a separator, so that the array
      // stays JSON when such inputs stand beside others.
      if (n == 0) continue;
      if (written) ar.next_element();
      written = true;
      ar.stream() << '"';
      for (crypto::signature& s : tx.signatures[i]) ar.serialize_blob(&s, sizeof s, "");
      ar.stream() << '"';
      if (!ar.good()) return false;
    }
  }
  ar.end_array();
  return ar.good();
}

// Versions 2 and 3: the RingCT base, and the prunable section when it is wanted and held.
bool rct_json(json_archive<true>& ar, transaction& tx, bool prunable) {
  rct::rctSig& rv = tx.rct_signatures;
  ar.tag("rct_signatures");
  ar.begin_object();
  if (tx.vin.empty()) {
    // Without inputs there are no RingCT sections to write; the type alone keeps the text JSON.
    ar.tag("type");
    ar.write_number(rv.type);
    ar.end_object();
    return ar.good();
  }
  if (!rct::serialize_rctsig_base(ar, rv, tx.vin.size(), tx.vout.size()) || !ar.good()) return false;
  ar.end_object();
  if (!prunable || tx.pruned || rv.type == rct::RCTSigNull) return ar.good();
  ar.tag("rctsig_prunable");
  ar.begin_object();
  if (!rct::serialize_rctsig_prunable(ar, rv.p, rv.type, tx.vin.size(), tx.vout.size(), cryptonote::get_mixin(tx)) ||
      !ar.good())
    return false;
  ar.end_object();
  return ar.good();
}

bool transaction_json(json_archive<true>& ar, transaction& tx, bool prunable) {
  ar.begin_object();
  if (!tx.member_do_serialize(ar) || !ar.good()) return false;
  if (tx.version == 1) {
    // The pruned view stops at the prefix.
    if (prunable && !signatures_json(ar, tx)) return false;
  } else if (!rct_json(ar, tx, prunable)) {
    return false;
  }
  ar.end_object();
  return ar.good();
}

}  // namespace

namespace cryptonote {

bool do_serialize(json_archive<true>& ar, cryptonote::transaction& tx) { return transaction_json(ar, tx, true); }

bool do_serialize(json_archive<true>& ar, cryptonote::pruned_transaction& tx) {
  return transaction_json(ar, tx.tx, false);
}

bool do_serialize(json_archive<true>& ar, cryptonote::block& b) {
  ar.begin_object();
  if (!b.member_do_serialize(ar) || !ar.good()) return false;
  ar.tag("miner_tx");
  if (!do_serialize(ar, b.miner_tx)) return false;
  ar.tag("tx_hashes");
  if (!do_serialize(ar, b.tx_hashes) || !ar.good()) return false;
  if (b.tx_hashes.size() > cryptonote::CRYPTONOTE_MAX_TX_PER_BLOCK) return false;
  ar.end_object();
  return ar.good();
}

template <typename T>
std::string obj_to_json_str(T& obj) {
  std::ostringstream s;
  json_archive<true> ar(s, true);
  bool ok = false;
  try {
    ok = do_serialize(ar, obj) && ar.good();
  } catch (const std::exception&) {
    ok = false;  // memory exhaustion inside the stream; reported like any failed write
  }
  if (!ok) {
    MCERROR("net.http", "obj_to_json_str failed: serialization::serialize returned false");
    return std::string();
  }
  return s.str();
}

template std::string obj_to_json_str<transaction>(transaction&);
template std::string obj_to_json_str<pruned_transaction>(pruned_transaction&);
template std::string obj_to_json_str<block>(block&);

}  // namespace cryptonote
