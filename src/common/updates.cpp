#include "common/updates.h"

#include <boost/algorithm/string/split.hpp>
#include <vector>

#include "common/text_format.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "updates"

namespace tools {

namespace {

const std::vector<std::string>& dns_urls() {
  // Built once, even under concurrent first calls (magic statics).
  static const std::vector<std::string> urls = {
      "updates1.tarvikpulse.org", "updates2.tarvikpulse.org", "updates3.tarvikpulse.org", "updates4.tarvikpulse.org",
      "updates5.tarvikpulse.org", "updates6.tarvikpulse.org", "updates7.tarvikpulse.org",
  };
  return urls;
}

bool is_hash_text(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

bool check_updates(const std::string& software, const std::string& build_tag, std::string& version, std::string& hash,
                   const dns_utils::txt_lookup& lookup) {
  MDEBUG("Checking updates for " << build_tag << " " << software);

  std::vector<std::string> records;
  if (!dns_utils::load_txt_records_from_dns(records, dns_urls(), lookup)) return false;

  bool found = false;
  std::string found_version, found_hash;
  for (const auto& record : records) {
    std::vector<std::string> fields;
    boost::split(fields, record, [](char c) { return c == ':'; });
    if (fields.size() != 4) {
      MWARNING("Updates record does not have 4 fields: " << record);
      continue;
    }
    if (fields[0] != software || fields[1] != build_tag) continue;
    if (!is_hash_text(fields[3])) {
      MWARNING("Invalid hash: " << fields[3]);
      continue;
    }
    if (found) {
      const int cmp = vercmp(found_version.c_str(), fields[2].c_str());
      if (cmp > 0) continue;
      if (cmp == 0 && found_hash != fields[3])
        MWARNING("Two matches found for " << software << " version " << found_version << " on " << build_tag);
    }
    found_version = fields[2];
    found_hash = fields[3];
    MINFO("Found new version " << found_version << " with hash " << found_hash);
    found = true;
  }
  if (found) {
    version = found_version;
    hash = found_hash;
  }
  return found;
}

std::string get_update_url(const std::string& software, const std::string& subdir, const std::string& build_tag,
                           const std::string& version, bool user) {
  static const char* const base_user = "https://downloads.tarvikpulse.org/";
  static const char* const base_auto = "https://updates.tarvikpulse.org/";

  std::string extension;
  if (build_tag.rfind("source", 0) == 0)
    extension = ".tar.bz2";
  else if (build_tag.rfind("install-", 0) == 0)
    extension = ".exe";
  else
    extension = ".zip";

  std::string url = user ? base_user : base_auto;
  if (!subdir.empty()) url += subdir + "/";
  url += software + "-" + build_tag + "-v" + version + extension;
  return url;
}

}  // namespace tools
