// The wire shape of the peer, output, pool, administration and payment
// messages, one line each: every key in field-map order with its width and
// form, and the default of each optional field. A member rename silently
// renames its key, and a width change passes every round trip; both show here.

#include <gtest/gtest.h>

#include <sstream>

#include "rpc/core_rpc_server_commands_defs_admin.h"
#include "rpc/core_rpc_server_commands_defs_outputs.h"
#include "rpc/core_rpc_server_commands_defs_payment.h"
#include "rpc/core_rpc_server_commands_defs_peers.h"
#include "rpc/core_rpc_server_commands_defs_pool.h"
#include "rpc_test_util.h"

using namespace cryptonote;

namespace {
namespace kv = tesso::serialization;

template <class M>
std::string type_of() {
  if constexpr (std::is_same<M, bool>::value)
    return "bool";
  else if constexpr (std::is_integral<M>::value)
    return (std::is_signed<M>::value ? "i" : "u") + std::to_string(8 * sizeof(M));
  else if constexpr (std::is_same<M, std::string>::value)
    return "str";
  else if constexpr (rpctest::is_list<M>)
    return "[" + type_of<typename M::value_type>() + "]";
  else if constexpr (rpctest::has_map<M>)
    return "obj";
  else
    return "rec" + std::to_string(sizeof(M));
}

template <kv::kv_form form, class M>
std::string form_of() {
  if constexpr (form == kv::kv_form::blob)
    return "blob" + std::to_string(sizeof(M));
  else if constexpr (form == kv::kv_form::blobs)
    return "blobs" + std::to_string(sizeof(typename M::value_type));
  else
    return type_of<M>();
}

struct shape_writer {
  std::ostringstream out;
  template <kv::kv_form form, class C, class M>
  void field(const kv::kv_field_desc<form, C, M>& d) {
    out << ' ' << d.name << ':' << form_of<form, M>();
  }
  template <kv::kv_form form, bool skip, class C, class M>
  void field(const kv::kv_default_desc<form, skip, C, M>& d) {
    out << ' ' << d.name << ':' << form_of<form, M>() << (skip ? "?" : "=");
    if constexpr (std::is_integral<M>::value) out << +d.default_value;
  }
  template <class C, class B>
  void field(const kv::kv_base_desc<C, B>&) {
    B::kv_visit([&](const auto&... f) { (field(f), ...); });
  }
  template <class S, class L>
  void field(const kv::kv_custom_desc<S, L>&) {
    out << " (custom)";
  }
};

template <class T>
std::string shape() {
  shape_writer w;
  T::kv_visit([&](const auto&... f) { (w.field(f), ...); });
  const std::string s = w.out.str();
  return s.empty() ? s : s.substr(1);
}

#define SHAPE(type) #type, shape < type>()

const std::string base_res = "status:str untrusted:bool";
const std::string access_res = base_res + " credits:u64 top_hash:str";
}  // namespace

TEST(WireShapes, PeerOutputAndPoolMessages) {
  const std::string connection =
      "incoming:bool localhost:bool local_ip:bool address:str host:str ip:str port:str rpc_port:u16 "
      "rpc_credits_per_hash:u32 peer_id:str recv_count:u64 recv_idle_time:u64 send_count:u64 send_idle_time:u64 "
      "state:str live_time:u64 avg_download:u64 current_download:u64 avg_upload:u64 current_upload:u64 "
      "support_flags:u32 connection_id:str height:u64 pruning_seed:u32 address_type:u8";
  const struct {
    const char* type;
    std::string actual;
    std::string expected;
  } cases[] = {
      // Peers, connections, bans and sync.
      {SHAPE(connection_info), connection},
      {SHAPE(peer),
       "id:u64 host:str ip:u32 port:u16 rpc_port:u16?0 rpc_credits_per_hash:u32?0 last_seen:u64 "
       "pruning_seed:u32?0"},
      {SHAPE(public_node), "host:str last_seen:u64 rpc_port:u16 rpc_credits_per_hash:u32"},
      {SHAPE(COMMAND_RPC_GET_CONNECTIONS::request_t), ""},
      {SHAPE(COMMAND_RPC_GET_CONNECTIONS::response_t), base_res + " connections:[obj]"},
      {SHAPE(COMMAND_RPC_SYNC_INFO::request_t), "client:str"},
      {SHAPE(COMMAND_RPC_SYNC_INFO::peer), "info:obj"},
      {SHAPE(COMMAND_RPC_SYNC_INFO::span),
       "start_block_height:u64 nblocks:u64 connection_id:str rate:u32 "
       "speed:u32 size:u64 remote_address:str"},
      {SHAPE(COMMAND_RPC_SYNC_INFO::response_t),
       access_res + " height:u64 target_height:u64 "
                    "next_needed_pruning_seed:u32 peers:[obj] spans:[obj] overview:str"},
      {SHAPE(COMMAND_RPC_GET_PEER_LIST::request_t), "public_only:bool?1 include_blocked:bool?0"},
      {SHAPE(COMMAND_RPC_GET_PEER_LIST::response_t), base_res + " white_list:[obj] gray_list:[obj]"},
      {SHAPE(COMMAND_RPC_GET_PUBLIC_NODES::request_t), "gray:bool?0 white:bool?1 include_blocked:bool?0"},
      {SHAPE(COMMAND_RPC_GET_PUBLIC_NODES::response_t), base_res + " gray:[obj] white:[obj]"},
      {SHAPE(COMMAND_RPC_IN_PEERS::request_t), "set:bool?1 in_peers:u32"},
      {SHAPE(COMMAND_RPC_IN_PEERS::response_t), base_res + " in_peers:u32"},
      {SHAPE(COMMAND_RPC_OUT_PEERS::request_t), "set:bool?1 out_peers:u32"},
      {SHAPE(COMMAND_RPC_OUT_PEERS::response_t), base_res + " out_peers:u32"},
      {SHAPE(COMMAND_RPC_BANNED::request_t), "address:str"},
      {SHAPE(COMMAND_RPC_BANNED::response_t), "status:str banned:bool seconds:u32"},
      {SHAPE(COMMAND_RPC_GETBANS::ban), "host:str ip:u32 seconds:u32"},
      {SHAPE(COMMAND_RPC_GETBANS::response_t), base_res + " bans:[obj]"},
      {SHAPE(COMMAND_RPC_SETBANS::ban), "host:str ip:u32 ban:bool seconds:u32"},
      {SHAPE(COMMAND_RPC_SETBANS::request_t), "bans:[obj]"},
      {SHAPE(COMMAND_RPC_SETBANS::response_t), base_res},
      // Outputs and fees.
      {SHAPE(get_outputs_out), "amount:u64 index:u64"},
      {SHAPE(COMMAND_RPC_GET_OUTPUTS_BIN::request_t), "client:str outputs:[obj] get_txid:bool?1"},
      {SHAPE(COMMAND_RPC_GET_OUTPUTS_BIN::outkey), "key:blob32 mask:blob32 unlocked:bool height:u64 txid:blob32"},
      {SHAPE(COMMAND_RPC_GET_OUTPUTS_BIN::response_t), access_res + " outs:[obj]"},
      {SHAPE(COMMAND_RPC_GET_OUTPUTS::request_t), "client:str outputs:[obj] get_txid:bool"},
      {SHAPE(COMMAND_RPC_GET_OUTPUTS::outkey), "key:str mask:str unlocked:bool height:u64 txid:str"},
      {SHAPE(COMMAND_RPC_GET_OUTPUTS::response_t), access_res + " outs:[obj]"},
      {SHAPE(COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request_t),
       "client:str amounts:[u64] min_count:u64 max_count:u64 unlocked:bool recent_cutoff:u64"},
      {SHAPE(COMMAND_RPC_GET_OUTPUT_HISTOGRAM::entry),
       "amount:u64 total_instances:u64 unlocked_instances:u64 recent_instances:u64"},
      {SHAPE(COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response_t), access_res + " histogram:[obj]"},
      {SHAPE(COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t),
       "client:str amounts:[u64] from_height:u64?0 to_height:u64?0 cumulative:bool?0 binary:bool?1 compress:bool?0"},
      {SHAPE(COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::distribution),
       "amount:u64 (custom) binary:bool compress:bool (custom)"},
      {SHAPE(COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t), access_res + " distributions:[obj]"},
      {SHAPE(COMMAND_RPC_GET_COINBASE_TX_SUM::request_t), "client:str height:u64 count:u64"},
      {SHAPE(COMMAND_RPC_GET_COINBASE_TX_SUM::response_t),
       access_res + " emission_amount:u64 wide_emission_amount:str emission_amount_top64:u64 fee_amount:u64 "
                    "wide_fee_amount:str fee_amount_top64:u64"},
      {SHAPE(COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request_t), "client:str grace_blocks:u64"},
      {SHAPE(COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response_t),
       access_res + " fee:u64 quantization_mask:u64?1 fees:[u64]"},
      // The pool.
      {SHAPE(tx_info),
       "id_hash:str tx_json:str blob_size:u64 weight:u64?0 fee:u64 max_used_block_id_hash:str "
       "max_used_block_height:u64 kept_by_block:bool last_failed_height:u64 last_failed_id_hash:str "
       "receive_time:u64 relayed:bool last_relayed_time:u64 do_not_relay:bool "
       "double_spend_seen:bool tx_blob:str"},
      {SHAPE(spent_key_image_info), "id_hash:str txs_hashes:[str]"},
      {SHAPE(txpool_histo), "txs:u32 bytes:u64"},
      {SHAPE(txpool_stats),
       "bytes_total:u64 bytes_min:u32 bytes_max:u32 bytes_med:u32 fee_total:u64 oldest:u64 "
       "txs_total:u32 num_failing:u32 num_10m:u32 num_not_relayed:u32 histo_98pc:u64 "
       "histo:[obj] num_double_spends:u32"},
      {SHAPE(COMMAND_RPC_GET_TRANSACTION_POOL::request_t), "client:str"},
      {SHAPE(COMMAND_RPC_GET_TRANSACTION_POOL::response_t), access_res + " transactions:[obj] spent_key_images:[obj]"},
      {SHAPE(COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::response_t), access_res + " tx_hashes:[str]"},
      {SHAPE(COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response_t), access_res + " tx_hashes:blobs32"},
      {SHAPE(COMMAND_RPC_GET_TRANSACTION_POOL_STATS::response_t), access_res + " pool_stats:obj"},
      {SHAPE(COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t), access_res + " backlog:blobs24"},
      {SHAPE(COMMAND_RPC_FLUSH_TRANSACTION_POOL::request_t), "txids:[str]"},
      {SHAPE(COMMAND_RPC_FLUSH_TRANSACTION_POOL::response_t), base_res},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.type;
}

TEST(WireShapes, AdministrationAndPaymentMessages) {
  const struct {
    const char* type;
    std::string actual;
    std::string expected;
  } cases[] = {
      {SHAPE(COMMAND_RPC_STOP_DAEMON::request_t), ""},
      {SHAPE(COMMAND_RPC_STOP_DAEMON::response_t), base_res},
      {SHAPE(COMMAND_RPC_SAVE_BC::request_t), ""},
      {SHAPE(COMMAND_RPC_SAVE_BC::response_t), base_res},
      {SHAPE(COMMAND_RPC_SET_LOG_LEVEL::request_t), "level:i8"},
      {SHAPE(COMMAND_RPC_SET_LOG_LEVEL::response_t), base_res},
      {SHAPE(COMMAND_RPC_SET_LOG_CATEGORIES::request_t), "categories:str"},
      {SHAPE(COMMAND_RPC_SET_LOG_CATEGORIES::response_t), base_res + " categories:str"},
      {SHAPE(COMMAND_RPC_SET_LOG_HASH_RATE::request_t), "visible:bool"},
      {SHAPE(COMMAND_RPC_SET_LOG_HASH_RATE::response_t), base_res},
      {SHAPE(COMMAND_RPC_POP_BLOCKS::request_t), "nblocks:u64"},
      {SHAPE(COMMAND_RPC_POP_BLOCKS::response_t), base_res + " height:u64"},
      {SHAPE(COMMAND_RPC_PRUNE_BLOCKCHAIN::request_t), "check:bool?0"},
      {SHAPE(COMMAND_RPC_PRUNE_BLOCKCHAIN::response_t), base_res + " pruned:bool pruning_seed:u32"},
      {SHAPE(COMMAND_RPC_FLUSH_CACHE::request_t), "bad_blocks:bool?0"},
      {SHAPE(COMMAND_RPC_FLUSH_CACHE::response_t), base_res},
      {SHAPE(COMMAND_RPC_UPDATE::request_t), "command:str path:str"},
      {SHAPE(COMMAND_RPC_UPDATE::response_t),
       base_res + " update:bool version:str user_uri:str auto_uri:str hash:str path:str"},
      {SHAPE(COMMAND_RPC_SET_BOOTSTRAP_DAEMON::request_t), "address:str username:str password:str proxy:str"},
      {SHAPE(COMMAND_RPC_SET_BOOTSTRAP_DAEMON::response_t), "status:str"},
      {SHAPE(COMMAND_RPC_ACCESS_INFO::request_t), "client:str"},
      {SHAPE(COMMAND_RPC_ACCESS_INFO::response_t),
       access_res + " hashing_blob:str seed_height:u64 seed_hash:str next_seed_hash:str cookie:u32 diff:u64 "
                    "credits_per_hash_found:u64 height:u64"},
      {SHAPE(COMMAND_RPC_ACCESS_SUBMIT_NONCE::request_t), "client:str nonce:u32 cookie:u32"},
      {SHAPE(COMMAND_RPC_ACCESS_SUBMIT_NONCE::response_t), access_res},
      {SHAPE(COMMAND_RPC_ACCESS_PAY::request_t), "client:str paying_for:str payment:u64"},
      {SHAPE(COMMAND_RPC_ACCESS_PAY::response_t), access_res},
      {SHAPE(COMMAND_RPC_ACCESS_TRACKING::request_t), "clear:bool"},
      {SHAPE(COMMAND_RPC_ACCESS_TRACKING::entry), "rpc:str count:u64 time:u64 credits:u64"},
      {SHAPE(COMMAND_RPC_ACCESS_TRACKING::response_t), base_res + " data:[obj]"},
      {SHAPE(COMMAND_RPC_ACCESS_DATA::request_t), ""},
      {SHAPE(COMMAND_RPC_ACCESS_DATA::entry),
       "client:str balance:u64 last_update_time:u64 credits_total:u64 credits_used:u64 nonces_good:u64 "
       "nonces_stale:u64 nonces_bad:u64 nonces_dupe:u64"},
      {SHAPE(COMMAND_RPC_ACCESS_DATA::response_t), base_res + " entries:[obj] hashrate:u32"},
      {SHAPE(COMMAND_RPC_ACCESS_ACCOUNT::request_t), "client:str delta_balance:i64?0"},
      {SHAPE(COMMAND_RPC_ACCESS_ACCOUNT::response_t), base_res + " credits:u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.type;
}

// The paying clients are held as a linked list.
static_assert(std::is_same<decltype(COMMAND_RPC_ACCESS_DATA::response_t::entries),
                           std::list<COMMAND_RPC_ACCESS_DATA::entry>>::value);
