#pragma once
// Typed invokes over the levin registry: a request structure goes out, the
// callback gets the result code and the decoded response structure, once.

#include <cstdint>

#include "tesso/misc_log_ex.h"
#include "tesso/net/levin_base.h"
#include "tesso/net/levin_traffic.h"
#include "tesso/net/net_utils_base.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/span.h"
#include "tesso/storages/portable_storage.h"

namespace tesso {
namespace net_utils {

// True when the invoke is pending: `cb(code, const t_result&, context&)` then
// runs exactly once, with the peer's code (> 0: decoded response) or a
// negative levin code. False when the connection was not found or refused
// (no callback), or when the handler refused the invoke (it has already
// called back with -1 or -3). A time-out of 0 is the registry's own.
template <class t_result, class t_arg, class callback_t, class t_transport>
bool async_invoke_remote_command2(const connection_context_base& context, int command, const t_arg& out_struct,
                                  t_transport& transport, const callback_t& cb, std::size_t inv_timeout = 0) {
  using peer_context_t = typename t_transport::connection_context;
  using category = serialization::log_category::net;

  serialization::portable_storage stg;
  out_struct.template store<category>(stg);
  levin::message_writer to_send{16 * 1024};
  stg.store_to_binary(to_send.buffer);

  auto on_response = [cb, command](int code, const span<const std::uint8_t> body, peer_context_t& ctx) {
    t_result result = t_result();
    if (code <= 0) {
      if (!body.empty()) on_levin_traffic(ctx, true, false, true, body.size(), static_cast<std::uint32_t>(command));
      MCINFO("net", "Failed to invoke command " << command << " return code " << code);
      cb(code, result, ctx);
      return false;
    }
    serialization::portable_storage stg_ret;
    if (!stg_ret.load_from_binary(body, &serialization::default_levin_limits)) {
      on_levin_traffic(ctx, true, false, true, body.size(), static_cast<std::uint32_t>(command));
      MCERROR("net", "Failed to load_from_binary on command " << command);
      cb(levin::LEVIN_ERROR_FORMAT, result, ctx);
      return false;
    }
    if (!result.template load<category>(stg_ret)) {
      on_levin_traffic(ctx, true, false, true, body.size(), static_cast<std::uint32_t>(command));
      MCERROR("net", "Failed to load result struct on command " << command);
      cb(levin::LEVIN_ERROR_FORMAT, result, ctx);
      return false;
    }
    on_levin_traffic(ctx, true, false, false, body.size(), static_cast<std::uint32_t>(command));
    cb(code, result, ctx);
    return true;
  };

  typename t_transport::handler_t* handler = nullptr;
  const int res = transport.find_and_lock_connection(context.m_connection_id, handler);
  if (res != levin::LEVIN_OK || !handler->async_invoke(command, std::move(to_send), on_response, inv_timeout)) {
    MCINFO("net", "Failed to invoke command " << command << " return code " << res);
    return false;
  }
  return true;
}

}  // namespace net_utils
}  // namespace tesso
