/*
 * Builds byte strings and blocks for tests by plain concatenation, checking nothing and hashing
 * nothing. The layers nest: a Wallet supplies an address, job_for wraps that address into a job,
 * receipt embeds the whole job, and the resulting strings can go to coinbase_block as extra
 * nonces. Field order is the format here, so moving one append shifts everything behind it.
 */
#pragma once
// Mana jobs, receipts and coinbases built by the tests and benchmarks.

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/zeld_htp_detail.h"

namespace mana_samples {

// Each instance draws fresh random keys, so addresses and jobs built from them differ between
// runs; do not compare them with stored bytes.
struct Wallet {
  crypto::public_key spend_pub, view_pub;
  crypto::secret_key spend_sec, view_sec;
  Wallet() {
    crypto::crypto_ops::generate_keys(spend_pub, spend_sec);
    crypto::crypto_ops::generate_keys(view_pub, view_sec);
  }
  std::string address() const {
    // Copies the raw 32 bytes of each key, spend key first, giving 64 bytes that may include
    // zeros.
    return std::string(reinterpret_cast<const char*>(&spend_pub), 32) +
           std::string(reinterpret_cast<const char*>(&view_pub), 32);
  }
};

inline std::string job_for(const Wallet& w, uint64_t units, uint64_t salt = 99) {
  // The tag takes 4 bytes and the address 64, so units start at offset 68. Jobs for the same
  // wallet and units are identical unless the salt differs.
  std::string job = "ZMB2" + w.address();
  cryptonote::zeld_htp::detail::append_le(job, units);
  cryptonote::zeld_htp::detail::append_le(job, salt);
  job.append(32, '\x5A');
  return job;
}

inline std::string receipt(const crypto::hash& anchor, uint64_t timestamp, const std::string& job, uint32_t nonce) {
  std::string r = "ZMR2" + std::string(anchor.data, 32);
  cryptonote::zeld_htp::detail::append_le(r, timestamp);
  r += job;
  // Writes the nonce low byte first: 0x01020304 is appended as 04 03 02 01.
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>(nonce >> (8 * i)));
  return r;
}

inline std::string receipt_for(const std::string& job, uint8_t anchor_byte, uint32_t nonce) {
  crypto::hash anchor;
  for (char& c : anchor.data) c = static_cast<char>(anchor_byte);
  // The fixed timestamp makes equal arguments give equal bytes.
  return receipt(anchor, 1700000000, job, nonce);
}

// A coinbase of generation height 40 whose extra carries the given nonces.
inline cryptonote::block coinbase_block(std::vector<std::string> nonces, std::vector<uint64_t> amounts = {1000}) {
  cryptonote::block b;
  b.major_version = 16;
  b.minor_version = 16;
  b.miner_tx.version = 2;
  b.miner_tx.unlock_time = 62;
  b.miner_tx.vin.push_back(cryptonote::txin_gen{40});
  crypto::public_key r;
  crypto::secret_key rs;
  crypto::crypto_ops::generate_keys(r, rs);
  cryptonote::add_tx_pub_key_to_extra(b.miner_tx, r);
  for (const std::string& n : nonces) cryptonote::add_extra_nonce_to_tx_extra(b.miner_tx.extra, n);
  for (uint64_t a : amounts) {
    // Each amount yields one output, in order, and all of them reuse the transaction key r as
    // output key; an empty list yields none.
    cryptonote::tx_out out;
    cryptonote::set_tx_out(a, r, true, crypto::view_tag{}, out);
    b.miner_tx.vout.push_back(out);
  }
  return b;
}

}  // namespace mana_samples
