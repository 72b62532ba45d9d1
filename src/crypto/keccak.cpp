// Keccak-f[1600], the sponge with a choice of output length, and the incremental Keccak-256.

#include "crypto/keccak.h"

#include <string.h>
#include <unistd.h>

namespace {

inline uint64_t ROTL64(uint64_t x, unsigned y) { return (x << y) | (x >> (64 - y)); }

// Unaligned little-endian load, so callers need not align their buffers.
inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void store_state_bytes(const uint64_t st[KECCAK_WORDS], uint8_t* out, size_t len) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(st[i / 8] >> (8 * (i % 8)));
#else
  memcpy(out, st, len);
#endif
}

// Programming errors only: no caller can recover, and exit handlers must not run.
[[noreturn]] void bad_keccak_use() {
  static const char msg[] = "Bad keccak use\n";
  ssize_t ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
  (void)ignored;
  _exit(1);
}

void absorb_block(uint64_t st[KECCAK_WORDS], const uint8_t* block, size_t rate) {
  for (size_t i = 0; i < rate / 8; ++i) st[i] ^= load_le64(block + 8 * i);
  keccakf(st, KECCAK_ROUNDS);
}

}  // namespace

extern "C" {

const uint64_t keccakf_rndc[KECCAK_ROUNDS] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

void keccakf(uint64_t st[KECCAK_WORDS], int rounds) {
  // The round-constant table has 24 entries; more rounds would read past it.
  if (rounds > KECCAK_ROUNDS) rounds = KECCAK_ROUNDS;
  uint64_t a00 = st[0], a01 = st[1], a02 = st[2], a03 = st[3], a04 = st[4], a05 = st[5], a06 = st[6], a07 = st[7], a08 = st[8], a09 = st[9], a10 = st[10], a11 = st[11], a12 = st[12], a13 = st[13], a14 = st[14], a15 = st[15], a16 = st[16], a17 = st[17], a18 = st[18], a19 = st[19], a20 = st[20], a21 = st[21], a22 = st[22], a23 = st[23], a24 = st[24];
  uint64_t b00, b01, b02, b03, b04, b05, b06, b07, b08, b09, b10, b11, b12, b13, b14, b15, b16, b17, b18, b19, b20, b21, b22, b23, b24;
  uint64_t c0, c1, c2, c3, c4, d0, d1, d2, d3, d4;
  for (int round = 0; round < rounds; ++round) {
    // theta
    c0 = a00 ^ a05 ^ a10 ^ a15 ^ a20;
    c1 = a01 ^ a06 ^ a11 ^ a16 ^ a21;
    c2 = a02 ^ a07 ^ a12 ^ a17 ^ a22;
    c3 = a03 ^ a08 ^ a13 ^ a18 ^ a23;
    c4 = a04 ^ a09 ^ a14 ^ a19 ^ a24;
    d0 = c4 ^ ROTL64(c1, 1);
    d1 = c0 ^ ROTL64(c2, 1);
    d2 = c1 ^ ROTL64(c3, 1);
    d3 = c2 ^ ROTL64(c4, 1);
    d4 = c3 ^ ROTL64(c0, 1);
    // theta applied, then rho and pi into b
    b00 = a00 ^ d0;
    b10 = ROTL64(a01 ^ d1, 1);
    b20 = ROTL64(a02 ^ d2, 62);
    b05 = ROTL64(a03 ^ d3, 28);
    b15 = ROTL64(a04 ^ d4, 27);
    b16 = ROTL64(a05 ^ d0, 36);
    b01 = ROTL64(a06 ^ d1, 44);
    b11 = ROTL64(a07 ^ d2, 6);
    b21 = ROTL64(a08 ^ d3, 55);
    b06 = ROTL64(a09 ^ d4, 20);
    b07 = ROTL64(a10 ^ d0, 3);
    b17 = ROTL64(a11 ^ d1, 10);
    b02 = ROTL64(a12 ^ d2, 43);
    b12 = ROTL64(a13 ^ d3, 25);
    b22 = ROTL64(a14 ^ d4, 39);
    b23 = ROTL64(a15 ^ d0, 41);
    b08 = ROTL64(a16 ^ d1, 45);
    b18 = ROTL64(a17 ^ d2, 15);
    b03 = ROTL64(a18 ^ d3, 21);
    b13 = ROTL64(a19 ^ d4, 8);
    b14 = ROTL64(a20 ^ d0, 18);
    b24 = ROTL64(a21 ^ d1, 2);
    b09 = ROTL64(a22 ^ d2, 61);
    b19 = ROTL64(a23 ^ d3, 56);
    b04 = ROTL64(a24 ^ d4, 14);
    // chi
    a00 = b00 ^ (~b01 & b02);
    a01 = b01 ^ (~b02 & b03);
    a02 = b02 ^ (~b03 & b04);
    a03 = b03 ^ (~b04 & b00);
    a04 = b04 ^ (~b00 & b01);
    a05 = b05 ^ (~b06 & b07);
    a06 = b06 ^ (~b07 & b08);
    a07 = b07 ^ (~b08 & b09);
    a08 = b08 ^ (~b09 & b05);
    a09 = b09 ^ (~b05 & b06);
    a10 = b10 ^ (~b11 & b12);
    a11 = b11 ^ (~b12 & b13);
    a12 = b12 ^ (~b13 & b14);
    a13 = b13 ^ (~b14 & b10);
    a14 = b14 ^ (~b10 & b11);
    a15 = b15 ^ (~b16 & b17);
    a16 = b16 ^ (~b17 & b18);
    a17 = b17 ^ (~b18 & b19);
    a18 = b18 ^ (~b19 & b15);
    a19 = b19 ^ (~b15 & b16);
    a20 = b20 ^ (~b21 & b22);
    a21 = b21 ^ (~b22 & b23);
    a22 = b22 ^ (~b23 & b24);
    a23 = b23 ^ (~b24 & b20);
    a24 = b24 ^ (~b20 & b21);
    // iota
    a00 ^= keccakf_rndc[round];
  }
  st[0] = a00;
  st[1] = a01;
  st[2] = a02;
  st[3] = a03;
  st[4] = a04;
  st[5] = a05;
  st[6] = a06;
  st[7] = a07;
  st[8] = a08;
  st[9] = a09;
  st[10] = a10;
  st[11] = a11;
  st[12] = a12;
  st[13] = a13;
  st[14] = a14;
  st[15] = a15;
  st[16] = a16;
  st[17] = a17;
  st[18] = a18;
  st[19] = a19;
  st[20] = a20;
  st[21] = a21;
  st[22] = a22;
  st[23] = a23;
  st[24] = a24;
}

void keccak(const uint8_t* in, size_t inlen, uint8_t* md, int mdlen) {
  // Accepted: the whole state, or a multiple of 8 from 32 to 96 (rate 136 down to 8, whole words).
  const bool accepted = mdlen == KECCAK_STATE_BYTES || (mdlen >= 32 && mdlen <= 96 && mdlen % 8 == 0);
  if (!accepted) bad_keccak_use();
  const size_t rsiz =
      mdlen == KECCAK_STATE_BYTES ? KECCAK_BLOCKLEN : KECCAK_STATE_BYTES - 2 * static_cast<size_t>(mdlen);

  uint64_t st[KECCAK_WORDS] = {0};
  for (; inlen >= rsiz; inlen -= rsiz, in += rsiz) absorb_block(st, in, rsiz);

  uint8_t temp[KECCAK_BLOCKLEN];  // the largest accepted rate
  if (inlen) memcpy(temp, in, inlen);
  temp[inlen++] = 1;
  memset(temp + inlen, 0, rsiz - inlen);
  temp[rsiz - 1] |= 0x80;
  absorb_block(st, temp, rsiz);

  store_state_bytes(st, md, static_cast<size_t>(mdlen));
}

void keccak1600(const uint8_t* in, size_t inlen, uint8_t* md) { keccak(in, inlen, md, KECCAK_STATE_BYTES); }

void keccak_init(keccak_stream_state* ctx) { memset(ctx, 0, sizeof *ctx); }

void keccak_update(keccak_stream_state* ctx, const uint8_t* in, size_t inlen) {
  if (ctx->pending & KECCAK_FINALIZED) bad_keccak_use();
  size_t idx = static_cast<size_t>(ctx->pending);
  ctx->pending = (idx + inlen) % KECCAK_BLOCKLEN;
  uint8_t* buf = reinterpret_cast<uint8_t*>(ctx->message);

  if (idx) {
    const size_t left = KECCAK_BLOCKLEN - idx;
    if (inlen < left) {
      if (inlen) memcpy(buf + idx, in, inlen);
      return;
    }
    memcpy(buf + idx, in, left);
    absorb_block(ctx->hash, buf, KECCAK_BLOCKLEN);
    in += left;
    inlen -= left;
  }
  for (; inlen >= KECCAK_BLOCKLEN; inlen -= KECCAK_BLOCKLEN, in += KECCAK_BLOCKLEN) {
    memcpy(buf, in, KECCAK_BLOCKLEN);
    absorb_block(ctx->hash, buf, KECCAK_BLOCKLEN);
  }
  if (inlen) memcpy(buf, in, inlen);
}

void keccak_finish(keccak_stream_state* ctx, uint8_t* md) {
  if (!(ctx->pending & KECCAK_FINALIZED)) {
    uint8_t* buf = reinterpret_cast<uint8_t*>(ctx->message);
    const size_t idx = static_cast<size_t>(ctx->pending);
    memset(buf + idx, 0, KECCAK_BLOCKLEN - idx);
    buf[idx] |= 0x01;
    buf[KECCAK_BLOCKLEN - 1] |= 0x80;
    absorb_block(ctx->hash, buf, KECCAK_BLOCKLEN);
    ctx->pending = KECCAK_FINALIZED;
  }
  if (md) store_state_bytes(ctx->hash, md, 32);
}

}  // extern "C"
