/*
 * Runs the ledger device against a simulator that records the commands it receives and answers
 * them. The host normally holds secrets in a masked form, so tests mask a real key first, pass it
 * to the device and compare the outcome with the real key's. Some operations move from commands to
 * the host once the view key is known, and the command list shows which path was taken. Tests that
 * start with open_only begin without that key, while the PARSE mode test uses connect and has it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "chain_types/subaddress_index.h"
#include "crypto/crypto-ops.h"
#include "crypto/slow-hash.h"
#include "ledger_fixture.h"

using namespace device_test;

namespace {

// Adds the conversions between real values and what the host sees. Passing a real secret where a
// masked one is expected makes the simulator work on a different scalar.
class LedgerKeys : public LedgerDevice {
 protected:
  // What the host holds for a secret the device computed.
  crypto::secret_key held(const crypto::secret_key& real) {
    crypto::secret_key h;
    const rct::key m = sim.masked(rk(real));
    // unwrap yields a reference into h, so the copy below fills h itself.
    crypto::ec_scalar& e = tesso::unwrap(h);
    std::memcpy(&e, m.bytes, 32);
    return h;
  }
  crypto::key_derivation held(const crypto::key_derivation& real) {
    crypto::key_derivation h;
    const rct::key m = sim.masked(rk(real));
    std::memcpy(&h, m.bytes, 32);
    return h;
  }
  crypto::key_derivation plain_derivation(const crypto::public_key& R) {
    crypto::key_derivation d;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(crypto::crypto_ops::generate_key_derivation(R, sim.keys.view_secret_key, d));
    return d;
  }
};

}  // namespace

TEST_F(LedgerKeys, CommandLengthsAndEncodings) {
  open_only();
  const key_pair k = pair("some key");
  const crypto::secret_key s = held(k.sec);
  // d is shared by the cases: generate_key_derivation overwrites it, and the cases listed after it
  // work on the derivation the device returned.
  crypto::key_derivation d = held(plain_derivation(k.pub));
  crypto::public_key pub;
  crypto::secret_key sec;
  crypto::ec_scalar scalar;
  crypto::key_image image;
  crypto::view_tag tag;
  crypto::signature sig;
  rct::key out;
  cryptonote::account_public_address address;
  // Total lengths are a 5-byte header, one options byte and the payload. An index pair adds 8, a
  // key or scalar 32, an output index 4: derive_public_key has 6 + 32 + 4 + 32 = 74, and the proof
  // with six 32-byte fields has 198.
  struct Case {
    const char* what;
    unsigned char ins;
    std::size_t length;
    std::function<void()> call;
  } cases[] = {
      {"get_public_address", 0x20, 6, [&] { dev.get_public_address(address); }},
      {"set_mode", 0x72, 7, [&] { dev.set_mode(hw::device::MODE_BUILD_REAL); }},
      {"get_subaddress", 0x48, 14,
       [&] {
         dev.get_subaddress(sim.keys, {1, 2});
       }},
      {"get_subaddress_spend_public_key", 0x4A, 14,
       [&] {
         dev.get_subaddress_spend_public_key(sim.keys, {0, 1});
       }},
      {"display_address", 0x21, 22,
       [&] {
         dev.display_address({0, 1}, boost::none);
       }},
      {"secret_key_to_public_key", 0x30, 38, [&] { dev.secret_key_to_public_key(s, pub); }},
      {"scalarmultBase", 0x44, 38, [&] { dev.scalarmultBase(out, rk(s)); }},
      {"derivation_to_scalar", 0x34, 42, [&] { dev.derivation_to_scalar(d, 1, scalar); }},
      {"derive_view_tag", 0x3B, 42, [&] { dev.derive_view_tag(d, 1, tag); }},
      {"get_subaddress_secret_key", 0x4C, 46,
       [&] {
         dev.get_subaddress_secret_key(s, {0, 0});
       }},
      {"verify_keys", 0x26, 70, [&] { dev.verify_keys(s, k.pub); }},
      {"generate_key_derivation", 0x32, 70, [&] { dev.generate_key_derivation(k.pub, s, d); }},
      {"generate_key_image", 0x3A, 70, [&] { dev.generate_key_image(k.pub, s, image); }},
      {"sc_secret_add", 0x3C, 70, [&] { dev.sc_secret_add(sec, s, s); }},
      {"scalarmultKey", 0x42, 70, [&] { dev.scalarmultKey(out, rk(k.pub), rk(s)); }},
      {"derive_public_key", 0x36, 74, [&] { dev.derive_public_key(d, 1, k.pub, pub); }},
      {"derive_secret_key", 0x38, 74, [&] { dev.derive_secret_key(d, 1, s, sec); }},
      {"derive_subaddress_public_key", 0x46, 74, [&] { dev.derive_subaddress_public_key(k.pub, d, 1, pub); }},
      {"generate_tx_proof", 0xA0, 198,
       [&] { dev.generate_tx_proof(crypto::hash{}, k.pub, k.pub, boost::none, k.pub, s, sig); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before each call, so a count of 1 proves that the call sent exactly one command.
    sim.commands.clear();
    c.call();
    ASSERT_EQ(sim.commands.size(), 1u);
    EXPECT_EQ(last().ins, c.ins);
    EXPECT_EQ(last().raw.size(), c.length);
    // The length field counts what follows the header: 6 raw bytes give 1, 198 give 193.
    EXPECT_EQ(last().length, c.length - 5);
  }

  // Output index: low 32 bits, most significant first; subaddress: major then minor, LSB first.
  dev.derivation_to_scalar(d, (std::size_t{1} << 32) + 5, scalar);
  EXPECT_EQ(bytes(last().raw.begin() + 38, last().raw.end()), (bytes{0, 0, 0, 5}));
  dev.get_subaddress(sim.keys, {1, 2});
  EXPECT_EQ(bytes(last().raw.begin() + 6, last().raw.end()), (bytes{1, 0, 0, 0, 2, 0, 0, 0}));
  // No payment id: P1 0 and eight zero bytes.
  dev.display_address({0, 1}, boost::none);
  EXPECT_EQ(last().p1, 0x00);
  // Offset 14 is 6 leading bytes plus the 8 index bytes.
  EXPECT_EQ(bytes(last().raw.begin() + 14, last().raw.end()), bytes(8, 0));
  crypto::hash8 id{{1, 2, 3, 4, 5, 6, 7, 8}};
  dev.display_address({0, 1}, id);
  EXPECT_EQ(last().p1, 0x01);
  // The scripted reply, no data and status 0x6982, answers the next command in place of the
  // simulator's own handler. The device must turn it into an exception.
  sim.script({}, 0x6982);
  EXPECT_EQ(failure_text([&] { dev.display_address({0, 1}, id); }), "Timeout/Error on display address.");
  // The proof without its optional key: options 0 and zeros in its place.
  dev.generate_tx_proof(crypto::hash{}, k.pub, k.pub, boost::none, k.pub, s, sig);
  EXPECT_EQ(last().options, 0x00);
  // The optional key is the fourth 32-byte field: 6 + 3 * 32 = 102, up to 134. Its place is kept
  // when it is absent, so the later fields do not move.
  EXPECT_EQ(bytes(last().raw.begin() + 102, last().raw.begin() + 134), bytes(32, 0));
  dev.generate_tx_proof(crypto::hash{}, k.pub, k.pub, k.pub, k.pub, s, sig);
  EXPECT_EQ(last().options, 0x01);
  // A valid proof over the real key behind the device form: R = rG, D = rA.
  const crypto::public_key A = pair("proof A").pub;
  // D is computed with the real k.sec while the device is handed s. The signature verifies only if
  // the device recovers k.sec from s.
  const rct::key D = rct::scalarmultKey(rk(A), rk(k.sec));
  crypto::public_key Dk;
  std::memcpy(&Dk, D.bytes, 32);
  crypto::hash prefix_hash;
  std::memset(&prefix_hash, 3, 32);
  dev.generate_tx_proof(prefix_hash, k.pub, A, boost::none, Dk, s, sig);
  EXPECT_TRUE(crypto::crypto_ops::check_tx_proof(prefix_hash, k.pub, A, boost::none, Dk, sig, 2));
}

TEST_F(LedgerKeys, Modes) {
  open_only();
  dev.set_mode(hw::device::MODE_BUILD_DUMMY);
  // The fifth byte, 2, counts the two that follow: options 0 and the mode value.
  EXPECT_EQ(last().raw, (bytes{0x04, 0x72, 0x01, 0x00, 0x02, 0x00, 0x02}));
  // These modes are kept on the host alone: get_mode changes, but the device is sent nothing.
  for (auto m : {hw::device::MODE_IDLE, hw::device::MODE_PARSE}) {
    sim.commands.clear();
    dev.set_mode(m);
    EXPECT_TRUE(sim.commands.empty());
    EXPECT_EQ(dev.get_mode(), m);
  }
  capture->take();
  EXPECT_EQ(failure_text([&] { dev.set_mode(static_cast<hw::device::device_mode>(4)); }),
            " device_ledger::set_mode(unsigned int mode): invalid mode: 4");
  // The loop ended in PARSE, so this shows that a refused mode leaves the current one in place.
  EXPECT_EQ(dev.get_mode(), hw::device::MODE_PARSE);
  EXPECT_EQ(lines(el::Level::Error),
            std::vector<std::string>{" device_ledger::set_mode(unsigned int mode): invalid mode: 4"});
}

TEST_F(LedgerKeys, VerdictsAndPlaceholders) {
  open_only();
  const key_pair k = pair("verify");
  // The verdict is four bytes. Only 1 in the last place means true; the second reply is nonzero as
  // well and must still count as false.
  sim.script({0, 0, 0, 1});
  EXPECT_TRUE(dev.verify_keys(k.sec, k.pub));
  sim.script({1, 0, 0, 0});
  EXPECT_FALSE(dev.verify_keys(k.sec, k.pub));
  // The simulator's own verdict on the real key.
  EXPECT_TRUE(dev.verify_keys(held(k.sec), k.pub));

  crypto::secret_key view, spend;
  // The caller gets fixed placeholders instead of secrets: the view output equals null_skey and
  // the spend output is filled with 0xff. The device object itself has the view key afterwards.
  EXPECT_TRUE(dev.get_secret_keys(view, spend));
  EXPECT_TRUE(same_bytes(tesso::unwrap(view), tesso::unwrap(crypto::null_skey)));
  crypto::ec_scalar ff;
  std::memset(&ff, 0xff, 32);
  EXPECT_TRUE(std::memcmp(&tesso::unwrap(spend), &ff, 32) == 0);
  EXPECT_TRUE(has_view_key(dev));

  crypto::public_key pub;
  crypto::secret_key sec;
  sim.commands.clear();
  EXPECT_EQ(failure_text([&] { dev.generate_keys(pub, sec, k.sec, true); }),
            "device generate key does not support recover");
  // Recovery is refused before anything is sent, so the device's state is untouched.
  EXPECT_TRUE(sim.commands.empty());
  const crypto::secret_key got = dev.generate_keys(pub, sec);
  EXPECT_TRUE(same_bytes(tesso::unwrap(got), tesso::unwrap(sec)));
  // The host holds the device form; the simulator's real key matches the public key.
  crypto::public_key check;
  // sec goes back in the form it came out. The device has to undo its mask to arrive at the public
  // key it returned earlier.
  dev.secret_key_to_public_key(sec, check);
  EXPECT_TRUE(same_bytes(check, pub));
}

TEST_F(LedgerKeys, Subaddresses) {
  open_only();
  // Without the view key, index 0/0 is the account's own address.
  cryptonote::account_keys keys = sim.keys;
  const auto own = dev.get_subaddress(keys, {0, 0});
  EXPECT_TRUE(sim.commands.empty());
  EXPECT_TRUE(same_bytes(own.spend_public_key, keys.account_address.spend_public_key));
  EXPECT_TRUE(same_bytes(dev.get_subaddress_spend_public_key(keys, {0, 0}), keys.account_address.spend_public_key));
  EXPECT_TRUE(sim.commands.empty());
  // The secret has no shortcut for 0/0: the full command of 6 + 32 + 8 bytes is sent.
  dev.get_subaddress_secret_key(crypto::null_skey, {0, 0});
  EXPECT_EQ(last().raw.size(), 46u);

  // The software device working on the simulator's real keys gives the reference for minors 2, 3
  // and 4.
  const auto expected = sim.sw.get_subaddress_spend_public_keys(sim.keys, 1, 2, 5);
  ASSERT_EQ(expected.size(), 3u);
  // By command, one per key; then on the host once the view key is cached.
  sim.commands.clear();
  auto by_device = dev.get_subaddress_spend_public_keys(keys, 1, 2, 5);
  EXPECT_EQ(sim.commands.size(), 3u);
  EXPECT_TRUE(dev.get_subaddress_spend_public_keys(keys, 1, 5, 5).empty());
  crypto::secret_key view, spend;
  // Called for its side effect: it caches the view key, and the same range request then needs no
  // command.
  dev.get_secret_keys(view, spend);
  // The caller's keys hold the placeholders.
  keys.view_secret_key = view;
  sim.commands.clear();
  auto on_host = dev.get_subaddress_spend_public_keys(keys, 1, 2, 5);
  EXPECT_TRUE(sim.commands.empty());
  for (std::size_t i = 0; i < 3; ++i) {
    // at() throws if a result is shorter than three, where plain indexing would read past the end.
    EXPECT_TRUE(same_bytes(by_device.at(i), expected[i]));
    EXPECT_TRUE(same_bytes(on_host.at(i), expected[i]));
  }
  const auto sub = dev.get_subaddress(keys, {1, 2});
  EXPECT_TRUE(same_bytes(sub.view_public_key, sim.sw.get_subaddress(sim.keys, {1, 2}).view_public_key));
}

TEST_F(LedgerKeys, ParseModeOnTheHost) {
  connect();
  const key_pair tx = pair("tx key");
  const crypto::key_derivation plain = plain_derivation(tx.pub);
  crypto::view_tag expected_tag;
  sim.sw.derive_view_tag(plain, 3, expected_tag);

  // Not in PARSE mode: commands, with the device form of the derivation.
  crypto::view_tag tag;
  // The device expects the masked derivation here, while in PARSE mode below the plain one is used
  // throughout.
  dev.derive_view_tag(held(plain), 3, tag);
  EXPECT_EQ(last().raw.size(), 42u);
  EXPECT_EQ(tag.data, expected_tag.data);

  dev.set_mode(hw::device::MODE_PARSE);
  sim.commands.clear();
  capture->take();
  crypto::key_derivation d;
  // null_skey is passed, yet the result equals the plain derivation: the cached view key is used
  // and not the argument.
  EXPECT_TRUE(dev.generate_key_derivation(tx.pub, crypto::null_skey, d));
  EXPECT_TRUE(same_bytes(d, plain));
  dev.derive_view_tag(d, 3, tag);
  EXPECT_EQ(tag.data, expected_tag.data);
  crypto::public_key out_key, expected_spend;
  // Builds an output paying the account's own spend key at index 3. Deriving back with the same
  // derivation and index must return that key.
  crypto::crypto_ops::derive_public_key(plain, 3, sim.keys.account_address.spend_public_key, out_key);
  EXPECT_TRUE(dev.derive_subaddress_public_key(out_key, d, 3, expected_spend));
  EXPECT_TRUE(same_bytes(expected_spend, sim.keys.account_address.spend_public_key));
  EXPECT_TRUE(sim.commands.empty());
  // The list must match in number and order, so the three host-side calls above have to stay in
  // this sequence.
  EXPECT_EQ(lines(el::Level::Debug),
            (std::vector<std::string>{"generate_key_derivation  : PARSE mode with known viewkey",
                                      "derive_view_tag  : PARSE mode with known viewkey",
                                      "derive_subaddress_public_key  : PARSE mode with known viewkey"}));

  // Concealing picks the main key when both match, else the first equal additional one.
  const key_pair extra = pair("additional");
  const crypto::key_derivation extra_plain = plain_derivation(extra.pub);
  crypto::key_derivation c = plain;
  // The main and the additional derivation are both equal to c, but only tx.pub leads back to
  // plain.
  EXPECT_TRUE(dev.conceal_derivation(c, tx.pub, {extra.pub}, plain, {plain}));
  EXPECT_TRUE(same_bytes(c, plain));
  c = extra_plain;
  // Both additional entries equal c but have different public keys, so the result tells which was
  // used: extra.pub gives extra_plain, tx.pub would give plain.
  EXPECT_TRUE(dev.conceal_derivation(c, tx.pub, {extra.pub, tx.pub}, plain, {extra_plain, extra_plain}));
  EXPECT_TRUE(same_bytes(c, extra_plain));
  crypto::key_derivation stray;
  std::memset(&stray, 9, 32);
  EXPECT_EQ(failure_text([&] { dev.conceal_derivation(stray, tx.pub, {}, plain, {}); }),
            "Mismatched derivation on scan info");
}

TEST_F(LedgerKeys, ChachaKeyRounds) {
  open_only();
  unsigned char prekey[200];
  // Has to be the same 200 bytes as the simulator's pre-key. The cast keeps the low byte: i = 85
  // gives 256, stored as 0.
  for (int i = 0; i < 200; ++i) prekey[i] = static_cast<unsigned char>(i * 3 + 1);
  char once[32], thrice[32];
  // The 1 marks the input as already hashed: the 200 bytes are taken as the initial state. The
  // later rounds hash 32 bytes in the ordinary way with 0 there.
  cn_slow_hash(prekey, 200, once, 0, 1, 0);
  std::memcpy(thrice, once, 32);
  // Two more rounds on top of the first make three. As on the software device, 0 and 1 give the
  // same key.
  for (int i = 0; i < 2; ++i) cn_slow_hash(thrice, 32, thrice, 0, 0, 0);
  for (std::uint64_t rounds : {0, 1, 3}) {
    crypto::chacha_key key;
    EXPECT_TRUE(dev.generate_chacha_key(sim.keys, key, rounds));
    EXPECT_EQ(std::memcmp(tesso::unwrap(key).data(), rounds == 3 ? thrice : once, 32), 0) << rounds;
  }
  // The pre-key is the wallet's file key material: never logged either.
  hw::ledger::set_apdu_verbose(true);
  capture->take();
  crypto::chacha_key key;
  dev.generate_chacha_key(sim.keys, key, 1);
  const auto debug = lines(el::Level::Debug);
  // The status stays readable in the log while the reply data is replaced.
  EXPECT_NE(std::find(debug.begin(), debug.end(), "RESP : 9000 <redacted>"), debug.end());
}
