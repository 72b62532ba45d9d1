// The hardware device's command layer (buffers, exchange, status words,
// handshake, connection, locks, secret passing) and its key operations.

#include "device/ledger/device_ledger.hpp"

#include <boost/thread/locks.hpp>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "chain_types/subaddress_index.h"
#include "common/version.h"
#include "crypto/crypto-ops.h"
#include "crypto/slow-hash.h"
#include "cryptonote_basic/account.h"
#include "device/device_registry.hpp"
#include "device/ledger/device_ledger_detail.hpp"
#include "device/log.hpp"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "device.ledger"

namespace hw {
namespace ledger {

namespace {

// Read by logCMD and logRESP, which return before formatting anything while it is false.
bool apdu_verbose = false;
// The number the next constructed device takes as its instance_id, which tells several objects
// apart in the log.
unsigned int device_id = 0;

// Used here for the text of the error on SW_CLIENT_NOT_SUPPORTED, which names 1.8.0; the check
// itself is the device's, as no version is compared on this side.
constexpr unsigned int MINIMAL_APP_MAJOR = 1, MINIMAL_APP_MINOR = 8, MINIMAL_APP_MICRO = 0;

struct status_name {
  unsigned int sw;
  const char* name;
};
// Sorted by status word.
constexpr status_name status_codes[] = {{0x6700, "SW_WRONG_LENGTH"},
                                        {0x6910, "SW_SECURITY_PIN_LOCKED"},
                                        {0x6911, "SW_SECURITY_LOAD_KEY"},
                                        {0x6912, "SW_SECURITY_COMMITMENT_CONTROL"},
                                        {0x6913, "SW_SECURITY_AMOUNT_CHAIN_CONTROL"},
                                        {0x6914, "SW_SECURITY_COMMITMENT_CHAIN_CONTROL"},
                                        {0x6915, "SW_SECURITY_OUTKEYS_CHAIN_CONTROL"},
                                        {0x6916, "SW_SECURITY_MAXOUTPUT_REACHED"},
                                        {0x6917, "SW_SECURITY_HMAC"},
                                        {0x6918, "SW_SECURITY_RANGE_VALUE"},
                                        {0x6919, "SW_SECURITY_INTERNAL"},
                                        {0x691a, "SW_SECURITY_MAX_SIGNATURE_REACHED"},
                                        {0x691b, "SW_SECURITY_PREFIX_HASH"},
                                        {0x6980, "SW_COMMAND_NOT_ALLOWED"},
                                        {0x6981, "SW_SUBCOMMAND_NOT_ALLOWED"},
                                        {0x6982, "SW_DENY"},
                                        {0x6983, "SW_KEY_NOT_SET"},
                                        {0x6984, "SW_WRONG_DATA"},
                                        {0x6985, "SW_WRONG_DATA_RANGE"},
                                        {0x6986, "SW_IO_FULL"},
                                        {0x69ee, "SW_SECURITY_LOCKED"},
                                        {0x6a30, "SW_CLIENT_NOT_SUPPORTED"},
                                        {0x6b00, "SW_WRONG_P1P2"},
                                        {0x6d00, "SW_INS_NOT_SUPPORTED"},
                                        {0x6e00, "SW_PROTOCOL_NOT_SUPPORTED"},
                                        {0x6f00, "SW_UNKNOWN"},
                                        {0x9000, "SW_OK"}};

// Lower-case hex without prefix or padding: 0x6982 gives "6982" and 5 gives "5". Callers add the
// "0x".
std::string hex_of(unsigned int v) {
  std::ostringstream out;
  out << std::hex << v;
  return out.str();
}

}  // namespace

void set_apdu_verbose(bool verbose) { apdu_verbose = verbose; }

// A binary search, so it depends on status_codes staying in ascending order; a row inserted out of
// place can hide others. lower_bound gives the first row not below sw, hence the equality test:
// 0x6a00 lands on the 0x6a30 row and yields "UNKNOWN", as does 0x9001, which runs past the last
// row.
std::string Status::to_string(unsigned int sw) {
  const auto* end = std::end(status_codes);
  const auto* it = std::lower_bound(std::begin(status_codes), end, sw,
                                    [](const status_name& s, unsigned int v) { return s.sw < v; });
  return it != end && it->sw == sw ? it->name : "UNKNOWN";
}

// Each record holds vendor id, product id, interface number and usage page; the rows differ only
// in product id. connect() gives the HID transport the whole list, but hands another transport a
// pointer to the first record.
const std::vector<hw::io::hid_conn_params> known_devices = {{0x2c97, 0x0001, 0, 0xffa0}, {0x2c97, 0x0004, 0, 0xffa0},
                                                            {0x2c97, 0x0005, 0, 0xffa0}, {0x2c97, 0x0006, 0, 0xffa0},
                                                            {0x2c97, 0x0007, 0, 0xffa0}, {0x2c97, 0x0008, 0, 0xffa0}};

// ---- secret-MAC and output key maps -------------------------------------

SecHMAC::SecHMAC(const unsigned char s[32], const unsigned char m[32]) {
  // Both values are copied because add_mac may be given a pointer into recv_buffer, as
  // receive_secret does, and the next command clears that buffer.
  std::memcpy(secret_value, s, 32);
  std::memcpy(secret_mac, m, 32);
}

// Scans from the front, so if a secret was added twice the earlier MAC is used. A secret without a
// record throws and leaves hmac unwritten; send_secret relies on this to stop a command before it
// is sent.
void HMACmap::find_mac(const unsigned char sec[32], unsigned char hmac[32]) {
  hw::log_hexbuffer("find_mac: lookup for ", reinterpret_cast<const char*>(sec), 32);
  for (const auto& record : hmacs) {
    hw::log_hexbuffer("find_mac:   - try ", reinterpret_cast<const char*>(record.secret_value), 32);
    if (std::memcmp(record.secret_value, sec, 32) == 0) {
      std::memcpy(hmac, record.secret_mac, 32);
      hw::log_hexbuffer("find_mac:   - found ", reinterpret_cast<const char*>(hmac), 32);
      return;
    }
  }
  throw std::runtime_error("Protocol error: try to send untrusted secret");
}

// Appends without looking for an existing record, so the list grows with every secret received in
// a transaction until clear() is called.
void HMACmap::add_mac(const unsigned char sec[32], const unsigned char hmac[32]) {
  hw::log_hexbuffer("add_mac: sec  ", reinterpret_cast<const char*>(sec), 32);
  hw::log_hexbuffer("add_mac: hmac ", reinterpret_cast<const char*>(hmac), 32);
  hmacs.emplace_back(sec, hmac);
}

void HMACmap::clear() { hmacs.clear(); }

ABPkeys::ABPkeys(const rct::key& A, const rct::key& B, bool is_subaddr, bool is_change, bool need_additional,
                 std::uint64_t index, const rct::key& P, const rct::key& AK)
    : dest_view_key(A),
      dest_spend_key(B),
      is_subaddress(is_subaddr),
      is_change_address(is_change),
      needs_additional_key(need_additional),
      output_index(index),
      output_key(P),
      amount_key(AK) {}

// Copies the first record with this output key into keys; on a miss keys is left as it was.
// crypto_verify_32 returns 0 for equal inputs, so == 0 is the match. The address test skips the
// copy when the caller passed the stored record itself.
bool Keymap::find(const rct::key& output_key, ABPkeys& keys) const {
  for (const auto& record : ABP) {
    if (crypto_verify_32(record.output_key.bytes, output_key.bytes) == 0) {
      if (&record != &keys) keys = record;
      return true;
    }
  }
  return false;
}

void Keymap::add(const ABPkeys& keys) { ABP.push_back(keys); }
void Keymap::clear() { ABP.clear(); }

// Compares all 32 bytes without stopping at the first difference. conceal_derivation calls it by
// its qualified name, so that this overload is the one used there.
bool operator==(const crypto::key_derivation& d0, const crypto::key_derivation& d1) {
  return crypto_verify_32(reinterpret_cast<const unsigned char*>(&d0), reinterpret_cast<const unsigned char*>(&d1)) ==
         0;
}

// ---- object and command layer --------------------------------------------

device_ledger::device_ledger() : hid_transport(0x0101, 0x05, 64, 2000) {
  // The null key is only a filler: view_key_cached decides whether the cached key may be used, and
  // get_secret_keys sets both.
  cached_view_key = crypto::null_skey;
  instance_id = device_id++;
  view_key_cached = false;
  // Not looked up here, because register_all constructs this object while the registry is still
  // being built; calling hw::get_device now would re-enter the initialization of the registry's
  // static pointer. init() or software() fills it in later.
  software_device = nullptr;
  reset_buffer();
  mode = MODE_IDLE;
  in_transaction = false;
  MDEBUG("Device " << instance_id << " Created");
}

device_ledger::~device_ledger() {
  io->disconnect();
  io->release();
  MDEBUG("Device " << instance_id << " Destroyed");
}

bool device_ledger::set_name(const std::string& n) {
  name = n;
  return true;
}

// The text depends on the connection: "Ledger" while connected, "<disconnected:Ledger>" otherwise.
// It is therefore no stable key for a registry lookup.
std::string device_ledger::get_name() const { return connected() ? name : "<disconnected:" + name + ">"; }

bool device_ledger::connected() const { return io->connected(); }

// A repeated call starts afresh, since release() drops an open connection before the transport is
// initialized again. The "default" lookup comes first: if it throws, the transport has not been
// touched.
bool device_ledger::init() {
  software_device = &hw::get_device("default");
  release();
  io->init();
  MDEBUG("Device " << instance_id << " HIDUSB inited");
  return true;
}

bool device_ledger::release() {
  disconnect();
  io->release();
  return true;
}

// Drops any open connection, opens the transport, performs the reset handshake and then has the
// view key exported, which may wait for the user. The order matters, as both later steps are
// commands over the open transport. Failures in the handshake and the export do not come back as
// false; the only value returned is true.
bool device_ledger::connect() {
  disconnect();
  if (io == &hid_transport)
    hid_transport.connect(known_devices);
  else
    io->connect(const_cast<hw::io::hid_conn_params*>(known_devices.data()));
  {
    // The guard covers the handshake alone and ends with this block, before get_secret_keys takes
    // one of its own.
    command_guard guard(*this);
    reset();
  }
  // Placeholders only: the real view key stays inside this object.
  crypto::secret_key vkey;
  crypto::secret_key skey;
  // Called for its side effect of filling cached_view_key; the values it writes to the two
  // arguments are dropped.
  get_secret_keys(vkey, skey);
  return true;
}

bool device_ledger::disconnect() {
  io->disconnect();
  return true;
}

// Takes device_lock, which a caller can hold across several commands. It is separate from
// command_lock, under which the view key cache is read. The messages before and after the call
// show whether a thread is still waiting or has got the lock.
void device_ledger::lock() NO_THREAD_SAFETY_ANALYSIS {
  MDEBUG("Ask for LOCKING for device " << name << " in thread ");
  device_lock.lock();
  MDEBUG("Device " << name << " LOCKed");
}

bool device_ledger::try_lock() NO_THREAD_SAFETY_ANALYSIS {
  MDEBUG("Ask for LOCKING(try) for device " << name << " in thread ");
  if (device_lock.try_lock()) {
    MDEBUG("Device " << name << " LOCKed(try)");
    return true;
  }
  MDEBUG("Device " << name << " not LOCKed(try)");
  return false;
}

void device_ledger::unlock() NO_THREAD_SAFETY_ANALYSIS {
  // An exception from the logging must not skip the unlock below, or the device would stay held.
  try {
    MDEBUG("Ask for UNLOCKING for device " << name << " in thread ");
  } catch (...) {
  }
  device_lock.unlock();
  MDEBUG("Device " << name << " UNLOCKed");
}

// The whole buffers are zeroed, not just the lengths, because some commands step over a field they
// do not fill, such as an absent payment id, and count on zeros going out there. It also removes
// what the previous command and answer left behind.
void device_ledger::reset_buffer() {
  send_length = 0;
  std::memset(send_buffer, 0, sizeof send_buffer);
  recv_length = 0;
  std::memset(recv_buffer, 0, sizeof recv_buffer);
}

// Starts a command: a fixed first byte, ins, p1, p2 and a data length that is 0 for now. Returns
// 5, the offset of the first data byte. Since it clears both buffers, anything still needed from
// the last answer must be copied out before.
int device_ledger::set_command_header(unsigned char ins, unsigned char p1, unsigned char p2) {
  reset_buffer();
  send_buffer[0] = 0x04;
  send_buffer[1] = ins;
  send_buffer[2] = p1;
  send_buffer[3] = p2;
  send_buffer[4] = 0x00;
  return 5;
}

// Adds an options byte of zero and counts it in the length byte, so the result is already a
// complete command of 6 bytes, which is what send_simple sends. A command that appends more data
// needs byte 4 updated before it goes out, as reset() does.
int device_ledger::set_command_header_noopt(unsigned char ins, unsigned char p1, unsigned char p2) {
  const int offset = set_command_header(ins, p1, p2);
  send_buffer[offset] = 0x00;  // options
  send_buffer[4] = 0x01;
  return offset + 1;
}

// Sends a command without further data. The view key export is the one case here that waits for
// the user, and a refusal, reported as 1, becomes an error; the other commands go through
// exchange(), which checks the status itself. The answer is left in recv_buffer for the caller.
void device_ledger::send_simple(unsigned char ins, unsigned char p1) {
  send_length = static_cast<unsigned int>(set_command_header_noopt(ins, p1));
  if (ins == INS_GET_KEY && p1 == P1_GET_KEY_VIEW) {
    if (exchange_wait_on_input() == 1) detail::fail("Key export rejected on device.");
  } else {
    exchange();
  }
}

// Needs a send_length of at least 5: the header is printed separately and send_length - 5 is
// unsigned, so a smaller value would wrap to a huge count.
void device_ledger::logCMD() {
  if (!apdu_verbose) return;
  char strbuffer[1024];
  std::snprintf(strbuffer, sizeof strbuffer, "%.02x %.02x %.02x %.02x %.02x ", send_buffer[0], send_buffer[1],
                send_buffer[2], send_buffer[3], send_buffer[4]);
  const std::size_t len = std::strlen(strbuffer);
  hw::buffer_to_str(strbuffer + len, sizeof strbuffer - len, reinterpret_cast<const char*>(send_buffer + 5),
                    send_length - 5);
  MDEBUG("CMD  : " << strbuffer);
}

// Tells which command is being answered from send_buffer, so it has to run before the next header
// is written. recv_length must already exclude the status word, which is printed in front on its
// own.
void device_ledger::logRESP() {
  if (!apdu_verbose) return;
  char strbuffer[1024];
  std::snprintf(strbuffer, sizeof strbuffer, "%.04x ", status_word);
  const std::size_t len = std::strlen(strbuffer);
  // The view-key export and the wallet-key material come back in clear.
  const bool secret_answer =
      (send_buffer[1] == INS_GET_KEY && send_buffer[2] == P1_GET_KEY_VIEW) || send_buffer[1] == INS_GET_CHACHA8_PREKEY;
  if (secret_answer)
    std::snprintf(strbuffer + len, sizeof strbuffer - len, "<redacted>");
  else
    hw::buffer_to_str(strbuffer + len, sizeof strbuffer - len, reinterpret_cast<const char*>(recv_buffer), recv_length);
  MDEBUG("RESP : " << strbuffer);
}

namespace {
// For sw 0x6982, ok 0x9000 and mask 0xffff the text is "Wrong Device Status: 0x6982 (SW_DENY),
// EXPECTED 0x9000 (SW_OK), MASK 0xffff".
std::string status_text(unsigned int sw, unsigned int ok, unsigned int mask) {
  return "Wrong Device Status: 0x" + hex_of(sw) + " (" + Status::to_string(sw) + "), EXPECTED 0x" + hex_of(ok) + " (" +
         Status::to_string(ok) + "), MASK 0x" + hex_of(mask);
}
}  // namespace

// Sends the first send_length bytes of send_buffer and splits the answer: the last two bytes are
// the status word, high byte first, and the rest is data. An answer of 34 bytes ending in 90 00
// leaves recv_length 32 and status_word 0x9000. It returns only if the masked status equals ok, so
// callers read recv_buffer without checking the result.
unsigned int device_ledger::exchange(unsigned int ok, unsigned int mask) {
  logCMD();
  const int n = io->exchange(send_buffer, send_length, recv_buffer, BUFFER_RECV_SIZE, false);
  recv_length = static_cast<unsigned int>(n);
  // Has to come before the status word is read, because n - 2 would be a negative index for a
  // shorter answer or an error code below zero.
  if (n < 2) detail::fail("Communication error, less than tow bytes received");
  recv_length = static_cast<unsigned int>(n - 2);
  status_word = (recv_buffer[n - 2] << 8) | recv_buffer[n - 1];
  logRESP();
  MDEBUG("Device " << instance_id << " exchange: sw: " << status_word << " expected: " << ok);
  // This word and SW_PROTOCOL_NOT_SUPPORTED are tested ahead of the mask, so they fail even with a
  // mask that would let them through, and with advice for the user in place of the bare status.
  if (status_word == SW_CLIENT_NOT_SUPPORTED)
    detail::fail(
        "Tarvik Ledger App doesn't support current tarvik version. Try to update the Tarvik Ledger App, at "
        "least " +
        std::to_string(MINIMAL_APP_MAJOR) + "." + std::to_string(MINIMAL_APP_MINOR) + "." +
        std::to_string(MINIMAL_APP_MICRO) + " is required.");
  if (status_word == SW_PROTOCOL_NOT_SUPPORTED)
    detail::fail("Make sure no other program is communicating with the Ledger.");
  if ((status_word & mask) != ok) detail::fail(status_text(status_word, ok, mask));
  return status_word;
}

// Splits the answer as exchange() does, but tells the transport that the user has to act and
// treats a refusal as a result, not an error: 1 means denied on the device, 0 accepted. Callers
// must test the value, since a denied command carries no usable data.
unsigned int device_ledger::exchange_wait_on_input(unsigned int ok, unsigned int mask) {
  logCMD();
  const int n = io->exchange(send_buffer, send_length, recv_buffer, BUFFER_RECV_SIZE, true);
  recv_length = static_cast<unsigned int>(n);
  if (n < 2) detail::fail("Communication error, less than two bytes received");
  recv_length = static_cast<unsigned int>(n - 2);
  status_word = (recv_buffer[n - 2] << 8) | recv_buffer[n - 1];
  unsigned int deny = 0;
  // Tested before the mask, otherwise a denial would end in the general status error and never
  // reach the caller as 1.
  if (status_word == SW_DENY) {
    deny = 1;
  } else if ((status_word & mask) != ok) {
    detail::fail(status_text(status_word, ok, mask));
  }
  logRESP();
  return deny;
}

// The handshake sends the host's version text after the options byte, without its terminating
// zero. For a text of 7 characters offset goes from 6 to 13, the length byte becomes 8 (options
// byte plus text) and 13 bytes are sent. An accepted answer must still hold at least three data
// bytes.
bool device_ledger::reset() {
  int offset = set_command_header_noopt(INS_RESET);
  const std::size_t len = std::strlen(tools::TARVIK_VERSION);
  // The 6 stands for the five header bytes and the options byte, equal to offset at this point.
  // The test precedes the copy so that the text cannot run past the buffer.
  if (6 + len > BUFFER_SEND_SIZE) detail::fail("TARVIK_VERSION is too long");
  std::memcpy(send_buffer + offset, tools::TARVIK_VERSION, len);
  offset += static_cast<int>(len);
  send_buffer[4] = static_cast<unsigned char>(len + 1);
  send_length = static_cast<unsigned int>(offset);
  exchange();
  if (recv_length < 3)
    detail::fail("Communication error, less than three bytes received. Check your application version.");
  return true;
}

// Appends the secret and, inside a transaction, its MAC right after it. From offset 6 the next
// field therefore starts at 38 outside a transaction and at 70 inside one, so callers must go on
// with the updated offset and never assume a fixed position. Room is checked separately before
// each of the two writes.
void device_ledger::send_secret(const unsigned char sec[32], int& offset) {
  MDEBUG("send_secret: " << in_transaction);
  if (offset > static_cast<int>(BUFFER_SEND_SIZE) - 32) detail::fail("send_secret: out of bounds write (secret)");
  std::memcpy(send_buffer + offset, sec, 32);
  offset += 32;
  if (!in_transaction) return;
  if (offset > static_cast<int>(BUFFER_SEND_SIZE) - 32) detail::fail("send_secret: out of bounds write (mac)");
  // Throws if the secret has no recorded MAC; the command is then abandoned half built, before any
  // exchange.
  secret_mac_map.find_mac(sec, send_buffer + offset);
  offset += 32;
}

// The counterpart of send_secret: copies a secret out of recv_buffer and, inside a transaction,
// records the MAC that follows it, so that a later send_secret of the same value finds it. offset
// counts in the answer, not in the command, and moves on by 32 or 64.
void device_ledger::receive_secret(unsigned char sec[32], int& offset) {
  MDEBUG("receive_secret: " << in_transaction);
  if (offset > static_cast<int>(BUFFER_RECV_SIZE) - 32) detail::fail("receive_secret: out of bounds read (secret)");
  std::memcpy(sec, recv_buffer + offset, 32);
  offset += 32;
  if (!in_transaction) return;
  if (offset > static_cast<int>(BUFFER_RECV_SIZE) - 32) detail::fail("receive_secret: out of bounds read (mac)");
  secret_mac_map.add_mac(sec, recv_buffer + offset);
  offset += 32;
}

bool device_ledger::add_output_key_mapping(const crypto::public_key& Aout, const crypto::public_key& Bout,
                                           bool is_subaddress, bool is_change, bool need_additional,
                                           std::uint64_t real_output_index, const rct::key& amount_key,
                                           const crypto::public_key& out_eph_public_key) {
  // Works on the host only, with no command sent. The record is found again by out_eph_public_key,
  // the value Keymap::find compares. Aout becomes the destination view key and Bout the spend key;
  // both have the same type, so the compiler would not notice a swap.
  output_key_map.add(ABPkeys(detail::rk(Aout), detail::rk(Bout), is_subaddress, is_change, need_additional,
                             real_output_index, detail::rk(out_eph_public_key), amount_key));
  return true;
}

// ---- key operations --------------------------------------------------------

using detail::raw;

// Only the two build modes are announced to the device; idle and parse just change the host's
// state. Parse mode is what opens the host-side paths in generate_key_derivation, derive_view_tag
// and derive_subaddress_public_key.
bool device_ledger::set_mode(device_mode m) {
  command_guard guard(*this);
  switch (m) {
    case MODE_BUILD_REAL:
    case MODE_BUILD_DUMMY: {
      int offset = set_command_header_noopt(INS_SET_SIGNATURE_MODE, 0x01);
      send_buffer[offset++] = static_cast<unsigned char>(m);
      LEDGER_FINISH();
      exchange();
      // Set after the exchange, so a switch the device rejects leaves the previous mode in force.
      mode = m;
      break;
    }
    case MODE_IDLE:
    case MODE_PARSE:
      mode = m;
      break;
    default:
      detail::fail(" device_ledger::set_mode(unsigned int mode): invalid mode: " +
                   std::to_string(static_cast<unsigned int>(m)));
  }
  MDEBUG("Switch to mode: " << mode);
  return true;
}

bool device_ledger::get_public_address(cryptonote::account_public_address& pubkey) {
  command_guard guard(*this);
  send_simple(INS_GET_KEY, 0x01);
  // The answer holds the view key in bytes 0 to 31 and the spend key in bytes 32 to 63.
  std::memcpy(raw(pubkey.view_public_key), recv_buffer, 32);
  std::memcpy(raw(pubkey.spend_public_key), recv_buffer + 32, 32);
  return true;
}

// The caller receives placeholders only: the null key as view key and 32 bytes of 0xff as spend
// key. The exported view key goes into the cache, from where copy_view_key hands it to the
// host-side computations.
bool device_ledger::get_secret_keys(crypto::secret_key& vkey, crypto::secret_key& skey) {
  command_guard guard(*this);
  vkey = crypto::null_skey;
  std::memset(raw(skey), 0xff, 32);
  send_simple(INS_GET_KEY, P1_GET_KEY_VIEW);
  crypto::secret_key exported;
  std::memcpy(raw(exported), recv_buffer, 32);
  // The answer held the key in clear.
  memwipe(recv_buffer, 32);
  // A null key in an answer with a good status also counts as a refusal. The test comes before the
  // cache is written, so a refused export does not replace what was cached.
  if (crypto_verify_32(raw(exported), raw(crypto::null_skey)) == 0) detail::fail("Key export rejected on device.");
  cached_view_key = exported;
  view_key_cached = true;
  return true;
}

// Derives the key from 200 bytes supplied by the device; the keys argument plays no part in it.
bool device_ledger::generate_chacha_key(const cryptonote::account_keys& keys, crypto::chacha_key& key,
                                        std::uint64_t kdf_rounds) {
  command_guard guard(*this);
  send_simple(INS_GET_CHACHA8_PREKEY);
  detail::secret_bytes<200> prekey;
  std::memcpy(prekey.data(), recv_buffer, 200);
  // The material is wiped as soon as it is copied, since reset_buffer would clear it only when the
  // next command starts.
  memwipe(recv_buffer, 200);
  detail::secret_bytes<32> hash;
  cn_slow_hash(prekey.data(), 200, reinterpret_cast<char*>(hash.data()), 0, 1, 0);
  // The call above is the first round, so the count starts at 1: kdf_rounds of 0 or 1 gives one
  // hash in total, 3 gives three. Later rounds hash the 32-byte result in place and pass 0 where
  // the first passes 1 as the fifth argument, so the two calls cannot be merged.
  for (std::uint64_t n = 1; n < kdf_rounds; ++n)
    cn_slow_hash(hash.data(), 32, reinterpret_cast<char*>(hash.data()), 0, 0, 0);
  std::memcpy(tesso::unwrap(key).data(), hash.data(), 32);
  return true;
}

void device_ledger::display_address(const cryptonote::subaddress_index& index,
                                    const boost::optional<crypto::hash8>& payment_id) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_DISPLAY_ADDRESS, payment_id ? 0x01 : 0x00);
  offset = detail::put_index(send_buffer, offset, index);
  if (payment_id) std::memcpy(send_buffer + offset, payment_id->data, 8);
  // The payment id field takes its 8 bytes even when there is none; they are then still zero from
  // reset_buffer, and the p1 of 0 tells the two forms apart.
  offset += 8;
  LEDGER_FINISH();
  if (exchange_wait_on_input() == 1) detail::fail("Timeout/Error on display address.");
}

bool device_ledger::verify_keys(const crypto::secret_key& secret_key, const crypto::public_key& public_key) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_VERIFY_KEY);
  send_secret(raw(secret_key), offset);
  LEDGER_PUT(public_key);
  LEDGER_FINISH();
  exchange();
  // The verdict is a 32-bit number with the high byte first: 00 00 00 01 means the keys match. Any
  // other value returns false, so a mismatch is a normal result, while a bad status is an error.
  const std::uint32_t verdict = (static_cast<std::uint32_t>(recv_buffer[0]) << 24) | (recv_buffer[1] << 16) |
                                (recv_buffer[2] << 8) | recv_buffer[3];
  return verdict == 1;
}

bool device_ledger::secret_key_to_public_key(const crypto::secret_key& sec, crypto::public_key& pub) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_SECRET_KEY_TO_PUBLIC_KEY);
  send_secret(raw(sec), offset);
  LEDGER_FINISH();
  exchange();
  std::memcpy(raw(pub), recv_buffer, 32);
  return true;
}

bool device_ledger::generate_key_derivation(const crypto::public_key& pub, const crypto::secret_key& sec,
                                            crypto::key_derivation& derivation) {
  crypto::secret_key view_key;
  // With the view key cached, parse mode computes on the host and ignores sec, which may be just
  // the placeholder from get_secret_keys. copy_view_key holds the command lock only for the copy,
  // so the curve arithmetic runs outside it.
  if (mode == MODE_PARSE && copy_view_key(view_key)) {
    MDEBUG("generate_key_derivation  : PARSE mode with known viewkey");
    return crypto::crypto_ops::generate_key_derivation(pub, view_key, derivation);
  }
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_GEN_KEY_DERIVATION);
  LEDGER_PUT(pub);
  send_secret(raw(sec), offset);
  LEDGER_FINISH();
  exchange();
  offset = 0;
  // Inside a transaction the derivation arrives with a MAC, which is recorded here so that the
  // derivation can be passed to later commands.
  receive_secret(raw(derivation), offset);
  return true;
}

// Finds the transaction public key that a derivation came from, by comparing it with the main
// derivation and then with the additional ones, and derives it again from that key, overwriting
// derivation in place. The two additional lists must correspond by index; entries beyond the
// shorter one are not considered.
bool device_ledger::conceal_derivation(crypto::key_derivation& derivation, const crypto::public_key& tx_pub_key,
                                       const std::vector<crypto::public_key>& additional_tx_pub_keys,
                                       const crypto::key_derivation& main_derivation,
                                       const std::vector<crypto::key_derivation>& additional_derivations) {
  const crypto::public_key* pub = nullptr;
  if (ledger::operator==(derivation, main_derivation)) {
    pub = &tx_pub_key;
    MDEBUG("conceal derivation with main tx pub key");
  } else {
    for (std::size_t n = 0; n < additional_derivations.size() && n < additional_tx_pub_keys.size(); ++n) {
      if (ledger::operator==(derivation, additional_derivations[n])) {
        pub = &additional_tx_pub_keys[n];
        MDEBUG("conceal derivation with additional tx pub key");
        break;
      }
    }
  }
  if (!pub) detail::fail("Mismatched derivation on scan info");
  // null_skey is the same placeholder that get_secret_keys gives out as the view key, so no real
  // secret is supplied by the host here.
  return generate_key_derivation(*pub, crypto::null_skey, derivation);
}

bool device_ledger::derivation_to_scalar(const crypto::key_derivation& derivation, std::size_t output_index,
                                         crypto::ec_scalar& res) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_DERIVATION_TO_SCALAR);
  send_secret(raw(derivation), offset);
  offset = detail::put_output_index(send_buffer, offset, output_index);
  LEDGER_FINISH();
  exchange();
  // offset is reused: up to the exchange it counted bytes in send_buffer, from here it counts in
  // recv_buffer and must start again at 0.
  offset = 0;
  receive_secret(raw(res), offset);
  return true;
}

bool device_ledger::derive_public_key(const crypto::key_derivation& derivation, std::size_t output_index,
                                      const crypto::public_key& pub, crypto::public_key& derived_pub) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_DERIVE_PUBLIC_KEY);
  send_secret(raw(derivation), offset);
  offset = detail::put_output_index(send_buffer, offset, output_index);
  LEDGER_PUT(pub);
  LEDGER_FINISH();
  exchange();
  // A public key comes back without a MAC even inside a transaction, so it is copied directly and
  // not through receive_secret.
  std::memcpy(raw(derived_pub), recv_buffer, 32);
  return true;
}

// Inside a transaction both the derivation and sec need a recorded MAC, and the derived secret
// gets one of its own. That is what allows results to be chained from one command into the next.
bool device_ledger::derive_secret_key(const crypto::key_derivation& derivation, std::size_t output_index,
                                      const crypto::secret_key& sec, crypto::secret_key& derived_sec) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_DERIVE_SECRET_KEY);
  send_secret(raw(derivation), offset);
  offset = detail::put_output_index(send_buffer, offset, output_index);
  send_secret(raw(sec), offset);
  LEDGER_FINISH();
  exchange();
  offset = 0;
  receive_secret(raw(derived_sec), offset);
  return true;
}

// The public key goes first and the secret second, so the optional MAC ends the command and shifts
// no other field.
bool device_ledger::generate_key_image(const crypto::public_key& pub, const crypto::secret_key& sec,
                                       crypto::key_image& image) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_GEN_KEY_IMAGE);
  LEDGER_PUT(pub);
  send_secret(raw(sec), offset);
  LEDGER_FINISH();
  exchange();
  std::memcpy(raw(image), recv_buffer, 32);
  return true;
}

bool device_ledger::derive_view_tag(const crypto::key_derivation& derivation, std::size_t output_index,
                                    crypto::view_tag& view_tag) {
  // The same condition as in generate_key_derivation, so a derivation computed on the host is also
  // consumed on the host. The two tests have to change together.
  if (mode == MODE_PARSE && view_key_known()) {
    MDEBUG("derive_view_tag  : PARSE mode with known viewkey");
    crypto::crypto_ops::derive_view_tag(derivation, output_index, view_tag);
    return true;
  }
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_DERIVE_VIEW_TAG);
  send_secret(raw(derivation), offset);
  offset = detail::put_output_index(send_buffer, offset, output_index);
  LEDGER_FINISH();
  exchange();
  // A view tag is a single byte, the first one of the answer.
  std::memcpy(&view_tag, recv_buffer, 1);
  return true;
}

// Both inputs are copied into send_buffer before r is written, so r may be the same object as a or
// b.
bool device_ledger::sc_secret_add(crypto::secret_key& r, const crypto::secret_key& a, const crypto::secret_key& b) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_SECRET_KEY_ADD);
  send_secret(raw(a), offset);
  send_secret(raw(b), offset);
  LEDGER_FINISH();
  exchange();
  offset = 0;
  receive_secret(raw(r), offset);
  return true;
}

crypto::secret_key device_ledger::generate_keys(crypto::public_key& pub, crypto::secret_key& sec,
                                                const crypto::secret_key& recovery_key, bool recover) {
  command_guard guard(*this);
  // Recovery from a given key is refused before anything is sent, so recovery_key has no effect on
  // this device.
  if (recover) throw std::runtime_error("device generate key does not support recover");
  send_simple(INS_GENERATE_KEYPAIR);
  std::memcpy(raw(pub), recv_buffer, 32);
  // The public key fills the first 32 bytes of the answer; the secret, with its MAC inside a
  // transaction, follows it.
  int offset = 32;
  receive_secret(raw(sec), offset);
  return sec;
}

bool device_ledger::scalarmultKey(rct::key& aP, const rct::key& P, const rct::key& a) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_SCALAR_MULT_KEY);
  LEDGER_PUT(P);
  send_secret(a.bytes, offset);
  LEDGER_FINISH();
  exchange();
  std::memcpy(aP.bytes, recv_buffer, 32);
  return true;
}

bool device_ledger::scalarmultBase(rct::key& aG, const rct::key& a) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_SCALAR_MULT_BASE);
  send_secret(a.bytes, offset);
  LEDGER_FINISH();
  exchange();
  std::memcpy(aG.bytes, recv_buffer, 32);
  return true;
}

bool device_ledger::derive_subaddress_public_key(const crypto::public_key& pub,
                                                 const crypto::key_derivation& derivation, std::size_t output_index,
                                                 crypto::public_key& derived_pub) {
  // Under the same condition as derive_view_tag, the derivation is used on the host and no command
  // is sent.
  if (mode == MODE_PARSE && view_key_known()) {
    MDEBUG("derive_subaddress_public_key  : PARSE mode with known viewkey");
    return crypto::crypto_ops::derive_subaddress_public_key(pub, derivation, output_index, derived_pub);
  }
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_DERIVE_SUBADDRESS_PUBLIC_KEY);
  LEDGER_PUT(pub);
  send_secret(raw(derivation), offset);
  offset = detail::put_output_index(send_buffer, offset, output_index);
  LEDGER_FINISH();
  exchange();
  std::memcpy(raw(derived_pub), recv_buffer, 32);
  return true;
}

// The host-side paths take the command lock alone for the cache: they do not
// wait for another thread's hold of the device between commands.
bool device_ledger::view_key_known() {
  tools::lock_guard lock(command_lock);
  return view_key_cached;
}

// Hands out a copy so that the caller can compute with it after the lock is released. Without a
// cached key it returns false and leaves key untouched, and callers then turn to the device.
bool device_ledger::copy_view_key(crypto::secret_key& key) {
  tools::lock_guard lock(command_lock);
  if (!view_key_cached) return false;
  key = cached_view_key;
  return true;
}

// Looks the software device up on first need, for an object that is used before init() has run.
hw::device& device_ledger::software() {
  if (!software_device) software_device = &hw::get_device("default");
  return *software_device;
}

cryptonote::account_public_address device_ledger::get_subaddress(const cryptonote::account_keys& keys,
                                                                 const cryptonote::subaddress_index& index) {
  // The caller's view key may be only a placeholder, so the real one is put into a local copy of
  // the account keys, and the software device computes from that. The caller's keys stay
  // unchanged.
  cryptonote::account_keys with_view_key = keys;
  if (copy_view_key(with_view_key.view_secret_key)) return software().get_subaddress(with_view_key, index);
  command_guard guard(*this);
  // Index 0/0 is the main address, which the account keys already hold, so no command is spent on
  // it.
  if (index.major == 0 && index.minor == 0) return keys.account_address;
  int offset = set_command_header_noopt(INS_GET_SUBADDRESS);
  offset = detail::put_index(send_buffer, offset, index);
  LEDGER_FINISH();
  exchange();
  cryptonote::account_public_address address;
  std::memcpy(raw(address.view_public_key), recv_buffer, 32);
  std::memcpy(raw(address.spend_public_key), recv_buffer + 32, 32);
  return address;
}

crypto::public_key device_ledger::get_subaddress_spend_public_key(const cryptonote::account_keys& keys,
                                                                  const cryptonote::subaddress_index& index) {
  cryptonote::account_keys with_view_key = keys;
  if (copy_view_key(with_view_key.view_secret_key))
    return software().get_subaddress_spend_public_key(with_view_key, index);
  command_guard guard(*this);
  // As in get_subaddress, index 0/0 is answered from the account keys without asking the device.
  if (index.major == 0 && index.minor == 0) return keys.account_address.spend_public_key;
  int offset = set_command_header_noopt(INS_GET_SUBADDRESS_SPEND_PUBLIC_KEY);
  offset = detail::put_index(send_buffer, offset, index);
  LEDGER_FINISH();
  exchange();
  crypto::public_key pub;
  std::memcpy(raw(pub), recv_buffer, 32);
  return pub;
}

// The range is half open: begin 3 and end 6 give the keys for minor 3, 4 and 5, in that order, and
// begin at or above end gives an empty vector. Without a cached view key every index other than
// 0/0 costs a separate device command, so a large range is slow.
std::vector<crypto::public_key> device_ledger::get_subaddress_spend_public_keys(const cryptonote::account_keys& keys,
                                                                                std::uint32_t account,
                                                                                std::uint32_t begin,
                                                                                std::uint32_t end) {
  std::vector<crypto::public_key> pkeys;
  for (std::uint32_t minor = begin; minor < end; ++minor)
    pkeys.push_back(get_subaddress_spend_public_key(keys, cryptonote::subaddress_index{account, minor}));
  return pkeys;
}

crypto::secret_key device_ledger::get_subaddress_secret_key(const crypto::secret_key& sec,
                                                            const cryptonote::subaddress_index& index) {
  command_guard guard(*this);
  int offset = set_command_header_noopt(INS_GET_SUBADDRESS_SECRET_KEY);
  send_secret(raw(sec), offset);
  // Written at the offset send_secret returned, because inside a transaction the MAC pushes the
  // index 32 bytes further back.
  offset = detail::put_index(send_buffer, offset, index);
  LEDGER_FINISH();
  exchange();
  crypto::secret_key sub_sec;
  offset = 0;
  receive_secret(raw(sub_sec), offset);
  return sub_sec;
}

void device_ledger::generate_tx_proof(const crypto::hash& prefix_hash, const crypto::public_key& R,
                                      const crypto::public_key& A, const boost::optional<crypto::public_key>& B,
                                      const crypto::public_key& D, const crypto::secret_key& r,
                                      crypto::signature& sig) {
  command_guard guard(*this);
  // Uses the plain header, which returns offset 5, because the options byte written next carries
  // the flag for B; the other variant would already have put a zero there.
  int offset = set_command_header(INS_GET_TX_PROOF);
  send_buffer[offset++] = B ? 0x01 : 0x00;
  LEDGER_PUT(prefix_hash);
  LEDGER_PUT(R);
  LEDGER_PUT(A);
  if (B) std::memcpy(send_buffer + offset, raw(*B), 32);
  // The field for B is stepped over even when B is absent, which keeps D and r at the same offsets
  // in both forms. The skipped bytes are still zero from reset_buffer.
  offset += 32;
  LEDGER_PUT(D);
  send_secret(raw(r), offset);
  LEDGER_FINISH();
  exchange();
  std::memcpy(&sig, recv_buffer, 64);
}

namespace {
// Does not own the device: the registry's map does, and register_all points this at the one it
// created last.
device_ledger* legder_device = nullptr;
}

void register_all(std::map<std::string, std::unique_ptr<device>>& registry) {
  // A fresh device each time: one destroyed with a failed registry build is never filed again.
  std::unique_ptr<device> dev(new device_ledger());
  // The raw pointer is taken while dev still owns the object, since dev is moved into the map at
  // the end.
  legder_device = static_cast<device_ledger*>(dev.get());
  legder_device->set_name("Ledger");
  registry.emplace("Ledger", std::move(dev));
}

namespace {
// After the software device, which ranks 0.
const bool registered = (install_registrar(&register_all, 1), true);
}  // namespace

}  // namespace ledger
}  // namespace hw

// Named on the link line of every program that links this library, so that
// the object holding the registration above is never left out.
extern "C" void zeld_device_ledger_anchor() {}
