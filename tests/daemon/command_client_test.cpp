// One console command given on the command line, against a scripted node:
// the exit code tells a script whether the command succeeded, standard
// output carries the answer alone and standard error the failure lines, and
// nothing of the client's own goes to a log file.

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "common/version.h"
#include "helpers/scripted_http_server.h"
#include "node_process.h"

namespace {

using daemontest::node_process;

std::string jsonrpc_error(int code, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":"0","error":{"code":)" + std::to_string(code) + R"(,"message":")" + message +
         R"("}})";
}

TEST(CommandClient, ExitCodesAndWhatIsPrinted) {
  test_http::scripted_http_server node;
  ASSERT_TRUE(node.started());
  const std::string closed = std::to_string(daemontest::free_port());
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int code;  // HTTP status of the scripted answer, 0 for no node at all
    std::string body;
    int exit_code;
    std::string printed;  // a success's standard output, whole; a failure's lines on standard error
  };
  const Case cases[] = {
      {"no node", {"print_height"}, 0, "", 1, "Error: Couldn't connect to daemon: 127.0.0.1:" + closed + "\n"},
      {"login refused",
       {"print_height"},
       401,
       "",
       1,
       "Error: Unsuccessful -- the node answered HTTP 401 Unauthorized\n"},
      {"HTTP error",
       {"print_height"},
       500,
       "",
       1,
       "Error: Unsuccessful -- the node answered HTTP 500 Internal Server Error\n"},
      {"status not OK", {"print_height"}, 200, R"({"status":"BUSY"})", 1, "Error: Unsuccessful -- BUSY\n"},
      {"unreadable answer",
       {"print_height"},
       200,
       "not json",
       1,
       "Error: Unsuccessful -- the node's answer could not be read\n"},
      {"JSON-RPC error",
       {"print_block", "99"},
       200,
       jsonrpc_error(-2, "Requested block height: 99 greater than current top block height: 6"),
       1,
       "Error: Unsuccessful -- the node answered: Requested block height: 99 greater than "
       "current top block height: 6 (code -2)\n"},
      {"success", {"print_height"}, 200, R"({"status":"OK","height":7,"untrusted":false})", 0, "7\n"},
      {"the node's own version",
       {"version"},
       200,
       std::string(R"({"status":"OK","version":")") + TARVIK_VERSION_FULL + "\"}",
       0,
       std::string(TARVIK_VERSION_FULL) + "\n"},
      {"a version text that is not one",
       {"version"},
       200,
       R"({"status":"OK","version":"1.2.5.1-local"})",
       1,
       "Error: The daemon software version is not available.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node.answer(c.code, c.body);
    node_process client;
    // the scripted node speaks plain HTTP: a TLS attempt first would log its failure
    std::vector<std::string> args = {"--data-dir", client.data_dir(), "--p2p-bind-ip",
                                     "127.0.0.1",  "--rpc-bind-port", c.code == 0 ? closed : node.port(),
                                     "--rpc-ssl",  "disabled"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(client.run(args), c.exit_code) << client.out() << client.err();
    if (c.exit_code == 0) {
      EXPECT_EQ(client.out(), c.printed);
      EXPECT_EQ(client.err(), "");
    } else {
      EXPECT_EQ(client.out(), "");
      EXPECT_NE(client.err().find(c.printed), std::string::npos) << client.err();
    }
    // its own log: warnings and errors only, and no file
    EXPECT_EQ(client.err().find("\tINFO\t"), std::string::npos) << client.err();
    EXPECT_FALSE(boost::filesystem::exists(client.data_dir() + "/zeld-htp-regtest.log"));
  }
}

}  // namespace
