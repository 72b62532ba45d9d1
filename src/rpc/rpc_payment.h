#pragma once
// The credit ledger behind paid RPC access: clients earn credits by hashing jobs built for them and
// spend them on paid calls. One mutex guards everything; callbacks run under it and must not call
// back into the ledger.

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "chain_types/account_public_address.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "cryptonote_basic/blobdatatype.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "rpc/rpc_server_links.h"
#include "common/thread_annotations.h"

namespace cryptonote {

class rpc_payment : public i_rpc_payment {
 public:
  struct client_info {
    cryptonote::block block;
    cryptonote::block previous_block;
    cryptonote::blobdata hashing_blob;
    cryptonote::blobdata previous_hashing_blob;
    std::uint64_t previous_seed_height = 0;
    std::uint64_t seed_height = 0;
    crypto::hash previous_seed_hash{};
    crypto::hash seed_hash{};
    std::uint32_t cookie = 0;
    crypto::hash top{};
    crypto::hash previous_top{};
    std::uint64_t credits = 0;
    std::unordered_set<std::uint64_t> payments;
    std::unordered_set<std::uint64_t> previous_payments;
    std::uint64_t update_time;
    std::uint64_t last_request_timestamp = 0;
    std::uint64_t block_template_update_time = 0;
    std::uint64_t credits_total = 0;
    std::uint64_t credits_used = 0;
    std::uint64_t nonces_good = 0;
    std::uint64_t nonces_stale = 0;
    std::uint64_t nonces_bad = 0;
    std::uint64_t nonces_dupe = 0;

    client_info();
    // Unix seconds of the latest job request or paid call.
    std::uint64_t last_activity() const;
  };

  // (extra nonce, out block, out seed height, out seed hash)
  using template_callback =
      std::function<bool(const cryptonote::blobdata&, cryptonote::block&, std::uint64_t&, crypto::hash&)>;
  // Unix seconds; replaceable so that ages and job windows can be exercised without waiting.
  using clock = std::function<std::time_t()>;

  rpc_payment(const cryptonote::account_public_address& address, std::uint64_t diff,
              std::uint64_t credits_per_hash_found);

  const cryptonote::account_public_address& get_payment_address() const { return m_payment_address; }

  bool foreach (const std::function<bool(const crypto::public_key&, const client_info&)>& f) const;

  bool get_info(const crypto::public_key& client, const template_callback& get_block_template,
                cryptonote::blobdata& hashing_blob, std::uint64_t& seed_height, crypto::hash& seed_hash,
                const crypto::hash& top, std::uint64_t& diff, std::uint64_t& credits_per_hash_found,
                std::uint64_t& credits, std::uint32_t& cookie);
  bool submit_nonce(const crypto::public_key& client, std::uint32_t nonce, const crypto::hash& top,
                    std::int64_t& error_code, std::string& error_message, std::uint64_t& credits, crypto::hash& hash,
                    cryptonote::block& block, std::uint32_t cookie, bool& stale);
  bool pay(const crypto::public_key& client, std::uint64_t ts, std::uint64_t payment, const std::string& rpc,
           bool same_ts, std::uint64_t& credits);
  std::uint64_t balance(const crypto::public_key& client, std::int64_t delta = 0);

  std::uint64_t get_hashes(unsigned int seconds) const;
  void prune_hashrate(unsigned int seconds);
  unsigned int flush_by_age(std::time_t seconds = 0);
  bool on_idle() override;

  // "rpcpayments.bin" in the directory; an empty directory is the one given to the last load.
  bool store(const std::string& directory = std::string()) const;
  bool store(const std::string& directory) override { return static_cast<const rpc_payment&>(*this).store(directory); }
  // True also when there was no readable file (the ledger is then empty).
  // Throws std::runtime_error with ledger_refusal's line when a ledger file
  // stands there that is no file of its own: a stop would block writing a
  // FIFO, and a link would have the ledger written over another file.
  bool load(const std::string& directory) override;
  // "The RPC payment ledger PATH is not a regular file" (or a folder, a
  // symbolic link, one of N names of one file) for the ledger or its
  // previous copy in `directory`; empty when each is a file of one name or
  // absent.
  static std::string ledger_refusal(const std::string& directory);

  void set_clock(clock c) EXCLUDES(m_mutex) {
    tools::lock_guard lock(m_mutex);
    m_clock = std::move(c);
  }

  // Node-wide totals, read under the lock.
  std::uint64_t credits_total() const;
  std::uint64_t credits_used() const;
  std::uint64_t nonces_good() const;
  std::uint64_t nonces_stale() const;
  std::uint64_t nonces_bad() const;
  std::uint64_t nonces_dupe() const;

  // The current file form of the whole ledger; false when bytes is not exactly one such ledger.
  bool serialize_to(std::string& bytes) const;
  bool parse_current(const std::string& bytes);
  bool parse_older(const std::string& bytes);

  using client_table = std::unordered_map<crypto::public_key, client_info>;

 private:
  friend struct rpc_payment_file;

  std::time_t now() const REQUIRES(m_mutex);
  client_info& record(const crypto::public_key& client) REQUIRES(m_mutex);
  bool load_bytes(const std::string& bytes) REQUIRES(m_mutex);
  void clear_unlocked() REQUIRES(m_mutex);
  bool store_unlocked(const std::string& directory) const REQUIRES(m_mutex);
  bool readable_ledger(const std::string& path) const;

  // Set by the constructor and never changed.
  cryptonote::account_public_address m_payment_address;
  std::uint64_t m_difficulty;
  std::uint64_t m_credits_per_hash_found;

  mutable tools::mutex m_mutex;
  client_table m_clients GUARDED_BY(m_mutex);
  std::string m_data_directory GUARDED_BY(m_mutex);
  std::map<std::uint64_t, std::uint64_t> m_hashrate GUARDED_BY(m_mutex);
  std::uint64_t m_credits_total GUARDED_BY(m_mutex) = 0;
  std::uint64_t m_credits_used GUARDED_BY(m_mutex) = 0;
  std::uint64_t m_nonces_good GUARDED_BY(m_mutex) = 0;
  std::uint64_t m_nonces_stale GUARDED_BY(m_mutex) = 0;
  std::uint64_t m_nonces_bad GUARDED_BY(m_mutex) = 0;
  std::uint64_t m_nonces_dupe GUARDED_BY(m_mutex) = 0;
  clock m_clock GUARDED_BY(m_mutex);
};

}  // namespace cryptonote
