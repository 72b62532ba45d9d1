#include "common/platform/power_status.h"

#include <dirent.h>

#include <fstream>
#include <memory>

namespace platform {

namespace {

bool read_word(const std::string& path, std::string& word) {
  std::ifstream in(path);
  return static_cast<bool>(in >> word);
}

}  // namespace

power_source power_status(const std::string& supply_folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(supply_folder.c_str()), &::closedir);
  if (!dir) return power_source::unknown;
  bool battery = false;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string type;
    if (!read_word(supply_folder + "/" + name + "/type", type)) continue;
    if (type == "Mains") {
      std::string online;
      if (!read_word(supply_folder + "/" + name + "/online", online)) continue;
      if (online == "1") return power_source::mains;
    } else if (type == "Battery") {
      battery = true;
    }
  }
  // An offline mains supply alone says nothing about what feeds the machine.
  return battery ? power_source::battery : power_source::unknown;
}

}  // namespace platform
