// The wallet side of the end-to-end tests: one fixed account, built with the
// tests and never installed.
//   test_wallet address            the account's standard main-network address
//   test_wallet spend < job.json   a signed transaction spending one coinbase output
//   test_wallet coinbase HEIGHT    a coinbase paying the account, with its output key and commitment
//   test_wallet rpc-clients NOW_US COUNT
//                                  COUNT paid-access client ids, each of a key of its own, signed at NOW_US
//   test_wallet proof-hash LANE TIME NONCE EXTRA_NONCE TARGET PARENT COMMITMENT SEED
//                                  the node's own lane proof hash, to check an outside miner against
#include <cstdint>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tesso/hex.h"
#include "tesso/span.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "crypto/crypto.h"
#include "cryptonote_basic/account.h"
#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/tx_construction.h"
#include "cryptonote_core/zeld_htp.h"
#include "cryptonote_core/zeld_htp_detail.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs.h"
#include "rpc/rpc_payment_signature.h"

namespace {

struct decoy {
  std::uint64_t index = 0;
  std::string key;
  std::string mask;
  KV_FIELDS(decoy, KV(index), KV(key), KV(mask))
};

// What `spend` reads: the coinbase and which of its outputs to spend, its
// ring of decoys from the node, and where to send it.
struct spend_request {
  std::string tx;
  std::uint64_t output_index = 0;
  std::uint64_t global_index = 0;
  std::string real_mask;  // the spent output's commitment as the node lists it
  std::vector<decoy> decoys;
  std::string destination;
  std::uint64_t fee_per_byte = 0;
  std::uint64_t quantization_mask = 1;
  KV_FIELDS(spend_request, KV(tx), KV(output_index), KV(global_index), KV(real_mask), KV(decoys), KV(destination),
            KV(fee_per_byte), KV_OPT(quantization_mask, 1))
};

struct spend_response {
  std::string tx_blob;
  std::string tx_hash;
  std::string key_image;
  std::uint64_t fee = 0;
  KV_FIELDS(spend_response, KV(tx_blob), KV(tx_hash), KV(key_image), KV(fee))
};

struct coinbase_response {
  std::string tx;
  std::string key;
  std::string mask;
  KV_FIELDS(coinbase_response, KV(tx), KV(key), KV(mask))
};

int fail(const std::string& why) {
  std::cerr << "test_wallet: " << why << std::endl;
  return 1;
}

template <typename T>
bool from_hex(const std::string& text, T& out) {
  return text.size() == 2 * sizeof(T) &&
         tesso::from_hex::to_buffer({reinterpret_cast<std::uint8_t*>(&out), sizeof(T)}, text);
}

template <typename T>
std::string hex_of(const T& v) {
  return tesso::to_hex::string(tesso::as_byte_span(v));
}

cryptonote::account_base fixed_account() {
  // Any fixed 32 bytes; generate() reduces them to a scalar.
  crypto::secret_key seed;
  for (std::size_t i = 0; i < sizeof seed; ++i)
    reinterpret_cast<unsigned char*>(&seed)[i] = static_cast<unsigned char>(i + 1);
  cryptonote::account_base account;
  account.generate(seed, true);
  account.set_device(hw::get_device("default"));
  return account;
}

bool output_key(const cryptonote::tx_out& out, crypto::public_key& key) {
  if (const auto* tagged = boost::get<cryptonote::txout_to_tagged_key>(&out.target)) {
    key = tagged->key;
    return true;
  }
  if (const auto* plain = boost::get<cryptonote::txout_to_key>(&out.target)) {
    key = plain->key;
    return true;
  }
  return false;
}

bool build(const cryptonote::account_base& account, const cryptonote::tx_source_entry& source,
           const cryptonote::account_public_address& to, std::uint64_t fee, cryptonote::transaction& tx) {
  const cryptonote::account_keys& keys = account.get_keys();
  cryptonote::subaddress_table subaddresses;
  subaddresses[keys.account_address.spend_public_key] = {0, 0};
  if (source.amount <= fee) return false;
  const std::uint64_t paid = (source.amount - fee) / 2;
  std::vector<cryptonote::tx_destination_entry> dsts = {
      cryptonote::tx_destination_entry(paid, to, false),
      cryptonote::tx_destination_entry(source.amount - fee - paid, keys.account_address, false)};
  std::vector<cryptonote::tx_source_entry> sources = {source};
  crypto::secret_key tx_key;
  std::vector<crypto::secret_key> additional;
  tx = cryptonote::transaction();
  return cryptonote::construct_tx_and_get_tx_key(keys, subaddresses, sources, dsts, keys.account_address, {}, tx,
                                                 tx_key, additional, true, {rct::RangeProofKindPadded, 4}, true);
}

int spend() {
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  spend_request req;
  if (!tesso::serialization::load_t_from_json(req, input)) return fail("input is not a spend request");

  std::string blob;
  cryptonote::transaction coinbase;
  if (!tesso::from_hex::to_string(blob, req.tx) || !cryptonote::parse_and_validate_tx_from_blob(blob, coinbase))
    return fail("the coinbase does not parse");
  if (req.output_index >= coinbase.vout.size()) return fail("no such output in the coinbase");
  cryptonote::address_parse_info to;
  if (!cryptonote::get_account_address_from_str(to, cryptonote::MAINNET, req.destination))
    return fail("bad destination address");

  const cryptonote::tx_out& out = coinbase.vout[req.output_index];
  crypto::public_key real_key;
  if (!output_key(out, real_key)) return fail("the output is not to a key");

  cryptonote::tx_source_entry source;
  source.amount = out.amount;
  source.rct = true;
  source.mask = rct::identity();  // a coinbase commitment has mask 1
  source.source_tx_pub_key = cryptonote::get_tx_pub_key_from_extra(coinbase);
  source.real_output_in_tx_index = req.output_index;
  rct::ctkey real{};
  std::memcpy(real.dest.bytes, &real_key, 32);
  real.mask = rct::zeroCommit(out.amount);
  rct::key listed;
  if (!from_hex(req.real_mask, listed) || !(listed == real.mask))
    return fail("the node lists another commitment for the spent output than its clear amount gives");
  bool placed = false;
  for (const decoy& d : req.decoys) {
    if (d.index == req.global_index) return fail("a decoy is the spent output");
    if (!placed && d.index > req.global_index) {
      source.real_output = source.outputs.size();
      source.outputs.push_back({req.global_index, real});
      placed = true;
    }
    rct::ctkey member;
    if (!from_hex(d.key, member.dest) || !from_hex(d.mask, member.mask)) return fail("bad decoy key or mask");
    if (!source.outputs.empty() && source.outputs.back().first >= d.index)
      return fail("decoys must ascend by global index");
    source.outputs.push_back({d.index, member});
  }
  if (!placed) {
    source.real_output = source.outputs.size();
    source.outputs.push_back({req.global_index, real});
  }

  const cryptonote::account_base account = fixed_account();
  cryptonote::transaction tx;
  // The fee covers the weight of the signed transaction, which a first build measures.
  if (!build(account, source, to.address, 0, tx)) return fail("transaction construction failed");
  const std::uint64_t mask = req.quantization_mask ? req.quantization_mask : 1;
  std::uint64_t fee = req.fee_per_byte * (cryptonote::get_transaction_weight(tx) + 64);
  fee = (fee + mask - 1) / mask * mask;
  if (!build(account, source, to.address, fee, tx)) return fail("transaction construction with fee failed");

  // What the node will check, checked here first so that a refusal points at the node.
  if (tx.rct_signatures.type != rct::RCTSigBulletproofPlus || !rct::verRctSemanticsSimple(tx.rct_signatures) ||
      !rct::verRctNonSemanticsSimple(tx.rct_signatures))
    return fail("the signed transaction does not verify");

  spend_response res;
  const std::string tx_blob = cryptonote::tx_to_blob(tx);
  res.tx_blob = tesso::to_hex::string(tesso::strspan(tx_blob));
  res.tx_hash = hex_of(cryptonote::get_transaction_hash(tx));
  res.key_image = hex_of(boost::get<cryptonote::txin_to_key>(tx.vin.at(0)).k_image);
  res.fee = fee;
  std::string json;
  if (!tesso::serialization::store_t_to_json(res, json, 0, false)) return fail("cannot write the answer");
  std::cout << json << std::endl;
  return 0;
}

// The coinbase a member at `height` would carry, for checking `spend` without a node.
int coinbase(const std::string& height_text) {
  std::uint64_t height = 0;
  try {
    height = std::stoull(height_text);
  } catch (const std::exception&) {
    return fail("bad height");
  }
  cryptonote::transaction tx;
  const cryptonote::account_base account = fixed_account();
  if (!cryptonote::construct_miner_tx(height, 0, 0, 0, 0, account.get_keys().account_address, tx, {}, 1, 16, nullptr,
                                      nullptr, cryptonote::zeld_htp::subsidy(height)))
    return fail("coinbase construction failed");
  crypto::public_key key;
  if (tx.vout.size() != 1 || !output_key(tx.vout[0], key)) return fail("the coinbase has not one output to a key");
  coinbase_response res;
  const std::string blob = cryptonote::tx_to_blob(tx);
  res.tx = tesso::to_hex::string(tesso::strspan(blob));
  res.key = hex_of(key);
  res.mask = hex_of(rct::zeroCommit(tx.vout[0].amount));
  std::string json;
  if (!tesso::serialization::store_t_to_json(res, json, 0, false)) return fail("cannot write the answer");
  std::cout << json << std::endl;
  return 0;
}

// Numbers in decimal, the target in hexadecimal, the three hashes as 64 hex digits.
int proof_hash(char** argv) {
  namespace htp = cryptonote::zeld_htp::detail;
  htp::Proof proof;
  crypto::hash parent, commitment, seed;
  try {
    const unsigned long lane = std::stoul(argv[0]);
    proof.proof_timestamp = std::stoull(argv[1]);
    proof.nonce = static_cast<std::uint32_t>(std::stoul(argv[2]));
    proof.extra_nonce = std::stoull(argv[3]);
    const htp::uint512_t target(std::string("0x") + argv[4]);
    if (lane > 2 || !from_hex(argv[5], parent) || !from_hex(argv[6], commitment) || !from_hex(argv[7], seed))
      return fail("bad lane or hash");
    std::cout << hex_of(htp::proof_hash(static_cast<std::uint32_t>(lane), proof, target, parent, commitment, seed))
              << std::endl;
  } catch (const std::exception& e) {
    return fail(std::string("bad number: ") + e.what());
  }
  return 0;
}

// The node's clock may be moved on: the time of the signatures is the caller's. Client i signs with a key of
// its own, so that each is a client the node has not seen.
int rpc_clients(const std::string& now_text, const std::string& count_text) {
  std::uint64_t now_us = 0, count = 0;
  try {
    now_us = std::stoull(now_text);
    count = std::stoull(count_text);
  } catch (const std::exception&) {
    return fail("bad time or count");
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    crypto::secret_key key;
    auto* bytes = reinterpret_cast<unsigned char*>(&key);
    for (std::size_t b = 0; b < sizeof key; ++b) bytes[b] = b < 8 ? static_cast<unsigned char>(i >> (8 * b)) : 7;
    std::cout << cryptonote::make_rpc_payment_signature_at(key, now_us) << "\n";
  }
  std::cout << std::flush;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "address" && argc == 2) {
    std::cout << fixed_account().get_public_address_str(cryptonote::MAINNET) << std::endl;
    return 0;
  }
  if (command == "spend" && argc == 2) return spend();
  if (command == "coinbase" && argc == 3) return coinbase(argv[2]);
  if (command == "proof-hash" && argc == 10) return proof_hash(argv + 2);
  if (command == "rpc-clients" && argc == 4) return rpc_clients(argv[2], argv[3]);
  return fail(
      "usage: test_wallet address | spend < request.json | coinbase HEIGHT | rpc-clients NOW_US COUNT | "
      "proof-hash LANE TIME NONCE EXTRA TARGET PARENT COMMITMENT SEED");
}
