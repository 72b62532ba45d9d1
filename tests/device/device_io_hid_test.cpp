/*
 * Exercises the log helpers and the HID transport against FakeHid, which stands in for the hidapi
 * functions, records what is written and plays back queued reports. A typical exchange test opens
 * one interface, scripts the reads, calls exchange and compares reports, returned bytes, call
 * counts or log lines. Log records and call counters build up until taken or reset, so tests clear
 * them before the step they measure. Error texts are compared exactly, in several tests both as
 * exception and as log line. The last test uses the real library instead.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <string>

#include "device/device_io_hid.hpp"
#include "device/log.hpp"
#include "fake_hidapi.h"
#include "logging/log_fixture.h"

using device_test::bytes;
using device_test::FakeHid;

namespace {

// Turns the expected exception into its text so that a test can compare it directly. Only
// std::runtime_error is caught; another type leaves the helper and fails the test.
template <typename F>
std::string failure_of(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no exception";
}

// Values wrap at 256, so iota_bytes(512, 0) runs through 0 to 255 twice. Neighbouring bytes
// differ, which lets a comparison catch a lost or shifted byte.
bytes iota_bytes(std::size_t n, unsigned char start = 1) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(start + i);
  return b;
}

const std::vector<hw::io::hid_conn_params> ledger_list = {{0x2c97, 0x0001, 0, 0xffa0}, {0x2c97, 0x0004, 0, 0xffa0},
                                                          {0x2c97, 0x0005, 0, 0xffa0}, {0x2c97, 0x0006, 0, 0xffa0},
                                                          {0x2c97, 0x0007, 0, 0xffa0}, {0x2c97, 0x0008, 0, 0xffa0}};

class DeviceLog : public LogFixture {};

class HidTransport : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:DEBUG", true);
  }
  // Opens the one attached interface.
  void open() {
    fake.interfaces = {{"/dev/fake0", 0x2c97, 0x0004, 0, 0xffa0}};
    ASSERT_NE(io.connect(0x2c97, 0x0004, 0, static_cast<unsigned short>(0xffa0)), nullptr);
    // Drops the calls made by connecting, so a test counts from zero. The log is not cleared.
    fake.calls = {};
  }
  std::vector<std::string> messages(el::Level level, const std::string& logger = "device.io") {
    std::vector<std::string> out;
    // take empties the capture, so records of another level or logger are lost as well, and a
    // second call sees only what was logged since.
    for (const auto& r : capture->take())
      if (r.level == level && r.logger == logger) out.push_back(r.message);
    return out;
  }
  // fake must come before io: members are built in order and destroyed in reverse, so the fake
  // outlasts the transport that uses it.
  FakeHid fake;
  // Channel 0x0101 and tag 0x05 head each report, a report is 64 bytes, and timed reads wait 2000
  // milliseconds.
  hw::io::device_io_hid io{0x0101, 0x05, 64, 2000};
};

}  // namespace

TEST_F(DeviceLog, BufferToStr) {
  char out[16];
  std::memset(out, 'x', sizeof out);
  // Three bytes need 3 * 2 + 1 = 7 characters, the last for the terminator. The length is given
  // separately, so the zero byte in the data does not end it.
  hw::buffer_to_str(out, 7, "\x00\x0a\xff", 3);
  EXPECT_EQ(std::string(out, 7), std::string("000aff\0", 7));
  hw::buffer_to_str(out, 1, "", 0);
  EXPECT_EQ(out[0], '\0');

  el::Loggers::setCategories("*:WARNING", true);
  // Both entries are one character short: three bytes need 7 and get 6, and zero bytes still need
  // 1 for the terminator and get 0.
  struct Case {
    std::size_t room, len;
    const char* text;
  } cases[] = {{6, 3, "destination buffer too short. At least7 bytes required"},
               {0, 0, "destination buffer too short. At least1 bytes required"}};
  for (const auto& c : cases) {
    std::memset(out, 'x', sizeof out);
    capture->take();
    EXPECT_EQ(failure_of([&] { hw::buffer_to_str(out, c.room, "abc", c.len); }), c.text);
    EXPECT_EQ(out[0], 'x');  // left as it was
    const auto records = capture->take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, el::Level::Error);
    EXPECT_EQ(records[0].logger, "device");
    EXPECT_EQ(records[0].message, c.text);
  }
}

TEST_F(DeviceLog, HexBufferAndMessage) {
  el::Loggers::setCategories("device:DEBUG", true);
  const bytes data = iota_bytes(512, 0);
  hw::log_hexbuffer("label", reinterpret_cast<const char*>(data.data()), 32);
  hw::log_hexbuffer("all", reinterpret_cast<const char*>(data.data()), 512);
  hw::log_message("label", "text");
  auto records = capture->take();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "label: 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(records[0].level, el::Level::Debug);
  EXPECT_EQ(records[0].logger, "device");
  // Five characters for the label, colon and space, then two hex digits for each of 512 bytes, the
  // longest input accepted.
  EXPECT_EQ(records[1].message.size(), 5 + 1024u);
  EXPECT_EQ(records[2].message, "label: text");

  // Too long fails at any level, before the level test.
  const bytes big(513, 0);
  for (const char* categories : {"device:DEBUG", "*:FATAL"}) {
    el::Loggers::setCategories(categories, true);
    capture->take();
    EXPECT_EQ(failure_of([&] { hw::log_hexbuffer("big", reinterpret_cast<const char*>(big.data()), big.size()); }),
              "destination buffer too short. At least1027 bytes required");
    for (const auto& r : capture->take()) EXPECT_NE(r.level, el::Level::Debug);
  }
}

// Framing through exchange: the reports written, for command lengths that
// fill one report to six.
TEST_F(HidTransport, FramingTable) {
  open();
  // A 64-byte report starts with channel (2 bytes), tag (1) and sequence (2); the first adds a
  // 2-byte length. That leaves 57 data bytes in the first and 59 in later ones, so one to six
  // reports hold 57, 116, 175, 234, 293 and 352. A length of 235 needs a fifth report for one
  // byte.
  struct Case {
    std::size_t len, reports;
  } cases[] = {{0, 1}, {57, 1}, {58, 2}, {116, 2}, {117, 3}, {235, 5}, {293, 5}, {352, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    fake.writes.clear();
    fake.reads.clear();
    fake.queue_answer({0x90, 0x00});
    const bytes cmd = iota_bytes(c.len);
    unsigned char resp[262];
    EXPECT_EQ(io.exchange(cmd.data(), cmd.size(), resp, sizeof resp, false), 2);
    ASSERT_EQ(fake.writes.size(), c.reports);
    bytes carried;
    for (std::size_t k = 0; k < c.reports; ++k) {
      const bytes& w = fake.writes[k];
      // hidapi wants the report number in front, so 64 bytes become 65 and each offset below is
      // one higher than in the report itself.
      ASSERT_EQ(w.size(), 65u);
      EXPECT_EQ(w[0], 0x00);  // report number
      EXPECT_EQ(bytes(w.begin() + 1, w.begin() + 6),
                (bytes{0x01, 0x01, 0x05, static_cast<unsigned char>(k >> 8), static_cast<unsigned char>(k)}));
      if (k == 0) {
        EXPECT_EQ(w[6], c.len >> 8);
        EXPECT_EQ(w[7], c.len & 0xff);
        carried.insert(carried.end(), w.begin() + 8, w.end());
      } else {
        carried.insert(carried.end(), w.begin() + 6, w.end());
      }
    }
    // The command, then zeros to the end of the last report.
    EXPECT_EQ(bytes(carried.begin(), carried.begin() + c.len), cmd);
    EXPECT_EQ(bytes(carried.begin() + c.len, carried.end()), bytes(carried.size() - c.len, 0));
  }
  // The empty command exactly.
  bytes empty_report = {0x00, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00};
  empty_report.resize(65, 0);
  fake.writes.clear();
  fake.queue_answer({0x90, 0x00});
  unsigned char resp[8];
  io.exchange(nullptr, 0, resp, sizeof resp, false);
  EXPECT_EQ(fake.writes.at(0), empty_report);
}

TEST_F(HidTransport, FramingLimits) {
  open();
  unsigned char resp[262];
  // Six reports take 384 bytes. The texts agree with an area of 400: a seventh header takes 5 of
  // the 16 left, leaving 11. Lengths 353 to 363 leave 1 to 11 data bytes, which fit, and then the
  // padding runs the room down to 0; from 364 at least 12 remain and do not fit.
  struct Case {
    std::size_t len;
    const char* text;
  } cases[] = {{353, "out_len too short: 0"},
               {363, "out_len too short: 0"},
               {364, "out_len too short: 11"},
               {400, "out_len too short: 11"}};
  for (const auto& c : cases) {
    const bytes cmd = iota_bytes(c.len);
    capture->take();
    EXPECT_EQ(failure_of([&] { io.exchange(cmd.data(), cmd.size(), resp, sizeof resp, false); }), c.text);
    EXPECT_EQ(messages(el::Level::Error), std::vector<std::string>{c.text});
  }
  // The whole command is framed before the first write, so one that is too long sends nothing.
  EXPECT_EQ(fake.calls.write, 0);

  unsigned char out[8];
  EXPECT_EQ(failure_of([&] { io.wrapCommand(resp, 1, out, 5); }), "out_len too short: 5");
  hw::io::device_io_hid tiny(0x0101, 0x05, 2, 2000);
  EXPECT_EQ(failure_of([&] { tiny.wrapCommand(resp, 1, out, sizeof out); }), "Invalid Packet size: 2");
  // Below 7 the first report's room wraps: the whole command goes in it.
  hw::io::device_io_hid small(0x0101, 0x05, 4, 2000);
  unsigned char framed[32];
  // Header and command are 7 + 10 = 17 bytes, padded to the next multiple of the packet size 4,
  // which is 20.
  EXPECT_EQ(small.wrapCommand(iota_bytes(10).data(), 10, framed, sizeof framed), 20u);
}

TEST_F(HidTransport, Reassembly) {
  open();
  unsigned char resp[262];
  // Five reports for 262 bytes, one for 57; the length is what is returned.
  for (std::size_t len : {57, 58, 262}) {
    const bytes answer = iota_bytes(len, 7);
    fake.reads.clear();
    fake.queue_answer(answer);
    const std::size_t reports = fake.reads.size();
    const unsigned char cmd[1] = {0};
    fake.calls = {};
    ASSERT_EQ(io.exchange(cmd, 1, resp, sizeof resp, false), static_cast<int>(len));
    EXPECT_EQ(bytes(resp, resp + len), answer);
    // Exactly the reports that carry the announced length are read; one read more would wait for
    // data that does not come.
    EXPECT_EQ(fake.calls.read_timeout, static_cast<int>(reports));
    EXPECT_EQ(reports, len == 262 ? 5u : len <= 57 ? 1u : 2u);
  }

  // Offsets here are those of a received report, which has no report number in front: 0 and 1
  // channel, 2 tag, 3 and 4 sequence. The faults in the second and third report show that later
  // headers are checked as well as the first.
  struct Case {
    std::function<void()> script;
    const char* text;
  } cases[] = {
      {[&] {
         auto r = FakeHid::frame(iota_bytes(10));
         r[0][4] = 1;
         fake.queue_report(r[0]);
       },
       "Wrong sequence_idx"},
      {[&] {
         auto r = FakeHid::frame(iota_bytes(200));
         r[2][4] = 3;
         for (auto& x : r) fake.queue_report(x);
       },
       "Wrong sequence_idx"},
      {[&] {
         auto r = FakeHid::frame(iota_bytes(100));
         r[1][1] = 0x02;
         for (auto& x : r) fake.queue_report(x);
       },
       "Wrong Channel"},
      {[&] {
         auto r = FakeHid::frame(iota_bytes(10));
         r[0][2] = 0x06;
         fake.queue_report(r[0]);
       },
       "Wrong TAG"},
      // Announces more than the caller's room: refused before more is read.
      {[&] {
         for (auto& x : FakeHid::frame(bytes(263, 1))) fake.queue_report(x);
       },
       "Out Buffer too short"},
      // A first read that times out leaves zeros.
      {[&] { fake.queue_report({}, 0); }, "Wrong Channel"},
  };
  for (auto& c : cases) {
    // Cases that fail early leave reports queued; without the clear the next case would read them
    // first.
    fake.reads.clear();
    c.script();
    fake.calls = {};
    const unsigned char cmd[1] = {0};
    EXPECT_EQ(failure_of([&] { io.exchange(cmd, 1, resp, sizeof resp, false); }), c.text);
    if (std::string(c.text) == "Out Buffer too short") {
      EXPECT_EQ(fake.calls.read_timeout, 1);
    }
    EXPECT_TRUE(io.connected());  // a failed exchange leaves the device open
  }
}

// An answer that never completes within the six reports of the frame area.
TEST_F(HidTransport, ResponseTooLong) {
  open();
  unsigned char big[1024];
  hw::io::device_io_hid wide(0x0101, 0x05, 64, 2000);
  fake.interfaces = {{"/dev/fake0", 0x2c97, 0x0004, 0, 0xffa0}};
  wide.connect(0x2c97, 0x0004, 0, static_cast<unsigned short>(0xffa0));
  const unsigned char cmd[1] = {0};
  // Both streams hold more than six reports: 600 bytes need 11, as 57 + 9 * 59 = 588. Six reads
  // bring at most 352 data bytes, so the exchange gives up there. An announced length of 0 does
  // not end it earlier either.
  struct Case {
    hw::io::device_io_hid* transport;
    std::function<void()> script;
  } cases[] = {
      // Announced length 0, then a stream of valid-looking reports.
      {&io,
       [&] {
         bytes first = FakeHid::frame({})[0];
         fake.queue_report(first);
         auto more = FakeHid::frame(bytes(600, 3));
         for (std::size_t i = 1; i < more.size(); ++i) fake.queue_report(more[i]);
       }},
      // 600 bytes announced to a caller with room for them.
      {&wide,
       [&] {
         for (auto& r : FakeHid::frame(bytes(600, 3))) fake.queue_report(r);
       }},
  };
  for (auto& c : cases) {
    fake.reads.clear();
    c.script();
    fake.calls = {};
    EXPECT_EQ(failure_of([&] { c.transport->exchange(cmd, 1, big, sizeof big, false); }), "Response too long");
    EXPECT_EQ(fake.calls.read_timeout, 6);
  }
}

TEST_F(HidTransport, ExchangeReadsAndErrors) {
  open();
  unsigned char resp[262];
  const unsigned char cmd[3] = {1, 2, 3};
  // Waiting on the user: the first read without a limit, later ones timed.
  fake.queue_answer(iota_bytes(100));
  EXPECT_EQ(io.exchange(cmd, 3, resp, sizeof resp, true), 100);
  EXPECT_EQ(fake.calls.read, 1);
  EXPECT_EQ(fake.calls.read_timeout, 1);
  EXPECT_EQ(fake.timeouts, std::vector<int>{2000});

  fake.error_text = L"pipe broken";
  // The number in the write and first-read texts is the framed length of the command, not a hidapi
  // code: 3 bytes make one report and 64, 100 bytes make two and 128. A failure on a later read
  // says receive and gives 0. The short write returns 64, one less than the 65 bytes handed over.
  struct Case {
    std::function<void()> script;
    std::size_t cmd_len;
    const char* text;
  } cases[] = {
      {[&] { fake.write_result = -1; }, 3, "Unable to send hidapi command. Error 64: pipe broken"},
      {[&] { fake.write_result = -1; }, 100, "Unable to send hidapi command. Error 128: pipe broken"},
      // Short write: part of the command would be lost.
      {[&] { fake.write_result = 64; }, 3, "Unable to send hidapi command. Error 64: pipe broken"},
      {[&] { fake.queue_report({}, -1); }, 100, "Unable to read hidapi response. Error 128: pipe broken"},
      {[&] {
         fake.queue_report(FakeHid::frame(iota_bytes(100))[0]);
         fake.queue_report({}, -1);
       },
       3, "Unable to receive hidapi response. Error 0: pipe broken"},
  };
  const bytes long_cmd = iota_bytes(100);
  for (auto& c : cases) {
    fake.reads.clear();
    // Undoes the write result of the case before, and must run before the script, which may set
    // its own. The read failures rely on writes succeeding with it.
    fake.write_result = -100;
    c.script();
    capture->take();
    EXPECT_EQ(failure_of([&] { io.exchange(long_cmd.data(), c.cmd_len, resp, sizeof resp, false); }), c.text);
    EXPECT_EQ(messages(el::Level::Error), std::vector<std::string>{c.text});
  }

  // Not connected: no hidapi function is touched.
  hw::io::device_io_hid idle;
  fake.calls = {};
  EXPECT_EQ(failure_of([&] { idle.exchange(cmd, 3, resp, sizeof resp, false); }), "No device opened");
  idle.disconnect();
  EXPECT_EQ(fake.calls.total(), 0);
  EXPECT_EQ(idle.vid(), 0u);
}

TEST_F(HidTransport, FrameTrace) {
  open();
  capture->take();
  unsigned char resp[8];
  const unsigned char cmd[1] = {0xab};
  fake.queue_answer({0x90, 0x00});
  io.exchange(cmd, 1, resp, sizeof resp, false);
  EXPECT_TRUE(messages(el::Level::Debug).empty());  // off as built

  io.set_trace_frames(true);
  fake.queue_answer({0x90, 0x00});
  io.exchange(cmd, 1, resp, sizeof resp, false);
  const auto lines = messages(el::Level::Debug);
  ASSERT_EQ(lines.size(), 2u);
  // The outgoing line shows all 65 bytes: 9 bytes, then 56 zeros as 112 digits. The incoming one
  // has no report number: 7 header bytes, the 2 answer bytes and 55 zeros.
  EXPECT_EQ(lines[0], "HID > : 0001010500000001ab" + std::string(112, '0'));
  EXPECT_EQ(lines[1],
            "HID < : 01010500000002"
            "9000" +
                std::string(110, '0'));
}

TEST_F(HidTransport, Discovery) {
  // No device: one line per entry, then "No device found".
  capture->take();
  EXPECT_EQ(failure_of([&] { io.connect(ledger_list); }), "No device found");
  {
    const auto records = capture->take();
    ASSERT_EQ(records.size(), 7u);
    const unsigned pids[] = {1, 4, 5, 6, 7, 8};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(records[i].level, el::Level::Debug);
      EXPECT_EQ(records[i].message, "Unable to enumerate device 11415:" + std::to_string(pids[i]) + ": NULL device");
    }
    EXPECT_EQ(records[6].level, el::Level::Error);
    EXPECT_EQ(records[6].message, "No device found");
  }
  EXPECT_EQ(fake.calls.enumerate, 6);
  EXPECT_EQ(fake.calls.free_enumeration, 0);
  EXPECT_FALSE(io.connected());

  // Listed interfaces, none matching: the later entries are not tried.
  fake.interfaces = {{"/dev/a", 0x2c97, 0x0004, 1, 0xff00}, {"/dev/b", 0x2c97, 0x0005, 0, 0xffa0}};
  fake.calls = {};
  EXPECT_EQ(failure_of([&] { io.connect(ledger_list); }), "Unable to open device 4:11415");
  EXPECT_EQ(fake.calls.enumerate, 2);
  EXPECT_EQ(fake.calls.open_path, 0);
  EXPECT_EQ(fake.live_lists, 0);

  // Two matches: the first in hidapi's order; every entry gets its line.
  fake.interfaces = {{"/dev/x", 0x2c97, 0x0001, 2, 0x0001},
                     {"/dev/y", 0x2c97, 0x0001, 0, 0xffa0},
                     {"/dev/z", 0x2c97, 0x0001, 0, 0xffa0}};
  capture->take();
  fake.calls = {};
  io.connect(ledger_list);
  EXPECT_EQ(fake.opened, std::vector<std::string>{"/dev/y"});
  EXPECT_EQ(messages(el::Level::Debug),
            (std::vector<std::string>{"Looking for HID Device with interface_number 0 or usage_page 65440",
                                      "SKIPPED  HID Device path /dev/x interface_number 2 usage_page 1",
                                      "SELECTED HID Device path /dev/y interface_number 0 usage_page 65440",
                                      "SKIPPED  HID Device path /dev/z interface_number 0 usage_page 65440"}));
  EXPECT_EQ(io.vid(), 0x2c97u);
  EXPECT_EQ(io.pid(), 1u);
  EXPECT_EQ(fake.live_lists, 0);
  EXPECT_EQ(fake.calls.enumerate, 1);
  EXPECT_EQ(fake.calls.free_enumeration, 1);
}

TEST_F(HidTransport, InterfaceChoice) {
  struct Case {
    int interface_number;
    unsigned short usage_page;
    // boost::none means no wish. Otherwise one match is enough: the first two cases differ from
    // the wanted pair in one value and are still chosen, the third differs in both and is refused.
    boost::optional<int> want_if;
    boost::optional<unsigned short> want_page;
    bool chosen;
  } cases[] = {
      {0, 0, 0, static_cast<unsigned short>(0xffa0), true},        // usage page reported as 0
      {-1, 0xffa0, 0, static_cast<unsigned short>(0xffa0), true},  // interface -1
      {1, 0x0001, 0, static_cast<unsigned short>(0xffa0), false},
      {1, 0x0001, boost::none, boost::none, true},  // any
  };
  for (const auto& c : cases) {
    fake.interfaces = {{"/dev/only", 0x2c97, 0x0004, c.interface_number, c.usage_page}};
    fake.calls = {};
    capture->take();
    if (c.chosen) {
      EXPECT_NE(io.connect(0x2c97, 0x0004, c.want_if, c.want_page), nullptr);
    } else {
      EXPECT_EQ(failure_of([&] { io.connect(0x2c97, 0x0004, c.want_if, c.want_page); }),
                "Unable to open device 4:11415");
    }
    EXPECT_EQ(io.connected(), c.chosen);
    EXPECT_EQ(fake.calls.free_enumeration, 1);
    if (!c.want_if) {
      EXPECT_EQ(messages(el::Level::Debug).at(0), "Looking for any HID Device");
    }
  }
  // Three of the four connects succeeded, yet one handle is left: each connect closes the handle
  // before it, also when it then fails.
  EXPECT_EQ(fake.open_handles, 1);
}

TEST_F(HidTransport, ConnectStates) {
  // A chosen interface that cannot be opened: freed list, no handle, zero ids.
  fake.interfaces = {{"/dev/busy", 0x2c97, 0x0004, 0, 0xffa0, false}};
  EXPECT_EQ(failure_of([&] { io.connect(ledger_list); }), "Unable to open device 4:11415");
  EXPECT_EQ(fake.live_lists, 0);
  EXPECT_FALSE(io.connected());
  EXPECT_EQ(io.vid(), 0u);
  EXPECT_EQ(io.pid(), 0u);

  // Ids above 65535 are enumerated by their low 16 bits and stored whole.
  fake.interfaces = {{"/dev/ok", 0x2c97, 0x0004, 0, 0xffa0}};
  // 0x12c97 & 0xffff is 0x2c97 and 0x10004 & 0xffff is 0x0004, so the fake device is found
  // although the ids differ from its own.
  hw::io::hid_conn_params wide{0x12c97, 0x10004, 0, 0xffa0};
  fake.enumerated.clear();
  io.connect(&wide);
  const std::pair<unsigned short, unsigned short> low_bits(0x2c97, 0x0004);
  EXPECT_EQ(fake.enumerated.back(), low_bits);
  EXPECT_EQ(io.vid(), 0x12c97u);
  EXPECT_EQ(io.pid(), 0x10004u);

  // Connecting again closes the old handle first, even when the connect fails.
  fake.interfaces.clear();
  fake.calls = {};
  hw::io::hid_conn_params gone{0x2c97, 0x0004, 0, 0xffa0};
  EXPECT_EQ(failure_of([&] { io.connect(&gone); }), "No device found");
  EXPECT_EQ(fake.calls.close, 1);
  EXPECT_EQ(fake.open_handles, 0);
  EXPECT_FALSE(io.connected());
  // Nothing open: disconnect touches nothing.
  fake.calls = {};
  io.disconnect();
  EXPECT_EQ(fake.calls.total(), 0);
}

TEST_F(HidTransport, InitAndErrorTexts) {
  fake.init_result = -1;
  capture->take();
  EXPECT_EQ(failure_of([&] { io.init(); }), "Unable to init hidapi library. Error -1: NULL device");
  EXPECT_EQ(messages(el::Level::Error),
            std::vector<std::string>{"Unable to init hidapi library. Error -1: NULL device"});
  fake.init_result = 0;
  io.init();

  open();
  // open keeps the handle to itself, so a second connect fetches one; it replaces the handle
  // opened just before.
  hid_device* handle = io.connect(0x2c97, 0x0004, 0, static_cast<unsigned short>(0xffa0));
  EXPECT_EQ(hw::io::safe_hid_error(nullptr), "NULL device");
  fake.error_text = L"broken";
  EXPECT_EQ(hw::io::safe_hid_error(handle), "broken");
  fake.error_is_null = true;
  EXPECT_EQ(hw::io::safe_hid_error(handle), "Unknown error");
  fake.error_is_null = false;
  // Not representable in the "C" locale.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C");
  fake.error_text = L"caf\u00e9";
  EXPECT_EQ(hw::io::safe_hid_error(handle), "Failed to convert wide char error");
  // The locale belongs to the whole process; left at "C" it would affect later tests.
  std::setlocale(LC_CTYPE, saved.c_str());
}

// The library itself, with nothing attached.
TEST(HidTransportReal, InitAndNoDevice) {
  // Other tests swap in the fake functions; here the real table must be active again, or the test
  // would prove nothing about the library.
  ASSERT_EQ(hw::io::hidapi().init, hw::io::real_hidapi().init);
  hw::io::device_io_hid io(0x0101, 0x05, 64, 2000);
  io.init();
  try {
    io.connect(ledger_list);
    GTEST_SKIP() << "a device of the list is attached";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No device found");
  }
  EXPECT_FALSE(io.connected());
}
