#pragma once
// The command pattern of the console executor, for the executor's own units:
// each command's request goes through the RPC client in RPC mode, or to the
// in-process server's handler, and a failure prints exactly one line.

#include <cstdint>
#include <string>
#include <type_traits>

#include "blockchain_db/blockchain_db.h"
#include "common/scoped_message_writer.h"
#include "cryptonote_basic/difficulty.h"
#include "daemon/rpc_command_executor.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_client_calls.h"
#include "rpc/rpc_client_invoke.h"
#include "rpc/rpc_console_client.h"

namespace daemonize {

// Why a console command that calls several handlers in process is whole
// across their snapshots.
constexpr const char* range_tied_to_top =
    "a range counted back from the height of an information read already made is checked against that "
    "information's top by its last header's id, and asked again when they differ";
constexpr const char* chains_between_one_top =
    "the alternative chains are read between two readings of one top, and read again when it moved; the headers "
    "after them are asked by id";
constexpr const char* labelled_figures =
    "the status figures are each one call's own answer under its own label, and the one chosen from another call's "
    "answer, the range counted from the height, is tied to its top by id";
constexpr const char* backlog_estimate =
    "the pool's backlog is an estimate, the pool's bytes over half of a block weight limit that get_info reads in a "
    "call of its own; every other figure is the pool statistics' own";

// `base`, and " -- " + `status` unless the status is "OK".
std::string make_error(const std::string& base, const std::string& status);

// The server's own mining status, where "BUSY" reads as not mining (`busy`).
// False once its one failure line has been printed.
bool in_process_mining_status(cryptonote::core_rpc_server& server,
                              const cryptonote::COMMAND_RPC_MINING_STATUS::request_t& req,
                              cryptonote::COMMAND_RPC_MINING_STATUS::response_t& res, const std::string& fail_message,
                              bool& busy);

// A hash rate with a metric prefix: "999 H/s", "1.00 kH/s", "1.23 MH/s".
std::string get_mining_speed(cryptonote::difficulty_type hr);

// "now", "89 seconds ago", "1 minutes ago", "2 hours in the future" (UNIX seconds).
std::string get_human_time_ago(std::int64_t t, std::int64_t now);

// printf-style text.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

template <class Command>
bool t_rpc_command_executor::invoke(const typename Command::request_t& req, typename Command::response_t& res,
                                    const std::string& fail_message, handler_t<Command> handler, bool check_status) {
  if (m_is_rpc) {
    constexpr const auto& target = cryptonote::rpc_client::console_call<Command>::target;
    static_assert(target.form == cryptonote::rpc_client::call_form::json, "a plain handler serves a JSON path");
    auto request = req;
    return m_rpc_client->rpc_request(request, res, std::string(target.name), fail_message);
  }
  if (!(m_rpc_server->*handler)(req, res, nullptr) || (check_status && res.status != "OK")) {
    tools::fail_msg_writer() << make_error(fail_message, res.status);
    return false;
  }
  return true;
}

template <class Command>
bool t_rpc_command_executor::invoke(const typename Command::request_t& req, typename Command::response_t& res,
                                    const std::string& fail_message, json_rpc_handler_t<Command> handler,
                                    bool check_status) {
  if (m_is_rpc) {
    constexpr const auto& target = cryptonote::rpc_client::console_call<Command>::target;
    static_assert(target.form == cryptonote::rpc_client::call_form::json_rpc,
                  "a JSON-RPC handler serves a JSON-RPC method");
    auto request = req;
    return m_rpc_client->json_rpc_request(request, res, std::string(target.name), fail_message);
  }
  tesso::json_rpc::error error{};
  if (!(m_rpc_server->*handler)(req, res, error, nullptr) || (check_status && res.status != "OK")) {
    // One line: the node's error is the reason when there is one.
    const std::string described = tools::describe_rpc_error(error);
    tools::fail_msg_writer() << make_error(fail_message, described.empty() ? res.status : described);
    return false;
  }
  return true;
}

}  // namespace daemonize
