#pragma once
// The sync handler's per-connection decisions, each run on one connection
// while the node walks its connections. A step answers whether the walk goes
// on; whatever it collects goes to values the caller lends it. `Endpoint` is
// the node's service interface (request_callback, invoke_notify_to_peer).

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cryptonote_basic/connection_context.h"
#include "cryptonote_protocol/connection_info.h"
#include "cryptonote_core/cryptonote_protocol_defs.h"
#include "tesso/misc_log_ex.h"
#include "tesso/net/levin_base.h"
#include "tesso/net/net_utils_base.h"
#include "tesso/storages/portable_storage.h"
#include "tesso/string_tools.h"

namespace cryptonote {
namespace sync_steps {

using relay_targets = std::vector<std::pair<tesso::net_utils::zone, boost::uuids::uuid>>;
// drop_connection_with_score of the sync handler: (context, score, flush all spans).
using drop_with_score = std::function<void(cryptonote_connection_context&, std::uint32_t, bool)>;
// request_txpool_complement of the sync handler: true when the request went out.
using request_complement = std::function<bool(cryptonote_connection_context&)>;

// Running sums of the connection table, in kB/s.
struct speed_sums {
  double avg_down = 0, current_down = 0, avg_up = 0, current_up = 0;
};

// The peer id arrives as text: its formatting belongs to the peer list, above
// this library. now: the current time in seconds.
bool connection_table_row(const cryptonote_connection_context& context, const std::string& peer_id_text,
                          std::uint32_t support_flags, std::time_t now, std::ostream& out, speed_sums& sums);

bool connection_info_row(const cryptonote_connection_context& context, const std::string& peer_id_text,
                         std::uint32_t support_flags, std::time_t now, std::vector<connection_info>& out);

// The peer-state line written when a step changes what a connection will do next.
void log_peer_state(const cryptonote_connection_context& context, const char* event);

// dt: microseconds since the next span was requested from `holder`; S: the asking
// connection's maximum download speed. Sets `download` when the asker should take it over.
bool span_stall_check(const cryptonote_connection_context& holder,
                      const tesso::net_utils::connection_context_base& asking, std::int32_t dt, double S,
                      std::time_t now, bool& download);

bool fluffy_relay_target(const cryptonote_connection_context& context, std::uint64_t peer_id,
                         const boost::uuids::uuid& excluded, relay_targets& targets);

enum class block_add_failure { tx_parse, verification, orphaned };
// The connection that delivered a span whose blocks could not be added.
bool block_adding_drop(cryptonote_connection_context& context, block_add_failure failure, bool bad_pow,
                       const drop_with_score& drop);

bool synced_peer_drop(cryptonote_connection_context& context, std::size_t syncing, std::size_t synced,
                      std::uint32_t max_out_peers, const drop_with_score& drop);

// Stops the walk (answers false) once one peer has been asked.
bool pool_complement_request(cryptonote_connection_context& context, const request_complement& request);

template <class Endpoint>
void request_callback(Endpoint& p2p, cryptonote_connection_context& context) {
  ++context.m_callback_request_count;
  p2p.request_callback(context);
}

template <class Endpoint>
bool standby_wake(Endpoint& p2p, cryptonote_connection_context& context) {
  if (context.m_state != cryptonote_connection_context::state_standby) return true;
  MCDEBUG("net.cn", context << "requesting callback");
  request_callback(p2p, context);
  return true;
}

// stripe 0: any stripe. A peer's stripe is 0 when it keeps every block.
template <class Endpoint>
bool new_stripe_notice(Endpoint& p2p, cryptonote_connection_context& context, const boost::uuids::uuid& trigger,
                       std::uint32_t stripe) {
  if (context.m_connection_id == trigger) return true;
  if (context.m_state != cryptonote_connection_context::state_normal) return true;
  const std::uint32_t peer_stripe = context.m_pruning_seed == 0 ? 0 : 1 + (context.m_pruning_seed & 0x7f);
  if (stripe != 0 && peer_stripe != 0 && stripe != peer_stripe) return true;
  context.m_new_stripe_notification = 1;
  MCDEBUG("net.cn", context << "requesting callback");
  request_callback(p2p, context);
  log_peer_state(context, "requesting callback");
  return true;
}

// now: the current UTC time on the microsecond clock.
template <class Endpoint>
bool idle_kick(Endpoint& p2p, cryptonote_connection_context& context, const boost::posix_time::ptime& now) {
  if (context.m_state != cryptonote_connection_context::state_synchronizing) return true;
  if (context.m_last_request_time.load().is_special()) return true;
  const std::int64_t dt = (now - context.m_last_request_time.load()).total_microseconds();
  if (dt > 240000000 || (context.m_expect_response != 0 && dt > 20000000)) {
    context.m_idle_peer_notification = 1;
    MCDEBUG("net.cn", context << "requesting callback");
    request_callback(p2p, context);
    log_peer_state(context, "requesting callback");
  }
  return true;
}

// Fixed texts: the compiler's own type names differ between compilers.
template <class Notify>
struct notify_type_name;
template <>
struct notify_type_name<NOTIFY_REQUEST_GET_OBJECTS> {
  static constexpr const char* value = "N10cryptonote26NOTIFY_REQUEST_GET_OBJECTSE";
};
template <>
struct notify_type_name<NOTIFY_REQUEST_CHAIN> {
  static constexpr const char* value = "N10cryptonote20NOTIFY_REQUEST_CHAINE";
};
template <>
struct notify_type_name<NOTIFY_NEW_BLOCK> {
  static constexpr const char* value = "N10cryptonote16NOTIFY_NEW_BLOCKE";
};
template <>
struct notify_type_name<NOTIFY_NEW_TRANSACTIONS> {
  static constexpr const char* value = "N10cryptonote23NOTIFY_NEW_TRANSACTIONSE";
};
template <>
struct notify_type_name<NOTIFY_RESPONSE_GET_OBJECTS> {
  static constexpr const char* value = "N10cryptonote27NOTIFY_RESPONSE_GET_OBJECTSE";
};
template <>
struct notify_type_name<NOTIFY_RESPONSE_CHAIN_ENTRY> {
  static constexpr const char* value = "N10cryptonote27NOTIFY_RESPONSE_CHAIN_ENTRYE";
};
template <>
struct notify_type_name<NOTIFY_NEW_FLUFFY_BLOCK> {
  static constexpr const char* value = "N10cryptonote23NOTIFY_NEW_FLUFFY_BLOCKE";
};
template <>
struct notify_type_name<NOTIFY_REQUEST_FLUFFY_MISSING_TX> {
  static constexpr const char* value = "N10cryptonote32NOTIFY_REQUEST_FLUFFY_MISSING_TXE";
};
template <>
struct notify_type_name<NOTIFY_GET_TXPOOL_COMPLEMENT> {
  static constexpr const char* value = "N10cryptonote28NOTIFY_GET_TXPOOL_COMPLEMENTE";
};

template <class Notify, class Endpoint>
bool post_notify(Endpoint& p2p, const typename Notify::request& request, cryptonote_connection_context& context) {
  MCDEBUG("cn.block_queue", "[" << tesso::net_utils::print_connection_context_short(context) << "] post "
                                << notify_type_name<Notify>::value << " -->");
  tesso::levin::message_writer out{256 * 1024};
  tesso::serialization::portable_storage storage;
  request.store(storage);
  if (!storage.store_to_binary(out.buffer)) {
    MCERROR("cn.block_queue", "Failed to serialize " << notify_type_name<Notify>::value);
    return false;
  }
  return p2p.invoke_notify_to_peer(Notify::ID, std::move(out), context);
}

}  // namespace sync_steps
}  // namespace cryptonote
