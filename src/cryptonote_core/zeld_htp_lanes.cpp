// HTP lane proofs: the block commitment, each lane's proof-of-work input and hash, and the 512-bit targets.

#include <cstring>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "crypto/rx-slow-hash.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/zeld_htp_detail.h"

// The sha256d lane resumes from the hash state of its header's fixed first
// block and feeds whole, already padded blocks to the compression; only
// OpenSSL's low-level SHA-256 interface, deprecated but kept, hands that state
// out as a plain record and compresses one block without buffering it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace cryptonote {
namespace zeld_htp {
namespace detail {

namespace {

template <typename T>
uint8_t* put_le(uint8_t* p, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p + sizeof(T);
}

uint8_t* put_bytes(uint8_t* p, const void* data, std::size_t size) {
  std::memcpy(p, data, size);
  return p + size;
}

// The lane's messages have fixed lengths, so each is hashed as whole blocks
// with its padding in place: a call costs its compressions alone.
// The writer fills the first Size bytes whole; only the padding is written
// here, since zeroing the whole message first cost as much as filling it.
template <std::size_t Size>
struct padded_message {
  static constexpr std::size_t blocks = (Size + 9 + 63) / 64;
  alignas(16) uint8_t bytes[64 * blocks];
  padded_message() {
    bytes[Size] = 0x80;
    std::memset(bytes + Size + 1, 0, sizeof bytes - 8 - Size - 1);
    uint64_t bits = 8 * Size;
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    bits = __builtin_bswap64(bits);
#endif
    std::memcpy(bytes + sizeof bytes - 8, &bits, sizeof bits);
  }
};

// The compression reads and writes the chaining words alone, so a start is
// those eight words copied rather than a whole context set up.
void start(SHA256_CTX& ctx) {
  static const SHA256_CTX initial = [] {
    SHA256_CTX c;
    SHA256_Init(&c);
    return c;
  }();
  std::memcpy(ctx.h, initial.h, sizeof ctx.h);
}

// The chaining words as digest bytes, big-endian.
void put_digest(const SHA256_CTX& ctx, uint8_t* out) {
  for (std::size_t i = 0; i < 8; ++i) {
    uint32_t w = ctx.h[i];
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    std::memcpy(out + 4 * i, &w, sizeof w);
  }
}

template <std::size_t Size>
void compress_all(SHA256_CTX& ctx, const padded_message<Size>& m) {
  for (std::size_t b = 0; b < m.blocks; ++b) SHA256_Transform(&ctx, m.bytes + 64 * b);
}

// The second hash of sha256d: SHA-256 of the first one's digest.
void hash_digest(const SHA256_CTX& first, uint8_t* out) {
  padded_message<32> m;
  put_digest(first, m.bytes);
  SHA256_CTX ctx;
  start(ctx);
  compress_all(ctx, m);
  put_digest(ctx, out);
}

uint8_t* put_zeros(uint8_t* p, std::size_t size) {
  std::memset(p, 0, size);
  return p + size;
}

void write_coinbase(uint8_t* p, const Proof& proof, const crypto::hash& commitment) {
  p = put_le<uint32_t>(p, 1);
  *p++ = 0x01;
  p = put_zeros(p, 32);  // previous output hash
  p = put_le<uint32_t>(p, 0xFFFFFFFF);
  *p++ = 0x38;
  *p++ = 0x04;
  p = put_bytes(p, "ZELD", 4);
  *p++ = 0x20;
  p = put_bytes(p, commitment.data, 32);
  *p++ = 0x08;
  p = put_le<uint64_t>(p, proof.proof_timestamp);
  *p++ = 0x08;
  p = put_le<uint64_t>(p, proof.extra_nonce);
  p = put_le<uint32_t>(p, 0xFFFFFFFF);
  *p++ = 0x01;
  p = put_zeros(p, 8);  // output value
  *p++ = 0x01;
  *p++ = 0x51;
  put_zeros(p, 4);  // lock time
}

// All 80 bytes but the coinbase's id at offset 36.
void write_header(uint8_t* p, uint32_t lane, const Proof& proof, uint32_t compact, const crypto::hash& parent) {
  p = put_le<uint32_t>(p, 0x20000000u + lane);
  // The parent's bytes reversed, a word at a time: a byte loop here cost as much as a compression.
  for (std::size_t i = 0; i < 4; ++i) {
    uint64_t w;
    std::memcpy(&w, parent.data + 24 - 8 * i, sizeof w);
    w = __builtin_bswap64(w);
    p = put_bytes(p, &w, sizeof w);
  }
  p += 32;
  p = put_le<uint32_t>(p, static_cast<uint32_t>(proof.proof_timestamp));
  p = put_le<uint32_t>(p, compact);
  put_le<uint32_t>(p, proof.nonce);
}

constexpr std::size_t header_txid_offset = 36;

void coinbase_id(const Proof& proof, const crypto::hash& commitment, uint8_t* out) {
  padded_message<117> m;
  write_coinbase(m.bytes, proof, commitment);
  SHA256_CTX ctx;
  start(ctx);
  compress_all(ctx, m);
  hash_digest(ctx, out);
}

std::array<uint8_t, 80> header_of(uint32_t lane, const Proof& proof, uint32_t compact, const crypto::hash& parent,
                                  const crypto::hash& commitment) {
  std::array<uint8_t, 80> header;
  write_header(header.data(), lane, proof, compact, parent);
  coinbase_id(proof, commitment, header.data() + header_txid_offset);
  return header;
}

// A whole sha256d proof, its header built in place in the padded blocks.
std::array<uint8_t, 32> sha256d_proof(const Proof& proof, uint32_t compact, const crypto::hash& parent,
                                      const crypto::hash& commitment) {
  padded_message<80> m;
  write_header(m.bytes, 0, proof, compact, parent);
  coinbase_id(proof, commitment, m.bytes + header_txid_offset);
  SHA256_CTX ctx;
  start(ctx);
  compress_all(ctx, m);
  std::array<uint8_t, 32> out;
  hash_digest(ctx, out.data());
  return out;
}

}  // namespace

crypto::hash block_commitment(cryptonote::block b, uint64_t extra_length) {
  b.prev_id = crypto::null_hash;
  b.miner_tx.extra.resize(extra_length, 0);
  b.miner_tx.invalidate_hashes();
  b.invalidate_hashes();
  const blobdata blob = block_to_blob(b);
  std::string data(commitment_prefix, sizeof commitment_prefix - 1);
  data += blob;
  return crypto::cn_fast_hash(data.data(), data.size());
}

std::array<uint8_t, 117> lane_coinbase(const Proof& proof, const crypto::hash& commitment) {
  std::array<uint8_t, 117> tx;
  write_coinbase(tx.data(), proof, commitment);
  return tx;
}

std::array<uint8_t, 80> lane_header(uint32_t lane, const Proof& proof, const uint512_t& t, const crypto::hash& parent,
                                    const crypto::hash& commitment) {
  return header_of(lane, proof, compact_target(t), parent, commitment);
}

std::array<uint8_t, 83> randomx_blob(const Proof& proof, const crypto::hash& parent, const crypto::hash& commitment) {
  std::array<uint8_t, 83> blob{};
  uint8_t* p = blob.data();
  *p++ = 0x0C;
  *p++ = 0x0C;
  // Fixed five-byte varint so the nonce offset never moves; bits above 34 live in the trailing field.
  for (unsigned k = 0; k < 5; ++k)
    *p++ = static_cast<uint8_t>(((proof.proof_timestamp >> (7 * k)) & 0x7F) | (k < 4 ? 0x80 : 0));
  p = put_bytes(p, parent.data, 32);
  p = put_le<uint32_t>(p, proof.nonce);
  p = put_bytes(p, commitment.data, 32);
  put_le<uint64_t>(p, proof.proof_timestamp);
  return blob;
}

lane_target make_lane_target(const uint512_t& t) {
  lane_target out;
  out.value = t;
  out.compact = t == 0 ? 0 : compact_target(t);
  out.above_hashes = (t >> 256) != 0;
  uint512_t rest = t;
  for (uint8_t& b : out.low) {
    b = static_cast<uint8_t>(rest & 0xFF);
    rest >>= 8;
  }
  return out;
}

lane_work make_lane_work(uint32_t lane, const Proof& proof, const lane_target& t, const crypto::hash& parent,
                         const crypto::hash& commitment, const crypto::hash& seed) {
  static_assert(sizeof(SHA256_CTX::h) == sizeof(lane_work::midstate), "room for the chaining words");
  lane_work w;
  w.lane = lane;
  w.seed = seed;
  if (lane < 2) {
    w.header = header_of(lane, proof, t.compact, parent, commitment);
    if (lane == 0) {
      SHA256_CTX ctx;
      start(ctx);
      SHA256_Transform(&ctx, w.header.data());
      std::memcpy(w.midstate, ctx.h, sizeof ctx.h);
    }
  } else {
    w.blob = randomx_blob(proof, parent, commitment);
  }
  return w;
}

std::array<uint8_t, 32> proof_hash(lane_work& w, uint32_t nonce) {
  std::array<uint8_t, 32> out{};
  if (w.lane == 0) {
    put_le<uint32_t>(w.header.data() + 76, nonce);
    padded_message<80> m;
    std::memcpy(m.bytes + 64, w.header.data() + 64, 16);
    SHA256_CTX ctx;
    std::memcpy(ctx.h, w.midstate, sizeof ctx.h);
    SHA256_Transform(&ctx, m.bytes + 64);
    hash_digest(ctx, out.data());
  } else if (w.lane == 1) {
    put_le<uint32_t>(w.header.data() + 76, nonce);
    const char* pass = reinterpret_cast<const char*>(w.header.data());
    if (EVP_PBE_scrypt(pass, w.header.size(), w.header.data(), w.header.size(), 1024, 1, 1, 1048576, out.data(),
                       out.size()) != 1)
      out.fill(0xFF);
  } else {
    put_le<uint32_t>(w.blob.data() + 39, nonce);
    rx_slow_hash(w.seed.data, w.blob.data(), w.blob.size(), reinterpret_cast<char*>(out.data()));
  }
  return out;
}

std::array<uint8_t, 32> proof_hash(uint32_t lane, const Proof& proof, const lane_target& t, const crypto::hash& parent,
                                   const crypto::hash& commitment, const crypto::hash& seed) {
  if (lane == 0) return sha256d_proof(proof, t.compact, parent, commitment);
  lane_work w = make_lane_work(lane, proof, t, parent, commitment, seed);
  return proof_hash(w, proof.nonce);
}

std::array<uint8_t, 32> proof_hash(uint32_t lane, const Proof& proof, const uint512_t& t, const crypto::hash& parent,
                                   const crypto::hash& commitment, const crypto::hash& seed) {
  lane_target target;
  // Only the header lanes carry the target.
  if (lane < 2) target.compact = compact_target(t);
  return proof_hash(lane, proof, target, parent, commitment, seed);
}

bool meets_target(const std::array<uint8_t, 32>& hash, const lane_target& t) {
  if (t.above_hashes) return true;
  for (std::size_t i = hash.size(); i-- > 0;)
    if (hash[i] != t.low[i]) return hash[i] < t.low[i];
  return true;
}

bool meets_target(const std::array<uint8_t, 32>& hash, const uint512_t& t) {
  uint512_t h = 0;
  for (std::size_t i = hash.size(); i-- > 0;) h = (h << 8) | hash[i];
  return h <= t;
}

uint32_t compact_target(const uint512_t& t) {
  uint32_t size = (static_cast<uint32_t>(boost::multiprecision::msb(t)) + 8) / 8;
  uint32_t c = size <= 3 ? static_cast<uint32_t>(t << (8 * (3 - size))) : static_cast<uint32_t>(t >> (8 * (size - 3)));
  if (c & 0x00800000u) {
    c >>= 8;
    ++size;
  }
  return c | (size << 24);
}

uint512_t decode_compact(uint32_t c) {
  const uint32_t mantissa = c & 0x7FFFFFu;
  const uint32_t size = c >> 24;
  if (size <= 3) return uint512_t(mantissa >> (8 * (3 - size)));
  if (8 * (size - 3) >= 512) return 0;
  return uint512_t(mantissa) << (8 * (size - 3));
}

uint512_t target_for(const State& s, uint32_t lane, uint32_t reduction) {
  const uint512_t v = s.lanes[lane].target * 100 / (100 - reduction) - 1;
  if (lane >= 2) return v;
  return decode_compact(compact_target(v));
}

}  // namespace detail
}  // namespace zeld_htp
}  // namespace cryptonote

#pragma GCC diagnostic pop
