#pragma once
// Indented JSON text of transactions and blocks, for people and RPC clients. Nothing reads it back.

#include <string>

#include "cryptonote_basic/cryptonote_basic.h"
#include "serialization/json_archive.h"

namespace cryptonote {

// A transaction seen without its prunable data: its JSON text holds the prefix and the RingCT base.
struct pruned_transaction {
  explicit pruned_transaction(transaction& t) : tx(t) {}
  transaction& tx;
};

// The text of the object, or "" (and an error line in "net.http") when the object cannot be written:
// a count that does not match, a version or RingCT type out of range, proofs that miss outputs.
template <typename T>
std::string obj_to_json_str(T& obj);

extern template std::string obj_to_json_str<transaction>(transaction&);
extern template std::string obj_to_json_str<pruned_transaction>(pruned_transaction&);
extern template std::string obj_to_json_str<block>(block&);

// The JSON objects themselves, for writers that embed them (found by argument lookup).
bool do_serialize(json_archive<true>& ar, transaction& tx);
bool do_serialize(json_archive<true>& ar, pruned_transaction& tx);
bool do_serialize(json_archive<true>& ar, block& b);

}  // namespace cryptonote
