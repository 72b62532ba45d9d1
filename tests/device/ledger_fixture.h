#pragma once
// The hardware device behind the real HID transport, the fake hidapi and the
// simulated wallet application.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/ledger/device_ledger.hpp"
#include "device_test_keys.h"
#include "fake_hidapi.h"
#include "ledger_simulator.h"
#include "logging/log_fixture.h"

namespace device_test {

// The command layer and the state readers run under the device's command guard.
using command_guard = hw::ledger::device_ledger::command_guard;

inline bool has_view_key(hw::ledger::device_ledger& dev) {
  command_guard guard(dev);
  return dev.has_view_key();
}
inline bool transaction_open(hw::ledger::device_ledger& dev) {
  command_guard guard(dev);
  return dev.transaction_open();
}
inline unsigned int received_length(hw::ledger::device_ledger& dev) {
  command_guard guard(dev);
  return dev.received_length();
}
inline std::size_t secret_mac_count(hw::ledger::device_ledger& dev) {
  command_guard guard(dev);
  return dev.secret_macs().hmacs.size();
}
// A copy: the records outlive the guard.
inline std::vector<hw::ledger::ABPkeys> output_key_records(hw::ledger::device_ledger& dev) {
  command_guard guard(dev);
  return dev.output_keys().ABP;
}

template <typename F>
inline std::string failure_text(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no exception";
}

inline std::string hex_text(const void* data, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<const unsigned char*>(data)[i];
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A transport that hands back one fixed answer, for lengths HID framing cannot carry.
struct FixedAnswerIo : hw::io::device_io {
  bytes answer;
  bool open = false;
  void init() override {}
  void release() override {}
  void connect(void*) override { open = true; }
  void disconnect() override { open = false; }
  bool connected() const override { return open; }
  int exchange(const unsigned char*, unsigned int, unsigned char* response, unsigned int, bool) override {
    std::copy(answer.begin(), answer.end(), response);
    return static_cast<int>(answer.size());
  }
};

class LedgerDevice : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:DEBUG", true);
    fake.interfaces = {{"/dev/hidraw-ledger", 0x2c97, 0x0004, 0, 0xffa0}};
    fake.peer = [this](const bytes& apdu) { return sim(apdu); };
    dev.set_name("Ledger");
  }
  void TearDown() override {
    hw::ledger::set_apdu_verbose(false);
    LogFixture::TearDown();
  }
  void connect() {
    dev.init();
    dev.connect();
    sim.commands.clear();
    fake.calls = {};
    capture->take();
  }
  // The device opened without the handshake: no view key is cached.
  void open_only() {
    dev.init();
    dev.transport().connect(hw::ledger::known_devices);
    sim.commands.clear();
    capture->take();
  }
  const LedgerSimulator::Command& last() const { return sim.commands.back(); }
  // A header-only command through the given exchange.
  std::string exchange_failure(bool wait) {
    return failure_text([&] {
      command_guard guard(dev);
      dev.set_command_header_noopt(0x30);
      wait ? dev.exchange_wait_on_input() : dev.exchange();
    });
  }
  std::vector<std::string> lines(el::Level level) {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == level) out.push_back(r.message);
    return out;
  }

  FakeHid fake;
  LedgerSimulator sim;
  hw::ledger::device_ledger dev;
};

}  // namespace device_test
