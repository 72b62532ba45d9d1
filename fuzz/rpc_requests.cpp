// RPC request decoding as the front does it: a JSON-RPC 2.0 envelope and the
// request field map of each path and method, from a JSON body and from a .bin
// body. The first byte picks the form, the second the message; the rest is
// the body. A request that loads writes a binary form that loads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "tesso/byte_slice.h"
#include "tesso/net/jsonrpc_structs.h"
#include "quiet_logs.h"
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

using json_rpc_fn = void (*)(const std::string&);
using path_fn = void (*)(const std::string&, bool);

#define ZELD_METHOD(C) &json_rpc<request_of_t<C>>
const json_rpc_fn methods[] = {
    ZELD_METHOD(COMMAND_RPC_GETBLOCKCOUNT),
    &json_rpc<std::vector<std::uint64_t>>,
    ZELD_METHOD(COMMAND_RPC_ADD_AUX_POW),
    ZELD_METHOD(COMMAND_RPC_ADOPT_ZELD_BRANCH),
    ZELD_METHOD(COMMAND_RPC_BANNED),
    ZELD_METHOD(COMMAND_RPC_CALCPOW),
    ZELD_METHOD(COMMAND_RPC_FLUSH_TRANSACTION_POOL),
    ZELD_METHOD(COMMAND_RPC_GENERATEBLOCKS),
    ZELD_METHOD(COMMAND_RPC_GETBANS),
    ZELD_METHOD(COMMAND_RPC_GETBLOCKTEMPLATE),
    ZELD_METHOD(COMMAND_RPC_GETMINERDATA),
    ZELD_METHOD(COMMAND_RPC_GET_ALTERNATE_CHAINS),
    ZELD_METHOD(COMMAND_RPC_GET_BASE_FEE_ESTIMATE),
    ZELD_METHOD(COMMAND_RPC_GET_BLOCK),
    ZELD_METHOD(COMMAND_RPC_GET_BLOCK_HEADERS_RANGE),
    ZELD_METHOD(COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH),
    ZELD_METHOD(COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT),
    ZELD_METHOD(COMMAND_RPC_GET_COINBASE_TX_SUM),
    ZELD_METHOD(COMMAND_RPC_GET_CONNECTIONS),
    ZELD_METHOD(COMMAND_RPC_GET_DRAV_STAKE),
    ZELD_METHOD(COMMAND_RPC_GET_INFO),
    ZELD_METHOD(COMMAND_RPC_GET_LAST_BLOCK_HEADER),
    ZELD_METHOD(COMMAND_RPC_GET_OUTPUT_DISTRIBUTION),
    ZELD_METHOD(COMMAND_RPC_GET_OUTPUT_HISTOGRAM),
    ZELD_METHOD(COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG),
    ZELD_METHOD(COMMAND_RPC_GET_VERSION),
    ZELD_METHOD(COMMAND_RPC_GET_ZELD_MANA_GATE),
    ZELD_METHOD(COMMAND_RPC_GET_ZELD_MINING_JOB),
    ZELD_METHOD(COMMAND_RPC_GET_ZELD_ROUND),
    ZELD_METHOD(COMMAND_RPC_HARD_FORK_INFO),
    ZELD_METHOD(COMMAND_RPC_IMPORT_ZELD_ROUND),
    ZELD_METHOD(COMMAND_RPC_RELAY_TX),
    ZELD_METHOD(COMMAND_RPC_SETBANS),
    ZELD_METHOD(COMMAND_RPC_SUBMITBLOCK),
    ZELD_METHOD(COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND),
    ZELD_METHOD(COMMAND_RPC_SYNC_INFO),
    ZELD_METHOD(COMMAND_RPC_ZELD_MANA),
};
#undef ZELD_METHOD

#define ZELD_PATH(C) &path_body<request_of_t<C>>
const path_fn paths[] = {
    ZELD_PATH(COMMAND_RPC_GET_ALT_BLOCKS_HASHES),
    ZELD_PATH(COMMAND_RPC_GET_BLOCKS_BY_HEIGHT),
    ZELD_PATH(COMMAND_RPC_GET_BLOCKS_FAST),
    ZELD_PATH(COMMAND_RPC_GET_HASHES_FAST),
    ZELD_PATH(COMMAND_RPC_GET_HEIGHT),
    ZELD_PATH(COMMAND_RPC_GET_INFO),
    ZELD_PATH(COMMAND_RPC_GET_LIMIT),
    ZELD_PATH(COMMAND_RPC_GET_NET_STATS),
    ZELD_PATH(COMMAND_RPC_GET_OUTPUTS),
    ZELD_PATH(COMMAND_RPC_GET_OUTPUTS_BIN),
    ZELD_PATH(COMMAND_RPC_GET_OUTPUT_DISTRIBUTION),
    ZELD_PATH(COMMAND_RPC_GET_PEER_LIST),
    ZELD_PATH(COMMAND_RPC_GET_PUBLIC_NODES),
    ZELD_PATH(COMMAND_RPC_GET_TRANSACTIONS),
    ZELD_PATH(COMMAND_RPC_GET_TRANSACTION_POOL),
    ZELD_PATH(COMMAND_RPC_GET_TRANSACTION_POOL_HASHES),
    ZELD_PATH(COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN),
    ZELD_PATH(COMMAND_RPC_GET_TRANSACTION_POOL_STATS),
    ZELD_PATH(COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES),
    ZELD_PATH(COMMAND_RPC_IN_PEERS),
    ZELD_PATH(COMMAND_RPC_IS_KEY_IMAGE_SPENT),
    ZELD_PATH(COMMAND_RPC_MINING_STATUS),
    ZELD_PATH(COMMAND_RPC_OUT_PEERS),
    ZELD_PATH(COMMAND_RPC_POP_BLOCKS),
    ZELD_PATH(COMMAND_RPC_SAVE_BC),
    ZELD_PATH(COMMAND_RPC_SEND_RAW_TX),
    ZELD_PATH(COMMAND_RPC_SET_BOOTSTRAP_DAEMON),
    ZELD_PATH(COMMAND_RPC_SET_LIMIT),
    ZELD_PATH(COMMAND_RPC_SET_LOG_CATEGORIES),
    ZELD_PATH(COMMAND_RPC_SET_LOG_HASH_RATE),
    ZELD_PATH(COMMAND_RPC_SET_LOG_LEVEL),
    ZELD_PATH(COMMAND_RPC_START_MINING),
    ZELD_PATH(COMMAND_RPC_STOP_DAEMON),
    ZELD_PATH(COMMAND_RPC_STOP_MINING),
    ZELD_PATH(COMMAND_RPC_UPDATE),
};
#undef ZELD_PATH

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  // The front answers 500 to what throws (a "method" that is no string, for
  // one), as its request handler catches every exception.
  try {
    switch (data[0] % 3) {
      case 0:
        methods[data[1] % (sizeof(methods) / sizeof(methods[0]))](body);
        break;
      case 1:
        paths[data[1] % (sizeof(paths) / sizeof(paths[0]))](body, false);
        break;
      default:
        paths[data[1] % (sizeof(paths) / sizeof(paths[0]))](body, true);
        break;
    }
  } catch (const std::exception&) {
  }
  return 0;
}
