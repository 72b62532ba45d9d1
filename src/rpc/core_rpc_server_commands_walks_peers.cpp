// The field walks of the messages below, compiled for every unit that
// reads or writes them.

#include "rpc/core_rpc_server_commands_defs_peers.h"
#include "rpc/core_rpc_server_commands_defs_pool.h"

ZELD_RPC_WALKS_PEERS()
ZELD_RPC_WALKS_POOL()
