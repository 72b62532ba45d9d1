#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <algorithm>
#include <vector>

#include "device/default/device_default.hpp"
#include "device/device_registry.hpp"
#include "logging/log_fixture.h"

namespace {

class DeviceRegistry : public LogFixture {};

std::string lookup_failure(const std::string& descriptor) {
  try {
    hw::get_device(descriptor);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace

// Two threads make the first two lookups of the process at once.
[[noreturn]] void race_first_lookups() {
  std::atomic<bool> go{false};
  hw::device* seen[2] = {nullptr, nullptr};
  std::thread t0([&] {
    while (!go) {
    }
    seen[0] = &hw::get_device("default");
  });
  std::thread t1([&] {
    while (!go) {
    }
    seen[1] = &hw::get_device("default:x");
  });
  go = true;
  t0.join();
  t1.join();
  std::_Exit(seen[0] && seen[0] == seen[1] && seen[0]->get_name() == "default_core_device" ? 0 : 1);
}

TEST(DeviceRegistryFirstUse, ConcurrentFirstCallsSeeOneRegistry) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A child process, so that the registry is really built by these two threads.
  EXPECT_EXIT(race_first_lookups(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DeviceRegistry, DefaultIsTheSoftwareDevice) {
  hw::device& dev = hw::get_device("default");
  EXPECT_EQ(dev.get_name(), "default_core_device");
  EXPECT_EQ(dev.get_type(), hw::device::TYPE_SOFTWARE);
  EXPECT_NE(dynamic_cast<hw::core::device_default*>(&dev), nullptr);
  // Text after the first colon is not part of the key.
  EXPECT_EQ(&hw::get_device("default:anything:else"), &dev);
  EXPECT_TRUE(capture->take().empty());
}

TEST_F(DeviceRegistry, UnknownKeysLogTheFiledDevicesAndThrow) {
  hw::get_device("default");  // built before the capture counts
  el::Loggers::setCategories("*:WARNING", true);
  for (const std::string descriptor : {"ledger", "x:y", "", ":a", "Default"}) {
    SCOPED_TRACE("'" + descriptor + "'");
    capture->take();
    EXPECT_EQ(lookup_failure(descriptor), "device not found: " + descriptor);
    const auto records = capture->take();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].message, "Device not found in registry: '" + descriptor + "'. Known devices: ");
    for (const auto& r : records) {
      EXPECT_EQ(r.level, el::Level::Error);
      EXPECT_EQ(r.logger, "serialization");
    }
    // One line per filed device, in map order: upper case sorts first.
    std::vector<std::string> listed;
    for (std::size_t i = 1; i < records.size(); ++i) listed.push_back(records[i].message);
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    EXPECT_NE(std::find(listed.begin(), listed.end(), " - default"), listed.end());
  }
  // Refused by the filter: no lines, the same exception.
  el::Loggers::setCategories("*:FATAL", true);
  capture->take();
  EXPECT_EQ(lookup_failure("ledger"), "device not found: ledger");
  EXPECT_TRUE(capture->take().empty());
}

TEST_F(DeviceRegistry, RegisterDevice) {
  auto* spare = new hw::core::device_default();
  // A taken name leaves the device with the caller.
  EXPECT_FALSE(hw::register_device("default", spare));
  EXPECT_NE(&hw::get_device("default"), spare);
  spare->set_name("spare");
  EXPECT_TRUE(hw::register_device("Spare", spare));
  EXPECT_EQ(&hw::get_device("Spare"), spare);
  EXPECT_EQ(&hw::get_device("Spare:1"), spare);
  EXPECT_FALSE(hw::register_device("Spare", spare));

  // The filed devices are listed in map order.
  el::Loggers::setCategories("*:WARNING", true);
  capture->take();
  lookup_failure("nope");
  const auto records = capture->take();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].message, " - Ledger");
  EXPECT_EQ(records[2].message, " - Spare");
  EXPECT_EQ(records[3].message, " - default");
}
