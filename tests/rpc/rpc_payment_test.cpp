// The credit ledger: jobs, nonces, charges, balances, hash history and expiry.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "crypto/hash.h"
#include "crypto/rx-slow-hash.h"
#include "crypto/slow-hash.h"
#include "rpc/rpc_payment_fixture.h"

using paytest::filled_hash;
using paytest::key;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
const char* const kTooWeak =
    "Hash does not meet difficulty (could be wrong PoW hash, or mining at lower difficulty than required, or attempt "
    "to "
    "defraud)";

cryptonote::blobdata with_nonce(cryptonote::blobdata blob, std::uint32_t nonce) {
  for (int i = 0; i < 4; ++i) blob[39 + i] = static_cast<char>(nonce >> (8 * i));
  return blob;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class RpcPaymentTest : public paytest::PaymentTest {};

TEST_F(RpcPaymentTest, JobIsReusedWithin15SecondsAndRebuiltAfterOrOnNewTop) {
  auto p = make_ledger(1, 100);
  const auto client = key(7);
  const job first = get_job(*p, client, filled_hash(1));
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.cookie, 1u);
  EXPECT_EQ(first.seed_height, 64u);
  EXPECT_EQ(first.seed_hash, filled_hash(0x5e));
  EXPECT_EQ(first.difficulty, 1u);
  EXPECT_EQ(first.credits_per_hash, 100u);

  // The placeholder nonce is replaced by the first four bytes of Keccak(client id || 'X').
  cryptonote::rpc_payment::client_info info;
  ASSERT_NE(find(*p, client, info), nullptr);
  unsigned char data[33];
  std::memcpy(data, &client, 32);
  data[32] = 'X';
  const crypto::hash h = crypto::cn_fast_hash(data, sizeof(data));
  const std::vector<std::uint8_t> extra{0x02,
                                        0x04,
                                        static_cast<std::uint8_t>(h.data[0]),
                                        static_cast<std::uint8_t>(h.data[1]),
                                        static_cast<std::uint8_t>(h.data[2]),
                                        static_cast<std::uint8_t>(h.data[3])};
  EXPECT_EQ(info.block.miner_tx.extra, extra);
  EXPECT_EQ(first.blob, cryptonote::get_block_hashing_blob(info.block));

  now += 14;
  const job same = get_job(*p, client, filled_hash(1));
  EXPECT_EQ(same.blob, first.blob);
  EXPECT_EQ(same.cookie, 1u);
  EXPECT_EQ(template_calls, 1);

  now += 1;  // 15 s after the rebuild
  const job second = get_job(*p, client, filled_hash(1));
  EXPECT_EQ(second.cookie, 2u);
  EXPECT_EQ(template_calls, 2);

  const job moved = get_job(*p, client, filled_hash(2));  // new top, same second
  EXPECT_EQ(moved.cookie, 3u);
  EXPECT_EQ(template_calls, 3);

  // A failing template leaves the record's job as it was.
  fail_template = true;
  now += 100;
  EXPECT_FALSE(get_job(*p, client, filled_hash(3)).ok);
  fail_template = false;
  const job after = get_job(*p, client, filled_hash(2));
  EXPECT_EQ(after.cookie, 4u);
}

TEST_F(RpcPaymentTest, NonceWithoutJobIsRecordedThenDuplicate) {
  auto p = make_ledger(1, 100);
  const auto client = key(1);
  p->balance(client, 2500);

  result r = submit(*p, client, 42, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, -6);
  EXPECT_EQ(r.message, "not initialized");
  EXPECT_EQ(p->balance(client), 2500u);

  r = submit(*p, client, 42, 0);
  EXPECT_EQ(r.code, -17);
  EXPECT_EQ(r.message, "Duplicate payment");
  EXPECT_EQ(p->balance(client), 500u);  // 20 x 100 taken
  r = submit(*p, client, 42, 0);
  EXPECT_EQ(p->balance(client), 0u);  // no lower than zero
  r = submit(*p, client, 42, 0);
  EXPECT_EQ(p->balance(client), 0u);
  EXPECT_EQ(p->nonces_dupe(), 3u);
  EXPECT_EQ(p->nonces_stale() + p->nonces_bad() + p->nonces_good(), 0u);
}

TEST_F(RpcPaymentTest, CookieWindowWrapsAtZero) {
  auto p = make_ledger(1, 100);
  const auto client = key(2);
  // Record cookie 0: 4294967295 is the previous job (no job yet, so "not initialized"), 1 is very stale.
  result r = submit(*p, client, 5, 4294967295u);
  EXPECT_EQ(r.code, -6);
  r = submit(*p, client, 5, 1);
  EXPECT_EQ(r.code, -18);
  EXPECT_EQ(r.message, "Very stale payment");
  EXPECT_EQ(p->nonces_stale(), 1u);
  // The very stale nonce was not recorded: the previous-job set holds 5 once.
  r = submit(*p, client, 5, 4294967295u);
  EXPECT_EQ(r.code, -17);
}

TEST_F(RpcPaymentTest, AcceptedNoncesPayAndPreviousJobClosesAfter15Seconds) {
  auto p = make_ledger(1, 100);
  const auto client = key(3);
  const job j1 = get_job(*p, client, filled_hash(1));
  ASSERT_TRUE(j1.ok);

  result r = submit(*p, client, 0x01020304, j1.cookie);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_FALSE(r.stale);
  EXPECT_EQ(r.credits, 100u);
  crypto::hash expected;
  const auto blob = with_nonce(j1.blob, 0x01020304);
  EXPECT_EQ(static_cast<unsigned char>(blob[39]), 0x04);
  cn_slow_hash(blob.data(), blob.size(), expected.data, 0, 0, 77);
  EXPECT_EQ(r.hash, expected);
  EXPECT_EQ(r.block.nonce, 0x01020304u);
  EXPECT_EQ(cryptonote::get_block_hashing_blob(r.block), blob);

  now += 15;
  const job j2 = get_job(*p, client, filled_hash(1));
  ASSERT_EQ(j2.cookie, j1.cookie + 1);
  now += 15;  // exactly 15 s after the latest job request
  lines();
  r = submit(*p, client, 9, j1.cookie);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.stale);
  EXPECT_EQ(r.credits, 200u);
  cn_slow_hash(with_nonce(j1.blob, 9).data(), j1.blob.size(), expected.data, 0, 0, 77);
  EXPECT_EQ(r.hash, expected);
  const auto logged = lines();
  ASSERT_FALSE(logged.empty());
  EXPECT_TRUE(ends_with(logged.back(), " (close)")) << logged.back();

  now += 1;
  r = submit(*p, client, 10, j1.cookie);
  EXPECT_EQ(r.code, -18);
  EXPECT_EQ(r.message, "stale payment");

  EXPECT_EQ(p->nonces_good(), 2u);
  EXPECT_EQ(p->nonces_stale(), 1u);
  EXPECT_EQ(p->credits_total(), 200u);
  EXPECT_EQ(p->get_hashes(600), 2u);
}

TEST_F(RpcPaymentTest, TooWeakHashIsPenalisedAndStaysRecorded) {
  auto p = make_ledger(kMax, 100);
  const auto client = key(4);
  p->balance(client, 5000);
  const job j = get_job(*p, client, filled_hash(1));
  result r = submit(*p, client, 1, j.cookie);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, -16);
  EXPECT_EQ(r.message, kTooWeak);
  EXPECT_EQ(p->balance(client), 3000u);
  EXPECT_EQ(p->nonces_bad(), 1u);
  r = submit(*p, client, 1, j.cookie);
  EXPECT_EQ(r.code, -17);
  EXPECT_EQ(p->balance(client), 1000u);
}

TEST_F(RpcPaymentTest, RandomXFromVersion12) {
  major_version = 12;
  auto p = make_ledger(1, 100);
  const auto client = key(5);
  const job j = get_job(*p, client, filled_hash(1));
  const result r = submit(*p, client, 77, j.cookie);
  ASSERT_TRUE(r.ok) << r.message;
  crypto::hash expected;
  const auto blob = with_nonce(j.blob, 77);
  rx_slow_hash(filled_hash(0x5e).data, blob.data(), blob.size(), expected.data);
  EXPECT_EQ(r.hash, expected);
}

TEST_F(RpcPaymentTest, BalanceSaturatesBothWays) {
  auto p = make_ledger(1, 100);
  const auto client = key(6);
  EXPECT_EQ(p->balance(client), 0u);
  EXPECT_TRUE(lines().empty());  // a read logs nothing, but makes the record
  EXPECT_EQ(p->balance(client, -5), 0u);
  p->balance(client, std::numeric_limits<std::int64_t>::max());
  p->balance(client, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(p->balance(client, 1), kMax);
  EXPECT_EQ(p->balance(client, 1), kMax);
  const auto logged = lines();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back().rfind("Client <0606", 0), 0u) << logged.back();

  const job j = get_job(*p, client, filled_hash(1));
  const result r = submit(*p, client, 3, j.cookie);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.credits, kMax);
  EXPECT_EQ(p->balance(client, std::numeric_limits<std::int64_t>::min()), kMax - (std::uint64_t{1} << 63));
}

TEST_F(RpcPaymentTest, PayNeedsNewerTimestampAndEnoughCredits) {
  auto p = make_ledger(1, 100);
  const auto client = key(8);
  p->balance(client, 50);
  struct step {
    std::uint64_t ts, amount;
    bool same_ts, ok;
    std::uint64_t out;  // 999 when the output must stay untouched
  };
  const step steps[] = {
      {100, 10, false, true, 40}, {100, 10, false, false, 999},  {100, 10, true, true, 30},
      {99, 1, true, false, 999},  {200, 1000, false, false, 30}, {200, 1, false, false, 999},  // 200 was kept
      {201, 30, false, true, 0},
  };
  for (const step& s : steps) {
    std::uint64_t out = 999;
    EXPECT_EQ(p->pay(client, s.ts, s.amount, "get_info", s.same_ts, out), s.ok) << s.ts;
    EXPECT_EQ(out, s.out) << s.ts;
  }
  EXPECT_EQ(p->credits_used(), 50u);
}

TEST_F(RpcPaymentTest, IdleClientsExpireByBalance) {
  auto p = make_ledger(1, 100);
  const std::time_t start = now;
  p->balance(key(1));     // no credits
  p->balance(key(2), 5);  // credits
  std::uint64_t out = 0;
  p->balance(key(3));
  // A paid request keeps a client alive as well.
  now += 60;
  p->pay(key(3), static_cast<std::uint64_t>(now) * 1000000, 0, "x", false, out);

  now = start + 120;
  EXPECT_EQ(p->flush_by_age(), 0u);
  now = start + 121;
  EXPECT_EQ(p->flush_by_age(), 1u);
  cryptonote::rpc_payment::client_info info;
  EXPECT_EQ(find(*p, key(1), info), nullptr);
  now = start + 181;
  EXPECT_EQ(p->flush_by_age(), 1u);  // the paying client, 121 s after its request

  now = start + 179 * 86400;
  EXPECT_EQ(p->flush_by_age(), 0u);
  now = start + 180 * 86400 + 1;
  lines();
  EXPECT_TRUE(p->on_idle());
  EXPECT_EQ(find(*p, key(2), info), nullptr);
  const auto logged = lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(ends_with(logged[0], " with 5 credits, inactive for 180 days")) << logged[0];

  // An explicit age applies to every record.
  p->balance(key(9), 5);
  now += 11;
  EXPECT_EQ(p->flush_by_age(10), 1u);
}

TEST_F(RpcPaymentTest, HashHistoryWindowAndPrune) {
  auto p = make_ledger(1, 1);
  const auto client = key(9);
  const std::time_t end = now + 601;
  const job j = get_job(*p, client, filled_hash(1));
  std::uint32_t nonce = 0;
  for (std::time_t t : {end - 601, end - 600, end}) {
    now = t;
    ASSERT_TRUE(submit(*p, client, nonce++, j.cookie).ok);
  }
  now = end;
  EXPECT_EQ(p->get_hashes(600), 2u);  // the entry at now - 600 counts
  EXPECT_EQ(p->get_hashes(0), 1u);
  now = end - 600 + 3600;
  p->prune_hashrate(3600);
  EXPECT_EQ(p->get_hashes(100000), 2u);  // the entry at now - 3600 stays
  now += 1;
  p->prune_hashrate(3600);
  EXPECT_EQ(p->get_hashes(100000), 1u);
}

TEST_F(RpcPaymentTest, ForeachStopsAtFalse) {
  auto p = make_ledger(1, 1);
  EXPECT_TRUE(
      p->foreach ([](const crypto::public_key&, const cryptonote::rpc_payment::client_info&) { return false; }));
  p->balance(key(1));
  p->balance(key(2));
  int seen = 0;
  EXPECT_FALSE(p->foreach ([&](const crypto::public_key&, const cryptonote::rpc_payment::client_info&) {
    ++seen;
    return false;
  }));
  EXPECT_EQ(seen, 1);
}

}  // namespace
