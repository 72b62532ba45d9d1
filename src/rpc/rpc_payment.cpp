/*
 * Keeps the credit accounts of RPC clients, who earn credits by mining and spend them on calls.
 * get_info() hands a client a mining job with a cookie, submit_nonce() checks a nonce against the
 * job that cookie names and credits it, and pay() takes the price of a request. Accounts sit in
 * m_clients by public key, beside totals and a per-second hash count, all under m_mutex. on_idle()
 * drops inactive accounts and old hash counts, so it has to be called regularly to bound memory.
 */
#include "rpc/rpc_payment.h"

#include <cstring>
#include <limits>

#include "crypto/rx-slow-hash.h"
#include "crypto/slow-hash.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/difficulty.h"
#include "cryptonote_basic/tx_extra.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Set after the includes, so that the log lines below use this category whatever a header defined.
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon.rpc.payment"

namespace cryptonote {

namespace {

constexpr std::uint64_t stale_window = 15;  // seconds a previous job stays payable, and a job's life
constexpr std::uint64_t penalty_factor = 20;
constexpr std::time_t age_with_credits = 15552000;  // 180 days
constexpr std::time_t age_without_credits = 120;

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  // Compares before adding, since the sum itself could wrap. A balance 3 below the maximum plus 5
  // gives the maximum.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t sub_floor(std::uint64_t a, std::uint64_t b) { return a < b ? 0 : a - b; }

// A view for logging that copies nothing: the object given to hx() must outlive the output
// expression.
struct hexed {
  const void* p;
  std::size_t n;
};
std::ostream& operator<<(std::ostream& o, const hexed& h) {
  tesso::to_hex::formatted(o, {static_cast<const std::uint8_t*>(h.p), h.n});
  return o;
}
template <typename T>
hexed hx(const T& v) {
  return {&v, sizeof(v)};
}

std::time_t system_seconds() { return std::time(nullptr); }

}  // namespace

rpc_payment::client_info::client_info() : update_time(static_cast<std::uint64_t>(std::time(nullptr))) {}

std::uint64_t rpc_payment::client_info::last_activity() const {
  // Request timestamps are in microseconds and update_time in seconds, so 1700000000000000 becomes
  // 1700000000 before the two are compared.
  const std::uint64_t req = last_request_timestamp / 1000000;
  return update_time > req ? update_time : req;
}

rpc_payment::rpc_payment(const cryptonote::account_public_address& address, std::uint64_t diff,
                         std::uint64_t credits_per_hash_found)
    : m_payment_address(address),
      m_difficulty(diff),
      m_credits_per_hash_found(credits_per_hash_found),
      m_clock(system_seconds) {}

std::time_t rpc_payment::now() const { return m_clock(); }

// Finds or creates the account, so even a balance query or a refused payment leaves an entry
// behind until flush_by_age() removes it. Call it with m_mutex held, and use the reference only
// under that lock, because a flush may erase the entry.
rpc_payment::client_info& rpc_payment::record(const crypto::public_key& client) {
  auto it = m_clients.find(client);
  if (it != m_clients.end()) return it->second;
  client_info fresh;
  // Replaces the constructor's system time with m_clock's, so that ages are measured on the same
  // clock as in flush_by_age().
  fresh.update_time = static_cast<std::uint64_t>(now());
  return m_clients.emplace(client, std::move(fresh)).first->second;
}

bool rpc_payment::foreach (const std::function<bool(const crypto::public_key&, const client_info&)>& f) const {
  // The lock is held while f runs, so f must not call a locking method of this object. A false
  // from f stops the walk.
  tools::lock_guard lock(m_mutex);
  for (const auto& e : m_clients)
    if (!f(e.first, e.second)) return false;
  return true;
}

bool rpc_payment::get_info(const crypto::public_key& client, const template_callback& get_block_template,
                           cryptonote::blobdata& hashing_blob, std::uint64_t& seed_height, crypto::hash& seed_hash,
                           const crypto::hash& top, std::uint64_t& diff, std::uint64_t& credits_per_hash_found,
                           std::uint64_t& credits, std::uint32_t& cookie) {
  tools::lock_guard lock(m_mutex);
  client_info& info = record(client);
  const std::uint64_t t = static_cast<std::uint64_t>(now());
  // A client polling with the same top keeps its job, cookie and used nonces for up to 15 seconds;
  // a changed top or an older job brings a new one.
  if (top != info.top || t >= info.block_template_update_time + stale_window) {
    cryptonote::block new_block;
    std::uint64_t new_seed_height = 0;
    crypto::hash new_seed_hash{};
    // The four placeholder bytes have the length of the extra nonce that replaces them below.
    if (!get_block_template(std::string(4, 'B'), new_block, new_seed_height, new_seed_hash)) return false;
    if (!remove_field_from_tx_extra(new_block.miner_tx.extra, typeid(tx_extra_nonce))) return false;
    char data[33];
    std::memcpy(data, &client, 32);
    // The extra nonce is the first four bytes of a hash over the client's key and this byte. It
    // ties the job to the client, so two clients with the same template normally get different
    // blobs to mine.
    data[32] = 'X';
    crypto::hash h;
    crypto::cn_fast_hash(data, sizeof(data), h);
    if (!add_extra_nonce_to_tx_extra(new_block.miner_tx.extra, std::string(reinterpret_cast<const char*>(&h), 4)))
      return false;
    // The extra field was edited after the template was made, so hashes cached in the block and
    // its miner transaction would no longer fit.
    new_block.invalidate_hashes();
    new_block.miner_tx.invalidate_hashes();
    cryptonote::blobdata blob = get_block_hashing_blob(new_block);

    // The steps that can return false lie above, so a refusal leaves both jobs as they were. From
    // here the current job becomes the previous one, and its block, blob, seed and used nonces
    // must move together, because submit_nonce() checks a late nonce against all of them.
    info.previous_block = std::move(info.block);
    info.block = std::move(new_block);
    info.previous_hashing_blob = std::move(info.hashing_blob);
    info.hashing_blob = std::move(blob);
    info.previous_top = info.top;
    info.previous_seed_height = info.seed_height;
    info.seed_height = new_seed_height;
    info.previous_seed_hash = info.seed_hash;
    info.seed_hash = new_seed_hash;
    info.previous_payments = std::move(info.payments);
    // A moved-from container has an unspecified content; the new job must start with no used
    // nonces.
    info.payments.clear();
    ++info.cookie;
    info.block_template_update_time = t;
  }
  info.top = top;
  info.update_time = t;
  hashing_blob = info.hashing_blob;
  seed_height = info.seed_height;
  seed_hash = info.seed_hash;
  cookie = info.cookie;
  diff = m_difficulty;
  credits_per_hash_found = m_credits_per_hash_found;
  credits = info.credits;
  return true;
}

bool rpc_payment::submit_nonce(const crypto::public_key& client, std::uint32_t nonce, const crypto::hash& top,
                               std::int64_t& error_code, std::string& error_message, std::uint64_t& credits,
                               crypto::hash& hash, cryptonote::block& block, std::uint32_t cookie, bool& stale) {
  tools::lock_guard lock(m_mutex);
  client_info& info = record(client);
  // Only the current and the previous job can be paid. The difference is taken in 32 bits, so a
  // counter that wrapped to 0 still accepts 4294967295 as the previous cookie.
  if (cookie == info.cookie) {
    stale = false;
  } else if (cookie == static_cast<std::uint32_t>(info.cookie - 1)) {
    stale = true;
  } else {
    MWARNING("Very stale nonce");
    ++m_nonces_stale;
    ++info.nonces_stale;
    error_code = -18;
    error_message = "Very stale payment";
    return false;
  }
  MINFO("client " << hx(client) << " sends nonce: " << nonce << ", " << (stale ? "stale" : "current"));

  auto& seen = stale ? info.previous_payments : info.payments;
  // The nonce is recorded before its hash is checked, so sending a bad nonce again counts as a
  // duplicate. Each of the two costs 20 times the reward of a good nonce, stopping at zero: at 100
  // credits per hash, 2500 falls to 500 and 1500 to 0.
  if (!seen.insert(nonce).second) {
    MWARNING("Duplicate nonce " << nonce << " from " << (stale ? "previous" : "current"));
    ++m_nonces_dupe;
    ++info.nonces_dupe;
    info.credits = sub_floor(info.credits, penalty_factor * m_credits_per_hash_found);
    error_code = -17;
    error_message = "Duplicate payment";
    return false;
  }

  const std::uint64_t t = static_cast<std::uint64_t>(now());
  // The grace for the previous job runs from update_time, which get_info() renews on each
  // successful call. A nonce that comes too late earns nothing but costs no credits.
  if (stale && info.update_time + stale_window < t) {
    MWARNING("Nonce is stale (top " << hx(top) << ", should be " << hx(info.top) << " or within " << stale_window
                                    << " seconds");
    ++m_nonces_stale;
    ++info.nonces_stale;
    error_code = -18;
    error_message = "stale payment";
    return false;
  }

  // A copy, because the nonce is written into it and the stored blob must stay as it was handed
  // out.
  cryptonote::blobdata blob = stale ? info.previous_hashing_blob : info.hashing_blob;
  if (blob.size() < 43) {
    error_code = -6;
    error_message = "not initialized";
    return false;
  }
  const cryptonote::block& job = stale ? info.previous_block : info.block;
  // The nonce fills bytes 39 to 42, lowest byte first, hence the minimum size of 43 above. Nonce
  // 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) blob[39 + i] = static_cast<char>((nonce >> (8 * i)) & 0xff);

  if (job.major_version >= 12) {
    // The seed has to belong to the same job as the blob, or an honest late nonce would hash to
    // something else and be penalised.
    const crypto::hash& seed = stale ? info.previous_seed_hash : info.seed_hash;
    rx_slow_hash(reinterpret_cast<const char*>(&seed), blob.data(), blob.size(), reinterpret_cast<char*>(&hash));
  } else {
    // The blob opens with the block's major version, from which the CryptoNight variant follows:
    // version 10 gives variant 4, and 6 or lower gives 0.
    const int first = static_cast<std::int8_t>(blob[0]);
    const int variant = first > 6 ? first - 6 : 0;
    cn_slow_hash(blob.data(), blob.size(), reinterpret_cast<char*>(&hash), variant, 0, get_block_height(job));
  }

  if (!check_hash(hash, m_difficulty)) {
    MWARNING("Payment too low");
    ++m_nonces_bad;
    ++info.nonces_bad;
    error_code = -16;
    error_message =
        "Hash does not meet difficulty (could be wrong PoW hash, or mining at lower difficulty than required, or "
        "attempt to defraud)";
    info.credits = sub_floor(info.credits, penalty_factor * m_credits_per_hash_found);
    return false;
  }

  info.credits = add_sat(info.credits, m_credits_per_hash_found);
  MINFO("client " << hx(client) << " credited for " << m_credits_per_hash_found << ", now " << info.credits
                  << (stale ? " (close)" : ""));
  // An accepted nonce stands for m_difficulty hashes on average, so adding that per second lets
  // get_hashes() estimate the work done.
  m_hashrate[t] += m_difficulty;
  m_credits_total = add_sat(m_credits_total, m_credits_per_hash_found);
  info.credits_total = add_sat(info.credits_total, m_credits_per_hash_found);
  ++m_nonces_good;
  ++info.nonces_good;

  credits = info.credits;
  block = info.block;
  block.nonce = nonce;
  block.invalidate_hashes();
  return true;
}

bool rpc_payment::pay(const crypto::public_key& client, std::uint64_t ts, std::uint64_t payment, const std::string& rpc,
                      bool same_ts, std::uint64_t& credits) {
  tools::lock_guard lock(m_mutex);
  client_info& info = record(client);
  // Timestamps must rise per client, which keeps a request from being charged twice; same_ts lets
  // a repeat of the latest one through. On this refusal credits is left unset.
  if (ts < info.last_request_timestamp || (ts == info.last_request_timestamp && !same_ts)) {
    MDEBUG("Invalid ts: " << ts << " <= " << info.last_request_timestamp);
    return false;
  }
  // Moved forward before the balance is checked, so a request refused for lack of credits uses up
  // its timestamp too.
  info.last_request_timestamp = ts;
  if (info.credits < payment) {
    MDEBUG("Not enough credits: " << info.credits << " < " << payment);
    credits = info.credits;
    return false;
  }
  info.credits -= payment;
  info.credits_used = add_sat(info.credits_used, payment);
  m_credits_used = add_sat(m_credits_used, payment);
  MDEBUG("client " << hx(client) << " paying " << payment << " for " << rpc << ", " << info.credits << " left");
  credits = info.credits;
  return true;
}

std::uint64_t rpc_payment::balance(const crypto::public_key& client, std::int64_t delta) {
  tools::lock_guard lock(m_mutex);
  client_info& info = record(client);
  // A zero delta only reads the balance.
  if (delta == 0) return info.credits;
  const std::uint64_t before = info.credits;
  if (delta > 0) {
    info.credits = add_sat(info.credits, static_cast<std::uint64_t>(delta));
  } else {
    // The magnitude of INT64_MIN does not fit a signed value.
    const std::uint64_t magnitude = static_cast<std::uint64_t>(-(delta + 1)) + 1;
    // A debit larger than the balance empties it: 100 with delta -150 leaves 0.
    info.credits = sub_floor(info.credits, magnitude);
  }
  MINFO("Client " << hx(client) << ": balance change from " << before << " to " << info.credits);
  return info.credits;
}

std::uint64_t rpc_payment::get_hashes(unsigned int seconds) const {
  tools::lock_guard lock(m_mutex);
  const std::uint64_t t = static_cast<std::uint64_t>(now());
  std::uint64_t hashes = 0;
  // Walks from the newest second back and stops at the first one too old, which relies on the map
  // being ordered by time. The bound is inclusive: at time 1000 with 60 seconds, 940 still counts.
  for (auto it = m_hashrate.rbegin(); it != m_hashrate.rend(); ++it) {
    if (it->first + seconds < t) break;
    hashes += it->second;
  }
  return hashes;
}

void rpc_payment::prune_hashrate(unsigned int seconds) {
  tools::lock_guard lock(m_mutex);
  const std::uint64_t t = static_cast<std::uint64_t>(now());
  auto it = m_hashrate.begin();
  while (it != m_hashrate.end() && it->first + seconds < t) ++it;
  // The oldest entries come first, so those to drop form one run at the front.
  m_hashrate.erase(m_hashrate.begin(), it);
}

unsigned int rpc_payment::flush_by_age(std::time_t seconds) {
  tools::lock_guard lock(m_mutex);
  const std::time_t t = now();
  // Gives 0 when the clock reads less than the age, instead of a negative time that would turn
  // into a huge unsigned threshold and erase every account.
  auto threshold = [t](std::time_t age) -> std::uint64_t { return t < age ? 0 : static_cast<std::uint64_t>(t - age); };
  // Zero seconds selects the default ages, 180 days for an account with credits and two minutes
  // for an empty one; another value applies to both.
  const std::uint64_t with_credits = threshold(seconds ? seconds : age_with_credits);
  const std::uint64_t without_credits = threshold(seconds ? seconds : age_without_credits);
  unsigned int erased = 0;
  for (auto it = m_clients.begin(); it != m_clients.end();) {
    const std::uint64_t last = it->second.last_activity();
    if (last < (it->second.credits ? with_credits : without_credits)) {
      const std::uint64_t days = (static_cast<std::uint64_t>(t) - last) / 86400;
      MINFO("Erasing " << hx(it->first) << " with " << it->second.credits << " credits, inactive for " << days
                       << " days");
      // erase() returns the next entry, so the loop advances only in the other branch.
      it = m_clients.erase(it);
      ++erased;
    } else {
      ++it;
    }
  }
  return erased;
}

bool rpc_payment::on_idle() {
  // Each of these two calls takes m_mutex itself, so it is not locked here. The hour kept by the
  // second is also the longest span get_hashes() can cover once it has run.
  flush_by_age();
  prune_hashrate(3600);
  return true;
}

// Defines a getter that reads the member of the same name with m_ in front, under the lock because
// other threads may be updating it.
#define ZELD_LOCKED_TOTAL(name)             \
  std::uint64_t rpc_payment::name() const { \
    tools::lock_guard lock(m_mutex);        \
    return m_##name;                        \
  }
ZELD_LOCKED_TOTAL(credits_total)
ZELD_LOCKED_TOTAL(credits_used)
ZELD_LOCKED_TOTAL(nonces_good)
ZELD_LOCKED_TOTAL(nonces_stale)
ZELD_LOCKED_TOTAL(nonces_bad)
ZELD_LOCKED_TOTAL(nonces_dupe)
#undef ZELD_LOCKED_TOTAL

}  // namespace cryptonote
