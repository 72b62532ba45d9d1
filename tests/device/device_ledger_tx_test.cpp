/*
 * Checks transaction building and signing through the device class against the simulated device.
 * LedgerTx connects and switches to MODE_BUILD_REAL before each test; outputs() then opens a
 * transaction and derives output keys, whose records mlsag_prehash later searches. Results are
 * compared with the software device and with the real hash and signature code, and sim.commands
 * shows how an operation was split into commands. Opening a transaction takes the device lock and
 * closing it gives the lock back, which TearDown sees to when a test leaves one open.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "chain_types/tx_destination_entry.h"
#include "crypto/crypto-ops.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "ledger_fixture.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs.h"
#include "serialization/binary_utils.h"

using namespace device_test;

namespace {

// Keeps one transaction's keys for a test. tx_key is the form the host holds, not the scalar the
// device computes with; real() converts it for comparison with the software device. The vectors
// grow with each output and are not cleared between calls.
class LedgerTx : public LedgerDevice {
 protected:
  void SetUp() override {
    LedgerDevice::SetUp();
    connect();
    dev.set_mode(hw::device::MODE_BUILD_REAL);
  }
  void TearDown() override {
    // An open transaction holds the device lock, and a failed ASSERT can leave a test before its
    // own close_tx, so it is closed here before the base class shuts down.
    if (transaction_open(dev)) dev.close_tx();
    LedgerDevice::TearDown();
  }
  bool other_thread_gets_in() {
    std::atomic<bool> got{false};
    std::thread([&] {
      got = dev.try_lock();
      if (got) dev.unlock();
    }).join();
    return got;
  }
  // Applies the simulator's masking to the host's copy, which gives the scalar that matches the
  // public keys: real(x) times the base point is checked against the output key in ClsagVerifies.
  crypto::secret_key real(const crypto::secret_key& held) {
    crypto::secret_key r;
    const rct::key m = sim.masked(rk(held));
    crypto::ec_scalar& e = tesso::unwrap(r);
    std::memcpy(&e, m.bytes, 32);
    return r;
  }
  // Opens a transaction and derives `count` outputs to fixed destinations.
  void outputs(std::size_t count) {
    dev.open_tx(tx_key);
    dev.secret_key_to_public_key(tx_key, tx_pub);
    for (std::size_t k = 0; k < count; ++k) {
      const cryptonote::tx_destination_entry dst(1000 + k, account("dest " + std::to_string(k)).account_address, false);
      crypto::public_key P;
      crypto::view_tag tag;
      ASSERT_TRUE(dev.generate_output_ephemeral_keys(2, sim.keys, tx_pub, tx_key, dst, boost::none, k, false, {},
                                                     additional_pubs, amount_keys, P, true, tag));
      out_keys.push_back(P);
    }
  }
  std::vector<std::tuple<unsigned, unsigned, unsigned>> steps(unsigned char ins) const {
    std::vector<std::tuple<unsigned, unsigned, unsigned>> out;
    for (const auto& c : sim.commands)
      if (c.ins == ins) out.emplace_back(c.p1, c.p2, c.options);
    return out;
  }

  crypto::secret_key tx_key;
  crypto::public_key tx_pub;
  std::vector<crypto::public_key> additional_pubs, out_keys;
  std::vector<rct::key> amount_keys;
};

using step = std::tuple<unsigned, unsigned, unsigned>;

}  // namespace

TEST_F(LedgerTx, OpenAndClose) {
  sim.commands.clear();
  dev.open_tx(tx_key);
  EXPECT_EQ(last().raw, (bytes{0x04, 0x70, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(transaction_open(dev));
  EXPECT_EQ(secret_mac_count(dev), 3u);
  EXPECT_FALSE(other_thread_gets_in());
  dev.close_tx();
  EXPECT_EQ(last().raw, (bytes{0x04, 0x80, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_FALSE(transaction_open(dev));
  EXPECT_EQ(secret_mac_count(dev), 0u);
  EXPECT_TRUE(output_key_records(dev).empty());
  EXPECT_TRUE(other_thread_gets_in());

  // A failed opening leaves no transaction and no lock behind.
  sim.script({}, 0x6985);
  EXPECT_NE(failure_text([&] { dev.open_tx(tx_key); }), "no exception");
  EXPECT_FALSE(transaction_open(dev));
  EXPECT_EQ(secret_mac_count(dev), 0u);
  EXPECT_TRUE(other_thread_gets_in());

  // A failed closing still ends the transaction, then reports.
  outputs(1);
  EXPECT_FALSE(output_key_records(dev).empty());
  sim.script({}, 0x6985);
  EXPECT_EQ(failure_text([&] { dev.close_tx(); }),
            "Wrong Device Status: 0x6985 (SW_WRONG_DATA_RANGE), EXPECTED 0x9000 (SW_OK), MASK 0xffff");
  EXPECT_FALSE(transaction_open(dev));
  EXPECT_TRUE(output_key_records(dev).empty());
  EXPECT_TRUE(other_thread_gets_in());
  // Closing with nothing open takes no lock level away.
  dev.close_tx();
  dev.lock();
  // If close_tx gave a lock level away here, it would be the one just taken by lock(), and the
  // other thread would get in.
  dev.close_tx();
  EXPECT_FALSE(other_thread_gets_in());
  dev.unlock();
}

// The first command carries version and unlock time; the rest of the prefix follows in pieces of
// at most 254 bytes. With 294 extra bytes the rest is 1 byte for the input count, 1 for the output
// count, 2 for the extra length and 294 of data: 298, sent as 254 and 44. With 250 it fills one
// piece exactly, with 251 a single byte is left over, and with no extra the three counts remain.
TEST_F(LedgerTx, PrefixStream) {
  struct Case {
    std::size_t extra;
    std::vector<std::size_t> chunks;
  } cases[] = {{294, {254, 44}}, {250, {254}}, {251, {254, 1}}, {0, {3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    cryptonote::transaction_prefix tx;
    tx.version = 2;
    tx.unlock_time = 0;
    tx.extra.assign(c.extra, 0x5a);
    std::string blob;
    ASSERT_TRUE(::serialization::dump_binary(tx, blob));
    sim.commands.clear();
    crypto::hash h;
    dev.get_transaction_prefix_hash(tx, h);
    EXPECT_TRUE(same_bytes(h, cryptonote::get_transaction_prefix_hash(tx)));
    ASSERT_EQ(sim.commands.size(), 1 + c.chunks.size());
    EXPECT_EQ(sim.commands[0].raw, (bytes{0x04, 0x7d, 0x01, 0x00, 0x03, 0x00, 0x02, 0x00}));
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      const auto& cmd = sim.commands[1 + i];
      const bool more = i + 1 < c.chunks.size();
      EXPECT_EQ(cmd.p1, 0x02);
      EXPECT_EQ(cmd.p2, i + 1);
      EXPECT_EQ(cmd.options, more ? 0x80 : 0x00);
      EXPECT_EQ(cmd.length, c.chunks[i] + 1);
      EXPECT_EQ(cmd.payload.size(), c.chunks[i]);
    }
  }
  // The user refuses: nothing more is streamed.
  cryptonote::transaction_prefix tx;
  tx.version = 2;
  tx.extra.assign(300, 1);
  sim.commands.clear();
  sim.script({}, 0x6982);
  crypto::hash h;
  EXPECT_EQ(failure_text([&] { dev.get_transaction_prefix_hash(tx, h); }), "Transaction denied on device.");
  EXPECT_EQ(sim.commands.size(), 1u);
  tx.version = 0;
  EXPECT_EQ(failure_text([&] { dev.get_transaction_prefix_hash(tx, h); }), "unable to serialize transaction prefix");
}

TEST_F(LedgerTx, OutputKeys) {
  outputs(2);
  // The device's keys are the software device's over the real transaction key.
  for (std::size_t k = 0; k < 2; ++k) {
    std::vector<crypto::public_key> pubs;
    std::vector<rct::key> aks;
    crypto::public_key P;
    crypto::view_tag tag;
    // The software device gets real(tx_key), not tx_key: both sides must use the same scalar for
    // the output keys to agree.
    ASSERT_TRUE(sim.sw.generate_output_ephemeral_keys_for(2, sim.keys, tx_pub, real(tx_key),
                                                          account("dest " + std::to_string(k)).account_address, false,
                                                          boost::none, k, false, {}, pubs, aks, P, true, tag));
    EXPECT_TRUE(same_bytes(P, out_keys[k]));
  }
  EXPECT_EQ(output_key_records(dev).size(), 2u);
  EXPECT_EQ(amount_keys.size(), 2u);
  // Inside the transaction every secret field carries its MAC.
  crypto::signature sig;
  dev.generate_tx_proof(crypto::hash{}, tx_pub, tx_pub, boost::none, tx_pub, tx_key, sig);
  // 6 bytes of header and options plus seven 32-byte fields make 230; without the MAC it would be
  // 198.
  EXPECT_EQ(last().raw.size(), 230u);
  crypto::key_derivation derivation;
  dev.generate_key_derivation(tx_pub, crypto::null_skey, derivation);
  crypto::view_tag view_tag;
  dev.derive_view_tag(derivation, 1, view_tag);
  // 6 bytes of header and options, 32 for the derivation, 32 for its MAC and 4 for the index: a
  // derivation is treated as a secret too.
  EXPECT_EQ(last().raw.size(), 74u);

  const auto dest = account("dest 0").account_address;
  const cryptonote::tx_destination_entry dst(5, dest, false);
  cryptonote::account_public_address other = dest;
  // Only the view key differs from the destination, so is_change has to drop to 0 although the
  // spend keys still match.
  other.view_public_key = sim.keys.account_address.view_public_key;
  crypto::public_key P;
  crypto::view_tag tag;
  auto call = [&](std::size_t version, const boost::optional<cryptonote::account_public_address>& change,
                  bool need_additional, const std::vector<crypto::secret_key>& additional) {
    return failure_text([&] {
      dev.generate_output_ephemeral_keys(version, sim.keys, tx_pub, tx_key, dst, change, 0, need_additional, additional,
                                         additional_pubs, amount_keys, P, false, tag);
    });
  };
  EXPECT_EQ(call(2, dest, false, {}), "no exception");
  EXPECT_EQ(last().raw.at(174), 1);  // is_change: both keys match
  EXPECT_EQ(last().raw.size(), 210u);
  EXPECT_EQ(call(2, other, false, {}), "no exception");
  EXPECT_EQ(last().raw.at(174), 0);
  // An additional key from the device, with its MAC.
  crypto::public_key add_pub;
  crypto::secret_key add_sec;
  dev.generate_keys(add_pub, add_sec);
  const std::size_t before = additional_pubs.size();
  EXPECT_EQ(call(2, boost::none, true, {add_sec}), "no exception");
  // 32 more than the 210 above, which is one MAC: the field for the additional key itself is sent
  // in either case.
  EXPECT_EQ(last().raw.size(), 242u);
  EXPECT_EQ(additional_pubs.size(), before + 1);

  sim.commands.clear();
  EXPECT_EQ(call(1, boost::none, false, {}), "TX version not supported1");
  EXPECT_EQ(call(2, boost::none, true, {}), "Not enough additional keys");
  EXPECT_TRUE(sim.commands.empty());
  sim.script(bytes(40, 1));
  EXPECT_EQ(call(2, boost::none, false, {}), "Not enough data from device");
}

TEST_F(LedgerTx, PrehashStreams) {
  outputs(3);
  rct::keyV hashes = {rct::skGen(), rct::skGen(), rct::skGen()};
  rct::ctkeyV outPk(3);
  for (std::size_t k = 0; k < 3; ++k) {
    outPk[k].dest = rk(out_keys[k]);
    outPk[k].mask = rct::scalarmultBase(rct::skGen());
  }
  auto blob_of = [&](unsigned char type, std::size_t inputs) {
    std::string blob(1, static_cast<char>(type));
    // A variable-length integer, low 7 bits first: 0x90 gives 16 and 0x4e gives 78 * 128 = 9984,
    // together 10000.
    blob += "\x90\x4e";  // fee 10000
    // Type 2 has one 32-byte entry per input here and 64 bytes per output after it; type 5 has no
    // input entries and 8 bytes per output. With two inputs and three outputs the blob is 3 + 64 +
    // 192 + 96 = 355 bytes for type 2 and 3 + 24 + 96 = 123 for type 5.
    if (type == 2)
      for (std::size_t i = 0; i < inputs; ++i) blob.append(32, static_cast<char>(0x10 + i));
    for (std::size_t k = 0; k < 3; ++k) blob.append(type == 2 ? 64 : 8, static_cast<char>(0x20 + k));
    for (const auto& c : outPk) blob.append(reinterpret_cast<const char*>(c.mask.bytes), 32);
    return blob;
  };
  auto expected_prehash = [&](const std::string& blob) {
    rct::keyV h = hashes;
    crypto::cn_fast_hash(blob.data(), blob.size(), reinterpret_cast<crypto::hash&>(h[1]));
    return rct::cn_fast_hash(h);
  };
  struct Case {
    unsigned char type;
    // Each triple is p1, p2, options. Part 1 is one command plus, for type 2, one per input; part
    // 2 is one per output; part 3 is one per output and a closing one. That makes 1 + 3 + 4 = 8
    // commands for type 5 and 3 + 3 + 4 = 10 for type 2.
    std::vector<step> expected;
  } cases[] = {
      {5,
       {{1, 1, 0x80}, {2, 1, 0x82}, {2, 2, 0x82}, {2, 3, 0x02}, {3, 1, 0x80}, {3, 2, 0x80}, {3, 3, 0x80}, {3, 4, 0}}},
      {2,
       {{1, 1, 0x80},
        {1, 2, 0x80},
        {1, 3, 0x00},
        {2, 1, 0x80},
        {2, 2, 0x80},
        {2, 3, 0x00},
        {3, 1, 0x80},
        {3, 2, 0x80},
        {3, 3, 0x80},
        {3, 4, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    sim.commands.clear();
    const std::string blob = blob_of(c.type, 2);
    rct::key prehash;
    ASSERT_TRUE(dev.mlsag_prehash(blob, 2, 3, hashes, outPk, prehash));
    EXPECT_EQ(steps(0x7C), c.expected);
    // The simulator rebuilt the signature base from what was streamed.
    EXPECT_TRUE(prehash == expected_prehash(blob));
    for (const auto& cmd : sim.commands) {
      if (cmd.p1 == 2) {
        EXPECT_EQ(cmd.raw.size(), 232u);
      }
    }
  }

  const std::string blob = blob_of(5, 2);
  rct::key prehash;
  sim.script({}, 0x6982);
  EXPECT_EQ(failure_text([&] { dev.mlsag_prehash(blob, 2, 3, hashes, outPk, prehash); }), "Fee denied on device.");
  sim.script({});
  sim.script({}, 0x6982);
  EXPECT_EQ(failure_text([&] { dev.mlsag_prehash(blob, 2, 3, hashes, outPk, prehash); }),
            "Transaction denied on device.");
  rct::ctkeyV stray = outPk;
  // No record from outputs() has this key, so the lookup fails. The key itself goes to the debug
  // log and not into the exception.
  stray[1].dest = rct::skGen();
  capture->take();
  EXPECT_EQ(failure_text([&] { dev.mlsag_prehash(blob, 2, 3, hashes, stray, prehash); }), "Pout not found");
  const auto debug = lines(el::Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Pout not found: " + hex_text(stray[1].dest.bytes, 32)), debug.end());
  EXPECT_EQ(failure_text([&] { dev.mlsag_prehash(blob.substr(0, 40), 2, 3, hashes, outPk, prehash); }),
            "mlsag_prehash: truncated signature base");
}

TEST_F(LedgerTx, MlsagSign) {
  dev.open_tx(tx_key);
  rct::key a0, aG, x0;
  dev.mlsag_prepare(a0, aG);
  // x0 has to be a value the device handed out: row 0 is signed there, and an unknown secret would
  // be refused for want of a MAC.
  dev.mlsag_prepare(x0, aG);
  const rct::key c = rct::skGen();
  const rct::keyV xx = {x0, rct::skGen(), rct::skGen()};
  const rct::keyV alpha = {a0, rct::skGen(), rct::skGen()};
  rct::keyV ss(3);
  sim.commands.clear();
  ASSERT_TRUE(dev.mlsag_sign(c, xx, alpha, 3, 1, ss));
  EXPECT_EQ(steps(0x7E), (std::vector<step>{{3, 1, 0x80}}));
  EXPECT_EQ(last().raw.size(), 134u);
  // Rows past dsRows: s = alpha - c * x.
  for (std::size_t j = 1; j < 3; ++j) {
    rct::key back;
    // sc_muladd computes c * x + s, which gives alpha back when s = alpha - c * x.
    sc_muladd(back.bytes, c.bytes, xx[j].bytes, ss[j].bytes);
    EXPECT_TRUE(back == alpha[j]);
  }
  struct Case {
    std::size_t rows, ds, nxx, nalpha, nss;
    const char* text;
  } cases[] = {{2, 3, 2, 2, 2, "dsRows greater than rows"},
               {3, 1, 2, 3, 3, "xx size does not match rows"},
               {3, 1, 3, 2, 3, "alpha size does not match rows"},
               {3, 1, 3, 3, 2, "ss size does not match rows"}};
  for (const auto& e : cases) {
    sim.commands.clear();
    rct::keyV x(e.nxx), al(e.nalpha), s(e.nss);
    EXPECT_EQ(failure_text([&] { dev.mlsag_sign(c, x, al, e.rows, e.ds, s); }), e.text);
    EXPECT_TRUE(sim.commands.empty());
  }
}

// A ring signature made through the device verifies with the real verifier.
TEST_F(LedgerTx, ClsagVerifies) {
  dev.open_tx(tx_key);
  // An output the account owns, its one-time key derived on the device.
  const key_pair input_tx = pair("input tx key");
  crypto::key_derivation derivation;
  ASSERT_TRUE(dev.generate_key_derivation(input_tx.pub, crypto::null_skey, derivation));
  crypto::secret_key spend_placeholder;
  crypto::ec_scalar& ff = tesso::unwrap(spend_placeholder);
  // derive_secret_key is given 32 bytes of 0xff in place of the account's spend key. The check
  // against P_real below shows that the result still belongs to the account's spend public key.
  std::memset(&ff, 0xff, 32);
  crypto::secret_key x;
  ASSERT_TRUE(dev.derive_secret_key(derivation, 0, spend_placeholder, x));
  crypto::public_key P_real;
  ASSERT_TRUE(dev.derive_public_key(derivation, 0, sim.keys.account_address.spend_public_key, P_real));
  ASSERT_TRUE(rct::scalarmultBase(rk(real(x))) == rk(P_real));

  const std::size_t n = 4, l = 2;
  const rct::key mask = rct::skGen(), a = rct::skGen();
  rct::ctkeyV pubs(n);
  for (std::size_t i = 0; i < n; ++i) {
    pubs[i].dest = rct::scalarmultBase(rct::skGen());
    pubs[i].mask = rct::commit(700 + i, rct::skGen());
  }
  pubs[l].dest = rk(P_real);
  pubs[l].mask = rct::commit(5000, mask);
  // Commits to the same 5000 as pubs[l].mask with another blinding value. The amounts cancel, so
  // the two differ only by a multiple of the base point that the signer knows, which the signature
  // needs to verify.
  const rct::key Cout = rct::commit(5000, a);
  const rct::ctkey inSk{rk(x), mask};
  const rct::key message = rct::skGen();
  sim.commands.clear();
  const rct::clsag sig = rct::proveRctCLSAGSimple(message, pubs, inSk, a, Cout, l, dev);
  EXPECT_TRUE(rct::verRctCLSAGSimple(message, sig, pubs, Cout));
  rct::ctkeyV moved = pubs;
  std::swap(moved[0], moved[1]);
  EXPECT_FALSE(rct::verRctCLSAGSimple(message, sig, moved, Cout));
  std::size_t sign_commands = 0;
  for (const auto& c : sim.commands) {
    if (c.ins == 0x7F && c.p1 == 0x03) {
      ++sign_commands;
      EXPECT_EQ(c.raw.size(), 230u);
    }
  }
  EXPECT_EQ(sign_commands, 1u);
  // With n = 4 this is 1 + 4 * 13 + 1 = 54 commands, so the count grows with the square of the
  // ring size.
  EXPECT_EQ(steps(0x7F).size(), 1 + n * (2 * n + 5) + 1);  // prepare, n challenges of 2n+5 keys, sign
}
