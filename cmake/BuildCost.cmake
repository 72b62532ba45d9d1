# Headers precompiled per library (ZELD_LIB_PCH): those that most of an
# area's units include, directly or through the area's own headers, and
# whose parse is most of the unit's compile time. An area joins by naming
# its heaviest shared headers here; a header that only some units include
# costs the others the load of a large precompiled file. The P2P node's
# header is light enough to precompile since its server compiles once
# (net_node_server.cpp) instead of in every unit that holds a node.
set(ZELD_PCH_cryptonote_core <cryptonote_core/blockchain.h> <cryptonote_basic/cryptonote_format_utils.h>
    <tesso/misc_log_ex.h>)
set(ZELD_PCH_blockchain_db_lmdb <blockchain_db/lmdb/db_lmdb.h> <cryptonote_basic/cryptonote_format_utils.h>)
set(ZELD_PCH_p2p <p2p/net_node.h>)
# The RPC server's handlers and the daemon's RPC users parse the server, its
# messages and the core before a few hundred lines of their own; the
# area's other units (messages, payments, ZeroMQ) are light and skip it.
set(ZELD_PCH_rpc <rpc/core_rpc_server.h> <cryptonote_core/cryptonote_core.h> <cryptonote_core/blockchain.h>)
set(ZELD_PCH_UNITS_rpc "^core_rpc_server(\\.cpp|_(admin|bootstrap|chain|http|info|mining|outputs|payment|pool|routes|dispatch))")
# The daemon's RPC users load the RPC library's: GCC writes a header this
# size in about four times the time it takes to parse it.
set(ZELD_PCH_REUSE_daemon rpc)
set(ZELD_PCH_UNITS_daemon "^(daemon\\.cpp|program|rpc_command_executor|rpc_node_link)")

# Targets whose units parse the whole node (or, for p2p, precompile it) and
# with GCC's default collection thresholds on a large machine peak near or
# above 1 GiB per compile: collecting more often keeps them under it for a
# few percent more CPU. Live data bounds what this can save.
set(ZELD_LEAN_GC_TARGETS p2p test_p2p test_rpc test_daemon)
function(zeld_lean_gc target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND target IN_LIST ZELD_LEAN_GC_TARGETS)
    target_compile_options(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:--param=ggc-min-expand=20>" "$<$<COMPILE_LANGUAGE:CXX>:--param=ggc-min-heapsize=131072>")
  endif()
endfunction()
