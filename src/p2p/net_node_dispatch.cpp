#include <exception>

#include "tesso/misc_log_ex.h"
#include "tesso/net/levin_base.h"
#include "tesso/net/levin_traffic.h"
#include "p2p/net_node.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/storages/portable_storage.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net"

namespace nodetool {

namespace {

using tesso::levin::LEVIN_ERROR_CONNECTION;
using tesso::levin::LEVIN_ERROR_CONNECTION_HANDLER_NOT_DEFINED;
using tesso::levin::LEVIN_ERROR_CONNECTION_TIMEDOUT;
using tesso::serialization::portable_storage;

constexpr const char* BLOCK_QUEUE_CATEGORY = "cn.block_queue";

void traffic(const p2p_connection_context& context, bool error, std::size_t bytes, int command) {
  on_levin_traffic(context, false, false, error, bytes, static_cast<std::uint32_t>(command));
}

template <class request_t>
bool load_request(request_t& request, portable_storage& stg) {
  return request.load(stg);
}
// Nothing of these requests is read.
template <>
bool load_request(COMMAND_PING::request&, portable_storage&) {
  return true;
}
template <>
bool load_request(COMMAND_REQUEST_SUPPORT_FLAGS::request&, portable_storage&) {
  return true;
}

template <class command_t, class handler_t>
int invoke_adapter(int command, const tesso::span<const std::uint8_t> body, tesso::byte_stream& out,
                   p2p_connection_context& context, handler_t&& handler) {
  portable_storage stg;
  if (!stg.load_from_binary(body, &tesso::serialization::default_levin_limits)) {
    traffic(context, true, body.size(), command);
    MERROR("Failed to load_from_binary in command " << command);
    return LEVIN_ERROR_CONNECTION;
  }
  typename command_t::request request{};
  typename command_t::response response{};
  if (!load_request(request, stg)) {
    traffic(context, true, body.size(), command);
    MERROR("Failed to load in_struct in command " << command);
    return LEVIN_ERROR_CONNECTION;
  }
  traffic(context, false, body.size(), command);
  int result = handler(command, request, response, context);

  portable_storage stg_out;
  response.store(stg_out);
  if (!stg_out.store_to_binary(out)) {
    MERROR("Failed to store_to_binary in command" << command);
    result = LEVIN_ERROR_CONNECTION;
  }
  return result;
}

template <class command_t, class handler_t>
int notify_adapter(int command, const tesso::span<const std::uint8_t> body, p2p_connection_context& context,
                   handler_t&& handler) {
  portable_storage stg;
  if (!stg.load_from_binary(body, &tesso::serialization::default_levin_limits)) {
    traffic(context, true, body.size(), command);
    MERROR("Failed to load_from_binary in notify " << command);
    return LEVIN_ERROR_CONNECTION;
  }
  typename command_t::request request{};
  if (!request.load(stg)) {
    traffic(context, true, body.size(), command);
    MERROR("Failed to load in_struct in notify " << command);
    return LEVIN_ERROR_CONNECTION;
  }
  traffic(context, false, body.size(), command);
  return handler(command, request, context);
}

void unknown_command(const char* category, int command, std::size_t bytes, const p2p_connection_context& context) {
  MCERROR(category, "Unknown command:" << command);
  on_levin_traffic(context, false, false, true, bytes, "invalid-command");
}

}  // namespace

bool is_filtered_command(const tesso::net_utils::network_address& address, int command) {
  switch (command) {
    case COMMAND_HANDSHAKE::ID:
    case COMMAND_TIMED_SYNC::ID:
    case cryptonote::NOTIFY_NEW_TRANSACTIONS::ID:
      return false;
    default:
      break;
  }
  if (address.get_zone() == tesso::net_utils::zone::public_) return false;
  MWARNING("Filtered command (#" << command << ") to/from " << address.str());
  return true;
}

int node_server_base::invoke(int command, const tesso::span<const std::uint8_t> body, tesso::byte_stream& response,
                             p2p_connection_context& context) {
  bool handled = false;
  return handle_invoke_map(false, command, body, response, context, handled);
}

int node_server_base::notify(int command, const tesso::span<const std::uint8_t> body, p2p_connection_context& context) {
  bool handled = false;
  tesso::byte_stream scratch;
  return handle_invoke_map(true, command, body, scratch, context, handled);
}

int node_server_base::handle_invoke_map(bool is_notify, int command, const tesso::span<const std::uint8_t> body,
                                        tesso::byte_stream& response, p2p_connection_context& context, bool& handled) {
  try {
    if (is_filtered_command(context.m_remote_address, command)) return LEVIN_ERROR_CONNECTION_HANDLER_NOT_DEFINED;

    if (!is_notify) {
      switch (command) {
        case COMMAND_HANDSHAKE::ID:
          handled = true;
          return invoke_adapter<COMMAND_HANDSHAKE>(
              command, body, response, context,
              [this](int c, auto& q, auto& r, auto& ctx) { return handle_handshake(c, q, r, ctx); });
        case COMMAND_TIMED_SYNC::ID:
          handled = true;
          return invoke_adapter<COMMAND_TIMED_SYNC>(
              command, body, response, context,
              [this](int c, auto& q, auto& r, auto& ctx) { return handle_timed_sync(c, q, r, ctx); });
        case COMMAND_PING::ID:
          handled = true;
          return invoke_adapter<COMMAND_PING>(
              command, body, response, context,
              [this](int c, auto& q, auto& r, auto& ctx) { return handle_ping(c, q, r, ctx); });
        case COMMAND_REQUEST_SUPPORT_FLAGS::ID:
          handled = true;
          return invoke_adapter<COMMAND_REQUEST_SUPPORT_FLAGS>(
              command, body, response, context,
              [this](int c, auto& q, auto& r, auto& ctx) { return handle_get_support_flags(c, q, r, ctx); });
        default:
          break;
      }
    }

    const int result = handle_payload_notify(is_notify, command, body, context, handled);
    if (handled) return result;
    unknown_command("net", command, body.size(), context);
    return LEVIN_ERROR_CONNECTION_HANDLER_NOT_DEFINED;
  } catch (const std::exception& e) {
    MERROR("Error in handle_invoke_map: " << e.what());
    return LEVIN_ERROR_CONNECTION_TIMEDOUT;
  }
}

// The payload handler's table: notifications only, so an invoke of one of its numbers is unknown.
int node_server_base::handle_payload_notify(bool is_notify, int command, const tesso::span<const std::uint8_t> body,
                                            p2p_connection_context& context, bool& handled) {
  using namespace cryptonote;
  i_payload_handler& handler = payload();
  try {
    switch (is_notify ? command : 0) {
#define ZELD_P2P_NOTIFY_ROW(message, method)                                                       \
  case message::ID:                                                                                \
    handled = true;                                                                                \
    return notify_adapter<message>(command, body, context, [&handler](int c, auto& q, auto& ctx) { \
      return handler.method(c, q, static_cast<cryptonote::cryptonote_connection_context&>(ctx));   \
    });
      ZELD_P2P_NOTIFY_ROW(NOTIFY_NEW_BLOCK, handle_notify_new_block)
      ZELD_P2P_NOTIFY_ROW(NOTIFY_NEW_TRANSACTIONS, handle_notify_new_transactions)
      ZELD_P2P_NOTIFY_ROW(NOTIFY_REQUEST_GET_OBJECTS, handle_request_get_objects)
      ZELD_P2P_NOTIFY_ROW(NOTIFY_RESPONSE_GET_OBJECTS, handle_response_get_objects)
      ZELD_P2P_NOTIFY_ROW(NOTIFY_REQUEST_CHAIN, handle_request_chain)
      ZELD_P2P_NOTIFY_ROW(NOTIFY_RESPONSE_CHAIN_ENTRY, handle_response_chain_entry)
      ZELD_P2P_NOTIFY_ROW(NOTIFY_NEW_FLUFFY_BLOCK, handle_notify_new_fluffy_block)
      ZELD_P2P_NOTIFY_ROW(NOTIFY_REQUEST_FLUFFY_MISSING_TX, handle_request_fluffy_missing_tx)
      ZELD_P2P_NOTIFY_ROW(NOTIFY_GET_TXPOOL_COMPLEMENT, handle_notify_get_txpool_complement)
#undef ZELD_P2P_NOTIFY_ROW
      default:
        break;
    }
  } catch (const std::exception& e) {
    MCERROR(BLOCK_QUEUE_CATEGORY, "Error in handle_invoke_map: " << e.what());
    return LEVIN_ERROR_CONNECTION_TIMEDOUT;
  }
  unknown_command(BLOCK_QUEUE_CATEGORY, command, body.size(), context);
  return LEVIN_ERROR_CONNECTION_HANDLER_NOT_DEFINED;
}

}  // namespace nodetool
