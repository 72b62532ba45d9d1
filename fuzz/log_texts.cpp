// The log set-up's texts, as --log-level, the configuration file and the
// set_log_categories call give them: the category list reader and the dry
// run of the whole text. A list read without a fault gives one entry per
// piece with text; a fault names a piece of the list; a text the dry run
// takes is applied without a complaint.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "grendax/grendax.h"
#include "quiet_logs.h"
#include "tesso/misc_log_ex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The readers take C strings: a zero byte ends the text.
  const std::string c_text = text.c_str();

  const el::base::CategoryList list = el::base::readCategories(c_text.c_str());
  std::size_t pieces = 0;
  bool unread_found = false;
  for (std::size_t start = 0;;) {
    const std::size_t comma = c_text.find(',', start);
    const std::string piece = c_text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!piece.empty()) ++pieces;
    if (piece == list.unread) unread_found = true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (list.fault == el::base::CategoryList::Fault::None && (list.entries.size() != pieces || !list.unread.empty()))
    std::abort();
  if (list.fault != el::base::CategoryList::Fault::None && (list.unread.empty() || !unread_found)) std::abort();
  for (const auto& entry : list.entries)
    if (entry.first.empty()) std::abort();

  if (mlog_log_refusal(c_text).empty()) {
    mlog_set_log(c_text.c_str());
    // '+' grows the list: each input starts from the same one.
    mlog_set_categories("*:FATAL");
  }
  return 0;
}
