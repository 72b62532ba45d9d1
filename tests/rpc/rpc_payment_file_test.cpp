// The payments file: its current form, the older portable form, and keeping the last good copy.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <sstream>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "helpers/temp_dir.h"
#include "rpc/rpc_payment_boost_serialization.h"
#include "rpc/rpc_payment_fixture.h"

using paytest::filled_hash;
using paytest::key;

namespace {

const std::string kEmpty(9, '\0');

class RpcPaymentFileTest : public paytest::PaymentTest {
 protected:
  std::string path() const { return dir.file("rpcpayments.bin"); }
  std::string bytes_of(const cryptonote::rpc_payment& p) {
    std::string b;
    EXPECT_TRUE(p.serialize_to(b));
    return b;
  }
  // One client with a job, an accepted nonce, a charge stamped above 2^63 and some credits.
  std::unique_ptr<cryptonote::rpc_payment> filled() {
    auto p = make_ledger(1, 100);
    const job j = get_job(*p, key(3), filled_hash(1));
    EXPECT_TRUE(submit(*p, key(3), 7, j.cookie).ok);
    submit(*p, key(3), 7, j.cookie);  // a duplicate for the counters
    p->balance(key(3), 1000);
    std::uint64_t out = 0;
    EXPECT_TRUE(p->pay(key(3), 0x8000000000000123ull, 30, "x", false, out));
    return p;
  }
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == el::Level::Error) out.push_back(r.message);
    return out;
  }
  zeld_test::temp_dir dir;
};

TEST_F(RpcPaymentFileTest, EmptyLedgerIsNineZeroBytes) {
  auto p = make_ledger(1, 1);
  ASSERT_TRUE(p->load(dir.path().string()));  // no file: empty, silently
  EXPECT_TRUE(errors().empty());
  ASSERT_TRUE(p->store());
  EXPECT_EQ(zeld_test::read_raw(path()), kEmpty);
}

TEST_F(RpcPaymentFileTest, FilledLedgerRoundTrips) {
  auto p = filled();
  const std::string sub = (dir.path() / "a" / "b").string();  // made on the way
  ASSERT_TRUE(p->store(sub));
  auto q = make_ledger(1, 100);
  ASSERT_TRUE(q->load(sub));
  EXPECT_EQ(bytes_of(*q), bytes_of(*p));
  cryptonote::rpc_payment::client_info info;
  ASSERT_NE(find(*q, key(3), info), nullptr);
  EXPECT_EQ(info.last_request_timestamp, 0x8000000000000123ull);
  EXPECT_EQ(info.credits, 970u);
  EXPECT_EQ(info.payments.count(7), 1u);
  EXPECT_EQ(q->nonces_dupe(), 1u);
  EXPECT_EQ(q->credits_used(), 30u);
  EXPECT_EQ(q->get_hashes(10), 1u);
  EXPECT_EQ(cryptonote::get_block_hashing_blob(info.block), info.hashing_blob);
}

TEST_F(RpcPaymentFileTest, FirstOfTwoEntriesWithOneClientWins) {
  auto a = make_ledger(1, 1);
  a->balance(key(4), 5);
  auto b = make_ledger(1, 1);
  b->balance(key(4), 7);
  // version, count, entries..., empty history (1 byte), six totals (6 bytes)
  const std::string ea = bytes_of(*a).substr(2, bytes_of(*a).size() - 9);
  const std::string eb = bytes_of(*b).substr(2, bytes_of(*b).size() - 9);
  zeld_test::write_raw(path(), std::string("\x00\x02", 2) + ea + eb + std::string(7, '\0'));
  auto q = make_ledger(1, 1);
  ASSERT_TRUE(q->load(dir.path().string()));
  EXPECT_EQ(bytes_of(*q), bytes_of(*a));
}

TEST_F(RpcPaymentFileTest, UnreadableFilesLeaveAnEmptyLedger) {
  auto one = make_ledger(1, 1);
  one->balance(key(4), 5);
  const std::string good = bytes_of(*one);
  // Offset of the record's cookie: pair mark, key, version, two default blocks, two empty blobs,
  // two seed heights, two seed hashes.
  const std::size_t block_size = cryptonote::t_serializable_object_to_blob(cryptonote::block()).size();
  const std::size_t cookie_at = 2 + 1 + 32 + 1 + 2 * block_size + 2 + 2 + 64;
  ASSERT_EQ(good[cookie_at], '\0');
  std::string wide_cookie = good;
  wide_cookie.replace(cookie_at, 1, std::string("\x80\x80\x80\x80\x10", 5));  // 2^32
  std::string narrow_cookie = good;
  narrow_cookie.replace(cookie_at, 1, std::string("\xff\xff\xff\xff\x0f", 5));  // 2^32 - 1 still reads

  const struct {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"count above bytes left", std::string("\x00\x05", 2) + std::string(4, '\0')},
      {"trailing byte", good + std::string(1, '\0')},
      {"cookie over 32 bits", wide_cookie},
      {"truncated", good.substr(0, good.size() - 1)},
      {"garbage", "serialization::archive junk"},
  };
  for (const auto& c : bad) {
    zeld_test::write_raw(path(), c.bytes);
    auto q = make_ledger(1, 1);
    q->balance(key(9), 1);  // replaced by whatever load finds
    errors();
    EXPECT_TRUE(q->load(dir.path().string())) << c.name;
    EXPECT_EQ(bytes_of(*q), kEmpty) << c.name;
    const auto e = errors();
    ASSERT_EQ(e.size(), 1u) << c.name;
    EXPECT_EQ(e[0].rfind("Failed to load RPC payments file", 0), 0u) << c.name;
  }
  zeld_test::write_raw(path(), narrow_cookie);
  auto q = make_ledger(1, 1);
  ASSERT_TRUE(q->load(dir.path().string()));
  cryptonote::rpc_payment::client_info info;
  ASSERT_NE(find(*q, key(4), info), nullptr);
  EXPECT_EQ(info.cookie, 0xffffffffu);
}

TEST_F(RpcPaymentFileTest, OlderPortableFormLoadsToTheSameLedger) {
  auto p = filled();
  cryptonote::rpc_payment_older_form f;
  p->foreach ([&](const crypto::public_key& k, const cryptonote::rpc_payment::client_info& info) {
    f.clients.emplace(k, info);
    return true;
  });
  f.hashrate[static_cast<std::uint64_t>(now)] = 1;
  f.credits_total = p->credits_total();
  f.credits_used = p->credits_used();
  f.nonces_good = p->nonces_good();
  f.nonces_stale = p->nonces_stale();
  f.nonces_bad = p->nonces_bad();
  f.nonces_dupe = p->nonces_dupe();
  std::ostringstream os;
  {
    boost::archive::portable_binary_oarchive oa(os);
    oa << static_cast<const cryptonote::rpc_payment_older_form&>(f);
  }
  zeld_test::write_raw(path(), os.str());
  auto q = make_ledger(1, 100);
  ASSERT_TRUE(q->load(dir.path().string()));
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(bytes_of(*q), bytes_of(*p));

  // A trailing byte is refused in that form too.
  zeld_test::write_raw(path(), os.str() + "x");
  ASSERT_TRUE(q->load(dir.path().string()));
  EXPECT_EQ(bytes_of(*q), kEmpty);
}

TEST_F(RpcPaymentFileTest, StoreKeepsThePreviousFileAsOld) {
  auto p = make_ledger(1, 1);
  ASSERT_TRUE(p->store(dir.path().string()));
  p->balance(key(1), 5);
  ASSERT_TRUE(p->store(dir.path().string()));
  const std::string second = bytes_of(*p);
  p->balance(key(1), 5);
  ASSERT_TRUE(p->store(dir.path().string()));
  EXPECT_EQ(zeld_test::read_raw(path() + ".old"), second);  // the older ".old" replaced
  EXPECT_EQ(zeld_test::read_raw(path()), bytes_of(*p));
  std::vector<std::string> names;
  for (const auto& e : boost::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"rpcpayments.bin", "rpcpayments.bin.old"}));
}

TEST_F(RpcPaymentFileTest, InterruptedStoreLeavesTheLastCopyLoadable) {
  auto p = filled();
  ASSERT_TRUE(p->store(dir.path().string()));
  // A store stopped after keeping the old copy and writing part of the new one.
  boost::filesystem::rename(path(), path() + ".old");
  zeld_test::write_raw(dir.file(".rpcpayments.bin.4242.0.0.tmp"), bytes_of(*p).substr(0, 40));
  auto q = make_ledger(1, 100);
  ASSERT_TRUE(q->load(dir.path().string()));
  EXPECT_EQ(bytes_of(*q), bytes_of(*p));
}

TEST_F(RpcPaymentFileTest, DamagedMainFileFallsBackToOldAndStaysInPlace) {
  auto p = filled();
  ASSERT_TRUE(p->store(dir.path().string()));
  const std::string good = bytes_of(*p);
  p->balance(key(3), 1);
  ASSERT_TRUE(p->store(dir.path().string()));
  const std::string damaged = zeld_test::read_raw(path()).substr(0, 50);
  zeld_test::write_raw(path(), damaged);
  auto q = make_ledger(1, 100);
  errors();
  ASSERT_TRUE(q->load(dir.path().string()));
  EXPECT_EQ(bytes_of(*q), good);
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_EQ(zeld_test::read_raw(path()), damaged);
  EXPECT_EQ(zeld_test::read_raw(path() + ".old"), good);

  // The next store replaces the damaged file and keeps the good copy as ".old".
  ASSERT_TRUE(q->store());
  EXPECT_EQ(zeld_test::read_raw(path()), good);
  EXPECT_EQ(zeld_test::read_raw(path() + ".old"), good);
}

TEST_F(RpcPaymentFileTest, LinksAtTheLedgersNamesAreRefusedAndNeverWrittenThrough) {
  const std::string notes = dir.file("notes.txt");
  const std::string text = "an operator's notes\n";
  zeld_test::write_raw(notes, text);
  const struct {
    const char* what;
    std::string name;
    bool hard;
    std::string fault;
  } rows[] = {
      {"a symbolic link as the ledger", path(), false, "is a symbolic link"},
      {"a hard link as the ledger", path(), true, "is one of 2 names of one file"},
      {"a symbolic link as the old copy", path() + ".old", false, "is a symbolic link"},
      {"a hard link as the old copy", path() + ".old", true, "is one of 2 names of one file"},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(row.hard ? ::link(notes.c_str(), row.name.c_str()) : ::symlink(notes.c_str(), row.name.c_str()), 0);
    EXPECT_EQ(cryptonote::rpc_payment::ledger_refusal(dir.path().string()),
              "The RPC payment ledger " + row.name + " " + row.fault)
        << row.what;
    auto p = make_ledger(1, 1);
    EXPECT_THROW(p->load(dir.path().string()), std::runtime_error) << row.what;
    ::unlink(row.name.c_str());
  }
  EXPECT_EQ(cryptonote::rpc_payment::ledger_refusal(dir.path().string()), "");

  // One linked during the run is replaced by the node's own file, never written through.
  auto p = filled();
  ASSERT_EQ(::symlink(notes.c_str(), path().c_str()), 0);
  ASSERT_TRUE(p->store(dir.path().string()));
  EXPECT_EQ(zeld_test::read_raw(notes), text);
  struct stat st {};
  ASSERT_EQ(::lstat(path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(zeld_test::read_raw(path()), bytes_of(*p));
}

TEST_F(RpcPaymentFileTest, StoreFailsWhenTheDirectoryCannotBeMade) {
  zeld_test::write_raw(dir.file("plain"), "x");
  auto p = make_ledger(1, 1);
  EXPECT_FALSE(p->store(dir.file("plain") + "/sub"));
  bool warned = false;
  for (const auto& r : capture->take()) warned = warned || r.message.rfind("Failed to create data directory: ", 0) == 0;
  EXPECT_TRUE(warned);
}

}  // namespace
