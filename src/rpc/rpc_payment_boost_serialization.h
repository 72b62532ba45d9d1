#pragma once
// The older form of the payments file: a portable binary archive of the ledger, read at start-up and
// never written by the node. The bodies are written for any archive so that tests can make such
// files. Heavy: include it only where that file is read.

#include <boost/serialization/map.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "cryptonote_basic/cryptonote_boost_serialization.h"
#include "rpc/rpc_payment.h"

namespace cryptonote {

// What the older file holds of the ledger, in its order.
struct rpc_payment_older_form {
  rpc_payment::client_table clients;
  std::map<std::uint64_t, std::uint64_t> hashrate;
  std::uint64_t credits_total = 0;
  std::uint64_t credits_used = 0;
  std::uint64_t nonces_good = 0;
  std::uint64_t nonces_stale = 0;
  std::uint64_t nonces_bad = 0;
  std::uint64_t nonces_dupe = 0;
};

}  // namespace cryptonote

namespace boost {
namespace serialization {

template <class Archive>
void save(Archive& a, const std::unordered_set<std::uint64_t>& s, const unsigned int /*version*/) {
  const std::uint64_t count = s.size();
  a << count;
  for (std::uint64_t v : s) a << v;
}
template <class Archive>
void load(Archive& a, std::unordered_set<std::uint64_t>& s, const unsigned int version) {
  refuse_newer<std::unordered_set<std::uint64_t>, Archive>(version);
  std::uint64_t count = 0;
  a >> count;
  a.check_count(count);
  s.clear();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t v = 0;
    a >> v;
    s.insert(v);
  }
}
template <class Archive>
void serialize(Archive& a, std::unordered_set<std::uint64_t>& s, const unsigned int version) {
  split_free(a, s, version);
}

template <class Archive>
void save(Archive& a, const cryptonote::rpc_payment::client_table& t, const unsigned int /*version*/) {
  const std::uint64_t count = t.size();
  a << count;
  for (const auto& e : t) a << e.first << e.second;
}
template <class Archive>
void load(Archive& a, cryptonote::rpc_payment::client_table& t, const unsigned int version) {
  refuse_newer<cryptonote::rpc_payment::client_table, Archive>(version);
  std::uint64_t count = 0;
  a >> count;
  a.check_count(count);
  t.clear();
  for (std::uint64_t i = 0; i < count; ++i) {
    crypto::public_key key;
    cryptonote::rpc_payment::client_info info;
    a >> key >> info;
    t.emplace(key, std::move(info));
  }
}
template <class Archive>
void serialize(Archive& a, cryptonote::rpc_payment::client_table& t, const unsigned int version) {
  split_free(a, t, version);
}

template <class Archive>
void serialize(Archive& a, cryptonote::rpc_payment::client_info& x, const unsigned int version) {
  refuse_newer<cryptonote::rpc_payment::client_info, Archive>(version);
  a& x.block;
  a& x.previous_block;
  a& x.hashing_blob;
  a& x.previous_hashing_blob;
  a& x.seed_height;
  a& x.previous_seed_height;
  a& x.seed_hash;
  a& x.previous_seed_hash;
  a& x.cookie;
  a& x.top;
  a& x.previous_top;
  a& x.credits;
  a& x.payments;
  a& x.previous_payments;
  a& x.update_time;
  a& x.last_request_timestamp;
  a& x.block_template_update_time;
  a& x.credits_total;
  a& x.credits_used;
  a& x.nonces_good;
  a& x.nonces_stale;
  a& x.nonces_bad;
  a& x.nonces_dupe;
}

template <class Archive>
void serialize(Archive& a, cryptonote::rpc_payment_older_form& x, const unsigned int version) {
  refuse_newer<cryptonote::rpc_payment_older_form, Archive>(version);
  a& x.clients;
  a& x.hashrate;
  a& x.credits_total;
  a& x.credits_used;
  a& x.nonces_good;
  a& x.nonces_stale;
  a& x.nonces_bad;
  a& x.nonces_dupe;
}

}  // namespace serialization
}  // namespace boost
