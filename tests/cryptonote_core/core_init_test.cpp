// The core's options and init over a real data folder: network flags, the
// data directory rule, the folder checks, the database sync settings, the
// notification commands and the option limits.

#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <boost/program_options.hpp>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/util.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_core/core_fixture.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "tesso/hex.h"
#include "helpers/parse_options.h"
#include "helpers/wait.h"

namespace zeld_test {
namespace {

namespace po = boost::program_options;
using cryptonote::core;

// Feeds command-line strings to the core and checks what it makes of them, through its getters,
// the test accessors, the folders on disk and the captured log. Option strings pass through parse,
// which declares the core's own options, and the resulting map goes to handle_command_line or
// init. Tests about one core use the fixture's node, while table tests build a new core for each
// row. Cores in a test share one captured log, and reading it empties it, so the order of log
// checks matters. A core is shut down with deinit before another one opens the same folder.
po::variables_map parse(const std::vector<std::string>& args) {
  po::options_description desc;
  core::init_options(desc);
  return zeld_test::parse_options(desc, args);
}

// The expected hash is rebuilt from the network's configured genesis transaction and nonce instead
// of being written down. A changed genesis therefore moves the expectation with it: callers
// compare the core with the configuration, not with a pinned value.
std::string genesis_hex(cryptonote::network_type net) {
  const cryptonote::network_config& config = cryptonote::get_config(net);
  cryptonote::block genesis;
  EXPECT_TRUE(cryptonote::generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce));
  return tesso::to_hex::string(tesso::as_byte_span(cryptonote::get_block_hash(genesis)));
}

class core_init : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // The folder and pruning messages checked below are info records of the "global" category, so
    // that category needs the lower threshold. Other categories pass only warnings and above.
    el::Loggers::setCategories("*:WARNING,global:INFO", true);
  }
  void TearDown() override {
    // A refused init leaves the flag false and nothing is shut down here. A test that calls deinit
    // itself clears the flag so that the call is not repeated.
    if (initialised) node.deinit();
    LogFixture::TearDown();
  }

  // init on the data folder with the given extra options; DNS stays off
  // unless asked for, so no test ever looks anything up.
  bool init(std::vector<std::string> args, bool allow_dns = false, const std::string& data_dir = "") {
    // The folder option is added here, so callers leave --data-dir out of their arguments. An
    // empty data_dir selects "data" inside the temporary folder.
    args.push_back("--data-dir=" + (data_dir.empty() ? dir.file("data") : data_dir));
    // When parse throws, this assignment never happens and the flag keeps its earlier value.
    initialised = node.init(parse(args), nullptr, nullptr, allow_dns);
    return initialised;
  }

  std::vector<std::string> lines(el::Level level, const std::string& category) {
    std::vector<std::string> out;
    // take() hands over the records and empties the capture, including those that the filter below
    // drops. A second question about the same run therefore sees only records logged since the
    // first, and a test needing several lines must keep the returned vector.
    for (const CapturedRecord& r : capture->take())
      if (r.level == level && r.logger == category) out.push_back(r.message);
    return out;
  }
  // Matches any part of a message, and consumes the whole log like lines does, whether or not the
  // text is found.
  bool contains(el::Level level, const std::string& category, const std::string& text) {
    for (const std::string& line : lines(level, category))
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // A store under `folder`/lmdb holding one block of the fixture's making, or none.
  void make_store(const std::string& folder, bool with_block) {
    boost::filesystem::create_directories(folder + "/lmdb");
    test_store store;
    store.open(folder + "/lmdb");
    // The store is given a plain pointer to this local object, so the store's work has to be
    // finished, and the store closed, before the function returns.
    cryptonote::HardFork hf(store);
    ASSERT_TRUE(hf.add_fork(1, 0, 0, 1));
    hf.init();
    store.set_hard_fork(&hf);
    if (with_block) {
      samples::maker m{7};
      // This block has its own timestamp and miner transaction, so its hash is not that of the
      // main network's genesis block. That difference is what makes the store a foreign one at
      // height 0.
      cryptonote::block b;
      b.major_version = 1;
      b.timestamp = 1700000000;
      b.miner_tx = m.miner_tx(0, 2);
      // The block is written inside an explicit write transaction, and the stop call below ends it
      // so that the block is in the file when the store closes.
      store.block_wtxn_start();
      store.add_block({b, cryptonote::block_to_blob(b)}, 100, 100, 1, 15000000000000000ull + 1000,
                      std::vector<std::pair<cryptonote::transaction, cryptonote::blobdata>>{});
      store.block_wtxn_stop();
    }
    // Closing matters because the core opens the same folder next, and one test compares the
    // file's bytes from this point on.
    store.close();
  }

  // Members are destroyed in reverse order, so declaring the folder first keeps it in place until
  // the core is gone.
  temp_dir dir;
  core node{nullptr};
  bool initialised = false;
};

TEST_F(core_init, network_flags_and_the_data_directory_rule) {
  EXPECT_THROW(
      {
        try {
          core::get_network_type_from_args(parse({"--testnet", "--regtest"}));
        } catch (const std::runtime_error& e) {
          // EXPECT_THROW can check only the type. The message is compared here and the exception
          // thrown again so that the outer macro still sees it.
          EXPECT_STREQ(e.what(), "More than one network type argument was specified");
          throw;
        }
      },
      std::runtime_error);

  struct row {
    std::vector<std::string> args;
    cryptonote::network_type net;
    std::string data_dir;
  };
  const std::string base = dir.file("d");
  // A network flag adds its own subfolder to whichever base applies: base with --regtest gives
  // base/fake, and without --data-dir the default folder gets the same suffix. The main network
  // uses the base unchanged.
  const row rows[] = {
      {{"--data-dir=" + base}, cryptonote::MAINNET, base},
      {{"--data-dir=" + base, "--testnet"}, cryptonote::TESTNET, base + "/testnet"},
      {{"--data-dir=" + base, "--stagenet"}, cryptonote::STAGENET, base + "/stagenet"},
      {{"--data-dir=" + base, "--regtest"}, cryptonote::FAKECHAIN, base + "/fake"},
      {{"--regtest"}, cryptonote::FAKECHAIN, tools::get_default_data_dir() + "/fake"},
  };
  for (const row& r : rows) {
    // A new core for each row keeps the rows independent. One left on the fake chain would stay
    // there without a flag, as the end of this test shows.
    core c(nullptr);
    EXPECT_TRUE(c.handle_command_line(parse(r.args)));
    EXPECT_EQ(c.get_network_type(), r.net) << r.data_dir;
    EXPECT_EQ(core_test_access::data_dir(c), r.data_dir);
    EXPECT_TRUE(c.is_offline()) << "the core always runs offline";
    // Only the main network installs checkpoints and a checkpoint file.
    EXPECT_EQ(core_test_access::checkpoints_file(c).empty(), r.net != cryptonote::MAINNET) << r.data_dir;
    // The points are keyed by height, so count(0) is 1 when a checkpoint for the genesis height
    // exists and 0 otherwise.
    EXPECT_EQ(c.get_checkpoints().get_points().count(0), r.net == cryptonote::MAINNET ? 1u : 0u) << r.data_dir;
  }

  // The main network's genesis block is checkpoint 0.
  core c(nullptr);
  // The rows above omit --offline and still report offline, so passing it here must change
  // nothing.
  c.handle_command_line(parse({"--data-dir=" + base, "--offline"}));
  EXPECT_TRUE(c.is_offline());
  EXPECT_EQ(tesso::to_hex::string(tesso::as_byte_span(c.get_checkpoints().get_points().at(0))),
            genesis_hex(cryptonote::MAINNET));
  EXPECT_EQ(core_test_access::checkpoints_file(c), base + "/checkpoints.json");

  // A core already on the fake chain stays there without a network flag.
  core fake(nullptr);
  // The accessor returns a reference, so this assignment sets the core's own field before any
  // option is read.
  core_test_access::network_type(fake) = cryptonote::FAKECHAIN;
  fake.handle_command_line(parse({"--data-dir=" + base}));
  EXPECT_EQ(fake.get_network_type(), cryptonote::FAKECHAIN);
}

TEST_F(core_init, obsolete_and_test_switches) {
  core quiet(nullptr);
  quiet.handle_command_line(parse({"--data-dir=" + dir.file("d"), "--test-drop-download-height=7"}));
  EXPECT_TRUE(lines(el::Level::Warning, "cn").empty());
  // The getter answers whether downloads are kept, so true is the untouched state. Giving only a
  // drop height leaves it true, while --test-drop-download turns it false below.
  EXPECT_TRUE(quiet.get_test_drop_download());

  core loud(nullptr);
  loud.handle_command_line(
      parse({"--data-dir=" + dir.file("d"), "--fluffy-blocks", "--test-drop-download", "--enforce-dns-checkpointing"}));
  // Comparing the whole list demands exactly one warning. The earlier check already emptied the
  // log, so nothing from the quiet core can be counted here.
  EXPECT_EQ(lines(el::Level::Warning, "cn"), std::vector<std::string>{"fluffy-blocks is obsolete, it is now default"});
  EXPECT_FALSE(loud.get_test_drop_download());
  EXPECT_TRUE(blockchain_test_access::enforce_dns_checkpoints(loud.get_blockchain()));
}

TEST_F(core_init, a_fresh_folder_is_created_with_its_parents_and_the_chain_starts_at_the_genesis_block) {
  const std::string nested = dir.file("a/b/c");
  ASSERT_TRUE(init({}, false, nested));
  EXPECT_TRUE(boost::filesystem::exists(nested + "/lmdb/data.mdb"));
  // The height counts blocks rather than naming the top one, so a chain with only the genesis
  // block, at index 0, reports 1.
  EXPECT_EQ(node.get_current_blockchain_height(), 1u);
  EXPECT_EQ(tesso::to_hex::string(tesso::as_byte_span(node.get_block_id_by_height(0))),
            genesis_hex(cryptonote::MAINNET));
  EXPECT_EQ(node.get_network_type(), cryptonote::MAINNET);
  EXPECT_TRUE(node.is_offline());
  EXPECT_GT(node.get_start_time(), 0);
  EXPECT_TRUE(contains(el::Level::Info, "global", "Loading blockchain from folder " + nested + "/lmdb ..."));
}

TEST_F(core_init, an_old_style_chain_file_is_refused_with_four_warnings) {
  const std::string data = dir.file("data");
  // An empty store is accepted by init, as a later test shows, so the refusal here comes from the
  // blockchain.bin placed beside it.
  make_store(data, false);
  write_raw(data + "/blockchain.bin", "old");
  EXPECT_FALSE(init({}));
  const std::vector<std::string> warnings = lines(el::Level::Warning, "cn");
  // Fatal on a mismatch, because the checks below index up to element 3.
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0], "Found old-style blockchain.bin in " + data);
  EXPECT_EQ(warnings[3], "convert your existing blockchain.bin to the new format. See README.md for instructions.");
}

TEST_F(core_init, a_store_of_another_network_is_refused_and_left_untouched) {
  const std::string data = dir.file("data");
  make_store(data, true);
  // The snapshot is taken after make_store has closed the file and before the core sees it, so any
  // byte written by the refused init would show up in the comparison.
  const std::string before = read_raw(data + "/lmdb/data.mdb");
  EXPECT_FALSE(init({}));
  EXPECT_TRUE(
      contains(el::Level::Error, "cn", "This data directory does not belong to the configured ZELD HTP network"));
  EXPECT_EQ(read_raw(data + "/lmdb/data.mdb"), before);
}

TEST_F(core_init, an_empty_store_passes_and_other_networks_are_not_inspected) {
  make_store(dir.file("data"), false);
  EXPECT_TRUE(init({}));
  // The store held no block, so the single block counted here is the genesis block that init
  // added.
  EXPECT_EQ(node.get_current_blockchain_height(), 1u);
  node.deinit();
  initialised = false;

  // On the test network the same foreign store is not inspected at all.
  make_store(dir.file("t/testnet"), true);
  core testnet(nullptr);
  // The data directory rule turns this folder and --testnet into t/testnet, exactly where the
  // foreign store was made.
  testnet.init(parse({"--testnet", "--data-dir=" + dir.file("t")}), nullptr, nullptr, false);
  // Nothing has emptied the log since the test began, so this also covers the main network's start
  // on the empty store.
  EXPECT_FALSE(contains(el::Level::Error, "cn", "does not belong"));
  testnet.deinit();
}

TEST_F(core_init, the_sync_mode_reaches_the_chain_manager) {
  // The chain manager keeps a defaulted mode as asynchronous, marked as the default.
  struct row {
    std::vector<std::string> args;
    cryptonote::blockchain_db_sync_mode mode;
    // The first and last rows agree on mode, unit and threshold. Only this flag tells a defaulted
    // setting from the same values asked for explicitly.
    bool mode_is_default;
    bool counts_blocks;
    std::uint64_t threshold;
  };
  // The option reads as speed, mode and threshold, parted by colons. With "safe" the later words
  // have no effect: the row asks for sync and 10 but expects no sync and 1. The suffix picks the
  // unit, so "100blocks" counts blocks and "250000000bytes" does not.
  const row rows[] = {
      {{}, cryptonote::db_async, true, false, 250000000},
      {{"--db-sync-mode=safe:sync:10"}, cryptonote::db_nosync, false, true, 1},
      {{"--db-sync-mode=fastest"}, cryptonote::db_async, false, true, 1000},
      {{"--db-sync-mode=fast:sync:100blocks"}, cryptonote::db_sync, false, true, 100},
      {{"--db-sync-mode=fast:async:250000000bytes"}, cryptonote::db_async, false, false, 250000000},
  };
  int i = 0;
  for (const row& r : rows) {
    core c(nullptr);
    std::vector<std::string> args = r.args;
    // Each row gets its own folder, s0 to s4, so no store is reused. The counter has already moved
    // on when a check fails: a message showing 1 belongs to folder s0.
    args.push_back("--data-dir=" + dir.file("s" + std::to_string(i++)));
    ASSERT_TRUE(c.init(parse(args), nullptr, nullptr, false)) << i;
    const cryptonote::Blockchain& bc = c.get_blockchain();
    EXPECT_EQ(blockchain_test_access::sync_mode(bc), r.mode) << i;
    EXPECT_EQ(blockchain_test_access::sync_mode_is_default(bc), r.mode_is_default) << i;
    EXPECT_EQ(blockchain_test_access::sync_counts_blocks(bc), r.counts_blocks) << i;
    EXPECT_EQ(blockchain_test_access::sync_threshold(bc), r.threshold) << i;
    // No row sets the thread count or fast sync, so both must keep their defaults whatever the
    // sync mode is.
    EXPECT_EQ(blockchain_test_access::max_batch_threads(bc), 4u) << i;
    EXPECT_TRUE(blockchain_test_access::fast_sync(bc)) << i;
    c.deinit();
  }

  // a bad mode is refused with the option when the options are parsed, before any store opens
  EXPECT_THROW(init({"--db-sync-mode=fast:async:5kb"}), po::invalid_option_value);
  EXPECT_FALSE(boost::filesystem::exists(dir.file("data")));
}

TEST_F(core_init, option_limits_and_update_modes) {
  struct row {
    std::vector<std::string> args;
    bool allow_dns;
    bool ok;
    // Null means that no message is expected and the log check is skipped for that row.
    const char* error;
  };
  // The limit is inclusive: 2048 is accepted and 2049 is the first value refused.
  const row rows[] = {
      {{"--block-sync-size=2048"}, false, true, nullptr},
      {{"--block-sync-size=2049"}, false, false, "Error --block-sync-size cannot be greater than 2048"},
      {{"--check-updates=download"}, true, true, nullptr},
      {{"--check-updates=disabled"}, true, true, nullptr},
  };
  // a word outside the list is refused with the option before the core sees it
  EXPECT_THROW(parse({"--check-updates=sometimes"}), po::invalid_option_value);
  int i = 0;
  for (const row& r : rows) {
    core c(nullptr);
    std::vector<std::string> args = r.args;
    args.push_back("--data-dir=" + dir.file("o" + std::to_string(i++)));
    EXPECT_EQ(c.init(parse(args), nullptr, nullptr, r.allow_dns), r.ok) << i;
    if (r.error) {
      EXPECT_TRUE(contains(el::Level::Error, "cn", r.error)) << i;
    }
    // Drops whatever the row logged, so a message from one row cannot satisfy the check of a later
    // one.
    capture->take();
    // Also runs after the row whose init was refused, so deinit must cope with a core that did not
    // finish starting.
    c.deinit();
  }
}

TEST_F(core_init, regtest_runs_its_own_fork_schedule_even_when_options_are_passed) {
  // This schedule knows only version 1 from height 0; the zero entry ends the list.
  const std::pair<std::uint8_t, std::uint64_t> other_forks[] = {{1, 0}, {0, 0}};
  cryptonote::test_options other{other_forks, 0, 0};
  // The fixture's helper passes no test options, so init is called directly and the flag is set by
  // hand for TearDown.
  initialised = node.init(parse({"--regtest", "--data-dir=" + dir.file("r")}), &other, nullptr, false);
  ASSERT_TRUE(initialised);
  EXPECT_EQ(node.get_network_type(), cryptonote::FAKECHAIN);
  // The passed schedule has no version 16 or 17, so finding them at heights 1 and 61 shows that
  // regtest's own schedule was used.
  EXPECT_EQ(node.get_earliest_ideal_height_for_version(16), 1u);
  EXPECT_EQ(node.get_earliest_ideal_height_for_version(17), 61u);
  // regtest keeps its folder as the data-dir rule gave it, without another "fake".
  EXPECT_TRUE(boost::filesystem::exists(dir.file("r/fake/lmdb/data.mdb")));
}

// Writes its arguments, one per line, to `out`.
std::string recording_script(const temp_dir& dir, const std::string& name, const std::string& out) {
  const std::string path = dir.file(name);
  // The quoted "$@" keeps an argument with spaces on one line, and >> lets repeated calls add up.
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // can be run. The output path stands unquoted in the script and must not contain spaces.
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> " << out << "; done\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// The file's text once it reads `expected`, or what it holds when the limit passes.
std::string wait_for_file(const std::string& path, const std::string& expected) {
  std::string text;
  zeld_test::wait_until(
      [&] {
        // The command runs in its own process and may not have written yet, so a missing file
        // counts as empty and polling goes on.
        text = boost::filesystem::exists(path) ? read_raw(path) : "";
        return text == expected;
      },
      std::chrono::seconds(5), std::chrono::milliseconds(25));
  // Returning the text instead of a flag lets the caller's comparison print what was really in the
  // file.
  return text;
}

TEST_F(core_init, the_block_command_gets_each_new_block_hash_and_a_bad_spec_stays_off) {
  const std::string out = dir.file("blocks.txt");
  const std::string script = recording_script(dir, "record.sh", out);
  // The %s inside "hash=%s" is replaced, so the script gets one argument and writes one line. Both
  // commands record into the same file, so an exact match below also means that the rate command
  // had added nothing by then.
  ASSERT_TRUE(init({"--block-notify=" + script + " hash=%s", "--block-rate-notify=" + script + " %t %b %e"}));
  // The genesis block is added by init, after the command was registered.
  const std::string genesis_line = "hash=" + genesis_hex(cryptonote::MAINNET) + "\n";
  EXPECT_EQ(wait_for_file(out, genesis_line), genesis_line);
  EXPECT_TRUE(core_test_access::block_rate_notifier(node));

  core bad(nullptr);
  // Option and value are separate arguments here, which lets an empty value through. A
  // notification command that cannot be parsed is logged and left off, and init still succeeds.
  EXPECT_TRUE(bad.init(parse({"--block-notify", "", "--reorg-notify", "", "--data-dir=" + dir.file("b")}), nullptr,
                       nullptr, false));
  EXPECT_TRUE(contains(el::Level::Error, "cn", "Failed to parse block notify spec: "));
  bad.deinit();
}

TEST_F(core_init, pruning_at_start_prunes_a_full_store_once_and_later_only_updates_it) {
  ASSERT_TRUE(init({"--prune-blockchain"}));
  // This check also empties the log, which the opposite check after the second start depends on.
  EXPECT_TRUE(contains(el::Level::Info, "global", "Pruning blockchain..."));
  EXPECT_NE(node.get_blockchain_pruning_seed(), 0u);
  // The folder has to be released before a second core opens it.
  node.deinit();
  initialised = false;

  core again(nullptr);
  ASSERT_TRUE(again.init(parse({"--prune-blockchain", "--data-dir=" + dir.file("data")}), nullptr, nullptr, false));
  EXPECT_FALSE(contains(el::Level::Info, "global", "Pruning blockchain..."));
  // The nonzero seed comes from the store pruned by the first run, so the second start finds it
  // pruned already and does not announce a full pruning.
  EXPECT_NE(again.get_blockchain_pruning_seed(), 0u);
  again.deinit();
}

}  // namespace
}  // namespace zeld_test
