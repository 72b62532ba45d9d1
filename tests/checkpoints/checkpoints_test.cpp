// Checkpoints: adding, checking blocks, the alternative-block rule, and the
// compiled, file and DNS sources.

#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "checkpoints/checkpoints.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "tesso/file_io_utils.h"
#include "helpers/temp_dir.h"
#include "tesso/hex.h"
#include "logging/log_fixture.h"

using namespace cryptonote;

namespace {

// Two different well-formed hashes of 64 hex digits. Giving one and then the other for the same
// height makes a conflict, and the letters in kHashB let its upper-case form differ from it.
const std::string kHashA = "1a32c48eee9556407cbd9cbb7c4f16ea2b56bbfc39cbca59dd19d7818dc44647";
const std::string kHashB = "bad7645db19a3ca35b1ee2bef4fdca4dc341a78d73585fbaa96ebc332433a435";

// A text that does not decode marks the test as failed but does not end it, because EXPECT_TRUE
// carries on to the return. Pass only full 64-digit texts.
crypto::hash hash_of(const std::string& hex) {
  crypto::hash h;
  EXPECT_TRUE(tesso::from_hex::to_buffer(tesso::as_mut_byte_span(h), hex)) << hex;
  return h;
}

// The first block of a network, as every node builds it from the network's constants.
crypto::hash genesis_id(network_type nettype) {
  // Only the miner transaction and the nonce come from the network's config. The version and
  // timestamp are fixed here and the other block fields keep their defaults, so two networks with
  // the same transaction still differ in their hash through the nonce.
  const network_config& config = get_config(nettype);
  std::string tx_blob;
  EXPECT_TRUE(tesso::from_hex::to_string(tx_blob, config.genesis_tx));
  block b;
  EXPECT_TRUE(parse_and_validate_tx_from_blob(tx_blob, b.miner_tx));
  b.major_version = 1;
  b.minor_version = 0;
  b.timestamp = 0;
  b.nonce = config.genesis_nonce;
  return get_block_hash(b);
}

// Turns captured log records into short strings that a test can compare whole. The comparisons are
// exact, so a reworded, added or dropped log line fails the tests that use it.
class CheckpointLog : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // Set after the base SetUp, so this level is the one in force during the test. Info lines are
    // part of what the tests compare, so the categories must let them through.
    el::Loggers::setCategories("*:TRACE", true);
  }
  // "category|message" of the lines logged since the last call, at the given level or above.
  std::vector<std::string> lines(el::Level at_least = el::Level::Info) {
    // There are two filters: Info keeps all but Debug and Trace, and any other argument keeps
    // Warning, Error and Fatal. Taking the records empties the capture, so a line dropped by the
    // filter is gone for the next call too.
    std::vector<std::string> out;
    for (const auto& r : capture->take()) {
      const bool keep = at_least == el::Level::Info ? r.level != el::Level::Debug && r.level != el::Level::Trace
                                                    : r.level == el::Level::Error || r.level == el::Level::Warning ||
                                                          r.level == el::Level::Fatal;
      if (keep) out.push_back(r.logger + "|" + r.message);
    }
    return out;
  }
};

}  // namespace

// With no points the highest height reads as 0, yet height 0 is not in the zone. Block 0 is still
// refused as an alternative, whatever the chain height.
TEST(Checkpoints, EmptyObjectAllowsEverythingAboveGenesis) {
  const checkpoints cp;
  EXPECT_EQ(cp.get_max_height(), 0u);
  EXPECT_FALSE(cp.is_in_checkpoint_zone(0));
  // Starts as true so that the check below proves check_block writes false for a height without a
  // checkpoint, rather than leaving the flag alone.
  bool is_checkpoint = true;
  EXPECT_TRUE(cp.check_block(0, hash_of(kHashA), is_checkpoint));
  EXPECT_FALSE(is_checkpoint);
  for (const uint64_t chain : {0ull, 1ull, 1000000ull})
    for (const uint64_t b : {1ull, 2ull, 999999ull}) EXPECT_TRUE(cp.is_alternative_block_allowed(chain, b));
  EXPECT_FALSE(cp.is_alternative_block_allowed(10, 0));
}

// The limit is the highest checkpoint at or below the chain height, not the highest one known. An
// alternative block must lie strictly above that limit.
TEST(Checkpoints, AlternativeBlocksMustLieAboveTheReachedCheckpoint) {
  checkpoints cp;
  ASSERT_TRUE(cp.add_checkpoint(0, kHashA));
  ASSERT_TRUE(cp.add_checkpoint(100, kHashB));
  // With points at 0 and 100, a chain at 150 has reached 100, so block 101 passes and block 100
  // does not. A chain at 99 has reached only 0, so blocks 50 and 100 both pass while block 0
  // fails. A chain at exactly 100 already counts as having reached it.
  struct {
    uint64_t chain_height, block_height;
    bool allowed;
  } const cases[] = {
      {150, 100, false}, {150, 101, true}, {150, 50, false}, {100, 100, false},
      {99, 50, true},    {99, 100, true},  {99, 0, false},   {0, 1, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cp.is_alternative_block_allowed(c.chain_height, c.block_height), c.allowed)
        << "chain " << c.chain_height << ", block " << c.block_height;

  EXPECT_EQ(cp.get_max_height(), 100u);
  // The zone runs up to and including the highest point, so heights without a point of their own
  // would lie in it too; 101 is the first one outside.
  EXPECT_TRUE(cp.is_in_checkpoint_zone(0));
  EXPECT_TRUE(cp.is_in_checkpoint_zone(100));
  EXPECT_FALSE(cp.is_in_checkpoint_zone(101));
}

TEST_F(CheckpointLog, AddCheckpointRefusesBadTextAndConflicts) {
  checkpoints cp;
  // Adding the same hash twice succeeds without a log line. Only a different hash at a taken
  // height is refused, and the first one stays in place.
  EXPECT_TRUE(cp.add_checkpoint(5, kHashA));
  EXPECT_TRUE(cp.add_checkpoint(5, kHashA));
  EXPECT_TRUE(lines().empty());
  EXPECT_FALSE(cp.add_checkpoint(5, kHashB));
  EXPECT_EQ(lines(el::Level::Warning),
            std::vector<std::string>{
                "checkpoints|Checkpoint at given height already exists, and hash for new checkpoint was different!"});
  EXPECT_EQ(cp.get_points().at(5), hash_of(kHashA));

  std::string upper = kHashB;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // The accepted form is exactly 64 hex digits in either case. The fourth and fifth rows do have
  // 64 characters, so it is the 'x' and the 'g' that get them refused, not the length.
  struct {
    std::string text;
    bool accepted;
  } const hashes[] = {
      {kHashB.substr(0, 63), false},    {kHashB + "0", false},           {"0x" + kHashB, false},
      {"0x" + kHashB.substr(2), false}, {"g" + kHashB.substr(1), false}, {upper, true},
  };
  // Begins above the height 5 used earlier, and each row gets its own height, so a refused text
  // can be shown to leave nothing behind and no row can conflict with another.
  uint64_t height = 10;
  for (const auto& c : hashes) {
    EXPECT_EQ(cp.add_checkpoint(height, c.text), c.accepted) << c.text;
    if (!c.accepted) {
      EXPECT_EQ(cp.get_points().count(height), 0u);
      EXPECT_EQ(
          lines(el::Level::Warning),
          std::vector<std::string>{"checkpoints|Failed to parse checkpoint hash string into binary representation!"});
    }
    ++height;
  }
  // The upper-case row comes last, so height - 1 is its height: six rows starting at 10 put it at
  // 15. It must decode to the same bytes as the lower-case text.
  EXPECT_EQ(cp.get_points().at(height - 1), hash_of(kHashB));
}

// The prefix picks the base: 0x or 0X means hexadecimal, a leading 0 octal, anything else decimal.
// So "037" is 3 * 8 + 7 = 31, and "08" fails because 8 is not an octal digit.
TEST_F(CheckpointLog, DifficultyTextsInEveryBase) {
  checkpoints cp;
  // All 128 bits set, the largest value that fits. The table pairs it with a text of 32 f digits,
  // and the refused text of 1 followed by 32 zeros is one more than that.
  const difficulty_type two_128_minus_1 = ~difficulty_type(0);
  struct {
    std::string text;
    bool accepted;
    difficulty_type value;
  } const cases[] = {
      {"0x1f", true, 31}, {"0X1F", true, 31}, {"31", true, 31},
      {"037", true, 31},  {"0", true, 0},     {"0xffffffffffffffffffffffffffffffff", true, two_128_minus_1},
      {"12a", false, 0},  {"08", false, 0},   {"0x", false, 0},
      {"-1", false, 0},   {" 31", false, 0},  {"0x100000000000000000000000000000000", false, 0},  // 2^128 does not fit
  };
  uint64_t height = 1;
  for (const auto& c : cases) {
    EXPECT_EQ(cp.add_checkpoint(height, kHashA, c.text), c.accepted) << c.text;
    // The hash is stored even when the difficulty text is refused. A false result therefore does
    // not mean that the object is unchanged.
    EXPECT_EQ(cp.get_points().count(height), 1u) << "the hash stays: " << c.text;
    if (c.accepted) {
      EXPECT_EQ(cp.get_difficulty_points().at(height), c.value) << c.text;
    } else {
      EXPECT_EQ(cp.get_difficulty_points().count(height), 0u) << c.text;
      EXPECT_EQ(lines(el::Level::Warning),
                std::vector<std::string>{"checkpoints|Failed to parse difficulty checkpoint: " + c.text});
    }
    ++height;
  }

  // A different difficulty at a height that has one is refused; the same one is not.
  EXPECT_TRUE(cp.add_checkpoint(1, kHashA, "31"));
  // Height 1 holds 31 from the first row, where it was written as "0x1f". Values are compared as
  // numbers, so "31" agrees with it and "32" does not.
  EXPECT_FALSE(cp.add_checkpoint(1, kHashA, "32"));
  EXPECT_EQ(cp.get_difficulty_points().at(1), 31);
  EXPECT_EQ(lines(el::Level::Warning),
            std::vector<std::string>{"checkpoints|Difficulty checkpoint at given height already exists, and "
                                     "difficulty for new checkpoint was different!"});
}

// The flag tells whether the height has a checkpoint, while the return value tells whether the
// block may stand there. A wrong hash at height 100 thus gives false with the flag still true.
TEST_F(CheckpointLog, CheckBlockLogsBothHashes) {
  checkpoints cp;
  ASSERT_TRUE(cp.add_checkpoint(100, kHashA));
  bool is_checkpoint = false;
  EXPECT_TRUE(cp.check_block(100, hash_of(kHashA), is_checkpoint));
  EXPECT_TRUE(is_checkpoint);
  EXPECT_EQ(lines(), std::vector<std::string>{"checkpoints|CHECKPOINT PASSED FOR HEIGHT 100 <" + kHashA + ">"});

  EXPECT_FALSE(cp.check_block(100, hash_of(kHashB), is_checkpoint));
  EXPECT_TRUE(is_checkpoint);
  // The form without the flag must do the same check and logging, which is why two lines are
  // expected below for the two failed calls.
  EXPECT_FALSE(cp.check_block(100, hash_of(kHashB)));
  const auto logged = lines();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "checkpoints|CHECKPOINT FAILED FOR HEIGHT 100. EXPECTED HASH: <" + kHashA +
                           ">, FETCHED HASH: <" + kHashB + ">");

  // A height without a checkpoint accepts any hash, and the flag goes back to false although the
  // calls before left it true.
  EXPECT_TRUE(cp.check_block(101, hash_of(kHashB), is_checkpoint));
  EXPECT_FALSE(is_checkpoint);
}

TEST_F(CheckpointLog, ConflictsAreDifferentHashesAtSharedHeights) {
  checkpoints mine, same, other;
  ASSERT_TRUE(mine.add_checkpoint(10, kHashA));
  // The difficulty has no partner in `mine`, and neither has height 20 below. Neither one counts
  // as a conflict, because only heights present in both objects are compared, and by their hash.
  ASSERT_TRUE(same.add_checkpoint(10, kHashA, "0x5"));
  ASSERT_TRUE(same.add_checkpoint(20, kHashB));
  ASSERT_TRUE(other.add_checkpoint(10, kHashB));
  EXPECT_TRUE(mine.check_for_conflicts(same));
  EXPECT_TRUE(mine.check_for_conflicts(checkpoints()));
  // Drops what was logged so far, so the lines compared next come from the failing call alone.
  capture->take();
  EXPECT_FALSE(mine.check_for_conflicts(other));
  EXPECT_EQ(lines(el::Level::Warning),
            std::vector<std::string>{
                "checkpoints|Checkpoint at given height already exists, and hash for new checkpoint was different!"});
}

// Pins the heights of the built-in tables, so adding a compiled checkpoint means extending the
// matching row here. A network with an empty table still initialises successfully.
TEST(Checkpoints, CompiledCheckpointsPerNetwork) {
  struct {
    network_type nettype;
    std::vector<uint64_t> heights;
  } const cases[] = {
      {TESTNET, {0, 1000000, 1058600, 1450000}},
      {STAGENET, {0, 10000, 550000}},
      {MAINNET, {}},
      {FAKECHAIN, {}},
  };
  for (const auto& c : cases) {
    checkpoints cp;
    ASSERT_TRUE(cp.init_default_checkpoints(c.nettype)) << int(c.nettype);
    std::vector<uint64_t> heights;
    // The points come out in ascending height order, so the rows above must list their heights in
    // that order too.
    for (const auto& p : cp.get_points()) heights.push_back(p.first);
    EXPECT_EQ(heights, c.heights) << int(c.nettype);
    // The checks below read height 0 with at(), which would throw on an empty table.
    if (c.heights.empty()) continue;

    // Together with the growth check below, this asks for a difficulty at every compiled
    // checkpoint, not just a hash.
    EXPECT_EQ(cp.get_difficulty_points().size(), c.heights.size());
    EXPECT_EQ(cp.get_difficulty_points().at(0), 1);
    EXPECT_EQ(cp.get_points().at(0), genesis_id(c.nettype)) << "height 0 is the network's genesis block";
    // Starting from 0 lets the genesis difficulty of 1 pass the strict comparison. Equal
    // neighbours would fail it, so a value copied from one entry to the next is caught.
    difficulty_type previous = 0;
    for (const auto& [h, d] : cp.get_difficulty_points()) {
      EXPECT_GT(d, previous) << "cumulative difficulty must grow along the chain, at " << h;
      previous = d;
    }
    // Loading the same table again changes nothing and succeeds.
    EXPECT_TRUE(cp.init_default_checkpoints(c.nettype));
  }
  // The stage and test networks share a genesis transaction but not a genesis block.
  EXPECT_NE(genesis_id(TESTNET), genesis_id(STAGENET));
}

// Adds JSON checkpoint files in a temporary folder to the log checks. The helpers only join text
// and do not validate it, so they can build broken files as easily as good ones.
class CheckpointFile : public CheckpointLog {
 protected:
  // There is one file name for all calls, so a second write replaces the first and both returned
  // paths are equal. Load a file before writing the next one.
  std::string write(const std::string& json) {
    const std::string path = dir.file("checkpoints.json");
    zeld_test::write_raw(path, json);
    return path;
  }
  // Both arguments are raw JSON tokens: the caller supplies the quotes around a string. That lets
  // a test write the height as 150 or "150", or put a number where the hash belongs.
  static std::string line(const std::string& height, const std::string& hash) {
    return "{\"height\": " + height + ", \"hash\": " + hash + "}";
  }
  static std::string file_of(const std::vector<std::string>& lines) {
    std::string out = "{\"hashlines\": [";
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? ", " : "") + lines[i];
    return out + "]}";
  }
  zeld_test::temp_dir dir;
};

// The checkpoint file is optional, so its absence gives success, one info line and no points.
TEST_F(CheckpointFile, MissingFileIsNotAnError) {
  checkpoints cp;
  EXPECT_TRUE(cp.load_checkpoints_from_json(dir.file("none.json")));
  EXPECT_EQ(lines(), std::vector<std::string>{"checkpoints|Blockchain checkpoints file not found"});
  EXPECT_TRUE(cp.get_points().empty());
}

// A file that stands there but cannot be taken fails the load with the reader's cause.
TEST_F(CheckpointFile, UnreadableFileSaysWhy) {
  const std::string big = write("");
  // 16 << 20 is 16777216, the limit named in the expected message, so one byte more is the
  // smallest size that must be refused.
  ASSERT_EQ(::truncate(big.c_str(), (16 << 20) + 1), 0);  // sparse: nothing is written
  const std::string folder = dir.file("a-folder");
  boost::filesystem::create_directory(folder);
  const struct {
    std::string path;
    std::string why;
  } rows[] = {{big, "is larger than 16777216 bytes"}, {folder, "is a folder, not a file"}};
  for (const auto& row : rows) {
    checkpoints cp;
    // Empties the capture for each row, so the single error expected below belongs to this path.
    // One line also shows that no complaint about the JSON came with it.
    capture->take();
    EXPECT_FALSE(cp.load_checkpoints_from_json(row.path)) << row.path;
    const auto errors = lines(el::Level::Warning);
    ASSERT_EQ(errors.size(), 1u) << row.path;
    EXPECT_EQ(errors.back(), "checkpoints|Error loading checkpoints from " + row.path + ": it " + row.why);
  }
}

// The file can only extend the list upwards: entries at or below the highest point already held
// are skipped before their hash is compared. That is why a different hash at 100 does no harm
// here.
TEST_F(CheckpointFile, AddsLinesAboveTheHighestCheckpoint) {
  checkpoints cp;
  ASSERT_TRUE(cp.add_checkpoint(100, kHashA));
  // The third entry gives its height as a quoted string and must still be read as the number 150.
  const std::string path = write(file_of({
      line("50", "\"" + kHashB + "\""),
      line("100", "\"" + kHashB + "\""),  // at the limit: ignored, so no conflict
      line("\"150\"", "\"" + kHashB + "\""),
      line("200", "\"" + kHashA + "\""),
  }));
  capture->take();
  EXPECT_TRUE(cp.load_checkpoints_from_json(path));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "checkpoints|Adding checkpoints from blockchain hashfile",
                         "checkpoints|Hard-coded max checkpoint height is 100",
                         "checkpoints|ignoring checkpoint height 50",
                         "checkpoints|ignoring checkpoint height 100",
                         "checkpoints|Adding checkpoint height 150, hash=" + kHashB,
                         "checkpoints|Adding checkpoint height 200, hash=" + kHashA,
                     }));
  // The points are 100 from the start plus 150 and 200 from the file. The file format used here
  // carries no difficulties, so that map stays empty.
  EXPECT_EQ(cp.get_points().size(), 3u);
  EXPECT_EQ(cp.get_points().at(100), hash_of(kHashA));
  EXPECT_EQ(cp.get_points().at(150), hash_of(kHashB));
  EXPECT_TRUE(cp.get_difficulty_points().empty());

  // Every line at or below the new limit: nothing added, still a success.
  EXPECT_TRUE(cp.load_checkpoints_from_json(path));
  // The highest point is now 200, so all four entries are skipped. Loading the same file
  // repeatedly is harmless.
  EXPECT_EQ(cp.get_points().size(), 3u);
}

// A missing list, an empty one or a value of another type counts as no entries, not as an error.
// In the last text the absent height reads as 0, which is not above the 0 that an empty object
// reports as its highest height.
TEST_F(CheckpointFile, ShapesThatAddNothing) {
  for (const std::string& json : {std::string("{}"), std::string("{\"hashlines\": []}"),
                                  std::string("{\"hashlines\": 5}"), std::string("{\"other\": [{\"height\": 5}]}"),
                                  file_of({"{\"hash\": \"" + kHashA + "\"}"})}) {  // height stays 0: ignored
    checkpoints cp;
    EXPECT_TRUE(cp.load_checkpoints_from_json(write(json))) << json;
    EXPECT_TRUE(cp.get_points().empty()) << json;
  }
}

TEST_F(CheckpointFile, BadFilesFailWhole) {
  // In the first row the entry for height 5 is good, yet nothing is stored. The whole file is
  // converted before any entry is added, so one value of the wrong kind spoils all of it.
  struct {
    std::string json;
    std::string unserializing;  // the loader's own complaint, when it gets that far
  } const cases[] = {
      {file_of({line("5", "\"" + kHashA + "\""), line("-1", "\"" + kHashB + "\"")}),
       "unexpected int value with signed storage value less than 0, and unsigned receiver value"},
      {file_of({line("5", "7")}), "WRONG DATA CONVERSION"},
      {file_of({line("5.5", "\"" + kHashA + "\"")}), "WRONG DATA CONVERSION"},
      {"{\"hashlines\": [", ""},
  };
  for (const auto& c : cases) {
    checkpoints cp;
    const std::string path = write(c.json);
    capture->take();
    EXPECT_FALSE(cp.load_checkpoints_from_json(path)) << c.json;
    EXPECT_TRUE(cp.get_points().empty()) << c.json;
    const auto errors = lines(el::Level::Warning);
    ASSERT_FALSE(errors.empty()) << c.json;
    // The line naming the file comes last and the cause just before it, hence the index size() - 2
    // below. For the cut-off text only the last line is checked.
    EXPECT_EQ(errors.back(), "checkpoints|Error loading checkpoints from " + path);
    if (!c.unserializing.empty()) {
      ASSERT_GE(errors.size(), 2u);
      EXPECT_NE(errors[errors.size() - 2].find("Exception on unserializing: "), std::string::npos) << errors[0];
      EXPECT_NE(errors[errors.size() - 2].find(c.unserializing), std::string::npos) << errors[0];
    }
  }

  // A line above the limit with a bad hash stops the load; earlier lines stay.
  checkpoints cp;
  // This file converts without trouble, so its entries are added one by one: 5 goes in, "abc" at 6
  // is not a hash and ends the load, and 7 is not reached. A false result can thus leave points
  // behind.
  EXPECT_FALSE(cp.load_checkpoints_from_json(
      write(file_of({line("5", "\"" + kHashA + "\""), line("6", "\"abc\""), line("7", "\"" + kHashB + "\"")}))));
  EXPECT_EQ(cp.get_points().size(), 1u);
  EXPECT_EQ(cp.get_points().count(5), 1u);
}

namespace {

// Answers TXT queries from a table; names not in it fail like an unreachable server.
struct fake_dns {
  // The flags start as true, so a test that sets only the records gets a usable answer and has to
  // clear a flag to describe a bad one.
  struct answer {
    std::vector<std::string> records;
    bool available = true, valid = true;
  };
  std::map<std::string, answer> answers;
  // Held by pointer so that the const lookup can still append to it. Copies of the struct share
  // one list, and one made by copying goes on counting in the same place.
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
  // Guards the list of asked names, since lookups may run on several threads at once. The answers
  // themselves are only read during a load, so change them before it starts.
  std::shared_ptr<std::mutex> asked_lock = std::make_shared<std::mutex>();

  tools::dns_utils::txt_lookup lookup() const {
    // The returned function refers to this object, so the object must outlive it. A temporary is
    // fine when the load sits in the same full expression, as it lives to the end of that.
    return [this](const std::string& name, bool& available, bool& valid) {
      {
        std::lock_guard<std::mutex> guard(*asked_lock);
        asked->push_back(name);
      }
      const auto it = answers.find(name);
      // The flags keep whatever the caller set them to; only a name found in the table writes
      // them.
      if (it == answers.end()) return std::vector<std::string>{};
      available = it->second.available;
      valid = it->second.valid;
      return it->second.records;
    };
  }
  // The first `agreeing` names of the network publish the records.
  static fake_dns publishing(network_type nettype, const std::vector<std::string>& records, std::size_t agreeing) {
    fake_dns dns;
    const auto& names = checkpoints::dns_urls(nettype);
    // Names past `agreeing` get no entry and so count as failed lookups. The second bound keeps
    // the index inside the list when more names are asked for than exist.
    for (std::size_t i = 0; i < agreeing && i < names.size(); ++i) dns.answers[names[i]].records = records;
    return dns;
  }
};

}  // namespace

TEST(CheckpointDns, EachNetworkHasFourNamesOfItsOwn) {
  std::set<std::string> all;
  for (const network_type n : {MAINNET, TESTNET, STAGENET}) {
    EXPECT_EQ(checkpoints::dns_urls(n).size(), 4u);
    all.insert(checkpoints::dns_urls(n).begin(), checkpoints::dns_urls(n).end());
  }
  // Three networks with four names each give twelve only if no name is shared, since a set drops
  // duplicates.
  EXPECT_EQ(all.size(), 12u);
  EXPECT_EQ(checkpoints::dns_urls(FAKECHAIN), checkpoints::dns_urls(MAINNET));

  for (const network_type n : {MAINNET, TESTNET, STAGENET}) {
    const fake_dns dns;
    checkpoints cp;
    // With no name answering, the load still returns true: unreachable DNS adds no points but is
    // not a failure.
    EXPECT_TRUE(cp.load_checkpoints_from_dns(n, dns.lookup()));
    std::vector<std::string> asked = *dns.asked;
    // The order in which the names are asked is not fixed, so both lists are sorted. Comparing
    // whole lists also shows that each name is asked exactly once.
    std::sort(asked.begin(), asked.end());
    std::vector<std::string> expected = checkpoints::dns_urls(n);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asked, expected);
  }
}

TEST(CheckpointDns, AgreedRecordsAddCheckpointsAndMalformedOnesAreSkipped) {
  const std::string h64 = kHashB;
  // Three of the four names agree on the whole set, which is enough. Of its records only two
  // count: a missing colon, a height that is no plain number, 63 digits or an 0x prefix gets a
  // record skipped, while the blank before 400 is tolerated.
  const fake_dns dns = fake_dns::publishing(TESTNET,
                                            {"100:" + h64, "no colon " + h64, "abc:" + h64, "200:" + h64.substr(0, 63),
                                             "300:0x" + h64.substr(2), "-5:" + h64, " 400:" + kHashA},
                                            3);
  checkpoints cp;
  EXPECT_TRUE(cp.load_checkpoints_from_dns(TESTNET, dns.lookup()));
  std::map<uint64_t, crypto::hash> expected = {{100, hash_of(h64)}, {400, hash_of(kHashA)}};
  // Comparing the whole map also proves that no skipped record left a point at some other height,
  // such as 200 or 300.
  EXPECT_EQ(cp.get_points(), expected);
}

TEST(CheckpointDns, WithoutAMajorityNothingIsAdded) {
  checkpoints cp;
  // Two names out of four are only half, so their records are dropped and the load still succeeds.
  EXPECT_TRUE(cp.load_checkpoints_from_dns(MAINNET, fake_dns::publishing(MAINNET, {"100:" + kHashA}, 2).lookup()));
  EXPECT_TRUE(cp.get_points().empty());

  // Three names answer, but one of them without a valid signature.
  fake_dns bogus = fake_dns::publishing(MAINNET, {"100:" + kHashA}, 3);
  // Three agreeing names would do, but an answer that fails validation does not count, which
  // brings them down to two.
  bogus.answers[checkpoints::dns_urls(MAINNET)[0]].valid = false;
  EXPECT_TRUE(cp.load_checkpoints_from_dns(MAINNET, bogus.lookup()));
  EXPECT_TRUE(cp.get_points().empty());
}

TEST(CheckpointDns, AConflictingRecordFailsTheLoad) {
  checkpoints cp;
  ASSERT_TRUE(cp.add_checkpoint(100, kHashA));
  // "050" is read as decimal 50, unlike a difficulty text, where a leading 0 means octal. It is
  // listed after the conflicting record but sorts before it as text, and its point is expected to
  // stay.
  const fake_dns dns = fake_dns::publishing(MAINNET, {"100:" + kHashB, "050:" + kHashB}, 4);
  EXPECT_FALSE(cp.load_checkpoints_from_dns(MAINNET, dns.lookup()));
  EXPECT_EQ(cp.get_points().at(100), hash_of(kHashA));
  EXPECT_EQ(cp.get_points().count(50), 1u) << "records before the conflict stay";
}

TEST_F(CheckpointFile, NewCheckpointsFromFileAndDns) {
  const fake_dns dns = fake_dns::publishing(TESTNET, {"300:" + kHashB}, 4);
  checkpoints cp;
  const std::string good = write(file_of({line("200", "\"" + kHashA + "\"")}));
  EXPECT_TRUE(cp.load_new_checkpoints(good, TESTNET, true, dns.lookup()));
  // One point comes from the file at 200 and one from DNS at 300.
  EXPECT_EQ(cp.get_points().size(), 2u);

  // A bad file fails the result, but the DNS step still runs.
  checkpoints other;
  // This overwrites the file that `good` names too, so the load of the good text has to come
  // before it.
  const std::string bad = write("not json");
  EXPECT_FALSE(other.load_new_checkpoints(bad, TESTNET, true, dns.lookup()));
  EXPECT_EQ(other.get_points().count(300), 1u);

  checkpoints file_only;
  EXPECT_TRUE(file_only.load_new_checkpoints(dir.file("none.json"), TESTNET, false, dns.lookup()));
  // The two loads with the flag set asked four names each, which makes 8. A third DNS round would
  // have made it 12.
  EXPECT_TRUE(dns.asked->size() == 8u) << "the flag keeps DNS out";
  EXPECT_TRUE(file_only.get_points().empty());
}
