#pragma once
// Where the node's two RPC clients send each command: the console's client
// (over the blocking HTTP client, 210000 ms) and the forwarding to a
// bootstrap node (15000 ms). A command has one form there, plain JSON to a
// path, JSON-RPC 2.0 under a method on "/json_rpc", or binary to a path; a
// command a client never sends has no entry, so sending it does not compile.
// Only the callers include this; the command declarations stay out.

#include <chrono>
#include <string_view>

namespace cryptonote {

struct COMMAND_RPC_ACCESS_ACCOUNT;
struct COMMAND_RPC_ACCESS_DATA;
struct COMMAND_RPC_ACCESS_INFO;
struct COMMAND_RPC_ACCESS_PAY;
struct COMMAND_RPC_ACCESS_SUBMIT_NONCE;
struct COMMAND_RPC_ADD_AUX_POW;
struct COMMAND_RPC_BANNED;
struct COMMAND_RPC_FLUSH_CACHE;
struct COMMAND_RPC_FLUSH_TRANSACTION_POOL;
struct COMMAND_RPC_GETBANS;
struct COMMAND_RPC_GETBLOCKTEMPLATE;
struct COMMAND_RPC_GET_ALTERNATE_CHAINS;
struct COMMAND_RPC_GET_ALT_BLOCKS_HASHES;
struct COMMAND_RPC_GET_BASE_FEE_ESTIMATE;
struct COMMAND_RPC_GET_BLOCK;
struct COMMAND_RPC_GET_BLOCKS_BY_HEIGHT;
struct COMMAND_RPC_GET_BLOCKS_FAST;
struct COMMAND_RPC_GET_BLOCK_HEADERS_RANGE;
struct COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH;
struct COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT;
struct COMMAND_RPC_GET_COINBASE_TX_SUM;
struct COMMAND_RPC_GET_CONNECTIONS;
struct COMMAND_RPC_GET_DRAV_STAKE;
struct COMMAND_RPC_GET_HASHES_FAST;
struct COMMAND_RPC_GET_HEIGHT;
struct COMMAND_RPC_GET_INFO;
struct COMMAND_RPC_GET_LAST_BLOCK_HEADER;
struct COMMAND_RPC_GET_LIMIT;
struct COMMAND_RPC_GET_NET_STATS;
struct COMMAND_RPC_GET_OUTPUTS;
struct COMMAND_RPC_GET_OUTPUTS_BIN;
struct COMMAND_RPC_GET_OUTPUT_DISTRIBUTION;
struct COMMAND_RPC_GET_OUTPUT_HISTOGRAM;
struct COMMAND_RPC_GET_PEER_LIST;
struct COMMAND_RPC_GET_TRANSACTIONS;
struct COMMAND_RPC_GET_TRANSACTION_POOL;
struct COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG;
struct COMMAND_RPC_GET_TRANSACTION_POOL_HASHES;
struct COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN;
struct COMMAND_RPC_GET_TRANSACTION_POOL_STATS;
struct COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES;
struct COMMAND_RPC_GET_VERSION;
struct COMMAND_RPC_HARD_FORK_INFO;
struct COMMAND_RPC_IN_PEERS;
struct COMMAND_RPC_IS_KEY_IMAGE_SPENT;
struct COMMAND_RPC_MINING_STATUS;
struct COMMAND_RPC_OUT_PEERS;
struct COMMAND_RPC_POP_BLOCKS;
struct COMMAND_RPC_PRUNE_BLOCKCHAIN;
struct COMMAND_RPC_RELAY_TX;
struct COMMAND_RPC_SAVE_BC;
struct COMMAND_RPC_SEND_RAW_TX;
struct COMMAND_RPC_SETBANS;
struct COMMAND_RPC_SET_BOOTSTRAP_DAEMON;
struct COMMAND_RPC_SET_LIMIT;
struct COMMAND_RPC_SET_LOG_CATEGORIES;
struct COMMAND_RPC_SET_LOG_HASH_RATE;
struct COMMAND_RPC_SET_LOG_LEVEL;
struct COMMAND_RPC_START_MINING;
struct COMMAND_RPC_STOP_DAEMON;
struct COMMAND_RPC_STOP_MINING;
struct COMMAND_RPC_SYNC_INFO;
struct COMMAND_RPC_UPDATE;

namespace rpc_client {

enum class call_form { json, binary, json_rpc };

struct call_target {
  call_form form;
  std::string_view name;  // the path, or the JSON-RPC method
};

inline constexpr std::string_view json_rpc_path = "/json_rpc";
inline constexpr std::chrono::milliseconds console_timeout{210000};
inline constexpr std::chrono::milliseconds forward_timeout{15000};

template <class Command>
struct console_call;
template <class Command>
struct forward_call;

// The console's client.
template <>
struct console_call<COMMAND_RPC_GET_PEER_LIST> {
  static constexpr call_target target{call_form::json, "/get_peer_list"};
};
template <>
struct console_call<COMMAND_RPC_GET_TRANSACTION_POOL> {
  static constexpr call_target target{call_form::json, "/get_transaction_pool"};
};
template <>
struct console_call<COMMAND_RPC_GET_TRANSACTION_POOL_STATS> {
  static constexpr call_target target{call_form::json, "/get_transaction_pool_stats"};
};
template <>
struct console_call<COMMAND_RPC_GET_INFO> {
  static constexpr call_target target{call_form::json, "/getinfo"};
};
template <>
struct console_call<COMMAND_RPC_GET_TRANSACTIONS> {
  static constexpr call_target target{call_form::json, "/gettransactions"};
};
template <>
struct console_call<COMMAND_RPC_IN_PEERS> {
  static constexpr call_target target{call_form::json, "/in_peers"};
};
template <>
struct console_call<COMMAND_RPC_IS_KEY_IMAGE_SPENT> {
  static constexpr call_target target{call_form::json, "/is_key_image_spent"};
};
template <>
struct console_call<COMMAND_RPC_OUT_PEERS> {
  static constexpr call_target target{call_form::json, "/out_peers"};
};
template <>
struct console_call<COMMAND_RPC_POP_BLOCKS> {
  static constexpr call_target target{call_form::json, "/pop_blocks"};
};
template <>
struct console_call<COMMAND_RPC_SET_BOOTSTRAP_DAEMON> {
  static constexpr call_target target{call_form::json, "/set_bootstrap_daemon"};
};
template <>
struct console_call<COMMAND_RPC_SET_LIMIT> {
  static constexpr call_target target{call_form::json, "/set_limit"};
};
template <>
struct console_call<COMMAND_RPC_SET_LOG_CATEGORIES> {
  static constexpr call_target target{call_form::json, "/set_log_categories"};
};
template <>
struct console_call<COMMAND_RPC_SET_LOG_HASH_RATE> {
  static constexpr call_target target{call_form::json, "/set_log_hash_rate"};
};
template <>
struct console_call<COMMAND_RPC_SET_LOG_LEVEL> {
  static constexpr call_target target{call_form::json, "/set_log_level"};
};
template <>
struct console_call<COMMAND_RPC_START_MINING> {
  static constexpr call_target target{call_form::json, "/start_mining"};
};
template <>
struct console_call<COMMAND_RPC_UPDATE> {
  static constexpr call_target target{call_form::json, "/update"};
};
template <>
struct console_call<COMMAND_RPC_STOP_DAEMON> {
  static constexpr call_target target{call_form::json, "/stop_daemon"};
};
template <>
struct console_call<COMMAND_RPC_STOP_MINING> {
  static constexpr call_target target{call_form::json, "/stop_mining"};
};
template <>
struct console_call<COMMAND_RPC_SAVE_BC> {
  static constexpr call_target target{call_form::json, "/save_bc"};
};
template <>
struct console_call<COMMAND_RPC_MINING_STATUS> {
  static constexpr call_target target{call_form::json, "/mining_status"};
};
template <>
struct console_call<COMMAND_RPC_GET_LIMIT> {
  static constexpr call_target target{call_form::json, "/get_limit"};
};
template <>
struct console_call<COMMAND_RPC_GET_NET_STATS> {
  static constexpr call_target target{call_form::json, "/get_net_stats"};
};
template <>
struct console_call<COMMAND_RPC_GET_HEIGHT> {
  static constexpr call_target target{call_form::json, "/getheight"};
};
template <>
struct console_call<COMMAND_RPC_BANNED> {
  static constexpr call_target target{call_form::json_rpc, "banned"};
};
template <>
struct console_call<COMMAND_RPC_FLUSH_CACHE> {
  static constexpr call_target target{call_form::json_rpc, "flush_cache"};
};
template <>
struct console_call<COMMAND_RPC_FLUSH_TRANSACTION_POOL> {
  static constexpr call_target target{call_form::json_rpc, "flush_txpool"};
};
template <>
struct console_call<COMMAND_RPC_GET_ALTERNATE_CHAINS> {
  static constexpr call_target target{call_form::json_rpc, "get_alternate_chains"};
};
template <>
struct console_call<COMMAND_RPC_GETBANS> {
  static constexpr call_target target{call_form::json_rpc, "get_bans"};
};
template <>
struct console_call<COMMAND_RPC_GET_COINBASE_TX_SUM> {
  static constexpr call_target target{call_form::json_rpc, "get_coinbase_tx_sum"};
};
template <>
struct console_call<COMMAND_RPC_GET_CONNECTIONS> {
  static constexpr call_target target{call_form::json_rpc, "get_connections"};
};
template <>
struct console_call<COMMAND_RPC_GET_BASE_FEE_ESTIMATE> {
  static constexpr call_target target{call_form::json_rpc, "get_fee_estimate"};
};
template <>
struct console_call<COMMAND_RPC_GET_OUTPUT_HISTOGRAM> {
  static constexpr call_target target{call_form::json_rpc, "get_output_histogram"};
};
template <>
struct console_call<COMMAND_RPC_GET_BLOCK> {
  static constexpr call_target target{call_form::json_rpc, "getblock"};
};
template <>
struct console_call<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH> {
  static constexpr call_target target{call_form::json_rpc, "getblockheaderbyhash"};
};
template <>
struct console_call<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE> {
  static constexpr call_target target{call_form::json_rpc, "getblockheadersrange"};
};
template <>
struct console_call<COMMAND_RPC_HARD_FORK_INFO> {
  static constexpr call_target target{call_form::json_rpc, "hard_fork_info"};
};
template <>
struct console_call<COMMAND_RPC_PRUNE_BLOCKCHAIN> {
  static constexpr call_target target{call_form::json_rpc, "prune_blockchain"};
};
template <>
struct console_call<COMMAND_RPC_RELAY_TX> {
  static constexpr call_target target{call_form::json_rpc, "relay_tx"};
};
template <>
struct console_call<COMMAND_RPC_ACCESS_DATA> {
  static constexpr call_target target{call_form::json_rpc, "rpc_access_data"};
};
template <>
struct console_call<COMMAND_RPC_SETBANS> {
  static constexpr call_target target{call_form::json_rpc, "set_bans"};
};
template <>
struct console_call<COMMAND_RPC_SYNC_INFO> {
  static constexpr call_target target{call_form::json_rpc, "sync_info"};
};

// The forwarding to a bootstrap node: the name is the handler's own, not the
// one the request arrived under ("get_info" goes out as "/getinfo").
template <>
struct forward_call<COMMAND_RPC_GET_INFO> {
  static constexpr call_target target{call_form::json, "/getinfo"};
};
template <>
struct forward_call<COMMAND_RPC_GET_HEIGHT> {
  static constexpr call_target target{call_form::json, "/getheight"};
};
template <>
struct forward_call<COMMAND_RPC_GET_LIMIT> {
  static constexpr call_target target{call_form::json, "/get_limit"};
};
template <>
struct forward_call<COMMAND_RPC_GET_OUTPUTS> {
  static constexpr call_target target{call_form::json, "/get_outs"};
};
template <>
struct forward_call<COMMAND_RPC_GET_TRANSACTIONS> {
  static constexpr call_target target{call_form::json, "/gettransactions"};
};
template <>
struct forward_call<COMMAND_RPC_IS_KEY_IMAGE_SPENT> {
  static constexpr call_target target{call_form::json, "/is_key_image_spent"};
};
template <>
struct forward_call<COMMAND_RPC_SEND_RAW_TX> {
  static constexpr call_target target{call_form::json, "/sendrawtransaction"};
};
template <>
struct forward_call<COMMAND_RPC_GET_TRANSACTION_POOL> {
  static constexpr call_target target{call_form::json, "/get_transaction_pool"};
};
template <>
struct forward_call<COMMAND_RPC_GET_TRANSACTION_POOL_STATS> {
  static constexpr call_target target{call_form::json, "/get_transaction_pool_stats"};
};
template <>
struct forward_call<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES> {
  static constexpr call_target target{call_form::json, "/get_transaction_pool_hashes"};
};
// Served with a JSON body and a JSON answer despite the ".bin" ending.
template <>
struct forward_call<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN> {
  static constexpr call_target target{call_form::json, "/get_transaction_pool_hashes.bin"};
};
template <>
struct forward_call<COMMAND_RPC_GET_ALT_BLOCKS_HASHES> {
  static constexpr call_target target{call_form::json, "/get_alt_blocks_hashes"};
};
template <>
struct forward_call<COMMAND_RPC_GET_BLOCK> {
  static constexpr call_target target{call_form::json_rpc, "getblock"};
};
template <>
struct forward_call<COMMAND_RPC_GETBLOCKTEMPLATE> {
  static constexpr call_target target{call_form::json_rpc, "getblocktemplate"};
};
template <>
struct forward_call<COMMAND_RPC_GET_LAST_BLOCK_HEADER> {
  static constexpr call_target target{call_form::json_rpc, "getlastblockheader"};
};
template <>
struct forward_call<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH> {
  static constexpr call_target target{call_form::json_rpc, "getblockheaderbyhash"};
};
template <>
struct forward_call<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT> {
  static constexpr call_target target{call_form::json_rpc, "getblockheaderbyheight"};
};
template <>
struct forward_call<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE> {
  static constexpr call_target target{call_form::json_rpc, "getblockheadersrange"};
};
template <>
struct forward_call<COMMAND_RPC_HARD_FORK_INFO> {
  static constexpr call_target target{call_form::json_rpc, "hard_fork_info"};
};
template <>
struct forward_call<COMMAND_RPC_GET_OUTPUT_HISTOGRAM> {
  static constexpr call_target target{call_form::json_rpc, "get_output_histogram"};
};
template <>
struct forward_call<COMMAND_RPC_GET_BASE_FEE_ESTIMATE> {
  static constexpr call_target target{call_form::json_rpc, "get_fee_estimate"};
};
template <>
struct forward_call<COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG> {
  static constexpr call_target target{call_form::json_rpc, "get_txpool_backlog"};
};
// Its JSON handler forwards by method, its binary handler in binary form;
// never as plain JSON.
template <>
struct forward_call<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION> {
  static constexpr call_target target{call_form::json_rpc, "get_output_distribution"};
  static constexpr call_target binary_target{call_form::binary, "/get_output_distribution.bin"};
};
template <>
struct forward_call<COMMAND_RPC_GET_VERSION> {
  static constexpr call_target target{call_form::json_rpc, "get_version"};
};
template <>
struct forward_call<COMMAND_RPC_ADD_AUX_POW> {
  static constexpr call_target target{call_form::json_rpc, "add_aux_pow"};
};
template <>
struct forward_call<COMMAND_RPC_GET_DRAV_STAKE> {
  static constexpr call_target target{call_form::json_rpc, "get_drav_stake"};
};
template <>
struct forward_call<COMMAND_RPC_ACCESS_INFO> {
  static constexpr call_target target{call_form::json_rpc, "rpc_access_info"};
};
template <>
struct forward_call<COMMAND_RPC_ACCESS_PAY> {
  static constexpr call_target target{call_form::json_rpc, "rpc_access_pay"};
};
template <>
struct forward_call<COMMAND_RPC_ACCESS_ACCOUNT> {
  static constexpr call_target target{call_form::json_rpc, "rpc_access_account"};
};
template <>
struct forward_call<COMMAND_RPC_ACCESS_SUBMIT_NONCE> {
  static constexpr call_target target{call_form::json_rpc, "rpc_access_submit_nonce"};
};
template <>
struct forward_call<COMMAND_RPC_ACCESS_DATA> {
  static constexpr call_target target{call_form::json_rpc, "rpc_access_data"};
};
template <>
struct forward_call<COMMAND_RPC_GET_BLOCKS_FAST> {
  static constexpr call_target target{call_form::binary, "/getblocks.bin"};
};
template <>
struct forward_call<COMMAND_RPC_GET_HASHES_FAST> {
  static constexpr call_target target{call_form::binary, "/gethashes.bin"};
};
template <>
struct forward_call<COMMAND_RPC_GET_OUTPUTS_BIN> {
  static constexpr call_target target{call_form::binary, "/get_outs.bin"};
};
template <>
struct forward_call<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT> {
  static constexpr call_target target{call_form::binary, "/getblocks_by_height.bin"};
};
template <>
struct forward_call<COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES> {
  static constexpr call_target target{call_form::binary, "/get_o_indexes.bin"};
};

}  // namespace rpc_client
}  // namespace cryptonote
