#include "rpc/rpc_payment_signature.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "crypto/hash.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon.rpc.payment"

namespace cryptonote {

namespace {

constexpr std::size_t key_chars = 2 * sizeof(crypto::public_key);
constexpr std::size_t ts_chars = 16;
constexpr std::size_t sig_chars = 2 * sizeof(crypto::signature);
constexpr std::size_t message_chars = key_chars + ts_chars + sig_chars;
constexpr std::uint64_t window_us = 60000000;

std::uint64_t now_microseconds() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return static_cast<std::uint64_t>(ns.count()) / 1000;
}

}  // namespace

std::string make_rpc_payment_signature_at(const crypto::secret_key& skey, std::uint64_t now_us) {
  crypto::public_key pkey;
  crypto::crypto_ops::secret_key_to_public_key(skey, pkey);
  char ts[ts_chars + 1];
  std::snprintf(ts, sizeof(ts), "%16.16llx", static_cast<unsigned long long>(now_us));
  const crypto::hash h = crypto::cn_fast_hash(ts, ts_chars);
  crypto::signature sig;
  crypto::crypto_ops::generate_signature(h, pkey, skey, sig);
  return tesso::to_hex::string(tesso::as_byte_span(pkey)) + std::string(ts, ts_chars) +
         tesso::to_hex::string(tesso::as_byte_span(sig));
}

std::string make_rpc_payment_signature(const crypto::secret_key& skey) {
  return make_rpc_payment_signature_at(skey, now_microseconds());
}

bool verify_rpc_payment_signature_at(const std::string& message, crypto::public_key& pkey, std::uint64_t& ts,
                                     std::uint64_t now_us) {
  try {
    if (message.size() != message_chars) {
      MDEBUG("Bad message size: " << message.size());
      return false;
    }
    const boost::string_ref key_field(message.data(), key_chars);
    const boost::string_ref ts_field(message.data() + key_chars, ts_chars);
    const boost::string_ref sig_field(message.data() + key_chars + ts_chars, sig_chars);
    if (!tesso::from_hex::to_buffer(tesso::as_mut_byte_span(pkey), key_field)) {
      MDEBUG("Bad client id");
      return false;
    }
    crypto::signature sig;
    if (!tesso::from_hex::to_buffer(tesso::as_mut_byte_span(sig), sig_field)) {
      MDEBUG("Bad signature");
      return false;
    }
    // The signed bytes are the characters as written, not the number they denote.
    const crypto::hash h = crypto::cn_fast_hash(ts_field.data(), ts_field.size());
    if (!crypto::crypto_ops::check_signature(h, pkey, sig)) {
      MDEBUG("signature does not verify");
      return false;
    }
    const std::string ts_text(ts_field.data(), ts_field.size());
    ts = std::strtoull(ts_text.c_str(), nullptr, 16);
    if (ts > now_us && ts - now_us > window_us) {
      MDEBUG("Timestamp is in the future");
      return false;
    }
    if (ts < now_us && now_us - ts > window_us) {
      MDEBUG("Timestamp is too old");
      return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool verify_rpc_payment_signature(const std::string& message, crypto::public_key& pkey, std::uint64_t& ts) {
  return verify_rpc_payment_signature_at(message, pkey, ts, now_microseconds());
}

}  // namespace cryptonote
