/*
 * Turns the member lists that the message classes declare in `each` into JSON writers and readers.
 * The two functors are visitors: `each` hands one of them a key and a member at a time, in list
 * order, and the functor forwards both to the JSON mapping. ZMQ_MESSAGE_DEFINE produces the two
 * conversions of one body, and ZMQ_MESSAGE_NAME the method name of one message class. Bodies
 * declared with ZMQ_MESSAGE_EMPTY have inline conversions and need no entry in the lists. A new
 * body with members does need one, or its virtual functions stay undefined at link time.
 */
#include "rpc/daemon_messages.h"

#include "rpc/json_object.h"

namespace cryptonote {
namespace rpc {
namespace {
namespace json = cryptonote::json;

// Holds a reference to the writer, so it must not outlive the `doToJson` call that builds it.
struct write_fn {
  json::writer& dest;
  template <typename T>
  void operator()(const char* key, const T& value) const {
    // T is the member's declared type, so a type used in a member list needs a JSON mapping this
    // call accepts.
    json::write_member(dest, key, value);
  }
};

// Each key is required and read into a fresh value; the first failure ends the read.
struct read_fn {
  // Must be an object; `fromJson` checks that before it builds this visitor.
  const rapidjson::Value& val;
  template <typename T>
  void operator()(const char* key, T& field) const {
    // Members are filled one by one, so a failed read leaves the body half filled. In
    // GetBlocksFast::Request, a missing "start_height" ends the read with `block_ids` set and
    // `prune` untouched.
    json::read_member(val, key, field);
  }
};
}  // namespace

// The pointer is constant-initialised from a literal, so static initialisers elsewhere can read it
// whatever order they run in.
#define ZMQ_MESSAGE_NAME(cls, text) const char* const cls::name = text;

// `*this` is const in `doToJson` and not in `fromJson`, so V is deduced either way and one list
// serves both. `doToJson` writes bare keys, so the writer must already be inside an object.
// SendRawTxHex::Response is an alias of SendRawTx::Response; listing it as well would define the
// same functions twice.
#define ZMQ_MESSAGE_DEFINE(cls)                                                                          \
  void cls::doToJson(rapidjson::Writer<tesso::byte_stream>& dest) const { each(write_fn{dest}, *this); } \
  void cls::fromJson(const rapidjson::Value& val) {                                                      \
    if (!val.IsObject()) throw json::WRONG_TYPE("json object");                                          \
    each(read_fn{val}, *this);                                                                           \
  }

// The text does not follow from the class name: GetFeeEstimate is "get_dynamic_fee_estimate".
ZMQ_MESSAGE_NAME(GetHeight, "get_height")
ZMQ_MESSAGE_NAME(GetBlocksFast, "get_blocks_fast")
ZMQ_MESSAGE_NAME(GetHashesFast, "get_hashes_fast")
ZMQ_MESSAGE_NAME(GetTransactions, "get_transactions")
ZMQ_MESSAGE_NAME(KeyImagesSpent, "key_images_spent")
ZMQ_MESSAGE_NAME(GetTxGlobalOutputIndices, "get_tx_global_output_indices")
ZMQ_MESSAGE_NAME(SendRawTx, "send_raw_tx")
ZMQ_MESSAGE_NAME(SendRawTxHex, "send_raw_tx_hex")
ZMQ_MESSAGE_NAME(GetBlockHash, "get_block_hash")
ZMQ_MESSAGE_NAME(GetLastBlockHeader, "get_last_block_header")
ZMQ_MESSAGE_NAME(GetBlockHeaderByHash, "get_block_header_by_hash")
ZMQ_MESSAGE_NAME(GetBlockHeaderByHeight, "get_block_header_by_height")
ZMQ_MESSAGE_NAME(GetBlockHeadersByHeight, "get_block_headers_by_height")
ZMQ_MESSAGE_NAME(GetOutputHistogram, "get_output_histogram")
ZMQ_MESSAGE_NAME(GetOutputKeys, "get_output_keys")
ZMQ_MESSAGE_NAME(GetOutputDistribution, "get_output_distribution")
ZMQ_MESSAGE_NAME(StartMining, "start_mining")
ZMQ_MESSAGE_NAME(StopMining, "stop_mining")
ZMQ_MESSAGE_NAME(MiningStatus, "mining_status")
ZMQ_MESSAGE_NAME(GetInfo, "get_info")
ZMQ_MESSAGE_NAME(SaveBC, "save_bc")
ZMQ_MESSAGE_NAME(GetPeerList, "get_peer_list")
ZMQ_MESSAGE_NAME(GetTransactionPool, "get_transaction_pool")
ZMQ_MESSAGE_NAME(SetLogLevel, "set_log_level")
ZMQ_MESSAGE_NAME(HardForkInfo, "hard_fork_info")
ZMQ_MESSAGE_NAME(GetRPCVersion, "get_rpc_version")
ZMQ_MESSAGE_NAME(GetFeeEstimate, "get_dynamic_fee_estimate")

ZMQ_MESSAGE_DEFINE(GetHeight::Response)
ZMQ_MESSAGE_DEFINE(GetBlocksFast::Request)
ZMQ_MESSAGE_DEFINE(GetBlocksFast::Response)
ZMQ_MESSAGE_DEFINE(GetHashesFast::Request)
ZMQ_MESSAGE_DEFINE(GetHashesFast::Response)
ZMQ_MESSAGE_DEFINE(GetTransactions::Request)
ZMQ_MESSAGE_DEFINE(GetTransactions::Response)
ZMQ_MESSAGE_DEFINE(KeyImagesSpent::Request)
ZMQ_MESSAGE_DEFINE(KeyImagesSpent::Response)
ZMQ_MESSAGE_DEFINE(GetTxGlobalOutputIndices::Request)
ZMQ_MESSAGE_DEFINE(GetTxGlobalOutputIndices::Response)
ZMQ_MESSAGE_DEFINE(SendRawTx::Request)
ZMQ_MESSAGE_DEFINE(SendRawTx::Response)
ZMQ_MESSAGE_DEFINE(SendRawTxHex::Request)
ZMQ_MESSAGE_DEFINE(GetBlockHash::Request)
ZMQ_MESSAGE_DEFINE(GetBlockHash::Response)
ZMQ_MESSAGE_DEFINE(GetLastBlockHeader::Response)
ZMQ_MESSAGE_DEFINE(GetBlockHeaderByHash::Request)
ZMQ_MESSAGE_DEFINE(GetBlockHeaderByHash::Response)
ZMQ_MESSAGE_DEFINE(GetBlockHeaderByHeight::Request)
ZMQ_MESSAGE_DEFINE(GetBlockHeaderByHeight::Response)
ZMQ_MESSAGE_DEFINE(GetBlockHeadersByHeight::Request)
ZMQ_MESSAGE_DEFINE(GetBlockHeadersByHeight::Response)
ZMQ_MESSAGE_DEFINE(GetOutputHistogram::Request)
ZMQ_MESSAGE_DEFINE(GetOutputHistogram::Response)
ZMQ_MESSAGE_DEFINE(GetOutputKeys::Request)
ZMQ_MESSAGE_DEFINE(GetOutputKeys::Response)
ZMQ_MESSAGE_DEFINE(GetOutputDistribution::Request)
ZMQ_MESSAGE_DEFINE(GetOutputDistribution::Response)
ZMQ_MESSAGE_DEFINE(StartMining::Request)
ZMQ_MESSAGE_DEFINE(MiningStatus::Response)
ZMQ_MESSAGE_DEFINE(GetInfo::Response)
ZMQ_MESSAGE_DEFINE(GetPeerList::Response)
ZMQ_MESSAGE_DEFINE(GetTransactionPool::Response)
ZMQ_MESSAGE_DEFINE(SetLogLevel::Request)
ZMQ_MESSAGE_DEFINE(HardForkInfo::Request)
ZMQ_MESSAGE_DEFINE(HardForkInfo::Response)
ZMQ_MESSAGE_DEFINE(GetRPCVersion::Response)
ZMQ_MESSAGE_DEFINE(GetFeeEstimate::Request)
ZMQ_MESSAGE_DEFINE(GetFeeEstimate::Response)

#undef ZMQ_MESSAGE_DEFINE
#undef ZMQ_MESSAGE_NAME

}  // namespace rpc
}  // namespace cryptonote
