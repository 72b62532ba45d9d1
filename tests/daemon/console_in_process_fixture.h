#pragma once
// An in-process console executor over the node's own RPC handlers, on a
// chain of `Blocks` blocks in a temporary LMDB store.

#include <gtest/gtest.h>

#include <boost/optional/optional.hpp>
#include <cstddef>
#include <memory>

#include "console_test_util.h"
#include "daemon/rpc_command_executor.h"
#include "tesso/net/net_ssl.h"
#include "rpc/chain_rpc_fixture.h"

namespace console_test {

template <std::size_t Blocks>
class InProcessConsoleTest : public chain_rpc_test::ChainRpcTest {
 protected:
  void SetUp() override {
    ChainRpcTest::SetUp();
    add_blocks(Blocks);
    server = start({});
    ASSERT_NE(nullptr, server);
    exec = std::make_unique<daemonize::t_rpc_command_executor>(loopback_ip(), 0, boost::none,
                                                               tesso::net_utils::ssl_options_t{}, false, server);
  }
  cryptonote::core_rpc_server* server = nullptr;
  std::unique_ptr<daemonize::t_rpc_command_executor> exec;
};

}  // namespace console_test
