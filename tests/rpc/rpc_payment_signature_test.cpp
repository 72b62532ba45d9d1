// Client id strings: building, the format checks, the signature and the 60 s window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "crypto/hash.h"
#include "logging/log_fixture.h"
#include "rpc/rpc_payment_signature.h"

namespace {

constexpr std::uint64_t kNow = 0x0005f3a1b2c3d4e5ull;  // has hex letters in it
constexpr std::uint64_t kWindow = 60000000;

class RpcPaymentSignatureTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING,daemon.rpc.payment:DEBUG", true);
    crypto::crypto_ops::generate_keys(pub, sec);
  }
  // The result and the single debug line of one verification.
  std::pair<bool, std::string> verify(const std::string& m, std::uint64_t now = kNow) {
    capture->take();
    crypto::public_key k;
    std::uint64_t ts = 0;
    const bool ok = cryptonote::verify_rpc_payment_signature_at(m, k, ts, now);
    if (ok) {
      EXPECT_EQ(k, pub);
      EXPECT_EQ(ts, kNow);
    }
    std::string line;
    for (const auto& r : capture->take())
      if (r.logger == "daemon.rpc.payment") line = r.message;
    return {ok, line};
  }
  crypto::public_key pub;
  crypto::secret_key sec;
};

TEST_F(RpcPaymentSignatureTest, BuiltStringHasItsLayoutAndVerifies) {
  const std::string m = cryptonote::make_rpc_payment_signature_at(sec, kNow);
  ASSERT_EQ(m.size(), 208u);
  EXPECT_EQ(m.substr(64, 16), "0005f3a1b2c3d4e5");
  EXPECT_TRUE(std::none_of(m.begin(), m.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); }));
  EXPECT_EQ(verify(m), std::make_pair(true, std::string()));
  EXPECT_TRUE(verify(m).first);  // reuse is the ledger's business

  // Against the real clock.
  crypto::public_key k;
  std::uint64_t ts = 0;
  EXPECT_TRUE(cryptonote::verify_rpc_payment_signature(cryptonote::make_rpc_payment_signature(sec), k, ts));
  EXPECT_EQ(k, pub);
}

TEST_F(RpcPaymentSignatureTest, MalformedStringsAreRefused) {
  const std::string m = cryptonote::make_rpc_payment_signature_at(sec, kNow);
  std::string upper = m;
  for (std::size_t i : {std::size_t{0}, std::size_t{80}})
    std::transform(upper.begin() + i, upper.begin() + i + (i ? 128 : 64), upper.begin() + i,
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  std::string ts_case = m;
  const std::size_t letter = ts_case.find_first_of("abcdef", 64);
  ASSERT_LT(letter, 80u);
  ts_case[letter] = static_cast<char>(std::toupper(static_cast<unsigned char>(ts_case[letter])));
  std::string bad_key = m;
  bad_key[10] = 'g';
  std::string bad_sig = m;
  bad_sig[207] = 'z';
  std::string other_sig = m;
  other_sig[100] = other_sig[100] == '0' ? '1' : '0';

  const struct {
    std::string message;
    bool ok;
    const char* line;
  } cases[] = {
      {upper, true, ""},
      {m.substr(0, 207), false, "Bad message size: 207"},
      {m + "0", false, "Bad message size: 209"},
      {"", false, "Bad message size: 0"},
      {bad_key, false, "Bad client id"},
      {bad_sig, false, "Bad signature"},
      {ts_case, false, "signature does not verify"},
      {other_sig, false, "signature does not verify"},
      {std::string(208, 'f'), false, "signature does not verify"},
      {std::string(208, '\0'), false, "Bad client id"},
  };
  for (const auto& c : cases) {
    const auto r = verify(c.message);
    EXPECT_EQ(r.first, c.ok) << c.line;
    EXPECT_EQ(r.second, c.line);
  }
}

TEST_F(RpcPaymentSignatureTest, WindowIsSixtySecondsInclusive) {
  const std::string m = cryptonote::make_rpc_payment_signature_at(sec, kNow);
  EXPECT_TRUE(verify(m, kNow + kWindow).first);
  EXPECT_TRUE(verify(m, kNow - kWindow).first);
  EXPECT_EQ(verify(m, kNow + kWindow + 1).second, "Timestamp is too old");
  EXPECT_EQ(verify(m, kNow - kWindow - 1).second, "Timestamp is in the future");
}

TEST_F(RpcPaymentSignatureTest, TimestampIsValuedByItsLeadingHexDigits) {
  // A field that is not all hex still signs and verifies; strtoull stops at the first other character.
  const std::string ts = "0005f3a1zzzzzzzz";
  const crypto::hash h = crypto::cn_fast_hash(ts.data(), ts.size());
  crypto::signature sig;
  crypto::crypto_ops::generate_signature(h, pub, sec, sig);
  const std::string m = cryptonote::make_rpc_payment_signature_at(sec, kNow);
  std::string crafted = m.substr(0, 64) + ts;
  static const char* digits = "0123456789abcdef";
  const auto* b = reinterpret_cast<const unsigned char*>(&sig);
  for (std::size_t i = 0; i < sizeof(sig); ++i) {
    crafted += digits[b[i] >> 4];
    crafted += digits[b[i] & 15];
  }
  ASSERT_EQ(crafted.size(), 208u);
  crypto::public_key k;
  std::uint64_t value = 0;
  EXPECT_TRUE(cryptonote::verify_rpc_payment_signature_at(crafted, k, value, 0x0005f3a1ull));
  EXPECT_EQ(value, 0x0005f3a1ull);
  EXPECT_FALSE(cryptonote::verify_rpc_payment_signature_at(crafted, k, value, kNow));
}

}  // namespace
