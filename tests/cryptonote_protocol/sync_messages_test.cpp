// The sync payload and the notifications: keys written and left out, the two
// forms of a block's transactions, tolerated blob lengths and refused values.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cryptonote_core/cryptonote_protocol_defs.h"
#include "helpers/filled_hash.h"
#include "p2p/p2p_test_util.h"
#include "rpc/every_message.h"

using namespace cryptonote;
using namespace tesso::serialization;
using p2ptest::from_binary;
using p2ptest::keys;
using p2ptest::to_binary;

namespace {

using zeld_test::filled_hash;

using Strings = std::vector<std::string>;

// An empty subclass, so that these cases run under a suite name of their own while they use what
// the shared fixture offers.
class SyncMessages : public p2ptest::MessageTest {};

// Copies the hash as it lies in memory, 32 bytes and no hex, because that is how ids sit inside a
// stored blob.
std::string raw(const crypto::hash& h) { return std::string(reinterpret_cast<const char*>(&h), sizeof h); }

// One entry of the binary form: name, type code and the value's bytes.
std::string field(const std::string& name, char type, const std::string& value) {
  // The name's length goes into a single byte, so a name may have at most 255 characters. The
  // value must come already encoded, with its own length prefix where the type has one:
  // field("prune", '\x0b', "\x01") gives 05, the five letters, 0b and 01.
  return std::string(1, static_cast<char>(name.size())) + name + type + value;
}
std::string u64(std::uint64_t v) {
  std::string out(8, '\0');
  // Lowest byte first, whatever the byte order of the machine: each step shifts by 8 * i and the
  // cast keeps the low 8 bits. 0x0102 gives 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

template <class T>
std::string stored(const T& msg) {
  return to_binary(msg);
}

using Notifications = ::testing::Types<CORE_SYNC_DATA, NOTIFY_NEW_BLOCK::request_t, NOTIFY_NEW_TRANSACTIONS::request_t,
                                       NOTIFY_REQUEST_GET_OBJECTS::request_t, NOTIFY_RESPONSE_GET_OBJECTS::request_t,
                                       NOTIFY_REQUEST_CHAIN::request_t, NOTIFY_RESPONSE_CHAIN_ENTRY::request_t,
                                       NOTIFY_NEW_FLUFFY_BLOCK::request_t, NOTIFY_REQUEST_FLUFFY_MISSING_TX::request_t,
                                       NOTIFY_GET_TXPOOL_COMPLEMENT::request_t>;

}  // namespace

// Runs the shared EveryMessage cases once for each type in Notifications. A type that is not in
// that list gets none of those checks, so a new notification has to be added there.
INSTANTIATE_TYPED_TEST_SUITE_P(SyncNotifications, EveryMessage, Notifications);

// Peers tell messages apart by these numbers alone, so a changed ID would still compile and yet
// break the exchange with other nodes. The numbers are not contiguous: 2004 is followed by 2006.
TEST(SyncMessageIds, NumbersOnTheWire) {
  const std::pair<int, int> ids[] = {
      {NOTIFY_NEW_BLOCK::ID, 2001},
      {NOTIFY_NEW_TRANSACTIONS::ID, 2002},
      {NOTIFY_REQUEST_GET_OBJECTS::ID, 2003},
      {NOTIFY_RESPONSE_GET_OBJECTS::ID, 2004},
      {NOTIFY_REQUEST_CHAIN::ID, 2006},
      {NOTIFY_RESPONSE_CHAIN_ENTRY::ID, 2007},
      {NOTIFY_NEW_FLUFFY_BLOCK::ID, 2008},
      {NOTIFY_REQUEST_FLUFFY_MISSING_TX::ID, 2009},
      {NOTIFY_GET_TXPOOL_COMPLEMENT::ID, 2010},
  };
  for (const auto& [got, want] : ids) EXPECT_EQ(got, want);
}

// Spells out the stored bytes instead of doing a round trip, since a round trip would also pass if
// writer and reader changed together.
TEST_F(SyncMessages, ZeroSyncDataBytes) {
  CORE_SYNC_DATA zero{};
  // Counts and string lengths in the expected bytes are shifted left by two, and the low two bits
  // tell how wide the length itself is. Five entries give 5 * 4 = 0x14 and a 32-byte id gives 128
  // = 0x80, both in one byte. The 89-byte notice gives 356, too much for one byte, so it takes two
  // with the low bits at 1: 357 = 0x0165, written as 65 01.
  const std::string zeros8(8, '\0');
  // Five entries in key order; "top_version" and "pruning_seed" stay out at 0,
  // the notice and the high difficulty word go out whatever they hold.
  EXPECT_EQ(stored(zero), p2ptest::binary_header() + "\x14" + field("cumulative_difficulty", '\x05', zeros8) +
                              field("cumulative_difficulty_top64", '\x05', zeros8) +
                              field("current_height", '\x05', zeros8) +
                              field("top_id", '\x0a', "\x80" + std::string(32, '\0')) +
                              field("update_notice", '\x0a', "\x65\x01" + std::string(89, '\0')));

  // With both optional fields away from zero their keys appear too, which makes seven, still
  // sorted by name.
  CORE_SYNC_DATA set{};
  set.top_version = 1;
  set.pruning_seed = 2;
  portable_storage ps;
  set.store(ps);
  EXPECT_EQ(keys(ps), (Strings{"cumulative_difficulty", "cumulative_difficulty_top64", "current_height", "pruning_seed",
                               "top_id", "top_version", "update_notice"}));
}

TEST_F(SyncMessages, SyncDataDefaultsAndBlobLengths) {
  // Gives the optional and blob fields values that are not their defaults. After a load it is then
  // visible whether a field was reset or merely left alone.
  auto filled = [] {
    CORE_SYNC_DATA s{};
    s.cumulative_difficulty_top64 = 9;
    s.top_id = filled_hash(0x77);
    s.top_version = 3;
    s.pruning_seed = 4;
    s.update_notice.fill(0x44);
    return s;
  };
  // Absent keys: the optional and defaulted fields fall back, the required ones stay.
  {
    portable_storage ps;
    // The one key present, so what happens to the other fields comes from their absence.
    ps.set_value("current_height", std::uint64_t{10}, nullptr);
    CORE_SYNC_DATA s = filled();
    ASSERT_TRUE(s.load(ps));
    EXPECT_EQ(s.current_height, 10u);
    EXPECT_EQ(s.cumulative_difficulty_top64, 0u);
    // The id has no fallback: a missing key leaves what the object held before. Code that loads
    // into a used object would therefore keep the old id, unlike the seed or the version, which
    // return to 0.
    EXPECT_EQ(s.top_id, filled_hash(0x77));
    EXPECT_EQ(s.top_version, 0);
    EXPECT_EQ(s.pruning_seed, 0u);
    EXPECT_EQ(s.update_notice, drav_update_notice{});
  }
  // Wrong lengths are logged; the top id is left as it was, the notice zeroed.
  portable_storage ps;
  // Each blob is one byte short, 31 for 32 and 88 for 89. The load still returns true, so a caller
  // can't learn of a wrong length from the result.
  ps.set_value("top_id", std::string(31, '\x01'), nullptr);
  ps.set_value("update_notice", std::string(88, '\x01'), nullptr);
  CORE_SYNC_DATA s = filled();
  ASSERT_TRUE(s.load(ps));
  EXPECT_EQ(s.top_id, filled_hash(0x77));
  EXPECT_EQ(s.update_notice, drav_update_notice{});
  // The type names are the compiler's mangled ones, so this text depends on the platform:
  // St5arrayIhLy89EE is std::array<unsigned char, 89> where size_t is unsigned long long. Where
  // size_t is unsigned long, the y would be an m.
  EXPECT_EQ(errors(), (Strings{"serialization|unserialize_t_val_as_blob: size of N6crypto4hashE = 32, but stored "
                               "blod size = 31, value name = top_id",
                               "serialization|unserialize_t_val_as_blob: size of St5arrayIhLy89EE = 89, but stored "
                               "blod size = 88, value name = update_notice"}));
}

TEST_F(SyncMessages, GetObjectsRequestBytesAndRaggedList) {
  NOTIFY_REQUEST_GET_OBJECTS::request req;
  // A list of ids is stored as one string of packed hashes and not as an array: one id gives 32
  // bytes behind the length 0x80. The 0x08 after the header is the count of two entries, times
  // four.
  req.blocks = {filled_hash(0xAB)};
  req.prune = true;
  EXPECT_EQ(stored(req), p2ptest::binary_header() + "\x08" + field("blocks", '\x0a', "\x80" + raw(filled_hash(0xAB))) +
                             field("prune", '\x0b', "\x01"));
  req.prune = false;
  // False is what a missing "prune" means on loading, so the key is left out. The search runs over
  // the raw bytes, where names stand in plain text.
  EXPECT_EQ(stored(req).find("prune"), std::string::npos);

  // 33 bytes are no whole number of ids: none is taken, "prune" still is.
  portable_storage ps;
  ps.set_value("blocks", std::string(33, '\x02'), nullptr);
  ps.set_value("prune", true, nullptr);
  NOTIFY_REQUEST_GET_OBJECTS::request got;
  // Filled beforehand, so the empty list after the load proves that it was cleared and not just
  // never touched.
  got.blocks = {filled_hash(1)};
  ASSERT_TRUE(got.load(ps));
  EXPECT_TRUE(got.blocks.empty());
  EXPECT_TRUE(got.prune);
  EXPECT_EQ(errors(), (Strings{"serialization|size in blob 33 not have not zero modulo for sizeof(value_type) = 32, "
                               "type N6crypto4hashE"}));
}

TEST_F(SyncMessages, ChainEntryLists) {
  // Only three fields are set, yet all seven keys are expected: this message also writes fields
  // nobody filled, such as the empty "first_block".
  NOTIFY_RESPONSE_CHAIN_ENTRY::request one;
  one.start_height = 5;
  one.m_block_ids = {filled_hash(3)};
  one.m_block_weights = {1, 2};
  portable_storage ps;
  one.store(ps);
  EXPECT_EQ(keys(ps), (Strings{"cumulative_difficulty", "cumulative_difficulty_top64", "first_block", "m_block_ids",
                               "m_block_weights", "start_height", "total_height"}));
  EXPECT_EQ(p2ptest::stored_string(ps, "first_block"), "");
  // The explicit 16 is needed because the literal holds zero bytes; without it the string would
  // end after the first 01.
  EXPECT_EQ(p2ptest::stored_string(ps, "m_block_weights"),
            std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00", 16));
  // The same weights in the binary form: two of 8 bytes make 16, and 16 * 4 = 0x40 is the length
  // prefix.
  EXPECT_NE(stored(one).find(field("m_block_weights", '\x0a', "\x40" + u64(1) + u64(2))), std::string::npos);

  NOTIFY_RESPONSE_CHAIN_ENTRY::request back;
  ASSERT_TRUE(from_binary(back, stored(one)));
  EXPECT_EQ(back.m_block_weights, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(back.m_block_ids, one.m_block_ids);
  EXPECT_EQ(back.start_height, 5u);

  // A weight list of 15 bytes is dropped with its log line.
  portable_storage ragged;
  // 15 is no multiple of 8. The object still holds the lists of the round trip above, so both must
  // be emptied by this load: the weights because of the bad length, the ids because their key is
  // missing.
  ragged.set_value("m_block_weights", std::string(15, '\x01'), nullptr);
  // Stored as one byte and read into a 64-bit field: a narrower unsigned number is widened, not
  // refused.
  ragged.set_value("start_height", std::uint8_t{7}, nullptr);
  ASSERT_TRUE(back.load(ragged));
  EXPECT_TRUE(back.m_block_weights.empty());
  EXPECT_TRUE(back.m_block_ids.empty());
  EXPECT_EQ(back.start_height, 7u);
  EXPECT_EQ(errors(), (Strings{"serialization|size in blob 15 not have not zero modulo for sizeof(value_type) = 8, "
                               "type y"}));

  // The short chain history is a linked list of ids.
  NOTIFY_REQUEST_CHAIN::request chain;
  // Three different ids, so that a changed order would show after the round trip.
  chain.block_ids = {filled_hash(1), filled_hash(2), filled_hash(3)};
  NOTIFY_REQUEST_CHAIN::request chain_back;
  ASSERT_TRUE(from_binary(chain_back, stored(chain)));
  EXPECT_EQ(chain_back.block_ids, chain.block_ids);
  EXPECT_FALSE(chain_back.prune);

  NOTIFY_REQUEST_FLUFFY_MISSING_TX::request missing;
  missing.block_hash = filled_hash(9);
  portable_storage mps;
  missing.store(mps);
  // The height is written although nothing set it here.
  EXPECT_EQ(keys(mps), (Strings{"block_hash", "current_blockchain_height"}));
}

TEST_F(SyncMessages, TransactionsFluffAndPadding) {
  NOTIFY_NEW_TRANSACTIONS::request fluff;
  // Transaction blobs are binary. The second one starts with a zero byte and needs its length
  // given, and it must come back uncut.
  fluff.txs = {"tx1", std::string("\x00\xff", 2)};
  portable_storage ps;
  fluff.store(ps);
  EXPECT_EQ(keys(ps), (Strings{"_", "txs"}));  // padding always, fluff only to say false
  EXPECT_EQ(p2ptest::stored_string(ps, "_"), "");

  NOTIFY_NEW_TRANSACTIONS::request stem;
  // A missing key is read as true, so false is the value that has to be written. If it were left
  // out, a stem transaction would arrive as fluff.
  stem.dandelionpp_fluff = false;
  stem._ = "    ";
  NOTIFY_NEW_TRANSACTIONS::request got;
  ASSERT_TRUE(from_binary(got, stored(stem)));
  EXPECT_FALSE(got.dandelionpp_fluff);
  EXPECT_EQ(got._, "    ");
  // Loads into the object that still holds false from the stem message. The absent key must turn
  // the flag back to true, not leave it.
  ASSERT_TRUE(from_binary(got, stored(fluff)));
  EXPECT_TRUE(got.dandelionpp_fluff);
  EXPECT_EQ(got.txs, fluff.txs);
}

TEST_F(SyncMessages, BlockEntriesKeepTheirOwnForm) {
  // The three entries cover the forms one list can mix: plain strings for an unpruned block,
  // sections with blob and hash for a pruned one, and no "txs" key for a block without
  // transactions.
  block_complete_entry unpruned;
  unpruned.block = "block-a";
  unpruned.txs = {{"tx-a1", filled_hash(1)}, {"tx-a2", filled_hash(2)}};  // the hashes do not travel
  block_complete_entry pruned;
  pruned.pruned = true;
  pruned.block = "block-b";
  pruned.block_weight = 5000;
  pruned.txs = {{"tx-b1", filled_hash(3)}};
  block_complete_entry bare;
  bare.pruned = true;
  bare.block = "block-c";

  NOTIFY_RESPONSE_GET_OBJECTS::request res;
  res.blocks = {unpruned, pruned, bare};
  res.current_blockchain_height = 77;
  portable_storage ps;
  res.store(ps);
  EXPECT_EQ(keys(ps), (Strings{"blocks", "current_blockchain_height"}));  // no "missed_ids" when none
  section* b = nullptr;
  harray blocks = ps.get_first_section("blocks", b, nullptr);
  ASSERT_NE(blocks, nullptr);
  // Neither "pruned" nor "block_weight" is written for an unpruned block, so the reader has to
  // take a missing "pruned" as false.
  EXPECT_EQ(keys(ps, b), (Strings{"block", "txs"}));
  std::string tx;
  // Read as string values here, while the pruned block below needs get_first_section for the same
  // key. A reader must know the block's form before it opens "txs".
  harray txs = ps.get_first_value("txs", tx, b);
  ASSERT_NE(txs, nullptr);
  EXPECT_EQ(tx, "tx-a1");
  ASSERT_TRUE(ps.get_next_value(txs, tx));
  EXPECT_EQ(tx, "tx-a2");
  EXPECT_FALSE(ps.get_next_value(txs, tx));

  // Moves b on to the second block through the same array handle, so these checks depend on the
  // order of the steps.
  ASSERT_TRUE(ps.get_next_section(blocks, b));
  EXPECT_EQ(keys(ps, b), (Strings{"block", "block_weight", "pruned", "txs"}));
  section* t = nullptr;
  ASSERT_NE(ps.get_first_section("txs", t, b), nullptr);
  EXPECT_EQ(keys(ps, t), (Strings{"blob", "prunable_hash"}));
  EXPECT_EQ(p2ptest::stored_string(ps, "prunable_hash", t), raw(filled_hash(3)));

  ASSERT_TRUE(ps.get_next_section(blocks, b));
  // No weight was set on this entry, so its key stays out along with the empty "txs".
  EXPECT_EQ(keys(ps, b), (Strings{"block", "pruned"}));

  NOTIFY_RESPONSE_GET_OBJECTS::request back;
  ASSERT_TRUE(from_binary(back, stored(res)));
  ASSERT_EQ(back.blocks.size(), 3u);
  EXPECT_FALSE(back.blocks[0].pruned);
  ASSERT_EQ(back.blocks[0].txs.size(), 2u);
  // The hashes set on the sending side were 1 and 2. They come back as zero because the string
  // form has no place for them.
  for (const tx_blob_entry& e : back.blocks[0].txs) EXPECT_EQ(e.prunable_hash, crypto::hash{});
  EXPECT_EQ(back.blocks[0].txs[1].blob, "tx-a2");
  EXPECT_TRUE(back.blocks[1].pruned);
  EXPECT_EQ(back.blocks[1].block_weight, 5000u);
  ASSERT_EQ(back.blocks[1].txs.size(), 1u);
  EXPECT_EQ(back.blocks[1].txs[0].prunable_hash, filled_hash(3));
  EXPECT_EQ(back.blocks[2].block, "block-c");
  EXPECT_TRUE(back.blocks[2].txs.empty());
  EXPECT_EQ(back.current_blockchain_height, 77u);
  EXPECT_TRUE(errors().empty());
}

TEST_F(SyncMessages, RefusedValuesFailTheLoad) {
  struct row {
    const char* what;
    std::function<bool(portable_storage&)> load;
  };
  // Binds a message and a filling step into one callable. It is mutable because load() changes the
  // captured message; each row owns its copy, so no row sees the state of another.
  auto with = [](auto msg, auto fill) {
    return [msg, fill](portable_storage& ps) mutable {
      fill(ps);
      return msg.load(ps);
    };
  };
  // Each row holds a value whose type or sign does not fit the field. Numbers are not taken for
  // flags, not even 0 or 1, and -1 is refused where the unsigned 7 in ChainEntryLists was
  // accepted.
  const row rows[] = {
      {"height as double", with(NOTIFY_NEW_BLOCK::request{},
                                [](portable_storage& ps) { ps.set_value("current_blockchain_height", 1.5, nullptr); })},
      {"fluff as number",
       with(NOTIFY_NEW_TRANSACTIONS::request{},
            [](portable_storage& ps) { ps.set_value("dandelionpp_fluff", std::uint8_t{0}, nullptr); })},
      {"padding as number", with(NOTIFY_NEW_TRANSACTIONS::request{},
                                 [](portable_storage& ps) { ps.set_value("_", std::uint64_t{1}, nullptr); })},
      {"prune as text", with(NOTIFY_REQUEST_CHAIN::request{},
                             [](portable_storage& ps) { ps.set_value("prune", std::string("1"), nullptr); })},
      {"negative start", with(NOTIFY_RESPONSE_CHAIN_ENTRY::request{},
                              [](portable_storage& ps) { ps.set_value("start_height", std::int64_t{-1}, nullptr); })},
      {"block as number", with(NOTIFY_NEW_FLUFFY_BLOCK::request{},
                               [](portable_storage& ps) {
                                 // The bad value sits one level down, in section "b", so the
                                 // failure has to travel up from the nested block and make the
                                 // whole load fail.
                                 ps.set_value("block", std::uint32_t{1}, ps.open_section("b", nullptr, true));
                               })},
      {"pruned as number", with(NOTIFY_RESPONSE_GET_OBJECTS::request{},
                                [](portable_storage& ps) {
                                  section* b = nullptr;
                                  // Here the bad value sits in the first element of the block
                                  // array, so one bad entry refuses the whole response.
                                  ps.insert_first_section("blocks", b, nullptr);
                                  ps.set_value("pruned", std::uint8_t{1}, b);
                                })},
  };
  for (const row& r : rows) {
    portable_storage ps;
    EXPECT_FALSE(r.load(ps)) << r.what;
    const Strings lines = errors();
    ASSERT_FALSE(lines.empty()) << r.what;
    // rfind with position 0 tests whether the line starts with the prefix. Only the last line is
    // checked, as other lines may come before it.
    EXPECT_EQ(lines.back().rfind("serialization|Exception on unserializing: ", 0), 0u) << lines.back();
  }

  // A uint64 also takes decimal digits.
  portable_storage digits;
  // This leniency is for numbers only: the text "1" for the flag "prune" is refused above.
  digits.set_value("total_height", std::string("42"), nullptr);
  NOTIFY_RESPONSE_CHAIN_ENTRY::request entry;
  ASSERT_TRUE(entry.load(digits));
  EXPECT_EQ(entry.total_height, 42u);
}
