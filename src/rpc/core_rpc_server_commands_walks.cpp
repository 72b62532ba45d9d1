// The field walks of the messages below, compiled for every unit that
// reads or writes them.

#include "rpc/rpc_message_base.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/core_rpc_server_commands_defs_admin.h"

ZELD_RPC_WALKS_BASE()
ZELD_RPC_WALKS_CORE()
ZELD_RPC_WALKS_ADMIN()
