#pragma once
// New blocks, fluffy blocks and their missing transactions, transaction
// notifications, relay and the pool complement.

#include "cryptonote_protocol/cryptonote_protocol_handler.h"

namespace cryptonote {

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_notify_new_block(int, NOTIFY_NEW_BLOCK::request&,
                                                                   connection_context&) {
  return 1;  // not built yet
}

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_notify_new_fluffy_block(int, NOTIFY_NEW_FLUFFY_BLOCK::request&,
                                                                          connection_context&) {
  return 1;  // not built yet
}

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_request_fluffy_missing_tx(int,
                                                                            NOTIFY_REQUEST_FLUFFY_MISSING_TX::request&,
                                                                            connection_context&) {
  return 1;  // not built yet
}

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_notify_new_transactions(int, NOTIFY_NEW_TRANSACTIONS::request&,
                                                                          connection_context&) {
  return 1;  // not built yet
}

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_notify_get_txpool_complement(int,
                                                                               NOTIFY_GET_TXPOOL_COMPLEMENT::request&,
                                                                               connection_context&) {
  return 1;  // not built yet
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::relay_block(NOTIFY_NEW_FLUFFY_BLOCK::request&, connection_context&) {
  return false;  // not built yet
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::relay_transactions(NOTIFY_NEW_TRANSACTIONS::request&,
                                                               const boost::uuids::uuid&, tesso::net_utils::zone,
                                                               relay_method) {
  return false;  // not built yet
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::request_txpool_complement(connection_context&) {
  return false;  // not built yet
}

}  // namespace cryptonote
