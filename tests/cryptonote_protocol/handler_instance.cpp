// The handler over the test core, for every test that drives one.
#include "cryptonote_protocol/cryptonote_protocol_handler.inl"
#include "cryptonote_protocol/cryptonote_protocol_handler_receive.inl"
#include "cryptonote_protocol/cryptonote_protocol_handler_relay.inl"
#include "cryptonote_protocol/handler_fixture.h"

template class cryptonote::t_cryptonote_protocol_handler<synctest::test_core>;
