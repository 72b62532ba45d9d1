/*
 * Builds sample transactions, blocks and pool events, runs them through the node's own JSON
 * writers, and reads the keys and value types back from the text. `publisher_payloads` and
 * `text_forms` produce the texts; `collect_keys` parses one and merges its keys into a list the
 * caller passes again for the next. Samples matter because an empty array reveals nothing about
 * its elements. `every_kind` therefore crowds all kinds into one transaction for the publisher's
 * writers, while `text_samples` spreads them over consistent ones.
 */
#include "rpc/doc/json_forms.h"

#include <rapidjson/document.h>

#include <boost/mpl/for_each.hpp>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/json_text.h"
#include "cryptonote_core/tx_pool_records.h"
#include "cryptonote_core/txpool_event.h"
#include "rpc/zmq_pub.h"
#include "tesso/byte_stream.h"

namespace rpc_reference {
namespace {

using namespace cryptonote;

// Recurses into the first element alone, so elements are taken to be alike. [[1]] has the inner
// type "array of numbers" and becomes "array of arrays of numbers"; [[]] becomes "array of
// arrays". `Empty` and `v[0]` are valid here because the tests above leave nothing but an array.
std::string type_of(const rapidjson::Value& v) {
  if (v.IsObject()) return "object";
  if (v.IsString()) return "string";
  if (v.IsBool()) return "bool";
  if (v.IsNumber()) return "number";
  if (v.IsNull()) return "null";
  if (v.Empty()) return "array";
  std::string inner = type_of(v[0]);
  if (inner.rfind("array", 0) == 0) return "array of " + inner.replace(0, 5, "arrays");
  return "array of " + inner + "s";
}

// The -1 for an absent path lets `walk` turn the result into an insert position by adding one.
std::ptrdiff_t index_of(const std::vector<json_key>& keys, const std::string& path) {
  const auto it = std::find_if(keys.begin(), keys.end(), [&](const json_key& k) { return k.path == path; });
  return it == keys.end() ? -1 : it - keys.begin();
}

// "a.b" and "a[]" are inside "a"; "ab" and "a" itself are not. The size test also keeps the look
// at the next character in range. An empty owner stands for the root and contains all paths.
bool inside(const std::string& path, const std::string& owner) {
  return owner.empty() || (path.size() > owner.size() && path.compare(0, owner.size(), owner) == 0 &&
                           (path[owner.size()] == '.' || path[owner.size()] == '['));
}

// A key another sample adds goes after the key before it (its previous
// sibling, or its owner for the first) and everything inside that, so the
// list keeps the order of the writers.
void walk(const rapidjson::Value& v, const std::string& path, std::vector<json_key>& keys) {
  if (v.IsArray()) {
    // Elements share one path, so keys that occur in just some of them merge into a single set.
    for (const auto& element : v.GetArray()) walk(element, path + "[]", keys);
    return;
  }
  if (!v.IsObject()) return;
  // The list holds "inputs" but not "inputs[]", so the trailing "[]" pairs must go before the
  // owner can be found.
  std::string before = path;
  while (!before.empty() && before.back() == ']') before.resize(before.size() - 2);
  for (const auto& member : v.GetObject()) {
    const std::string name(member.name.GetString(), member.name.GetStringLength());
    const std::string key = path.empty() ? name : path + "." + name;
    // A key already listed keeps the place and type its first sample gave it.
    if (index_of(keys, key) < 0) {
      std::ptrdiff_t at = before.empty() ? -1 : index_of(keys, before);
      const std::size_t end = keys.size();
      std::size_t pos = static_cast<std::size_t>(at + 1);
      while (pos < end && inside(keys[pos].path, before)) ++pos;
      // With a, a.x, c listed, a new b after a starts at position 1, skips a.x and lands at 2: a,
      // a.x, b, c. At the root `before` is empty, so a new first key goes to the end of the list.
      keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(pos), {key, type_of(member.value)});
    }
    // Moves on for known keys too, so a later new key lands behind its real neighbour. The descent
    // follows the insertion because children look their owner up in the list.
    before = key;
    walk(member.value, key, keys);
  }
}

rct::key some_key(int n) {
  rct::key k;
  std::memset(k.bytes, n, sizeof k.bytes);
  return k;
}

crypto::hash some_hash(int n) {
  crypto::hash h;
  std::memset(h.data, n, sizeof h.data);
  return h;
}

// A member in every list an input or an output holds.
void fill(txin_to_key& in) { in.key_offsets = {1}; }
void fill(txin_to_script& in) { in.sigset = {1}; }
void fill(txin_to_scripthash& in) {
  in.sigset = {1};
  in.script.keys.resize(1);
  in.script.script = {1};
}
void fill(txout_to_script& out) {
  out.keys.resize(1);
  out.script = {1};
}
// Takes the kinds without lists; the exact overloads above win for theirs. A new overload must
// stand before the functors below, or their calls would not find it and would pick this one.
template <class T>
void fill(T&) {}

// `for_each` passes a value-initialised object of each alternative, so a new input kind is sampled
// without a change here. The functor is copied, hence the reference to the transaction.
struct add_inputs {
  transaction& tx;
  template <class T>
  void operator()(T in) const {
    fill(in);
    tx.vin.push_back(in);
  }
};
struct add_outputs {
  transaction& tx;
  template <class T>
  void operator()(T target) const {
    fill(target);
    tx.vout.push_back(tx_out{1, target});
  }
};

// One entry in V fits the single output of the RingCT transactions in `text_samples`; L and R must
// stay equally long.
rct::Bulletproof some_bulletproof() {
  rct::Bulletproof p;
  p.V = {some_key(1)};
  p.L = rct::keyV(6, some_key(2));
  p.R = rct::keyV(6, some_key(3));
  return p;
}

rct::BulletproofPlus some_bulletproof_plus() {
  rct::BulletproofPlus p;
  p.V = {some_key(1)};
  p.L = rct::keyV(6, some_key(2));
  p.R = rct::keyV(6, some_key(3));
  return p;
}

// Every input and output kind and every RingCT list, as the ZMQ form writes them.
transaction every_kind() {
  // Holds several proof kinds at once, which no real transaction does, so it suits only writers
  // that do not check consistency.
  transaction tx;
  tx.version = 3;
  tx.unlock_time = 0;
  tx.staking_fee = 1;
  boost::mpl::for_each<txin_variant::types>(add_inputs{tx});
  boost::mpl::for_each<txout_target_variant::types>(add_outputs{tx});
  tx.extra = {1, 2};
  tx.signatures = {{crypto::signature{}}};
  rct::rctSig& rv = tx.rct_signatures;
  rv.type = rct::RCTSigBulletproofPlus;
  rv.txnFee = 1;
  rv.ecdhInfo = {rct::ecdhTuple{}};
  rv.outPk = {rct::ctkey{}};
  rv.p.rangeSigs = {rct::rangeSig{}};
  rv.p.bulletproofs = {some_bulletproof()};
  rv.p.bulletproofs_plus = {some_bulletproof_plus()};
  rv.p.MGs = {rct::mgSig{rct::keyM{{some_key(4)}}, some_key(5), {}}};
  rv.p.CLSAGs = {rct::clsag{}};
  rv.p.CLSAGs[0].s = {some_key(6)};
  rv.p.pseudoOuts = {some_key(7)};
  return tx;
}

// A coinbase of the kind every block holds.
transaction coinbase() {
  transaction tx;
  tx.version = 2;
  tx.unlock_time = 60;
  tx.vin.push_back(txin_gen{1});
  tx.vout.push_back(tx_out{1, txout_to_tagged_key{}});
  tx.extra = {1};
  return tx;
}

// A version 1 transaction with every input and output kind, and a
// transaction of each RingCT type with one input and one output, as the
// text form needs them to be consistent.
std::vector<transaction> text_samples() {
  std::vector<transaction> out;
  transaction v1;
  v1.version = 1;
  v1.unlock_time = 0;
  boost::mpl::for_each<txin_variant::types>(add_inputs{v1});
  boost::mpl::for_each<txout_target_variant::types>(add_outputs{v1});
  v1.extra = {1};
  // The number of signatures depends on the input's kind, so each row is sized from its own input.
  for (const txin_variant& in : v1.vin)
    v1.signatures.emplace_back(transaction::get_signature_size(in), crypto::signature{});
  out.push_back(v1);
  out.push_back(coinbase());
  // Relies on the type values being consecutive; a type added after the last is not sampled until
  // this bound moves.
  for (std::uint8_t type = rct::RCTSigFull; type <= rct::RCTSigBulletproofPlus; ++type) {
    transaction tx;
    tx.version = type == rct::RCTSigBulletproofPlus ? 3 : 2;
    tx.unlock_time = 0;
    tx.vin.push_back(txin_to_key{0, {1}, crypto::key_image{}});
    tx.vout.push_back(tx_out{0, txout_to_tagged_key{}});
    tx.extra = {1};
    rct::rctSig& rv = tx.rct_signatures;
    rv.type = type;
    rv.txnFee = 1;
    // The simple type keeps `pseudoOuts` in the base part, the types from RCTSigBulletproof on in
    // `p`, and the full type has none.
    if (type == rct::RCTSigSimple) rv.pseudoOuts = {some_key(1)};
    rv.ecdhInfo = {rct::ecdhTuple{}};
    rv.outPk = {rct::ctkey{}};
    if (type <= rct::RCTSigSimple) rv.p.rangeSigs = {rct::rangeSig{}};
    if (type >= rct::RCTSigBulletproof && type <= rct::RCTSigCLSAG) rv.p.bulletproofs = {some_bulletproof()};
    if (type == rct::RCTSigBulletproofPlus) rv.p.bulletproofs_plus = {some_bulletproof_plus()};
    // A ring of one: rows of the ring size, each of two keys (the input count and one for the full type).
    if (type <= rct::RCTSigBulletproof2) rv.p.MGs = {rct::mgSig{rct::keyM{rct::keyV(2, some_key(2))}, some_key(3), {}}};
    // The ranges overlap on purpose: RCTSigCLSAG gets `bulletproofs`, `CLSAGs` and `p.pseudoOuts`,
    // but no `MGs`.
    if (type >= rct::RCTSigCLSAG) {
      rv.p.CLSAGs = {rct::clsag{}};
      rv.p.CLSAGs[0].s = {some_key(4)};
    }
    if (type >= rct::RCTSigBulletproof) rv.p.pseudoOuts = {some_key(5)};
    out.push_back(tx);
  }
  return out;
}

block some_block(const transaction& miner_tx) {
  block b;
  b.major_version = 1;
  b.minor_version = 1;
  b.timestamp = 1;
  b.prev_id = some_hash(1);
  b.nonce = 1;
  b.miner_tx = miner_tx;
  b.tx_hashes = {some_hash(2)};
  return b;
}

std::string text(const tesso::byte_stream& buf) {
  return std::string(reinterpret_cast<const char*>(buf.data()), buf.size());
}

}  // namespace

// `keys` may already hold the keys of earlier texts. A parse failure throws before the list is
// touched.
void collect_keys(const std::string& json, std::vector<json_key>& keys) {
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  if (doc.HasParseError()) throw std::runtime_error("a writer made no JSON: " + json.substr(0, 80));
  walk(doc, "", keys);
}

std::vector<std::string> publisher_payloads(const std::string& writer) {
  const std::vector<block> blocks = {some_block(every_kind())};
  // Spans do not own their elements, so `blocks` and `event` must live until the writer returns.
  const tesso::span<const block> chain(blocks.data(), blocks.size());
  txpool_event event;
  event.tx = every_kind();
  event.id = some_hash(3);
  event.blob_size = 1;
  event.weight = 1;
  event.broadcast = true;
  const tesso::span<const txpool_event> events(&event, 1);
  tesso::byte_stream buf;
  if (writer == "json_full_chain")
    listener::json_full_chain(buf, 1, chain);
  else if (writer == "json_minimal_chain")
    listener::json_minimal_chain(buf, 1, chain);
  else if (writer == "json_full_txpool")
    listener::json_full_txpool(buf, events);
  else if (writer == "json_minimal_txpool")
    listener::json_minimal_txpool(buf, events);
  else if (writer == "json_miner_data")
    listener::json_miner_data(buf, 1, 1, some_hash(4), some_hash(5), 1, 1, 1, {tx_block_template_backlog_entry{}});
  else
    return {};
  // One text per known writer, so an empty vector can only mean an unknown name.
  return {text(buf)};
}

std::vector<std::string> text_forms(const std::string& form) {
  std::vector<std::string> out;
  if (form == "transaction") {
    for (transaction& tx : text_samples()) out.push_back(obj_to_json_str(tx));
  } else if (form == "block") {
    // Each sample serves as the miner transaction of a block, so the block form shows the keys of
    // all of them under that transaction.
    for (const transaction& tx : text_samples()) {
      block b = some_block(tx);
      out.push_back(obj_to_json_str(b));
    }
  }
  // An empty text is how a failed write shows. Throwing keeps its keys from silently missing in
  // the list; an unknown form has no texts and passes through as an empty vector.
  for (const std::string& json : out)
    if (json.empty()) throw std::runtime_error("a sample of the " + form + " text form could not be written");
  return out;
}

}  // namespace rpc_reference
