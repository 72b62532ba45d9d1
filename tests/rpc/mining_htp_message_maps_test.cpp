// The block template, mining, HTP round, mana and stake messages through the checks every
// message shares. One family per unit keeps each compile small.

#include "every_message.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/core_rpc_server_commands_defs_blocks.h"

using namespace cryptonote;

using MiningHtpMessages = ::testing::Types<
    COMMAND_RPC_GETBLOCKTEMPLATE::request_t, COMMAND_RPC_GETBLOCKTEMPLATE::response_t,
    COMMAND_RPC_SUBMITBLOCK::response_t, COMMAND_RPC_GENERATEBLOCKS::request_t, COMMAND_RPC_GENERATEBLOCKS::response_t,
    COMMAND_RPC_GETMINERDATA::request_t, COMMAND_RPC_GETMINERDATA::response_t::tx_backlog_entry,
    COMMAND_RPC_GETMINERDATA::response_t, COMMAND_RPC_START_MINING::request_t, COMMAND_RPC_START_MINING::response_t,
    COMMAND_RPC_STOP_MINING::request_t, COMMAND_RPC_STOP_MINING::response_t, COMMAND_RPC_MINING_STATUS::request_t,
    COMMAND_RPC_MINING_STATUS::response_t, COMMAND_RPC_ADD_AUX_POW::aux_pow_t, COMMAND_RPC_ADD_AUX_POW::request_t,
    COMMAND_RPC_ADD_AUX_POW::response_t, COMMAND_RPC_CALCPOW::request_t, COMMAND_RPC_GET_ZELD_ROUND::request_t,
    COMMAND_RPC_GET_ZELD_ROUND::response_t, COMMAND_RPC_IMPORT_ZELD_ROUND::request_t,
    COMMAND_RPC_IMPORT_ZELD_ROUND::response_t, COMMAND_RPC_ADOPT_ZELD_BRANCH::request_t, zeld_mining_member,
    COMMAND_RPC_GET_ZELD_MINING_JOB::request_t, COMMAND_RPC_GET_ZELD_MINING_JOB::response_t,
    COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::proof_t, COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::request_t,
    COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::response_t, COMMAND_RPC_ZELD_MANA::request_t,
    COMMAND_RPC_ZELD_MANA::response_t, COMMAND_RPC_GET_ZELD_MANA_GATE::response_t,
    COMMAND_RPC_GET_DRAV_STAKE::request_t, COMMAND_RPC_GET_DRAV_STAKE::response_t>;
// Registers the EveryMessage tests for this list under a prefix of its own, giving names such as
// MiningHtp/EveryMessage/0 for the block template request. Nested records are entries in their own
// right, so a fault in one is reported under its own number: tx_backlog_entry is /6, apart from
// the GETMINERDATA response at /7. Where a command has just one of its halves listed, as with
// COMMAND_RPC_CALCPOW::request_t, only that half is checked directly. New types are best added at
// the end, which leaves the existing numbers alone.
INSTANTIATE_TYPED_TEST_SUITE_P(MiningHtp, EveryMessage, MiningHtpMessages);
