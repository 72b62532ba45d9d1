#pragma once
// Release announcements read from DNS TXT records, and the archive's address.

#include <string>

#include "common/dns_utils.h"

namespace tools {

// The newest release announced as "software:build_tag:version:hash", by agreement
// of the announcing names. `version` and `hash` are left alone when none is found.
// An empty `lookup` means the shared resolver.
bool check_updates(const std::string& software, const std::string& build_tag, std::string& version, std::string& hash,
                   const dns_utils::txt_lookup& lookup = {});

// `user` picks the download host meant for people over the one for automatic updates.
std::string get_update_url(const std::string& software, const std::string& subdir, const std::string& build_tag,
                           const std::string& version, bool user);

}  // namespace tools
