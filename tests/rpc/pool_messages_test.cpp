// Pool listings, ids as text and as raw blobs, statistics, the fee backlog
// and flushing.

#include <gtest/gtest.h>

#include <algorithm>

#include "every_message.h"
#include "rpc/core_rpc_server_commands_defs_pool.h"
#include "rpc_test_util.h"

using namespace cryptonote;
using tesso::misc_utils::struct_init;
using tesso::serialization::load_t_from_json;
namespace kv = tesso::serialization;
using Keys = std::vector<std::string>;

using PoolMessages = ::testing::Types<
    tx_info, spent_key_image_info, txpool_histo, txpool_stats, COMMAND_RPC_GET_TRANSACTION_POOL::request_t,
    COMMAND_RPC_GET_TRANSACTION_POOL::response_t, COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::request_t,
    COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::response_t, COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::request_t,
    COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response_t, COMMAND_RPC_GET_TRANSACTION_POOL_STATS::request_t,
    COMMAND_RPC_GET_TRANSACTION_POOL_STATS::response_t, COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::request_t,
    COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t, COMMAND_RPC_FLUSH_TRANSACTION_POOL::request_t,
    COMMAND_RPC_FLUSH_TRANSACTION_POOL::response_t>;
// Only the types in PoolMessages are run through EveryMessage here, so a new pool message has to
// be listed there too.
INSTANTIATE_TYPED_TEST_SUITE_P(Pool, EveryMessage, PoolMessages);

namespace {
// Shifting instead of copying memory gives the least significant byte first on any host. 1000 is
// 0x03e8, so it becomes 0xe8, 0x03 and six zero bytes.
std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}
}  // namespace

class PoolMessagesTest : public rpctest::RpcLogTest {};

TEST_F(PoolMessagesTest, EmptyPool) {
  // The keys left when a listing is empty. The list itself has no key, so a client has to read its
  // absence as an empty pool.
  const Keys base = {"credits", "status", "top_hash", "untrusted"};
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(struct_init<COMMAND_RPC_GET_TRANSACTION_POOL::response_t>())), base);
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(struct_init<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::response_t>())),
            base);
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(struct_init<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response_t>())),
            base);
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(struct_init<COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t>())),
            base);
  // The statistics object is written in full even when every counter is zero. Only its "histo"
  // list is missing; in alphabetical order it would stand between "fee_total" and "histo_98pc".
  const std::string stats = rpctest::to_json(struct_init<COMMAND_RPC_GET_TRANSACTION_POOL_STATS::response_t>());
  EXPECT_NE(stats.find(R"("pool_stats":{"bytes_max":0,"bytes_med":0,"bytes_min":0,"bytes_total":0,"fee_total":0,)"
                       R"("histo_98pc":0,"num_10m":0,"num_double_spends":0,"num_failing":0,"num_not_relayed":0,)"
                       R"("oldest":0,"txs_total":0})"),
            std::string::npos)
      << stats;
  // The flush request has no base fields; the reply only the base.
  EXPECT_EQ(rpctest::to_json(struct_init<COMMAND_RPC_FLUSH_TRANSACTION_POOL::request_t>()), "{}");
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(struct_init<COMMAND_RPC_FLUSH_TRANSACTION_POOL::response_t>())),
            (Keys{"status", "untrusted"}));
}

TEST_F(PoolMessagesTest, OptionalWeightAndEmptyLists) {
  struct_init<tx_info> tx;
  Keys keys = rpctest::top_keys(rpctest::to_json(tx));
  // A weight of zero is not written, and the other 15 fields are, whatever their value.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "weight"), 0);
  EXPECT_EQ(keys.size(), 15u);
  tx.weight = 1500;
  struct_init<tx_info> back;
  ASSERT_TRUE(load_t_from_json(back, rpctest::to_json(tx)));
  EXPECT_EQ(back.weight, 1500u);
  // back holds 1500 at this point, so the 0 afterwards shows that the missing key resets the
  // weight.
  ASSERT_TRUE(load_t_from_json(back, "{}"));
  EXPECT_EQ(back.weight, 0u);

  struct_init<spent_key_image_info> ki;
  ki.id_hash = "ab";
  EXPECT_EQ(rpctest::to_json(ki), R"({"id_hash":"ab"})");
}

TEST_F(PoolMessagesTest, BacklogRecordsAreRawTwentyFourBytes) {
  struct_init<COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t> r;
  kv::portable_storage ps;
  // Two records of three 8-byte numbers each, in the order weight, fee, time in pool, with nothing
  // between them: 48 bytes. The first fee has eight different bytes, so a wrong byte order or
  // offset cannot go unnoticed.
  ps.set_value("backlog", le64(1000) + le64(0x0102030405060708) + le64(30) + le64(2000) + le64(5) + le64(0), nullptr);
  ASSERT_TRUE(r.load(ps));
  ASSERT_EQ(r.backlog.size(), 2u);
  EXPECT_EQ(r.backlog[0].weight, 1000u);
  EXPECT_EQ(r.backlog[0].fee, 0x0102030405060708u);
  EXPECT_EQ(r.backlog[0].time_in_pool, 30u);
  EXPECT_EQ(r.backlog[1].fee, 5u);
  // Written back the same way, and through JSON.
  kv::portable_storage out;
  r.store(out);
  std::string blob;
  ASSERT_TRUE(out.get_value("backlog", blob, nullptr));
  EXPECT_EQ(blob.size(), 48u);
  // The first record's fee starts at offset 8, after the 8 bytes of its weight.
  EXPECT_EQ(blob.substr(8, 8), le64(0x0102030405060708));
  struct_init<COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t> via_json;
  ASSERT_TRUE(load_t_from_json(via_json, rpctest::to_json(r)));
  EXPECT_TRUE(rpctest::same_map<COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t>(via_json, r));
  EXPECT_TRUE(errors().empty());

  // 25 bytes are one whole record and one byte over. r still holds the two records from before, so
  // the empty backlog below means that the old ones are cleared and the whole record is not used
  // either. "status" still loads.
  ps.set_value("backlog", std::string(25, '\1'), nullptr);
  ps.set_value("status", std::string("OK"), nullptr);
  ASSERT_TRUE(r.load(ps));
  EXPECT_TRUE(r.backlog.empty());
  EXPECT_EQ(r.status, "OK");
  // The type in the message is the mangled name of cryptonote::tx_backlog_entry, so renaming the
  // struct or its namespace changes this text, and so does changing the record size of 24.
  EXPECT_EQ(errors(), (Keys{"serialization|size in blob 25 not have not zero modulo for sizeof(value_type) = 24, "
                            "type N10cryptonote16tx_backlog_entryE"}));

  // Waiting time: never a wrapped value when the receive time is later.
  EXPECT_EQ(tx_backlog_time_in_pool(1000, 1600), 600u);
  // The receive time comes first. Here it lies 600 after the current time, and a bare unsigned
  // 1000 - 1600 would wrap to a huge wait, so the result is held at 0.
  EXPECT_EQ(tx_backlog_time_in_pool(1600, 1000), 0u);
}

TEST_F(PoolMessagesTest, RawIdsSurviveTheJsonWriterAndReader) {
  struct_init<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response_t> r;
  r.tx_hashes.resize(8);  // 256 bytes: every byte value once
  // i / 32 picks the id and i % 32 the byte in it, so i = 33 lands in id 1, byte 1. The run takes
  // in the zero byte, quotes, control characters and everything from 0x80 up, which are the bytes
  // a JSON string can easily damage.
  for (int i = 0; i < 256; ++i) r.tx_hashes[i / 32].data[i % 32] = static_cast<char>(i);
  std::string json;
  ASSERT_TRUE(kv::store_t_to_json(r, json, 0, true));
  struct_init<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response_t> back;
  ASSERT_TRUE(load_t_from_json(back, json));
  EXPECT_EQ(back.tx_hashes, r.tx_hashes);

  // 64 bytes: two ids in order.
  r.tx_hashes.resize(2);
  // back still holds eight ids, so a size of 2 means that the list is replaced. The second id
  // starts at byte 32 of the blob.
  ASSERT_TRUE(load_t_from_json(back, rpctest::to_json(r)));
  ASSERT_EQ(back.tx_hashes.size(), 2u);
  EXPECT_EQ(back.tx_hashes[1], r.tx_hashes[1]);
  // The request is an ordinary object: only "client" is read.
  struct_init<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::request_t> req;
  // The number under "tx_hashes" would not fit a list of ids, but the request never looks at that
  // key.
  ASSERT_TRUE(load_t_from_json(req, R"({"client": "me", "tx_hashes": 5})"));
  EXPECT_EQ(req.client, "me");
}

TEST_F(PoolMessagesTest, HistogramElementsStartFresh) {
  struct_init<COMMAND_RPC_GET_TRANSACTION_POOL_STATS::response_t> r;
  ASSERT_TRUE(
      load_t_from_json(r, R"({"pool_stats": {"txs_total": 3, "histo": [{"txs": 2, "bytes": 900}, {"txs": 1}]}})"));
  EXPECT_EQ(r.pool_stats.txs_total, 3u);
  ASSERT_EQ(r.pool_stats.histo.size(), 2u);
  EXPECT_EQ(r.pool_stats.histo[0].bytes, 900u);
  // The second element has no "bytes" key. Its 0 shows that the 900 of the first is not carried
  // along while the list is read.
  EXPECT_EQ(r.pool_stats.histo[1].bytes, 0u);
  // 32-bit counters refuse what does not fit.
  EXPECT_FALSE(load_t_from_json(r, R"({"pool_stats": {"txs_total": 4294967296}})"));
  // 4294967296 is 2^32, one more than the counter can hold. It is refused and not cut down to 0,
  // and the one failed load logs two lines.
  EXPECT_EQ(errors().size(), 2u);
}
