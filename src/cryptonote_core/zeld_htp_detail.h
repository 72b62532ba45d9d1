#pragma once
// Internals of the HTP rules: member tags, rounds, the replay state record and the lane proofs.
// Only the HTP sources and their tests include this header.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "crypto/hash.h"
#include "chain_types/account_public_address.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_core/zeld_htp.h"

namespace cryptonote {
namespace zeld_htp {
namespace detail {

using boost::multiprecision::uint512_t;

inline constexpr uint8_t witness_magic[5] = {'Z', 'H', 'T', 'P', 2};
inline constexpr std::size_t member_tag_size = 27;
// Extra-nonce tag byte, length byte and the member tag.
inline constexpr std::size_t member_field_size = 2 + member_tag_size;

// A round's lanes: at least two of the three.
inline bool valid_mask(uint32_t mask) { return mask <= 7 && __builtin_popcount(mask) >= 2; }

struct Member {
  uint32_t lane_mask = 0;
  uint32_t lane = 0;
  uint64_t proof_timestamp = 0;
  uint32_t nonce = 0;
  uint64_t extra_nonce = 0;
  uint64_t tag_offset = 0;
};

struct Proof {
  uint64_t proof_timestamp = 0;
  uint32_t nonce = 0;
  uint64_t extra_nonce = 0;
};

struct Round {
  uint32_t lane_mask = 0;
  std::array<Proof, 3> proofs{};
};

// Every check of a round that can refuse it names itself in `why` when the caller passes one, so a
// refused round can be told apart in the log; the checks themselves never log.
bool refuse(std::string* why, const std::string& text);
// Puts "member k: " before the reason a member's own check gave.
bool refuse_member(std::string* why, std::size_t member);
// Lane name for the reasons: "sha256d", "scrypt", "randomx", or "?".
const char* lane_name(uint32_t lane);

bool parse_member(const cryptonote::block& b, Member& m);
bool decode_round(const std::vector<cryptonote::block>& blocks, Round& round, std::vector<Member>& members,
                  std::string* why = nullptr);

struct Date {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
};
Date utc_date(uint64_t time);

using address_bytes = std::array<uint8_t, 64>;

struct ManaAnchor {
  crypto::hash hash{};
  uint64_t height = 0;
  uint64_t time = 0;
  int32_t month = 0;
  bool open = false;
  std::set<crypto::hash> claimed;
};

// Stored lane target of a fresh state.
uint512_t initial_outcomes();

struct LaneState {
  uint512_t target = initial_outcomes();
  uint64_t last_round = 0;
  uint64_t last_weighted_time = 0;
  std::vector<uint64_t> intervals;
};

struct State {
  std::deque<ManaAnchor> anchors;
  std::map<address_bytes, uint64_t> unit_carry;
  int32_t first_month = -1;
  int32_t current_month = -1;
  int32_t current_cycle = -1;
  uint64_t month_used = 0;
  uint64_t cycle_used = 0;
  uint64_t released = 0;
  uint32_t cycle_month = 0;
  uint64_t next_height = 1;
  std::vector<uint512_t> randomx_difficulties;
  uint64_t rounds = 0;
  uint64_t last_time = 0;
  uint64_t last_median = 0;
  uint32_t last_mask = 0;
  uint64_t weighted_time = 0;
  bool lane_retarget_active = false;
  std::vector<uint64_t> recent_times{0};
  std::array<LaneState, 3> lanes{};
};

// Chain time: the upper middle of the sorted recent_times.
uint64_t median_time(const State& s);

inline constexpr char commitment_prefix[] = "ZELD HTP mainnet member v1";

crypto::hash block_commitment(cryptonote::block b, uint64_t extra_length);
// t must not be 0.
uint32_t compact_target(const uint512_t& t);

// A lane target in every form its proofs are checked in, made once per round:
// the header's compact field and the bound a 256-bit hash is held to.
struct lane_target {
  uint512_t value = 0;
  uint32_t compact = 0;
  bool above_hashes = false;      // a bit above the low 256 is set: every hash meets it
  std::array<uint8_t, 32> low{};  // the low 256 bits, little-endian
};
lane_target make_lane_target(const uint512_t& t);

// One lane's proof input with everything but the nonce written, made once per
// template and proof (time and extra nonce): the miner and the verifier both
// hash through it, and each nonce then costs its hash alone.
struct lane_work {
  uint32_t lane = 0;
  std::array<uint8_t, 80> header{};  // sha256d and scrypt lanes
  std::array<uint8_t, 83> blob{};    // the RandomX lane
  crypto::hash seed{};
  // The sha256d lane's chaining words after the header's first 64 bytes, which no nonce changes.
  alignas(8) unsigned char midstate[32] = {};
};
lane_work make_lane_work(uint32_t lane, const Proof& proof, const lane_target& t, const crypto::hash& parent,
                         const crypto::hash& commitment, const crypto::hash& seed);
std::array<uint8_t, 32> proof_hash(lane_work& work, uint32_t nonce);
// One proof: its work made and hashed once.
std::array<uint8_t, 32> proof_hash(uint32_t lane, const Proof& proof, const lane_target& t, const crypto::hash& parent,
                                   const crypto::hash& commitment, const crypto::hash& seed);
std::array<uint8_t, 32> proof_hash(uint32_t lane, const Proof& proof, const uint512_t& t, const crypto::hash& parent,
                                   const crypto::hash& commitment, const crypto::hash& seed);
bool meets_target(const std::array<uint8_t, 32>& hash, const lane_target& t);
bool meets_target(const std::array<uint8_t, 32>& hash, const uint512_t& t);
uint512_t decode_compact(uint32_t c);
uint512_t target_for(const State& s, uint32_t lane, uint32_t reduction);

// Proof inputs, exposed so their layout can be checked byte for byte.
std::array<uint8_t, 117> lane_coinbase(const Proof& proof, const crypto::hash& commitment);
std::array<uint8_t, 80> lane_header(uint32_t lane, const Proof& proof, const uint512_t& t, const crypto::hash& parent,
                                    const crypto::hash& commitment);
std::array<uint8_t, 83> randomx_blob(const Proof& proof, const crypto::hash& parent, const crypto::hash& commitment);

// Mana records: jobs ("ZMB2", 116 bytes) and receipts ("ZMR2", 164 bytes) in coinbase extra nonces.
inline constexpr std::size_t job_size = 116;
inline constexpr std::size_t receipt_size = 164;
inline constexpr std::size_t max_receipts = 16;

struct Claim {
  std::string raw;
  std::string job;
  crypto::hash anchor{};
  uint64_t timestamp = 0;
  uint32_t nonce = 0;
};

// Keyed by the 64-byte payee address (spend key, view key); map order is output order.
using Payouts = std::map<std::string, uint64_t>;

bool read_address(const std::string& bytes, std::size_t offset, cryptonote::account_public_address& address);
void append_le(std::string& bytes, uint64_t value);
bool derive_out(const std::string& seed, const cryptonote::account_public_address& address, uint64_t index,
                uint64_t amount, crypto::public_key& tx_public_key, cryptonote::tx_out& out);
bool valid_job(const std::string& job);
// The job's mana units (LE64 at offset 68); the job must be at least 76 bytes.
uint64_t job_units(const std::string& job);
bool read_claim(const std::string& record, Claim& claim);
bool collect_claims(const cryptonote::block& b, std::vector<std::string>& receipts);
bool apply_outputs(cryptonote::block& b, const Payouts& payouts, const crypto::hash& anchor, bool append,
                   std::string* why = nullptr);

// The stand-alone block a mana job's miner mines, rebuilt by anyone from the receipt; `out` must be fresh.
bool portable_template(const crypto::hash& anchor, uint64_t height_base, uint64_t timestamp, const std::string& job,
                       cryptonote::block& out);

// Mana calendar and settlement over a replay state; nothing here logs or touches the database.
inline constexpr uint64_t mana_start_height = 144;
inline constexpr std::size_t max_anchors = 24;
inline constexpr uint32_t months_per_cycle = 36;
inline constexpr uint64_t cycle_budget = 100000000000000ULL;
inline constexpr uint64_t units_per_atomic = 2600;
inline constexpr uint64_t last_receipt_time = 253402300799ULL;
inline constexpr std::size_t gate_samples = 11;
inline constexpr uint64_t gate_min_difficulty = 5000000000ULL;
// The median RandomX difficulty the gate asks for: gate_min_difficulty unless a test lowered it.
uint64_t gate_threshold();
// For tests only: chains mined in a test stay far below the network's RandomX difficulty. 0 puts
// gate_min_difficulty back. Cached replay states are dropped, since their anchors were entered
// under the old threshold.
void set_gate_threshold_for_tests(uint64_t threshold);
// The units one atomic unit of mana pays for: units_per_atomic unless a test lowered it.
uint64_t unit_price();
// For tests only: a paid receipt at the network's price takes thousands of RandomX light hashes,
// minutes on a loaded machine. 0 puts units_per_atomic back. Cached replay states are dropped,
// since their carried units were counted at the old price.
void set_unit_price_for_tests(uint64_t units);

struct CheckedClaim {
  ManaAnchor* anchor = nullptr;  // inside the State's anchors
  crypto::hash id{};
  uint64_t units = 0;
};

// year * 12 + month - 1 of the UTC date of `time`.
int32_t month_index(uint64_t time);
// Whether receipts may be settled against a round entered now.
bool mana_gate_open(const State& s);
void enter_mana_anchor(State& s, const crypto::hash& parent);
bool inspect_claim(State& s, const Claim& claim, const crypto::hash& genesis_id, uint64_t limit, bool check_proof,
                   CheckedClaim& out, std::string* why = nullptr);
// On false `s` is no longer meaningful: callers settle on a copy.
bool settle_claims(State& s, const std::vector<std::string>& receipts, const crypto::hash& genesis_id, uint64_t limit,
                   bool check_proofs, Payouts& payouts, std::string* why = nullptr);
// The mana step of one round, its member blocks in round order.
bool record_round(State& s, const std::vector<cryptonote::block>& blocks, const crypto::hash& genesis_id,
                  bool check_proofs, std::string* why = nullptr);

// The replay of the stored chain into a fresh state, and the timing test of a round.
inline constexpr uint64_t lane_retarget_height = 1561;
inline constexpr uint64_t last_round_time = 253402300799ULL;

// 86100 / (100 - reduction): 861 on ordinary days.
uint32_t round_weight(uint32_t reduction);
// The range a retargeted lane target is kept in.
uint512_t min_lane_target();
uint512_t max_lane_target();
// The lane target after a retarget over `intervals` (at least 4); `capped` from the activation on.
uint512_t retarget_lane(const uint512_t& old, const std::vector<uint64_t>& intervals, bool capped);
// Lowers the heaviest of the difficulties from `first` on to twice the next heaviest.
void cap_member_difficulties(std::vector<cryptonote::difficulty_type>& difficulties, std::size_t first);

bool load_round_members(cryptonote::BlockchainDB& db, uint64_t start, uint64_t end,
                        std::vector<cryptonote::block>& blocks, Round& round);
bool check_times(const State& s, const Round& round, uint64_t round_timestamp, std::string* why = nullptr);
// `parent` must be the top block; `s` must be fresh. Served from the states of recent tips.
bool load_parent(cryptonote::BlockchainDB& db, const crypto::hash& parent, State& s, std::string* why = nullptr);
// The same replay, from the genesis block when `use_cache` is false.
bool replay_chain(cryptonote::BlockchainDB& db, const crypto::hash& parent, State& s, bool use_cache,
                  std::string* why = nullptr);
void forget_replay_states();
// A replay reading at least this many blocks logs its start and end: 100,000 take about a second
// on a loaded machine. Tests set another count.
inline constexpr uint64_t default_long_replay_blocks = 100000;
void set_long_replay_blocks(uint64_t blocks);

// Mining jobs and the member commitment.
// floor(2^286 / (t + 1)), low 128 bits.
cryptonote::difficulty_type member_difficulty(const uint512_t& t);
bool prepare_mining_work(std::vector<cryptonote::block>& blocks, cryptonote::BlockchainDB& db, uint64_t now,
                         uint64_t requested_time, uint32_t mask, State& s, Round& round, uint64_t& round_time);
bool mining_commitment(const cryptonote::block& b, uint64_t extra_length, uint32_t lane, const crypto::hash& parent,
                       uint64_t next_height, crypto::hash& commitment, std::string* why = nullptr);
bool attach_mining_proofs(std::vector<cryptonote::block>& blocks, const Round& round, std::string* why = nullptr);
// 64 lower-case hex digits.
std::string target_text(const uint512_t& t);

// The mana gate of a replayed state; the month and cycle fields stay 0.
mana_gate describe_gate(const State& s);
// The status word of a receipt that passed `inspect_claim` against `s`.
const char* receipt_status(const State& s, const CheckedClaim& claim);

}  // namespace detail
}  // namespace zeld_htp
}  // namespace cryptonote
