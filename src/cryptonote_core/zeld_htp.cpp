// HTP member tags, round decoding, the subsidy schedule, the holiday calendar and the replay state's chain time.

#include "cryptonote_core/zeld_htp.h"
#include "cryptonote_core/zeld_htp_detail.h"

#include <algorithm>
#include <cstring>

#include <boost/variant/get.hpp>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/zeld_htp_detail.h"
#include "tesso/hex.h"

namespace cryptonote {
namespace zeld_htp {
namespace detail {

namespace {

template <typename T>
T read_le(const uint8_t* p) {
  T v = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | p[i]);
  return v;
}

}  // namespace

bool refuse(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

bool refuse_member(std::string* why, std::size_t member) {
  if (why != nullptr) *why = "member " + std::to_string(member) + ": " + *why;
  return false;
}

const char* lane_name(uint32_t lane) {
  static constexpr const char* names[3] = {"sha256d", "scrypt", "randomx"};
  return lane < 3 ? names[lane] : "?";
}

bool parse_member(const cryptonote::block& b, Member& m) {
  if (b.nonce != 0) return false;
  const std::vector<uint8_t>& extra = b.miner_tx.extra;
  const std::size_t n = extra.size();
  if (n < member_field_size) return false;
  // The tail must be the tag field; checking it first keeps blocks without a tag cheap.
  if (extra[n - member_field_size] != TX_EXTRA_NONCE || extra[n - member_field_size + 1] != member_tag_size)
    return false;
  std::vector<tx_extra_field> fields;
  if (!parse_tx_extra(extra, fields) || fields.empty()) return false;
  const tx_extra_nonce* field = boost::get<tx_extra_nonce>(&fields.back());
  if (field == nullptr || field->nonce.size() != member_tag_size) return false;
  const auto* c = reinterpret_cast<const uint8_t*>(field->nonce.data());
  if (std::memcmp(c, witness_magic, sizeof witness_magic) != 0) return false;
  if (std::memcmp(extra.data() + n - member_tag_size, c, member_tag_size) != 0) return false;

  const uint32_t mask = c[5];
  const uint32_t lane = c[6];
  if (!valid_mask(mask) || lane > 2 || (mask & (1u << lane)) == 0) return false;
  const uint64_t extra_nonce = read_le<uint64_t>(c + 19);
  if (lane == 2 && extra_nonce != 0) return false;

  m.lane_mask = mask;
  m.lane = lane;
  m.proof_timestamp = read_le<uint64_t>(c + 7);
  m.nonce = read_le<uint32_t>(c + 15);
  m.extra_nonce = extra_nonce;
  m.tag_offset = n - member_field_size;
  return true;
}

bool decode_round(const std::vector<cryptonote::block>& blocks, Round& round, std::vector<Member>& members,
                  std::string* why) {
  if (blocks.size() < 2 || blocks.size() > 3)
    return refuse(why, "a round has 2 or 3 members, not " + std::to_string(blocks.size()));
  crypto::hash expected = blocks[0].prev_id;
  uint32_t previous_lane = 0;
  const std::string at = "round decoding: member ";
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const cryptonote::block& b = blocks[k];
    const std::string member = at + std::to_string(k);
    if (b.prev_id != expected) return refuse(why, member + " does not build on the member before it");
    if (b.timestamp != blocks[0].timestamp)
      return refuse(why, member + " has timestamp " + std::to_string(b.timestamp) + ", the round " +
                             std::to_string(blocks[0].timestamp));
    Member m;
    if (!parse_member(b, m)) return refuse(why, member + " has no valid member tag (or a header nonce)");
    if (k + 1 < blocks.size() && !b.tx_hashes.empty())
      return refuse(why, member + " carries transactions but is not the last member");
    if (k == 0) {
      round.lane_mask = m.lane_mask;
      if (static_cast<std::size_t>(__builtin_popcount(round.lane_mask)) != blocks.size())
        return refuse(why, member + "'s lane mask " + std::to_string(m.lane_mask) + " does not have " +
                               std::to_string(blocks.size()) + " lanes");
    } else {
      if (m.lane_mask != round.lane_mask || previous_lane >= m.lane)
        return refuse(why, member + " has lane mask " + std::to_string(m.lane_mask) + " lane " +
                               std::to_string(m.lane) + " after lane mask " + std::to_string(round.lane_mask) +
                               " lane " + std::to_string(previous_lane));
    }
    round.proofs[m.lane] = Proof{m.proof_timestamp, m.nonce, m.extra_nonce};
    members.push_back(m);
    previous_lane = m.lane;
    expected = get_block_hash(b);
  }
  return true;
}

Date utc_date(uint64_t time) {
  const uint64_t days = time / 86400;
  // Days counted from 0000-03-01; 32-bit is enough for every time up to the year 9999.
  const uint32_t z = static_cast<uint32_t>(days + 719468);
  const uint32_t era = z / 146097;
  const uint32_t doe = z - era * 146097;
  const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint32_t mp = (5 * doy + 2) / 153;
  const uint32_t d = doy - (153 * mp + 2) / 5 + 1;
  const uint32_t month = mp < 10 ? mp + 3 : mp - 9;
  const int32_t year = static_cast<int32_t>(yoe + era * 400) + (month <= 2 ? 1 : 0);
  return Date{year, static_cast<int32_t>(month), static_cast<int32_t>(d)};
}

uint512_t initial_outcomes() { return uint512_t(1) << 254; }

uint64_t median_time(const State& s) {
  std::vector<uint64_t> sorted = s.recent_times;
  std::sort(sorted.begin(), sorted.end());
  return sorted[sorted.size() / 2];
}

}  // namespace detail

const char* block_algorithm(const cryptonote::block& b) {
  detail::Member m;
  if (!detail::parse_member(b, m)) return "";
  return detail::lane_name(m.lane);
}

uint64_t block_proof_timestamp(const cryptonote::block& b) {
  detail::Member m;
  return detail::parse_member(b, m) ? m.proof_timestamp : 0;
}

namespace {
std::string hex_of(const crypto::hash& h) {
  return tesso::to_hex::string({reinterpret_cast<const std::uint8_t*>(h.data), sizeof(h.data)});
}
}  // namespace

std::string accepted_round_line(const std::vector<cryptonote::block>& round, uint64_t start_height,
                                uint64_t parent_timestamp) {
  std::string lanes, members;
  std::size_t transactions = 0;
  for (const cryptonote::block& b : round) {
    transactions += b.tx_hashes.size();
    const char* lane = block_algorithm(b);
    lanes += std::string(lanes.empty() ? "" : ",") + (*lane ? lane : "?");
    members += (members.empty() ? "" : " ") + hex_of(cryptonote::get_block_hash(b)).substr(0, 8);
  }
  const uint64_t time = round.empty() ? 0 : round.front().timestamp;
  const uint64_t end = start_height + (round.empty() ? 0 : round.size() - 1);
  // The genesis block is no round: the first round has no time since a previous one.
  const std::string pace =
      start_height <= 1 ? "the chain's first round"
                        : "round time " + std::to_string(time > parent_timestamp ? time - parent_timestamp : 0) + " s";
  return "HTP round accepted: heights " + std::to_string(start_height) + "-" + std::to_string(end) + ", lanes " +
         lanes + ", members " + members + ", " + std::to_string(transactions) +
         (transactions == 1 ? " transaction, " : " transactions, ") + pace;
}

std::string refused_round_line(const std::vector<cryptonote::block>& round, uint64_t start_height,
                               const std::string& reason) {
  std::string members;
  for (const cryptonote::block& b : round) members += (members.empty() ? "<" : " <") + hex_of(get_block_hash(b)) + ">";
  const uint64_t end = start_height + (round.empty() ? 0 : round.size() - 1);
  return "HTP round refused: heights " + std::to_string(start_height) + "-" + std::to_string(end) + ", members " +
         (members.empty() ? "none" : members) + ": " + reason;
}

std::string chain_switch_line(const crypto::hash& old_top, uint64_t old_top_height, const crypto::hash& new_top,
                              uint64_t new_top_height, uint64_t depth) {
  return "Switched to an alternative chain: old top " + hex_of(old_top) + " at height " +
         std::to_string(old_top_height) + ", new top " + hex_of(new_top) + " at height " +
         std::to_string(new_top_height) + ", depth " + std::to_string(depth);
}

bool block_round_position(const cryptonote::block& b, uint32_t& index, uint32_t& members) {
  detail::Member m;
  if (!detail::parse_member(b, m)) return false;
  members = static_cast<uint32_t>(__builtin_popcount(m.lane_mask));
  index = static_cast<uint32_t>(__builtin_popcount(m.lane_mask & ((1u << m.lane) - 1)));
  return index < members;
}

uint64_t subsidy(uint64_t height) {
  if (height == 0) return 0;
  if (height <= 74375000) return 20000000000ull >> ((height - 1) / 2125000);
  if (height == 74375001) return 23375000;
  return 750000000;
}

uint32_t holiday_reduction(uint64_t time) {
  const detail::Date date = detail::utc_date(time);
  if (date.month == 1 && date.day == 6) return 18;
  if (date.month == 11 && date.day == 2) return 30;
  if (date.month == 12 && date.day == 25) return 30;
  const int32_t y = date.year;
  const int32_t a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4, f = (b + 8) / 25, g = (b - f + 1) / 3;
  const int32_t h = (19 * a + b - d - g + 15) % 30;
  const int32_t i = c / 4, k = c % 4;
  const int32_t l = (32 + 2 * e + 2 * i - h - k) % 7;
  const int32_t m = (a + 11 * h + 22 * l) / 451;
  const int32_t easter_month = (h + l - 7 * m + 114) / 31;
  const int32_t easter_day = (h + l - 7 * m + 114) % 31 + 1;
  if (date.month == easter_month && date.day == easter_day) return 25;
  return 0;
}

}  // namespace zeld_htp
}  // namespace cryptonote
