// The field walks of the messages below, compiled for every unit that
// reads or writes them.

#include "rpc/core_rpc_server_commands_defs_blocks.h"

ZELD_RPC_WALKS_BLOCKS()
