/*
 * Feeds database command lines through the option description that BlockchainDB registers, then
 * checks the flags, sync mode, threshold and unit that get_db_sync_options makes of them. A bad
 * value can be stopped at two points: parsing throws invalid_option_value, and the reader returns
 * false and logs an error when a map was filled without parsing. The closing test covers the
 * store's exception classes, which share nothing with the options.
 */
#include <gtest/gtest.h>

#include <boost/program_options/parsers.hpp>
#include <string>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "logging/log_fixture.h"
#include "helpers/parse_options.h"

namespace po = boost::program_options;
using namespace cryptonote;

namespace {

po::variables_map parse(const std::vector<std::string>& args) {
  po::options_description desc;
  BlockchainDB::init_options(desc);
  return zeld_test::parse_options(desc, args);
}

// The threshold counts blocks when on_blocks is true and bytes when it is false.
struct sync_case {
  std::vector<std::string> args;
  int flags;
  blockchain_db_sync_mode mode;
  uint64_t threshold;
  bool on_blocks;
};

}  // namespace

TEST(StoreOptions, RegistersBothOptionsInOrderWithTheirTexts) {
  po::options_description desc;
  BlockchainDB::init_options(desc);
  ASSERT_EQ(desc.options().size(), 2u);
  EXPECT_EQ(desc.options()[0]->long_name(), "db-sync-mode");
  EXPECT_EQ(desc.options()[0]->description(),
            "Specify sync option, using format "
            "[safe|fast|fastest]:[sync|async]:[<nblocks_per_sync>[blocks]|<nbytes_per_sync>[bytes]].");
  EXPECT_EQ(desc.options()[1]->long_name(), "db-salvage");
  EXPECT_EQ(desc.options()[1]->description(), "Try to salvage a blockchain database if it seems corrupted");
  const po::variables_map vm = parse({});
  EXPECT_EQ(vm["db-sync-mode"].as<std::string>(), "fast:async:250000000bytes");
  EXPECT_FALSE(vm["db-salvage"].as<bool>());
}

TEST(StoreOptions, SyncModeTable) {
  // The default text and the same text given by the user differ: the first yields db_defaultsync,
  // the second db_async. After safe the remaining words have no effect, so safe:sync:10 still
  // gives db_nosync and 1 block. Numbers follow C prefixes, 0x10 being 16 and 010 being 8, and a
  // number without a suffix counts blocks. Spaces separate words as colons do.
  const std::vector<sync_case> cases = {
      {{}, DB_OPEN_FAST, db_defaultsync, 250000000, false},
      {{"--db-sync-mode=fast:async:250000000bytes"}, DB_OPEN_FAST, db_async, 250000000, false},
      {{"--db-sync-mode=safe:sync:10"}, DB_OPEN_SAFE, db_nosync, 1, true},
      {{"--db-sync-mode=fastest"}, DB_OPEN_FASTEST, db_async, 1000, true},
      {{"--db-sync-mode=fast:sync:0x10blocks"}, DB_OPEN_FAST, db_sync, 16, true},
      {{"--db-sync-mode=fast async 5000bytes"}, DB_OPEN_FAST, db_async, 5000, false},
      {{"--db-sync-mode=fast:async:5000bytes"}, DB_OPEN_FAST, db_async, 5000, false},
      {{"--db-sync-mode=  fast:sync:010  "}, DB_OPEN_FAST, db_sync, 8, true},
      {{"--db-salvage"}, DB_OPEN_FAST | DB_OPEN_SALVAGE, db_defaultsync, 250000000, false},
      {{"--db-sync-mode=safe", "--db-salvage"}, DB_OPEN_SAFE | DB_OPEN_SALVAGE, db_nosync, 1, true},
  };
  for (const auto& c : cases) {
    db_sync_options o;
    ASSERT_TRUE(get_db_sync_options(parse(c.args), o)) << (c.args.empty() ? "" : c.args[0]);
    const std::string what = c.args.empty() ? "<default>" : c.args[0];
    EXPECT_EQ(o.db_flags, c.flags) << what;
    EXPECT_EQ(o.sync_mode, c.mode) << what;
    EXPECT_EQ(o.sync_threshold, c.threshold) << what;
    EXPECT_EQ(o.sync_on_blocks, c.on_blocks) << what;
  }
}

TEST(StoreOptions, WordsOutsideTheModeAreRefusedWhenParsed) {
  // The faults differ: an unknown first or second word, a fourth word, an unknown suffix, a
  // negative number, a missing number and an empty value.
  for (const std::string mode :
       {"nonsense", "other:sync", "fast:later", "safe:sync:10:x", "fast:sync:12kb", "fast:sync:-5", "fast:sync:", ""}) {
    try {
      // Passing the value as an argument of its own lets the empty string be tried as well.
      parse({"--db-sync-mode", mode});
      ADD_FAILURE() << "taken: " << mode;
    } catch (const po::invalid_option_value& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("--db-sync-mode"), std::string::npos) << what;
      // an empty value is not quoted back
      if (!mode.empty()) {
        EXPECT_NE(what.find("'" + mode + "'"), std::string::npos) << what;
      }
    }
  }
}

class StoreOptionsLog : public LogFixture {};

// A value that did not pass the option's check (a map built by hand) is still refused by the reader.
TEST_F(StoreOptionsLog, ThirdTokenWithAnotherSuffixIsRefused) {
  el::Loggers::setCategories("*:WARNING", true);
  for (const std::string token : {"12kb", "5000blocksx", "abc"}) {
    // Drops lines captured earlier, so the count of one below belongs to this token alone.
    capture->take();
    db_sync_options o;
    // An arbitrary figure that shows a refusal leaves the caller's threshold as it was.
    o.sync_threshold = 77;
    po::variables_map vm;
    // The second argument of variable_value says whether the value is a default: false here marks
    // the mode as given by the user, true below marks salvage as untouched.
    vm.insert({"db-sync-mode", po::variable_value(std::string("fast:sync:" + token), false)});
    vm.insert({"db-salvage", po::variable_value(false, true)});
    EXPECT_FALSE(get_db_sync_options(vm, o));
    EXPECT_EQ(o.sync_threshold, 77u);
    const auto lines = capture->take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, el::Level::Error);
    // The message quotes the third word alone, not the whole mode.
    EXPECT_EQ(lines[0].message, "Invalid db sync mode: " + token);
  }
}

TEST(StoreExceptions, CarryTheirTextAndClass) {
  const DB_OPEN_FAILURE e("Attempted to open db, but it's already open");
  const DB_OPEN_FAILURE copy(e);
  EXPECT_STREQ(e.what(), "Attempted to open db, but it's already open");
  EXPECT_STREQ(copy.what(), e.what());
  try {
    // Thrown as the derived class and caught by base reference, so the cast below proves that the
    // real type survives.
    throw KEY_IMAGE_EXISTS(std::string("Attempting to add spent key image that's already in the db"));
  } catch (const DB_EXCEPTION& base) {
    EXPECT_NE(dynamic_cast<const KEY_IMAGE_EXISTS*>(&base), nullptr);
    EXPECT_STREQ(base.what(), "Attempting to add spent key image that's already in the db");
  }
  EXPECT_THROW(DB_ERROR(static_cast<const char*>(nullptr)), std::logic_error);
}
