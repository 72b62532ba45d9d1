// The status and chain synchronisation messages through the checks every
// message shares. One family per unit keeps each compile small.

#include "every_message.h"
#include "rpc/core_rpc_server_commands_defs.h"

using namespace cryptonote;

using StatusSyncMessages = ::testing::Types<
    rpc_request_base, rpc_access_request_base, rpc_response_base, rpc_access_response_base,
    COMMAND_RPC_GET_INFO::request_t, COMMAND_RPC_GET_INFO::response_t, COMMAND_RPC_GET_HEIGHT::request_t,
    COMMAND_RPC_GET_HEIGHT::response_t, COMMAND_RPC_GET_VERSION::request_t, COMMAND_RPC_GET_VERSION::hf_entry,
    COMMAND_RPC_GET_VERSION::response_t, COMMAND_RPC_HARD_FORK_INFO::request_t, COMMAND_RPC_HARD_FORK_INFO::response_t,
    COMMAND_RPC_GET_NET_STATS::request_t, COMMAND_RPC_GET_NET_STATS::response_t, COMMAND_RPC_GET_LIMIT::request_t,
    COMMAND_RPC_GET_LIMIT::response_t, COMMAND_RPC_SET_LIMIT::request_t, COMMAND_RPC_SET_LIMIT::response_t,
    tx_blob_entry, block_complete_entry, COMMAND_RPC_GET_BLOCKS_FAST::request_t,
    COMMAND_RPC_GET_BLOCKS_FAST::pool_tx_info, COMMAND_RPC_GET_BLOCKS_FAST::tx_output_indices,
    COMMAND_RPC_GET_BLOCKS_FAST::block_output_indices, COMMAND_RPC_GET_BLOCKS_FAST::response_t,
    COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request_t, COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response_t,
    COMMAND_RPC_GET_HASHES_FAST::request_t, COMMAND_RPC_GET_HASHES_FAST::response_t,
    COMMAND_RPC_GET_ALT_BLOCKS_HASHES::request_t, COMMAND_RPC_GET_ALT_BLOCKS_HASHES::response_t>;
// Runs each test of the EveryMessage suite once for each type in the list, so a message left out
// of the list is not checked here. GoogleTest numbers the types by position from 0:
// rpc_request_base is StatusSync/EveryMessage/0 and the request of COMMAND_RPC_GET_INFO is
// StatusSync/EveryMessage/4. A type put in the middle shifts the numbers after it, which matters
// to test filters. The StatusSync prefix must differ from that of other instantiations in the same
// program.
INSTANTIATE_TYPED_TEST_SUITE_P(StatusSync, EveryMessage, StatusSyncMessages);
