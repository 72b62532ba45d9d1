// The path and JSON-RPC method tables, in the order they are compared.
// A handler that is not part of this build is bound as nullptr: its entry is
// answered as an unknown path ("Not found") or method ("Method not found").

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/core_rpc_server_commands_defs_admin.h"
#include "rpc/core_rpc_server_commands_defs_blocks.h"
#include "rpc/core_rpc_server_commands_defs_outputs.h"
#include "rpc/core_rpc_server_commands_defs_payment.h"
#include "rpc/core_rpc_server_commands_defs_peers.h"
#include "rpc/core_rpc_server_commands_defs_pool.h"
#include "rpc/core_rpc_server_dispatch.h"

namespace cryptonote {

using namespace rpc_dispatch;

namespace {
constexpr bool json = false;
constexpr bool binary = true;
constexpr bool served = false;            // by every instance
constexpr bool unrestricted_only = true;  // not by a restricted instance
}  // namespace

std::unordered_map<std::string_view, std::vector<std::size_t>> core_rpc_server::index_uri_routes(
    const std::vector<uri_route>& routes) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> index;
  for (std::size_t at = 0; at < routes.size(); ++at) index[routes[at].path].push_back(at);
  return index;
}

std::vector<core_rpc_server::uri_route> core_rpc_server::build_uri_routes() {
  return {
      uri_entry<COMMAND_RPC_GET_HEIGHT>("/get_height", "on_get_height", json, served, &core_rpc_server::on_get_height),
      uri_entry<COMMAND_RPC_GET_HEIGHT>("/getheight", "on_get_height", json, served, &core_rpc_server::on_get_height),
      uri_entry<COMMAND_RPC_GET_BLOCKS_FAST>("/get_blocks.bin", "on_get_blocks", binary, served,
                                             &core_rpc_server::on_get_blocks),
      uri_entry<COMMAND_RPC_GET_BLOCKS_FAST>("/getblocks.bin", "on_get_blocks", binary, served,
                                             &core_rpc_server::on_get_blocks),
      uri_entry<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>("/get_blocks_by_height.bin", "on_get_blocks_by_height", binary,
                                                  served, &core_rpc_server::on_get_blocks_by_height),
      uri_entry<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>("/getblocks_by_height.bin", "on_get_blocks_by_height", binary, served,
                                                  &core_rpc_server::on_get_blocks_by_height),
      uri_entry<COMMAND_RPC_GET_HASHES_FAST>("/get_hashes.bin", "on_get_hashes", binary, served,
                                             &core_rpc_server::on_get_hashes),
      uri_entry<COMMAND_RPC_GET_HASHES_FAST>("/gethashes.bin", "on_get_hashes", binary, served,
                                             &core_rpc_server::on_get_hashes),
      uri_entry<COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES>("/get_o_indexes.bin", "on_get_indexes", binary, served,
                                                           &core_rpc_server::on_get_indexes),
      uri_entry<COMMAND_RPC_GET_OUTPUTS_BIN>("/get_outs.bin", "on_get_outs_bin", binary, served,
                                             &core_rpc_server::on_get_outs_bin),
      uri_entry<COMMAND_RPC_GET_TRANSACTIONS>("/get_transactions", "on_get_transactions", json, served,
                                              &core_rpc_server::on_get_transactions),
      uri_entry<COMMAND_RPC_GET_TRANSACTIONS>("/gettransactions", "on_get_transactions", json, served,
                                              &core_rpc_server::on_get_transactions),
      uri_entry<COMMAND_RPC_GET_ALT_BLOCKS_HASHES>("/get_alt_blocks_hashes", "on_get_alt_blocks_hashes", json,
                                                   unrestricted_only, &core_rpc_server::on_get_alt_blocks_hashes),
      uri_entry<COMMAND_RPC_IS_KEY_IMAGE_SPENT>("/is_key_image_spent", "on_is_key_image_spent", json, served,
                                                &core_rpc_server::on_is_key_image_spent),
      uri_entry<COMMAND_RPC_SEND_RAW_TX>("/send_raw_transaction", "on_send_raw_tx", json, served,
                                         &core_rpc_server::on_send_raw_tx),
      uri_entry<COMMAND_RPC_SEND_RAW_TX>("/sendrawtransaction", "on_send_raw_tx", json, served,
                                         &core_rpc_server::on_send_raw_tx),
      uri_entry<COMMAND_RPC_START_MINING>("/start_mining", "on_start_mining", json, unrestricted_only,
                                          &core_rpc_server::on_start_mining),
      uri_entry<COMMAND_RPC_STOP_MINING>("/stop_mining", "on_stop_mining", json, unrestricted_only,
                                         &core_rpc_server::on_stop_mining),
      uri_entry<COMMAND_RPC_MINING_STATUS>("/mining_status", "on_mining_status", json, unrestricted_only,
                                           &core_rpc_server::on_mining_status),
      uri_entry<COMMAND_RPC_SAVE_BC>("/save_bc", "on_save_bc", json, unrestricted_only, &core_rpc_server::on_save_bc),
      uri_entry<COMMAND_RPC_GET_PEER_LIST>("/get_peer_list", "on_get_peer_list", json, unrestricted_only,
                                           &core_rpc_server::on_get_peer_list),
      uri_entry<COMMAND_RPC_GET_PUBLIC_NODES>("/get_public_nodes", "on_get_public_nodes", json, served,
                                              &core_rpc_server::on_get_public_nodes),
      uri_entry<COMMAND_RPC_SET_LOG_HASH_RATE>("/set_log_hash_rate", "on_set_log_hash_rate", json, unrestricted_only,
                                               &core_rpc_server::on_set_log_hash_rate),
      uri_entry<COMMAND_RPC_SET_LOG_LEVEL>("/set_log_level", "on_set_log_level", json, unrestricted_only,
                                           &core_rpc_server::on_set_log_level),
      uri_entry<COMMAND_RPC_SET_LOG_CATEGORIES>("/set_log_categories", "on_set_log_categories", json, unrestricted_only,
                                                &core_rpc_server::on_set_log_categories),
      uri_entry<COMMAND_RPC_GET_TRANSACTION_POOL>("/get_transaction_pool", "on_get_transaction_pool", json, served,
                                                  &core_rpc_server::on_get_transaction_pool),
      uri_entry<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN>("/get_transaction_pool_hashes.bin",
                                                             "on_get_transaction_pool_hashes_bin", json, served,
                                                             &core_rpc_server::on_get_transaction_pool_hashes_bin),
      uri_entry<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES>("/get_transaction_pool_hashes",
                                                         "on_get_transaction_pool_hashes", json, served,
                                                         &core_rpc_server::on_get_transaction_pool_hashes),
      uri_entry<COMMAND_RPC_GET_TRANSACTION_POOL_STATS>("/get_transaction_pool_stats", "on_get_transaction_pool_stats",
                                                        json, served, &core_rpc_server::on_get_transaction_pool_stats),
      uri_entry<COMMAND_RPC_SET_BOOTSTRAP_DAEMON>("/set_bootstrap_daemon", "on_set_bootstrap_daemon", json,
                                                  unrestricted_only, &core_rpc_server::on_set_bootstrap_daemon),
      uri_entry<COMMAND_RPC_STOP_DAEMON>("/stop_daemon", "on_stop_daemon", json, unrestricted_only,
                                         &core_rpc_server::on_stop_daemon),
      uri_entry<COMMAND_RPC_GET_INFO>("/get_info", "on_get_info", json, served, &core_rpc_server::on_get_info),
      uri_entry<COMMAND_RPC_GET_INFO>("/getinfo", "on_get_info", json, served, &core_rpc_server::on_get_info),
      uri_entry<COMMAND_RPC_GET_NET_STATS>("/get_net_stats", "on_get_net_stats", json, unrestricted_only,
                                           &core_rpc_server::on_get_net_stats),
      uri_entry<COMMAND_RPC_GET_LIMIT>("/get_limit", "on_get_limit", json, served, &core_rpc_server::on_get_limit),
      uri_entry<COMMAND_RPC_SET_LIMIT>("/set_limit", "on_set_limit", json, unrestricted_only,
                                       &core_rpc_server::on_set_limit),
      uri_entry<COMMAND_RPC_OUT_PEERS>("/out_peers", "on_out_peers", json, unrestricted_only,
                                       &core_rpc_server::on_out_peers),
      uri_entry<COMMAND_RPC_IN_PEERS>("/in_peers", "on_in_peers", json, unrestricted_only,
                                      &core_rpc_server::on_in_peers),
      uri_entry<COMMAND_RPC_GET_OUTPUTS>("/get_outs", "on_get_outs", json, served, &core_rpc_server::on_get_outs),
      uri_entry<COMMAND_RPC_UPDATE>("/update", "on_update", json, unrestricted_only, &core_rpc_server::on_update),
      uri_entry<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>("/get_output_distribution.bin", "on_get_output_distribution_bin",
                                                     binary, served, &core_rpc_server::on_get_output_distribution_bin),
      uri_entry<COMMAND_RPC_POP_BLOCKS>("/pop_blocks", "on_pop_blocks", json, unrestricted_only,
                                        &core_rpc_server::on_pop_blocks),
  };
}

std::vector<core_rpc_server::rpc_method> core_rpc_server::build_rpc_methods() {
  return {
      method_entry_without_error<request_of_t<COMMAND_RPC_GETBLOCKCOUNT>, response_of_t<COMMAND_RPC_GETBLOCKCOUNT>>(
          "get_block_count", "on_getblockcount", served, &core_rpc_server::on_getblockcount),
      method_entry_without_error<request_of_t<COMMAND_RPC_GETBLOCKCOUNT>, response_of_t<COMMAND_RPC_GETBLOCKCOUNT>>(
          "getblockcount", "on_getblockcount", served, &core_rpc_server::on_getblockcount),
      method_entry<std::vector<std::uint64_t>, std::string>("on_get_block_hash", "on_getblockhash", served,
                                                            &core_rpc_server::on_getblockhash),
      method_entry<std::vector<std::uint64_t>, std::string>("on_getblockhash", "on_getblockhash", served,
                                                            &core_rpc_server::on_getblockhash),
      command_method<COMMAND_RPC_GETBLOCKTEMPLATE>("get_block_template", "on_getblocktemplate", served,
                                                   &core_rpc_server::on_getblocktemplate),
      command_method<COMMAND_RPC_GETBLOCKTEMPLATE>("getblocktemplate", "on_getblocktemplate", served,
                                                   &core_rpc_server::on_getblocktemplate),
      command_method<COMMAND_RPC_GETMINERDATA>("get_miner_data", "on_getminerdata", served,
                                               &core_rpc_server::on_getminerdata),
      command_method<COMMAND_RPC_CALCPOW>("calc_pow", "on_calcpow", unrestricted_only, &core_rpc_server::on_calcpow),
      command_method<COMMAND_RPC_ADD_AUX_POW>("add_aux_pow", "on_add_aux_pow", served,
                                              &core_rpc_server::on_add_aux_pow),
      command_method<COMMAND_RPC_SUBMITBLOCK>("submit_block", "on_submitblock", served,
                                              &core_rpc_server::on_submitblock),
      command_method<COMMAND_RPC_SUBMITBLOCK>("submitblock", "on_submitblock", served,
                                              &core_rpc_server::on_submitblock),
      command_method<COMMAND_RPC_ZELD_MANA>("zeld_mana", "on_zeld_mana", unrestricted_only,
                                            &core_rpc_server::on_zeld_mana),
      command_method<COMMAND_RPC_GET_ZELD_MANA_GATE>("get_zeld_mana_gate", "on_get_zeld_mana_gate", unrestricted_only,
                                                     &core_rpc_server::on_get_zeld_mana_gate),
      command_method<COMMAND_RPC_GET_ZELD_ROUND>("get_zeld_round", "on_get_zeld_round", served,
                                                 &core_rpc_server::on_get_zeld_round),
      command_method<COMMAND_RPC_IMPORT_ZELD_ROUND>("import_zeld_round", "on_import_zeld_round", unrestricted_only,
                                                    &core_rpc_server::on_import_zeld_round),
      command_method<COMMAND_RPC_ADOPT_ZELD_BRANCH>("adopt_zeld_branch", "on_adopt_zeld_branch", unrestricted_only,
                                                    &core_rpc_server::on_adopt_zeld_branch),
      command_method<COMMAND_RPC_GET_ZELD_MINING_JOB>("get_zeld_mining_job", "on_get_zeld_mining_job",
                                                      unrestricted_only, &core_rpc_server::on_get_zeld_mining_job),
      command_method<COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND>("submit_zeld_mining_round", "on_submit_zeld_mining_round",
                                                           unrestricted_only,
                                                           &core_rpc_server::on_submit_zeld_mining_round),
      command_method<COMMAND_RPC_GENERATEBLOCKS>("generateblocks", "on_generateblocks", unrestricted_only,
                                                 &core_rpc_server::on_generateblocks),
      command_method<COMMAND_RPC_GET_LAST_BLOCK_HEADER>("get_last_block_header", "on_get_last_block_header", served,
                                                        &core_rpc_server::on_get_last_block_header),
      command_method<COMMAND_RPC_GET_LAST_BLOCK_HEADER>("getlastblockheader", "on_get_last_block_header", served,
                                                        &core_rpc_server::on_get_last_block_header),
      command_method<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH>("get_block_header_by_hash", "on_get_block_header_by_hash",
                                                           served, &core_rpc_server::on_get_block_header_by_hash),
      command_method<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH>("getblockheaderbyhash", "on_get_block_header_by_hash",
                                                           served, &core_rpc_server::on_get_block_header_by_hash),
      command_method<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT>("get_block_header_by_height",
                                                             "on_get_block_header_by_height", served,
                                                             &core_rpc_server::on_get_block_header_by_height),
      command_method<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT>("getblockheaderbyheight", "on_get_block_header_by_height",
                                                             served, &core_rpc_server::on_get_block_header_by_height),
      command_method<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>("get_block_headers_range", "on_get_block_headers_range",
                                                          served, &core_rpc_server::on_get_block_headers_range),
      command_method<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>("getblockheadersrange", "on_get_block_headers_range", served,
                                                          &core_rpc_server::on_get_block_headers_range),
      command_method<COMMAND_RPC_GET_BLOCK>("get_block", "on_get_block", served, &core_rpc_server::on_get_block),
      command_method<COMMAND_RPC_GET_BLOCK>("getblock", "on_get_block", served, &core_rpc_server::on_get_block),
      command_method<COMMAND_RPC_GET_CONNECTIONS>("get_connections", "on_get_connections", unrestricted_only,
                                                  &core_rpc_server::on_get_connections),
      command_method<COMMAND_RPC_GET_DRAV_STAKE>("get_drav_stake", "on_get_drav_stake", served,
                                                 &core_rpc_server::on_get_drav_stake),
      command_method<COMMAND_RPC_GET_INFO>("get_info", "on_get_info_json", served, &core_rpc_server::on_get_info_json),
      command_method<COMMAND_RPC_HARD_FORK_INFO>("hard_fork_info", "on_hard_fork_info", served,
                                                 &core_rpc_server::on_hard_fork_info),
      command_method<COMMAND_RPC_SETBANS>("set_bans", "on_set_bans", unrestricted_only, &core_rpc_server::on_set_bans),
      command_method<COMMAND_RPC_GETBANS>("get_bans", "on_get_bans", unrestricted_only, &core_rpc_server::on_get_bans),
      command_method<COMMAND_RPC_BANNED>("banned", "on_banned", unrestricted_only, &core_rpc_server::on_banned),
      command_method<COMMAND_RPC_FLUSH_TRANSACTION_POOL>("flush_txpool", "on_flush_txpool", unrestricted_only,
                                                         &core_rpc_server::on_flush_txpool),
      command_method<COMMAND_RPC_GET_OUTPUT_HISTOGRAM>("get_output_histogram", "on_get_output_histogram", served,
                                                       &core_rpc_server::on_get_output_histogram),
      command_method<COMMAND_RPC_GET_VERSION>("get_version", "on_get_version", served,
                                              &core_rpc_server::on_get_version),
      command_method<COMMAND_RPC_GET_COINBASE_TX_SUM>("get_coinbase_tx_sum", "on_get_coinbase_tx_sum",
                                                      unrestricted_only, &core_rpc_server::on_get_coinbase_tx_sum),
      command_method<COMMAND_RPC_GET_BASE_FEE_ESTIMATE>("get_fee_estimate", "on_get_base_fee_estimate", served,
                                                        &core_rpc_server::on_get_base_fee_estimate),
      command_method<COMMAND_RPC_GET_ALTERNATE_CHAINS>("get_alternate_chains", "on_get_alternate_chains",
                                                       unrestricted_only, &core_rpc_server::on_get_alternate_chains),
      command_method<COMMAND_RPC_RELAY_TX>("relay_tx", "on_relay_tx", unrestricted_only, &core_rpc_server::on_relay_tx),
      command_method<COMMAND_RPC_SYNC_INFO>("sync_info", "on_sync_info", unrestricted_only,
                                            &core_rpc_server::on_sync_info),
      command_method<COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG>("get_txpool_backlog", "on_get_txpool_backlog", served,
                                                               &core_rpc_server::on_get_txpool_backlog),
      command_method<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>("get_output_distribution", "on_get_output_distribution",
                                                          served, &core_rpc_server::on_get_output_distribution),
      command_method<COMMAND_RPC_PRUNE_BLOCKCHAIN>("prune_blockchain", "on_prune_blockchain", unrestricted_only,
                                                   &core_rpc_server::on_prune_blockchain),
      command_method<COMMAND_RPC_FLUSH_CACHE>("flush_cache", "on_flush_cache", unrestricted_only,
                                              &core_rpc_server::on_flush_cache),
      command_method<COMMAND_RPC_ACCESS_INFO>("rpc_access_info", "on_rpc_access_info", served,
                                              &core_rpc_server::on_rpc_access_info),
      command_method<COMMAND_RPC_ACCESS_SUBMIT_NONCE>("rpc_access_submit_nonce", "on_rpc_access_submit_nonce", served,
                                                      &core_rpc_server::on_rpc_access_submit_nonce),
      command_method<COMMAND_RPC_ACCESS_PAY>("rpc_access_pay", "on_rpc_access_pay", served,
                                             &core_rpc_server::on_rpc_access_pay),
      command_method<COMMAND_RPC_ACCESS_TRACKING>("rpc_access_tracking", "on_rpc_access_tracking", unrestricted_only,
                                                  &core_rpc_server::on_rpc_access_tracking),
      command_method<COMMAND_RPC_ACCESS_DATA>("rpc_access_data", "on_rpc_access_data", unrestricted_only,
                                              &core_rpc_server::on_rpc_access_data),
      command_method<COMMAND_RPC_ACCESS_ACCOUNT>("rpc_access_account", "on_rpc_access_account", unrestricted_only,
                                                 &core_rpc_server::on_rpc_access_account),
  };
}

}  // namespace cryptonote
