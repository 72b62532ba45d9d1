// The signed update notice: field and signature checks with real Ed25519
// keys, the key and notice files, the re-read and peer intervals on a driven
// clock, the deadline and the operator warning.

#include "cryptonote_core/drav_update_notice.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "helpers/notice_keys.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"

using namespace cryptonote;

namespace {

// Exercises a signed notice of 89 bytes, from its field rules up to the module that holds and
// serves it. Tests sign notices with fresh keys, then verify them directly or hand them to the
// module through its notice file or as a peer's message. The module moves only to a higher
// sequence, and serves zeros when it holds nothing or the deadline has come. Its file paths and
// both clocks are replaced, so tests move time by hand: one clock decides deadlines, the other the
// intervals between reads.
constexpr std::uint64_t t0 = 1'800'000'000;

using key_pair = zeld_test::notice_key_pair;
key_pair make_keys() { return zeld_test::make_notice_keys(); }

// Signing succeeds even for fields that verification refuses, so the tests can build notices that
// are wrong in one field but correctly signed.
drav_update_notice signed_notice(const key_pair& k, drav_notice_fields f) {
  drav_update_notice n{};
  EXPECT_TRUE(sign_drav_update_notice(f, k.priv, n));
  return n;
}

// Fills in the fork height and version that verification demands, 10000 and 17, leaving the two
// values that tests vary.
drav_notice_fields good(std::uint64_t sequence, std::uint64_t deadline) {
  return {sequence, drav_notice_fork_height, deadline, drav_notice_version};
}

std::string bytes(const drav_update_notice& n) { return std::string(n.begin(), n.end()); }
std::string bytes(const std::array<std::uint8_t, 32>& k) { return std::string(k.begin(), k.end()); }

// The deadline must lie after now and at most 604800 seconds, seven days, ahead. Both edges are
// covered: t0 itself is refused, t0 + 604800 is accepted and one second more is not.
TEST(DravNoticeVerify, FieldRules) {
  const key_pair k = make_keys();
  struct row {
    const char* what;
    drav_notice_fields f;
    bool ok;
  };
  const row rows[] = {
      {"valid", good(1, t0 + 100), true},
      {"window edge", good(7, t0 + 604800), true},
      {"past the window", good(7, t0 + 604801), false},
      {"deadline now", good(7, t0), false},
      {"deadline passed", good(7, t0 - 1), false},
      {"sequence 0", good(0, t0 + 100), false},
      {"version 16", {1, 10000, t0 + 100, 16}, false},
      {"version 18", {1, 10000, t0 + 100, 18}, false},
      {"fork 10001", {1, 10001, t0 + 100, 17}, false},
      {"fork 9999", {1, 9999, t0 + 100, 17}, false},
  };
  for (const row& r : rows) {
    // Values that no row uses, so any write to the output by a refused notice shows up.
    const drav_notice_fields sentinel{99, 99, 99, 99};
    drav_notice_fields out = sentinel;
    EXPECT_EQ(verify_drav_update_notice(signed_notice(k, r.f), t0, k.pub, out), r.ok) << r.what;
    const drav_notice_fields& want = r.ok ? r.f : sentinel;
    EXPECT_EQ(out.sequence, want.sequence) << r.what;
    EXPECT_EQ(out.fork_height, want.fork_height) << r.what;
    EXPECT_EQ(out.deadline, want.deadline) << r.what;
    EXPECT_EQ(out.version, want.version) << r.what;
  }
}

TEST(DravNoticeVerify, LayoutIsBigEndianAndSignatureCoversDomainAndFields) {
  const key_pair k = make_keys();
  const drav_update_notice n = signed_notice(k, good(0x0102030405060708ULL, t0 + 0x10));
  const std::vector<std::uint8_t> head(n.begin(), n.begin() + 25);
  const std::uint64_t d = t0 + 0x10;
  // Each sequence byte differs, so a wrong byte order cannot pass. The fork height ends in 0x27
  // 0x10, which is 10000.
  std::vector<std::uint8_t> want = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0x27, 0x10};
  for (int i = 7; i >= 0; --i) want.push_back(static_cast<std::uint8_t>(d >> (8 * i)));
  want.push_back(17);
  EXPECT_EQ(head, want);

  // An independent check with the library: the signature is over the domain then bytes 0..24.
  std::string msg(drav_notice_signing_domain);
  msg.append(n.begin(), n.begin() + 25);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pub(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, k.pub.data(), 32), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 in OpenSSL takes no separate digest, so the digest argument must be null, and the
  // message is passed whole in one call.
  ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pub.get()), 1);
  EXPECT_EQ(
      EVP_DigestVerify(ctx.get(), n.data() + 25, 64, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()),
      1);

  drav_notice_fields f{};
  EXPECT_TRUE(verify_drav_update_notice(n, t0, k.pub, f));
  drav_update_notice tampered = n;
  // Byte 23 is the lowest of the deadline: t0 + 16 becomes t0 + 17. The field rules still hold, so
  // only the signature can refuse it.
  tampered[23] ^= 1;  // a deadline that still lies in the window
  EXPECT_FALSE(verify_drav_update_notice(tampered, t0, k.pub, f));
  tampered = n;
  // Byte 60 lies in the signature, while the signed fields stay intact.
  tampered[60] ^= 0x80;
  EXPECT_FALSE(verify_drav_update_notice(tampered, t0, k.pub, f));
  EXPECT_FALSE(verify_drav_update_notice(n, t0, make_keys().pub, f));
}

// The right key signs the right 25 bytes, but without the domain in front. Verification must
// refuse it, so a signature made over the bare fields cannot serve as a notice.
TEST(DravNoticeVerify, SignatureWithoutTheDomainIsRefused) {
  const key_pair k = make_keys();
  drav_update_notice n = signed_notice(k, good(3, t0 + 50));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> priv(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, k.priv.data(), 32), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, priv.get()), 1);
  // Holds the buffer size on the way in; the call replaces it with the length written. The new
  // signature overwrites the valid one in place.
  std::size_t len = 64;
  ASSERT_EQ(EVP_DigestSign(ctx.get(), n.data() + 25, &len, n.data(), 25), 1);
  drav_notice_fields f{};
  EXPECT_FALSE(verify_drav_update_notice(n, t0, k.pub, f));
}

// The clock callbacks read the fixture's fields at each call, so a test moves time by changing a
// field. The key is written after the seam is installed, which works because the module does not
// settle on a key until it is used.
class DravNoticeModule : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
    drav_notice_seam::install(
        {dir.file("key.raw"), dir.file("notice.bin"), [this] { return unix_now; }, [this] { return steady_now; }});
    zeld_test::write_raw(dir.file("key.raw"), bytes(keys.pub));
  }
  void TearDown() override {
    // Comes first because the installed callbacks point into this fixture, which is about to be
    // destroyed.
    drav_notice_seam::restore();
    LogFixture::TearDown();
  }
  void advance(std::chrono::milliseconds ms) { steady_now += ms; }
  // Taking the records empties the capture, so each call returns just the warnings since the last
  // one.
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.level == el::Level::Warning && r.logger == "default") out.push_back(r.message);
    return out;
  }

  zeld_test::temp_dir dir;
  key_pair keys = make_keys();
  // Separate from the steady clock: advance() lets intervals pass without bringing a deadline
  // nearer.
  std::uint64_t unix_now = t0;
  std::chrono::steady_clock::time_point steady_now{std::chrono::hours(1000)};
};

// A read that finds no file starts the minute too. The file written next is therefore missed at 59
// seconds and found at 60, and that read starts the following minute.
TEST_F(DravNoticeModule, NoticeFileIsReadOncePerMinute) {
  EXPECT_EQ(current_drav_update_notice(), drav_update_notice{});  // no file yet; the minute starts
  const drav_update_notice a = signed_notice(keys, good(1, t0 + 3600));
  zeld_test::write_raw(dir.file("notice.bin"), bytes(a));
  advance(std::chrono::seconds(59));
  EXPECT_EQ(current_drav_update_notice(), drav_update_notice{});
  advance(std::chrono::seconds(1));
  EXPECT_EQ(current_drav_update_notice(), a);

  const drav_update_notice b = signed_notice(keys, good(2, t0 + 3600));
  zeld_test::write_raw(dir.file("notice.bin"), bytes(b));
  EXPECT_EQ(current_drav_update_notice(), a);
  advance(std::chrono::seconds(60));
  EXPECT_EQ(current_drav_update_notice(), b);

  // A file notice that is not newer changes nothing.
  zeld_test::write_raw(dir.file("notice.bin"), bytes(a));
  advance(std::chrono::seconds(60));
  EXPECT_EQ(current_drav_update_notice(), b);
}

// The key must be exactly 32 bytes and the notice exactly 89; one byte more or less makes either
// count as missing.
TEST_F(DravNoticeModule, WronglySizedFilesCountAsAbsent) {
  const drav_update_notice n = signed_notice(keys, good(1, t0 + 3600));
  const std::string key = bytes(keys.pub);
  struct row {
    const char* what;
    std::string key_file;
    std::string notice_file;
    bool served;
  };
  const std::vector<row> rows = {
      {"notice 88", key, bytes(n).substr(0, 88), false},
      {"notice 90", key, bytes(n) + "x", false},
      {"key 31", key.substr(0, 31), bytes(n), false},
      {"key 33", key + "x", bytes(n), false},
      {"both exact", key, bytes(n), true},
  };
  for (const row& r : rows) {
    // Installing again drops the held notice and the running minute. Without it, the clock
    // standing still in this loop would keep later rows from being read.
    drav_notice_seam::install(
        {dir.file("key.raw"), dir.file("notice.bin"), [this] { return unix_now; }, [this] { return steady_now; }});
    zeld_test::write_raw(dir.file("key.raw"), r.key_file);
    zeld_test::write_raw(dir.file("notice.bin"), r.notice_file);
    EXPECT_EQ(current_drav_update_notice(), r.served ? n : drav_update_notice{}) << r.what;
  }
  // A FIFO at the notice's name counts as none, read without waiting for a writer that never comes.
  ASSERT_EQ(::mkfifo(dir.file("notice.fifo").c_str(), 0644), 0);
  // The key file is still the good one from the last row, so the zeros below are due to the FIFO.
  drav_notice_seam::install(
      {dir.file("key.raw"), dir.file("notice.fifo"), [this] { return unix_now; }, [this] { return steady_now; }});
  EXPECT_EQ(current_drav_update_notice(), drav_update_notice{});
  // A missing key file: the peer notice is refused too.
  boost::filesystem::remove(dir.file("key.raw"));
  // No notice file exists at this path, so only the peer's notice could be served. Reinstalling
  // also discards the key read before.
  drav_notice_seam::install(
      {dir.file("key.raw"), dir.file("none.bin"), [this] { return unix_now; }, [this] { return steady_now; }});
  receive_drav_update_notice(n, 17);
  EXPECT_EQ(current_drav_update_notice(), drav_update_notice{});
}

TEST_F(DravNoticeModule, PeerNoticesAreExaminedAtMostOncePerSecond) {
  const drav_update_notice n1 = signed_notice(keys, good(1, t0 + 3600));
  const drav_update_notice n2 = signed_notice(keys, good(2, t0 + 3600));
  receive_drav_update_notice(n1, 17);
  EXPECT_EQ(current_drav_update_notice(), n1);

  // One millisecond short of the interval: n2 is valid and newer, yet ignored, and has to be sent
  // again.
  advance(std::chrono::milliseconds(999));
  receive_drav_update_notice(n2, 17);
  EXPECT_EQ(current_drav_update_notice(), n1);
  advance(std::chrono::milliseconds(1));
  receive_drav_update_notice(n2, 17);
  EXPECT_EQ(current_drav_update_notice(), n2);

  // A bad notice uses up its second; one that is not newer does not.
  advance(std::chrono::seconds(1));
  // The sequence must be above the held 2, or the notice would be dropped as not newer and would
  // not use up the second.
  drav_update_notice bad = signed_notice(keys, good(5, t0 + 3600));
  bad[70] ^= 1;
  receive_drav_update_notice(bad, 17);
  const drav_update_notice n3 = signed_notice(keys, good(3, t0 + 3600));
  receive_drav_update_notice(n3, 17);
  EXPECT_EQ(current_drav_update_notice(), n2);
  advance(std::chrono::seconds(1));
  receive_drav_update_notice(n2, 17);  // equal sequence
  receive_drav_update_notice(n1, 17);  // lower sequence
  // Accepted in the same instant as the two before it, which shows they did not count. It also
  // shows that the refused notice left no trace of its sequence 5.
  receive_drav_update_notice(n3, 17);
  EXPECT_EQ(current_drav_update_notice(), n3);
}

// The deadline is exclusive: served at t0 + 99, zeros from t0 + 100.
TEST_F(DravNoticeModule, ZerosAreServedAfterTheDeadlineButTheNoticeStaysHeld) {
  const drav_update_notice n5 = signed_notice(keys, good(5, t0 + 100));
  receive_drav_update_notice(n5, 17);
  unix_now = t0 + 99;
  EXPECT_EQ(current_drav_update_notice(), n5);
  unix_now = t0 + 100;
  EXPECT_EQ(current_drav_update_notice(), drav_update_notice{});

  // An older sequence is still not taken after the deadline.
  advance(std::chrono::seconds(2));
  // Valid in itself and sent well after the one-second limit, so only its sequence, 4 against the
  // held 5, can keep it out.
  receive_drav_update_notice(signed_notice(keys, good(4, t0 + 500)), 17);
  EXPECT_EQ(current_drav_update_notice(), drav_update_notice{});
  advance(std::chrono::seconds(2));
  const drav_update_notice n6 = signed_notice(keys, good(6, t0 + 500));
  receive_drav_update_notice(n6, 17);
  EXPECT_EQ(current_drav_update_notice(), n6);
}

// The second argument is the node's own protocol version: 17 meets the notice and stays quiet, 16
// falls short and warns.
TEST_F(DravNoticeModule, WarnsOnlyWhenTheOwnVersionIsLower) {
  receive_drav_update_notice(signed_notice(keys, good(1, t0 + 3600)), 17);
  EXPECT_TRUE(warnings().empty());
  advance(std::chrono::seconds(1));
  receive_drav_update_notice(signed_notice(keys, good(2, t0 + 3600)), 16);
  EXPECT_EQ(warnings(), std::vector<std::string>{"Signed DRAV upgrade notice: protocol 17 is required at block 10000. "
                                                 "Check the official update channel."});
  // A refused notice warns of nothing.
  advance(std::chrono::seconds(1));
  // Newer than the held notice and sent a full second later, so it reaches the signature check,
  // and its refusal there must not log the warning.
  drav_update_notice bad = signed_notice(keys, good(3, t0 + 3600));
  bad[30] ^= 1;
  receive_drav_update_notice(bad, 16);
  EXPECT_TRUE(warnings().empty());
}

}  // namespace
