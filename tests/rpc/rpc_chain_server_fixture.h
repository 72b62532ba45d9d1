#pragma once
// HTTP RPC instances (normal and restricted) on 127.0.0.1 over a real core
// whose chain lives in LMDB, with a stand-in for the P2P node server, and
// short helpers for the JSON, JSON-RPC and binary wire forms.

#include <gtest/gtest.h>

#include <boost/program_options.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "helpers/temp_dir.h"
#include "helpers/wait.h"
#include "tesso/net/http_client.h"
#include "rpc/core_rpc_server.h"
#include "rpc/daemon_handler_fixture.h"
#include "rpc/node_links_fake.h"
#include "rpc_test_util.h"

namespace zeld_test {

namespace po = boost::program_options;
using cryptonote::core_rpc_server;

class rpc_chain_server_fixture : public daemon_handler_fixture {
 protected:
  void TearDown() override {
    for (auto& s : servers) {
      s->send_stop_signal();
      s->timed_wait_server_stop(5000);
    }
    servers.clear();
    daemon_handler_fixture::TearDown();
  }

  core_rpc_server& serve(bool restricted) {
    po::options_description desc;
    desc.add_options()("testnet", po::bool_switch(), "")("stagenet", po::bool_switch(), "")(
        "data-dir", po::value<std::string>(), "");
    core_rpc_server::init_options(desc);
    std::vector<std::string> args{"--rpc-ssl=disabled", "--data-dir=" + data.path().string()};
    po::variables_map vm;
    po::store(po::command_line_parser(args).options(desc).run(), vm);
    po::notify(vm);
    servers.push_back(std::make_unique<core_rpc_server>(*node, nodes));
    core_rpc_server& s = *servers.back();
    EXPECT_TRUE(s.init(vm, restricted, "0", false));
    EXPECT_TRUE(s.run(2, false));
    return s;
  }
  void serve_both() {
    open_rpc = &serve(false);
    restricted_rpc = &serve(true);
  }

  static const tesso::net_utils::http::http_response_info* post(core_rpc_server& s, const std::string& uri,
                                                                const std::string& body) {
    static std::map<std::uint32_t, std::unique_ptr<tesso::net_utils::http::http_simple_client>> clients;
    auto& c = clients[s.get_binded_port()];
    c = std::make_unique<tesso::net_utils::http::http_simple_client>();
    c->set_server("127.0.0.1", std::to_string(s.get_binded_port()), boost::none, tesso::net_utils::ssl_options_t{});
    const tesso::net_utils::http::http_response_info* info = nullptr;
    // Only a failing call waits this long. On two busy cores, stopping the
    // miner alone (its threads finish the hash they are on) took over 10 s.
    if (!c->invoke(uri, "POST", body, zeld_test::scaled(std::chrono::seconds(60)), &info)) return nullptr;
    return info;
  }

  // A JSON path or JSON-RPC call, answered compact.
  static std::string json(core_rpc_server& s, const std::string& uri, const std::string& body) {
    const auto* info = post(s, uri, body);
    if (!info) return "<no answer>";
    EXPECT_EQ(200, info->m_response_code) << uri << " " << body;
    return rpctest::compact(info->m_body);
  }
  static std::string call(core_rpc_server& s, const std::string& method, const std::string& params) {
    return json(s, "/json_rpc", R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}");
  }
  template <class C>
  static typename C::response_t bin(core_rpc_server& s, const std::string& uri, const typename C::request_t& req) {
    const auto* info = post(s, uri, rpctest::to_binary(req));
    typename C::response_t res{};
    EXPECT_NE(nullptr, info);
    if (!info) return res;
    EXPECT_EQ(200, info->m_response_code) << uri;
    EXPECT_TRUE(rpctest::from_binary(res, info->m_body)) << uri;
    return res;
  }

  temp_dir data;
  node_links_fake nodes;
  std::vector<std::unique_ptr<core_rpc_server>> servers;
  core_rpc_server* open_rpc = nullptr;
  core_rpc_server* restricted_rpc = nullptr;
};

}  // namespace zeld_test
