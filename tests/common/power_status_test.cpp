// The power source read from a power-supply folder laid out as sysfs does.

#include "common/platform/power_status.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <utility>
#include <vector>

#include "helpers/temp_dir.h"

namespace {

// One subfolder of the power-supply folder, with the contents of its type and online files.
struct supply {
  std::string name, type, online;  // an empty online leaves the file out
};

TEST(PowerStatus, SupplyTable) {
  struct power_case {
    const char* what;
    std::vector<supply> supplies;
    platform::power_source expected;
  };
  using platform::power_source;
  // An online Mains supply decides first, then the presence of a battery, and otherwise the source
  // is unknown. A Mains supply without an online file counts as not online, and an online USB
  // supply does not count as mains.
  const std::vector<power_case> cases = {
      {"mains online", {{"AC", "Mains", "1"}, {"BAT0", "Battery", ""}}, power_source::mains},
      {"mains offline, battery", {{"AC", "Mains", "0"}, {"BAT0", "Battery", ""}}, power_source::battery},
      {"battery only", {{"BAT0", "Battery", ""}}, power_source::battery},
      {"mains offline only", {{"AC", "Mains", "0"}}, power_source::unknown},
      {"usb online only", {{"usb", "USB", "1"}}, power_source::unknown},
      {"mains without online file, battery", {{"AC", "Mains", ""}, {"BAT1", "Battery", ""}}, power_source::battery},
      {"empty folder", {}, power_source::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case keeps supplies of the previous one from being read.
    zeld_test::temp_dir dir;
    for (const supply& s : c.supplies) {
      boost::filesystem::create_directories(dir.path() / s.name);
      // The newline matches sysfs, so the reader must not compare it as part of the value.
      zeld_test::write_raw(dir.file(s.name + "/type"), s.type + "\n");
      if (!s.online.empty()) zeld_test::write_raw(dir.file(s.name + "/online"), s.online + "\n");
    }
    EXPECT_EQ(platform::power_status(dir.path().string()), c.expected);
  }
  // A folder that does not exist gives unknown instead of an exception.
  EXPECT_EQ(platform::power_status("/nonexistent/power_supply"), platform::power_source::unknown);
}

}  // namespace
