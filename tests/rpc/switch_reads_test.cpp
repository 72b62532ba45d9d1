// A chain change that commits between two reads of one answer: the top and
// its header, a block batch and its output indices, a height's check and its
// block, a block and its height's records, transactions and their heights,
// the chain and the pool. The answer is the one the chain gave before the
// change, over HTTP and ZMQ; get_info's answers stand for the chain after it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "blockchain_db_lmdb/switching_store.h"
#include "chain_rpc_fixture.h"
#include "cryptonote_core/tx_pool_fixture.h"
#include "rpc/daemon_handler_fixture.h"

namespace {

using zeld_test::switching_store;
using after = switching_store::after;

// As the node's writers do: the top moves only under the chain lock, and
// waits out another holder of it (here it gives up, as that holder is the
// reader waiting for this change). Whether it ran.
bool change_under_lock(const cryptonote::Blockchain& chain, const std::function<void()>& change) {
  auto& lock = chain.chain_lock();
  if (!lock.try_lock()) return false;
  change();
  lock.unlock();
  return true;
}

class HttpSwitchReads : public chain_rpc_test::ChainRpcTest {
 protected:
  using fast = cryptonote::COMMAND_RPC_GET_BLOCKS_FAST;

  zeld_test::test_store* make_store() override { return switching = new switching_store; }

  // Blocks with transactions below the top two, which the switch replaces.
  void build() {
    add_blocks(2);
    add_block({m.v1(1, 2), m.v1(1, 3)});
    add_blocks(2);
  }
  // The top two blocks and their transactions leave the store for two others.
  void replace_top_two() {
    store->pop_block();
    store->pop_block();
    add_blocks(2);
  }
  // A block takes the transaction out of the pool in the commit that stores it.
  void mine(const cryptonote::transaction& tx) {
    ASSERT_TRUE(store->batch_start());
    store->remove_txpool_tx(cryptonote::get_transaction_hash(tx));
    add_block({tx});
    store->batch_stop();
  }
  void locked_change(const std::function<void()>& change) {
    if (change_under_lock(node.get_blockchain(), change)) ++moved;
  }
  void expect_top(const rapidjson::Document& info) {
    ASSERT_TRUE(info.HasMember("result")) << (info.HasMember("error") ? info["error"]["message"].GetString() : "");
    EXPECT_STREQ(info["result"]["status"].GetString(), "OK");
    EXPECT_EQ(std::string(info["result"]["top_block_hash"].GetString()), hex(store->top_block_hash()));
    EXPECT_EQ(info["result"]["height"].GetUint64(), store->height());
  }

  switching_store* switching = nullptr;
  int moved = 0;
};

TEST_F(HttpSwitchReads, TopHeaderAndBlockBatchStandForTheChainTheyBeganOn) {
  build();
  start_both();
  const std::string old_top = hex(store->top_block_hash());

  const rapidjson::Document before = rpc(*normal, "get_last_block_header");
  ASSERT_TRUE(before.HasMember("result"));
  ASSERT_STREQ(before["result"]["status"].GetString(), "OK");
  switching->arm(after::top, [&] { replace_top_two(); });
  const rapidjson::Document during = rpc(*normal, "get_last_block_header");
  ASSERT_TRUE(during.HasMember("result")) << (during.HasMember("error") ? during["error"]["message"].GetString() : "");
  ASSERT_TRUE(switching->landed());
  EXPECT_TRUE(during["result"] == before["result"]);
  EXPECT_EQ(std::string(during["result"]["block_header"]["hash"].GetString()), old_top);
  EXPECT_NE(hex(store->top_block_hash()), old_top);

  fast::request_t req{};
  req.block_ids = {store->get_block_hash_from_height(0)};
  for (cryptonote::core_rpc_server* s : {normal, restricted}) {
    fast::response_t quiet{}, switched{};
    ASSERT_TRUE(bin<fast>(*s, "/get_blocks.bin", req, quiet));
    ASSERT_EQ(quiet.status, "OK");
    switching->arm(after::block_batch, [&] { replace_top_two(); });
    ASSERT_TRUE(bin<fast>(*s, "/get_blocks.bin", req, switched));
    ASSERT_TRUE(switching->landed());
    ASSERT_EQ(switched.status, "OK");
    ASSERT_EQ(switched.blocks.size(), quiet.blocks.size());
    for (std::size_t b = 0; b < quiet.blocks.size(); ++b) {
      EXPECT_EQ(switched.blocks[b].block, quiet.blocks[b].block) << b;
      ASSERT_EQ(switched.output_indices[b].indices.size(), quiet.output_indices[b].indices.size()) << b;
      for (std::size_t t = 0; t < quiet.output_indices[b].indices.size(); ++t)
        EXPECT_EQ(switched.output_indices[b].indices[t].indices, quiet.output_indices[b].indices[t].indices) << b;
    }
    EXPECT_NE(cryptonote::block_to_blob(store->get_top_block()), quiet.blocks.back().block);
  }
}

// A wallet whose top the chain comes back to between the batch's look at the
// top and its snapshot is up to date in that snapshot, and answered so, as
// in the state the snapshot holds.
TEST_F(HttpSwitchReads, AnUpToDateWalletIsToldSoInTheBatchsSnapshot) {
  build();
  start_both();
  fast::request_t req{};
  req.requested_info = 0;
  req.block_ids = {store->get_block_hash_from_height(store->height() - 2), store->get_block_hash_from_height(0)};
  for (cryptonote::core_rpc_server* s : {normal, restricted}) {
    fast::response_t quiet{}, during{};
    // The first look at the top finds it one above the wallet's; the pop comes right after.
    switching->arm(after::top, [&] { locked_change([&] { store->pop_block(); }); });
    ASSERT_TRUE(bin<fast>(*s, "/get_blocks.bin", req, during));
    ASSERT_TRUE(switching->landed());
    ASSERT_TRUE(bin<fast>(*s, "/get_blocks.bin", req, quiet));
    ASSERT_EQ(quiet.status, "OK");
    EXPECT_TRUE(quiet.blocks.empty());
    EXPECT_EQ(during.status, quiet.status);
    EXPECT_EQ(during.start_height, quiet.start_height);
    EXPECT_EQ(during.current_height, quiet.current_height);
    EXPECT_EQ(during.blocks.size(), quiet.blocks.size());
    add_block();
  }
}

TEST_F(HttpSwitchReads, EachLookupReadsItsCheckAndItsAnswerInOneSnapshot) {
  build();
  start_both();
  const auto pop_two = [&] {
    store->pop_block();
    store->pop_block();
  };
  const std::string top = std::to_string(store->height() - 1);
  const auto top_hash = [&] { return "{\"hash\":\"" + hex(store->top_block_hash()) + "\"}"; };
  const struct {
    const char* method;
    std::function<std::string()> params;
    after read;
  } cases[] = {
      {"on_getblockhash", [&] { return "[" + top + "]"; }, after::height},
      {"get_block_header_by_height", [&] { return "{\"height\":" + top + "}"; }, after::height},
      {"get_block", [&] { return "{\"height\":" + top + "}"; }, after::height},
      {"get_block_header_by_hash", top_hash, after::block},
      // a count the popped chain refuses
      {"get_coinbase_tx_sum", [&] { return "{\"height\":0,\"count\":" + std::to_string(store->height()) + "}"; },
       after::height},
  };
  for (const auto& c : cases) {
    const std::string params = c.params();
    const rapidjson::Document quiet = rpc(*normal, c.method, params);
    ASSERT_TRUE(quiet.HasMember("result")) << c.method;
    switching->arm(c.read, pop_two);
    const rapidjson::Document during = rpc(*normal, c.method, params);
    ASSERT_TRUE(switching->landed()) << c.method;
    EXPECT_TRUE(during.HasMember("result") && during["result"] == quiet["result"])
        << c.method << ": " << (during.HasMember("error") ? during["error"]["message"].GetString() : "");
    add_blocks(2);
  }
}

TEST_F(HttpSwitchReads, TransactionsAndTheirBlocksComeFromOneSnapshotOfChainAndPool) {
  build();
  const cryptonote::transaction older = m.v1(1, 2);
  add_block({older});
  const cryptonote::transaction top_tx = m.v1(1, 3);
  add_block({top_tx});
  const cryptonote::transaction pooled = m.v1(1, 4);
  pool_row(pooled, cryptonote::relay_method::fluff);
  start_both();
  const auto ids = [](std::initializer_list<const cryptonote::transaction*> txs) {
    std::string list;
    for (const cryptonote::transaction* tx : txs)
      list += std::string(list.empty() ? "" : ",") + "\"" + hex(cryptonote::get_transaction_hash(*tx)) + "\"";
    return "{\"txs_hashes\":[" + list + "],\"decode_as_json\":true}";
  };
  cryptonote::txpool_tx_meta_t pooled_meta{};
  ASSERT_TRUE(store->get_txpool_tx_meta(cryptonote::get_transaction_hash(pooled), pooled_meta));
  const struct {
    const char* what;
    std::string body;
    std::function<void()> change, undo;
  } cases[] = {
      // found on the chain, then its block leaves it before its height is read
      {"a pop", ids({&top_tx, &older}), [&] { store->pop_block(); }, [&] { add_block({top_tx}); }},
      // missed on the chain, then mined before the pool is read
      {"a block of the pool's transaction", ids({&pooled, &older}), [&] { mine(pooled); },
       [&] {
         ASSERT_TRUE(store->batch_start());
         store->pop_block();
         store->add_txpool_tx(cryptonote::get_transaction_hash(pooled), cryptonote::tx_to_blob(pooled), pooled_meta);
         store->batch_stop();
       }},
  };
  for (const auto& c : cases) {
    for (cryptonote::core_rpc_server* s : {normal, restricted}) {
      const rapidjson::Document quiet = json(*s, "/get_transactions", c.body);
      ASSERT_STREQ(quiet["status"].GetString(), "OK") << c.what;
      ASSERT_EQ(quiet["txs"].Size(), 2u) << c.what;
      const std::string top_before = hex(store->top_block_hash());
      switching->arm(after::tx_blob, c.change);
      const rapidjson::Document during = json(*s, "/get_transactions", c.body);
      ASSERT_TRUE(switching->landed()) << c.what;
      EXPECT_TRUE(during.IsObject() && during == quiet) << c.what;
      EXPECT_NE(hex(store->top_block_hash()), top_before) << c.what;
      c.undo();
    }
  }
}

// A transaction that moves between the pool and the top block while one
// wallet batch reads both, moved as the node moves it: a block takes it from
// the pool, with the pool's record of additions and removals, or a pop hands
// it back, each in one commit under the pool's lock and the chain's. Landing
// after a pool row is read or after the top is, the move changes nothing in
// the answer, for the whole pool and for the changes since a time: the
// transaction is in the blocks or in the pool part, once.
TEST_F(HttpSwitchReads, BlocksAndPoolOfOneBatchComeFromOneSnapshot) {
  using cryptonote::relay_method;
  cryptonote::tx_memory_pool& pool = node.get_tx_pool();
  struct unpin {
    ~unpin() { platform::unpin_wall_clock(); }
  } unpin_at_end;
  zeld_test::pin_clock(zeld_test::pinned_start);
  build();
  // The records of additions and removals start here; two transactions stay
  // in the pool throughout, one added before the time asked for and one after.
  pool_row(m.v1(1, 4), relay_method::fluff);
  {
    const cryptonote::tx_memory_pool::guard hold(pool);
    pool.track_removed_tx(crypto::hash{{1}}, false);
  }
  zeld_test::pin_clock(zeld_test::pinned_start + 10);
  pool_row(m.v1(1, 5), relay_method::fluff);
  const cryptonote::transaction moving = m.v1(1, 6);
  const crypto::hash moving_id = cryptonote::get_transaction_hash(moving);
  const cryptonote::blobdata moving_blob = cryptonote::tx_to_blob(moving);
  pool_row(moving, relay_method::fluff);
  start_both();

  const std::function<void()> mine = [&] {
    ASSERT_TRUE(store->batch_start());
    cryptonote::transaction tx;
    cryptonote::blobdata blob;
    std::size_t weight = 0;
    std::uint64_t fee = 0;
    bool relayed = false, do_not_relay = false, double_spend_seen = false, pruned = false;
    EXPECT_TRUE(pool.take_tx(moving_id, tx, blob, weight, fee, relayed, do_not_relay, double_spend_seen, pruned));
    add_block({moving});
    store->batch_stop();
  };
  const std::function<void()> pop = [&] {
    ASSERT_TRUE(store->batch_start());
    store->pop_block();
    pool_row(moving, relay_method::fluff);
    store->batch_stop();
  };
  // From the store's thread: it gives up, and counts nothing, while the reader holds either lock.
  const auto beside_reader = [&](const std::function<void()>& move) {
    return [&, move] {
      auto& pool_lock = cryptonote::tx_memory_pool_test_access::lock(pool);
      if (!pool_lock.try_lock()) return;
      locked_change(move);
      pool_lock.unlock();
    };
  };
  const auto held = [&](const std::function<void()>& move) {
    const cryptonote::tx_memory_pool::guard pool_hold(pool);
    const cryptonote::Blockchain::guard chain_hold(node.get_blockchain());
    move();
  };
  const auto places = [&](const fast::response_t& res) {
    int n = 0;
    for (const auto& b : res.blocks)
      for (const auto& tx : b.txs) n += tx.blob == moving_blob;
    for (const auto& tx : res.added_pool_txs) n += tx.tx_hash == moving_id;
    for (const auto& id : res.remaining_added_pool_txids) n += id == moving_id;
    return n;
  };
  const auto bytes = [](fast::response_t res) {
    res.daemon_time = 0;
    tesso::byte_slice out;
    EXPECT_TRUE(tesso::serialization::store_t_to_binary(res, out));
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
  };

  fast::request_t req{};
  req.requested_info = 1;
  req.block_ids = {store->get_block_hash_from_height(0)};
  const struct {
    const char* what;
    std::function<void()> move, back;
  } moves[] = {{"a block takes it", mine, pop}, {"a pop hands it back", pop, mine}};
  for (const auto& mv : moves) {
    for (const after read : {after::pool_tx, after::top}) {
      for (const std::uint64_t since : {std::uint64_t{0}, std::uint64_t(zeld_test::pinned_start + 5)}) {
        for (cryptonote::core_rpc_server* s : {normal, restricted}) {
          const std::string where = std::string(mv.what) + (read == after::top ? " after the top" : " after a row") +
                                    (since ? ", changes since a time" : ", whole pool");
          req.pool_info_since = since;
          fast::response_t quiet{}, during{};
          ASSERT_TRUE(bin<fast>(*s, "/get_blocks.bin", req, quiet)) << where;
          ASSERT_EQ(quiet.status, "OK") << where;
          ASSERT_EQ(quiet.pool_info_extent, since ? 1u : 2u) << where;
          ASSERT_EQ(places(quiet), 1) << where;
          const int moved_before = moved;
          switching->arm(read, beside_reader(mv.move));
          ASSERT_TRUE(bin<fast>(*s, "/get_blocks.bin", req, during)) << where;
          ASSERT_TRUE(switching->landed()) << where;
          EXPECT_EQ(moved, moved_before + 1) << where << ": the reader held a lock through its reads";
          EXPECT_EQ(places(during), 1) << where;
          EXPECT_TRUE(bytes(during) == bytes(quiet)) << where;
          if (moved != moved_before) held(mv.back);
        }
      }
    }
    held(mv.move);  // the next moves start where this one ends
  }
}

TEST_F(HttpSwitchReads, InfoStandsForTheChainAfterTheTopMovedUnderIt) {
  build();
  start_both();
  // A pop between the tip and its records: read in the tip's snapshot, then again for the new tip.
  switching->arm(after::top, [&] { store->pop_block(); });
  const rapidjson::Document popped = rpc(*normal, "get_info");
  ASSERT_TRUE(switching->landed());
  expect_top(popped);

  // A top that moves at every reading: the last one holds the chain lock and
  // keeps the writer out. The commit first moves the store's stamp, so that
  // nothing kept answers.
  replace_top_two();
  switching->arm(
      after::top, [&] { locked_change([&] { replace_top_two(); }); }, 1000);
  const rapidjson::Document moving = rpc(*normal, "get_info");
  switching->disarm();
  EXPECT_GE(moved, 3);
  expect_top(moving);
}

// The pool's size stands for the tip it is answered with: a block that takes
// the pool's transaction after the tip was last read, and found standing,
// moves neither, on either server.
TEST_F(HttpSwitchReads, InfoCountsThePoolInTheTipsSnapshot) {
  build();
  const cryptonote::transaction pooled = m.v1(1, 4);
  pool_row(pooled, cryptonote::relay_method::fluff);
  start_both();
  for (cryptonote::core_rpc_server* s : {normal, restricted}) {
    // A new top first, so that nothing kept answers; then how often the call reads the top.
    add_block();
    int reads = 0;
    switching->arm(
        after::top, [&] { ++reads; }, 1000);
    const rapidjson::Document quiet = rpc(*s, "get_info");
    switching->disarm();
    ASSERT_TRUE(quiet.HasMember("result"));
    ASSERT_EQ(quiet["result"]["tx_pool_size"].GetUint64(), 1u);
    const int last = reads;
    add_block();
    const std::string top = hex(store->top_block_hash());
    reads = 0;
    switching->arm(
        after::top,
        [&] {
          if (++reads == last) mine(pooled);
        },
        last);
    const rapidjson::Document during = rpc(*s, "get_info");
    ASSERT_EQ(reads, last);
    ASSERT_NE(hex(store->top_block_hash()), top);
    ASSERT_TRUE(during.HasMember("result"));
    EXPECT_EQ(std::string(during["result"]["top_block_hash"].GetString()), top);
    EXPECT_EQ(during["result"]["tx_pool_size"].GetUint64(), 1u);
    // The transaction back in the pool for the next server.
    ASSERT_TRUE(store->batch_start());
    store->pop_block();
    pool_row(pooled, cryptonote::relay_method::fluff);
    store->batch_stop();
  }
}

// The adjusted time comes from the 60 timestamps below the tip it stands
// for, read in that tip's snapshot: a pop of the top two after the tip was
// read, and found standing, cannot take them from under it.
TEST_F(HttpSwitchReads, InfoReadsItsAdjustedTimeInTheTipsSnapshot) {
  add_blocks(64);
  start_both();
  expect_top(rpc(*normal, "get_info"));
  add_block();
  // Kept for the new top: the next difficulty reads nothing.
  (void)node.get_blockchain().get_difficulty_for_next_block();
  const std::uint64_t adjusted = node.get_blockchain().get_adjusted_time(store->height());
  const std::string top = hex(store->top_block_hash());
  // The top is read for the records, for the difficulty, and to see it stood: the pop comes after the last.
  int reads = 0;
  switching->arm(
      after::top,
      [&] {
        if (++reads != 3) return;
        store->pop_block();
        store->pop_block();
      },
      3);
  const rapidjson::Document info = rpc(*normal, "get_info");
  ASSERT_EQ(reads, 3);
  ASSERT_TRUE(info.HasMember("result")) << (info.HasMember("error") ? info["error"]["message"].GetString() : "");
  EXPECT_EQ(std::string(info["result"]["top_block_hash"].GetString()), top);
  EXPECT_EQ(info["result"]["adjusted_time"].GetUint64(), adjusted);
}

// The next difficulty and the mining algorithm stand for one top: no pop
// lands between their reads.
TEST_F(HttpSwitchReads, MiningStatusReadsItsDifficultyAndAlgorithmOfOneTop) {
  add_blocks(2);
  start_both();
  const rapidjson::Document quiet = json(*normal, "/mining_status");
  ASSERT_STREQ(quiet["status"].GetString(), "OK");
  ASSERT_STREQ(quiet["pow_algorithm"].GetString(), "RandomX");
  switching->arm(after::top, [&] { locked_change([&] { store->pop_block(); }); });
  const rapidjson::Document during = json(*normal, "/mining_status");
  ASSERT_TRUE(switching->landed());
  EXPECT_EQ(moved, 0) << "the top moved while the answer was read";
  EXPECT_TRUE(during == quiet);
}

TEST_F(HttpSwitchReads, KeyImagesOfTheChainAndThePoolComeFromOneSnapshot) {
  build();
  const cryptonote::transaction older = m.v1(1, 2);
  add_block({older});
  const cryptonote::transaction pooled = m.v1(1, 3);
  pool_row(pooled, cryptonote::relay_method::fluff);
  start_both();
  const auto image = [](const cryptonote::transaction& tx) {
    return hex(std::string(reinterpret_cast<const char*>(&boost::get<cryptonote::txin_to_key>(tx.vin[0]).k_image),
                           sizeof(crypto::key_image)));
  };
  const std::string body =
      R"({"key_images":[")" + image(pooled) + R"(",")" + image(older) + R"(",")" + std::string(64, '7') + R"("]})";
  for (cryptonote::core_rpc_server* s : {normal, restricted}) {
    const rapidjson::Document quiet = json(*s, "/is_key_image_spent", body);
    ASSERT_STREQ(quiet["status"].GetString(), "OK");
    ASSERT_EQ(quiet["spent_status"][0].GetUint(), 2u);
    // the pool's spender is mined between the chain's reads and the pool's
    switching->arm(after::key_image, [&] { mine(pooled); });
    const rapidjson::Document during = json(*s, "/is_key_image_spent", body);
    ASSERT_TRUE(switching->landed());
    EXPECT_TRUE(during.IsObject() && during == quiet);
    EXPECT_EQ(json(*s, "/is_key_image_spent", body)["spent_status"][0].GetUint(), 1u);
    store->pop_block();
    pool_row(pooled, cryptonote::relay_method::fluff);
  }
}

TEST_F(HttpSwitchReads, AlternativeChainsAndMinerDataStandForOneChain) {
  build();
  // An alternative block beside the top, on the block below it.
  cryptonote::block alt = store->get_top_block();
  alt.nonce += 1000;
  alt.invalidate_hashes();
  store->block_wtxn_start();
  store->add_alt_block(cryptonote::get_block_hash(alt),
                       cryptonote::alt_block_data_t{store->height() - 1, 1000, 2, 0, 2000},
                       cryptonote::block_to_blob(alt));
  store->block_wtxn_stop();
  start_both();
  const struct {
    const char* method;
    after read;
  } cases[] = {
      // the parent leaves the main chain after the alternative blocks are read
      {"get_alternate_chains", after::alt_blocks},
      // the top leaves it after it is read, before its records are
      {"get_miner_data", after::top},
  };
  for (const auto& c : cases) {
    const rapidjson::Document quiet = rpc(*normal, c.method);
    ASSERT_TRUE(quiet.HasMember("result")) << c.method;
    ASSERT_STREQ(quiet["result"]["status"].GetString(), "OK") << c.method;
    const int moved_before = moved;
    switching->arm(c.read, [&] {
      locked_change([&] {
        store->pop_block();
        store->pop_block();
      });
    });
    const rapidjson::Document during = rpc(*normal, c.method);
    ASSERT_TRUE(switching->landed()) << c.method;
    EXPECT_TRUE(during.HasMember("result") && during["result"] == quiet["result"]) << c.method;
    if (moved != moved_before) add_blocks(2);
  }
}

// The cumulative counts of every height from `from` on, as the store holds them now.
std::vector<std::uint64_t> stored_counts(const switching_store& store, std::uint64_t from = 0) {
  std::vector<std::uint64_t> heights;
  for (std::uint64_t h = from; h < store.height(); ++h) heights.push_back(h);
  return store.test_store::get_block_cumulative_rct_outputs(heights);
}

// The distribution (from `start` on) that `ask` answers stands for the chain
// it was counted on, also in the cache: `add` puts a new block on the top, so
// that the next answer counts it in place of the kept end, and right after it
// is counted `switch_top` replaces the top two with two that carry more
// outputs; the answer after that is the new chain's, not the kept one.
void expect_distribution_kept_under_its_top(switching_store& store,
                                            const std::function<std::vector<std::uint64_t>()>& ask,
                                            const std::uint64_t& start, const std::function<void()>& add,
                                            const std::function<void()>& switch_top) {
  ASSERT_EQ(ask(), stored_counts(store, start));
  add();
  const std::vector<std::uint64_t> before = stored_counts(store, start);
  store.arm(after::rct_counts, switch_top);
  EXPECT_EQ(ask(), before);
  ASSERT_TRUE(store.landed());
  ASSERT_NE(stored_counts(store, start), before);
  EXPECT_EQ(ask(), stored_counts(store, start));
}

TEST_F(HttpSwitchReads, ADistributionIsKeptUnderTheTopItWasCountedOn) {
  build();
  start_both();
  const std::string params = R"({"amounts":[0],"from_height":0,"to_height":0,"cumulative":true,"binary":false})";
  const auto distribution = [&] {
    const rapidjson::Document doc = rpc(*normal, "get_output_distribution", params);
    std::vector<std::uint64_t> counts;
    if (!doc.HasMember("result")) {
      ADD_FAILURE() << (doc.HasMember("error") ? doc["error"]["message"].GetString() : "no answer");
      return counts;
    }
    for (const auto& n : doc["result"]["distributions"][0]["distribution"].GetArray()) counts.push_back(n.GetUint64());
    return counts;
  };
  expect_distribution_kept_under_its_top(
      *switching, distribution, 0, [&] { add_block(); },
      [&] {
        store->pop_block();
        store->pop_block();
        add_block({m.rct(rct::RCTSigBulletproofPlus, 1, 3, 16)});
        add_block({m.rct(rct::RCTSigBulletproofPlus, 1, 3, 16)});
      });
}

class ZmqSwitchReads : public zeld_test::daemon_handler_fixture {
 protected:
  zeld_test::test_store* new_store() override { return switching = new switching_store; }

  void replace_top_two() {
    store->pop_block();
    store->pop_block();
    add_block();
    add_block();
  }
  void locked_change(const std::function<void()>& change) {
    if (change_under_lock(node->get_blockchain(), change)) ++moved;
  }
  void expect_top(const std::string& reply) {
    const rapidjson::Document doc = parse(reply);
    ASSERT_TRUE(doc.HasMember("result")) << reply;
    EXPECT_EQ(std::string(doc["result"]["info"]["top_block_hash"].GetString()),
              zeld_test::hex(store->top_block_hash()));
    EXPECT_EQ(doc["result"]["info"]["height"].GetUint64(), store->height());
  }

  switching_store* switching = nullptr;
  int moved = 0;
};

TEST_F(ZmqSwitchReads, TopHeaderAndBlockBatchStandForTheChainTheyBeganOn) {
  const cryptonote::block genesis = add_block();
  add_block({m.rct(rct::RCTSigBulletproofPlus, 1, 3, 16)});
  add_block();
  add_block();
  const struct {
    const char* method;
    std::string params;
    after read;
  } cases[] = {
      {"get_last_block_header", "null", after::top},
      {"get_blocks_fast",
       "{\"block_ids\":[\"" + zeld_test::hex(genesis.hash) + "\"],\"start_height\":0,\"prune\":false}",
       after::block_batch},
  };
  for (const auto& c : cases) {
    const std::string quiet = call(*open, c.method, c.params);
    ASSERT_EQ(quiet.find("\"error\""), std::string::npos) << quiet;
    const crypto::hash old_top = store->top_block_hash();
    switching->arm(c.read, [&] { replace_top_two(); });
    EXPECT_EQ(call(*open, c.method, c.params), quiet) << c.method;
    ASSERT_TRUE(switching->landed()) << c.method;
    EXPECT_NE(store->top_block_hash(), old_top) << c.method;
  }
}

TEST_F(ZmqSwitchReads, EachLookupReadsItsCheckAndItsAnswerInOneSnapshot) {
  for (int i = 0; i < 5; ++i) add_block();
  const auto pop_two = [&] {
    store->pop_block();
    store->pop_block();
  };
  const std::string top = std::to_string(store->height() - 1);
  const auto top_hash = [&] { return "{\"hash\":\"" + zeld_test::hex(store->top_block_hash()) + "\"}"; };
  const struct {
    const char* method;
    std::function<std::string()> params;
    after read;
  } cases[] = {
      {"get_block_hash", [&] { return "{\"height\":" + top + "}"; }, after::height},
      {"get_block_header_by_height", [&] { return "{\"height\":" + top + "}"; }, after::block_id},
      {"get_block_headers_by_height", [&] { return "{\"heights\":[" + top + "," + top + "]}"; }, after::block_id},
      {"get_block_header_by_hash", top_hash, after::block},
  };
  for (const auto& c : cases) {
    const std::string params = c.params();
    const std::string quiet = call(*open, c.method, params);
    ASSERT_EQ(quiet.find("\"error\""), std::string::npos) << c.method << ": " << quiet;
    switching->arm(c.read, pop_two);
    EXPECT_EQ(call(*open, c.method, params), quiet) << c.method;
    ASSERT_TRUE(switching->landed()) << c.method;
    add_block();
    add_block();
  }
}

TEST_F(ZmqSwitchReads, TransactionsAndTheirHeightsComeFromOneSnapshotOfChainAndPool) {
  add_block();
  const cryptonote::transaction older = m.v1(1, 2);
  add_block({older});
  const cryptonote::transaction top_tx = m.v1(1, 3);
  add_block({top_tx});
  const cryptonote::transaction pooled = m.v1(1, 4);
  const crypto::hash pooled_id = core_fixture::pool_row(pooled, cryptonote::relay_method::fluff);
  cryptonote::txpool_tx_meta_t pooled_meta{};
  ASSERT_TRUE(store->get_txpool_tx_meta(pooled_id, pooled_meta));
  const auto ids = [](std::initializer_list<const cryptonote::transaction*> txs) {
    std::string list;
    for (const cryptonote::transaction* tx : txs)
      list +=
          std::string(list.empty() ? "" : ",") + "\"" + zeld_test::hex(cryptonote::get_transaction_hash(*tx)) + "\"";
    return "{\"tx_hashes\":[" + list + "]}";
  };
  const struct {
    const char* what;
    std::string params;
    std::function<void()> change, undo;
  } cases[] = {
      {"a pop", ids({&top_tx, &older}), [&] { store->pop_block(); }, [&] { add_block({top_tx}); }},
      {"a block of the pool's transaction", ids({&pooled, &older}),
       [&] {
         ASSERT_TRUE(store->batch_start());
         store->remove_txpool_tx(pooled_id);
         add_block({pooled});
         store->batch_stop();
       },
       [&] {
         ASSERT_TRUE(store->batch_start());
         store->pop_block();
         store->add_txpool_tx(pooled_id, cryptonote::tx_to_blob(pooled), pooled_meta);
         store->batch_stop();
       }},
  };
  for (const auto& c : cases) {
    const std::string quiet = call(*open, "get_transactions", c.params);
    ASSERT_EQ(quiet.find("\"error\""), std::string::npos) << quiet;
    ASSERT_NE(quiet.find("\"missed_hashes\":[]"), std::string::npos) << quiet;
    const crypto::hash top_before = store->top_block_hash();
    switching->arm(after::tx_blob, c.change);
    EXPECT_EQ(call(*open, "get_transactions", c.params), quiet) << c.what;
    ASSERT_TRUE(switching->landed()) << c.what;
    EXPECT_NE(store->top_block_hash(), top_before) << c.what;
    c.undo();
  }
}

TEST_F(ZmqSwitchReads, InfoStandsForTheChainAfterTheTopMovedUnderIt) {
  for (int i = 0; i < 5; ++i) add_block();
  switching->arm(after::top, [&] { store->pop_block(); });
  const std::string popped = call(*open, "get_info");
  ASSERT_TRUE(switching->landed());
  expect_top(popped);

  // A pop after any height is read: the top's height and its id are one value wherever they are read.
  switching->arm(after::height, [&] { store->pop_block(); });
  const std::string after_height = call(*open, "get_info");
  switching->disarm();
  expect_top(after_height);

  switching->arm(
      after::top, [&] { locked_change([&] { replace_top_two(); }); }, 1000);
  const std::string moving = call(*open, "get_info");
  switching->disarm();
  EXPECT_GE(moved, 3);
  expect_top(moving);
}

// The pool's size stands for the tip it is answered with: a block that takes
// the pool's transaction after the tip was last read moves neither.
TEST_F(ZmqSwitchReads, InfoCountsThePoolInTheTipsSnapshot) {
  for (int i = 0; i < 3; ++i) add_block();
  const cryptonote::transaction pooled = m.v1(1, 4);
  const crypto::hash pooled_id = core_fixture::pool_row(pooled, cryptonote::relay_method::fluff);
  add_block();
  int reads = 0;
  switching->arm(
      after::top, [&] { ++reads; }, 1000);
  const rapidjson::Document quiet = parse(call(*open, "get_info"));
  switching->disarm();
  ASSERT_TRUE(quiet.HasMember("result"));
  ASSERT_EQ(quiet["result"]["info"]["tx_pool_size"].GetUint64(), 1u);
  const int last = reads;
  // A new top, read as the first call read its own.
  add_block();
  const std::string top = zeld_test::hex(store->top_block_hash());
  reads = 0;
  switching->arm(
      after::top,
      [&] {
        if (++reads != last) return;
        ASSERT_TRUE(store->batch_start());
        store->remove_txpool_tx(pooled_id);
        add_block({pooled});
        store->batch_stop();
      },
      last);
  const rapidjson::Document during = parse(call(*open, "get_info"));
  ASSERT_EQ(reads, last);
  ASSERT_NE(zeld_test::hex(store->top_block_hash()), top);
  ASSERT_TRUE(during.HasMember("result"));
  EXPECT_EQ(std::string(during["result"]["info"]["top_block_hash"].GetString()), top);
  EXPECT_EQ(during["result"]["info"]["tx_pool_size"].GetUint64(), 1u);
}

TEST_F(ZmqSwitchReads, KeyImagesOfTheChainAndThePoolComeFromOneSnapshot) {
  add_block();
  const cryptonote::transaction older = m.v1(1, 2);
  add_block({older});
  const cryptonote::transaction pooled = m.v1(1, 3);
  const crypto::hash pooled_id = core_fixture::pool_row(pooled, cryptonote::relay_method::fluff);
  const auto image = [](const cryptonote::transaction& tx) {
    const crypto::key_image& ki = boost::get<cryptonote::txin_to_key>(tx.vin[0]).k_image;
    return zeld_test::to_hex(&ki, sizeof ki);
  };
  const std::string params =
      R"({"key_images":[")" + image(pooled) + R"(",")" + image(older) + R"(",")" + std::string(64, '7') + R"("]})";
  const std::string quiet = call(*open, "key_images_spent", params);
  ASSERT_NE(quiet.find(R"("spent_status":[2,1,0])"), std::string::npos) << quiet;
  switching->arm(after::key_image, [&] {
    ASSERT_TRUE(store->batch_start());
    store->remove_txpool_tx(pooled_id);
    add_block({pooled});
    store->batch_stop();
  });
  EXPECT_EQ(call(*open, "key_images_spent", params), quiet);
  ASSERT_TRUE(switching->landed());
  EXPECT_NE(call(*open, "key_images_spent", params).find(R"("spent_status":[1,1,0])"), std::string::npos);
}

TEST_F(ZmqSwitchReads, OutputKeysStandForOneChain) {
  for (int i = 0; i < 4; ++i) add_block({m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16)});
  // the first output of the chain and the last, which is in the top block
  const std::string params = R"({"outputs":[{"amount":0,"index":0},{"amount":0,"index":)" +
                             std::to_string(store->get_num_outputs(0) - 1) + "}]}";
  const std::string quiet = call(*open, "get_output_keys", params);
  ASSERT_EQ(quiet.find("\"error\""), std::string::npos) << quiet;
  switching->arm(after::output, [&] { locked_change([&] { store->pop_block(); }); });
  EXPECT_EQ(call(*open, "get_output_keys", params), quiet);
  ASSERT_TRUE(switching->landed());
}

TEST_F(ZmqSwitchReads, ADistributionIsKeptUnderTheTopItWasCountedOn) {
  for (int i = 0; i < 5; ++i) add_block({m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16)});
  const std::string params = R"({"amounts":[0],"from_height":0,"to_height":0,"cumulative":true})";
  std::uint64_t start = 0;
  const auto distribution = [&] {
    const rapidjson::Document doc = parse(call(*open, "get_output_distribution", params));
    std::vector<std::uint64_t> counts;
    if (!doc.HasMember("result")) {
      ADD_FAILURE() << "no answer";
      return counts;
    }
    const rapidjson::Value& d = doc["result"]["distributions"][0];
    start = d["start_height"].GetUint64();
    for (const auto& n : d["distribution"].GetArray()) counts.push_back(n.GetUint64());
    return counts;
  };
  // on this network the counts start where ring outputs begin
  (void)distribution();
  expect_distribution_kept_under_its_top(
      *switching, distribution, start, [&] { add_block(); },
      [&] {
        store->pop_block();
        store->pop_block();
        add_block({m.rct(rct::RCTSigBulletproofPlus, 1, 3, 16)});
        add_block({m.rct(rct::RCTSigBulletproofPlus, 1, 3, 16)});
      });
}

}  // namespace
