// The signed update notice between real main-network nodes on 127.0.0.1:
// the node whose notice file holds it serves it in its sync data, a peer
// takes it from the handshake and serves it on to a node that never saw the
// file. Each node has its own notice holder, as separate processes would.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cryptonote_core/drav_update_notice.h"
#include "cryptonote_protocol/handler_fixture.h"
#include "cryptonote_protocol/sync_node.h"
#include "helpers/notice_keys.h"
#include "helpers/temp_dir.h"
#include "helpers/wait.h"
#include "logging/log_fixture.h"

namespace {

using cryptonote::drav_notice_holder;
using cryptonote::drav_update_notice;
using synctest::node;

class NoticeNodes : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING,default:WARNING", true);
    zeld_test::write_raw(dir.file("key.raw"), std::string(keys.pub.begin(), keys.pub.end()));
    const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
    ASSERT_TRUE(cryptonote::sign_drav_update_notice(
        {7, cryptonote::drav_notice_fork_height, now + 3600, cryptonote::drav_notice_version}, keys.priv, notice));
  }
  void TearDown() override {
    // Servers stop before the holders they point at go.
    nodes.clear();
    LogFixture::TearDown();
  }

  // A main-network node with a holder of its own that reads `notice_file`
  // (absent when empty) and the shared key file. Nothing dials a seed: a node
  // with a peer connects to that one only, and these nodes do not run the
  // node server's own connection loop.
  node& start(const std::string& name, const std::string& notice_file, const std::string& peer) {
    holders.push_back(std::make_unique<drav_notice_holder>(cryptonote::drav_notice_seam::settings{
        dir.file("key.raw"), notice_file.empty() ? dir.file("none") : notice_file, {}, {}}));
    std::vector<std::string> args;
    if (!peer.empty()) args = {"--add-exclusive-node", peer};
    nodes.push_back(std::make_unique<node>(dir, name, args, false));
    node& n = *nodes.back();
    EXPECT_EQ(n.core.get_network_type(), cryptonote::MAINNET);
    cryptonote::sync_handler_test_access::set_update_notice(n.handler, *holders.back());
    n.run();
    if (!peer.empty()) {
      EXPECT_TRUE(n.server.connections_maker());
    }
    return n;
  }
  static drav_update_notice served(node& n) {
    cryptonote::CORE_SYNC_DATA data{};
    n.handler.get_payload_sync_data(data);
    return data.update_notice;
  }
  bool serves_notice(node& n) {
    return zeld_test::wait_until([&] { return served(n) == notice; });
  }

  zeld_test::temp_dir dir;
  zeld_test::notice_key_pair keys = zeld_test::make_notice_keys();
  drav_update_notice notice{};
  std::vector<std::unique_ptr<drav_notice_holder>> holders;
  std::vector<std::unique_ptr<node>> nodes;
};

TEST_F(NoticeNodes, NoticeFromOneNodesFileSpreadsThroughTheSyncData) {
  const std::string file = dir.file("notice.bin");
  zeld_test::write_raw(file, std::string(notice.begin(), notice.end()));
  node& a = start("a", file, "");
  EXPECT_EQ(served(a), notice);

  node& b = start("b", "", a.address());
  ASSERT_TRUE(serves_notice(b)) << "b did not take the notice from the sync data of a, which read it from its file";
  // C hears only from B, which never read the file.
  node& c = start("c", "", b.address());
  ASSERT_TRUE(serves_notice(c)) << "c did not take the notice from the sync data of b, which had it from a";

  // This build runs version 17 at the fork height: the notice is held and
  // served, but there is nothing to warn about.
  for (const CapturedRecord& r : capture->take())
    EXPECT_EQ(r.message.find("Signed DRAV upgrade notice"), std::string::npos) << r.message;
}

}  // namespace
