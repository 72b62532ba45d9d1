/*
 * Builds member blocks by hand and checks how they are parsed, chained into rounds, hashed and
 * reported. The helpers append a proof tag to the miner transaction's extra bytes; parse_member
 * reads it back, and decode_round accepts two or three such blocks only when they link and agree.
 * Further tests follow a proof onwards: the block commitment enters a coinbase or a RandomX blob,
 * that is hashed by lane, and the hash is compared with a target. Prepared forms of this work must
 * match results built from scratch. Subsidy, calendar, chain time and the log line are held to
 * fixed numbers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "common/util.h"
#include "tesso/hex.h"
#include "tesso/span.h"
#include "crypto/rx-slow-hash.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/zeld_htp.h"
#include "cryptonote_core/zeld_htp_detail.h"

using namespace cryptonote;
using namespace cryptonote::zeld_htp;
using namespace cryptonote::zeld_htp::detail;

namespace {

// The layout is 5 magic bytes, mask, lane, then time, nonce and extra nonce in little-endian
// order: 5 + 1 + 1 + 8 + 4 + 8 = 27 bytes. Tests index into this result to spoil single bytes, so
// the order matters.
std::vector<uint8_t> tag_bytes(uint8_t mask, uint8_t lane, uint64_t pts, uint32_t nonce, uint64_t extra_nonce) {
  std::vector<uint8_t> t(witness_magic, witness_magic + 5);
  t.push_back(mask);
  t.push_back(lane);
  for (int i = 0; i < 8; ++i) t.push_back(static_cast<uint8_t>(pts >> (8 * i)));
  for (int i = 0; i < 4; ++i) t.push_back(static_cast<uint8_t>(nonce >> (8 * i)));
  for (int i = 0; i < 8; ++i) t.push_back(static_cast<uint8_t>(extra_nonce >> (8 * i)));
  return t;
}

// Writes the extra nonce field: its 0x02 type byte, one length byte and the content. The length is
// cut to a single byte, so the content has to stay short; a 27-byte tag gives 0x1B.
void put_field(std::vector<uint8_t>& extra, const std::vector<uint8_t>& content) {
  extra.push_back(0x02);
  extra.push_back(static_cast<uint8_t>(content.size()));
  extra.insert(extra.end(), content.begin(), content.end());
}

// The proof values depend on the lane so that a mix-up between lanes shows: lane 1 carries time ts
// + 1, nonce 101 and extra nonce 7. Lane 2 must have extra nonce 0 or the tag is refused. The
// header nonce stays 0 for the same reason, since the real nonce lives in the tag.
block member(samples::maker& mk, uint8_t mask, uint8_t lane, const crypto::hash& prev, uint64_t ts = 1700000000) {
  block b = mk.block(0);
  b.nonce = 0;
  b.prev_id = prev;
  b.timestamp = ts;
  put_field(b.miner_tx.extra, tag_bytes(mask, lane, ts + lane, 100 + lane, lane == 2 ? 0 : 7));
  // The extra bytes changed after the sample block was made, so a hash cached by then would no
  // longer describe this transaction.
  b.miner_tx.invalidate_hashes();
  return b;
}

// Consecutive byte values make a reversed or shifted copy visible in the byte-for-byte tests
// below.
crypto::hash bytes_from(uint8_t first) {
  crypto::hash h;
  for (int i = 0; i < 32; ++i) h.data[i] = static_cast<char>(first + i);
  return h;
}

std::string hex32(const std::array<uint8_t, 32>& a) { return tesso::to_hex::string(tesso::as_byte_span(a)); }

// The shift is done in 512 bits, so bounds above the range of a 256-bit hash, such as pow2(256)
// and pow2(400), can be built too. n must be below 512.
uint512_t pow2(unsigned n) { return uint512_t(1) << n; }

}  // namespace

// Mask 5 is binary 101, lanes 0 and 2. The tag offset of 33 is where the 0x02 field starts, right
// behind the sample's 33-byte public key field. It matters later, because block_commitment cuts
// the extra bytes at this offset.
TEST(HtpMemberTag, TagPlacementAndFields) {
  samples::maker mk(5);
  const block good = member(mk, 5, 2, bytes_from(1));
  Member m;
  ASSERT_TRUE(parse_member(good, m));
  EXPECT_EQ(m.lane_mask, 5u);
  EXPECT_EQ(m.lane, 2u);
  EXPECT_EQ(m.proof_timestamp, 1700000002u);
  EXPECT_EQ(m.nonce, 102u);
  EXPECT_EQ(m.extra_nonce, 0u);
  EXPECT_EQ(m.tag_offset, 33u);
  EXPECT_STREQ(block_algorithm(good), "randomx");
  EXPECT_EQ(block_proof_timestamp(good), 1700000002u);

  struct Case {
    const char* name;
    std::vector<uint8_t> extra;
    uint32_t header_nonce;
    bool valid;
  };
  // Puts the tag field between optional bytes, which shows that fields may come before the tag but
  // nothing may follow it.
  auto with_tag = [](std::vector<uint8_t> content, std::vector<uint8_t> prefix = {}, std::vector<uint8_t> suffix = {}) {
    put_field(prefix, content);
    prefix.insert(prefix.end(), suffix.begin(), suffix.end());
    return prefix;
  };
  // One type byte 0x01 and 32 key bytes, also 0x01, form a complete public key field that the
  // parser can step over.
  const std::vector<uint8_t> pub(33, 1);
  std::vector<uint8_t> bad_magic = tag_bytes(3, 0, 1, 1, 1);
  bad_magic[0] = 'X';
  // The fifth magic byte acts as the version, so changing index 4 alone must be enough to refuse
  // the tag.
  std::vector<uint8_t> bad_version = tag_bytes(3, 0, 1, 1, 1);
  bad_version[4] = 1;
  std::vector<uint8_t> short_tag = tag_bytes(3, 0, 1, 1, 1);
  short_tag.pop_back();
  std::vector<uint8_t> long_tag = tag_bytes(3, 0, 1, 1, 1);
  long_tag.push_back(0);
  // A mask needs at least two of its three lane bits, which leaves 3, 5, 6 and 7; 11 is binary
  // 1011 and sets a fourth bit. The lane's own bit must be in the mask, so lane 1 fails with mask
  // 5. The last row announces 0x1B content bytes and holds none.
  const std::vector<Case> cases = {
      {"exactly the tag field", with_tag(tag_bytes(3, 1, 1, 1, ~0ull)), 0, true},
      {"after a pub key", with_tag(tag_bytes(7, 0, 1, 1, 5), pub), 0, true},
      {"header nonce set", with_tag(tag_bytes(3, 0, 1, 1, 0), pub), 1, false},
      {"padding after tag", with_tag(tag_bytes(3, 0, 1, 1, 0), pub, {0}), 0, false},
      {"field after tag", with_tag(tag_bytes(3, 0, 1, 1, 0), {}, pub), 0, false},
      {"26-byte nonce", with_tag(short_tag, pub), 0, false},
      {"28-byte nonce", with_tag(long_tag, pub), 0, false},
      {"wrong magic", with_tag(bad_magic, pub), 0, false},
      {"wrong version", with_tag(bad_version, pub), 0, false},
      {"mask 0", with_tag(tag_bytes(0, 0, 1, 1, 0)), 0, false},
      {"mask 1", with_tag(tag_bytes(1, 0, 1, 1, 0)), 0, false},
      {"mask 2", with_tag(tag_bytes(2, 1, 1, 1, 0)), 0, false},
      {"mask 4", with_tag(tag_bytes(4, 2, 1, 1, 0)), 0, false},
      {"mask 11", with_tag(tag_bytes(11, 0, 1, 1, 0)), 0, false},
      {"lane 3", with_tag(tag_bytes(7, 3, 1, 1, 0)), 0, false},
      {"lane bit missing", with_tag(tag_bytes(5, 1, 1, 1, 0)), 0, false},
      {"lane 2 extra nonce 1", with_tag(tag_bytes(6, 2, 1, 1, 1)), 0, false},
      {"lane 2 extra nonce 0", with_tag(tag_bytes(6, 2, 1, 1, 0)), 0, true},
      {"unparseable prefix", with_tag(tag_bytes(3, 0, 1, 1, 0), {0x01, 0xAA}), 0, false},
      {"too short", {0x02, 0x1B}, 0, false},
  };
  // Starting from the good block keeps everything but the header nonce and the extra bytes equal
  // between rows. block_algorithm has to agree with parse_member: an empty name stands for a block
  // that carries no valid tag.
  for (const Case& c : cases) {
    block b = good;
    b.nonce = c.header_nonce;
    b.miner_tx.extra = c.extra;
    Member got;
    EXPECT_EQ(parse_member(b, got), c.valid) << c.name;
    EXPECT_EQ(block_algorithm(b)[0] != '\0', c.valid) << c.name;
  }

  // A sample block to which no tag was added gets neutral answers, an empty name and time 0,
  // instead of a failure.
  block genesis = mk.block(0);
  EXPECT_STREQ(block_algorithm(genesis), "");
  EXPECT_EQ(block_proof_timestamp(genesis), 0u);
}

TEST(HtpRound, DecodesChainedMembersAndRefusesBrokenRounds) {
  samples::maker mk(9);
  const crypto::hash parent = bytes_from(50);
  // Gives each block the hash of the one before it as prev_id, and the first one the parent. The
  // mask is written as passed, whether or not the lanes fill it, so incomplete rounds can be built
  // as well.
  auto chain = [&](uint8_t mask, std::vector<uint8_t> lanes) {
    std::vector<block> r;
    crypto::hash prev = parent;
    for (uint8_t lane : lanes) {
      r.push_back(member(mk, mask, lane, prev));
      prev = get_block_hash(r.back());
    }
    return r;
  };

  std::vector<block> three = chain(7, {0, 1, 2});
  // Only the last member may carry transactions. They can be added after chaining because no later
  // block refers to this block's hash.
  three.back().tx_hashes = {bytes_from(3), bytes_from(4)};
  Round round;
  std::vector<Member> members;
  ASSERT_TRUE(decode_round(three, round, members));
  EXPECT_EQ(round.lane_mask, 7u);
  ASSERT_EQ(members.size(), 3u);
  // members is ordered by position and round.proofs by lane number. With mask 7 the two orders
  // coincide, so one index serves both here.
  for (uint32_t lane = 0; lane < 3; ++lane) {
    EXPECT_EQ(members[lane].lane, lane);
    EXPECT_EQ(round.proofs[lane].proof_timestamp, 1700000000u + lane);
    EXPECT_EQ(round.proofs[lane].nonce, 100u + lane);
    EXPECT_EQ(round.proofs[lane].extra_nonce, lane == 2 ? 0u : 7u);
  }

  Round pair;
  std::vector<Member> pair_members;
  ASSERT_TRUE(decode_round(chain(5, {0, 2}), pair, pair_members));
  // With lanes 0 and 2 the second member is lane 2, yet its proof sits at index 2. Index 1 stays
  // zeroed because lane 1 takes no part.
  EXPECT_EQ(pair.proofs[1].nonce, 0u);
  EXPECT_EQ(pair.proofs[2].nonce, 102u);

  std::vector<block> unlinked = chain(3, {0, 1});
  unlinked[1].prev_id = parent;
  // The last block is the one changed, so no link breaks and the differing timestamp is what gets
  // the round refused.
  std::vector<block> times = chain(3, {0, 1});
  times[1].timestamp += 1;
  std::vector<block> early_tx = chain(7, {0, 1, 2});
  early_tx[0].tx_hashes.push_back(bytes_from(1));
  std::vector<block> four = chain(7, {0, 1, 2});
  // The fourth block links correctly to the third. Since there are three lanes it can only repeat
  // one, here lane 2.
  four.push_back(member(mk, 7, 2, get_block_hash(four.back())));
  std::vector<block> mixed_masks = chain(3, {0, 1});
  // The replacement names the first block's hash, so link and lane order hold and only the mask, 7
  // against 3, disagrees.
  mixed_masks[1] = member(mk, 7, 1, get_block_hash(mixed_masks[0]));
  std::vector<block> no_tag = chain(3, {0, 1});
  // A nonzero header nonce makes parse_member refuse the block although its tag bytes are intact.
  no_tag[1].nonce = 1;

  // Lanes must ascend, cover the mask completely and appear once. Mask 6 with lanes 2 and 1 has
  // the right set but the wrong order; mask 7 with lanes 0 and 1 leaves lane 2 open.
  const std::vector<std::pair<const char*, std::vector<block>>> broken = {
      {"one block", chain(3, {0})},
      {"four blocks", four},
      {"lanes descend", chain(6, {2, 1})},
      {"repeated lane", chain(3, {0, 0})},
      {"mask 7 with two members", chain(7, {0, 1})},
      {"second member names the parent", unlinked},
      {"timestamps differ", times},
      {"transactions in a non-last member", early_tx},
      {"masks differ", mixed_masks},
      {"member without tag", no_tag},
  };
  for (const auto& [name, blocks] : broken) {
    Round r;
    std::vector<Member> ms;
    EXPECT_FALSE(decode_round(blocks, r, ms)) << name;
  }
}

// Height 0 pays nothing and the first era is heights 1 to 2125000, so the first halving falls on
// 2125001. In era 34, the last one, 20000000000 halved 34 times rounds down to 1. Height 74375001
// is a single closing block, and a constant 750000000 follows from there on.
TEST(HtpSubsidy, Schedule) {
  const std::vector<std::pair<uint64_t, uint64_t>> table = {
      {0, 0},        {1, 20000000000},     {2125000, 20000000000}, {2125001, 10000000000},
      {74375000, 1}, {74375001, 23375000}, {74375002, 750000000},  {~0ull, 750000000},
  };
  for (const auto& [height, amount] : table) EXPECT_EQ(subsidy(height), amount) << height;

  // Whole eras at once: 2125000 blocks each, then the single closing block.
  uint64_t total = 0;
  // Halving rounds down, so one block from each of the 35 eras adds up to 39999999989, which is 11
  // short of 40000000000. Over 2125000 blocks that leaves 23375000 missing, exactly what the
  // closing block pays.
  for (uint64_t era = 0; era < 35; ++era) total += 2125000 * subsidy(era * 2125000 + 1);
  total += subsidy(74375001);
  EXPECT_EQ(total, 85000000000000000ull);
}

// The reduction is a percentage, looked up by UTC day: it holds from midnight to the last second,
// as the rows with day - 1 show. Easter moves from year to year, so four years are listed, with
// the neighbouring Saturday and Monday giving 0.
TEST(HtpCalendar, HolidaysAndDates) {
  const uint64_t day = 86400;
  const uint64_t jan6_2025 = 1736121600;
  const std::vector<std::pair<uint64_t, uint32_t>> table = {
      {jan6_2025, 18},
      {jan6_2025 + day - 1, 18},
      {jan6_2025 - 1, 0},
      {1730505600, 30},       // 2 November 2024
      {1735084800, 30},       // 25 December 2024
      {1735084800 - day, 0},  // 24 December
      {1735084800 + day, 0},  // 26 December
      {1711843200, 25},       // Easter 31 March 2024
      {1745107200, 25},       // 20 April 2025
      {1775347200, 25},       // 5 April 2026
      {1806192000, 25},       // 28 March 2027
      {1806192000 + day - 1, 25},
      {1745107200 - day, 0},  // Saturday before
      {1745107200 + day, 0},  // Monday after
      {1775347200 - day, 0},
      {1775347200 + day, 0},
      {253402300799, 0},
  };
  for (const auto& [time, reduction] : table) EXPECT_EQ(holiday_reduction(time), reduction) << time;

  struct DateCase {
    uint64_t time;
    int32_t y, m, d;
  };
  // The rows sit on the leap year rules. 2000 is divisible by 400 and has a 29 February; 2100 is
  // not, so its 1 March row would come out as 29 February if the century rule were dropped.
  for (const DateCase& c : std::vector<DateCase>{{0, 1970, 1, 1},
                                                 {951782400, 2000, 2, 29},
                                                 {951868800, 2000, 3, 1},
                                                 {1709164800, 2024, 2, 29},
                                                 {4107542400, 2100, 3, 1},
                                                 {253402300799, 9999, 12, 31}}) {
    const Date d = utc_date(c.time);
    EXPECT_EQ(d.year, c.y) << c.time;
    EXPECT_EQ(d.month, c.m) << c.time;
    EXPECT_EQ(d.day, c.d) << c.time;
  }
}

// The median of no times is 0. For an even count the upper of the two middle values is taken, so
// {5, 1} gives 5, and the input need not be sorted. A fresh state starts at height 1, after the
// genesis block.
TEST(HtpState, FreshStateAndChainTime) {
  State s;
  EXPECT_EQ(median_time(s), 0u);
  EXPECT_EQ(s.next_height, 1u);
  EXPECT_TRUE(s.anchors.empty());
  EXPECT_EQ(s.first_month, -1);
  EXPECT_EQ(s.current_cycle, -1);
  for (const LaneState& l : s.lanes) {
    EXPECT_EQ(l.target, pow2(254));
    EXPECT_TRUE(l.intervals.empty());
  }
  s.recent_times = {5, 1};
  EXPECT_EQ(median_time(s), 5u);
  s.recent_times = {3, 1, 2};
  EXPECT_EQ(median_time(s), 2u);
  s.recent_times = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(median_time(s), 6u);
}

// The compact form is a byte count followed by three leading bytes, whose top bit is a sign. 0x80
// would set that bit, so it is stored with size 2 and mantissa 0x008000. The values in this table
// survive the round trip exactly; longer ones lose their low bytes.
TEST(HtpTargets, CompactFormAndEffectiveTargets) {
  const std::vector<std::pair<uint512_t, uint32_t>> compact = {
      {1, 0x01010000},         {0x80, 0x02008000},     {pow2(254), 0x20400000},
      {pow2(192), 0x19010000}, {0x7FFFFF, 0x037FFFFF}, {0x800000, 0x04008000},
  };
  for (const auto& [value, c] : compact) {
    EXPECT_EQ(compact_target(value), c) << value;
    EXPECT_EQ(decode_compact(c), value) << value;
  }
  // A zero mantissa gives 0 whatever the size. In the next line the mantissa 0x810000 loses its
  // sign bit, and size 1 shifts 0x010000 right by 16 bits, which leaves 1.
  EXPECT_EQ(decode_compact(0x20000000), 0u);
  EXPECT_EQ(decode_compact(0x01810000), 1u);  // sign bit ignored

  State s;
  // The usable target is one below the lane's stored target. Lanes 0 and 1 also pass it through
  // the compact form, as their headers carry it: 2^254 - 1 becomes 0x3FFFFF shifted left by 232,
  // which is 2^254 - 2^232. Lane 2 keeps full precision.
  EXPECT_EQ(target_for(s, 2, 0), pow2(254) - 1);
  EXPECT_EQ(target_for(s, 0, 0), pow2(254) - pow2(232));
  EXPECT_EQ(target_for(s, 1, 0), pow2(254) - pow2(232));
  EXPECT_EQ(compact_target(target_for(s, 0, 0)), 0x203FFFFFu);

  // A reduction of 25 percent in difficulty raises the target by 100/75. The one is subtracted
  // after scaling, not before.
  const uint512_t raised = pow2(254) * 100 / 75 - 1;
  EXPECT_EQ(target_for(s, 2, 25), raised);
  EXPECT_EQ(target_for(s, 0, 25), decode_compact(compact_target(raised)));
  EXPECT_GT(target_for(s, 0, 25), target_for(s, 0, 0));

  // A leading byte of 0x80 or more keeps only two bytes.
  s.lanes[0].target = uint512_t(0x00ABCDEF12ull) << 200;
  // The leading byte 0xAB forces a size of 30 instead of 29 and the mantissa 0x00ABCD, so the
  // result is 0xABCD shifted by 8 * (30 - 3) = 216 bits.
  EXPECT_EQ(target_for(s, 0, 0), uint512_t(0xABCDull) << 216);
}

// Byte 0 is the least significant and byte 31 the most, so 0x40 there means 0x40 * 2^248 = 2^254.
// The comparison is inclusive: a hash equal to the target passes.
TEST(HtpTargets, MeetsTargetReadsLittleEndian) {
  std::array<uint8_t, 32> h{};
  EXPECT_TRUE(meets_target(h, 0));
  h[0] = 0xFF;
  EXPECT_TRUE(meets_target(h, 255));
  EXPECT_FALSE(meets_target(h, 254));
  h = {};
  h[31] = 0x40;  // 2^254
  EXPECT_TRUE(meets_target(h, pow2(254)));
  h[0] = 1;
  EXPECT_FALSE(meets_target(h, pow2(254)));
  EXPECT_TRUE(meets_target(h, pow2(254) + 1));
}

TEST(HtpLanes, ProofInputsByteForByte) {
  const crypto::hash parent = bytes_from(0x00);
  const crypto::hash commitment = bytes_from(0x20);
  const Proof proof{1700000000, 0x01020304, 0x1122334455667788ull};

  // The coinbase has 37 bytes up to the end of the null input hash. Its script is 0x38 = 56 bytes
  // long: 5 for the marker, 33 for the commitment and 9 each for time and extra nonce, every push
  // with its length byte. 0x51 is the one-byte output script.
  const std::array<uint8_t, 117> tx = lane_coinbase(proof, commitment);
  std::vector<uint8_t> want = {1, 0, 0, 0, 1};
  want.resize(37, 0);
  want.insert(want.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x38, 0x04, 'Z', 'E', 'L', 'D', 0x20});
  want.insert(want.end(), commitment.data, commitment.data + 32);
  want.insert(want.end(), {0x08, 0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0});
  want.insert(want.end(), {0x08, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
  want.insert(want.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x51, 0, 0, 0, 0});
  EXPECT_EQ(std::vector<uint8_t>(tx.begin(), tx.end()), want);

  const uint512_t t = decode_compact(0x203FFFFF);
  // Both lanes share the 80-byte header layout. The lane number goes into the low version byte,
  // which keeps the two headers different for the same proof, and the parent hash is stored in
  // reverse byte order.
  for (uint32_t lane : {0u, 1u}) {
    const std::array<uint8_t, 80> h = lane_header(lane, proof, t, parent, commitment);
    EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.begin() + 4),
              (std::vector<uint8_t>{static_cast<uint8_t>(lane), 0, 0, 0x20}));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(h[4 + i], 31 - i);
    EXPECT_EQ(std::vector<uint8_t>(h.begin() + 68, h.end()),
              (std::vector<uint8_t>{0x00, 0xF1, 0x53, 0x65, 0xFF, 0xFF, 0x3F, 0x20, 0x04, 0x03, 0x02, 0x01}));
  }

  // The blob's time field is a varint held to five bytes, which is 35 bits, so that the nonce
  // stays at offset 39. A time of 2^35 leaves those bits zero; the full 64-bit time at the end of
  // the blob still tells it apart, with an 8 in its fifth byte.
  const Proof far{1ull << 35, 7, 0};
  const std::array<uint8_t, 83> blob = randomx_blob(far, parent, commitment);
  std::vector<uint8_t> rx = {0x0C, 0x0C, 0x80, 0x80, 0x80, 0x80, 0x00};
  rx.insert(rx.end(), parent.data, parent.data + 32);
  rx.insert(rx.end(), {7, 0, 0, 0});
  rx.insert(rx.end(), commitment.data, commitment.data + 32);
  rx.insert(rx.end(), {0, 0, 0, 0, 8, 0, 0, 0});
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.end()), rx);
  const std::array<uint8_t, 83> now = randomx_blob(proof, parent, commitment);
  EXPECT_EQ(std::vector<uint8_t>(now.begin() + 2, now.begin() + 7),
            (std::vector<uint8_t>{0x80, 0xE2, 0xCF, 0xAA, 0x06}));
}

TEST(HtpLanes, FixedVectorsPerLane) {
  const crypto::hash parent = bytes_from(0x00);
  const crypto::hash commitment = bytes_from(0x20);
  const crypto::hash seed = bytes_from(0x40);
  const Proof proof{1700000000, 0, 0};
  const uint512_t t = decode_compact(0x203fffff);

  std::array<uint8_t, 80> h0 = lane_header(0, proof, t, parent, commitment);
  std::array<uint8_t, 32> id{};
  // Bytes 36 to 67 of the header are the merkle root, here the id of the single coinbase
  // transaction.
  std::memcpy(id.data(), h0.data() + 36, 32);
  EXPECT_EQ(hex32(id), "826076c8710a428d78c36faa715c00b586e6d9f2fcb9472d90c51a8fef3dd0c7");

  EXPECT_EQ(hex32(proof_hash(0, proof, t, parent, commitment, seed)),
            "6a409e8cf71966ae0ce197db19eef6ccdaafee0c40692f19f7bf50f308a27a4e");
  EXPECT_EQ(hex32(proof_hash(1, proof, t, parent, commitment, seed)),
            "6cf011a74b00c9e2fe56504e25fe84e576a21d9ec2550e7a029445e09a613938");

  const std::array<uint8_t, 83> blob = randomx_blob(proof, parent, commitment);
  std::array<uint8_t, 32> rx{};
  rx_slow_hash(seed.data, blob.data(), blob.size(), reinterpret_cast<char*>(rx.data()));
  // Lane 2 is plain RandomX over the blob with the seed as key, so a seed that differs must change
  // the hash.
  EXPECT_EQ(proof_hash(2, proof, t, parent, commitment, seed), rx);
  EXPECT_NE(proof_hash(2, proof, t, parent, commitment, bytes_from(0x41)), rx);
}

// The sha256d lane hashes pre-padded blocks of its own; a plain SHA-256 twice of the same bytes must agree, for
// every field that lands in either block of the coinbase or of the header.
TEST(HtpLanes, Sha256dLaneMatchesPlainSha256Twice) {
  const crypto::hash parent = bytes_from(0x90);
  const uint512_t t = decode_compact(0x1d00ffff);
  // The rows take the proof fields from all zero to all ones and move the commitment bytes along.
  // Coinbase and header both need two 64-byte SHA-256 blocks: 117 and 80 bytes, plus at least 9
  // bytes of padding.
  const struct {
    Proof proof;
    uint8_t commitment_from;
  } cases[] = {{{0, 0, 0}, 0x00},
               {{1700000000, 7, 9}, 0x20},
               {{0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull}, 0xE0},
               {{0x0123456789ABCDEFull, 0x80000000u, 0x8000000000000000ull}, 0x7F}};
  for (const auto& c : cases) {
    const crypto::hash commitment = bytes_from(c.commitment_from);
    const std::array<uint8_t, 117> tx = lane_coinbase(c.proof, commitment);
    crypto::hash txid;
    ASSERT_TRUE(tools::sha256d(tx.data(), tx.size(), txid));
    const std::array<uint8_t, 80> header = lane_header(0, c.proof, t, parent, commitment);
    EXPECT_EQ(0, std::memcmp(header.data() + 36, txid.data, 32)) << c.proof.proof_timestamp;
    crypto::hash plain;
    ASSERT_TRUE(tools::sha256d(header.data(), header.size(), plain));
    // The parent fills the seed argument too. The result must equal a hash of the header alone, so
    // the seed has no influence in this lane.
    const std::array<uint8_t, 32> ours = proof_hash(0, c.proof, t, parent, commitment, parent);
    EXPECT_EQ(0, std::memcmp(ours.data(), plain.data, 32)) << c.proof.proof_timestamp;
    lane_work work = make_lane_work(0, c.proof, make_lane_target(t), parent, commitment, parent);
    EXPECT_EQ(proof_hash(work, c.proof.nonce), ours) << c.proof.proof_timestamp;
  }
}

TEST(HtpCommitment, CoversBlockButNotLinkOrTag) {
  samples::maker mk(17);
  block b = member(mk, 3, 0, bytes_from(9));
  Member m;
  ASSERT_TRUE(parse_member(b, m));
  const crypto::hash base = block_commitment(b, m.tag_offset);

  // The link is left out because members are chained after one another. The tag has to be left out
  // because it holds the nonce that is searched for over this very commitment.
  block other_parent = b;
  other_parent.prev_id = bytes_from(200);
  other_parent.invalidate_hashes();
  EXPECT_EQ(block_commitment(other_parent, m.tag_offset), base);

  block other_tag = b;
  other_tag.miner_tx.extra.back() ^= 0x55;
  other_tag.miner_tx.invalidate_hashes();
  EXPECT_EQ(block_commitment(other_tag, m.tag_offset), base);

  block other_time = b;
  other_time.timestamp += 1;
  EXPECT_NE(block_commitment(other_time, m.tag_offset), base);
  block other_prefix = b;
  // Index 5 lies inside the public key field, before the tag offset, and so belongs to the
  // committed part.
  other_prefix.miner_tx.extra[5] ^= 1;
  EXPECT_NE(block_commitment(other_prefix, m.tag_offset), base);

  // The commitment is Keccak of the prefix and the blob of the cut, unlinked copy.
  block cut = b;
  cut.prev_id = crypto::null_hash;
  cut.miner_tx.extra.resize(m.tag_offset);
  cut.miner_tx.invalidate_hashes();
  const std::string data = std::string("ZELD HTP mainnet member v1") + block_to_blob(cut);
  EXPECT_EQ(base, crypto::cn_fast_hash(data.data(), data.size()));

  // A stale cached id must not leak into the commitment.
  (void)get_block_hash(b);
  block stale = b;
  stale.prev_id = bytes_from(77);
  EXPECT_EQ(block_commitment(stale, m.tag_offset), base);

  // An offset past the end is not clamped: the extra bytes are filled up with zeros to that
  // length, so the result equals that of a block which really has three more zero bytes.
  block padded = b;
  padded.miner_tx.extra.resize(b.miner_tx.extra.size() + 3, 0);
  padded.miner_tx.invalidate_hashes();
  EXPECT_EQ(block_commitment(b, b.miner_tx.extra.size() + 3), block_commitment(padded, padded.miner_tx.extra.size()));
  EXPECT_NE(block_commitment(b, b.miner_tx.extra.size() + 3), block_commitment(b, b.miner_tx.extra.size()));
}

// The prepared form the miner and the verifier share: each nonce hashes as
// the whole proof built from scratch does, and the target check keeps the
// 512-bit comparison's answer at every boundary.
TEST(HtpLanes, PreparedWorkHashesAsTheWholeProof) {
  const crypto::hash parent = bytes_from(0x00);
  const crypto::hash commitment = bytes_from(0x20);
  const crypto::hash seed = bytes_from(0x40);
  const uint512_t t = decode_compact(0x1d00ffff);
  const lane_target target = make_lane_target(t);
  EXPECT_EQ(target.compact, compact_target(t));
  for (uint32_t lane : {0u, 1u, 2u}) {
    Proof proof{1700000000, 5, 9};
    lane_work work = make_lane_work(lane, proof, target, parent, commitment, seed);
    // Returning to nonce 5 at the end shows that hashing other nonces leaves the prepared work
    // usable.
    for (uint32_t nonce : {5u, 6u, 0xFFFFFFFFu, 5u}) {
      proof.nonce = nonce;
      EXPECT_EQ(proof_hash(work, nonce), proof_hash(lane, proof, t, parent, commitment, seed)) << lane << " " << nonce;
    }
  }

  // The hash is 2^254, or 2^254 + 1 when the low byte is 1, so the bounds around 2^254 change the
  // answer by a single unit. Bounds from 2^256 upwards exceed any 32-byte hash and must not be cut
  // down to 256 bits.
  std::array<uint8_t, 32> h{};
  h[31] = 0x40;  // 2^254
  for (const uint512_t& bound :
       {uint512_t(0), uint512_t(255), pow2(254) - 1, pow2(254), pow2(254) + 1, pow2(256) - 1, pow2(256), pow2(400)})
    for (uint8_t low : {0, 1}) {
      h[0] = low;
      EXPECT_EQ(meets_target(h, make_lane_target(bound)), meets_target(h, bound)) << bound << " " << int(low);
    }
}

TEST(HtpLog, RoundLineGivesTheTimeSinceThePreviousRoundAndNoneForTheFirst) {
  std::vector<cryptonote::block> round(2);
  round[0].timestamp = round[1].timestamp = 1000;
  // Without a different nonce both blocks would have the same hash, and swapped ids in the line
  // would go unnoticed. Neither block has a tag, hence the question marks for their lanes.
  round[1].nonce = 1;
  const auto id = [](const cryptonote::block& b) {
    const crypto::hash h = cryptonote::get_block_hash(b);
    return tesso::to_hex::string({reinterpret_cast<const uint8_t*>(h.data), sizeof(h.data)}).substr(0, 8);
  };
  const std::string members = ", lanes ?,?, members " + id(round[0]) + " " + id(round[1]) + ", ";
  const std::string head = members + "0 transactions, ";
  // The genesis block's time says nothing of a round's pace.
  EXPECT_EQ(accepted_round_line(round, 1, 0), "HTP round accepted: heights 1-2" + head + "the chain's first round");
  // The third argument is the previous round's time: 1000 - 820 = 180 seconds.
  EXPECT_EQ(accepted_round_line(round, 7, 820), "HTP round accepted: heights 7-8" + head + "round time 180 s");
  EXPECT_EQ(accepted_round_line(round, 7, 1000), "HTP round accepted: heights 7-8" + head + "round time 0 s");
  // Every member's transactions count.
  const auto line_with = [&](std::size_t first, std::size_t second) {
    round[0].tx_hashes.resize(first);
    round[1].tx_hashes.resize(second);
    return accepted_round_line(round, 7, 820);
  };
  const auto expected = [&](const char* count) {
    return "HTP round accepted: heights 7-8, lanes ?,?, members " + id(round[0]) + " " + id(round[1]) + ", " + count +
           ", round time 180 s";
  };
  // The call resizes the transaction lists first and expected() reads the block ids afterwards.
  // Keeping them in separate statements fixes that order, which matters since the ids depend on
  // the transactions.
  std::string line = line_with(2, 1);
  EXPECT_EQ(line, expected("3 transactions"));
  line = line_with(0, 1);
  EXPECT_EQ(line, expected("1 transaction"));
}
