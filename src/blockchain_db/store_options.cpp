// The two store options and how their values become open flags and sync settings.

#include "blockchain_db/blockchain_db.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cstdlib>
#include <sstream>

#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain.db"

namespace cryptonote {

namespace {

// The threshold's number: what strtoull reads in full, with no sign.
bool read_threshold(const std::string& number, unsigned long long& value) {
  // Base 0 lets the prefix choose the radix: "16", "0x10" and "020" all read as 16. Signs are
  // refused because strtoull takes "-1" and wraps it to a huge value.
  char* end = nullptr;
  value = std::strtoull(number.c_str(), &end, 0);
  return !number.empty() && *end == '\0' && number[0] != '-' && number[0] != '+';
}

std::string cut_unit(std::string token, bool& on_blocks) {
  // A number without a unit counts blocks.
  on_blocks = true;
  // The unit is cut off before the number is read: "b" is a hex digit, so
  // reading "0x10blocks" in one go would take "0x10b".
  for (const char* unit : {"blocks", "bytes"}) {
    const std::string u(unit);
    // "250000000bytes" becomes "250000000" with on_blocks false. A bare "blocks" becomes empty,
    // which read_threshold refuses.
    if (token.size() >= u.size() && token.compare(token.size() - u.size(), u.size(), u) == 0) {
      token.resize(token.size() - u.size());
      on_blocks = u == "blocks";
      break;
    }
  }
  return token;
}

std::vector<std::string> split_mode(std::string mode) {
  // Trimming comes first, as an outer space would otherwise add an empty option.
  boost::algorithm::trim(mode);
  std::vector<std::string> options;
  // Adjacent separators are not merged, so "fast::100" gives "fast", "" and "100", and the empty
  // second option fails is_db_sync_mode.
  boost::split(options, mode, boost::is_any_of(" :"));
  return options;
}

}  // namespace

// Accepts one to three options, so "fast" alone passes. The order is fixed: a threshold can only
// follow a sync word.
bool is_db_sync_mode(const std::string& text) {
  const std::vector<std::string> options = split_mode(text);
  if (options.empty() || options.size() > 3) return false;
  if (options[0] != "safe" && options[0] != "fast" && options[0] != "fastest") return false;
  if (options.size() >= 2 && options[1] != "sync" && options[1] != "async") return false;
  if (options.size() < 3) return true;
  bool on_blocks = true;
  unsigned long long value = 0;
  return read_threshold(cut_unit(options[2], on_blocks), value);
}

const command_line::arg_descriptor<std::string> arg_db_sync_mode = {
    "db-sync-mode",
    "Specify sync option, using format "
    "[safe|fast|fastest]:[sync|async]:[<nblocks_per_sync>[blocks]|<nbytes_per_sync>[bytes]].",
    "fast:async:250000000bytes", false, &is_db_sync_mode};
const command_line::arg_descriptor<bool> arg_db_salvage = {
    "db-salvage", "Try to salvage a blockchain database if it seems corrupted", false};

// Settings are built in a local copy, so `out` is left untouched when the threshold cannot be
// read.
bool get_db_sync_options(const boost::program_options::variables_map& vm, db_sync_options& out) {
  const bool defaulted = command_line::is_arg_defaulted(vm, arg_db_sync_mode);
  const std::vector<std::string> options = split_mode(command_line::get_arg(vm, arg_db_sync_mode));
  for (const auto& option : options) MCDEBUG("cn", "option: " << option);

  db_sync_options r;
  if (!options.empty() && options[0] == "safe") {
    r.db_flags = DB_OPEN_SAFE;
    // Safe mode takes nothing from the later options: "safe:sync:100" still gives db_nosync and
    // leaves the threshold at its initial value.
    r.sync_mode = defaulted ? db_defaultsync : db_nosync;
  } else {
    if (!options.empty() && options[0] == "fast") {
      r.db_flags = DB_OPEN_FAST;
      r.sync_mode = defaulted ? db_defaultsync : db_async;
    } else if (!options.empty() && options[0] == "fastest") {
      r.db_flags = DB_OPEN_FASTEST;
      // Holds only when no third option is given; "fastest:async:50blocks" replaces it with 50
      // below.
      r.sync_threshold = 1000;
      r.sync_mode = defaulted ? db_defaultsync : db_async;
    }
    // The default text names async, yet an unset option must keep db_defaultsync, so the word
    // counts only when the user gave it. The threshold below has no such test: the default still
    // yields 250000000 with sync_on_blocks false.
    if (options.size() >= 2 && !defaulted) {
      if (options[1] == "sync")
        r.sync_mode = db_sync;
      else if (options[1] == "async")
        r.sync_mode = db_async;
    }
    if (options.size() >= 3) {
      const std::string& token = options[2];
      bool on_blocks = true;
      unsigned long long value = 0;
      if (!read_threshold(cut_unit(token, on_blocks), value)) {
        MCERROR("cn", "Invalid db sync mode: " << token);
        return false;
      }
      r.sync_threshold = value;
      r.sync_on_blocks = on_blocks;
    }
  }
  // Added after the mode is chosen, because the branches above assign db_flags outright and would
  // drop it.
  if (command_line::get_arg(vm, arg_db_salvage)) r.db_flags |= DB_OPEN_SALVAGE;
  out = r;
  return true;
}

void BlockchainDB::init_options(boost::program_options::options_description& desc) {
  command_line::add_arg(desc, arg_db_sync_mode);
  command_line::add_arg(desc, arg_db_salvage);
}

}  // namespace cryptonote
