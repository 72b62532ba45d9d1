/*
 * Checks that creating an account from the software device throws, by name and by reference, and
 * that the failure disconnects the device once yet leaves it set in the account's keys.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cryptonote_basic/account.h"
#include "device/default/device_default.hpp"
#include "logging/log_fixture.h"

namespace {

class Account : public LogFixture {};

class tracking_device : public hw::core::device_default {
 public:
  int disconnects = 0;
  bool disconnect() override {
    ++disconnects;
    return true;
  }
};
}  // namespace

TEST_F(Account, CreateFromTheSoftwareDeviceFailsAtTheAddress) {
  cryptonote::account_base a;
  try {
    a.create_from_device("default");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // rfind from position 0 tests for a prefix, so text after it may vary.
    EXPECT_EQ(std::string(e.what()).rfind("device function not supported: get_public_address", 0), 0u) << e.what();
  }
  tracking_device dev;
  try {
    a.create_from_device(dev);
    FAIL() << "no exception";
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(dev.disconnects, 1);
  EXPECT_EQ(&a.get_keys().get_device(), &dev);
}
