# Headers precompiled per library (ZELD_LIB_PCH): those that most of an
# area's units include, directly or through the area's own headers, and
# whose parse is most of the unit's compile time. An area joins by naming
# its heaviest shared headers here; a header that only some units include
# costs the others the load of a large precompiled file. A precompiled
# header takes more memory than any unit that includes it: the P2P node's
# takes over 1 GiB, past the build's limit for one compile, and is not used.
set(ZELD_PCH_cryptonote_core <cryptonote_core/blockchain.h> <cryptonote_basic/cryptonote_format_utils.h>
    <misc_log_ex.h>)
set(ZELD_PCH_blockchain_db_lmdb <blockchain_db/lmdb/db_lmdb.h> <cryptonote_basic/cryptonote_format_utils.h>)
