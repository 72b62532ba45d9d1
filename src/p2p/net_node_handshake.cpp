// The node's own levin commands: the handshake, the timed sync, the ping-back
// that checks an announced port, and the support-flags exchange.

#include <algorithm>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "crypto/random.h"
#include "tesso/misc_language.h"
#include "tesso/misc_log_ex.h"
#include "p2p/net_node.h"
#include "tesso/storages/levin_abstract_invoke2.h"
#include "tesso/string_tools.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.p2p"

namespace nodetool {

using tesso::net_utils::zone;

namespace {

// Given to the levin invoke as its answer limit. The blocking wait in do_handshake_with_peer adds
// the margin below, so the caller gives up after 5000 + 5000 = 10000 ms.
constexpr std::size_t HANDSHAKE_TIMEOUT_MS = 5000;
// A lost callback must not hold the idle worker for ever.
constexpr std::size_t HANDSHAKE_WAIT_MARGIN_MS = 5000;
constexpr std::size_t SUPPORT_FLAGS_TIMEOUT_MS = 5000;
// Equal to MAX_PEERS_RECEIVED, so a full answer still passes at a receiver with these same limits:
// handle_remote_peerlist refuses 251 entries but takes 250.
constexpr std::size_t MAX_PEERS_IN_ANSWER = 250;
constexpr std::size_t MAX_PEERS_RECEIVED = 250;
// Both bounds belong to the range, which leaves the eight values 384 to 391. A seed of 0 is not
// tested against it; see sanitize_peerlist.
constexpr std::uint32_t MIN_PRUNING_SEED = 384;  // stripe 1 of 8
constexpr std::uint32_t MAX_PRUNING_SEED = 391;  // stripe 8 of 8
constexpr unsigned int PEER_FAIL_SCORE = 1;

// Shared between the waiting caller and the response callback, which may run
// after a bounded wait gave up.
struct handshake_wait {
  // Guards raised alone. The other fields are written by the callback before raise() and may be
  // read by the waiter after wait() returned true; the lock taken in both orders those accesses.
  tools::mutex lock;
  tools::condition_variable cond;
  bool raised GUARDED_BY(lock) = false;
  std::atomic<bool> result{false};
  // Set when the invoke ended with a timeout or a destroyed connection. The caller then skips its
  // own close.
  bool timed_out = false;
  peerid_type peer_id = 0;
  // Tells whether context was filled in, so that a default-built one is not copied over the
  // caller's.
  bool have_context = false;
  p2p_connection_context context;

  // The flag is kept, so a raise that comes before the caller starts waiting is not lost: wait()
  // sees it at once and does not sleep.
  void raise() {
    tools::lock_guard guard(lock);
    raised = true;
    cond.notify_one();
  }
  // Returns false when the limit passed without a raise. The deadline is fixed once on the steady
  // clock, so neither a spurious wakeup nor a change of the system time stretches the wait.
  bool wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    tools::unique_lock guard(lock);
    while (!raised)
      if (!cond.wait_until(guard, deadline)) break;
    // Read again after the loop, because a raise can arrive just as the deadline passes; that
    // still counts as an answer.
    const bool ok = raised;
    raised = false;
    return ok;
  }
};

// To be asked before with_port or host_text: both take whatever is not IPv4 to be IPv6 and would
// cast an address of another kind to the wrong type.
bool is_ip(const tesso::net_utils::network_address& address) {
  const auto type = address.get_type_id();
  return type == tesso::net_utils::address_type::ipv4 || type == tesso::net_utils::address_type::ipv6;
}

// The IP of address with another port.
tesso::net_utils::network_address with_port(const tesso::net_utils::network_address& address, std::uint16_t port) {
  if (address.get_type_id() == tesso::net_utils::address_type::ipv4)
    return tesso::net_utils::ipv4_network_address{address.as<tesso::net_utils::ipv4_network_address>().ip(), port};
  // The scope id is carried over because a link-local IPv6 address cannot be dialled without it.
  const auto& ipv6 = address.as<tesso::net_utils::ipv6_network_address>();
  return tesso::net_utils::ipv6_network_address{ipv6.bytes(), ipv6.scope_id(), port};
}

std::string host_text(const tesso::net_utils::network_address& address) {
  if (address.get_type_id() == tesso::net_utils::address_type::ipv4)
    return tesso::string_tools::get_ip_string_from_int32(address.as<tesso::net_utils::ipv4_network_address>().ip());
  return address.as<tesso::net_utils::ipv6_network_address>().host_str();
}

}  // namespace

// Fills the same description for a handshake request and for its answer. A my_port of 0 tells the
// other side not to ping back, as handle_handshake pings only for a nonzero port. With an external
// port of 0 and a listening port of 5000 it announces 5000; with an external port of 6000 it
// announces 6000.
bool node_server_base::get_local_node_data(basic_node_data& node_data, const network_zone& zone) {
  node_data.peer_id = zone.m_config.m_peer_id;
  if (m_hide_my_port || !zone.m_can_pingback)
    node_data.my_port = 0;
  else
    node_data.my_port = m_external_port ? m_external_port : m_listening_port;
  // A zone without ping-back announces neither an RPC port nor a price; both go out as 0.
  node_data.rpc_port = zone.m_can_pingback ? m_rpc_port : 0;
  node_data.rpc_credits_per_hash = zone.m_can_pingback ? m_rpc_credits_per_hash : 0;
  node_data.network_id = m_network_id;
  node_data.support_flags = zone.m_config.m_support_flags;
  return true;
}

// Sends the request and blocks until the callback has raised, so to its caller the handshake looks
// synchronous. context and pi are written on success only, and pi only for a full handshake. With
// just_take_peerlist the callback stops once the peer list is taken, before the sync data is
// looked at.
bool node_server_base::do_handshake_with_peer(peerid_type& pi, p2p_connection_context& context,
                                              bool just_take_peerlist) {
  network_zone& zone = m_zones.at(context.m_remote_address.get_zone());

  COMMAND_HANDSHAKE::request arg{};
  get_local_node_data(arg.node_data, zone);
  payload().get_payload_sync_data(arg.payload_data);

  // Owned by both the caller and the callback, so a callback that runs after the caller gave up
  // still writes into live memory.
  auto wait = std::make_shared<handshake_wait>();
  const bool handed_over = tesso::net_utils::async_invoke_remote_command2<COMMAND_HANDSHAKE::response>(
      context, COMMAND_HANDSHAKE::ID, arg, zone.registry(),
      [this, wait, just_take_peerlist](int code, const COMMAND_HANDSHAKE::response& rsp, p2p_connection_context& live) {
        // Raises on whichever path leaves the callback, after the writes to wait on that path. A
        // return added later is covered too; without this the caller would sleep until its
        // deadline.
        auto signal = tesso::misc_utils::create_scope_leave_handler([&wait] { wait->raise(); });

        if (code < 0) {
          MWARNING(live << "COMMAND_HANDSHAKE invoke failed. (" << code << ", " << tesso::levin::get_err_descr(code)
                        << ")");
          // These two codes alone keep the caller from closing the connection itself. Other
          // failures leave timed_out false and end in a close.
          if (code == tesso::levin::LEVIN_ERROR_CONNECTION_TIMEDOUT ||
              code == tesso::levin::LEVIN_ERROR_CONNECTION_DESTROYED)
            wait->timed_out = true;
          return;
        }
        if (rsp.node_data.network_id != m_network_id) {
          MWARNING(live << "COMMAND_HANDSHAKE Failed, wrong network!  ("
                        << boost::uuids::to_string(rsp.node_data.network_id) << "), closing connection.");
          return;
        }
        // Taken before the just_take_peerlist exit because the list is what that mode is for. A
        // refused list also counts against the host.
        if (!handle_remote_peerlist(rsp.local_peerlist_new, live)) {
          MWARNING(live << "COMMAND_HANDSHAKE: failed to handle_remote_peerlist(...), closing connection.");
          add_host_fail(live.m_remote_address, PEER_FAIL_SCORE);
          return;
        }
        // Set early and taken back by the later checks. The caller cannot see the value in
        // between, since it reads result only after the raise.
        wait->result = true;
        if (just_take_peerlist) {
          MDEBUG(live << " COMMAND_HANDSHAKE(AND CLOSE) INVOKED OK");
          wait->context = live;
          wait->have_context = true;
          return;
        }
        if (!payload().process_payload_sync_data(rsp.payload_data, live, true)) {
          MWARNING(live << "COMMAND_HANDSHAKE invoked, but process_payload_sync_data returned false, dropping "
                           "connection.");
          wait->result = false;
          return;
        }
        wait->peer_id = rsp.node_data.peer_id;
        // These writes go to the connection's context as the callback received it. The caller's
        // context catches up when it is assigned from wait->context.
        live.peer_id = rsp.node_data.peer_id;
        live.m_rpc_port = rsp.node_data.rpc_port;
        live.m_rpc_credits_per_hash = rsp.node_data.rpc_credits_per_hash;
        live.support_flags = rsp.node_data.support_flags;

        network_zone& live_zone = m_zones.at(live.m_remote_address.get_zone());
        live_zone.m_peerlist.set_peer_just_seen(live.peer_id, live.m_remote_address, live.m_pruning_seed,
                                                live.m_rpc_port, live.m_rpc_credits_per_hash);

        // The answer is compared with the id this node announces in that zone, so equal ids mean
        // it dialled its own address. The test is made in the public zone only.
        if (live.m_remote_address.get_zone() == zone::public_ &&
            rsp.node_data.peer_id == live_zone.m_config.m_peer_id) {
          MDEBUG(live << "Connection to self detected, dropping connection");
          wait->result = false;
          return;
        }
        MINFO(live << "New connection handshaked, pruning seed "
                   << tesso::string_tools::to_string_hex(live.m_pruning_seed));
        MDEBUG(live << " COMMAND_HANDSHAKE INVOKED OK");
        // Copied last, so that the caller also receives the peer id, RPC values and support flags
        // set above.
        wait->context = live;
        wait->have_context = true;
      },
      HANDSHAKE_TIMEOUT_MS);

  bool lost = false;
  if (handed_over) lost = !wait->wait(std::chrono::milliseconds(HANDSHAKE_TIMEOUT_MS + HANDSHAKE_WAIT_MARGIN_MS));

  // The callback has run (or never will): its writes are ordered before the raise we waited for.
  const bool result = handed_over && !lost && wait->result;
  if (!result) {
    MWARNING(context << "COMMAND_HANDSHAKE Failed");
    if (lost) MWARNING(context << "COMMAND_HANDSHAKE: no answer from the levin layer, giving up the wait");
    // The order of the two tests matters: after a lost wait the callback may still be running, so
    // timed_out must not be read then. If the request was not handed over, timed_out is still
    // false and the connection is closed.
    if (lost || !wait->timed_out) zone.registry().close(context.m_connection_id);
    return false;
  }
  if (wait->have_context) context = wait->context;
  if (!just_take_peerlist) pi = wait->peer_id;

  // Flags of 0 are asked for separately. The answer arrives later and goes to the live context, so
  // the caller may return from here with support_flags still 0.
  if (!just_take_peerlist && context.support_flags == 0) {
    const auto id = context.m_connection_id;
    try_get_support_flags(context, [id](p2p_connection_context& live, std::uint32_t flags) {
      if (live.m_connection_id == id) live.support_flags = flags;
    });
  }
  return true;
}

// Returns 1 on refusals too; what ends a refused handshake is drop_connection. A wrong network or
// a wrong direction also counts against the host, while a repeated handshake, a connection to self
// and rejected sync data do not.
int node_server_base::handle_handshake(int, COMMAND_HANDSHAKE::request& arg, COMMAND_HANDSHAKE::response& rsp,
                                       p2p_connection_context& context) {
  if (arg.node_data.network_id != m_network_id) {
    MINFO(context << "WRONG NETWORK AGENT CONNECTED! id=" << boost::uuids::to_string(arg.node_data.network_id));
    drop_connection(context);
    add_host_fail(context.m_remote_address, PEER_FAIL_SCORE);
    return 1;
  }
  if (!context.m_is_income) {
    MWARNING(context << "COMMAND_HANDSHAKE came not from incoming connection");
    drop_connection(context);
    add_host_fail(context.m_remote_address, PEER_FAIL_SCORE);
    return 1;
  }
  // peer_id is assigned further down, after the checks have passed, so a nonzero value here means
  // that this connection has already shaken hands.
  if (context.peer_id) {
    MWARNING(context << "COMMAND_HANDSHAKE came, but seems that connection already have associated peer_id (double "
                        "COMMAND_HANDSHAKE?)");
    drop_connection(context);
    return 1;
  }
  const zone zone_id = context.m_remote_address.get_zone();
  network_zone& zone = m_zones.at(zone_id);
  if (zone_id == zone::public_ && arg.node_data.peer_id == zone.m_config.m_peer_id) {
    MDEBUG(context << "Connection to self detected, dropping connection");
    drop_connection(context);
    return 1;
  }
  // The last argument is true for a handshake and false for a timed sync. This runs before peer_id
  // is set, so rejected sync data leaves the connection without an id.
  if (!payload().process_payload_sync_data(arg.payload_data, context, true)) {
    MWARNING(context << "COMMAND_HANDSHAKE came, but process_payload_sync_data returned false, dropping connection.");
    drop_connection(context);
    return 1;
  }

  zone.m_notifier.on_handshake_complete(context.m_connection_id, context.m_is_income);

  context.peer_id = arg.node_data.peer_id;
  // Clears the pending mark so that peer_sync_idle_maker can claim this connection, which it
  // starts to consider once peer_id is nonzero.
  context.m_timed_sync_pending.clear();
  context.m_rpc_port = arg.node_data.rpc_port;
  context.m_rpc_credits_per_hash = arg.node_data.rpc_credits_per_hash;
  context.support_flags = arg.node_data.support_flags;

  if (arg.node_data.my_port && zone.m_can_pingback) {
    const peerid_type peer_id = arg.node_data.peer_id;
    const std::uint32_t port = arg.node_data.my_port;
    // Taken after the RPC fields were set, because the peer list entry is built from them. It is a
    // copy since the ping answers later, when the connection may be gone.
    const p2p_connection_context copy = context;
    try_ping(arg.node_data, context, [peer_id, port, copy, this]() {
      if (!is_ip(copy.m_remote_address)) {
        MERROR("Only IPv4 or IPv6 addresses are supported here");
        return;
      }
      peerlist_entry pe{};
      // The address seen on the connection is joined with the announced port. A peer that
      // connected from port 51000 and announces 6000 is listed under its IP with port 6000, the
      // port that was pinged.
      pe.adr = with_port(copy.m_remote_address, static_cast<std::uint16_t>(port));
      pe.last_seen = static_cast<std::int64_t>(std::time(nullptr));
      pe.id = peer_id;
      pe.pruning_seed = copy.m_pruning_seed;
      pe.rpc_port = copy.m_rpc_port;
      pe.rpc_credits_per_hash = copy.m_rpc_credits_per_hash;
      // Reached only after the ping answered with the same peer id, so an announced port that
      // nobody answers on does not enter the white list this way.
      m_zones.at(copy.m_remote_address.get_zone()).m_peerlist.append_with_peer_white(pe, false);
      MDEBUG(copy << "PING SUCCESS " << host_text(copy.m_remote_address) << ":" << port);
    });
  }

  if (context.support_flags == 0) {
    const auto id = context.m_connection_id;
    try_get_support_flags(context, [id](p2p_connection_context& live, std::uint32_t flags) {
      if (live.m_connection_id == id) live.support_flags = flags;
    });
  }

  zone.m_peerlist.get_peerlist_head(rsp.local_peerlist_new, true, MAX_PEERS_IN_ANSWER);
  // Remembers what this peer was told, so that handle_timed_sync does not send the same addresses
  // again over this connection.
  for (const auto& e : rsp.local_peerlist_new) context.m_sent_addresses.insert(e.adr);

  get_local_node_data(rsp.node_data, zone);
  payload().get_payload_sync_data(rsp.payload_data);
  MDEBUG(context << "COMMAND_HANDSHAKE");
  return 1;
}

int node_server_base::handle_timed_sync(int, COMMAND_TIMED_SYNC::request& arg, COMMAND_TIMED_SYNC::response& rsp,
                                        p2p_connection_context& context) {
  if (!payload().process_payload_sync_data(arg.payload_data, context, false)) {
    MWARNING(context << "Failed to process_payload_sync_data(), dropping connection");
    drop_connection(context);
    return 1;
  }

  network_zone& zone = m_zones.at(context.m_remote_address.get_zone());
  // The node's own address is offered over connections it opened itself, and only if that address
  // belongs to the same zone as the peer.
  const bool add_own = !context.m_is_income && zone.m_own_address.get_zone() == context.m_remote_address.get_zone();
  std::vector<peerlist_entry> peers;
  // Leaves room for the own entry: 250 - 1 = 249 peers are asked for, and inserting it brings the
  // list back to at most 250.
  zone.m_peerlist.get_peerlist_head(peers, true, static_cast<std::uint32_t>(MAX_PEERS_IN_ANSWER - (add_own ? 1 : 0)));
  if (add_own) {
    peerlist_entry own{};
    own.adr = zone.m_own_address;
    own.id = zone.m_config.m_peer_id;
    // Both ends are included, so the own entry may also land behind the last peer. With 3 peers
    // the pick is 0 to 3, which gives four places.
    std::uniform_int_distribution<std::size_t> pick(0, peers.size());
    crypto::random_device rd;
    peers.insert(peers.begin() + static_cast<std::ptrdiff_t>(pick(rd)), own);
  }

  for (auto& e : peers) {
    // insert reports true for a new address only, so what went out earlier, in the handshake or in
    // a former sync, is left out. The own entry follows the same rule.
    if (context.m_sent_addresses.insert(e.adr).second) rsp.local_peerlist_new.push_back(std::move(e));
  }

  payload().get_payload_sync_data(rsp.payload_data);
  MDEBUG(context << "COMMAND_TIMED_SYNC");
  return 1;
}

// Collects the connections first and sends afterwards, so no request is started from inside
// foreach_connection. Results of the single syncs are ignored: one failure does not stop the rest.
bool node_server_base::peer_sync_idle_maker() {
  MDEBUG("STARTED PEERLIST IDLE HANDSHAKE");
  std::vector<std::pair<tesso::net_utils::connection_context_base, peerid_type>> to_sync;
  for (auto& zone : m_zones) {
    zone.second.registry().foreach_connection([&to_sync](p2p_connection_context& context) {
      // The peer id is tested first, so a connection that has not shaken hands does not get its
      // mark set. try_set keeps a second sync from starting while one is pending.
      if (context.peer_id && context.m_timed_sync_pending.try_set()) {
        to_sync.emplace_back(static_cast<const tesso::net_utils::connection_context_base&>(context), context.peer_id);
      }
      return true;
    });
  }
  for (const auto& entry : to_sync) do_peer_timed_sync(entry.first, entry.second);
  MDEBUG("FINISHED PEERLIST IDLE HANDSHAKE");
  return true;
}

bool node_server_base::do_peer_timed_sync(const tesso::net_utils::connection_context_base& context, peerid_type) {
  COMMAND_TIMED_SYNC::request arg{};
  payload().get_payload_sync_data(arg.payload_data);

  network_zone& zone = m_zones.at(context.m_remote_address.get_zone());
  const bool handed_over = tesso::net_utils::async_invoke_remote_command2<COMMAND_TIMED_SYNC::response>(
      context, COMMAND_TIMED_SYNC::ID, arg, zone.registry(),
      [this](int code, const COMMAND_TIMED_SYNC::response& rsp, p2p_connection_context& live) {
        // Cleared before the error check, so that a failed sync does not shut this connection out
        // of the next rounds.
        live.m_timed_sync_pending.clear();
        if (code < 0) {
          MWARNING(live << "COMMAND_TIMED_SYNC invoke failed. (" << code << ", " << tesso::levin::get_err_descr(code)
                        << ")");
          return;
        }
        network_zone& live_zone = m_zones.at(live.m_remote_address.get_zone());
        if (!handle_remote_peerlist(rsp.local_peerlist_new, live)) {
          MWARNING(live << "COMMAND_TIMED_SYNC: failed to handle_remote_peerlist(...), closing connection.");
          live_zone.registry().close(live.m_connection_id);
          add_host_fail(live.m_remote_address, PEER_FAIL_SCORE);
        }
        // The remote port of an incoming connection is not the port the peer listens on, so only
        // addresses this node dialled are marked as seen.
        if (!live.m_is_income)
          live_zone.m_peerlist.set_peer_just_seen(live.peer_id, live.m_remote_address, live.m_pruning_seed,
                                                  live.m_rpc_port, live.m_rpc_credits_per_hash);
        if (!payload().process_payload_sync_data(rsp.payload_data, live, false))
          live_zone.registry().close(live.m_connection_id);
      });
  if (!handed_over) {
    MWARNING(context << "COMMAND_TIMED_SYNC Failed");
    return false;
  }
  return true;
}

// Drops unusable entries in place by swapping each with the last one and popping it. Order is not
// kept, and i stays where it is after a drop because the entry swapped in has not been checked
// yet.
bool node_server_base::sanitize_peerlist(std::vector<peerlist_entry>& peerlist) {
  for (std::size_t i = 0; i < peerlist.size();) {
    const peerlist_entry& pe = peerlist[i];
    bool ignore = pe.adr.is_loopback() || pe.adr.is_local();
    if (!ignore && pe.adr.get_type_id() == tesso::net_utils::address_type::ipv4) {
      const auto& ipv4 = pe.adr.as<tesso::net_utils::ipv4_network_address>();
      ignore = ipv4.ip() == 0 || ipv4.port() == pe.rpc_port;
    }
    // A seed of 0 passes. Otherwise 384 and 391 are kept, while 383 and 392 are dropped.
    if (!ignore && pe.pruning_seed && (pe.pruning_seed < MIN_PRUNING_SEED || pe.pruning_seed > MAX_PRUNING_SEED))
      ignore = true;
    if (ignore) {
      MDEBUG("Ignoring " << pe.adr.str());
      std::swap(peerlist[i], peerlist.back());
      peerlist.pop_back();
      continue;
    }
    // The time claimed by the remote peer is not taken over.
    peerlist[i].last_seen = 0;
    ++i;
  }
  return true;
}

// False means that the sender misbehaved; the callers act on it by closing the connection or
// counting a failure. The size is tested on the list as received, before entries are dropped.
bool node_server_base::handle_remote_peerlist(const std::vector<peerlist_entry>& peerlist,
                                              const tesso::net_utils::connection_context_base& context) {
  if (peerlist.size() > MAX_PEERS_RECEIVED) {
    MWARNING(context << "peer sent " << peerlist.size() << " peers, considered spamming");
    return false;
  }
  std::vector<peerlist_entry> peers = peerlist;
  sanitize_peerlist(peers);

  const zone zone_id = context.m_remote_address.get_zone();
  // The whole list is checked before the merge, so a single address from another zone refuses it
  // without a trace in the gray list. Entries dropped by sanitize_peerlist no longer count here.
  for (const auto& pe : peers) {
    if (pe.adr.get_zone() != zone_id) {
      MWARNING(context << " sent peerlist from another zone, dropping");
      return false;
    }
  }

  MDEBUG(context << "REMOTE PEERLIST: remote peerlist size=" << peers.size());
  MTRACE(context << "REMOTE PEERLIST: " << std::endl << print_peerlist_to_string(peers));
  // Held through the merge, so the filter below judges the whole list under one hold of the ban
  // lock.
  tools::lock_guard lock(m_ban_lock);
  m_zones.at(zone_id).m_peerlist.merge_into_gray(peers, [this](const peerlist_entry& pe) {
    return !is_addr_recently_failed(pe.adr) && is_remote_host_allowed(pe.adr);
  });
  return true;
}

// Connects back to the announced port and runs callback if the node there answers with the
// expected peer id. True means just that the connect was started; the outcome shows in the
// callback or in the log.
bool node_server_base::try_ping(basic_node_data& node_data, p2p_connection_context& context,
                                std::function<void()> callback) {
  if (!node_data.my_port) return false;
  if (!is_ip(context.m_remote_address)) {
    MERROR("Only IPv4 or IPv6 addresses are supported here");
    return false;
  }
  std::string host = host_text(context.m_remote_address);
  const zone zone_id = context.m_remote_address.get_zone();
  network_zone& zone = m_zones.at(zone_id);

  // Replaces the host alone. The announced port is still the one dialled, and target, which serves
  // the log lines, keeps the peer's address. The loopback and local tests are skipped in this
  // case.
  if (!m_pingback_host_for_tests.empty()) {
    host = m_pingback_host_for_tests;
  } else if (context.m_remote_address.is_loopback() || (context.m_remote_address.is_local() && !m_allow_local_ip)) {
    return false;
  }

  const std::string port = tesso::string_tools::num_to_string_fast(node_data.my_port);
  const tesso::net_utils::network_address target =
      with_port(context.m_remote_address, static_cast<std::uint16_t>(node_data.my_port));
  const peerid_type peer_id = node_data.peer_id;

  const bool started = zone.m_server.connect_async(
      host, port, zone.m_config.m_net_config.ping_timeout_ms,
      [this, target, peer_id, callback, zone_id](const p2p_connection_context& ping_context,
                                                 const boost::system::error_code& ec) -> bool {
        if (ec) {
          MWARNING(ping_context << "back ping connect failed to " << target.str());
          return false;
        }
        registry_t& registry = m_zones.at(zone_id).registry();
        const auto ping_id = ping_context.m_connection_id;
        COMMAND_PING::request req{};
        const bool sent = tesso::net_utils::async_invoke_remote_command2<COMMAND_PING::response>(
            ping_context, COMMAND_PING::ID, req, registry,
            [this, target, peer_id, callback, zone_id, ping_id](int code, const COMMAND_PING::response& rsp,
                                                                p2p_connection_context& live) {
              registry_t& live_registry = m_zones.at(zone_id).registry();
              // Zero is a failure here as well: handle_ping returns 1 when it has answered.
              if (code <= 0) {
                MWARNING(live << "Failed to invoke COMMAND_PING to " << target.str() << "(" << code << ", "
                              << tesso::levin::get_err_descr(code) << ")");
                return;
              }
              // The id must match the one from the handshake; otherwise the port belongs to some
              // other node and must not be listed for this peer.
              if (rsp.status != "OK" || rsp.peer_id != peer_id) {
                MWARNING(live << "back ping invoke wrong response \"" << rsp.status << "\" from" << target.str()
                              << ", hsh_peer_id=" << peer_id << ", rsp.peer_id=" << peerid_to_string(rsp.peer_id));
                live_registry.close(ping_id);
                return;
              }
              // The connection was opened for this one question, so it is closed before the
              // callback runs.
              live_registry.close(ping_id);
              callback();
            });
        if (!sent) {
          MWARNING(ping_context << "back ping invoke failed to " << target.str());
          registry.close(ping_id);
          return false;
        }
        return true;
      },
      "0.0.0.0", m_ssl_support);
  if (!started) MWARNING(context << "Failed to call connect_async, network error.");
  return started;
}

int node_server_base::handle_ping(int, COMMAND_PING::request&, COMMAND_PING::response& rsp,
                                  p2p_connection_context& context) {
  MDEBUG(context << "COMMAND_PING");
  rsp.status = "OK";
  // The id of the zone the ping came through, the same one get_local_node_data announces there,
  // which is what the pinging side compares.
  rsp.peer_id = m_zones.at(context.m_remote_address.get_zone()).m_config.m_peer_id;
  return 1;
}

// callback runs on an answer only; a failed invoke is logged and leaves the flags as they were.
// Outside the public zone nothing is sent and the result is false.
bool node_server_base::try_get_support_flags(const p2p_connection_context& context,
                                             std::function<void(p2p_connection_context&, std::uint32_t)> callback) {
  if (context.m_remote_address.get_zone() != zone::public_) return false;
  COMMAND_REQUEST_SUPPORT_FLAGS::request req{};
  return tesso::net_utils::async_invoke_remote_command2<COMMAND_REQUEST_SUPPORT_FLAGS::response>(
      context, COMMAND_REQUEST_SUPPORT_FLAGS::ID, req, m_zones.at(zone::public_).registry(),
      [callback](int code, const COMMAND_REQUEST_SUPPORT_FLAGS::response& rsp, p2p_connection_context& live) {
        if (code < 0) {
          MWARNING(live << "COMMAND_REQUEST_SUPPORT_FLAGS invoke failed. (" << code << ", "
                        << tesso::levin::get_err_descr(code) << ")");
          return;
        }
        callback(live, rsp.support_flags);
      },
      SUPPORT_FLAGS_TIMEOUT_MS);
}

int node_server_base::handle_get_support_flags(int, COMMAND_REQUEST_SUPPORT_FLAGS::request&,
                                               COMMAND_REQUEST_SUPPORT_FLAGS::response& rsp,
                                               p2p_connection_context& context) {
  rsp.support_flags = m_zones.at(context.m_remote_address.get_zone()).m_config.m_support_flags;
  return 1;
}

}  // namespace nodetool
