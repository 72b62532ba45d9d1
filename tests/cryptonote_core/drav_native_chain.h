#pragma once
// A real LMDB chain on the fake network, its block 0 the configured genesis
// block and 60 ordinary blocks above it, and the native blocks, deposits and
// claims that extend it.

#include <lmdb.h>

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "blockchain_db_lmdb/raw_lmdb.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/drav_native_chain_writer.h"
#include "cryptonote_core/drav_staking_chain.h"
#include "cryptonote_core/drav_staking_funding_view.h"

namespace native_chain {

using namespace cryptonote;
namespace ds = cryptonote::drav_staking;

constexpr std::uint64_t first_era_reward = 20000000000ull;
constexpr std::uint64_t median_weight = 300000;

// A stake a test can claim: where it is and the key that signs for it.
struct stake_ref {
  crypto::hash tx_hash;
  std::uint64_t index;
  crypto::public_key owner;
  crypto::secret_key secret;
  std::uint64_t principal;
};

// A block ready for the writer, with the arguments the chain manager would pass.
struct candidate {
  block blk;
  std::vector<transaction> txs;
  std::uint64_t weight = 0;
};

// Every named table of the environment, read outside the store's transactions.
using table_dump = std::map<std::string, std::set<std::pair<std::string, std::string>>>;

using zeld_test::check_rc;
using zeld_test::read_rows;

class chain {
 public:
  explicit chain(std::uint64_t ordinary_blocks = 60) {
    block genesis;
    const network_config& config = get_config(FAKECHAIN);
    if (!generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce))
      throw std::logic_error("no genesis block");
    base.db.safesyncmode(false);
    base.store(genesis);
    // Ring members are named by global index: keep the output list in step with the store's.
    for (std::uint64_t i = 0; i < base.db.get_num_outputs(0); ++i) {
      crypto::public_key key;
      get_output_public_key(genesis.miner_tx.vout.at(i), key);
      base.outputs.push_back({key, crypto::secret_key{}, genesis.miner_tx.vout[i].amount, 0});
    }
    base.grow(ordinary_blocks);
  }

  zeld_test::test_store& db() { return base.db; }
  std::uint64_t height() { return base.db.height(); }

  // The staking context of the next block, as the writer derives it.
  ds::context context() {
    ds::chain_funding_view view(base.db);
    return view.candidate_context(FAKECHAIN, 17);
  }

  // A coinbase of the next height paying `amount` to one fresh key.
  transaction coinbase(std::uint64_t amount) {
    transaction tx;
    tx.version = 2;
    tx.unlock_time = height() + 60;
    tx.vin.push_back(txin_gen{height()});
    crypto::public_key r, k;
    crypto::secret_key rs, ks;
    crypto::crypto_ops::generate_keys(r, rs);
    crypto::crypto_ops::generate_keys(k, ks);
    add_tx_pub_key_to_extra(tx, r);
    tx_out out;
    out.amount = amount;
    out.target = txout_to_tagged_key(k, crypto::view_tag{});
    tx.vout.push_back(out);
    return tx;
  }

  // The next block over `txs`, its coinbase paying `subsidy` + fees + `extra`.
  candidate next(std::vector<transaction> txs, std::uint64_t subsidy = first_era_reward, std::uint64_t extra = 0) {
    candidate c;
    std::uint64_t fees = 0;
    for (const transaction& tx : txs) fees += get_tx_fee(tx);
    c.blk.major_version = c.blk.minor_version = 17;
    c.blk.timestamp = base.first_time + height();
    c.blk.prev_id = base.db.top_block_hash();
    c.blk.miner_tx = coinbase(subsidy + fees + extra);
    c.txs = std::move(txs);
    seal(c);
    return c;
  }

  // Hashes and weight after the test changed the block's transactions.
  static void seal(candidate& c) {
    c.blk.miner_tx.invalidate_hashes();
    c.blk.invalidate_hashes();
    c.blk.tx_hashes.clear();
    c.weight = get_transaction_weight(c.blk.miner_tx);
    for (transaction& tx : c.txs) {
      tx.invalidate_hashes();
      c.blk.tx_hashes.push_back(get_transaction_hash(tx));
      c.weight += get_transaction_weight(tx);
    }
  }

  void store(const candidate& c) {
    ds::native_chain_writer::store(base.db, FAKECHAIN, c.blk, c.txs, c.weight, median_weight, c.weight,
                                   difficulty_type(height() + 1));
  }
  void store_in_batch(const candidate& c) {
    ds::native_chain_writer::store_in_batch(base.db, FAKECHAIN, c.blk, c.txs, c.weight, median_weight, c.weight,
                                            difficulty_type(height() + 1));
  }

  // A deposit spending output `first` + 5 through the ring `first`..`first` + 15;
  // each deposit of a test needs its own `first`. Its stakes are appended to `stakes`.
  transaction deposit(std::uint64_t first, const std::vector<drav_chain::stake_plan>& plan,
                      std::vector<stake_ref>* stakes = nullptr, std::uint64_t fee = 10000) {
    std::vector<crypto::secret_key> secrets;
    transaction tx = drav_chain::make_deposit(base, {drav_chain::consecutive_ring(first, 5)}, plan, fee, &secrets);
    const crypto::hash id = get_transaction_hash(tx);
    if (stakes)
      for (std::size_t i = 0; i < plan.size(); ++i)
        stakes->push_back({id, i, boost::get<txout_to_stake>(tx.vout[i].target).key, secrets[i], plan[i].principal});
    return tx;
  }

  // A claim of `stakes` paying principal + `reward` less `fee` to one key, signed under `ctx`.
  static transaction claim(const ds::context& ctx, const std::vector<stake_ref>& stakes, std::uint64_t reward,
                           std::uint64_t fee = 1000) {
    transaction tx;
    tx.version = 3;
    tx.unlock_time = 0;
    tx.staking_fee = fee;
    std::uint64_t total = reward;
    for (const stake_ref& s : stakes) {
      txin_from_stake in;
      in.transaction_id = s.tx_hash;
      in.output_index = s.index;
      tx.vin.push_back(in);
      total += s.principal;
    }
    crypto::public_key k;
    crypto::secret_key ks;
    crypto::crypto_ops::generate_keys(k, ks);
    tx_out out;
    out.amount = total - fee;
    out.target = txout_to_tagged_key(k, crypto::view_tag{});
    tx.vout.push_back(out);
    for (std::size_t i = 0; i < stakes.size(); ++i)
      if (!ds::sign_claim_input(tx, i, ctx, stakes[i].owner, stakes[i].secret))
        throw std::logic_error("claim does not sign");
    return tx;
  }

  table_dump dump() {
    table_dump out;
    std::thread([&] {
      MDB_txn* txn;
      check_rc(mdb_txn_begin(base.db.m_environment, nullptr, MDB_RDONLY, &txn), "begin");
      MDB_dbi main;
      check_rc(mdb_dbi_open(txn, nullptr, 0, &main), "main");
      std::vector<std::string> names;
      MDB_cursor* cur;
      check_rc(mdb_cursor_open(txn, main, &cur), "cursor");
      MDB_val k, v;
      for (MDB_cursor_op op = MDB_FIRST; mdb_cursor_get(cur, &k, &v, op) == 0; op = MDB_NEXT)
        names.emplace_back(static_cast<const char*>(k.mv_data), k.mv_size);
      mdb_cursor_close(cur);
      for (const std::string& name : names) {
        MDB_dbi dbi;
        check_rc(mdb_dbi_open(txn, name.c_str(), 0, &dbi), name.c_str());
        read_rows(txn, dbi, out[name]);
      }
      mdb_txn_abort(txn);
    }).join();
    return out;
  }

  drav_chain::Chain base;
};

}  // namespace native_chain
