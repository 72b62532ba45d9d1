// The core's side of block templates, the chain answers for peers and the
// relay of pool transactions.

#include <list>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/uuid/nil_generator.hpp>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "tesso/misc_log_ex.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Set after the includes, with the undef first, so that a category defined by a header neither
// clashes with this one nor names the log lines below.
#define TARVIK_DEFAULT_LOG_CATEGORY "cn"

namespace cryptonote {

bool core::get_block_template(block& b, const account_public_address& adr, difficulty_type& diffic,
                              std::uint64_t& height, std::uint64_t& expected_reward, const blobdata& ex_nonce,
                              std::uint64_t& seed_height, crypto::hash& seed_hash) {
  return m_blockchain.create_block_template(b, adr, diffic, height, expected_reward, ex_nonce, seed_height, seed_hash);
}

// Differs from the overload above in prev_block, which lets the caller name the parent block. The
// pointer is passed on as given, null included.
bool core::get_block_template(block& b, const crypto::hash* prev_block, const account_public_address& adr,
                              difficulty_type& diffic, std::uint64_t& height, std::uint64_t& expected_reward,
                              const blobdata& ex_nonce, std::uint64_t& seed_height, crypto::hash& seed_hash) {
  return m_blockchain.create_block_template(b, prev_block, adr, diffic, height, expected_reward, ex_nonce, seed_height,
                                            seed_hash);
}

bool core::find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids, bool clip_pruned,
                                      NOTIFY_RESPONSE_CHAIN_ENTRY::request& resp) const {
  return m_blockchain.find_blockchain_supplement(qblock_ids, clip_pruned, resp);
}

// The connection is not needed to answer.
bool core::handle_get_objects(NOTIFY_REQUEST_GET_OBJECTS::request& arg, NOTIFY_RESPONSE_GET_OBJECTS::request& rsp,
                              cryptonote_connection_context&) {
  return m_blockchain.handle_get_objects(arg, rsp);
}

// Sorts the transactions that the pool reports as due into three batches by relay method and sends
// each batch that is not empty. For 2 local, 1 stem and 1 fluff transaction, the private and the
// public batch get 2 each, and two sends follow.
bool core::relay_txpool_transactions() {
  std::vector<std::tuple<crypto::hash, blobdata, relay_method>> txs;
  // Having nothing to relay counts as success, and so does a pool that returns false, so the idle
  // loop does not see an error.
  if (!m_tx_pool.get_relayable_transactions(txs) || txs.empty()) return true;

  NOTIFY_NEW_TRANSACTIONS::request public_req{};
  NOTIFY_NEW_TRANSACTIONS::request private_req{};
  NOTIFY_NEW_TRANSACTIONS::request stem_req{};
  for (auto& tx : txs) {
    switch (std::get<2>(tx)) {
      case relay_method::local:
        // The blobs are moved out, not copied, so txs must not be read for its blobs after this
        // loop.
        private_req.txs.push_back(std::move(std::get<1>(tx)));
        break;
      case relay_method::forwarded:
        stem_req.txs.push_back(std::move(std::get<1>(tx)));
        break;
      // A stem transaction that the pool hands back as due joins the public batch and goes out as
      // fluff. The stem batch is fed by forwarded ones alone.
      case relay_method::stem:
      case relay_method::fluff:
      case relay_method::block:
        public_req.txs.push_back(std::move(std::get<1>(tx)));
        break;
      // Any other method has no batch, so its transaction is not sent.
      default:
        break;
    }
  }

  // The handler decides by zone and method how each batch travels.
  const boost::uuids::uuid source = boost::uuids::nil_uuid();
  for (NOTIFY_NEW_TRANSACTIONS::request* req : {&public_req, &private_req, &stem_req}) {
    req->_.clear();
    req->dandelionpp_fluff = false;
  }
  if (!public_req.txs.empty())
    m_protocol->relay_transactions(public_req, source, tesso::net_utils::zone::public_, relay_method::fluff);
  if (!private_req.txs.empty())
    m_protocol->relay_transactions(private_req, source, tesso::net_utils::zone::invalid, relay_method::local);
  if (!stem_req.txs.empty())
    m_protocol->relay_transactions(stem_req, source, tesso::net_utils::zone::public_, relay_method::stem);
  return true;
}

// Marks a relayed batch in the pool and announces it. It shares its lock with handle_incoming_tx,
// so a report cannot interleave with a transaction being taken in there.
void core::on_transactions_relayed(tesso::span<const blobdata> tx_blobs, relay_method tx_relay) {
  tools::lock_guard lock(m_incoming_tx_lock);

  std::vector<crypto::hash> tx_hashes(tx_blobs.size());
  std::vector<transaction> txs(tx_blobs.size());
  for (std::size_t i = 0; i < tx_blobs.size(); ++i) {
    // All blobs are parsed before the pool is touched, so one bad blob leaves the whole batch
    // unmarked and unannounced.
    if (!parse_and_validate_tx_from_blob(tx_blobs[i], txs[i], tx_hashes[i])) {
      MERROR("Failed to parse relayed transaction");
      return;
    }
  }

  std::vector<bool> just_broadcasted;
  m_tx_pool.set_relayed(tesso::to_span(tx_hashes), tx_relay, just_broadcasted);
  // The pool records the relay whatever the method, but an event follows only for methods in the
  // legacy category, which keeps private relays out of the notifications.
  if (matches_category(tx_relay, relay_category::legacy))
    notify_txpool_event(tx_blobs, tesso::to_span(tx_hashes), tesso::to_span(txs), just_broadcasted);
}

bool core::get_txpool_complement(std::vector<crypto::hash> hashes, std::vector<blobdata>& txes) {
  // Taken by value and moved on, so a caller that moves its list in pays for no copy.
  return m_tx_pool.get_complement(std::move(hashes), txes);
}

}  // namespace cryptonote
