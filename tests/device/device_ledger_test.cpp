/*
 * Runs the hardware wallet device class against a simulated device and checks what a caller can
 * see: returned values, exception texts, exact command bytes, log lines and lock state. Many tests
 * follow one pattern: an answer is queued with sim.script, a call on the device uses it up, and
 * the result is read back from the exception text, from sim.commands or from the captured log. The
 * log capture is shared by the steps of a test, so capture->take() drops earlier records before an
 * exact comparison. Direct exchange calls sit inside a command_guard, while connect, open_tx and
 * close_tx are called without one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "ledger_fixture.h"

using namespace device_test;

namespace {

// Expected in two places, from a plain exchange and from reset(), when the answer's status is
// 0x6a30. The comparison is exact, so the wording here has to follow the device class to the
// letter.
const char* const version_text =
    "Tarvik Ledger App doesn't support current tarvik version. Try to update the Tarvik Ledger App, at least 1.8.0 is "
    "required.";

}  // namespace

// Each status word is sent through both exchange paths. The timed one throws for each listed word
// except 0x9000. The waiting one also lets 0x6982 through and reports it by returning 1, which
// leaves the wording of a refusal to its caller.
TEST_F(LedgerDevice, StatusWords) {
  connect();
  struct Case {
    unsigned int sw;
    const char* timed;  // nullptr: accepted
    const char* waiting;
  } cases[] = {
      {0x9000, nullptr, nullptr},
      {0x6982, "Wrong Device Status: 0x6982 (SW_DENY), EXPECTED 0x9000 (SW_OK), MASK 0xffff", nullptr},
      {0x6a30, version_text,
       "Wrong Device Status: 0x6a30 (SW_CLIENT_NOT_SUPPORTED), EXPECTED 0x9000 (SW_OK), MASK 0xffff"},
      {0x6e00, "Make sure no other program is communicating with the Ledger.",
       "Wrong Device Status: 0x6e00 (SW_PROTOCOL_NOT_SUPPORTED), EXPECTED 0x9000 (SW_OK), MASK 0xffff"},
      {0x6985, "Wrong Device Status: 0x6985 (SW_WRONG_DATA_RANGE), EXPECTED 0x9000 (SW_OK), MASK 0xffff",
       "Wrong Device Status: 0x6985 (SW_WRONG_DATA_RANGE), EXPECTED 0x9000 (SW_OK), MASK 0xffff"},
      {0x1234, "Wrong Device Status: 0x1234 (UNKNOWN), EXPECTED 0x9000 (SW_OK), MASK 0xffff",
       "Wrong Device Status: 0x1234 (UNKNOWN), EXPECTED 0x9000 (SW_OK), MASK 0xffff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sw);
    sim.script({}, c.sw);
    capture->take();
    if (c.timed) {
      EXPECT_EQ(exchange_failure(false), c.timed);
      const auto errors = lines(el::Level::Error);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], c.timed);
    } else {
      command_guard guard(dev);
      dev.set_command_header_noopt(0x30);
      EXPECT_EQ(dev.exchange(), 0x9000u);
      EXPECT_EQ(dev.received_length(), 0u);
    }
    // The first exchange used up the queued answer, so the same status is queued again for the
    // waiting path.
    sim.script({}, c.sw);
    if (c.waiting) {
      EXPECT_EQ(exchange_failure(true), c.waiting);
    } else {
      command_guard guard(dev);
      dev.set_command_header_noopt(0x30);
      EXPECT_EQ(dev.exchange_wait_on_input(), c.sw == 0x6982 ? 1u : 0u);
    }
  }
  // The accepted answer's status line.
  sim.script({}, 0x9000);
  capture->take();
  {
    command_guard guard(dev);
    dev.set_command_header_noopt(0x30);
    dev.exchange();
  }
  const auto debug = lines(el::Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(),
                      "Device " + std::to_string(dev.instance()) + " exchange: sw: 36864 expected: 36864"),
            debug.end());

  // 0x6f00 has a name of its own, SW_UNKNOWN, while a code without an entry, such as 0x1234, gives
  // plain UNKNOWN.
  const std::pair<unsigned int, const char*> names[] = {
      {0x9000, "SW_OK"},           {0x69ee, "SW_SECURITY_LOCKED"}, {0x6980, "SW_COMMAND_NOT_ALLOWED"},
      {0x6700, "SW_WRONG_LENGTH"}, {0x6f00, "SW_UNKNOWN"},         {0x1234, "UNKNOWN"}};
  for (const auto& n : names) EXPECT_EQ(hw::ledger::Status::to_string(n.first), n.second);
}

TEST_F(LedgerDevice, ShortAnswers) {
  FixedAnswerIo io;
  dev.set_transport(io);
  io.open = true;
  for (const bytes& answer : {bytes{}, bytes{0x90}}) {
    io.answer = answer;
    EXPECT_EQ(exchange_failure(false), "Communication error, less than tow bytes received");
    EXPECT_EQ(exchange_failure(true), "Communication error, less than two bytes received");
    EXPECT_EQ(received_length(dev), answer.size());
  }
  dev.set_transport(dev.transport());  // io goes before dev
  // And through the HID framing, a one-byte answer.
  hw::ledger::device_ledger hid_dev;
  // Connects only the transport, not the device, so no handshake runs before the one-byte answer.
  hid_dev.transport().connect(hw::ledger::known_devices);
  fake.peer = [](const bytes&) { return bytes{0x90}; };
  EXPECT_EQ(failure_text([&] {
              command_guard guard(hid_dev);
              hid_dev.exchange();
            }),
            "Communication error, less than tow bytes received");
}

TEST_F(LedgerDevice, Handshake) {
  hw::ledger::set_apdu_verbose(true);
  dev.init();
  dev.connect();
  ASSERT_GE(sim.commands.size(), 2u);
  // The length byte 0x08 counts the options byte 0x00 plus the seven characters of 1.2.5.1. The
  // log line below spaces out the five header bytes and runs everything from the options byte on
  // together.
  const bytes expected = {0x04, 0x02, 0x00, 0x00, 0x08, 0x00, '1', '.', '2', '.', '5', '.', '1'};
  EXPECT_EQ(sim.commands[0].raw, expected);
  const auto debug = lines(el::Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "CMD  : 04 02 00 00 08 00312e322e352e31"), debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Device " + std::to_string(dev.instance()) + " HIDUSB inited"),
            debug.end());

  // Fewer than three data bytes: an application too old to answer properly.
  sim.script({1, 8}, 0x9000);
  // reset() sends the handshake on its own, so one scripted answer decides the result: two data
  // bytes fail, three pass.
  const auto reset_failure = [&] {
    return failure_text([&] {
      command_guard guard(dev);
      dev.reset();
    });
  };
  EXPECT_EQ(reset_failure(), "Communication error, less than three bytes received. Check your application version.");
  sim.script({1, 8, 0}, 0x9000);
  EXPECT_EQ(reset_failure(), "no exception");
  // The application refuses this host: its own text.
  sim.script({}, 0x6a30);
  EXPECT_EQ(reset_failure(), version_text);
}

TEST_F(LedgerDevice, SimpleCommands) {
  connect();
  {
    command_guard guard(dev);
    dev.send_simple(0x20, 0x01);
  }
  // The second argument selects the reading mode: 0x01 is answered through read_timeout alone,
  // 0x02 further down through one blocking read, which waits for the user without a time limit.
  EXPECT_EQ(fake.calls.read, 0);
  EXPECT_GT(fake.calls.read_timeout, 0);
  EXPECT_EQ(sim.commands.back().raw, (bytes{0x04, 0x20, 0x01, 0x00, 0x01, 0x00}));

  fake.calls = {};
  sim.script({}, 0x6982);
  // On the waiting path 0x6982 is not an exception in itself; send_simple turns it into this text,
  // which is also the only error logged.
  EXPECT_EQ(failure_text([&] {
              command_guard guard(dev);
              dev.send_simple(0x20, 0x02);
            }),
            "Key export rejected on device.");
  EXPECT_EQ(fake.calls.read, 1);
  EXPECT_EQ(lines(el::Level::Error), std::vector<std::string>{"Key export rejected on device."});
}

TEST_F(LedgerDevice, Connection) {
  // Creating the device does no USB work; its name shows it is not connected.
  fake.calls = {};
  hw::ledger::device_ledger fresh;
  EXPECT_EQ(fake.calls.total(), 0);
  fresh.set_name("Ledger");
  EXPECT_EQ(fresh.get_name(), "<disconnected:Ledger>");
  EXPECT_FALSE(static_cast<bool>(fresh));
  EXPECT_EQ(fresh.get_type(), hw::device::TYPE_LEDGER);
  EXPECT_EQ(fresh.device_protocol(), hw::device::PROTOCOL_LEDGER);

  EXPECT_EQ(dev.get_name(), "<disconnected:Ledger>");
  connect();
  EXPECT_EQ(dev.get_name(), "Ledger");
  EXPECT_TRUE(static_cast<bool>(dev));
  EXPECT_TRUE(has_view_key(dev));
  EXPECT_EQ(dev.transport().pid(), 4u);
  dev.disconnect();
  EXPECT_EQ(dev.get_name(), "<disconnected:Ledger>");
  EXPECT_EQ(fake.open_handles, 0);

  // The user keeps the view key, or the device hands out none.
  sim.reject_view_key = true;
  hw::ledger::device_ledger refused;
  EXPECT_EQ(failure_text([&] { refused.connect(); }), "Key export rejected on device.");
  EXPECT_FALSE(has_view_key(refused));
  sim.reject_view_key = false;
  // Queued answers are used in order during connect(): {1, 8, 0} meets the handshake's three-byte
  // minimum, and the next 32 bytes are taken as the view key.
  sim.script({1, 8, 0});
  sim.script(bytes(32, 0));
  EXPECT_EQ(failure_text([&] { refused.connect(); }), "Key export rejected on device.");
  EXPECT_FALSE(has_view_key(refused));

  // Identity: one number per object, in creation order.
  hw::ledger::device_ledger a, b;
  EXPECT_EQ(b.instance(), a.instance() + 1);
}

TEST(LedgerRegistry, FiledUnderLedger) {
  hw::device& dev = hw::get_device("Ledger");
  EXPECT_EQ(&hw::get_device("Ledger:anything"), &dev);
  EXPECT_EQ(dev.get_type(), hw::device::TYPE_LEDGER);
  EXPECT_EQ(dev.get_name(), "<disconnected:Ledger>");
  EXPECT_NE(dynamic_cast<hw::ledger::device_ledger*>(&dev), nullptr);
}

// The real hidapi with nothing attached.
TEST(LedgerReal, ConnectFindsNoDevice) {
  hw::ledger::device_ledger dev;
  EXPECT_TRUE(dev.init());
  try {
    dev.connect();
    GTEST_SKIP() << "a wallet is attached";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No device found");
  }
}

// The lock belongs to a thread and can be taken again by its holder, so contention has to be tried
// from another thread. The count is 1 after lock(), 2 after the holder's try_lock(), 1 after the
// first unlock() and 0 after the second, and only then does the other thread get in.
TEST_F(LedgerDevice, Locks) {
  dev.lock();
  capture->take();
  std::atomic<int> other{-1};
  std::thread([&] { other = dev.try_lock() ? 1 : 0; }).join();
  EXPECT_EQ(other, 0);
  const auto debug = lines(el::Level::Debug);
  EXPECT_EQ(debug, (std::vector<std::string>{"Ask for LOCKING(try) for device Ledger in thread ",
                                             "Device Ledger not LOCKed(try)"}));
  // The holder gets in again and owes one more unlock.
  EXPECT_TRUE(dev.try_lock());
  dev.unlock();
  std::thread([&] { other = dev.try_lock() ? 1 : 0; }).join();
  EXPECT_EQ(other, 0);
  dev.unlock();
  std::thread([&] {
    other = dev.try_lock() ? 1 : 0;
    // The thread that took the lock has to give it back before it ends; otherwise dev.lock() below
    // would block.
    if (other) dev.unlock();
  }).join();
  EXPECT_EQ(other, 1);
  capture->take();
  dev.lock();
  dev.unlock();
  EXPECT_EQ(lines(el::Level::Debug),
            (std::vector<std::string>{"Ask for LOCKING for device Ledger in thread ", "Device Ledger LOCKed",
                                      "Ask for UNLOCKING for device Ledger in thread ", "Device Ledger UNLOCKed"}));
}

// offset is both input and output: it moves forward by the bytes written or read. Outside a
// transaction that is 32, so 230 ends at 262, the last position allowed, and 231 would end at 263
// and is refused. Inside a transaction it is 64, the secret followed by its MAC: 6 becomes 70, and
// from 230 the secret still fits but the MAC does not.
TEST_F(LedgerDevice, SecretPassing) {
  connect();
  unsigned char secret[32];
  std::memset(secret, 7, sizeof secret);
  // Each step under a guard of its own, so that a failing one lets it go.
  const auto send = [&](const unsigned char* sec, int& offset) {
    return failure_text([&] {
      command_guard guard(dev);
      dev.send_secret(sec, offset);
    });
  };
  const auto receive = [&](int& offset) {
    return failure_text([&] {
      command_guard guard(dev);
      dev.receive_secret(secret, offset);
    });
  };
  int offset = 230;
  EXPECT_EQ(send(secret, offset), "no exception");
  EXPECT_EQ(offset, 262);
  offset = 231;
  EXPECT_EQ(send(secret, offset), "send_secret: out of bounds write (secret)");
  offset = 231;
  EXPECT_EQ(receive(offset), "receive_secret: out of bounds read (secret)");
  offset = 6;
  EXPECT_EQ(send(secret, offset), "no exception");
  EXPECT_EQ(offset, 38);

  // Inside a transaction every secret carries its MAC.
  crypto::secret_key tx_key;
  dev.open_tx(tx_key);
  EXPECT_EQ(secret_mac_count(dev), 3u);
  offset = 6;
  const auto* held = reinterpret_cast<const unsigned char*>(&tesso::unwrap(tx_key));
  EXPECT_EQ(send(held, offset), "no exception");
  EXPECT_EQ(offset, 70);
  offset = 230;
  EXPECT_EQ(send(held, offset), "send_secret: out of bounds write (mac)");
  offset = 230;
  EXPECT_EQ(receive(offset), "receive_secret: out of bounds read (mac)");
  offset = 0;
  EXPECT_EQ(receive(offset), "no exception");
  EXPECT_EQ(offset, 64);
  // A secret the device never handed out.
  unsigned char unknown[32];
  std::memset(unknown, 0x42, sizeof unknown);
  offset = 6;
  capture->take();
  EXPECT_EQ(send(unknown, offset), "Protocol error: try to send untrusted secret");
  EXPECT_TRUE(lines(el::Level::Error).empty());
  dev.close_tx();
}

TEST(LedgerMaps, MacAndOutputKeyMaps) {
  hw::ledger::HMACmap macs;
  unsigned char sec[32], mac1[32], mac2[32], out[32];
  std::memset(sec, 1, 32);
  std::memset(mac1, 2, 32);
  std::memset(mac2, 3, 32);
  EXPECT_EQ(failure_text([&] { macs.find_mac(sec, out); }), "Protocol error: try to send untrusted secret");
  macs.add_mac(sec, mac1);
  macs.add_mac(sec, mac2);
  macs.find_mac(sec, out);
  EXPECT_EQ(std::memcmp(out, mac1, 32), 0);  // the first record wins

  auto key = [](unsigned char b) {
    rct::key k;
    std::memset(k.bytes, b, 32);
    return k;
  };
  hw::ledger::Keymap map;
  map.add(hw::ledger::ABPkeys(key(1), key(2), true, false, true, 4, key(9), key(10)));
  // Shares output key 9 with the record above but has another amount key and index, so the checks
  // below show that find() returns the first record added.
  map.add(hw::ledger::ABPkeys(key(3), key(4), false, true, false, 5, key(9), key(11)));
  hw::ledger::ABPkeys found(key(0), key(0), false, false, false, 0, key(0), key(0));
  EXPECT_FALSE(map.find(key(8), found));
  EXPECT_TRUE(found.dest_view_key == key(0));  // untouched
  ASSERT_TRUE(map.find(key(9), found));
  EXPECT_TRUE(found.dest_view_key == key(1));
  EXPECT_TRUE(found.amount_key == key(10));
  EXPECT_EQ(found.output_index, 4u);
  EXPECT_TRUE(found.needs_additional_key);

  // The amount key comes before the output key in the call, after it in the record.
  hw::ledger::device_ledger dev;
  crypto::public_key A, B, P;
  std::memset(&A, 5, 32);
  std::memset(&B, 6, 32);
  std::memset(&P, 7, 32);
  {
    command_guard guard(dev);
    EXPECT_TRUE(dev.add_output_key_mapping(A, B, false, true, false, 3, key(8), P));
  }
  const auto records = output_key_records(dev);
  ASSERT_EQ(records.size(), 1u);
  const auto& rec = records[0];
  EXPECT_TRUE(rec.amount_key == key(8));
  EXPECT_TRUE(rec.output_key == key(7));
  EXPECT_TRUE(rec.is_change_address);
  EXPECT_EQ(rec.output_index, 3u);

  crypto::key_derivation d1, d2;
  std::memset(&d1, 1, 32);
  std::memset(&d2, 1, 32);
  // Written with its namespace so that this operator is tested and not one found through the
  // crypto types. Afterwards d1 and d2 differ in byte 31 only, which shows that the comparison
  // reaches the last byte.
  EXPECT_TRUE(hw::ledger::operator==(d1, d2));
  d2.data[31] = 2;
  EXPECT_FALSE(hw::ledger::operator==(d1, d2));
}

// Whatever the level, the exported view key never reaches the log.
TEST_F(LedgerDevice, ViewKeyNeverLogged) {
  hw::ledger::set_apdu_verbose(true);
  dev.init();
  dev.connect();
  const std::string key_hex = hex_text(&tesso::unwrap(sim.keys.view_secret_key), 32);
  // Guards against passing on an empty log: at least one answer has to appear in its redacted
  // form.
  bool redacted = false;
  for (const auto& r : capture->take()) {
    EXPECT_EQ(r.message.find(key_hex), std::string::npos) << r.message;
    redacted = redacted || r.message == "RESP : 9000 <redacted>";
  }
  EXPECT_TRUE(redacted);

  // Without the switch, no command or answer is logged at all.
  hw::ledger::set_apdu_verbose(false);
  dev.connect();
  for (const auto& r : capture->take()) {
    // rfind with position 0 can match only at the start of the message, so a result of 0 means
    // that it begins with this prefix. The records come from the second connect() alone, as the
    // take() above emptied the capture.
    EXPECT_NE(r.message.rfind("CMD  : ", 0), 0u);
    EXPECT_NE(r.message.rfind("RESP : ", 0), 0u);
  }
}
