// A console command is one answer of the read rule: in process, the handlers
// it calls read under the command's scope, so a command whose reads take two
// snapshots ends the run at once, named, as through a server's dispatch.

#include <gtest/gtest.h>

#include <boost/optional/optional.hpp>

#include "console_in_process_fixture.h"
#include "daemon/command_server.h"
#include "rpc/answer_reads_caught.h"
#include "tesso/net/net_ssl.h"

namespace {

// A store that reads its top in two snapshots, one for each look.
class top_read_twice : public zeld_test::test_store {
 public:
  chain_tip current_tip() const override {
    (void)test_store::current_tip();
    return test_store::current_tip();
  }
};

class ConsoleAnswerReads : public console_test::InProcessConsoleTest<2> {
 protected:
  zeld_test::test_store* make_store() override { return new top_read_twice; }
};

TEST_F(ConsoleAnswerReads, ACommandReadingTwoSnapshotsIsCaughtThroughTheConsole) {
  daemonize::t_command_server console(0, 0, boost::none, tesso::net_utils::ssl_options_t{}, false, server);
  zeld_test::expect_caught({{"print_height", [&] { (void)console.process_command_vec({"print_height"}); }}});
}

}  // namespace
