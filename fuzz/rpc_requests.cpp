// RPC request decoding as the front does it: a JSON-RPC 2.0 envelope and the
// request field map of each path and method, from a JSON body and from a .bin
// body. The first byte picks the form, the second the message; the rest is
// the body. A request that loads writes a binary form that loads again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tesso/byte_slice.h"
#include "tesso/net/jsonrpc_structs.h"
#include "quiet_logs.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/core_rpc_server_commands_defs_admin.h"
#include "rpc/core_rpc_server_commands_defs_blocks.h"
#include "rpc/core_rpc_server_commands_defs_outputs.h"
#include "rpc/core_rpc_server_commands_defs_payment.h"
#include "rpc/core_rpc_server_commands_defs_peers.h"
#include "rpc/core_rpc_server_commands_defs_pool.h"
#include "rpc/core_rpc_server_dispatch.h"
#include "tesso/span.h"
#include "tesso/storages/portable_storage.h"

namespace {

using namespace cryptonote;
using rpc_dispatch::request_of_t;
namespace ps = tesso::serialization;

// A request's binary form may be refused for its id alone: the envelope keeps the id as it came, and JSON names
// may be empty or longer than the 254 bytes a binary name holds. Any other refusal is a fault.
template <class T>
bool refused_for_the_id(const T&) {
  return false;
}
template <class R>
bool refused_for_the_id(const tesso::json_rpc::request<R>& loaded) {
  auto plain = loaded;
  plain.id = ps::storage_entry(std::uint64_t{0});
  ps::portable_storage out;
  plain.store(out);
  tesso::byte_slice bin;
  return out.store_to_binary(bin);
}

template <class T>
void reload(const T& loaded) {
  ps::portable_storage out;
  loaded.store(out);
  tesso::byte_slice bin;
  if (!out.store_to_binary(bin)) {
    if (!refused_for_the_id(loaded)) std::abort();
    return;
  }
  ps::portable_storage again;
  if (!again.load_from_binary(tesso::span<const std::uint8_t>{bin.data(), bin.size()})) {
    // A reader counts two bytes for each string of an array, so an array of empty strings at the very end of a
    // blob is refused by that bound alone, as every peer's reader refuses it. With as many bytes again after it,
    // the same blob must load.
    std::string padded(reinterpret_cast<const char*>(bin.data()), bin.size());
    padded.append(bin.size(), '\0');
    if (!again.load_from_binary(tesso::strspan(padded))) std::abort();
  }
  T second{};
  if (!second.load(again)) std::abort();
  std::string text;
  again.dump_as_json(text, 0, false);
}

// The /json_rpc path: the envelope's own checks, then its params.
template <class Req>
void json_rpc(const std::string& body) {
  ps::portable_storage doc;
  if (!doc.load_from_json(body)) {
    (void)tesso::json_rpc::parse_error_reply();
    return;
  }
  const ps::storage_entry id = tesso::json_rpc::request_id(doc);
  std::string method;
  if (!doc.get_value("method", method, nullptr)) return;
  tesso::json_rpc::ensure_params(doc);
  (void)tesso::json_rpc::method_not_found_reply(id);
  tesso::json_rpc::request<Req> req{};
  if (!req.load(doc)) {
    (void)tesso::json_rpc::invalid_params_reply(id);
    return;
  }
  reload(req);
}

// A path of its own: the body is the request, as JSON or portable storage.
template <class Req>
void path_body(const std::string& body, bool binary) {
  ps::portable_storage doc;
  if (!(binary ? doc.load_from_binary(tesso::strspan(body)) : doc.load_from_json(body))) return;
  Req req{};
  if (!req.load(doc)) return;
  reload(req);
}

// Every route's request type, by its handler's name (new ones at the end,
// so that the seeds keep their picks); the route table is
// checked against these on the first input, so a new route that is missing
// here stops the target instead of going unfuzzed.
template <class Fn>
struct fuzzed_route {
  const char* handler_name;
  Fn fn;
};
using json_rpc_fn = void (*)(const std::string&);
using path_fn = void (*)(const std::string&, bool);

#define ZELD_METHOD(C) &json_rpc<request_of_t<C>>
const fuzzed_route<json_rpc_fn> methods[] = {
    {"on_getblockcount", ZELD_METHOD(COMMAND_RPC_GETBLOCKCOUNT)},
    {"on_getblockhash", &json_rpc<std::vector<std::uint64_t>>},
    {"on_add_aux_pow", ZELD_METHOD(COMMAND_RPC_ADD_AUX_POW)},
    {"on_adopt_zeld_branch", ZELD_METHOD(COMMAND_RPC_ADOPT_ZELD_BRANCH)},
    {"on_banned", ZELD_METHOD(COMMAND_RPC_BANNED)},
    {"on_calcpow", ZELD_METHOD(COMMAND_RPC_CALCPOW)},
    {"on_flush_txpool", ZELD_METHOD(COMMAND_RPC_FLUSH_TRANSACTION_POOL)},
    {"on_generateblocks", ZELD_METHOD(COMMAND_RPC_GENERATEBLOCKS)},
    {"on_get_bans", ZELD_METHOD(COMMAND_RPC_GETBANS)},
    {"on_getblocktemplate", ZELD_METHOD(COMMAND_RPC_GETBLOCKTEMPLATE)},
    {"on_getminerdata", ZELD_METHOD(COMMAND_RPC_GETMINERDATA)},
    {"on_get_alternate_chains", ZELD_METHOD(COMMAND_RPC_GET_ALTERNATE_CHAINS)},
    {"on_get_base_fee_estimate", ZELD_METHOD(COMMAND_RPC_GET_BASE_FEE_ESTIMATE)},
    {"on_get_block", ZELD_METHOD(COMMAND_RPC_GET_BLOCK)},
    {"on_get_block_headers_range", ZELD_METHOD(COMMAND_RPC_GET_BLOCK_HEADERS_RANGE)},
    {"on_get_block_header_by_hash", ZELD_METHOD(COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH)},
    {"on_get_block_header_by_height", ZELD_METHOD(COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT)},
    {"on_get_coinbase_tx_sum", ZELD_METHOD(COMMAND_RPC_GET_COINBASE_TX_SUM)},
    {"on_get_connections", ZELD_METHOD(COMMAND_RPC_GET_CONNECTIONS)},
    {"on_get_drav_stake", ZELD_METHOD(COMMAND_RPC_GET_DRAV_STAKE)},
    {"on_get_info_json", ZELD_METHOD(COMMAND_RPC_GET_INFO)},
    {"on_get_last_block_header", ZELD_METHOD(COMMAND_RPC_GET_LAST_BLOCK_HEADER)},
    {"on_get_output_distribution", ZELD_METHOD(COMMAND_RPC_GET_OUTPUT_DISTRIBUTION)},
    {"on_get_output_histogram", ZELD_METHOD(COMMAND_RPC_GET_OUTPUT_HISTOGRAM)},
    {"on_get_txpool_backlog", ZELD_METHOD(COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG)},
    {"on_get_version", ZELD_METHOD(COMMAND_RPC_GET_VERSION)},
    {"on_get_zeld_mana_gate", ZELD_METHOD(COMMAND_RPC_GET_ZELD_MANA_GATE)},
    {"on_get_zeld_mining_job", ZELD_METHOD(COMMAND_RPC_GET_ZELD_MINING_JOB)},
    {"on_get_zeld_round", ZELD_METHOD(COMMAND_RPC_GET_ZELD_ROUND)},
    {"on_hard_fork_info", ZELD_METHOD(COMMAND_RPC_HARD_FORK_INFO)},
    {"on_import_zeld_round", ZELD_METHOD(COMMAND_RPC_IMPORT_ZELD_ROUND)},
    {"on_relay_tx", ZELD_METHOD(COMMAND_RPC_RELAY_TX)},
    {"on_set_bans", ZELD_METHOD(COMMAND_RPC_SETBANS)},
    {"on_submitblock", ZELD_METHOD(COMMAND_RPC_SUBMITBLOCK)},
    {"on_submit_zeld_mining_round", ZELD_METHOD(COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND)},
    {"on_sync_info", ZELD_METHOD(COMMAND_RPC_SYNC_INFO)},
    {"on_zeld_mana", ZELD_METHOD(COMMAND_RPC_ZELD_MANA)},
    {"on_rpc_access_account", ZELD_METHOD(COMMAND_RPC_ACCESS_ACCOUNT)},
    {"on_rpc_access_data", ZELD_METHOD(COMMAND_RPC_ACCESS_DATA)},
    {"on_rpc_access_info", ZELD_METHOD(COMMAND_RPC_ACCESS_INFO)},
    {"on_rpc_access_pay", ZELD_METHOD(COMMAND_RPC_ACCESS_PAY)},
    {"on_rpc_access_submit_nonce", ZELD_METHOD(COMMAND_RPC_ACCESS_SUBMIT_NONCE)},
    {"on_rpc_access_tracking", ZELD_METHOD(COMMAND_RPC_ACCESS_TRACKING)},
    {"on_flush_cache", ZELD_METHOD(COMMAND_RPC_FLUSH_CACHE)},
    {"on_prune_blockchain", ZELD_METHOD(COMMAND_RPC_PRUNE_BLOCKCHAIN)},
};
#undef ZELD_METHOD

#define ZELD_PATH(C) &path_body<request_of_t<C>>
const fuzzed_route<path_fn> paths[] = {
    {"on_get_alt_blocks_hashes", ZELD_PATH(COMMAND_RPC_GET_ALT_BLOCKS_HASHES)},
    {"on_get_blocks_by_height", ZELD_PATH(COMMAND_RPC_GET_BLOCKS_BY_HEIGHT)},
    {"on_get_blocks", ZELD_PATH(COMMAND_RPC_GET_BLOCKS_FAST)},
    {"on_get_hashes", ZELD_PATH(COMMAND_RPC_GET_HASHES_FAST)},
    {"on_get_height", ZELD_PATH(COMMAND_RPC_GET_HEIGHT)},
    {"on_get_info", ZELD_PATH(COMMAND_RPC_GET_INFO)},
    {"on_get_limit", ZELD_PATH(COMMAND_RPC_GET_LIMIT)},
    {"on_get_net_stats", ZELD_PATH(COMMAND_RPC_GET_NET_STATS)},
    {"on_get_outs", ZELD_PATH(COMMAND_RPC_GET_OUTPUTS)},
    {"on_get_outs_bin", ZELD_PATH(COMMAND_RPC_GET_OUTPUTS_BIN)},
    {"on_get_output_distribution_bin", ZELD_PATH(COMMAND_RPC_GET_OUTPUT_DISTRIBUTION)},
    {"on_get_peer_list", ZELD_PATH(COMMAND_RPC_GET_PEER_LIST)},
    {"on_get_public_nodes", ZELD_PATH(COMMAND_RPC_GET_PUBLIC_NODES)},
    {"on_get_transactions", ZELD_PATH(COMMAND_RPC_GET_TRANSACTIONS)},
    {"on_get_transaction_pool", ZELD_PATH(COMMAND_RPC_GET_TRANSACTION_POOL)},
    {"on_get_transaction_pool_hashes", ZELD_PATH(COMMAND_RPC_GET_TRANSACTION_POOL_HASHES)},
    {"on_get_transaction_pool_hashes_bin", ZELD_PATH(COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN)},
    {"on_get_transaction_pool_stats", ZELD_PATH(COMMAND_RPC_GET_TRANSACTION_POOL_STATS)},
    {"on_get_indexes", ZELD_PATH(COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES)},
    {"on_in_peers", ZELD_PATH(COMMAND_RPC_IN_PEERS)},
    {"on_is_key_image_spent", ZELD_PATH(COMMAND_RPC_IS_KEY_IMAGE_SPENT)},
    {"on_mining_status", ZELD_PATH(COMMAND_RPC_MINING_STATUS)},
    {"on_out_peers", ZELD_PATH(COMMAND_RPC_OUT_PEERS)},
    {"on_pop_blocks", ZELD_PATH(COMMAND_RPC_POP_BLOCKS)},
    {"on_save_bc", ZELD_PATH(COMMAND_RPC_SAVE_BC)},
    {"on_send_raw_tx", ZELD_PATH(COMMAND_RPC_SEND_RAW_TX)},
    {"on_set_bootstrap_daemon", ZELD_PATH(COMMAND_RPC_SET_BOOTSTRAP_DAEMON)},
    {"on_set_limit", ZELD_PATH(COMMAND_RPC_SET_LIMIT)},
    {"on_set_log_categories", ZELD_PATH(COMMAND_RPC_SET_LOG_CATEGORIES)},
    {"on_set_log_hash_rate", ZELD_PATH(COMMAND_RPC_SET_LOG_HASH_RATE)},
    {"on_set_log_level", ZELD_PATH(COMMAND_RPC_SET_LOG_LEVEL)},
    {"on_start_mining", ZELD_PATH(COMMAND_RPC_START_MINING)},
    {"on_stop_daemon", ZELD_PATH(COMMAND_RPC_STOP_DAEMON)},
    {"on_stop_mining", ZELD_PATH(COMMAND_RPC_STOP_MINING)},
    {"on_update", ZELD_PATH(COMMAND_RPC_UPDATE)},
};
#undef ZELD_PATH

template <class Fn, std::size_t N>
bool fuzzed(const fuzzed_route<Fn> (&table)[N], const char* handler_name) {
  for (const auto& r : table)
    if (std::strcmp(r.handler_name, handler_name) == 0) return true;
  return false;
}

// Every served path and method of the route table, or the target stops.
bool covers_the_route_table() {
  bool all = true;
  for (const auto& r : core_rpc_server::build_uri_routes())
    if (r.run && !fuzzed(paths, r.handler_name)) {
      std::fprintf(stderr, "rpc_requests: the path %s (%s) is not fuzzed\n", r.path, r.handler_name);
      all = false;
    }
  for (const auto& m : core_rpc_server::build_rpc_methods())
    if (m.run && !fuzzed(methods, m.handler_name)) {
      std::fprintf(stderr, "rpc_requests: the method %s (%s) is not fuzzed\n", m.name, m.handler_name);
      all = false;
    }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool complete = covers_the_route_table();
  if (!complete) std::abort();
  if (size < 2) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  // The front answers 500 to what throws (a "method" that is no string, for
  // one), as its request handler catches every exception.
  try {
    switch (data[0] % 3) {
      case 0:
        methods[data[1] % (sizeof(methods) / sizeof(methods[0]))].fn(body);
        break;
      case 1:
        paths[data[1] % (sizeof(paths) / sizeof(paths[0]))].fn(body, false);
        break;
      default:
        paths[data[1] % (sizeof(paths) / sizeof(paths[0]))].fn(body, true);
        break;
    }
  } catch (const std::exception&) {
  }
  return 0;
}
