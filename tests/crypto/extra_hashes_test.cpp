/*
 * Checks four 32-byte hash functions that share one signature, along with the lower-level calls
 * that take their digest size and message length in bits. Most tests send a message through
 * digest, which returns hex so that a mismatch prints readably, and compare it with a fixed
 * string. The others look at what a digest cannot show: where output is written, which sizes are
 * refused and what the constant tables hold. Each test builds its own buffers, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/blake256.h"
#include "crypto/groestl.h"
#include "crypto/hash-extra.h"
#include "crypto/jh.h"
#include "crypto/skein.h"
#include "slow_hash_test_util.h"

using slow_hash_test::from_hex;
using slow_hash_test::pattern;
using slow_hash_test::to_hex;

namespace {

using extra_fn = void (*)(const void*, size_t, char*);

struct Entry {
  const char* name;
  extra_fn fn;
};

// The slow hash indexes the entries in this order.
const Entry entries[4] = {
    {"blake", hash_extra_blake}, {"groestl", hash_extra_groestl}, {"jh", hash_extra_jh}, {"skein", hash_extra_skein}};

std::string digest(extra_fn fn, const std::vector<uint8_t>& m) {
  // Exactly one digest long, so a function that wrote more than 32 bytes would run past it.
  char out[32];
  fn(m.data(), m.size(), out);
  return to_hex(out, 32);
}

const std::string fox = "The quick brown fox jumps over the lazy dog";
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

struct Vector {
  // Index into entries: 0 blake, 1 groestl, 2 jh, 3 skein. Reordering that table would pair these
  // messages with the wrong function.
  int entry;
  std::vector<uint8_t> message;
  const char* hex;
};

TEST(ExtraHashes, KnownAnswers) {
  // In a message, {} is empty and {0} is a single zero byte, while the parenthesised 72 is a size
  // and gives 72 zero bytes.
  const std::vector<Vector> vectors = {
      {0, {}, "716f6e863f744b9ac22c97ec7b76ea5f5908bc5b2f67c61510bfc4751384ea7a"},
      {0, {0}, "0ce8d4ef4dd7cd8d62dfded9d4edb0a774ae6a41929a74da23109e8f11139c87"},
      {0, std::vector<uint8_t>(72), "d419bad32d504fb7d44d460c42c5593fe544fa4c135dec31e21bd9abdcc22d41"},
      {0, bytes_of(fox), "7576698ee9cad30173080678e5965916adbb11cb5245d386bf1ffda1cb26c9d7"},
      {1, {}, "1a52d11d550039be16107f9c58db9ebcc417f16f736adb2502567119f0083467"},
      {1, bytes_of(fox), "8c7ad62eb26a21297bc39c2d7293b4bd4d3399fa8afab29e970471739e28b301"},
      {2, {}, "46e64619c18bb0a92a5e87185a47eef83ca747b8fcc8e1412921357e326df434"},
      {2, bytes_of(fox), "6a049fed5fc6874acfdc4a08b568a4f8cbac27de933496f031015b38961608a0"},
      {2, {0xCC}, "7b1191f13a2667830142541bfc5918543d2a434c7692e70c3e5e9bbdddb7f581"},
      {3, {}, "39ccc4554a8b31853b9de7a1fe638a24cce6b35a55f2431009e18780335d2621"},
      {3, bytes_of(fox), "b3250457e05d3060b1a4bbc1428bc75a3f525ca389aeab96cfa34638d96e492a"},
      {3, {0xCC}, "a018268ed814e0ad0f2d0304e8fe3f4118fcefc07454d07123cc2c3e40e06a4f"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(digest(entries[v.entry].fn, v.message), v.hex)
        << entries[v.entry].name << " of " << v.message.size() << " bytes";
  }
}

// Lengths around the padding boundaries, against an independent byte-wise computation.
TEST(ExtraHashes, PaddingBoundaries) {
  struct Row {
    size_t n;
    const char *blake, *groestl;
  };
  // BLAKE-256 and Groestl-256 both use 64-byte blocks that end in an 8-byte counter. 55 bytes plus
  // one padding byte plus 8 fill a block exactly; 56 spill into a second one. 119 is the same
  // exact fit one block later, since 64 + 55 = 119.
  const Row rows[] = {
      {1, "4a6c419a1e25c85327115c4ace586decddfe2990ed8f3d4d801871158338501d",
       "c448f1d93e30d34708d685f8d24341a768b66b81b27d002008c514a00d5ef385"},
      {55, "cbf2fefcaab80219d9527140d2f456cc62cacbbecea1701f09a9c6a2cad81d3e",
       "4cb431fa968ed5df4c290d68bc60559e5b239fa80a5c5e5f68e6abecef061557"},
      {56, "b1dc46ca23bd36429f880308448f20202b38d93d41890bcc7f62a756b2e12704",
       "761121d1f1500fb4e0baad53f55f218bfb02c8f154a72a32b3655413574e6275"},
      {63, "f21edd74a17a093b98b8e1bafbeebace6a6883da98fdf43dccbe94b9229fe6e9",
       "ad0a1602a46373788f0794b8168df7788fb7c1cc3c2c1ad3979cf2ac58637f4b"},
      {64, "365cdc4766fe7fc00c4f4a2cfd7b2f303830064f33c2e0f095a007dbe79c18d8",
       "6e8de2fb365fc3da2c85e9592c4d0b7c3ef278907fd91b36449cf59ffabfac2e"},
      {119, "2908a0d72efacd42f5ae447a360db3284ee83aeea20919200d401d9b4aa62299",
       "b251c6a7b34b1bb9930040a37f1e2233afcbae337c50b4df8808bf52a1d787dc"},
      {200, "092aa006c598a42c4b1528df1b1b4f1e85cec2e1ed714fddad8f166595d8c486",
       "afb8f3e1d6aa62cc0eabb933f3840fba4082661867f941547832933a4ab07266"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(digest(hash_extra_blake, pattern(r.n)), r.blake) << r.n;
    EXPECT_EQ(digest(hash_extra_groestl, pattern(r.n)), r.groestl) << r.n;
  }

  // 200 bytes are three 64-byte blocks and 8 bytes over; the cut to 64 further down leaves one
  // full block with no partial tail.
  std::vector<uint8_t> counting(200);
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = uint8_t(i);
  EXPECT_EQ(digest(hash_extra_jh, counting), "4ae8dbb5ad87640ff66f125380d25d3c691464d9690eaa2df577e5fe11c7b76b");
  EXPECT_EQ(digest(hash_extra_skein, counting), "4469617682c766627aa08384cb41502a0288c711a6cc15c1a5f8016310e5b552");
  counting.resize(64);
  EXPECT_EQ(digest(hash_extra_jh, counting), "e8bab989ea39692776ef278a4752f8e1359d78a8332e030b82297453eef03d1d");
  EXPECT_EQ(digest(hash_extra_skein, counting), "b66c7c0d5804ed58954673c02d0a610c4d26bc787c3484133600c482ba453c6d");
}

// A message of 5 bits: the leading bits of its byte, the rest ignored.
TEST(ExtraHashes, PartialByteMessages) {
  uint8_t out[32];
  // 0x98 is 10011000 and 0x9F is 10011111. They agree in the leading 10011 and differ only in the
  // three bits outside the message, so both must give the same digest.
  for (uint8_t noise : {0x98, 0x9F}) {
    const uint8_t m[1] = {noise};
    // The length here is in bits, unlike the byte count that the entries take; 0 is the success
    // code.
    ASSERT_EQ(jh_hash(256, m, 5, out), 0);
    EXPECT_EQ(to_hex(out, 32), "31dd69fb350cbe93643ab7376c2cabf785269c08e9d57ee7f7d027cb31b26b42");
    ASSERT_EQ(skein_hash(256, m, 5, out), 0);
    EXPECT_EQ(to_hex(out, 32), "8fc9f4605deb486576bc4aeb2e0cc79eb262104e4d4b6c0f3f2ab0f4c45cc21f");
  }
}

TEST(ExtraHashes, OutputMayBeTheInput) {
  for (const auto& e : entries) {
    std::vector<uint8_t> buf = pattern(200);
    const std::string expected = digest(e.fn, buf);
    // The digest lands on the first 32 bytes of the message, so the result is right only if no
    // output is written before the whole input has been read.
    e.fn(buf.data(), buf.size(), reinterpret_cast<char*>(buf.data()));
    EXPECT_EQ(to_hex(buf.data(), 32), expected) << e.name;
    // The other 168 bytes must keep their pattern, which shows that no more than 32 were written.
    EXPECT_EQ(to_hex(buf.data() + 32, 168), to_hex(pattern(200).data() + 32, 168)) << e.name;
  }

  // Here the message is as long as the digest and is overwritten completely. The expected value
  // comes from blake256_hash, so the wrapper is also compared with the function beneath it.
  std::vector<uint8_t> d = pattern(32);
  uint8_t expected[32];
  blake256_hash(expected, d.data(), d.size());
  hash_extra_blake(d.data(), 32, reinterpret_cast<char*>(d.data()));
  EXPECT_EQ(to_hex(d.data(), 32), to_hex(expected, 32));
}

TEST(ExtraHashes, Parameters) {
  EXPECT_EQ(crypto::blake256::constants[0], 0x243F6A88u);
  EXPECT_EQ(crypto::blake256::constants[15], 0xB5470917u);
  EXPECT_EQ(crypto::blake256::iv[0], 0x6A09E667u);

  uint64_t w;
  // The eight bytes are read in host order, so the constant below assumes a little-endian machine.
  std::memcpy(&w, crypto::jh::initial_value(256), 8);
  EXPECT_EQ(w, 0xEBD3202C41A398EBull);

  EXPECT_EQ(crypto::skein::key_schedule_parity, 0x1BD11BDAA9FC1A22ull);
  uint64_t chain[8];
  crypto::skein::initial_value(256, chain);
  EXPECT_EQ(chain[0], 0xCCD044A12FDB3E13ull);

  // The initial value is the digest size in bits as a big-endian number: the last two bytes 01 00
  // make 256 and the rest are zero.
  for (int i = 0; i < 62; ++i) EXPECT_EQ(crypto::groestl::initial_value_256[i], 0) << i;
  EXPECT_EQ(crypto::groestl::initial_value_256[62], 0x01);
  EXPECT_EQ(crypto::groestl::initial_value_256[63], 0x00);
}

TEST(ExtraHashes, UnsupportedDigestLengths) {
  uint8_t out[64];
  // A known fill makes any stray write visible: a refused size must return 2 and leave all 64
  // bytes as they were.
  std::memset(out, 0xA5, sizeof out);
  const uint8_t m[4] = {1, 2, 3, 4};
  EXPECT_EQ(jh_hash(200, m, 32, out), 2);
  EXPECT_EQ(skein_hash(513, m, 32, out), 2);
  for (uint8_t b : out) ASSERT_EQ(b, 0xA5);

  // The largest size, 512 bits, fills out exactly.
  for (int bits : {224, 384, 512}) EXPECT_EQ(jh_hash(bits, m, 32, out), 0) << bits;
}

}  // namespace
