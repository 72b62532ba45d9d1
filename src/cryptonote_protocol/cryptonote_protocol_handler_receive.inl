#pragma once
// Receiving block objects, adding downloaded spans to the chain and the pool
// supplements built from block entries.

#include "cryptonote_protocol/cryptonote_protocol_handler.h"

namespace cryptonote {

template <class hash_container>
bool make_pool_supplement_from_block_entry(const std::vector<tx_blob_entry>&, const hash_container&, bool,
                                           pool_supplement&) {
  return false;  // not built yet
}

inline bool make_full_pool_supplement_from_block_entry(const block_complete_entry&, pool_supplement&) {
  return false;  // not built yet
}

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_response_get_objects(int, NOTIFY_RESPONSE_GET_OBJECTS::request&,
                                                                       connection_context&) {
  return 1;  // not built yet
}

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::try_add_next_blocks(connection_context&) {
  return 1;  // not built yet
}

}  // namespace cryptonote
