#include "cryptonote_core/drav_staking_funding_view.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "blockchain_db/blockchain_db.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "ringct/rctOps.h"

namespace cryptonote {
namespace drav_staking {

namespace {

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t funding_depth = 10;
constexpr std::uint64_t max_height_unlock = 499999999;
constexpr std::uint64_t unlock_time_leeway = 60;

}  // namespace

bool deterministic_parent_time(const std::vector<std::uint64_t>& timestamps, std::uint64_t& out) {
  if (timestamps.size() != staking_clock_window) return false;
  std::vector<std::uint64_t> sorted(timestamps);
  std::sort(sorted.begin(), sorted.end());
  const std::uint64_t median = sorted[29] + (sorted[30] - sorted[29]) / 2;
  const std::uint64_t latest = sorted[59];
  if (median > max_u64 - 1830 || latest > max_u64 - 60) return false;
  out = std::min(median + 1830, latest + 60);
  return true;
}

bool canonical_funding_unlocked(std::uint64_t output_height, std::uint64_t unlock_time, std::uint64_t chain_height,
                                std::uint64_t chain_time) {
  if (output_height >= chain_height || chain_height - output_height < funding_depth) return false;
  if (unlock_time <= max_height_unlock) return unlock_time <= chain_height;
  // unlock_time <= chain_time + 60, without the sum.
  return unlock_time - unlock_time_leeway <= chain_time;
}

// The read transaction is the calling thread's own: it can only be ended there.
struct chain_funding_view::state {
  BlockchainDB* db = nullptr;
  std::thread::id owner;
  bool began = false;  // this view started the thread's read transaction
  bool open = false;
  std::uint64_t height = 0;
  std::uint64_t chain_time = 0;
  crypto::hash tip{};
  crypto::hash genesis{};

  ~state() { release(); }

  void release() {
    if (!open) return;
    open = false;
    if (began && std::this_thread::get_id() == owner) db->block_rtxn_stop();
  }

  void check() const {
    if (std::this_thread::get_id() != owner) throw DB_ERROR("Cross-thread native staking chain view");
    if (!open) throw DB_ERROR("Closed native staking chain view");
    if (db->height() != height || db->top_block_hash() != tip)
      throw DB_ERROR("Native staking parent changed inside validation view");
  }
};

chain_funding_view::chain_funding_view(BlockchainDB& db) {
  auto s = std::make_shared<state>();
  s->db = &db;
  s->owner = std::this_thread::get_id();
  s->began = db.block_rtxn_start();
  s->open = true;
  s->height = db.height();
  if (s->height < staking_clock_window) throw DB_ERROR("Insufficient parent history for native staking clock");
  s->tip = db.top_block_hash();
  s->genesis = db.get_block_hash_from_height(0);
  std::vector<std::uint64_t> timestamps;
  timestamps.reserve(staking_clock_window);
  for (std::uint64_t h = s->height - staking_clock_window; h < s->height; ++h)
    timestamps.push_back(db.get_block_timestamp(h));
  if (!deterministic_parent_time(timestamps, s->chain_time)) throw DB_ERROR("Native staking parent clock overflow");
  m_state = std::move(s);
}

chain_funding_view::~chain_funding_view() { close(); }

void chain_funding_view::close() {
  if (!m_state) return;
  m_state->release();
  m_state.reset();
}

const chain_funding_view::state& chain_funding_view::checked() const {
  if (!m_state) throw DB_ERROR("Closed chain view");
  m_state->check();
  return *m_state;
}

std::uint64_t chain_funding_view::height() const { return checked().height; }
std::uint64_t chain_funding_view::chain_time() const { return checked().chain_time; }
crypto::hash chain_funding_view::tip() const { return checked().tip; }
crypto::hash chain_funding_view::genesis() const { return checked().genesis; }

context chain_funding_view::candidate_context(network_type nettype, std::uint8_t hf_version,
                                              const crypto::hash& configured_genesis) const {
  const state& s = checked();
  if (configured_genesis != s.genesis) throw DB_ERROR("Native funding view network/genesis mismatch");
  try {
    return make_context(nettype, s.genesis, hf_version, s.chain_time);
  } catch (const std::runtime_error&) {
    throw DB_ERROR("Native funding view network/genesis mismatch");
  }
}

context chain_funding_view::candidate_context(network_type nettype, std::uint8_t hf_version) const {
  checked();
  block genesis;
  bool built = false;
  try {
    const network_config& config = get_config(nettype);
    built = generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce);
  } catch (const std::runtime_error&) {
  }
  if (!built) throw DB_ERROR("Native funding view network/genesis mismatch");
  return candidate_context(nettype, hf_version, get_block_hash(genesis));
}

namespace {

std::shared_ptr<const chain_funding_view::state> lock_state(const std::weak_ptr<chain_funding_view::state>& weak) {
  std::shared_ptr<const chain_funding_view::state> s = weak.lock();
  if (!s) throw DB_ERROR("Expired native staking chain view");
  s->check();
  return s;
}

bool read_output(const chain_funding_view::state& s, std::uint64_t index, funding_output& out) {
  BlockchainDB& db = *s.db;
  if (index >= db.get_num_outputs(0)) return false;
  const output_data_t stored = db.get_output_key(0, index, true);
  const tx_out_index origin = db.get_output_tx_and_index(0, index);
  transaction tx;
  if (!db.get_pruned_tx(origin.first, tx) || origin.second >= tx.vout.size() ||
      db.get_tx_block_height(origin.first) != stored.height || tx.unlock_time != stored.unlock_time)
    throw DB_ERROR("Inconsistent native funding output origin");

  const tx_out& source = tx.vout[origin.second];
  crypto::public_key key;
  bool stake = false;
  if (const auto* st = boost::get<txout_to_stake>(&source.target)) {
    key = st->key;
    stake = true;
  } else if (const auto* k = boost::get<txout_to_key>(&source.target)) {
    key = k->key;
  } else if (const auto* t = boost::get<txout_to_tagged_key>(&source.target)) {
    key = t->key;
  } else {
    throw DB_ERROR("Unsupported canonical funding output type");
  }
  if (key != stored.pubkey) throw DB_ERROR("Inconsistent native funding output key");

  const bool coinbase = tx.vin.size() == 1 && boost::get<txin_gen>(&tx.vin[0]) != nullptr;
  if (coinbase || tx.version == 3) {
    if (!(stored.commitment == rct::zeroCommit(source.amount)))
      throw DB_ERROR("Inconsistent transparent native funding commitment");
  } else if (origin.second >= tx.rct_signatures.outPk.size() ||
             !(stored.commitment == tx.rct_signatures.outPk[origin.second].mask)) {
    throw DB_ERROR("Inconsistent confidential native funding commitment");
  }

  const bool unlocked = !stake && canonical_funding_unlocked(stored.height, stored.unlock_time, s.height, s.chain_time);
  s.check();
  out = funding_output{stored.pubkey, stored.commitment, unlocked, stake};
  return true;
}

}  // namespace

funding_ledger chain_funding_view::ledger() const {
  checked();
  const std::weak_ptr<state> weak = m_state;
  funding_ledger l;
  l.output_at = [weak](std::uint64_t index, funding_output& out) { return read_output(*lock_state(weak), index, out); };
  l.is_spent = [weak](const crypto::key_image& image) {
    const auto s = lock_state(weak);
    const bool spent = s->db->has_key_image(image);
    s->check();
    return spent;
  };
  return l;
}

}  // namespace drav_staking
}  // namespace cryptonote
