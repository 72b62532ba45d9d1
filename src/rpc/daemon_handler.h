#pragma once
// The node's answers to ZMQ JSON-RPC requests: one request text in, one reply
// envelope out, each method found by name in a sorted constant table.

#include <rapidjson/document.h>

#include <string>

#include "tesso/byte_slice.h"
#include "crypto/hash.h"
#include "rpc/daemon_messages.h"
#include "rpc/message_data_structs.h"
#include "rpc/rpc_doc_fwd.h"
#include "rpc/rpc_handler.h"
#include "tesso/span.h"

namespace cryptonote {
class core;
struct tx_verification_context;
}  // namespace cryptonote

namespace nodetool {
class node_server_base;
}  // namespace nodetool

namespace cryptonote {
namespace rpc {

class DaemonHandler;

// The core's reasons for refusing a transaction, in their fixed order,
// joined with " and ".
std::string tx_rejection_reasons(const cryptonote::tx_verification_context& tvc);

// One method: its name and the step that reads the params, runs the method
// and writes the reply for the request's id.
struct handler_entry {
  const char* method_name;
  tesso::byte_slice (*call)(DaemonHandler& handler, const rapidjson::Value& id, const rapidjson::Value& params);
  rpc_doc::describe_fn describe = nullptr;  // the bodies' fields, for the reference
};

// The node's method table, sorted by name.
tesso::span<const handler_entry> daemon_handlers() noexcept;

// Throws std::logic_error naming the first entry whose name sorts (by
// strcmp) below the one before it; equal neighbours pass.
void check_handlers_sorted(tesso::span<const handler_entry> table);

class DaemonHandler : public RpcHandler {
 public:
  // Throws std::logic_error when the method table or the restricted list is
  // out of order.
  DaemonHandler(cryptonote::core& c, nodetool::node_server_base& p2p, bool restricted);
  // Serves the methods of `table` in place of the node's own; the table
  // must outlive the handler.
  DaemonHandler(cryptonote::core& c, nodetool::node_server_base& p2p, bool restricted,
                tesso::span<const handler_entry> table);
  ~DaemonHandler() override = default;
  DaemonHandler(const DaemonHandler&) = delete;
  DaemonHandler& operator=(const DaemonHandler&) = delete;

  // Every request gets a complete reply; a std::exception while serving it
  // becomes the "Malformed json" reply with a null id.
  tesso::byte_slice handle(std::string&& request) override;

  // The methods. Each receives a read request and a fresh response, and on
  // a failure sets the response's status and error text.
  void handle(const GetHeight::Request& req, GetHeight::Response& res);
  void handle(const GetInfo::Request& req, GetInfo::Response& res);
  void handle(const GetBlockHash::Request& req, GetBlockHash::Response& res);
  void handle(const GetLastBlockHeader::Request& req, GetLastBlockHeader::Response& res);
  void handle(const GetBlockHeaderByHash::Request& req, GetBlockHeaderByHash::Response& res);
  void handle(const GetBlockHeaderByHeight::Request& req, GetBlockHeaderByHeight::Response& res);
  void handle(const GetBlockHeadersByHeight::Request& req, GetBlockHeadersByHeight::Response& res);
  void handle(const GetHashesFast::Request& req, GetHashesFast::Response& res);
  void handle(const GetBlocksFast::Request& req, GetBlocksFast::Response& res);
  void handle(const HardForkInfo::Request& req, HardForkInfo::Response& res);
  void handle(const GetFeeEstimate::Request& req, GetFeeEstimate::Response& res);
  void handle(const GetTransactions::Request& req, GetTransactions::Response& res);
  void handle(const GetTxGlobalOutputIndices::Request& req, GetTxGlobalOutputIndices::Response& res);
  void handle(const GetOutputHistogram::Request& req, GetOutputHistogram::Response& res);
  void handle(const GetOutputKeys::Request& req, GetOutputKeys::Response& res);
  void handle(const GetOutputDistribution::Request& req, GetOutputDistribution::Response& res);
  void handle(const MiningStatus::Request& req, MiningStatus::Response& res);
  void handle(const SaveBC::Request& req, SaveBC::Response& res);
  void handle(const SetLogLevel::Request& req, SetLogLevel::Response& res);
  void handle(const GetTransactionPool::Request& req, GetTransactionPool::Response& res);
  void handle(const GetRPCVersion::Request& req, GetRPCVersion::Response& res);
  void handle(const StartMining::Request& req, StartMining::Response& res);
  void handle(const StopMining::Request& req, StopMining::Response& res);
  void handle(const KeyImagesSpent::Request& req, KeyImagesSpent::Response& res);
  void handle(const SendRawTx::Request& req, SendRawTx::Response& res);
  void handle(const SendRawTxHex::Request& req, SendRawTx::Response& res);
  void handle(const GetPeerList::Request& req, GetPeerList::Response& res);

  // Both send methods: refuse while syncing, hand the blob to the core, and
  // relay it once when the core wants it relayed.
  void handleTxBlob(std::string&& tx_blob, bool relay, SendRawTx::Response& response);

  bool restricted() const noexcept { return m_restricted; }

 private:
  // Fills `header` for the block with id `hash`, on the main chain or an
  // alternative one; false when there is no such block.
  bool getBlockHeaderByHash(const crypto::hash& hash, BlockHeaderResponse& header);

  cryptonote::core& m_core;
  nodetool::node_server_base& m_p2p;
  const bool m_restricted;
  const tesso::span<const handler_entry> m_handlers;
};

}  // namespace rpc
}  // namespace cryptonote
