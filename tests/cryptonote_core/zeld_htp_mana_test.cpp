/*
 * Checks the byte formats of mana jobs and receipts and the coinbase rules built on them, without
 * a block store. A wallet's job is wrapped into a receipt, the receipt is carried as an extra
 * nonce of a coinbase, and from there it is collected, paid out and summed. For payouts and
 * portable templates the tests rebuild the public key seeds byte by byte and then find the outputs
 * with the payee's view key, so a change of seed layout shows up here. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>

#include "crypto/crypto.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/zeld_htp.h"
#include "cryptonote_core/zeld_htp_detail.h"
#include "cryptonote_core/mana_samples.h"

using namespace cryptonote;
using namespace cryptonote::zeld_htp;
using namespace cryptonote::zeld_htp::detail;

using namespace mana_samples;

TEST(HtpMana, JobsAndReceipts) {
  const Wallet w;
  const std::string job = job_for(w, 2600);
  EXPECT_TRUE(valid_job(job));
  std::string bad_key = job;
  // The spend key starts at byte 4, right after the magic.
  std::memset(&bad_key[4], 0xFF, 32);  // not a curve point
  std::string bad_magic = job;
  bad_magic[3] = '1';
  // A job is exactly 116 bytes: 115 is refused and so is 117, where adding '\0' appends a real
  // zero byte.
  for (const std::string& bad : {job_for(w, 0), bad_key, bad_magic, job.substr(0, 115), job + '\0'})
    EXPECT_FALSE(valid_job(bad));

  Claim c;
  // The nonce has four different bytes, so reading it in the wrong byte order would give another
  // number.
  const std::string r = receipt_for(job, 0x11, 0x01020304);
  ASSERT_TRUE(read_claim(r, c));
  EXPECT_EQ(c.raw, r);
  EXPECT_EQ(c.job, job);
  EXPECT_EQ(c.anchor.data[31], 0x11);
  EXPECT_EQ(c.timestamp, 1700000000u);
  EXPECT_EQ(c.nonce, 0x01020304u);
  Claim ignored;
  EXPECT_FALSE(read_claim(receipt_for(job_for(w, 0), 1, 1), ignored));
  EXPECT_FALSE(read_claim(r.substr(0, 163), ignored));
  EXPECT_FALSE(read_claim("ZMR1" + r.substr(4), ignored));

  cryptonote::account_public_address a;
  EXPECT_FALSE(read_address(job, 53, a));  // only 63 bytes follow
  // The 64-byte address, spend key and then view key, follows the 4 bytes of magic.
  ASSERT_TRUE(read_address(job, 4, a));
  EXPECT_EQ(a.spend_public_key, w.spend_pub);
  EXPECT_EQ(a.view_public_key, w.view_pub);
}

TEST(HtpMana, CollectClaims) {
  const Wallet w;
  const std::string job = job_for(w, 2600);
  std::vector<std::string> ordered;
  // Shifting by 24 puts the counter into the last byte of the little-endian nonce, so the 17
  // receipts differ in their final byte alone. The largest value, 16 << 24, still fits in 32 bits.
  for (uint32_t i = 0; i < 17; ++i) ordered.push_back(receipt_for(job, 7, i << 24));
  std::sort(ordered.begin(), ordered.end());

  const std::vector<std::string> sixteen(ordered.begin(), ordered.begin() + 16);
  // Nonces that do not start with the receipt magic are skipped, not refused: one shorter than the
  // magic, one unrelated, and one holding a job under another magic.
  std::vector<std::string> with_others = {"ZMR", "abc", std::string("ZMB2") + job.substr(4)};
  with_others.insert(with_others.end(), sixteen.begin(), sixteen.end());
  std::vector<std::string> got;
  ASSERT_TRUE(collect_claims(coinbase_block(with_others), got));
  EXPECT_EQ(got, sixteen);

  got.clear();
  EXPECT_TRUE(collect_claims(coinbase_block({"ZMR"}), got));
  EXPECT_TRUE(got.empty());

  // Here the magic is right and the rest is not, so the whole coinbase is refused instead of the
  // entry being skipped. The order must be strictly ascending, which also rules out the same
  // receipt twice.
  const std::vector<std::pair<const char*, std::vector<std::string>>> refused = {
      {"163 bytes", {ordered[0].substr(0, 163)}}, {"165 bytes", {ordered[0] + 'x'}},        {"17 receipts", ordered},
      {"equal", {ordered[0], ordered[0]}},        {"descending", {ordered[1], ordered[0]}},
  };
  for (const auto& [name, nonces] : refused) {
    std::vector<std::string> out;
    EXPECT_FALSE(collect_claims(coinbase_block(nonces), out)) << name;
  }
  block unparsable = coinbase_block({ordered[0]});
  // 0x01 is the tag of a public key field with no key after it. The extra no longer parses to its
  // end, so even the sound receipt before it is not collected.
  unparsable.miner_tx.extra.push_back(0x01);
  EXPECT_FALSE(collect_claims(unparsable, got));
}

TEST(HtpMana, PayoutOutputsAppendAndVerify) {
  const Wallet a, b;
  Payouts payouts = {{a.address(), 5}, {b.address(), 7}};
  const crypto::hash anchor = crypto::cn_fast_hash("anchor", 6);

  block cb = coinbase_block({receipt_for(job_for(a, 2600), 1, 1)});
  // With true the outputs and their keys are appended; with false, further down, an existing
  // coinbase is checked against the same payouts.
  ASSERT_TRUE(apply_outputs(cb, payouts, anchor, true));
  ASSERT_EQ(cb.miner_tx.vout.size(), 3u);
  // The first output is the coinbase's own and is left out: 5 + 7 = 12.
  EXPECT_EQ(verified_mana_amount(cb), 12u);

  const crypto::public_key r = get_tx_pub_key_from_extra(cb.miner_tx);
  const std::vector<crypto::public_key> keys = get_additional_tx_pub_keys_from_extra(cb.miner_tx);
  ASSERT_EQ(keys.size(), 3u);
  // The list has one key per output, and its first entry repeats the transaction key, so a key's
  // index equals its output's index.
  EXPECT_EQ(keys[0], r);

  // Each payee finds its output in address order with its own view key; the key seed is fixed by the chain.
  std::size_t index = 1;
  for (const auto& [address, amount] : payouts) {
    // Payouts are walked in address order, which need not be a before b, so the wallet is looked
    // up by address.
    const Wallet& w = address == a.address() ? a : b;
    const auto& out = boost::get<txout_to_tagged_key>(cb.miner_tx.vout[index].target);
    crypto::key_derivation d;
    ASSERT_TRUE(crypto::crypto_ops::generate_key_derivation(keys[index], w.view_sec, d));
    crypto::public_key k;
    ASSERT_TRUE(crypto::crypto_ops::derive_public_key(d, index, w.spend_pub, k));
    crypto::view_tag tag;
    crypto::crypto_ops::derive_view_tag(d, index, tag);
    EXPECT_EQ(out.key, k);
    EXPECT_EQ(out.view_tag, tag);
    EXPECT_EQ(cb.miner_tx.vout[index].amount, amount);

    // The seed is 15 + 32 + 64 + 32 bytes of text, anchor, address and transaction key, then 40 as
    // 8 little-endian bytes: 151 in all. It holds public data alone, so anyone can recompute the
    // output key.
    std::string seed =
        "ZELD-MANA-PAY/2" + std::string(anchor.data, 32) + address + std::string(reinterpret_cast<const char*>(&r), 32);
    append_le(seed, 40);
    ASSERT_EQ(seed.size(), 151u);
    crypto::secret_key s;
    crypto::hash_to_scalar(seed.data(), seed.size(), s);
    crypto::public_key p;
    ASSERT_TRUE(crypto::crypto_ops::secret_key_to_public_key(s, p));
    EXPECT_EQ(p, keys[index]);
    ++index;
  }

  EXPECT_TRUE(apply_outputs(cb, payouts, anchor, false));
  // The anchor is part of the seed, so the same outputs fail against another anchor.
  EXPECT_FALSE(apply_outputs(cb, payouts, crypto::null_hash, false));
  block again = cb;
  EXPECT_FALSE(apply_outputs(again, payouts, anchor, true));  // wrong output count

  block more = cb;
  more.miner_tx.vout[2].amount += 1;
  block other_key = cb;
  boost::get<txout_to_tagged_key>(other_key.miner_tx.vout[1].target).key = r;
  block other_tag = cb;
  boost::get<txout_to_tagged_key>(other_tag.miner_tx.vout[1].target).view_tag.data ^= 1;
  block swapped_keys = cb;
  // The same keys in another order: a check of the set alone would pass, but each key belongs to
  // the output at its index.
  std::vector<crypto::public_key> swapped = {keys[0], keys[2], keys[1]};
  remove_field_from_tx_extra(swapped_keys.miner_tx.extra, typeid(tx_extra_additional_pub_keys));
  add_additional_tx_pub_keys_to_extra(swapped_keys.miner_tx.extra, swapped);
  block no_keys = cb;
  remove_field_from_tx_extra(no_keys.miner_tx.extra, typeid(tx_extra_additional_pub_keys));
  for (block* bad : {&more, &other_key, &other_tag, &swapped_keys, &no_keys})
    EXPECT_FALSE(apply_outputs(*bad, payouts, anchor, false));

  // A coinbase that already lists additional keys is refused untouched.
  block prelisted = coinbase_block({});
  add_additional_tx_pub_keys_to_extra(prelisted.miner_tx.extra, {r});
  const std::vector<uint8_t> extra = prelisted.miner_tx.extra;
  EXPECT_FALSE(apply_outputs(prelisted, payouts, anchor, true));
  EXPECT_EQ(prelisted.miner_tx.vout.size(), 1u);
  EXPECT_EQ(prelisted.miner_tx.extra, extra);

  block bad_payee = coinbase_block({});
  EXPECT_FALSE(apply_outputs(bad_payee, Payouts{{std::string(64, '\xFF'), 1}}, anchor, true));
  // A payee whose keys are not points makes the call fail without leaving an output behind.
  EXPECT_EQ(bad_payee.miner_tx.vout.size(), 1u);
  block empty = coinbase_block({});
  EXPECT_TRUE(apply_outputs(empty, Payouts{}, anchor, true));
}

TEST(HtpMana, VerifiedAmount) {
  const Wallet w;
  const std::string receipt = receipt_for(job_for(w, 2600), 1, 1);
  // The first output is not counted, so 1000 is left out and 5 + 7 gives 12. The lines below get 0
  // for a coinbase without a receipt, without further outputs, with a receipt one byte short, and
  // with a sum past 64 bits.
  EXPECT_EQ(verified_mana_amount(coinbase_block({receipt}, {1000, 5, 7})), 12u);
  EXPECT_EQ(verified_mana_amount(coinbase_block({}, {1000, 5, 7})), 0u);
  EXPECT_EQ(verified_mana_amount(coinbase_block({receipt}, {1000})), 0u);
  EXPECT_EQ(verified_mana_amount(coinbase_block({receipt.substr(0, 163)}, {1000, 5})), 0u);
  EXPECT_EQ(verified_mana_amount(coinbase_block({receipt}, {1000, UINT64_MAX, 1})), 0u);
}

TEST(HtpMana, PortableTemplate) {
  const Wallet w;
  const std::string job = job_for(w, 2600);
  const crypto::hash anchor = crypto::cn_fast_hash("parent", 6);
  block t;
  ASSERT_TRUE(portable_template(anchor, 74374999, 1700000123, job, t));
  EXPECT_EQ(t.major_version, 16);
  EXPECT_EQ(t.minor_version, 16);
  EXPECT_EQ(t.timestamp, 1700000123u);
  EXPECT_EQ(t.prev_id, anchor);
  EXPECT_EQ(t.nonce, 0u);
  EXPECT_TRUE(t.tx_hashes.empty());
  EXPECT_EQ(t.miner_tx.version, 2u);
  // The generation height is the given 74374999 plus 2, and the unlock time is 60 above that:
  // 74375001 + 60 = 74375061.
  EXPECT_EQ(t.miner_tx.unlock_time, 74375061u);
  ASSERT_EQ(t.miner_tx.vin.size(), 1u);
  EXPECT_EQ(boost::get<txin_gen>(t.miner_tx.vin[0]).height, 74375001u);
  ASSERT_EQ(t.miner_tx.vout.size(), 1u);
  EXPECT_EQ(t.miner_tx.vout[0].amount, 23375000u);

  // Extra: tx key field, then the 116-byte "ZMT2" nonce.
  const std::vector<uint8_t>& extra = t.miner_tx.extra;
  // 33 bytes are the key tag and the key, 2 are the nonce tag and its length, and 116 are the job.
  ASSERT_EQ(extra.size(), 33u + 2 + 116);
  EXPECT_EQ(extra[0], 0x01);
  EXPECT_EQ(extra[33], 0x02);
  EXPECT_EQ(extra[34], 116);
  // The magic is replaced and the other 112 bytes of the job are carried over unchanged.
  EXPECT_EQ(std::string(extra.begin() + 35, extra.end()), "ZMT2" + job.substr(4));

  // The payee finds the output; the key comes from the 188-byte public seed.
  std::string seed = "ZELD-MANA-TEMPLATE-KEY/2" + std::string(anchor.data, 32) + job;
  // The generation height goes into the seed, not the height passed in. The parts add up to 24 +
  // 32 + 116 + 8 + 8 = 188.
  append_le(seed, 74375001);
  append_le(seed, 1700000123);
  ASSERT_EQ(seed.size(), 188u);
  crypto::secret_key s;
  crypto::hash_to_scalar(seed.data(), seed.size(), s);
  crypto::public_key r;
  ASSERT_TRUE(crypto::crypto_ops::secret_key_to_public_key(s, r));
  EXPECT_EQ(get_tx_pub_key_from_extra(t.miner_tx), r);
  crypto::key_derivation d;
  ASSERT_TRUE(crypto::crypto_ops::generate_key_derivation(r, w.view_sec, d));
  crypto::public_key k;
  ASSERT_TRUE(crypto::crypto_ops::derive_public_key(d, 0, w.spend_pub, k));
  EXPECT_EQ(boost::get<txout_to_tagged_key>(t.miner_tx.vout[0].target).key, k);

  block rebuilt;
  ASSERT_TRUE(portable_template(anchor, 74374999, 1700000123, job, rebuilt));
  // Nothing random enters the template, so the same arguments give the same bytes; that is what
  // lets others rebuild it from a receipt.
  EXPECT_EQ(block_to_blob(rebuilt), block_to_blob(t));
  EXPECT_EQ(block_commitment(rebuilt, rebuilt.miner_tx.extra.size()), block_commitment(t, t.miner_tx.extra.size()));
  block later;
  ASSERT_TRUE(portable_template(anchor, 74374999, 1700000124, job, later));
  // The timestamp is part of the seed, so one second more already gives another transaction key.
  EXPECT_NE(get_tx_pub_key_from_extra(later.miner_tx), r);

  std::string bad_key = job;
  // Byte 36 is where the view key starts, after 4 bytes of magic and the 32-byte spend key, so
  // this covers the half of the address that JobsAndReceipts leaves intact.
  std::memset(&bad_key[36], 0xFF, 32);
  for (const std::string& bad : {job_for(w, 0), "ZMB1" + job.substr(4), bad_key}) {
    block b;
    EXPECT_FALSE(portable_template(anchor, 1, 1, bad, b));
  }
}
