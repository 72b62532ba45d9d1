#include <dirent.h>

#include <boost/filesystem.hpp>
#include <thread>

#include "p2p/node_test_util.h"
#include "p2p/peerlist_test_util.h"

namespace {

using namespace p2ptest;

constexpr std::uint64_t S = 1000000;

class NodeLifecycle : public NodeTest {
 protected:
  std::unique_ptr<node_t> offline_node() {
    auto node = std::make_unique<node_t>(payload);
    if (!node->init(parse({"--data-dir", dir.path().string()}))) throw std::runtime_error("init failed");
    return node;
  }
};

std::size_t thread_count() {
  std::size_t n = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return 0;
  while (const dirent* entry = ::readdir(tasks)) n += entry->d_name[0] != '.';
  ::closedir(tasks);
  return n;
}

TEST_F(NodeLifecycle, IdleTasksRunWhenStrictlyMoreThanTheirPeriodPassed) {
  std::uint64_t now = 0;
  node_t node(payload);
  const std::uint64_t built = access::timers(node)[3].last_run_us;  // the store timer starts at construction
  ASSERT_EQ(built, access::timers(node)[4].last_run_us);
  access::set_clock_us(node, [&now] { return now; });
  ASSERT_TRUE(node.init(parse({"--data-dir", dir.path().string()})));
  const std::string state = dir.file("p2pstate.bin");

  // first call: the four tasks that never ran
  now = built + 10;
  node.idle_worker();
  auto t = access::timers(node);
  for (int i : {0, 1, 2, 5}) EXPECT_EQ(built + 10, t[i].last_run_us) << i;
  EXPECT_EQ(built, t[3].last_run_us);
  EXPECT_EQ(built, t[4].last_run_us);
  EXPECT_EQ(60 * S, t[0].interval_us);
  EXPECT_EQ(1 * S, t[1].interval_us);
  EXPECT_EQ(7000 * S, t[5].interval_us);

  // exactly one period is not enough
  now = built + 10 + 1 * S;
  node.idle_worker();
  EXPECT_EQ(built + 10, access::timers(node)[1].last_run_us);
  now += 1;
  node.idle_worker();
  EXPECT_EQ(now, access::timers(node)[1].last_run_us);

  now = built + 1800 * S;
  node.idle_worker();
  EXPECT_FALSE(boost::filesystem::exists(state));
  now = built + 1800 * S + 1;
  node.idle_worker();
  EXPECT_TRUE(boost::filesystem::exists(state));
  EXPECT_EQ(now, access::timers(node)[3].last_run_us);
  EXPECT_EQ(built, access::timers(node)[4].last_run_us);

  now = built + 3600 * S + 1;
  node.idle_worker();
  EXPECT_EQ(now, access::timers(node)[4].last_run_us);

  // a clock set back wraps the difference: the task runs at once
  now = 5;
  node.idle_worker();
  EXPECT_EQ(5u, access::timers(node)[1].last_run_us);
}

TEST_F(NodeLifecycle, OfflineTasksReturnAtOnce) {
  auto node = offline_node();
  EXPECT_TRUE(node->gray_peerlist_housekeeping());
  EXPECT_TRUE(node->check_incoming_connections());
  EXPECT_EQ(0u, count(lines(), "Incoming connections"));
  EXPECT_EQ(0u, count(lines(), "No incoming connections"));
}

TEST_F(NodeLifecycle, RunDrivesWorkersAndIdleHandlersUntilStopped) {
  auto node = offline_node();
  const std::size_t before = thread_count();
  std::thread runner([&] { EXPECT_TRUE(node->run()); });

  // The idle worker shares the payload's first deadline: two payload idles are a period past it.
  ASSERT_TRUE(tcp_test::wait_for([&] { return payload.idles.load() >= 2; }, std::chrono::seconds(10)));
  EXPECT_GE(thread_count(), before + 10 + 1);  // the workers and the peer-count thread
  capture->take();

  EXPECT_TRUE(node->send_stop_signal());
  runner.join();
  EXPECT_NE(0u, access::timers(*node)[0].last_run_us);  // read once the idle thread is gone
  const auto first = lines("net.p2p");
  const std::vector<std::string> order = {"[node] stopping server payload handler",
                                          "[node] marking net servers as stopping", "[node] closing connections",
                                          "[node] stopping net server io_contexts", "[node] Stop signal sent"};
  std::size_t at = 0;
  for (const auto& line : first)
    if (at < order.size() && line == order[at]) ++at;
  EXPECT_EQ(order.size(), at) << "stopped at " << (at < order.size() ? order[at] : "");
  // run's own line races the last one of the stopping thread
  EXPECT_EQ(1u, count(first, "net_service loop stopped."));
  EXPECT_EQ(1, payload.stops.load());

  EXPECT_TRUE(node->send_stop_signal());
  // the peer-count thread, not joined by run, says its end whenever its sleep ends
  std::vector<std::string> second;
  for (const auto& line : lines("net.p2p"))
    if (line.rfind("[node] ", 0) == 0) second.push_back(line);
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ("[node] Stop signal already sent", second[0]);
  EXPECT_EQ(1, payload.stops.load());

  EXPECT_TRUE(node->deinit());
  EXPECT_TRUE(boost::filesystem::exists(dir.file("p2pstate.bin")));
  const auto teardown = lines("net");
  EXPECT_EQ(1u, count(teardown, "Killing the net_node"));
  EXPECT_EQ(1u, count(teardown, "Joined extra background net_node threads"));
}

TEST_F(NodeLifecycle, KillBeforeRunOnlyLogs) {
  auto node = offline_node();
  capture->take();
  node->kill();
  const auto log = lines();
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("Killing the net_node", log[0]);
  EXPECT_EQ("Joined extra background net_node threads", log[1]);
}

TEST_F(NodeLifecycle, StoreFailsWhenTheFolderCannotBeMade) {
  auto node = offline_node();
  const std::string blocker = dir.file("file");
  zeld_test::write_raw(blocker, "x");
  access::set_data_folder(*node, blocker + "/sub");
  EXPECT_FALSE(node->store_config());
  EXPECT_EQ(1u, count(lines(), "Failed to create data directory \"" + blocker + "/sub"));
}

TEST_F(NodeLifecycle, PeerStateSurvivesARestart) {
  {
    auto node = offline_node();
    nodetool::peerlist_entry pe{};
    pe.adr = ip4(198, 51, 100, 7, 32880);
    pe.id = 42;
    ASSERT_TRUE(access::zone(*node, zone::public_).m_peerlist.append_with_peer_white(pe, false));
    ASSERT_TRUE(node->deinit());
  }
  auto again = offline_node();
  EXPECT_EQ(1u, again->get_public_white_peers_count());
}

}  // namespace
