/*
 * Tests Keccak hashing from the bare permutation up to the one-shot and incremental interfaces.
 * Two kinds of evidence are combined: fixed digests, and a slow reference permutation and sponge
 * that follow the definition and can be run for any length or round count. The remaining tests
 * compare the interfaces with one another, covering overlapping and unaligned buffers, repeated
 * finishing and state reuse. Misuse ends the process, so those cases run as death tests. The last
 * test covers comparison and container hashing of the hash type.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "crypto/hash.h"
#include "crypto/keccak.h"
#include "helpers/hex.h"

using zeld_test::to_hex;

namespace {

std::string fast_hash_hex(const std::vector<std::uint8_t>& in) {
  crypto::hash h = crypto::cn_fast_hash(in.data(), in.size());
  return to_hex(h);
}

std::vector<std::uint8_t> sample_input(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // The step 131 is odd, so the bytes repeat only after 256 positions and neighbouring 136-byte
  // blocks differ. The sequence starts 7, 138, 13, the last being 269 modulo 256.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return v;
}

// Keccak-f[1600] written from its definition, one step at a time; the rho offsets come from the (x, y) walk.
void reference_permutation(std::uint64_t a[25], int rounds) {
  // The zero case is separate because shifting a 64-bit value by 64 is undefined, and lane 0 does
  // have offset 0.
  const auto rotl = [](std::uint64_t v, unsigned n) { return n == 0 ? v : (v << n) | (v >> (64 - n)); };
  unsigned rho[25] = {0};
  for (unsigned t = 0, x = 1, y = 0; t < 24; ++t) {
    // The walk visits each lane except (0, 0) once. It starts at (1, 0) with offset 1, then moves
    // to (0, 2), index 10, with offset 2 * 3 / 2 = 3.
    rho[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
    const unsigned nx = y, ny = (2 * x + 3 * y) % 5;
    x = nx;
    y = ny;
  }
  for (int r = 0; r < rounds; ++r) {
    std::uint64_t c[5], b[25];
    // All five column parities are taken before any lane changes; mixing the two loops would feed
    // altered lanes into later parities.
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x)
      for (int y = 0; y < 5; ++y) a[x + 5 * y] ^= c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
    // Rotates each lane and moves it to its new place. A second array is needed because an
    // in-place move would overwrite lanes not yet read.
    for (int x = 0; x < 5; ++x)
      for (int y = 0; y < 5; ++y) b[y + 5 * ((2 * x + 3 * y) % 5)] = rotl(a[x + 5 * y], rho[x + 5 * y]);
    // Each lane combines with the next two in its row, read from b so that they are still the
    // values from before this step.
    for (int x = 0; x < 5; ++x)
      for (int y = 0; y < 5; ++y) a[x + 5 * y] = b[x + 5 * y] ^ (~b[(x + 1) % 5 + 5 * y] & b[(x + 2) % 5 + 5 * y]);
    // The round constants are the implementation's own table, so an error in it would show in the
    // fixed digests and not in a comparison with this function. rounds must not exceed 24.
    a[0] ^= keccakf_rndc[r];
  }
}

// The sponge over reference_permutation, one padded block at a time.
std::vector<std::uint8_t> reference_keccak(const std::vector<std::uint8_t>& in, std::size_t mdlen) {
  // The rate shrinks by two bytes for each output byte: 32 gives 136, 64 gives 72 and 96 gives 8.
  // The formula would go below zero for 200, the whole-state output, which uses 136.
  const std::size_t rate = mdlen == 200 ? 136 : 200 - 2 * mdlen;
  std::vector<std::uint8_t> padded(in);
  padded.push_back(0x01);
  // Rounds up to whole blocks. With a rate of 136, 135 input bytes become 136 and both markers
  // share the last byte, while 136 become 137 and then 272.
  padded.resize((padded.size() + rate - 1) / rate * rate, 0);
  padded.back() |= 0x80;
  std::uint64_t st[25] = {0};
  for (std::size_t off = 0; off < padded.size(); off += rate) {
    // Lanes are filled from their low byte up: byte 9 of a block goes to bits 8 to 15 of lane 1.
    for (std::size_t i = 0; i < rate; ++i) st[i / 8] ^= static_cast<std::uint64_t>(padded[off + i]) << (8 * (i % 8));
    reference_permutation(st, 24);
  }
  std::vector<std::uint8_t> md(mdlen);
  // Output is read straight from the state without another permutation, even when mdlen is larger
  // than the rate, as with 96 bytes at rate 8.
  for (std::size_t i = 0; i < mdlen; ++i) md[i] = static_cast<std::uint8_t>(st[i / 8] >> (8 * (i % 8)));
  return md;
}

}  // namespace

TEST(Keccak, FastHashKnownAnswers) {
  struct Case {
    std::size_t zeros;
    const char* digest;
  };
  const Case cases[] = {
      // Empty input: the original Keccak padding (SHA3-256 would give a7ffc6f8...).
      {0, "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {1, "bc36789e7a1e281436464229828f817d6612f7b477d66591ff96a9e064bcc98a"},
      // One block whose single pad byte is 0x81.
      {135, "29e3704feeca7fb9ba229f0fa04d9b36449cf3ad6e1d85d9cfff3a10df9abc3e"},
      // A full block, then a block of padding only.
      {136, "3a5912a7c5faa06ee4fe906253e339467a9ce87d533c65be3c15cb231cdb25f9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fast_hash_hex(std::vector<std::uint8_t>(c.zeros, 0)), c.digest) << c.zeros << " zero bytes";
  }
}

TEST(Keccak, OutputLengthsAndWholeState) {
  std::uint8_t out64[64];
  keccak(nullptr, 0, out64, 64);
  EXPECT_EQ(to_hex(out64, sizeof out64),
            "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304"
            "c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e");

  // The lengths cover no input, part of a block, one byte short of the 136-byte rate, exactly the
  // rate, and two blocks with 28 bytes over. The whole state is produced at the same rate as a
  // 32-byte digest, so it must begin with that digest.
  for (std::size_t n : {0u, 31u, 135u, 136u, 300u}) {
    const auto in = sample_input(n);
    std::uint8_t whole[200], out32[32];
    keccak1600(in.data(), in.size(), whole);
    keccak(in.data(), in.size(), out32, 32);
    char fast[32];
    cn_fast_hash(in.data(), in.size(), fast);
    EXPECT_EQ(0, std::memcmp(whole, fast, 32)) << n;
    EXPECT_EQ(0, std::memcmp(out32, fast, 32)) << n;
  }
}

// 271, 272 and 273 surround two full blocks at rate 136. At rate 8, the 2000-byte input is 250
// blocks before padding.
TEST(Keccak, ManyBlocksMatchTheReferenceSponge) {
  // Several whole blocks go through the permutation in one call with the lanes kept between them; every rate does.
  for (std::size_t mdlen : {32u, 64u, 96u, 200u})
    for (std::size_t n : {271u, 272u, 273u, 1024u, 2000u}) {
      const auto in = sample_input(n);
      std::vector<std::uint8_t> md(mdlen);
      keccak(in.data(), in.size(), md.data(), static_cast<int>(mdlen));
      EXPECT_EQ(to_hex(md), to_hex(reference_keccak(in, mdlen))) << n << " bytes, " << mdlen << "-byte output";
    }
}

TEST(Keccak, OutputMayOverlapInput) {
  auto buf = sample_input(200);
  // Taken first, because the next call overwrites the start of its own input.
  const auto expected = crypto::cn_fast_hash(buf.data(), 100);
  cn_fast_hash(buf.data(), 100, reinterpret_cast<char*>(buf.data()));
  EXPECT_EQ(0, std::memcmp(buf.data(), expected.data, 32));
}

TEST(Keccak, UnalignedInput) {
  auto buf = sample_input(301);
  const std::vector<std::uint8_t> aligned(buf.begin() + 1, buf.end());
  // One byte past the start of the allocation is not on an 8-byte boundary, so reading whole lanes
  // directly from this pointer would be a misaligned access.
  EXPECT_EQ(to_hex(crypto::cn_fast_hash(buf.data() + 1, 300)), fast_hash_hex(aligned));
}

TEST(KeccakDeathTest, RefusedOutputLengths) {
  std::uint8_t out[256];
  // 33, 100, 28 and 36 are not multiples of 8; 0 and -8 are, but lie below the accepted range; 201
  // is just past the whole state.
  for (int len : {33, 100, 0, 201, 28, 36, -8}) {
    EXPECT_EXIT(keccak(out, 1, out, len), ::testing::ExitedWithCode(1), "Bad keccak use") << len;
  }
}

TEST(Keccak, AcceptedOutputLengthsAreWholeRates) {
  // Each accepted length runs at its own rate, so the leading 32 bytes all differ.
  std::uint8_t out[200];
  std::unordered_set<std::string> seen;
  for (int len = 32; len <= 96; len += 8) {
    keccak(nullptr, 0, out, len);
    // insert reports false for a digest already in the set, so two lengths running at the same
    // rate would fail here.
    EXPECT_TRUE(seen.insert(to_hex(out, 32)).second) << len;
  }
}

TEST(Keccak, PermutationRoundsAndHashProcess) {
  keccak_state st;
  std::memset(&st, 0x5a, sizeof st);
  keccak_state before = st;
  // A count of zero or less must leave the state untouched.
  keccakf(st.w, 0);
  EXPECT_EQ(0, std::memcmp(&st, &before, sizeof st));
  keccakf(st.w, -3);
  EXPECT_EQ(0, std::memcmp(&st, &before, sizeof st));

  // Copied while st still holds the starting value, so both routes permute the same input.
  keccak_state via_perm = st;
  hash_permutation(&via_perm);
  keccakf(st.w, 24);
  EXPECT_EQ(0, std::memcmp(&st, &via_perm, sizeof st));
  EXPECT_NE(0, std::memcmp(&st, &before, sizeof st));

  // hash_process replaces whatever the state held.
  const auto in = sample_input(77);
  keccak_state a, b;
  std::memset(&a, 0, sizeof a);
  std::memset(&b, 0xff, sizeof b);
  // One state starts as all zeros and the other as all ones; any leftover content would make the
  // results differ.
  hash_process(&a, in.data(), in.size());
  hash_process(&b, in.data(), in.size());
  std::uint8_t whole[200];
  keccak1600(in.data(), in.size(), whole);
  EXPECT_EQ(0, std::memcmp(a.b, whole, 200));
  EXPECT_EQ(0, std::memcmp(b.b, whole, 200));
}

TEST(Keccak, PermutationMatchesDefinitionForEveryRoundCount) {
  // Odd counts take the single-round tail; the dispatched, the portable and every variant this processor runs are
  // checked.
  std::uint64_t start[25];
  for (int i = 0; i < 25; ++i) start[i] = 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(i + 1);
  // Without at least one variant the inner loop below would check nothing.
  ASSERT_GE(keccakf_variants(), 1);
  for (int rounds = 1; rounds <= 24; ++rounds) {
    std::uint64_t expected[25], picked[25], portable[25];
    // The permutations work in place, so each gets its own copy of the start.
    std::memcpy(expected, start, sizeof start);
    std::memcpy(picked, start, sizeof start);
    std::memcpy(portable, start, sizeof start);
    reference_permutation(expected, rounds);
    keccakf(picked, rounds);
    keccakf_portable(portable, rounds);
    EXPECT_EQ(0, std::memcmp(expected, picked, sizeof start)) << rounds;
    EXPECT_EQ(0, std::memcmp(expected, portable, sizeof start)) << rounds;
    for (int v = 0; v < keccakf_variants(); ++v) {
      std::uint64_t variant[25];
      std::memcpy(variant, start, sizeof start);
      keccakf_variant(v, variant, rounds);
      EXPECT_EQ(0, std::memcmp(expected, variant, sizeof start)) << "variant " << v << ", " << rounds << " rounds";
    }
  }
  // More than 24 rounds is the full permutation.
  std::uint64_t full[25], more[25];
  std::memcpy(full, start, sizeof start);
  std::memcpy(more, start, sizeof start);
  keccakf(full, 24);
  keccakf_portable(more, 30);
  EXPECT_EQ(0, std::memcmp(full, more, sizeof start));
}

TEST(Keccak, IncrementalMatchesOneShot) {
  const auto in = sample_input(1000);
  const auto expected = crypto::cn_fast_hash(in.data(), in.size());
  // Pieces of 1 byte, just below, at and just above the 136-byte rate, and everything at once. The
  // last piece may be short: with 135, seven pieces cover 945 bytes and 55 remain.
  for (std::size_t piece : {1u, 135u, 136u, 137u, 1000u}) {
    keccak_stream_state ctx;
    keccak_init(&ctx);
    for (std::size_t off = 0; off < in.size(); off += piece) {
      keccak_update(&ctx, in.data() + off, std::min(piece, in.size() - off));
      keccak_update(&ctx, in.data(), 0);  // changes nothing
    }
    std::uint8_t digest[32], again[32];
    keccak_finish(&ctx, digest);
    // Finishing again must repeat the digest instead of padding a second time, and a null output
    // is accepted.
    keccak_finish(&ctx, again);
    keccak_finish(&ctx, nullptr);
    EXPECT_EQ(0, std::memcmp(digest, expected.data, 32)) << "pieces of " << piece;
    EXPECT_EQ(0, std::memcmp(again, expected.data, 32)) << "pieces of " << piece;
  }

  // A zero-initialised context is ready; no input gives the empty-input digest.
  keccak_stream_state empty{};
  std::uint8_t digest[32];
  keccak_finish(&empty, digest);
  EXPECT_EQ(to_hex(digest, 32), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

TEST(KeccakDeathTest, UpdateAfterFinish) {
  keccak_stream_state ctx;
  keccak_init(&ctx);
  // Finishing closes the context even when no digest is asked for.
  keccak_finish(&ctx, nullptr);
  const std::uint8_t byte = 0;
  EXPECT_EXIT(keccak_update(&ctx, &byte, 1), ::testing::ExitedWithCode(1), "Bad keccak use");
}

TEST(HashType, EqualityAndStdHash) {
  crypto::hash a{};
  for (int i = 0; i < 32; ++i) a.data[i] = static_cast<char>(i + 1);
  crypto::hash b = a;
  EXPECT_TRUE(a == b);
  b.data[31] ^= 1;
  EXPECT_TRUE(a != b);
  // Data bytes 1 to 8 read as one little-endian 64-bit number. The byte changed above is the last,
  // so the two unequal hashes collide here and a container must tell them apart by comparison.
  EXPECT_EQ(std::hash<crypto::hash>{}(a), static_cast<std::size_t>(0x0807060504030201ULL));
  EXPECT_EQ(std::hash<crypto::hash>{}(a), std::hash<crypto::hash>{}(b));  // only the first 8 bytes count
  EXPECT_TRUE(crypto::null_hash == crypto::hash{});
}
