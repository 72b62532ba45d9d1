// The bodies of the ZMQ methods: every request and response written, its
// keys checked against the method's table and read back to the same text,
// then the edge cases of single methods.
#include "rpc/daemon_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "cryptonote_basic/tx_samples.h"
#include "rpc/json_test_util.h"

namespace {
using namespace cryptonote::rpc;
namespace json = cryptonote::json;
using jsontest::parsed;

template <typename M>
std::string body(const M& message) {
  tesso::byte_stream out;
  json::writer w{out};
  message.toJson(w);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// The message of the JSON_ERROR that reading `text` into a fresh M throws, or "".
template <typename M>
std::string read_error(const std::string& text) {
  parsed p{text};
  M m;
  try {
    m.fromJson(p.doc);
  } catch (const json::JSON_ERROR& e) {
    return e.what();
  }
  return "";
}

template <typename M>
M read_body(const std::string& text) {
  parsed p{text};
  M m;
  m.fromJson(p.doc);
  return m;
}

// Non-default values for every member type the bodies use.
struct filler {
  unsigned next = 1;
  samples::maker make{7};

  template <typename T>
  void fill(T& v) {
    const unsigned n = next++;
    if constexpr (std::is_same<T, bool>::value) {
      v = true;
    } else if constexpr (std::is_integral<T>::value) {
      v = static_cast<T>(n % 100 + 1);
    } else if constexpr (std::is_same<T, std::string>::value) {
      v = "s" + std::to_string(n) + " \"q\"";
    } else if constexpr (json::is_to_hex<T>::value) {
      std::memset(static_cast<void*>(&v), static_cast<int>(n % 250 + 1), sizeof(v));
    } else if constexpr (sfinae::is_vector_like<T>::value || sfinae::is_map_like<T>::value) {
      for (int i = 0; i < 2; ++i) {
        if constexpr (sfinae::is_map_like<T>::value) {
          typename T::key_type key;
          typename T::mapped_type value{};
          fill(key);
          fill(value);
          v.emplace(key, value);
        } else {
          v.emplace_back();
          fill(v.back());
        }
      }
    } else if constexpr (std::is_same<T, cryptonote::transaction>::value) {
      v = make.v1(1, 2);
    } else if constexpr (std::is_same<T, block_with_transactions>::value) {
      v.block = make.block(1);
      v.transactions.push_back(make.v1(1, 2));
    } else if constexpr (std::is_same<T, cryptonote::rpc::peer>::value) {
      v.id = n;
      v.port = 18080;
      v.last_seen = n * 1000;
    } else if constexpr (std::is_same<T, hard_fork_info>::value) {
      v.version = 16;
      v.enabled = true;
      v.earliest_height = n;
    } else if constexpr (std::is_same<T, output_amount_count>::value) {
      v.amount = n;
      v.recent_count = n + 1;
    } else if constexpr (std::is_same<T, output_amount_and_index>::value) {
      v.amount = n;
      v.index = n + 2;
    } else if constexpr (std::is_same<T, output_key_mask_unlocked>::value) {
      fill(v.key);
      fill(v.mask);
      v.unlocked = true;
    } else if constexpr (std::is_same<T, output_distribution>::value) {
      v.amount = n;
      v.data.distribution = {n, n + 1};
      v.data.start_height = 3;
      v.data.base = 4;
    } else if constexpr (std::is_same<T, BlockHeaderResponse>::value) {
      v.height = n;
      fill(v.hash);
      v.difficulty = n * 10;
      v.wide_difficulty = v.difficulty;
    } else if constexpr (std::is_same<T, DaemonInfo>::value) {
      v.height = n;
      v.nettype = "mainnet";
      v.difficulty = n;
      v.wide_difficulty = n;
      v.cumulative_difficulty = n * 2;
      v.wide_cumulative_difficulty = n * 2;
      fill(v.top_block_hash);
    } else if constexpr (std::is_same<T, transaction_info>::value) {
      v.transaction = make.v1(1, 2);
      v.in_pool = true;
      v.height = n;
    } else if constexpr (std::is_same<T, tx_in_pool>::value) {
      v.tx = make.v1(1, 2);
      fill(v.tx_hash);
      v.fee = n;
    } else {
      static_assert(sizeof(T) == 0, "no filler for this member type");
    }
  }
};

struct fill_fn {
  filler* self;
  template <typename T>
  void operator()(const char*, T& v) const {
    self->fill(v);
  }
};

// Filled, written with exactly the table's keys, read back into a fresh body
// and written again to the same text.
template <typename M>
void check_body(const char* what, const std::vector<std::string>& keys) {
  SCOPED_TRACE(what);
  M filled;
  filler f;
  M::each(fill_fn{&f}, filled);
  const std::string text = body(filled);

  std::vector<std::string> expected{"rpc_version"};
  expected.insert(expected.end(), keys.begin(), keys.end());
  EXPECT_EQ(expected, jsontest::top_keys(text)) << text;
  if (!keys.empty()) {
    EXPECT_NE(body(M{}), text) << "the filler left every member at its default";
  }

  // Compared as JSON values: a map's members may come back in another order.
  const M back = read_body<M>(text);
  const std::string again = body(back);
  parsed first{text}, second{again};
  EXPECT_TRUE(first.doc == second.doc) << text << "\n" << again;

  // Every listed key is required.
  for (const std::string& key : keys) {
    parsed p{text};
    p.doc.RemoveMember(key.c_str());
    M partial;
    try {
      partial.fromJson(p.doc);
      ADD_FAILURE() << "read without " << key;
    } catch (const json::MISSING_KEY& e) {
      EXPECT_EQ("Key \"" + key + "\" missing from object.", e.what());
    }
  }
}

#define CHECK_METHOD(cls, req_keys, res_keys)                                    \
  check_body<cls::Request>(#cls "::Request", std::vector<std::string> req_keys); \
  check_body<cls::Response>(#cls "::Response", std::vector<std::string> res_keys)

TEST(ZmqMessages, every_body_writes_its_keys_and_reads_back) {
  CHECK_METHOD(GetHeight, ({}), ({"height"}));
  CHECK_METHOD(GetBlocksFast, ({"block_ids", "start_height", "prune"}),
               ({"blocks", "start_height", "current_height", "output_indices"}));
  CHECK_METHOD(GetHashesFast, ({"known_hashes", "start_height"}), ({"hashes", "start_height", "current_height"}));
  CHECK_METHOD(GetTransactions, ({"tx_hashes"}), ({"txs", "missed_hashes"}));
  CHECK_METHOD(KeyImagesSpent, ({"key_images"}), ({"spent_status"}));
  CHECK_METHOD(GetTxGlobalOutputIndices, ({"tx_hash"}), ({"output_indices"}));
  CHECK_METHOD(SendRawTx, ({"tx", "relay"}), ({"relayed"}));
  CHECK_METHOD(SendRawTxHex, ({"tx_as_hex", "relay"}), ({"relayed"}));
  CHECK_METHOD(GetBlockHash, ({"height"}), ({"hash"}));
  CHECK_METHOD(GetLastBlockHeader, ({}), ({"header"}));
  CHECK_METHOD(GetBlockHeaderByHash, ({"hash"}), ({"header"}));
  CHECK_METHOD(GetBlockHeaderByHeight, ({"height"}), ({"header"}));
  CHECK_METHOD(GetBlockHeadersByHeight, ({"heights"}), ({"headers"}));
  CHECK_METHOD(GetOutputHistogram, ({"amounts", "min_count", "max_count", "unlocked", "recent_cutoff"}),
               ({"histogram"}));
  CHECK_METHOD(GetOutputKeys, ({"outputs"}), ({"keys"}));
  CHECK_METHOD(GetOutputDistribution, ({"amounts", "from_height", "to_height", "cumulative"}),
               ({"status", "distributions"}));
  CHECK_METHOD(StartMining, ({"miner_address", "threads_count", "do_background_mining", "ignore_battery"}), ({}));
  CHECK_METHOD(StopMining, ({}), ({}));
  CHECK_METHOD(MiningStatus, ({}), ({"active", "speed", "threads_count", "address", "is_background_mining_enabled"}));
  CHECK_METHOD(GetInfo, ({}), ({"info"}));
  CHECK_METHOD(SaveBC, ({}), ({}));
  CHECK_METHOD(GetPeerList, ({}), ({"white_list", "gray_list"}));
  CHECK_METHOD(GetTransactionPool, ({}), ({"transactions", "key_images"}));
  CHECK_METHOD(SetLogLevel, ({"level"}), ({}));
  CHECK_METHOD(HardForkInfo, ({"version"}), ({"info"}));
  CHECK_METHOD(GetRPCVersion, ({}), ({"version"}));
  CHECK_METHOD(GetFeeEstimate, ({"num_grace_blocks"}),
               ({"fees", "estimated_base_fee", "fee_mask", "size_scale", "hard_fork_version"}));
}

TEST(ZmqMessages, method_names) {
  const std::vector<std::string> names = {GetBlockHash::name,
                                          GetBlockHeaderByHash::name,
                                          GetBlockHeaderByHeight::name,
                                          GetBlockHeadersByHeight::name,
                                          GetBlocksFast::name,
                                          GetFeeEstimate::name,
                                          GetHashesFast::name,
                                          GetHeight::name,
                                          GetInfo::name,
                                          GetLastBlockHeader::name,
                                          GetOutputDistribution::name,
                                          GetOutputHistogram::name,
                                          GetOutputKeys::name,
                                          GetPeerList::name,
                                          GetRPCVersion::name,
                                          GetTransactionPool::name,
                                          GetTransactions::name,
                                          GetTxGlobalOutputIndices::name,
                                          HardForkInfo::name,
                                          KeyImagesSpent::name,
                                          MiningStatus::name,
                                          SaveBC::name,
                                          SendRawTx::name,
                                          SendRawTxHex::name,
                                          SetLogLevel::name,
                                          StartMining::name,
                                          StopMining::name};
  EXPECT_EQ((std::vector<std::string>{"get_block_hash",
                                      "get_block_header_by_hash",
                                      "get_block_header_by_height",
                                      "get_block_headers_by_height",
                                      "get_blocks_fast",
                                      "get_dynamic_fee_estimate",
                                      "get_hashes_fast",
                                      "get_height",
                                      "get_info",
                                      "get_last_block_header",
                                      "get_output_distribution",
                                      "get_output_histogram",
                                      "get_output_keys",
                                      "get_peer_list",
                                      "get_rpc_version",
                                      "get_transaction_pool",
                                      "get_transactions",
                                      "get_tx_global_output_indices",
                                      "hard_fork_info",
                                      "key_images_spent",
                                      "mining_status",
                                      "save_bc",
                                      "send_raw_tx",
                                      "send_raw_tx_hex",
                                      "set_log_level",
                                      "start_mining",
                                      "stop_mining"}),
            names);
}

TEST(ZmqMessages, reading_refuses_bad_shapes) {
  const std::string h = jsontest::H;
  const struct {
    std::string what;
    std::string error;
    std::string actual;
  } cases[] = {
      {"params not an object", jsontest::wrong_type("json object"), read_error<GetBlockHash::Request>("[5]")},
      {"prune missing", "Key \"prune\" missing from object.",
       read_error<GetBlocksFast::Request>("{\"block_ids\":[],\"start_height\":1}")},
      {"block_ids an object", jsontest::wrong_type("json array"),
       read_error<GetBlocksFast::Request>("{\"block_ids\":{},\"start_height\":1,\"prune\":true}")},
      {"first missing key in table order", "Key \"miner_address\" missing from object.",
       read_error<StartMining::Request>("{}")},
      {"ignore_battery missing", "Key \"ignore_battery\" missing from object.",
       read_error<StartMining::Request>(
           "{\"miner_address\":\"a\",\"threads_count\":1,\"do_background_mining\":false}")},
      {"hash of 63 digits", jsontest::bad_input,
       read_error<GetBlockHash::Response>("{\"hash\":\"" + h.substr(1) + "\"}")},
      {"hash of 65 digits", jsontest::bad_input, read_error<GetBlockHash::Response>("{\"hash\":\"" + h + "0\"}")},
      {"hash not hex", jsontest::bad_input, read_error<GetBlockHash::Response>("{\"hash\":\"" + h.substr(1) + "g\"}")},
      {"level 128", jsontest::wrong_type("numeric overflow"), read_error<SetLogLevel::Request>("{\"level\":128}")},
      {"level -129", jsontest::wrong_type("numeric underflow"), read_error<SetLogLevel::Request>("{\"level\":-129}")},
      {"level 200", jsontest::wrong_type("numeric overflow"), read_error<SetLogLevel::Request>("{\"level\":200}")},
      {"version 256", jsontest::wrong_type("numeric overflow"), read_error<HardForkInfo::Request>("{\"version\":256}")},
      {"version -1", jsontest::wrong_type("unsigned integer"), read_error<HardForkInfo::Request>("{\"version\":-1}")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.actual) << c.what;

  const std::string type_error = read_error<StartMining::Request>(
      "{\"miner_address\":\"a\",\"threads_count\":\"1\",\"do_background_mining\":false,\"ignore_battery\":false}");
  EXPECT_EQ(0u, type_error.find("Json value has incorrect type")) << type_error;
}

TEST(ZmqMessages, reading_accepts_what_the_tables_allow) {
  EXPECT_EQ(-1, read_body<SetLogLevel::Request>("{\"level\":-1}").level);
  EXPECT_EQ(-128, read_body<SetLogLevel::Request>("{\"level\":-128}").level);
  EXPECT_EQ(127, read_body<SetLogLevel::Request>("{\"level\":127}").level);
  HardForkInfo::Request top;
  top.version = 255;
  EXPECT_EQ("{\"rpc_version\":131072,\"version\":255}", body(top));
  EXPECT_EQ(255, read_body<HardForkInfo::Request>("{\"version\":255}").version);

  // Bodies without members read nothing, whatever "params" holds.
  for (const char* params : {"5", "[]", "{}", "null", "\"x\""}) {
    EXPECT_EQ("", read_error<StopMining::Request>(params)) << params;
    EXPECT_EQ("", read_error<SaveBC::Request>(params)) << params;
    EXPECT_EQ("", read_error<GetHeight::Request>(params)) << params;
  }
  EXPECT_TRUE(
      read_body<GetBlocksFast::Request>("{\"block_ids\":[],\"start_height\":1,\"prune\":true}").block_ids.empty());
  EXPECT_EQ(5u, read_body<GetBlockHash::Request>("{\"height\":5,\"unlisted\":[1]}").height);
  EXPECT_EQ("zz not hex", read_body<SendRawTxHex::Request>("{\"tx_as_hex\":\"zz not hex\",\"relay\":true}").tx_as_hex);

  // Lists keep the array's order.
  const auto known = read_body<GetHashesFast::Request>("{\"known_hashes\":[\"" + jsontest::H + "\",\"" +
                                                       std::string(64, '0') + "\"],\"start_height\":0}")
                         .known_hashes;
  ASSERT_EQ(2u, known.size());
  EXPECT_EQ(jsontest::hash_of(jsontest::H), known.front());
  EXPECT_EQ(crypto::hash{}, known.back());
}

TEST(ZmqMessages, written_forms) {
  GetBlocksFast::Response blocks;
  blocks.output_indices = {{{1}}, {{2, 3}, {4}}};
  EXPECT_EQ(
      "{\"rpc_version\":131072,\"blocks\":[],\"start_height\":0,\"current_height\":0,"
      "\"output_indices\":[[[1]],[[2,3],[4]]]}",
      body(blocks));

  GetTransactions::Response none;
  EXPECT_EQ("{\"rpc_version\":131072,\"txs\":{},\"missed_hashes\":[]}", body(none));
  GetTransactions::Response two;
  two.txs[jsontest::hash_of(jsontest::H)] = {};
  two.txs[crypto::hash{}] = {};
  const auto objects = rpctest::json_object_keys(body(two));
  const std::vector<std::string>& txs_keys = objects[objects.size() - 2];  // closes just before the body
  ASSERT_EQ(2u, txs_keys.size());
  EXPECT_EQ((std::set<std::string>{jsontest::H, std::string(64, '0')}),
            (std::set<std::string>{txs_keys.begin(), txs_keys.end()}));

  GetOutputDistribution::Response dist;
  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"rpc_version\":131072,\"status\":\"OK\",\"distributions\":[]}}",
            [&] {
              const tesso::byte_slice s = FullMessage::getResponse(dist, rapidjson::Value{1});
              return std::string(reinterpret_cast<const char*>(s.data()), s.size());
            }());
  EXPECT_EQ("Retry", read_body<GetOutputDistribution::Response>("{\"status\":\"Retry\",\"distributions\":[]}").status);

  GetFeeEstimate::Response before_v8;
  before_v8.estimated_base_fee = 20000;
  before_v8.fee_mask = 1;
  before_v8.size_scale = 1024;
  before_v8.hard_fork_version = 7;
  EXPECT_EQ(
      "{\"rpc_version\":131072,\"fees\":[],\"estimated_base_fee\":20000,\"fee_mask\":1,\"size_scale\":1024,"
      "\"hard_fork_version\":7}",
      body(before_v8));

  EXPECT_EQ(
      "{\"rpc_version\":131072,\"active\":false,\"speed\":0,\"threads_count\":0,\"address\":\"\","
      "\"is_background_mining_enabled\":false}",
      body(MiningStatus::Response{}));

  GetTransactionPool::Response pool;
  EXPECT_EQ("{\"rpc_version\":131072,\"transactions\":[],\"key_images\":{}}", body(pool));
  crypto::key_image image;
  std::memset(&image, 0xab, sizeof(image));
  pool.key_images[image] = {jsontest::hash_of(jsontest::H), crypto::hash{}};
  std::string image_hex;
  for (int i = 0; i < 32; ++i) image_hex += "ab";
  const std::string with_image = body(pool);
  EXPECT_EQ("{\"rpc_version\":131072,\"transactions\":[],\"key_images\":{\"" + image_hex + "\":[\"" + jsontest::H +
                "\",\"" + std::string(64, '0') + "\"]}}",
            with_image);
  const auto back = read_body<GetTransactionPool::Response>(with_image).key_images;
  EXPECT_EQ(pool.key_images, back);
}

}  // namespace
