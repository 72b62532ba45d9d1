#pragma once
// The node's HTTP RPC server: options, start-up, connection admission, host
// fail scores and the dispatch of paths and JSON-RPC methods to handlers.
//
// Locks (the handlers otherwise rely on the core's and the chain's own):
//   m_bootstrap_daemon_mutex: the bootstrap daemon, its proxy and the time of
//     its last height check; held only to read or replace them, never across a
//     call, and not taken at all while no bootstrap daemon is set;
//   m_host_fails_score_lock: m_host_fails_score; while it is held a ban goes
//     to the P2P node, so it comes before the node server's ban lock;
//   m_tip_info_lock: m_tip_info, taken alone, never across
//     a store read;
//   m_free_space_lock: the cached free space and its time, taken alone.
// None of them is held while the chain lock or a store read is taken.

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <string_view>
#include <unordered_map>

#include "common/command_line.h"
#include "common/thread_annotations.h"
#include "tesso/net/http_server_impl_base.h"
#include "crypto/hash.h"
#include "rpc/core_rpc_server_commands_defs_blocks.h"
#include "tesso/net/jsonrpc_structs.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/core_rpc_server_commands_defs_peers.h"
#include "rpc/core_rpc_server_commands_defs_admin.h"
#include "rpc/core_rpc_server_commands_defs_outputs.h"
#include "rpc/core_rpc_server_commands_defs_payment.h"
#include "rpc/core_rpc_server_commands_defs_pool.h"
#include "rpc/rpc_doc_fwd.h"
#include "rpc/rpc_server_links.h"
#include "rpc/rpc_wide_value.h"

namespace tesso {
namespace serialization {
class portable_storage;
}  // namespace serialization
namespace json_rpc {
struct error;
}  // namespace json_rpc
}  // namespace tesso

namespace cryptonote {

class core;
class block;
struct pool_supplement;
class rpc_payment;
class RPCTracker;
struct rpc_access_request_base;
struct rpc_access_response_base;

class core_rpc_server
    : public tesso::http_server_impl_base<core_rpc_server, tesso::net_utils::connection_context_base> {
 public:
  using connection_context = tesso::net_utils::connection_context_base;
  using http_request_info = tesso::net_utils::http::http_request_info;
  using http_response_info = tesso::net_utils::http::http_response_info;

  // The files of the TLS pair the server makes in its data directory, by
  // name in it: the pair and the names it is written under first.
  static std::vector<std::string> generated_tls_files();
  // Why the pair kept in the data directory cannot serve, or a start that
  // ended while storing it left what cannot be completed: one line naming
  // the file and what to do. Empty when it serves, when it is made at this
  // start, and when the options name a pair or turn TLS off.
  static std::string data_dir_pair_refusal(const boost::program_options::variables_map& vm);

  static const command_line::arg_descriptor<std::string, false, true, 2> arg_rpc_bind_port;
  static const command_line::arg_descriptor<std::string> arg_rpc_restricted_bind_port;
  static const command_line::arg_descriptor<bool> arg_restricted_rpc;
  static const command_line::arg_descriptor<std::string> arg_bootstrap_daemon_address;
  static const command_line::arg_descriptor<std::string> arg_bootstrap_daemon_login;
  static const command_line::arg_descriptor<std::string> arg_bootstrap_daemon_proxy;
  static const command_line::arg_descriptor<std::string> arg_rpc_payment_address;
  static const command_line::arg_descriptor<std::uint64_t> arg_rpc_payment_difficulty;
  static const command_line::arg_descriptor<std::uint64_t> arg_rpc_payment_credits;
  static const command_line::arg_descriptor<bool> arg_rpc_payment_allow_free_loopback;
  static const command_line::arg_descriptor<std::uint64_t> arg_rpc_max_connections_per_public_ip;
  static const command_line::arg_descriptor<std::uint64_t> arg_rpc_max_connections_per_private_ip;
  static const command_line::arg_descriptor<std::uint64_t> arg_rpc_max_connections;
  static const command_line::arg_descriptor<std::uint64_t> arg_rpc_response_soft_limit;

  // The per-network default of "rpc-bind-port"; switches are (testnet, stagenet).
  static std::string resolve_rpc_bind_port(std::array<bool, 2> switches, bool defaulted, std::string value);

  core_rpc_server(core& cr, i_rpc_node_server& p2p, rpc_payment_factory payment = {},
                  bootstrap_daemon_factory bootstrap = {});
  ~core_rpc_server() override;
  core_rpc_server(const core_rpc_server&) = delete;
  core_rpc_server& operator=(const core_rpc_server&) = delete;

  static void init_options(boost::program_options::options_description& desc);
  // Why the connection limits cannot go together; empty when they can.
  static std::string connection_limits_refusal(const boost::program_options::variables_map& vm);

  // `stop_requested`, asked while the node's TLS key is generated, ends that
  // generation when it answers true: init then fails with nothing written.
  bool init(const boost::program_options::variables_map& vm, bool restricted, const std::string& port,
            bool allow_rpc_payment, const std::string& proxy = {}, const std::function<bool()>& stop_requested = {});
  // Why the last init returned false, as one line; empty when it did not say
  // (or succeeded).
  const std::string& init_failure() const { return m_init_failure; }
  // With a payment address given, a ledger file in the data directory that
  // is no regular file (rpc_payment::ledger_refusal); else empty.
  static std::string payment_ledger_refusal(const boost::program_options::variables_map& vm);

  bool check_core_ready();

  // Scores a failed request of the context's host; past 3 the host is banned for a day.
  bool add_host_fail(const connection_context* ctx, unsigned int score = 1);

  // `username_password` is "user:password"; without a colon no login is used.
  bool set_bootstrap_daemon(const std::string& address, const std::string& username_password, const std::string& proxy);
  // Empty address: none; "auto": chosen among the public nodes; else a fixed
  // node. Throws std::runtime_error for a refused address or proxy, leaving
  // the previous one in place.
  bool set_bootstrap_daemon(const std::string& address, boost::optional<tesso::net_utils::http::login> credentials,
                            const std::string& proxy);

  // ---- paid access
  // True when the call may proceed; otherwise `message` holds the refusal.
  bool check_payment(const std::string& client, std::uint64_t payment, const std::string& rpc, bool same_ts,
                     std::string& message, std::uint64_t& credits, std::string& top_hash);
  // False when the handler must answer at once with the refusal in "status".
  bool charge_payment(const rpc_access_request_base& req, rpc_access_response_base& res, RPCTracker& tracker,
                      const connection_context* ctx, std::uint64_t price, bool same_ts = false);
  bool charge_payment_min1(const rpc_access_request_base& req, rpc_access_response_base& res, RPCTracker& tracker,
                           const connection_context* ctx, std::uint64_t price);
  // The ledger when payment is configured with a real one.
  rpc_payment* payment_ledger() const noexcept;

  // ---- forwarding to the bootstrap daemon
  enum class invoke_http_mode : int { JSON = 0, BIN = 1, JSON_RPC = 2 };
  // True when the bootstrap daemon's answer stands in `res` (and `r` is set);
  // false when the call is answered locally. Instantiated in one unit for the
  // forwarded commands.
  template <class COMMAND_TYPE>
  bool use_bootstrap_daemon_if_necessary(const invoke_http_mode& mode, const std::string& command_name,
                                         const typename COMMAND_TYPE::request_t& req,
                                         typename COMMAND_TYPE::response_t& res, bool& r);
  // The steps of every forwarded call that do not depend on its messages, out
  // of the per-command instances. The daemon to forward to, or null when the
  // call stays local (with what to return in `answer`).
  std::shared_ptr<i_bootstrap_daemon> bootstrap_daemon_for_call(bool& answer);
  // The bootstrap daemon's address, empty without one.
  std::string bootstrap_daemon_address();
  // Whether a forwarded call that ended with `result` and `status` stands.
  bool bootstrap_call_stands(bool result, const std::string& command_name, const std::string& status);

  bool handle_http_request(const http_request_info& query_info, http_response_info& response,
                           connection_context& ctx) override;
  template <class t_context>
  bool handle_http_request_map(const http_request_info& query_info, http_response_info& response_info,
                               t_context& m_conn_context);

  // ---- dispatch tables ------------------------------------------------------
  // An entry without a runner has no handler in this build and is answered as
  // an unknown path or method.
  struct uri_route {
    const char* path;
    const char* handler_name;
    bool binary;
    bool unrestricted_only;  // not served by a restricted instance
    std::function<void(core_rpc_server&, const uri_route&, const http_request_info&, http_response_info&,
                       connection_context&)>
        run;
    rpc_doc::describe_fn describe = nullptr;  // the message's fields, for the reference
  };
  struct rpc_method {
    const char* name;
    const char* handler_name;
    bool unrestricted_only;
    std::function<void(core_rpc_server&, const rpc_method&, tesso::serialization::portable_storage&,
                       std::uint64_t t0_ms, const http_request_info&, http_response_info&, connection_context&)>
        run;
    rpc_doc::describe_fn describe = nullptr;
  };

  static std::vector<uri_route> build_uri_routes();
  static std::unordered_map<std::string_view, std::vector<std::size_t>> index_uri_routes(
      const std::vector<uri_route>& routes);
  static std::vector<rpc_method> build_rpc_methods();

  bool is_restricted() const noexcept { return m_restricted; }

  // ---- handlers: block headers, templates, block and round submission, HTP mining
  using rpc_error = tesso::json_rpc::error;
  bool on_get_last_block_header(const COMMAND_RPC_GET_LAST_BLOCK_HEADER::request_t& req,
                                COMMAND_RPC_GET_LAST_BLOCK_HEADER::response_t& res, rpc_error& error,
                                const connection_context* ctx = nullptr);
  bool on_get_block_header_by_hash(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request_t& req,
                                   COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response_t& res, rpc_error& error,
                                   const connection_context* ctx = nullptr);
  bool on_get_block_headers_range(const COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request_t& req,
                                  COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response_t& res, rpc_error& error,
                                  const connection_context* ctx = nullptr);
  bool on_get_block_header_by_height(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request_t& req,
                                     COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response_t& res, rpc_error& error,
                                     const connection_context* ctx = nullptr);
  bool on_get_block(const COMMAND_RPC_GET_BLOCK::request_t& req, COMMAND_RPC_GET_BLOCK::response_t& res,
                    rpc_error& error, const connection_context* ctx = nullptr);
  bool fill_block_header_response(const block& blk, bool orphan_status, std::uint64_t height, const crypto::hash& hash,
                                  block_header_response& response, bool fill_pow_hash);
  static std::uint64_t get_block_reward(const block& blk);

  bool get_block_template(const account_public_address& address, const crypto::hash* prev_block,
                          const std::string& extra_nonce, std::uint64_t& reserved_offset, wide_uint& difficulty,
                          std::uint64_t& height, std::uint64_t& expected_reward, block& b, std::uint64_t& seed_height,
                          crypto::hash& seed_hash, crypto::hash& next_seed_hash, rpc_error& error);
  bool on_getblocktemplate(const COMMAND_RPC_GETBLOCKTEMPLATE::request_t& req,
                           COMMAND_RPC_GETBLOCKTEMPLATE::response_t& res, rpc_error& error,
                           const connection_context* ctx = nullptr);
  bool on_submitblock(const COMMAND_RPC_SUBMITBLOCK::request& req, COMMAND_RPC_SUBMITBLOCK::response_t& res,
                      rpc_error& error, const connection_context* ctx = nullptr);

  bool build_zeld_mining_templates(const std::vector<std::uint32_t>& lanes, const std::vector<std::string>& addresses,
                                   const std::string& prev_block, std::vector<block>& blocks, rpc_error& error,
                                   const connection_context* ctx);
  bool on_get_zeld_mining_job(const COMMAND_RPC_GET_ZELD_MINING_JOB::request_t& req,
                              COMMAND_RPC_GET_ZELD_MINING_JOB::response_t& res, rpc_error& error,
                              const connection_context* ctx = nullptr);
  bool on_submit_zeld_mining_round(const COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::request_t& req,
                                   COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::response_t& res, rpc_error& error,
                                   const connection_context* ctx = nullptr);
  bool decode_zeld_round(const COMMAND_RPC_IMPORT_ZELD_ROUND::request_t& req, std::uint64_t& budget,
                         std::vector<block>& blocks, pool_supplement& supplement, rpc_error& error);
  bool on_get_zeld_round(const COMMAND_RPC_GET_ZELD_ROUND::request_t& req, COMMAND_RPC_GET_ZELD_ROUND::response_t& res,
                         rpc_error& error, const connection_context* ctx = nullptr);
  bool on_import_zeld_round(const COMMAND_RPC_IMPORT_ZELD_ROUND::request_t& req,
                            COMMAND_RPC_IMPORT_ZELD_ROUND::response_t& res, rpc_error& error,
                            const connection_context* ctx = nullptr);
  bool on_adopt_zeld_branch(const COMMAND_RPC_ADOPT_ZELD_BRANCH::request_t& req,
                            COMMAND_RPC_ADOPT_ZELD_BRANCH::response_t& res, rpc_error& error,
                            const connection_context* ctx = nullptr);
  bool on_generateblocks(const COMMAND_RPC_GENERATEBLOCKS::request_t& req, COMMAND_RPC_GENERATEBLOCKS::response_t& res,
                         rpc_error& error, const connection_context* ctx = nullptr);

  // ---- handlers: node information, mana and stakes, wallet sync, chain and transaction queries
  bool on_get_info(const COMMAND_RPC_GET_INFO::request_t& req, COMMAND_RPC_GET_INFO::response_t& res,
                   const connection_context* ctx = nullptr);
  bool on_get_info_json(const COMMAND_RPC_GET_INFO::request_t& req, COMMAND_RPC_GET_INFO::response_t& res,
                        tesso::json_rpc::error& error, const connection_context* ctx = nullptr);
  bool on_get_version(const COMMAND_RPC_GET_VERSION::request_t& req, COMMAND_RPC_GET_VERSION::response_t& res,
                      tesso::json_rpc::error& error, const connection_context* ctx = nullptr);
  bool on_hard_fork_info(const COMMAND_RPC_HARD_FORK_INFO::request_t& req, COMMAND_RPC_HARD_FORK_INFO::response_t& res,
                         tesso::json_rpc::error& error, const connection_context* ctx = nullptr);
  bool on_get_net_stats(const COMMAND_RPC_GET_NET_STATS::request_t& req, COMMAND_RPC_GET_NET_STATS::response_t& res,
                        const connection_context* ctx = nullptr);
  bool on_get_limit(const COMMAND_RPC_GET_LIMIT::request_t& req, COMMAND_RPC_GET_LIMIT::response_t& res,
                    const connection_context* ctx = nullptr);
  bool on_set_limit(const COMMAND_RPC_SET_LIMIT::request_t& req, COMMAND_RPC_SET_LIMIT::response_t& res,
                    const connection_context* ctx = nullptr);
  bool on_out_peers(const COMMAND_RPC_OUT_PEERS::request_t& req, COMMAND_RPC_OUT_PEERS::response_t& res,
                    const connection_context* ctx = nullptr);
  bool on_in_peers(const COMMAND_RPC_IN_PEERS::request_t& req, COMMAND_RPC_IN_PEERS::response_t& res,
                   const connection_context* ctx = nullptr);
  bool on_zeld_mana(const COMMAND_RPC_ZELD_MANA::request_t& req, COMMAND_RPC_ZELD_MANA::response_t& res,
                    tesso::json_rpc::error& error, const connection_context* ctx = nullptr);
  bool on_get_zeld_mana_gate(const COMMAND_RPC_GET_ZELD_MANA_GATE::request_t& req,
                             COMMAND_RPC_GET_ZELD_MANA_GATE::response_t& res, tesso::json_rpc::error& error,
                             const connection_context* ctx = nullptr);
  bool on_get_drav_stake(const COMMAND_RPC_GET_DRAV_STAKE::request_t& req, COMMAND_RPC_GET_DRAV_STAKE::response_t& res,
                         tesso::json_rpc::error& error, const connection_context* ctx = nullptr);
  bool on_get_height(const COMMAND_RPC_GET_HEIGHT::request_t& req, COMMAND_RPC_GET_HEIGHT::response_t& res,
                     const connection_context* ctx = nullptr);
  bool on_getblockcount(const COMMAND_RPC_GETBLOCKCOUNT::request& req, COMMAND_RPC_GETBLOCKCOUNT::response_t& res,
                        const connection_context* ctx = nullptr);
  bool on_getblockhash(const std::vector<std::uint64_t>& req, std::string& res, tesso::json_rpc::error& error,
                       const connection_context* ctx = nullptr);
  bool on_get_hashes(const COMMAND_RPC_GET_HASHES_FAST::request_t& req, COMMAND_RPC_GET_HASHES_FAST::response_t& res,
                     const connection_context* ctx = nullptr);
  bool on_get_blocks_by_height(const COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request_t& req,
                               COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response_t& res,
                               const connection_context* ctx = nullptr);
  bool on_get_alt_blocks_hashes(const COMMAND_RPC_GET_ALT_BLOCKS_HASHES::request_t& req,
                                COMMAND_RPC_GET_ALT_BLOCKS_HASHES::response_t& res,
                                const connection_context* ctx = nullptr);
  bool on_get_blocks(const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req, COMMAND_RPC_GET_BLOCKS_FAST::response_t& res,
                     const connection_context* ctx = nullptr);
  bool on_get_transactions(const COMMAND_RPC_GET_TRANSACTIONS::request_t& req,
                           COMMAND_RPC_GET_TRANSACTIONS::response_t& res, const connection_context* ctx = nullptr);
  bool on_is_key_image_spent(const COMMAND_RPC_IS_KEY_IMAGE_SPENT::request_t& req,
                             COMMAND_RPC_IS_KEY_IMAGE_SPENT::response_t& res, const connection_context* ctx = nullptr);
  bool on_send_raw_tx(const COMMAND_RPC_SEND_RAW_TX::request_t& req, COMMAND_RPC_SEND_RAW_TX::response_t& res,
                      const connection_context* ctx = nullptr);
  bool on_relay_tx(const COMMAND_RPC_RELAY_TX::request_t& req, COMMAND_RPC_RELAY_TX::response_t& res,
                   tesso::json_rpc::error& error, const connection_context* ctx = nullptr);
  // ---- handlers: outputs, output distribution, pool, ZMQ shared helpers
  bool on_get_outs_bin(const COMMAND_RPC_GET_OUTPUTS_BIN::request_t& req, COMMAND_RPC_GET_OUTPUTS_BIN::response_t& res,
                       const connection_context* ctx = nullptr);
  bool on_get_outs(const COMMAND_RPC_GET_OUTPUTS::request_t& req, COMMAND_RPC_GET_OUTPUTS::response_t& res,
                   const connection_context* ctx = nullptr);
  bool on_get_indexes(const COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t& req,
                      COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t& res,
                      const connection_context* ctx = nullptr);
  bool on_get_output_histogram(const COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request_t& req,
                               COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response_t& res, tesso::json_rpc::error& error,
                               const connection_context* ctx = nullptr);
  bool on_get_coinbase_tx_sum(const COMMAND_RPC_GET_COINBASE_TX_SUM::request_t& req,
                              COMMAND_RPC_GET_COINBASE_TX_SUM::response_t& res, tesso::json_rpc::error& error,
                              const connection_context* ctx = nullptr);
  bool on_get_output_distribution(const COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t& req,
                                  COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t& res, tesso::json_rpc::error& error,
                                  const connection_context* ctx = nullptr);
  bool on_get_output_distribution_bin(const COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t& req,
                                      COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t& res,
                                      const connection_context* ctx = nullptr);
  bool on_get_transaction_pool(const COMMAND_RPC_GET_TRANSACTION_POOL::request_t& req,
                               COMMAND_RPC_GET_TRANSACTION_POOL::response_t& res,
                               const connection_context* ctx = nullptr);
  bool on_get_transaction_pool_hashes(const COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::request_t& req,
                                      COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::response_t& res,
                                      const connection_context* ctx = nullptr);
  bool on_get_transaction_pool_hashes_bin(const COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::request_t& req,
                                          COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response_t& res,
                                          const connection_context* ctx = nullptr);
  bool on_get_transaction_pool_stats(const COMMAND_RPC_GET_TRANSACTION_POOL_STATS::request_t& req,
                                     COMMAND_RPC_GET_TRANSACTION_POOL_STATS::response_t& res,
                                     const connection_context* ctx = nullptr);
  bool on_get_txpool_backlog(const COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::request_t& req,
                             COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t& res, tesso::json_rpc::error& error,
                             const connection_context* ctx = nullptr);
  bool on_flush_txpool(const COMMAND_RPC_FLUSH_TRANSACTION_POOL::request_t& req,
                       COMMAND_RPC_FLUSH_TRANSACTION_POOL::response_t& res, tesso::json_rpc::error& error,
                       const connection_context* ctx = nullptr);
  // ---- handlers: mining control, miner data, sync reports, peers and bans, administration, alternative chains
  bool on_start_mining(const COMMAND_RPC_START_MINING::request_t& req, COMMAND_RPC_START_MINING::response_t& res,
                       const connection_context* ctx = nullptr);
  bool on_stop_mining(const COMMAND_RPC_STOP_MINING::request_t& req, COMMAND_RPC_STOP_MINING::response_t& res,
                      const connection_context* ctx = nullptr);
  bool on_mining_status(const COMMAND_RPC_MINING_STATUS::request_t& req, COMMAND_RPC_MINING_STATUS::response_t& res,
                        const connection_context* ctx = nullptr);
  bool on_set_log_hash_rate(const COMMAND_RPC_SET_LOG_HASH_RATE::request_t& req,
                            COMMAND_RPC_SET_LOG_HASH_RATE::response_t& res, const connection_context* ctx = nullptr);
  bool on_getminerdata(const COMMAND_RPC_GETMINERDATA::request_t& req, COMMAND_RPC_GETMINERDATA::response_t& res,
                       tesso::json_rpc::error& error, const connection_context* ctx = nullptr);
  bool on_calcpow(const COMMAND_RPC_CALCPOW::request_t& req, std::string& res, tesso::json_rpc::error& error,
                  const connection_context* ctx = nullptr);
  bool on_add_aux_pow(const COMMAND_RPC_ADD_AUX_POW::request_t& req, COMMAND_RPC_ADD_AUX_POW::response_t& res,
                      tesso::json_rpc::error& error, const connection_context* ctx = nullptr);
  bool on_get_base_fee_estimate(const COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request_t& req,
                                COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response_t& res, tesso::json_rpc::error& error,
                                const connection_context* ctx = nullptr);
  bool on_save_bc(const COMMAND_RPC_SAVE_BC::request_t& req, COMMAND_RPC_SAVE_BC::response_t& res,
                  const connection_context* ctx = nullptr);
  bool on_set_log_level(const COMMAND_RPC_SET_LOG_LEVEL::request_t& req, COMMAND_RPC_SET_LOG_LEVEL::response_t& res,
                        const connection_context* ctx = nullptr);
  bool on_set_log_categories(const COMMAND_RPC_SET_LOG_CATEGORIES::request_t& req,
                             COMMAND_RPC_SET_LOG_CATEGORIES::response_t& res, const connection_context* ctx = nullptr);
  bool on_stop_daemon(const COMMAND_RPC_STOP_DAEMON::request_t& req, COMMAND_RPC_STOP_DAEMON::response_t& res,
                      const connection_context* ctx = nullptr);
  bool on_prune_blockchain(const COMMAND_RPC_PRUNE_BLOCKCHAIN::request_t& req,
                           COMMAND_RPC_PRUNE_BLOCKCHAIN::response_t& res, tesso::json_rpc::error& error,
                           const connection_context* ctx = nullptr);
  bool on_flush_cache(const COMMAND_RPC_FLUSH_CACHE::request_t& req, COMMAND_RPC_FLUSH_CACHE::response_t& res,
                      tesso::json_rpc::error& error, const connection_context* ctx = nullptr);
  bool on_pop_blocks(const COMMAND_RPC_POP_BLOCKS::request_t& req, COMMAND_RPC_POP_BLOCKS::response_t& res,
                     const connection_context* ctx = nullptr);
  bool on_update(const COMMAND_RPC_UPDATE::request_t& req, COMMAND_RPC_UPDATE::response_t& res,
                 const connection_context* ctx = nullptr);
  // A name "/update" may write in the program's folder: no separator, no "..".
  static bool update_file_name_allowed(const std::string& name);
  bool on_get_alternate_chains(const COMMAND_RPC_GET_ALTERNATE_CHAINS::request_t& req,
                               COMMAND_RPC_GET_ALTERNATE_CHAINS::response_t& res, tesso::json_rpc::error& error,
                               const connection_context* ctx = nullptr);
  bool on_sync_info(const COMMAND_RPC_SYNC_INFO::request_t& req, COMMAND_RPC_SYNC_INFO::response_t& res,
                    tesso::json_rpc::error& error, const connection_context* ctx = nullptr);
  bool on_get_connections(const COMMAND_RPC_GET_CONNECTIONS::request_t& req,
                          COMMAND_RPC_GET_CONNECTIONS::response_t& res, tesso::json_rpc::error& error,
                          const connection_context* ctx = nullptr);
  bool on_get_peer_list(const COMMAND_RPC_GET_PEER_LIST::request_t& req, COMMAND_RPC_GET_PEER_LIST::response_t& res,
                        const connection_context* ctx = nullptr);
  bool on_get_public_nodes(const COMMAND_RPC_GET_PUBLIC_NODES::request_t& req,
                           COMMAND_RPC_GET_PUBLIC_NODES::response_t& res, const connection_context* ctx = nullptr);
  // "host:rpc_port" of the public nodes to whether they come from the white
  // list: free ones, and with a threshold N > 0 also those asking >= N.
  std::map<std::string, bool> get_public_nodes(std::uint32_t credits_per_hash_threshold);
  bool on_get_bans(const COMMAND_RPC_GETBANS::request_t& req, COMMAND_RPC_GETBANS::response_t& res,
                   tesso::json_rpc::error& error, const connection_context* ctx = nullptr);
  bool on_set_bans(const COMMAND_RPC_SETBANS::request_t& req, COMMAND_RPC_SETBANS::response_t& res,
                   tesso::json_rpc::error& error, const connection_context* ctx = nullptr);
  bool on_banned(const COMMAND_RPC_BANNED::request_t& req, COMMAND_RPC_BANNED::response_t& res,
                 tesso::json_rpc::error& error, const connection_context* ctx = nullptr);
  bool on_set_bootstrap_daemon(const COMMAND_RPC_SET_BOOTSTRAP_DAEMON::request_t& req,
                               COMMAND_RPC_SET_BOOTSTRAP_DAEMON::response_t& res,
                               const connection_context* ctx = nullptr);
  // ---- handlers: the paid-access protocol
  bool on_rpc_access_info(const COMMAND_RPC_ACCESS_INFO::request_t& req, COMMAND_RPC_ACCESS_INFO::response_t& res,
                          rpc_error& error, const connection_context* ctx = nullptr);
  bool on_rpc_access_submit_nonce(const COMMAND_RPC_ACCESS_SUBMIT_NONCE::request_t& req,
                                  COMMAND_RPC_ACCESS_SUBMIT_NONCE::response_t& res, rpc_error& error,
                                  const connection_context* ctx = nullptr);
  bool on_rpc_access_pay(const COMMAND_RPC_ACCESS_PAY::request_t& req, COMMAND_RPC_ACCESS_PAY::response_t& res,
                         rpc_error& error, const connection_context* ctx = nullptr);
  bool on_rpc_access_tracking(const COMMAND_RPC_ACCESS_TRACKING::request_t& req,
                              COMMAND_RPC_ACCESS_TRACKING::response_t& res, rpc_error& error,
                              const connection_context* ctx = nullptr);
  bool on_rpc_access_data(const COMMAND_RPC_ACCESS_DATA::request_t& req, COMMAND_RPC_ACCESS_DATA::response_t& res,
                          rpc_error& error, const connection_context* ctx = nullptr);
  bool on_rpc_access_account(const COMMAND_RPC_ACCESS_ACCOUNT::request_t& req,
                             COMMAND_RPC_ACCESS_ACCOUNT::response_t& res, rpc_error& error,
                             const connection_context* ctx = nullptr);
  // The first nonce in [0, max_nonce] giving every id its own merge-mining
  // slot, or max_nonce + 1 when all collide.
  static std::uint32_t find_aux_nonce(const std::vector<crypto::hash>& ids, std::uint32_t max_nonce,
                                      bool& out_of_range);

 private:
  friend struct core_rpc_server_test_access;

  void handle_json_rpc(const http_request_info& query_info, http_response_info& response, connection_context& ctx);
  // The node's own proxy: when set, every bootstrap daemon goes through it.
  void set_bootstrap_daemon_proxy(const std::string& proxy) EXCLUDES(m_bootstrap_daemon_mutex);

  // The get_info values that change only with the tip, kept for the tip they were read at.
  struct tip_info;
  // Valid until this thread's next call: each worker keeps the last tip it
  // served and, while the store's stamp stands, answers from it without the
  // shared lock and without a count on the shared pointer.
  // `stamp` is the store's stamp, read before this call.
  template <class Stamp>
  const std::shared_ptr<const tip_info>& current_tip_info(const Stamp& stamp);
  // The shared path, for the store's stamp read before the tip.
  template <class Stamp>
  std::shared_ptr<const tip_info> find_tip_info(const Stamp& stamp);
  // The data directory's free space, asked of the file system at most once a second.
  std::uint64_t cached_free_space();

  core& m_core;
  i_rpc_node_server& m_p2p;
  rpc_payment_factory m_payment_factory;
  bootstrap_daemon_factory m_bootstrap_factory;
  std::vector<uri_route> m_uri_routes;
  // The routes of each path, in their order: a request finds its own without
  // comparing its path with every route's.
  std::unordered_map<std::string_view, std::vector<std::size_t>> m_uri_index;
  std::vector<rpc_method> m_rpc_methods;

  // Guards the members below it (the flags are atomic besides). Held only
  // to read or replace them, never across a call to the daemon: a forwarded
  // call works on its own copy of the daemon, so a replacement does not wait.
  mutable tools::shared_mutex m_bootstrap_daemon_mutex;
  std::shared_ptr<i_bootstrap_daemon> m_bootstrap_daemon GUARDED_BY(m_bootstrap_daemon_mutex);
  std::string m_bootstrap_daemon_proxy GUARDED_BY(m_bootstrap_daemon_mutex);
  std::atomic<bool> m_should_use_bootstrap_daemon{false};
  std::chrono::system_clock::time_point m_bootstrap_height_check_time GUARDED_BY(m_bootstrap_daemon_mutex);
  // Whether m_bootstrap_daemon is set, and whether one was ever used, read
  // without the lock: a node without a bootstrap daemon, the usual case, takes
  // it on no call, so its RPC threads never wait on each other there.
  std::atomic<bool> m_has_bootstrap_daemon{false};
  std::atomic<bool> m_was_bootstrap_ever_used{false};
  bool m_restricted = false;
  tools::recursive_mutex m_host_fails_score_lock;
  std::map<std::string, std::uint64_t> m_host_fails_score GUARDED_BY(m_host_fails_score_lock);
  std::shared_ptr<i_rpc_payment> m_rpc_payment;  // shared with the housekeeping timer
  std::string m_init_failure;
  bool m_disable_rpc_ban = false;
  bool m_rpc_payment_allow_free_loopback = false;
  tools::mutex m_tip_info_lock;
  std::shared_ptr<const tip_info> m_tip_info GUARDED_BY(m_tip_info_lock);
  tools::mutex m_free_space_lock;
  std::uint64_t m_free_space GUARDED_BY(m_free_space_lock) = 0;
  std::chrono::steady_clock::time_point m_free_space_time GUARDED_BY(m_free_space_lock){};
  bool m_free_space_known GUARDED_BY(m_free_space_lock) = false;
};

}  // namespace cryptonote
