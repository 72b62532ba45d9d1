// The transaction, block header and block messages through the checks every
// message shares. One family per unit keeps each compile small.

#include "every_message.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/core_rpc_server_commands_defs_blocks.h"

using namespace cryptonote;

using TransactionsBlocksMessages = ::testing::Types<
    COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t, COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t,
    COMMAND_RPC_GET_TRANSACTIONS::request_t, COMMAND_RPC_GET_TRANSACTIONS::entry,
    COMMAND_RPC_GET_TRANSACTIONS::response_t, COMMAND_RPC_IS_KEY_IMAGE_SPENT::request_t,
    COMMAND_RPC_IS_KEY_IMAGE_SPENT::response_t, COMMAND_RPC_SEND_RAW_TX::request_t, COMMAND_RPC_SEND_RAW_TX::response_t,
    COMMAND_RPC_RELAY_TX::request_t, COMMAND_RPC_RELAY_TX::response_t, block_header_response,
    COMMAND_RPC_GET_LAST_BLOCK_HEADER::request_t, COMMAND_RPC_GET_LAST_BLOCK_HEADER::response_t,
    COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request_t, COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response_t,
    COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request_t, COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response_t,
    COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request_t, COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response_t,
    COMMAND_RPC_GET_BLOCK::request_t, COMMAND_RPC_GET_BLOCK::response_t, COMMAND_RPC_GETBLOCKCOUNT::response_t,
    COMMAND_RPC_GET_ALTERNATE_CHAINS::request_t, COMMAND_RPC_GET_ALTERNATE_CHAINS::chain_info,
    COMMAND_RPC_GET_ALTERNATE_CHAINS::response_t>;
// Runs each test registered in the EveryMessage suite once per type in the list, so a message gets
// these checks here only if it is listed; nested types such as entry and chain_info have their own
// slots. With no name generator passed, googletest numbers the types from zero by position:
// block_header_response is twelfth, giving TransactionsBlocks/EveryMessage/11. Inserting a type
// earlier shifts later numbers and any filter using them. The prefix must differ from other
// instantiations of this suite linked into the same binary.
INSTANTIATE_TYPED_TEST_SUITE_P(TransactionsBlocks, EveryMessage, TransactionsBlocksMessages);
