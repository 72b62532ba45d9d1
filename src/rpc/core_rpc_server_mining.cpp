// Mining over RPC: block templates and block submission, HTP mining jobs and
// round submission, the transport of whole HTP rounds and regtest rounds.

#include <boost/thread/locks.hpp>
#include <boost/variant/get.hpp>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "common/perf_timer.h"
#include "common/platform/wall_clock.h"
#include "crypto/rx-slow-hash.h"
#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/difficulty.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/verification_context.h"
#include "cryptonote_core/zeld_htp.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "tesso/net/jsonrpc_structs.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_tracker.h"
#include "rpc/core_rpc_server_helpers.h"
#include "rpc/core_rpc_server_mining.h"
#include "rpc/tip_reads.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Hands out mining templates and takes finished blocks and rounds back into the chain. On an HTP
// chain the unit is a round of two or three member blocks at consecutive heights.
// build_zeld_mining_templates makes such a round from one ordinary template, for mining jobs and
// for regtest generation alike. Submitted, imported and generated rounds end in append_zeld_round,
// a whole branch in adopt_zeld_branch, and not_appended turns a failure of either into the RPC
// error. Every path that changes the chain sets up its several_snapshots_allowed object before the
// write.
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon.rpc"

namespace cryptonote {

using namespace rpc_helpers;

// Returns the offset of the first match. Zero stands for no match as well as for a match at the
// very start, so it suits only callers whose pattern cannot begin the buffer.
std::size_t slow_memmem(const void* buffer, std::size_t buffer_length, const void* pattern,
                        std::size_t pattern_length) {
  // Besides refusing an empty pattern, this keeps the subtraction for last from wrapping when the
  // pattern is longer than the buffer.
  if (pattern_length == 0 || pattern_length > buffer_length) return 0;
  const auto* buf = static_cast<const unsigned char*>(buffer);
  const auto* pat = static_cast<const unsigned char*>(pattern);
  const std::size_t last = buffer_length - pattern_length;  // last start where the whole pattern fits
  std::size_t pos = 0;
  while (pos <= last) {
    // Only first bytes that leave room for the whole pattern are scanned. With a buffer of 10 and
    // a pattern of 4, last is 6, so from position 0 the scan covers 7 bytes, and the memcmp below
    // never reads past the end.
    const void* hit = std::memchr(buf + pos, pat[0], last - pos + 1);
    if (hit == nullptr) return 0;
    pos = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - buf);
    // The first byte is already known to match. For a one-byte pattern the compared length is 0,
    // which memcmp reports as equal.
    if (std::memcmp(buf + pos + 1, pat + 1, pattern_length - 1) == 0) return pos;
    ++pos;
  }
  return 0;
}

namespace rpc_mining {

// Turns a lane mask into ascending lane numbers, or an empty list when the mask is not usable.
// Mask 5 gives lanes 0 and 2, mask 7 gives 0, 1 and 2. Masks above 7 and masks naming fewer than
// two lanes, such as 4, give nothing, so callers need only test for an empty list.
std::vector<std::uint32_t> zeld_mining_lanes(std::uint32_t mask) {
  std::vector<std::uint32_t> lanes;
  if (mask > 7) return lanes;
  for (std::uint32_t lane = 0; lane < 3; ++lane)
    if (mask & (1u << lane)) lanes.push_back(lane);
  if (lanes.size() < 2) lanes.clear();
  return lanes;
}

// Appends the blob as hex and charges its hex length to the budget. On false neither budget nor
// out has changed.
bool serialize_zeld_round_blob(const std::string& blob, std::uint64_t& budget, std::vector<std::string>& out) {
  // Comparing with half the budget avoids doubling the size before it is known to fit, so the
  // subtraction below cannot wrap. With a budget of 11, a blob of 5 bytes passes and leaves 1,
  // while one of 6 bytes is refused.
  if (blob.size() > budget / 2) return false;
  budget -= 2 * static_cast<std::uint64_t>(blob.size());
  out.push_back(tesso::to_hex::string(tesso::strspan(blob)));
  return true;
}

}  // namespace rpc_mining

namespace {

using rpc_mining::htp_hex_budget;

std::uint64_t now_seconds() {
  const std::int64_t now = platform::wall_clock_seconds();
  // A clock at or before the epoch gives 0, since casting a negative reading would turn it into an
  // enormous time.
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

// A round the chain took but its store could not keep (a full disk): not a
// refusal, so the miner keeps the round and may send it again. So is one
// written whose sync failed; the node then stops, and what its restart
// serves tells whether the disk kept it.
constexpr std::int64_t store_failure_code = -22;

// Why the chain did not take a round or a branch that passed its checks.
struct store_failure {
  std::string why;           // empty when the chain refused it
  bool unconfirmed = false;  // written, but its sync failed
};

// The answer to a round (or branch) that was not appended: the store's own
// failure when there was one, else the handler's refusal.
bool not_appended(tesso::json_rpc::error& error, const store_failure& failure, const char* what, const char* refused) {
  // An empty why decides the case alone; unconfirmed is looked at only when there is a reason to
  // report.
  if (failure.why.empty()) return fail(error, -7, refused);
  if (failure.unconfirmed)
    return fail(error, store_failure_code,
                std::string("the ") + what + " was written, but the disk did not confirm it (" + failure.why +
                    "): it may or may not be there after the restart, and the node stops");
  return fail(error, store_failure_code, std::string("the node could not store the ") + what + ": " + failure.why);
}

bool parse_hash(const std::string& text, crypto::hash& out) {
  // The length goes first: 64 hex characters are exactly the 32 bytes of a hash, so the decoder is
  // never asked to fill the buffer from a shorter or longer text.
  return text.size() == 64 && tesso::from_hex::to_buffer(tesso::as_mut_byte_span(out), text);
}

// Reads the height a block claims in its coinbase. It fails unless there is exactly one input and
// that input is a generation input, and then leaves height as it was.
bool single_coinbase_height(const block& b, std::uint64_t& height) {
  if (b.miner_tx.vin.size() != 1) return false;
  const auto* gen = boost::get<txin_gen>(&b.miner_tx.vin[0]);
  if (gen == nullptr) return false;
  height = gen->height;
  return true;
}

// A hex block blob as a node accepts one from outside: decodes, passes the size test, parses.
bool read_block_text(const core& c, const std::string& text, block& b) {
  std::string blob;
  if (!tesso::from_hex::to_string(blob, text)) return false;
  // The size test looks at the decoded bytes and comes before the parser, so an oversized blob is
  // never parsed.
  if (!c.check_incoming_block_size(blob)) return false;
  return parse_and_validate_block_from_blob(blob, b);
}

}  // namespace

// ---- block templates and block submission ------------------------------------

bool core_rpc_server::get_block_template(const account_public_address& address, const crypto::hash* prev_block,
                                         const std::string& extra_nonce, std::uint64_t& reserved_offset,
                                         wide_uint& difficulty, std::uint64_t& height, std::uint64_t& expected_reward,
                                         block& b, std::uint64_t& seed_height, crypto::hash& seed_hash,
                                         crypto::hash& next_seed_hash, rpc_error& error) {
  static const char* const refused = "Internal error: failed to create block template";
  // The template and the next seed's id from one state of the chain.
  const rpc::pool_and_chain_snapshot hold(m_core.get_tx_pool(), m_core.get_blockchain());
  b = block();
  difficulty_type diff = 0;
  if (!m_core.get_block_template(b, prev_block, address, diff, height, expected_reward, extra_nonce, seed_height,
                                 seed_hash)) {
    MCERROR("daemon.rpc", "Failed to create block template");
    return fail(error, -5, refused);
  }
  difficulty = to_wide(diff);
  // The bytes searched for the offset below. on_getblocktemplate serializes the same unchanged
  // block again for its answer, so the offset fits the blob the miner receives.
  const blobdata blob = t_serializable_object_to_blob(b);
  const crypto::public_key tx_pub_key = get_tx_pub_key_from_extra(b.miner_tx);
  // The key is the landmark for finding the nonce, so a coinbase without one cannot be served,
  // even when no nonce was asked for.
  if (tx_pub_key == crypto::null_pkey) {
    MCERROR("daemon.rpc", "Failed to get tx pub key in coinbase extra");
    return fail(error, -5, refused);
  }
  std::uint64_t next_height = 0;
  rx_seedheights(height, &seed_height, &next_height);
  // Usually both seeds lie at the same height and the hash already in hand serves for both; the
  // chain is asked only when they differ.
  next_seed_hash = next_height == seed_height ? seed_hash : m_core.get_block_id_by_height(next_height);

  if (extra_nonce.empty()) {
    reserved_offset = 0;
    return true;
  }
  // Zero can safely mean failure here because a serialized block starts with its header, never
  // with the coinbase key.
  reserved_offset = slow_memmem(blob.data(), blob.size(), &tx_pub_key, sizeof(tx_pub_key));
  if (reserved_offset == 0) {
    MCERROR("daemon.rpc", "Failed to find tx pub key in blockblob");
    return fail(error, -5, refused);
  }
  // The key, then the extra-nonce record's tag and its varint length: a nonce
  // of 128 bytes or more takes two length bytes, not one.
  std::size_t length_bytes = 1;
  // A varint holds 7 bits per byte. A nonce of 127 bytes needs one length byte; for 128 the shift
  // leaves 1, so the loop runs once and counts two. The handler's limit of 255 bytes also takes
  // two.
  for (std::size_t n = extra_nonce.size(); n >= 0x80; n >>= 7) ++length_bytes;
  // With the key at offset 50 and a nonce of 60 bytes, the nonce begins at 50 + 32 + 1 + 1 = 84.
  reserved_offset += sizeof(tx_pub_key) + 1 + length_bytes;
  // The whole nonce must lie inside the blob, or a miner writing at this offset would run past its
  // end.
  if (reserved_offset + extra_nonce.size() > blob.size()) {
    MCERROR("daemon.rpc", "Failed to calculate offset for ");
    return fail(error, -5, refused);
  }
  return true;
}

// Also called directly by build_zeld_mining_templates, so its limits and error codes apply to HTP
// rounds as well.
bool core_rpc_server::on_getblocktemplate(const COMMAND_RPC_GETBLOCKTEMPLATE::request_t& req,
                                          COMMAND_RPC_GETBLOCKTEMPLATE::response_t& res, rpc_error& error,
                                          const connection_context*) {
  RPC_TRACKER(getblocktemplate);
  bool r;
  // A true result means the request was dealt with there, and r is then the handler's own return
  // value.
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GETBLOCKTEMPLATE>(invoke_http_mode::JSON_RPC, "getblocktemplate",
                                                                      req, res, r))
    return r;
  if (!check_core_ready()) return fail(error, -9, "Core is busy");
  if (req.reserve_size > 255) return fail(error, -3, "Too big reserved size, maximum 255");
  // The two ways of asking for nonce space exclude each other, because both end up as the one
  // extra_nonce string below.
  if (req.reserve_size != 0 && !req.extra_nonce.empty())
    return fail(error, -1, "Cannot specify both a reserve_size and an extra_nonce");
  // 510 hex characters decode to 255 bytes, the same limit as for reserve_size.
  if (req.extra_nonce.size() > 510) return fail(error, -3, "Too big extra_nonce size, maximum 510 hex chars");

  address_parse_info info{};
  if (req.wallet_address.empty() || !get_account_address_from_str(info, m_core.get_network_type(), req.wallet_address))
    return fail(error, -4, "Failed to parse wallet address");
  if (info.is_subaddress) return fail(error, -12, "Mining to subaddress is not supported yet");

  std::string extra_nonce;
  if (!req.extra_nonce.empty()) {
    if (!tesso::from_hex::to_string(extra_nonce, req.extra_nonce))
      return fail(error, -1, "Parameter extra_nonce should be a hex string");
  } else {
    // Reserved space is a nonce of zero bytes that the miner overwrites at reserved_offset. A
    // reserve_size of 0 leaves the string empty, and the offset is then reported as 0.
    extra_nonce.assign(static_cast<std::size_t>(req.reserve_size), '\0');
  }

  crypto::hash prev{};
  // Stays null when the request names no parent, and then the core gets no particular block to
  // build on.
  const crypto::hash* prev_block = nullptr;
  if (!req.prev_block.empty()) {
    if (!parse_hash(req.prev_block, prev)) return fail(error, -5, "Invalid prev_block");
    prev_block = &prev;
  }

  block b;
  wide_uint difficulty = 0;
  crypto::hash seed_hash{}, next_seed_hash{};
  std::uint64_t reserved_offset = 0;
  if (!get_block_template(info.address, prev_block, extra_nonce, reserved_offset, difficulty, res.height,
                          res.expected_reward, b, res.seed_height, seed_hash, next_seed_hash, error))
    return false;

  // Seed hashes matter only to RandomX, which Monero-type chains use from major version 12 on;
  // older templates leave both fields unset.
  if (b.major_version > 11) {
    res.seed_hash = hex_of(seed_hash);
    // Sent only when a different seed is coming, so an absent value tells the miner that the seed
    // stays the same.
    if (seed_hash != next_seed_hash) res.next_seed_hash = hex_of(next_seed_hash);
  }
  res.reserved_offset = reserved_offset;
  store_wide_value(difficulty, res.difficulty, res.wide_difficulty, res.difficulty_top64);
  res.blocktemplate_blob = hex_of(t_serializable_object_to_blob(b));
  res.blockhashing_blob = hex_of(get_block_hashing_blob(b));
  res.prev_hash = hex_of(b.prev_id);
  res.status = "OK";
  return true;
}

// The request is a bare list of hex blobs. An HTP chain takes a whole round of two or three
// members, any other chain exactly one block.
bool core_rpc_server::on_submitblock(const COMMAND_RPC_SUBMITBLOCK::request& req,
                                     COMMAND_RPC_SUBMITBLOCK::response_t& res, rpc_error& error,
                                     const connection_context*) {
  RPC_TRACKER(submitblock);
  if (m_should_use_bootstrap_daemon) return fail(error, -20, "This command is unsupported for bootstrap daemon");
  if (!check_core_ready()) {
    res.status = "BUSY";
    return true;
  }

  if (htp_chain(m_core.get_network_type())) {
    if (req.size() != 2 && req.size() != 3) return fail(error, -1, "Submit two or three HTP members in lane order");
    std::vector<block> members(req.size());
    for (std::size_t i = 0; i < req.size(); ++i)
      if (!read_block_text(m_core, req[i], members[i])) return fail(error, -6, "Invalid HTP member block");
    const several_snapshots_allowed change(rpc::answer_of_a_change);
    store_failure failure;
    if (!m_core.get_blockchain().append_zeld_round(members, pool_supplement{}, &failure.why, &failure.unconfirmed))
      return not_appended(error, failure, "round", "HTP round not accepted");
    // A round is answered with one id, that of its last member, which is the new tip when the
    // append succeeds.
    res.block_id = hex_of(get_block_hash(members.back()));
    res.status = "OK";
    return true;
  }

  if (req.size() != 1) return fail(error, -1, "Wrong param");
  std::string blob;
  if (!tesso::from_hex::to_string(blob, req[0])) return fail(error, -6, "Wrong block blob");
  block b;
  crypto::hash id{};
  if (!parse_and_validate_block_from_blob(blob, b, &id)) return fail(error, -6, "Wrong block blob");
  if (!m_core.check_incoming_block_size(blob)) return fail(error, -10, "Block bloc size is too big, rejecting block");
  const several_snapshots_allowed change(rpc::answer_of_a_change);
  block_verification_context bvc{};
  if (!m_core.handle_block_found(b, bvc)) return fail(error, -7, "Block not accepted");
  res.block_id = hex_of(id);
  res.status = "OK";
  return true;
}

// ---- HTP mining jobs and round submission ------------------------------------

bool core_rpc_server::build_zeld_mining_templates(const std::vector<std::uint32_t>& lanes,
                                                  const std::vector<std::string>& addresses,
                                                  const std::string& prev_block, std::vector<block>& blocks,
                                                  rpc_error& error, const connection_context* ctx) {
  // The payout list has three entries even for a round of two lanes, since it is indexed by lane
  // number. This check is what keeps addresses[lane] within bounds.
  if (lanes.empty() || addresses.size() != 3) return fail(error, -1, "Invalid HTP lane mask or payout list");
  std::vector<account_public_address> payees;
  for (std::uint32_t lane : lanes) {
    address_parse_info info{};
    if (!get_account_address_from_str(info, m_core.get_network_type(), addresses[lane]) || info.is_subaddress ||
        info.has_payment_id)
      return fail(error, -4, "Each participating HTP lane needs a standard ZELD address");
    // payees is indexed by position in the round, not by lane. For lanes 0 and 2, payees[1] is the
    // address of lane 2.
    payees.push_back(info.address);
  }

  tesso::misc_utils::struct_init<COMMAND_RPC_GETBLOCKTEMPLATE::request_t> tmpl_req;
  // One reserved byte gives the last coinbase an extra-nonce record of a single zero byte.
  tmpl_req.reserve_size = 1;
  // The native template ends up as the last member, so it must pay the address of the last lane.
  tmpl_req.wallet_address = addresses[lanes.back()];
  tmpl_req.prev_block = prev_block;
  tesso::misc_utils::struct_init<COMMAND_RPC_GETBLOCKTEMPLATE::response_t> tmpl_res;
  if (!on_getblocktemplate(tmpl_req, tmpl_res, error, ctx)) return false;

  const std::size_t n = lanes.size();
  blocks.assign(n, block());
  block& last = blocks[n - 1];
  std::string blob;
  std::uint64_t h = 0;
  // The later steps read vin[0] as a generation input and vout[0] as the whole reward. Both are
  // checked here, so the boost::get below cannot throw and no reward is left in a second output.
  if (!tesso::from_hex::to_string(blob, tmpl_res.blocktemplate_blob) ||
      !parse_and_validate_block_from_blob(blob, last) || last.miner_tx.vout.size() != 1 ||
      !single_coinbase_height(last, h))
    return fail(error, -6, "Invalid native HTP template");

  // Fills every member but the last. With the template at height 100 and three lanes, these are
  // heights 100 and 101; with two lanes only height 100.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    block& b = blocks[i];
    // All members get the parent of the template here, not the hash of the member before them.
    b.prev_id = last.prev_id;
    // The version is looked up for each height, as a fork may fall inside a round.
    b.major_version = m_core.get_ideal_hard_fork_version(h + i);
    b.minor_version = last.minor_version;
    // The coinbase pays the subsidy of its own height into at most one output. No fees are added,
    // because these members carry no transactions.
    if (!construct_miner_tx(h + i, 0, 0, 0, 0, payees[i], b.miner_tx, blobdata(), 1, b.major_version, nullptr, nullptr,
                            zeld_htp::subsidy(h + i)))
      return fail(error, -5, "Cannot build HTP member payout");
  }

  // The native template becomes the last member: it keeps the pool's
  // transactions and their fees, with the subsidy of its own height.
  const std::uint64_t t = h + n - 1;
  last.major_version = m_core.get_ideal_hard_fork_version(t);
  // The height in the coinbase and the unlock time were made for h and must move together. For h =
  // 100 and three lanes, t is 102 and the output unlocks at 162.
  boost::get<txin_gen>(last.miner_tx.vin[0]).height = t;
  last.miner_tx.unlock_time = t + 60;
  const std::uint64_t a = last.miner_tx.vout[0].amount;
  const std::uint64_t base = zeld_htp::subsidy(h);
  const std::uint64_t own = zeld_htp::subsidy(t);
  // The template's reward is the subsidy of h plus fees. An amount below that subsidy would make
  // the fee subtraction wrap, and the second test keeps the new sum within 64 bits.
  if (a < base || a - base > std::numeric_limits<std::uint64_t>::max() - own)
    return fail(error, -5, "Invalid HTP template reward");
  // With a subsidy of 100 at h, 90 at t and a template amount of 107, the fees are 7 and the last
  // member pays 97.
  last.miner_tx.vout[0].amount = own + (a - base);
  // Blocks and transactions cache their hashes. After the edits above a cached value would
  // describe the old content, so both caches are dropped.
  last.miner_tx.invalidate_hashes();
  last.invalidate_hashes();
  return true;
}

// Returns one template, commitment and target per member. What the miner finds comes back through
// on_submit_zeld_mining_round with the same lane mask, one template and one proof for each member
// in the same order.
bool core_rpc_server::on_get_zeld_mining_job(const COMMAND_RPC_GET_ZELD_MINING_JOB::request_t& req,
                                             COMMAND_RPC_GET_ZELD_MINING_JOB::response_t& res, rpc_error& error,
                                             const connection_context* ctx) {
  if (!check_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  if (!htp_chain(m_core.get_network_type())) return fail(error, -13, "This operation requires a ZELD HTP chain");
  // A job only reads; a store it cannot read says why, as a block it cannot give does.
  try {
    // The templates and the round's description from one state of the chain.
    const rpc::pool_and_chain_snapshot hold(m_core.get_tx_pool(), m_core.get_blockchain());
    std::vector<block> blocks;
    if (!build_zeld_mining_templates(rpc_mining::zeld_mining_lanes(req.lane_mask), req.addresses, std::string(), blocks,
                                     error, ctx))
      return false;

    BlockchainDB& db = m_core.get_blockchain().get_db();
    db_rtxn_guard guard(&db);
    // The count is limited before any receipt is decoded, which bounds the work and memory a
    // request can ask for.
    if (req.mana_receipts.size() > 16) return fail(error, -1, "Too many mana receipts");
    std::vector<std::string> receipts;
    receipts.reserve(req.mana_receipts.size());
    for (const std::string& text : req.mana_receipts) {
      std::string receipt;
      // 328 hex characters are 164 bytes, the same receipt length that on_zeld_mana demands.
      if (text.size() != 328 || !tesso::from_hex::to_string(receipt, text))
        return fail(error, -1, "Invalid receipt encoding");
      receipts.push_back(std::move(receipt));
    }

    std::vector<zeld_htp::mining_member> members;
    // members must match blocks one to one, since the loop below reads both with the same index.
    if (!zeld_htp::describe_mining_round(blocks, db, now_seconds(), req.lane_mask, members, receipts) ||
        members.size() != blocks.size())
      return fail(error, -7, "No valid HTP template for this mask and tip yet");

    const crypto::hash parent = blocks.front().prev_id;
    res.anchor = hex_of(parent);
    // The seed is the hash of the block at height 0, whatever the height of the round.
    res.seed_hash = hex_of(db.get_block_hash_from_height(0));
    res.timestamp = blocks.front().timestamp;
    bool independent = false;
    if (!zeld_htp::independent_lane_timing(db, parent, get_block_height(blocks.front()), independent))
      return fail(error, -7, "ZELD retarget epoch unavailable");
    res.independent_lane_timing = independent;

    // One budget covers all members together, so the limit holds for the sum of the templates and
    // not for each one.
    std::uint64_t budget = htp_hex_budget;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const blobdata blob = block_to_blob(blocks[i]);
      // The helper appends to a list, while each member has a single text field; a fresh list per
      // member makes front() its blob.
      std::vector<std::string> hex;
      if (!rpc_mining::serialize_zeld_round_blob(blob, budget, hex))
        return fail(error, -10, "HTP template exceeds the RPC size limit");
      zeld_mining_member m;
      m.lane = members[i].lane;
      m.height = get_block_height(blocks[i]);
      m.template_blob = std::move(hex.front());
      m.commitment = hex_of(members[i].commitment);
      m.target = members[i].target;
      res.members.push_back(std::move(m));
    }
    res.status = "OK";
    return true;
  } catch (const DB_EXCEPTION& e) {
    MCERROR("daemon.rpc", "No HTP mining job: the chain store failed: " << e.what());
    return fail(error, -5, e.what());
  }
}

// Takes the templates of a job back with their proofs, joins the two and appends the round.
// Nothing is remembered from the job: everything needed must be in the request, and the lane
// timing is read again for the parent the blocks name.
bool core_rpc_server::on_submit_zeld_mining_round(const COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::request_t& req,
                                                  COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::response_t& res,
                                                  rpc_error& error, const connection_context*) {
  if (!check_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  if (!htp_chain(m_core.get_network_type())) return fail(error, -13, "This operation requires a ZELD HTP chain");
  const std::vector<std::uint32_t> lanes = rpc_mining::zeld_mining_lanes(req.lane_mask);
  // Counts are compared with the lanes before any indexing, so the loop can use one index for
  // lanes, templates and proofs.
  if (lanes.empty() || req.templates.size() != lanes.size() || req.proofs.size() != lanes.size())
    return fail(error, -1, "Expected templates and proofs for every member of the round");

  static const char* const bad_encoding = "Invalid HTP template or proof encoding";
  std::uint64_t budget = htp_hex_budget;
  std::vector<block> blocks(lanes.size());
  std::vector<zeld_htp::mining_solution> solutions(lanes.size());
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const std::string& text = req.templates[i];
    // The budget counts hex characters as received. The size is tested before the subtraction at
    // the end of the loop, so the budget cannot wrap.
    if (text.empty() || text.size() > budget || !read_block_text(m_core, text, blocks[i]))
      return fail(error, -6, bad_encoding);
    std::uint8_t le[8];
    // Exactly 16 hex characters fill the 8 bytes of le.
    if (req.proofs[i].extra_nonce.size() != 16 ||
        !tesso::from_hex::to_buffer(tesso::span<std::uint8_t>(le, sizeof le), req.proofs[i].extra_nonce))
      return fail(error, -6, bad_encoding);
    std::uint64_t extra = 0;
    // The first byte is the lowest, whatever the byte order of the machine: 0100000000000000 gives
    // 1 and 0001000000000000 gives 256.
    for (std::size_t k = 0; k < 8; ++k) extra |= static_cast<std::uint64_t>(le[k]) << (8 * k);
    solutions[i] = zeld_htp::mining_solution{req.proofs[i].nonce, extra};
    budget -= text.size();
  }

  // The answer keeps its one fixed text; the log says which check refused the round. The chain
  // manager logs its own refusals.
  static const char* const rejected = "HTP mining round rejected by consensus";
  const std::uint64_t start = get_block_height(blocks.front());
  std::string why;
  bool independent = false;
  {
    BlockchainDB& db = m_core.get_blockchain().get_db();
    // The read guard lives only in this inner scope, so it is gone before the append below starts
    // writing.
    db_rtxn_guard guard(&db);
    if (!zeld_htp::independent_lane_timing(db, blocks.front().prev_id, start, independent, &why)) {
      MCWARNING("global", "Submitted " << zeld_htp::refused_round_line(blocks, start, why));
      return fail(error, -7, rejected);
    }
  }
  // Proofs go into the blocks here, under the timing rule just read, so this must come before the
  // append and before any hash is taken for the answer.
  if (!zeld_htp::attach_submitted_mining_proofs(blocks, req.lane_mask, solutions, independent, &why)) {
    MCWARNING("global", "Submitted " << zeld_htp::refused_round_line(blocks, start, why));
    return fail(error, -7, rejected);
  }
  const several_snapshots_allowed change(rpc::answer_of_a_change);
  store_failure failure;
  if (!m_core.get_blockchain().append_zeld_round(blocks, pool_supplement{}, &failure.why, &failure.unconfirmed))
    return not_appended(error, failure, "round", rejected);

  // Unlike on_submitblock, the answer lists the id of each member, in lane order.
  for (const block& b : blocks) res.blocks.push_back(hex_of(get_block_hash(b)));
  res.height = get_block_height(blocks.back());
  res.status = "OK";
  return true;
}

// ---- HTP round transport -----------------------------------------------------

bool core_rpc_server::on_get_zeld_round(const COMMAND_RPC_GET_ZELD_ROUND::request_t& req,
                                        COMMAND_RPC_GET_ZELD_ROUND::response_t& res, rpc_error& error,
                                        const connection_context*) {
  if (!check_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  if (!htp_chain(m_core.get_network_type())) return fail(error, -13, "This operation requires a ZELD HTP chain");
  crypto::hash previous{};
  // Height 0 is refused because the block before the start is looked up at start_height - 1.
  if (req.start_height == 0 || !parse_hash(req.previous_block, previous))
    return fail(error, -1, "Invalid ZELD round start or previous hash");

  BlockchainDB& db = m_core.get_blockchain().get_db();
  db_rtxn_guard guard(&db);
  const std::uint64_t h = db.height();
  // The order matters: the first test makes sure a block exists at start_height - 1 before its
  // hash is read. A different hash means that the peer follows another branch.
  if (h < req.start_height || db.get_block_hash_from_height(req.start_height - 1) != previous)
    return fail(error, -1, "ZELD peer does not have the requested previous block");
  // Set to the request's own values first, so a peer already at the tip gets an OK answer with no
  // blocks and an unchanged position.
  res.next_height = req.start_height;
  res.last_block = req.previous_block;
  if (req.start_height == h) {
    res.status = "OK";
    return true;
  }

  std::vector<block> blocks;
  if (!zeld_htp::read_closed_round(db, req.start_height, blocks) || blocks.empty())
    return fail(error, -1, "Requested height does not start a closed ZELD round");
  static const char* const too_big = "ZELD round exceeds the RPC size limit";
  std::uint64_t budget = htp_hex_budget;
  for (const block& b : blocks)
    if (!rpc_mining::serialize_zeld_round_blob(block_to_blob(b), budget, res.blocks)) return fail(error, -10, too_big);
  // Only the last member's transactions are sent, in the order of its hash list. decode_zeld_round
  // relies on that order when it pairs texts with ids.
  for (const crypto::hash& id : blocks.back().tx_hashes) {
    blobdata blob;
    if (!db.get_tx_blob(id, blob)) return fail(error, -5, "Confirmed ZELD transaction data is unavailable");
    // Transactions draw on what the blocks left of the budget, so the limit covers the whole
    // answer.
    if (!rpc_mining::serialize_zeld_round_blob(blob, budget, res.transactions)) return fail(error, -10, too_big);
  }
  // next_height still holds the start: a round of three from height 10 gives 13.
  res.next_height += blocks.size();
  res.last_block = hex_of(get_block_hash(blocks.back()));
  res.status = "OK";
  return true;
}

// Decodes a round in the form on_get_zeld_round serves it and checks that the transactions are the
// ones its last block names. The budget is the caller's, so several rounds of a branch share one
// limit. It sets error on every false return and never touches the chain.
bool core_rpc_server::decode_zeld_round(const COMMAND_RPC_IMPORT_ZELD_ROUND::request_t& req, std::uint64_t& budget,
                                        std::vector<block>& blocks, pool_supplement& supplement, rpc_error& error) {
  if (req.blocks.size() != 2 && req.blocks.size() != 3)
    return fail(error, -1, "Import a complete ZELD round with two or three blocks");
  blocks.resize(req.blocks.size());
  for (std::size_t i = 0; i < req.blocks.size(); ++i) {
    const std::string& text = req.blocks[i];
    // The text is charged to the budget before it is decoded, so the limit also bounds the
    // decoding work.
    if (text.empty() || !rpc_mining::take_request_text(text, budget) || !read_block_text(m_core, text, blocks[i]))
      return fail(error, -6, "Invalid ZELD member block");
  }
  const std::vector<crypto::hash>& ids = blocks.back().tx_hashes;
  // An equal count lets the loop below pair each text with the id at the same index.
  if (req.transactions.size() != ids.size())
    return fail(error, -1, "Expected every confirmed transaction in the last member");
  static const char* const mismatch = "ZELD transaction data does not match the last member";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& text = req.transactions[i];
    std::string blob;
    if (text.empty() || !rpc_mining::take_request_text(text, budget) || !tesso::from_hex::to_string(blob, text) ||
        blob.size() > get_max_tx_size())
      return fail(error, -1, mismatch);
    transaction tx;
    crypto::hash id{};
    // The id comes from the decoded transaction itself and must equal the one in the block, so
    // missing, swapped or altered data is refused. Pruned transactions are refused too, as the
    // round needs the full data.
    if (!parse_and_validate_tx_from_blob(blob, tx, id) || tx.pruned || id != ids[i]) return fail(error, -1, mismatch);
    // emplace reports false when the id is already there, so a block that lists the same
    // transaction twice is refused.
    if (!supplement.txs_by_id.emplace(id, std::make_pair(std::move(tx), std::move(blob))).second)
      return fail(error, -1, mismatch);
  }
  return true;
}

bool core_rpc_server::on_import_zeld_round(const COMMAND_RPC_IMPORT_ZELD_ROUND::request_t& req,
                                           COMMAND_RPC_IMPORT_ZELD_ROUND::response_t& res, rpc_error& error,
                                           const connection_context*) {
  if (!check_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  if (!htp_chain(m_core.get_network_type())) return fail(error, -13, "This operation requires a ZELD HTP chain");
  std::uint64_t budget = htp_hex_budget;
  std::vector<block> blocks;
  pool_supplement supplement;
  if (!decode_zeld_round(req, budget, blocks, supplement, error)) return false;
  const several_snapshots_allowed change(rpc::answer_of_a_change);
  store_failure failure;
  // The supplement is handed over and must not be used afterwards; blocks is passed without a move
  // and still serves for the answer.
  if (!m_core.get_blockchain().append_zeld_round(blocks, std::move(supplement), &failure.why, &failure.unconfirmed))
    return not_appended(error, failure, "round", "ZELD round rejected by the local node");
  res.next_height = get_block_height(blocks.back()) + 1;
  res.last_block = hex_of(get_block_hash(blocks.back()));
  res.status = "OK";
  return true;
}

// Offers a run of rounds to replace the part of the chain that ends in expected_tip. All rounds
// are decoded before the chain is asked, so a bad round anywhere in the list changes nothing.
bool core_rpc_server::on_adopt_zeld_branch(const COMMAND_RPC_ADOPT_ZELD_BRANCH::request_t& req,
                                           COMMAND_RPC_ADOPT_ZELD_BRANCH::response_t& res, rpc_error& error,
                                           const connection_context*) {
  if (!check_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  static const char* const invalid = "Invalid ZELD branch request";
  crypto::hash expected{}, candidate{};
  // Everything is refused with one text, including a wrong chain type. The non-empty test also
  // makes the back() calls below valid.
  if (!htp_chain(m_core.get_network_type()) || req.rounds.empty() ||
      req.rounds.size() > rpc_mining::max_branch_rounds || !parse_hash(req.expected_tip, expected) ||
      !parse_hash(req.candidate_tip, candidate))
    return fail(error, -1, invalid);

  // Shared by all rounds of the branch, so many rounds cannot add up to more than one request's
  // worth of text.
  std::uint64_t budget = htp_hex_budget;
  std::vector<Blockchain::zeld_round_data> rounds(req.rounds.size());
  for (std::size_t i = 0; i < req.rounds.size(); ++i)
    if (!decode_zeld_round(req.rounds[i], budget, rounds[i].blocks, rounds[i].supplement, error)) return false;
  static const char* const refused = "ZELD branch was not adopted";
  const block& tip = rounds.back().blocks.back();
  // The hash of the last decoded block must be the announced candidate, which catches a request
  // whose rounds and tip do not belong together.
  if (get_block_hash(tip) != candidate) return fail(error, -7, refused);
  // Copied before rounds goes to the chain. The answer is then built from this number and
  // candidate, without reading rounds again.
  const std::uint64_t tip_height = get_block_height(tip);
  const several_snapshots_allowed change(rpc::answer_of_a_change);
  store_failure failure;
  if (!m_core.get_blockchain().adopt_zeld_branch(expected, rounds, &failure.why, &failure.unconfirmed))
    return not_appended(error, failure, "branch", refused);
  res.next_height = tip_height + 1;
  res.last_block = hex_of(candidate);
  res.status = "OK";
  return true;
}

// ---- regtest rounds ----------------------------------------------------------

bool core_rpc_server::on_generateblocks(const COMMAND_RPC_GENERATEBLOCKS::request_t& req,
                                        COMMAND_RPC_GENERATEBLOCKS::response_t& res, rpc_error& error,
                                        const connection_context* ctx) {
  RPC_TRACKER(generateblocks);
  if (!check_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  if (m_core.get_network_type() != FAKECHAIN) return fail(error, -13, "Regtest required when generating HTP rounds");
  const std::vector<std::uint32_t> lanes = rpc_mining::zeld_mining_lanes(req.htp_lane_mask);
  // A fixed timestamp is allowed for a single round only, since every round of the loop would get
  // the same one.
  if (lanes.empty() || (req.htp_timestamp != 0 && req.amount_of_blocks != 1) ||
      (!req.htp_lane_addresses.empty() && req.htp_lane_addresses.size() != 3))
    return fail(error, -1, "Invalid regtest round mask, timestamp, or payout list");
  // Without a list of its own, each of the three lanes pays wallet_address. The result always has
  // three entries, as build_zeld_mining_templates requires.
  const std::vector<std::string> payouts =
      req.htp_lane_addresses.size() == 3 ? req.htp_lane_addresses : std::vector<std::string>(3, req.wallet_address);

  Blockchain& chain = m_core.get_blockchain();
  // From the first round's write on: its template is the one reading before it.
  std::optional<several_snapshots_allowed> change;
  for (std::uint64_t r = 0; r < req.amount_of_blocks; ++r) {
    std::vector<block> blocks;
    // Only the first round may start from the requested parent; the later ones name none and so
    // follow the chain as it has grown.
    if (!build_zeld_mining_templates(lanes, payouts, r == 0 ? req.prev_block : std::string(), blocks, error, ctx))
      return false;
    // Created once and kept to the end of the call, so it also covers the templates read for the
    // second and later rounds.
    if (!change) change.emplace(rpc::answer_of_a_change);
    store_failure failure;
    // If mining fails, the append is never tried and failure.why stays empty, so the answer is the
    // plain refusal. Only the append can report a store failure.
    if (!zeld_htp::mine_regtest_round(blocks, chain.get_db(), now_seconds(), req.starting_nonce, req.htp_timestamp,
                                      req.htp_lane_mask) ||
        !chain.append_zeld_round(blocks, pool_supplement{}, &failure.why, &failure.unconfirmed))
      return not_appended(error, failure, "round", "Cannot generate and commit HTP round");
    for (const block& b : blocks) res.blocks.push_back(hex_of(get_block_hash(b)));
    res.height = get_block_height(blocks.back());
  }
  // With no rounds asked for, the loop never sets the height, so the current tip is reported: the
  // block count less one.
  if (req.amount_of_blocks == 0) res.height = chain.get_current_blockchain_height() - 1;
  res.status = "OK";
  return true;
}

}  // namespace cryptonote
