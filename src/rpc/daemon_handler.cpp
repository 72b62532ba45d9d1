#include "rpc/daemon_handler.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include <boost/utility/string_ref.hpp>

#include "blockchain_db/blockchain_db.h"
#include "tesso/misc_log_ex.h"
#include "rpc/message.h"
#include "rpc/rpc_doc.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net"

namespace cryptonote {
namespace rpc {
namespace {

// Reads the request body, runs the method and writes the reply. Nothing is
// caught here: the dispatcher answers every std::exception.
template <typename Message>
tesso::byte_slice handle_message(DaemonHandler& handler, const rapidjson::Value& id, const rapidjson::Value& params) {
  typename Message::Request request{};
  request.fromJson(params);
  typename Message::Response response{};
  handler.handle(request, response);
  return FullMessage::getResponse(response, id);
}

// Sorted by strcmp: the dispatcher looks methods up by binary search.
constexpr handler_entry handlers[] = {
    {"get_block_hash", handle_message<GetBlockHash>, &rpc_doc::describe_zmq<GetBlockHash>},
    {"get_block_header_by_hash", handle_message<GetBlockHeaderByHash>, &rpc_doc::describe_zmq<GetBlockHeaderByHash>},
    {"get_block_header_by_height", handle_message<GetBlockHeaderByHeight>,
     &rpc_doc::describe_zmq<GetBlockHeaderByHeight>},
    {"get_block_headers_by_height", handle_message<GetBlockHeadersByHeight>,
     &rpc_doc::describe_zmq<GetBlockHeadersByHeight>},
    {"get_blocks_fast", handle_message<GetBlocksFast>, &rpc_doc::describe_zmq<GetBlocksFast>},
    {"get_dynamic_fee_estimate", handle_message<GetFeeEstimate>, &rpc_doc::describe_zmq<GetFeeEstimate>},
    {"get_hashes_fast", handle_message<GetHashesFast>, &rpc_doc::describe_zmq<GetHashesFast>},
    {"get_height", handle_message<GetHeight>, &rpc_doc::describe_zmq<GetHeight>},
    {"get_info", handle_message<GetInfo>, &rpc_doc::describe_zmq<GetInfo>},
    {"get_last_block_header", handle_message<GetLastBlockHeader>, &rpc_doc::describe_zmq<GetLastBlockHeader>},
    {"get_output_distribution", handle_message<GetOutputDistribution>, &rpc_doc::describe_zmq<GetOutputDistribution>},
    {"get_output_histogram", handle_message<GetOutputHistogram>, &rpc_doc::describe_zmq<GetOutputHistogram>},
    {"get_output_keys", handle_message<GetOutputKeys>, &rpc_doc::describe_zmq<GetOutputKeys>},
    {"get_peer_list", handle_message<GetPeerList>, &rpc_doc::describe_zmq<GetPeerList>},
    {"get_rpc_version", handle_message<GetRPCVersion>, &rpc_doc::describe_zmq<GetRPCVersion>},
    {"get_transaction_pool", handle_message<GetTransactionPool>, &rpc_doc::describe_zmq<GetTransactionPool>},
    {"get_transactions", handle_message<GetTransactions>, &rpc_doc::describe_zmq<GetTransactions>},
    {"get_tx_global_output_indices", handle_message<GetTxGlobalOutputIndices>,
     &rpc_doc::describe_zmq<GetTxGlobalOutputIndices>},
    {"hard_fork_info", handle_message<HardForkInfo>, &rpc_doc::describe_zmq<HardForkInfo>},
    {"key_images_spent", handle_message<KeyImagesSpent>, &rpc_doc::describe_zmq<KeyImagesSpent>},
    {"mining_status", handle_message<MiningStatus>, &rpc_doc::describe_zmq<MiningStatus>},
    {"save_bc", handle_message<SaveBC>, &rpc_doc::describe_zmq<SaveBC>},
    {"send_raw_tx", handle_message<SendRawTx>, &rpc_doc::describe_zmq<SendRawTx>},
    {"send_raw_tx_hex", handle_message<SendRawTxHex>, &rpc_doc::describe_zmq<SendRawTxHex>},
    {"set_log_level", handle_message<SetLogLevel>, &rpc_doc::describe_zmq<SetLogLevel>},
    {"start_mining", handle_message<StartMining>, &rpc_doc::describe_zmq<StartMining>},
    {"stop_mining", handle_message<StopMining>, &rpc_doc::describe_zmq<StopMining>},
};

}  // namespace

tesso::span<const handler_entry> daemon_handlers() noexcept { return handlers; }

void check_handlers_sorted(tesso::span<const handler_entry> table) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (std::strcmp(table[i].method_name, table[i - 1].method_name) < 0)
      throw std::logic_error(std::string("ZMQ JSON-RPC handlers map is not properly sorted, see ") +
                             table[i].method_name);
  }
}

DaemonHandler::DaemonHandler(cryptonote::core& c, nodetool::node_server_base& p2p, bool restricted)
    : DaemonHandler(c, p2p, restricted, handlers) {}

DaemonHandler::DaemonHandler(cryptonote::core& c, nodetool::node_server_base& p2p, bool restricted,
                             tesso::span<const handler_entry> table)
    : m_core(c), m_p2p(p2p), m_restricted(restricted), m_handlers(table) {
  check_handlers_sorted(m_handlers);
  check_blocked_methods_sorted();
}

tesso::byte_slice DaemonHandler::handle(std::string&& request) {
  // A restricted node may serve the public: its requests stay out of the log.
  if (m_restricted)
    MDEBUG("Handling RPC request");
  else
    MDEBUG("Handling RPC request: " << request);

  try {
    FullMessage envelope{std::move(request), true};
    const std::string method = envelope.getRequestType();
    const rapidjson::Value& id = envelope.getIDOrNull();

    if (m_restricted && is_blocked_in_restricted_mode(method)) {
      Message refused;
      refused.status = Message::STATUS_FAILED;
      refused.error_text = "\"" + method + "\" is not available in restricted mode.";
      return FullMessage::getResponse(refused, id);
    }

    const handler_entry* const found = std::lower_bound(
        m_handlers.begin(), m_handlers.end(), method,
        [](const handler_entry& e, const std::string& m) { return std::strcmp(e.method_name, m.c_str()) < 0; });
    if (found == m_handlers.end() || method != found->method_name) return BAD_REQUEST(method, id);

    tesso::byte_slice reply;
    {
      const answer_reads reads(found->method_name);
      reply = found->call(*this, id, envelope.getMessage());
    }
    MDEBUG("Returning RPC response: " << boost::string_ref(reinterpret_cast<const char*>(reply.data()), reply.size()));
    return reply;
  } catch (const std::exception& e) {
    return BAD_JSON(e.what());
  }
}

}  // namespace rpc
}  // namespace cryptonote
