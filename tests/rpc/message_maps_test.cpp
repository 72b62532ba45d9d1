// The status, chain synchronisation, transaction, block, mining and HTP round
// messages through the checks every message shares.

#include "every_message.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/core_rpc_server_commands_defs_blocks.h"

using namespace cryptonote;
using tesso::misc_utils::struct_init;

using AllMessages = ::testing::Types<
    rpc_request_base, rpc_access_request_base, rpc_response_base, rpc_access_response_base,
    COMMAND_RPC_GET_INFO::request_t, COMMAND_RPC_GET_INFO::response_t, COMMAND_RPC_GET_HEIGHT::request_t,
    COMMAND_RPC_GET_HEIGHT::response_t, COMMAND_RPC_GET_VERSION::request_t, COMMAND_RPC_GET_VERSION::hf_entry,
    COMMAND_RPC_GET_VERSION::response_t, COMMAND_RPC_HARD_FORK_INFO::request_t,
    COMMAND_RPC_HARD_FORK_INFO::response_t, COMMAND_RPC_GET_NET_STATS::request_t,
    COMMAND_RPC_GET_NET_STATS::response_t, COMMAND_RPC_GET_LIMIT::request_t, COMMAND_RPC_GET_LIMIT::response_t,
    COMMAND_RPC_SET_LIMIT::request_t, COMMAND_RPC_SET_LIMIT::response_t, tx_blob_entry, block_complete_entry,
    COMMAND_RPC_GET_BLOCKS_FAST::request_t, COMMAND_RPC_GET_BLOCKS_FAST::pool_tx_info,
    COMMAND_RPC_GET_BLOCKS_FAST::tx_output_indices, COMMAND_RPC_GET_BLOCKS_FAST::block_output_indices,
    COMMAND_RPC_GET_BLOCKS_FAST::response_t, COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request_t,
    COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response_t, COMMAND_RPC_GET_HASHES_FAST::request_t,
    COMMAND_RPC_GET_HASHES_FAST::response_t, COMMAND_RPC_GET_ALT_BLOCKS_HASHES::request_t,
    COMMAND_RPC_GET_ALT_BLOCKS_HASHES::response_t, COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t,
    COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t, COMMAND_RPC_GET_TRANSACTIONS::request_t,
    COMMAND_RPC_GET_TRANSACTIONS::entry, COMMAND_RPC_GET_TRANSACTIONS::response_t,
    COMMAND_RPC_IS_KEY_IMAGE_SPENT::request_t, COMMAND_RPC_IS_KEY_IMAGE_SPENT::response_t,
    COMMAND_RPC_SEND_RAW_TX::request_t, COMMAND_RPC_SEND_RAW_TX::response_t, COMMAND_RPC_RELAY_TX::request_t,
    COMMAND_RPC_RELAY_TX::response_t,
    // blocks, mining, HTP rounds
    block_header_response, COMMAND_RPC_GET_LAST_BLOCK_HEADER::request_t,
    COMMAND_RPC_GET_LAST_BLOCK_HEADER::response_t, COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request_t,
    COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response_t, COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request_t,
    COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response_t, COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request_t,
    COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response_t, COMMAND_RPC_GET_BLOCK::request_t,
    COMMAND_RPC_GET_BLOCK::response_t, COMMAND_RPC_GETBLOCKCOUNT::response_t,
    COMMAND_RPC_GET_ALTERNATE_CHAINS::request_t, COMMAND_RPC_GET_ALTERNATE_CHAINS::chain_info,
    COMMAND_RPC_GET_ALTERNATE_CHAINS::response_t, COMMAND_RPC_GETBLOCKTEMPLATE::request_t,
    COMMAND_RPC_GETBLOCKTEMPLATE::response_t, COMMAND_RPC_SUBMITBLOCK::response_t,
    COMMAND_RPC_GENERATEBLOCKS::request_t, COMMAND_RPC_GENERATEBLOCKS::response_t,
    COMMAND_RPC_GETMINERDATA::request_t, COMMAND_RPC_GETMINERDATA::response_t::tx_backlog_entry,
    COMMAND_RPC_GETMINERDATA::response_t, COMMAND_RPC_START_MINING::request_t,
    COMMAND_RPC_START_MINING::response_t, COMMAND_RPC_STOP_MINING::request_t, COMMAND_RPC_STOP_MINING::response_t,
    COMMAND_RPC_MINING_STATUS::request_t, COMMAND_RPC_MINING_STATUS::response_t, COMMAND_RPC_ADD_AUX_POW::aux_pow_t,
    COMMAND_RPC_ADD_AUX_POW::request_t, COMMAND_RPC_ADD_AUX_POW::response_t, COMMAND_RPC_CALCPOW::request_t,
    COMMAND_RPC_GET_ZELD_ROUND::request_t, COMMAND_RPC_GET_ZELD_ROUND::response_t,
    COMMAND_RPC_IMPORT_ZELD_ROUND::request_t, COMMAND_RPC_IMPORT_ZELD_ROUND::response_t,
    COMMAND_RPC_ADOPT_ZELD_BRANCH::request_t, zeld_mining_member, COMMAND_RPC_GET_ZELD_MINING_JOB::request_t,
    COMMAND_RPC_GET_ZELD_MINING_JOB::response_t, COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::proof_t,
    COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::request_t, COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::response_t,
    COMMAND_RPC_ZELD_MANA::request_t, COMMAND_RPC_ZELD_MANA::response_t, COMMAND_RPC_GET_ZELD_MANA_GATE::response_t,
    COMMAND_RPC_GET_DRAV_STAKE::request_t, COMMAND_RPC_GET_DRAV_STAKE::response_t>;
// Registers the tests of the EveryMessage suite once for each type in AllMessages, so a message is
// covered by adding it to the list. GoogleTest names the instances by position: rpc_request_base
// runs as StatusSyncTransactions/EveryMessage/0 and COMMAND_RPC_GET_INFO::response_t as /5. A type
// put in the middle therefore shifts the number of those behind it, which matters to a test filter
// that names one. The prefix has to differ from that of other instantiations of the suite; it also
// keeps the names apart for types that MiningHtpMessages lists too, such as
// COMMAND_RPC_GETBLOCKTEMPLATE::request_t.
INSTANTIATE_TYPED_TEST_SUITE_P(StatusSyncTransactions, EveryMessage, AllMessages);
