/*
 * Exercises the account's secret keys through their life: encryption in memory, recovery from a
 * seed, import from a view key, and forgetting and restoring the spend key. Keys are derived from
 * fixed words, so the expected values can be computed again inside a test; the encryption IV and
 * the account generated without a seed differ from run to run. The fixture captures log records,
 * and a test drains them before the step whose logging it checks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <stdexcept>

#include "crypto/chacha.h"
#include "crypto/slow-hash.h"
#include "crypto/keccak.h"
#include "cryptonote_basic/account.h"
#include "logging/log_fixture.h"

namespace {

// The same text gives the same scalar each time, which lets a test name a key by its role.
crypto::secret_key seed_key(const std::string& seed) {
  crypto::secret_key k;
  crypto::hash_to_scalar(seed.data(), seed.size(), k);
  return k;
}

crypto::chacha_key chacha_key_of(const std::string& seed) {
  crypto::chacha_key k;
  const crypto::hash h = crypto::cn_fast_hash(seed.data(), seed.size());
  std::memcpy(k.data(), &h, 32);
  return k;
}

bool same(const crypto::secret_key& a, const crypto::secret_key& b) { return std::memcmp(&a, &b, 32) == 0; }

// Midnight local time, so the expected value follows the machine's time zone as mktime does. June
// 8, 2014 becomes tm_year 114 and tm_mon 5; tm_isdst = -1 leaves daylight saving to the library.
std::uint64_t local(int y, int m, int d) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_isdst = -1;
  return static_cast<std::uint64_t>(std::mktime(&t));
}

// Each multisig key has its own seed text (ms0, ms1, ...), so keys encrypted or restored in the
// wrong slot would show.
cryptonote::account_keys keys_with_multisig(std::size_t n) {
  cryptonote::account_keys keys;
  keys.spend_secret_key = seed_key("spend");
  keys.view_secret_key = seed_key("view");
  for (std::size_t i = 0; i < n; ++i) keys.multisig_keys.push_back(seed_key("ms" + std::to_string(i)));
  return keys;
}

class Account : public LogFixture {};

}  // namespace

TEST_F(Account, EncryptDecryptRestoresEveryKey) {
  const auto plain = keys_with_multisig(3);
  // The plain copy stays untouched as the reference for both directions.
  auto keys = plain;
  const auto k = chacha_key_of("wallet key");
  keys.encrypt(k);
  EXPECT_FALSE(same(keys.spend_secret_key, plain.spend_secret_key));
  EXPECT_FALSE(same(keys.view_secret_key, plain.view_secret_key));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(same(keys.multisig_keys[i], plain.multisig_keys[i]));

  // The stream: ChaCha20 over zeros, keyed by the slow hash of key || domain byte; 160 bytes for 3 multisig keys.
  crypto::chacha_key derived;
  unsigned char data[33];
  // The hash input is the 32 key bytes followed by one more byte, 33 in all.
  std::memcpy(data, k.data(), 32);
  data[32] = 0x8b;
  cn_slow_hash(data, sizeof data, reinterpret_cast<char*>(derived.data()), 0, 0, 0);
  const std::string zeros(160, '\0');
  std::string stream(160, '\0');
  // Encrypting zeros yields the bare key stream. The IV must be read after encrypt(), which
  // replaces it.
  crypto::chacha20(zeros.data(), zeros.size(), derived, keys.encryption_iv, &stream[0]);
  // Five keys of 32 bytes make the 160. The spend key uses the stream from offset 0 and the third
  // multisig key from 128 = 64 + 2 * 32, so the key order inside the stream is fixed too.
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(keys.spend_secret_key.data[i], static_cast<char>(plain.spend_secret_key.data[i] ^ stream[i]));
    EXPECT_EQ(keys.multisig_keys[2].data[i], static_cast<char>(plain.multisig_keys[2].data[i] ^ stream[128 + i]));
  }

  keys.decrypt(k);
  EXPECT_TRUE(same(keys.spend_secret_key, plain.spend_secret_key));
  EXPECT_TRUE(same(keys.view_secret_key, plain.view_secret_key));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(same(keys.multisig_keys[i], plain.multisig_keys[i]));

  // Copied before the second encrypt() overwrites it. A new IV each time keeps two encryptions
  // under one key from sharing a stream.
  const crypto::chacha_iv first_iv = keys.encryption_iv;
  keys.encrypt(k);
  EXPECT_NE(std::memcmp(&first_iv, &keys.encryption_iv, sizeof first_iv), 0);
}

TEST_F(Account, ViewKeyAloneLeavesAndReentersTheEncryptedState) {
  const auto plain = keys_with_multisig(0);
  auto keys = plain;
  const auto k = chacha_key_of("view only");
  keys.encrypt(k);
  const auto encrypted = keys;
  keys.decrypt_viewkey(k);
  EXPECT_TRUE(same(keys.view_secret_key, plain.view_secret_key));
  EXPECT_TRUE(same(keys.spend_secret_key, encrypted.spend_secret_key));
  // Gives back the earlier ciphertext bit for bit, so it must reuse the stored IV. With a fresh
  // one, the spend key, still encrypted under the old IV, could no longer be decrypted.
  keys.encrypt_viewkey(k);
  EXPECT_TRUE(same(keys.view_secret_key, encrypted.view_secret_key));
  keys.decrypt(k);
  EXPECT_TRUE(same(keys.view_secret_key, plain.view_secret_key));
  EXPECT_TRUE(same(keys.spend_secret_key, plain.spend_secret_key));
}

TEST_F(Account, GenerateAndImport) {
  const crypto::secret_key recovery = seed_key("recovery");
  cryptonote::account_base a, b;
  // Two accounts from one recovery key must agree in both secrets and in the address; recovery
  // adds no randomness.
  a.generate(recovery, true, false);
  b.generate(recovery, true, false);
  EXPECT_TRUE(same(a.get_keys().spend_secret_key, b.get_keys().spend_secret_key));
  EXPECT_TRUE(same(a.get_keys().view_secret_key, b.get_keys().view_secret_key));
  EXPECT_TRUE(a.get_keys().account_address == b.get_keys().account_address);
  // A recovered account gets a fixed creation date, not the current time.
  EXPECT_EQ(a.get_createtime(), local(2014, 6, 8));
  // The view key is the key pair of Keccak(spend secret).
  crypto::secret_key seed;
  keccak(reinterpret_cast<const std::uint8_t*>(&a.get_keys().spend_secret_key), 32,
         reinterpret_cast<std::uint8_t*>(&seed), 32);
  crypto::public_key vp;
  crypto::secret_key vs;
  crypto::crypto_ops::generate_keys(vp, vs, seed, true);
  EXPECT_TRUE(same(a.get_keys().view_secret_key, vs));

  cryptonote::account_base fresh;
  fresh.generate();
  EXPECT_FALSE(same(fresh.get_keys().spend_secret_key, a.get_keys().spend_secret_key));

  cryptonote::account_base view_only;
  view_only.create_from_viewkey(a.get_keys().account_address, a.get_keys().view_secret_key);
  // A default-constructed secret key marks the spend key as absent. Imports also carry an earlier
  // fixed date than recovered accounts.
  EXPECT_TRUE(same(view_only.get_keys().spend_secret_key, crypto::secret_key()));
  EXPECT_EQ(view_only.get_createtime(), local(2014, 4, 15));
}

TEST_F(Account, SetSpendKeyChecksTheAddress) {
  el::Loggers::setCategories("*:WARNING", true);
  cryptonote::account_base a;
  a.generate(seed_key("owner"), true, false);
  // Taken by value, since forget_spend_key() wipes the account's own copy.
  const crypto::secret_key owned = a.get_keys().spend_secret_key;
  a.forget_spend_key();
  EXPECT_TRUE(same(a.get_keys().spend_secret_key, crypto::secret_key()));
  // Drops what setup logged, so the single record counted below belongs to the refusal.
  capture->take();
  try {
    a.set_spend_key(seed_key("someone else"));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unexpected derived public spend key");
  }
  const auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].logger, "account");
  // The refused key must not stay behind: the account is still without a spend key and can take
  // the right one.
  EXPECT_TRUE(same(a.get_keys().spend_secret_key, crypto::secret_key()));
  a.set_spend_key(owned);
  EXPECT_TRUE(same(a.get_keys().spend_secret_key, owned));
}

TEST_F(Account, KeysHaveNoDeviceUntilTheirMakerSetsOne) {
  cryptonote::account_base a;
  a.generate(seed_key("owner"), true, false);
  // Asking for a device that was never set throws instead of returning something unusable, both
  // for a generated account and for bare keys.
  EXPECT_THROW(a.get_keys().get_device(), std::logic_error);
  EXPECT_THROW(cryptonote::account_keys().get_device(), std::logic_error);
  // Nothing to disconnect, so nothing fails.
  capture->take();
  a.deinit();
  EXPECT_TRUE(capture->take().empty());
}
