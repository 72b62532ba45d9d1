// Fixed vectors: a CLSAG over a small ring and a signature message, written
// once by the disabled writer below and checked here and by
// rct_vectors_check.py, which recomputes them with its own Keccak and curve
// arithmetic.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "helpers/test_folder.h"
#include "rct_ring_fixtures.h"
#include "ringct/rct_test_util.h"

using namespace rct_test;
using rct::key;

namespace {

// Reader and writer share this path, so what the writer produces is what the next test run checks.
const std::string vector_file = zeld_test::from_test_folder(ZELD_TEST_DATA) + "/rct_vectors.txt";

// There is no separator between name and number: idx("msg.L", 3) gives "msg.L3". The writer and
// both parsers depend on the same spelling.
std::string idx(const char* name, size_t i) { return name + std::to_string(i); }

using vectors = std::map<std::string, std::string>;

// Splits on whitespace, so a value can't hold a space, and a name that comes twice keeps its last
// value. A file that can't be opened gives an empty map, not an error.
vectors read_vectors() {
  vectors v;
  std::ifstream in(vector_file);
  std::string name, value;
  while (in >> name >> value) v[name] = value;
  return v;
}

// The CLSAG record and its ring as the file holds them.
struct clsag_vector {
  key m, Co;
  rct::ctkeyV ring;
  rct::clsag sig;
};

// Lookups go through at(), so a missing name throws std::out_of_range instead of leaving a zero
// key in the record.
clsag_vector clsag_from(const vectors& v) {
  clsag_vector c;
  c.m = from_hex(v.at("clsag.m"));
  c.Co = from_hex(v.at("clsag.Co"));
  const size_t n = std::stoul(v.at("clsag.n"));
  for (size_t i = 0; i < n; ++i) {
    c.ring.push_back({from_hex(v.at(idx("clsag.P", i))), from_hex(v.at(idx("clsag.C", i)))});
    c.sig.s.push_back(from_hex(v.at(idx("clsag.s", i))));
  }
  c.sig.c1 = from_hex(v.at("clsag.c1"));
  c.sig.I = from_hex(v.at("clsag.I"));
  c.sig.D = from_hex(v.at("clsag.D"));
  return c;
}

// Fills in just enough of a signature to be hashed; it has no ring signatures and would not
// verify. The writer and the test both build it here, so the stored hash and the recomputed one
// cover the same structure.
rct::rctSig message_sig_from(const vectors& v) {
  rct::rctSig rv;
  rv.type = rct::RCTSigBulletproofPlus;
  rv.message = from_hex(v.at("msg.prefix"));
  rv.txnFee = std::stoull(v.at("msg.fee"));
  rv.mixRing.resize(2);
  for (size_t i = 0; i < 2; ++i) {
    rct::ecdhTuple e{};
    const key amount = from_hex(v.at(idx("msg.amount", i)));
    // An encrypted amount is 8 bytes, though the file holds it as a full 32-byte key. The other 24
    // bytes stay zero from e{}.
    std::copy(amount.bytes, amount.bytes + 8, e.amount.bytes);
    rv.ecdhInfo.push_back(e);
    rv.outPk.push_back({rct::Z, from_hex(v.at(idx("msg.out", i)))});
  }
  rct::BulletproofPlus p;
  p.A = from_hex(v.at("msg.A"));
  p.A1 = from_hex(v.at("msg.A1"));
  p.B = from_hex(v.at("msg.B"));
  p.r1 = from_hex(v.at("msg.r1"));
  p.s1 = from_hex(v.at("msg.s1"));
  p.d1 = from_hex(v.at("msg.d1"));
  for (size_t i = 0; i < 6; ++i) {
    p.L.push_back(from_hex(v.at(idx("msg.L", i))));
    p.R.push_back(from_hex(v.at(idx("msg.R", i))));
  }
  rv.p.bulletproofs_plus.push_back(p);
  return rv;
}

// Writes tests/device/data/rct_vectors.txt; run once with
// --gtest_also_run_disabled_tests --gtest_filter=*WriteVectors.
TEST(RctVectors, DISABLED_WriteVectors) {
  scalars rng(2026);
  hw::core::device_default dev;
  // Opening the stream truncates the file, so a run replaces all stored vectors.
  std::ofstream out(vector_file);
  const size_t n = 3;
  const unsigned int l = 1;
  rct::ctkeyV ring(n);
  for (auto& m : ring) m = {rct::scalarmultBase(rng.next()), rct::scalarmultBase(rng.next())};
  const key p = rng.next(), mask = rng.next(), a = rng.next();
  const rct::tvk_amount amount = 4242;
  // Member 1 becomes the real one: its secret key p and its commitment mask are known, as signing
  // needs.
  ring[l] = {rct::scalarmultBase(p), rct::commit(amount, mask)};
  // Commits to the same amount as the real member, but under another mask. The difference of the
  // two commitments is then (mask - a) * G, with no amount left in it, which is what the signature
  // can prove.
  const key Co = rct::commit(amount, a);
  const key m = rng.next();
  const rct::clsag sig = rct::proveRctCLSAGSimple(m, ring, {p, mask}, a, Co, l, dev);
  out << "clsag.n " << n << "\nclsag.m " << to_hex(m) << "\nclsag.Co " << to_hex(Co) << "\n";
  for (size_t i = 0; i < n; ++i)
    out << idx("clsag.P", i) << ' ' << to_hex(ring[i].dest) << '\n'
        << idx("clsag.C", i) << ' ' << to_hex(ring[i].mask) << '\n'
        << idx("clsag.Hp", i) << ' ' << to_hex(hash_point(ring[i].dest)) << '\n'
        << idx("clsag.s", i) << ' ' << to_hex(sig.s[i]) << '\n';
  out << "clsag.c1 " << to_hex(sig.c1) << "\nclsag.I " << to_hex(sig.I) << "\nclsag.D " << to_hex(sig.D) << "\n";

  out << "msg.prefix " << to_hex(rng.next()) << "\nmsg.fee 300\n";
  for (size_t i = 0; i < 2; ++i) {
    key amt = rct::Z;
    const key r = rng.next();
    std::copy(r.bytes, r.bytes + 8, amt.bytes);
    out << idx("msg.amount", i) << ' ' << to_hex(amt) << '\n'
        << idx("msg.out", i) << ' ' << to_hex(rct::scalarmultBase(rng.next())) << '\n';
  }
  for (const char* name : {"A", "A1", "B", "r1", "s1", "d1"})
    out << "msg." << name << ' ' << to_hex(rng.next()) << '\n';
  for (size_t i = 0; i < 6; ++i)
    out << idx("msg.L", i) << ' ' << to_hex(rng.next()) << '\n' << idx("msg.R", i) << ' ' << to_hex(rng.next()) << '\n';
  // read_vectors opens the file through a stream of its own, so lines still buffered here would be
  // missing there and at() would throw. The expected hash comes last because it is computed from
  // the values read back.
  out.flush();
  const rct::rctSig rv = message_sig_from(read_vectors());
  out << "msg.expected " << to_hex(rct::get_pre_mlsag_hash(rv, dev)) << '\n';
}

TEST(RctVectors, StoredClsagAndMessageStillHold) {
  const vectors v = read_vectors();
  // Stops with the path when the file is missing; otherwise the first at() would throw without
  // naming it.
  ASSERT_FALSE(v.empty()) << vector_file;
  const clsag_vector c = clsag_from(v);
  EXPECT_TRUE(rct::verRctCLSAGSimple(c.m, c.sig, c.ring, c.Co));
  for (size_t i = 0; i < c.ring.size(); ++i) EXPECT_EQ(to_hex(hash_point(c.ring[i].dest)), v.at(idx("clsag.Hp", i)));
  clsag_vector bad = c;
  // One flipped bit in the last of the three responses must be enough to break the ring signature.
  bad.sig.s[2].bytes[0] ^= 1;
  EXPECT_FALSE(rct::verRctCLSAGSimple(bad.m, bad.sig, bad.ring, bad.Co));

  hw::core::device_default dev;
  EXPECT_EQ(to_hex(rct::get_pre_mlsag_hash(message_sig_from(v), dev)), v.at("msg.expected"));
}

}  // namespace
