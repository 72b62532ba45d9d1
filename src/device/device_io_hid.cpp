/*
 * Carries commands to a USB HID device and brings the answers back, splitting both into numbered
 * packets. connect enumerates, picks an entry and opens it; exchange then frames the command with
 * wrapCommand, writes it report by report, and reads reports until unwrapReponse finds the answer
 * complete. All hidapi calls go through one replaceable function table shared by the process. The
 * open handle is the state that links the methods: exchange throws without it, and connect closes
 * an earlier one first. Errors are logged and thrown as std::runtime_error.
 */
#include "device/device_io_hid.hpp"

#include <hidapi.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <sstream>
#include <stdexcept>

#include "device/log.hpp"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Set after the includes, so that it replaces whatever category a header has left defined.
#define TARVIK_DEFAULT_LOG_CATEGORY "device.io"

namespace hw {
namespace io {

namespace {

// Shared by the framed command and the answer. Six reports take 384 of the 400 bytes, and a
// seventh does not fit; with 64-byte packets the longest command is therefore 57 + 5*59 = 352
// bytes.
constexpr std::size_t frame_area_size = 400;
constexpr std::size_t report_size = 64;

[[noreturn]] void fail(const std::string& text) {
  MERROR(text);
  throw std::runtime_error(text);
}

const wchar_t* real_error(hid_device* dev) { return ::hid_error(dev); }

// Filled by position, so the order must match the fields of hid_api. Some entries could be swapped
// without a compile error if their types agree.
const hid_api real_table = {::hid_init,      ::hid_enumerate, ::hid_free_enumeration,
                            ::hid_open_path, ::hid_close,     real_error,
                            ::hid_write,     ::hid_read,      ::hid_read_timeout};

// A modifiable copy. Assigning through hidapi() redirects the calls of all device_io_hid objects
// at once, and real_hidapi() supplies the original to put back.
hid_api table_in_use = real_table;

}  // namespace

hid_api& hidapi() { return table_in_use; }
const hid_api& real_hidapi() { return real_table; }

// Turns the last hidapi error into a plain string and copes with a null handle or null text, so it
// can be used while building another error message.
std::string safe_hid_error(hid_device* hwdev) {
  if (!hwdev) return "NULL device";
  const wchar_t* error_wstr = hidapi().error(hwdev);
  if (!error_wstr) return "Unknown error";
  std::mbstate_t state{};
  const wchar_t* src = error_wstr;
  // First pass with no target just counts the bytes, without the terminator. It gives -1 for a
  // character that the current C locale cannot express.
  const std::size_t len = std::wcsrtombs(nullptr, &src, 0, &state);
  if (len == static_cast<std::size_t>(-1)) return "Failed to convert wide char error";
  // One byte more for the terminator that the second pass writes; the resize drops it again. For
  // "Fail" the count is 4, the buffer 5 and the result 4.
  std::string text(len + 1, '\0');
  state = std::mbstate_t{};
  src = error_wstr;
  std::wcsrtombs(&text[0], &src, text.size(), &state);
  text.resize(len);
  return text;
}

device_io_hid::device_io_hid(unsigned short channel, unsigned char tag, unsigned int packet_size_, unsigned int timeout)
    : hid_channel(channel), hid_tag(tag), packet_size(packet_size_), timeout_ms(timeout) {}

// Channel 1, tag 1, packets of 64 bytes and a read timeout of 120000 ms, which is two minutes.
device_io_hid::device_io_hid() : device_io_hid(0x0001, 0x01, 64, 120000) {}

// A trace shows the complete bytes of commands and answers, so it is off unless trace_frames is
// set. A negative length, as from a failed read, is logged as empty.
void device_io_hid::io_hid_log(int read, const unsigned char* buffer, int block_len) {
  if (!trace_frames) return;
  char strbuffer[1024];
  hw::buffer_to_str(strbuffer, sizeof strbuffer, reinterpret_cast<const char*>(buffer),
                    static_cast<std::size_t>(std::max(block_len, 0)));
  MDEBUG("HID " << (read ? '<' : '>') << " : " << strbuffer);
}

void device_io_hid::init() {
  // hid_init reports failure with a negative value. Before a device is opened the handle is null,
  // so the message then ends in "NULL device".
  const int r = hidapi().init();
  if (r < 0) fail("Unable to init hidapi library. Error " + std::to_string(r) + ": " + safe_hid_error(device_handle));
}

// Does not close the device: that is left to disconnect.
void device_io_hid::release() {}

// Returns the first entry that matches the interface number or the usage page; one of them is
// enough. Asked for interface 0 or page 5, it takes an entry with interface 1 and page 5 if that
// comes first. The result points into the list, so it must be used before the list is freed.
hid_device_info* device_io_hid::find_device(hid_device_info* devices_list, boost::optional<int> interface_number,
                                            boost::optional<unsigned short> usage_page) {
  const bool select_any = !interface_number && !usage_page;
  MDEBUG("Looking for " << (select_any ? "any HID Device" : "HID Device with")
                        << (interface_number ? " interface_number " + std::to_string(*interface_number) : "")
                        << (interface_number && usage_page ? " or" : "")
                        << (usage_page ? " usage_page " + std::to_string(*usage_page) : ""));
  hid_device_info* result = nullptr;
  // The loop goes on after a match so that the remaining entries are logged as well.
  for (hid_device_info* entry = devices_list; entry != nullptr; entry = entry->next) {
    if (result == nullptr) {
      if (select_any) {
        result = entry;
      } else if (interface_number && entry->interface_number == *interface_number) {
        result = entry;
      } else if (usage_page && entry->usage_page == *usage_page) {
        result = entry;
      }
    }
    MDEBUG((result == entry ? "SELECTED" : "SKIPPED ")
           << " HID Device"
           << " path " << (entry->path ? entry->path : "NULL path") << " interface_number " << entry->interface_number
           << " usage_page " << entry->usage_page);
  }
  return result;
}

// Has two ways to fail: nullptr when nothing with these ids is plugged in, an exception when
// something is listed but none matches or opens. In both cases the object ends up disconnected,
// because the members are set last.
hid_device* device_io_hid::connect(unsigned int vid, unsigned int pid, boost::optional<int> interface_number,
                                   boost::optional<unsigned short> usage_page) {
  disconnect();
  hid_device_info* hwdev_info_list =
      hidapi().enumerate(static_cast<unsigned short>(vid & 0xffff), static_cast<unsigned short>(pid & 0xffff));
  if (!hwdev_info_list) {
    MDEBUG("Unable to enumerate device " << vid << ":" << pid << ": " << safe_hid_error(device_handle));
    return nullptr;
  }
  hid_device* handle = nullptr;
  if (hid_device_info* device = find_device(hwdev_info_list, interface_number, usage_page)) {
    // The path lives in the list.
    handle = hidapi().open_path(device->path);
  }
  // Freed before the check for a null handle, since fail throws and the list would leak otherwise.
  hidapi().free_enumeration(hwdev_info_list);
  if (!handle) fail("Unable to open device " + std::to_string(pid) + ":" + std::to_string(vid));
  device_vid = vid;
  device_pid = pid;
  device_handle = handle;
  return handle;
}

// params must point to a live hid_conn_params; the cast cannot check it.
void device_io_hid::connect(void* params) {
  const auto* p = static_cast<const hid_conn_params*>(params);
  if (!connect(p->vid, p->pid, p->interface_number, p->usage_page)) fail("No device found");
}

// Takes the first entry that connects. The search moves on when nothing is listed for the ids; an
// exception from the four-argument connect ends it.
void device_io_hid::connect(const std::vector<hid_conn_params>& known_devices) {
  for (const auto& p : known_devices) {
    if (connect(p.vid, p.pid, p.interface_number, p.usage_page)) return;
  }
  fail("No device found");
}

bool device_io_hid::connected() const { return device_handle != nullptr; }

// May be called repeatedly: the handle is cleared after closing, so it is not closed twice.
void device_io_hid::disconnect() {
  if (device_handle) hidapi().close(device_handle);
  device_vid = 0;
  device_pid = 0;
  device_handle = nullptr;
}

// Lays the command out as packets and returns their total size. The first header has 7 bytes:
// channel, tag, sequence number 0 and command length, high byte first; later headers have 5,
// without the length. With 64-byte packets a command of 100 bytes becomes 57 + 43, ends at offset
// 112 and is padded to 128.
unsigned int device_io_hid::wrapCommand(const unsigned char* command, std::size_t command_len, unsigned char* out,
                                        std::size_t out_len) {
  if (packet_size <= 2) fail("Invalid Packet size: " + std::to_string(packet_size));
  if (out_len < 7) fail("out_len too short: " + std::to_string(out_len));
  out[0] = static_cast<unsigned char>(hid_channel >> 8);
  out[1] = static_cast<unsigned char>(hid_channel & 0xff);
  out[2] = hid_tag;
  out[3] = 0;
  out[4] = 0;
  out[5] = static_cast<unsigned char>((command_len >> 8) & 0xff);
  out[6] = static_cast<unsigned char>(command_len & 0xff);
  std::size_t offset = 7;
  std::size_t left = out_len - 7;
  // Wraps for packet sizes below 7: the whole command then goes in the first report.
  const std::uint32_t first_room = packet_size - 7;
  std::size_t block = std::min<std::size_t>(command_len, first_room);
  if (left < block) fail("out_len too short: " + std::to_string(left));
  // An empty command may come without a buffer; memcpy wants one all the same.
  if (block != 0) std::memcpy(out + offset, command, block);
  offset += block;
  left -= block;
  std::size_t done = block;
  if (command_len > first_room) {
    std::uint32_t sequence_idx = 1;
    while (done < command_len) {
      // The continuation header needs 5 bytes, so 4 or fewer left means that it would run past
      // out.
      if (left <= 4) fail("out_len too short: " + std::to_string(left));
      out[offset] = static_cast<unsigned char>(hid_channel >> 8);
      out[offset + 1] = static_cast<unsigned char>(hid_channel & 0xff);
      out[offset + 2] = hid_tag;
      out[offset + 3] = static_cast<unsigned char>((sequence_idx >> 8) & 0xff);
      out[offset + 4] = static_cast<unsigned char>(sequence_idx & 0xff);
      offset += 5;
      left -= 5;
      block = std::min<std::size_t>(command_len - done, packet_size - 5);
      if (left < block) fail("out_len too short: " + std::to_string(left));
      std::memcpy(out + offset, command + done, block);
      offset += block;
      left -= block;
      done += block;
      ++sequence_idx;
    }
  }
  // Zeros fill the last packet, so the result is a whole number of packets and no old bytes of out
  // are sent.
  while (offset % packet_size != 0) {
    if (left == 0) fail("out_len too short: 0");
    out[offset++] = 0;
    --left;
  }
  return static_cast<unsigned int>(offset);
}

// Puts the answer together from the reports read so far. 0 means that more data is needed, or that
// the announced length is 0; a wrong header throws. It starts from the beginning on each call, so
// what an incomplete attempt left in out is simply overwritten.
unsigned int device_io_hid::unwrapReponse(const unsigned char* data, std::size_t data_len, unsigned char* out,
                                          std::size_t out_len) {
  if (data == nullptr || data_len <= 11) return 0;
  auto check_header = [&](std::size_t at, unsigned int sequence_idx) {
    if (((data[at] << 8) | data[at + 1]) != hid_channel) fail("Wrong Channel");
    if (data[at + 2] != hid_tag) fail("Wrong TAG");
    if (static_cast<unsigned int>((data[at + 3] << 8) | data[at + 4]) != sequence_idx) fail("Wrong sequence_idx");
  };
  check_header(0, 0);
  const std::size_t response_len = (static_cast<std::size_t>(data[5]) << 8) | data[6];
  // Checked before the first copy, because the length comes from the device.
  if (out_len < response_len) fail("Out Buffer too short");
  // Quick test that ignores later headers: an answer of 100 bytes needs at least 107, so one
  // report of 64 is not enough and two are.
  if (data_len < response_len + 7) return 0;
  const std::uint32_t first_room = packet_size - 7;
  std::size_t block = std::min<std::size_t>(response_len, first_room);
  std::memcpy(out, data + 7, block);
  if (response_len <= first_room) return static_cast<unsigned int>(response_len);
  std::size_t offset = 7 + block;
  std::size_t got = block;
  unsigned int sequence_idx = 1;
  for (;;) {
    // Needed despite the test above, which did not count the continuation headers. An answer of
    // 117 bytes passes it with 128 received, but the first two reports hold 57 + 59 = 116, so a
    // third is required.
    if (offset + 5 > data_len) return 0;
    // The packet number has two bytes on the wire, so the expected one is cut to the same width.
    check_header(offset, sequence_idx & 0xffff);
    block = std::min<std::size_t>(response_len - got, packet_size - 5);
    if (offset + 5 + block > data_len) return 0;
    std::memcpy(out + got, data + offset + 5, block);
    got += block;
    offset += 5 + block;
    ++sequence_idx;
    if (got == response_len) return static_cast<unsigned int>(response_len);
  }
}

// Sends one command and waits for its answer, returning the length of the data copied into
// response. A single exchange runs at a time per object, as packets carry no command number that
// would tell two answers apart.
int device_io_hid::exchange(const unsigned char* command, unsigned int cmd_len, unsigned char* response,
                            unsigned int max_resp_len, bool user_input) {
  if (!device_handle) fail("No device opened");

  unsigned char frame[frame_area_size] = {};
  // One byte more than a report, because hidapi expects the report number in front of the data;
  // the write length and the returned count include it.
  unsigned char buffer[report_size + 1];
  const unsigned int framed_len = wrapCommand(command, cmd_len, frame, sizeof frame);

  for (unsigned int offset = 0; offset < framed_len; offset += report_size) {
    const std::size_t piece = std::min<std::size_t>(report_size, framed_len - offset);
    std::memset(buffer, 0, sizeof buffer);
    buffer[0] = 0x00;  // report number
    std::memcpy(buffer + 1, frame + offset, piece);
    io_hid_log(0, buffer, static_cast<int>(piece + 1));
    const int written = hidapi().write(device_handle, buffer, piece + 1);
    // A short write loses part of the command as surely as a failed one.
    if (written < 0 || static_cast<std::size_t>(written) < piece + 1)
      fail("Unable to send hidapi command. Error " + std::to_string(framed_len) + ": " + safe_hid_error(device_handle));
  }

  // The area still holds the command. Clearing it keeps those bytes from being taken for part of
  // the answer after a short read.
  std::memset(frame, 0, sizeof frame);
  // With user_input the first read waits without limit, since a person may have to confirm on the
  // device. Later reports follow on their own and are read with the timeout. A timed-out read
  // leaves zeros, which fail the header check as "Wrong Channel" with the default channel 1.
  const int first = user_input ? hidapi().read(device_handle, frame, report_size)
                               : hidapi().read_timeout(device_handle, frame, report_size, static_cast<int>(timeout_ms));
  if (first < 0)
    fail("Unable to read hidapi response. Error " + std::to_string(framed_len) + ": " + safe_hid_error(device_handle));
  io_hid_log(1, frame, first);
  // A short or timed-out read leaves zeros in the rest of the report.
  std::size_t received = report_size;

  for (;;) {
    const unsigned int result = unwrapReponse(frame, received, response, max_resp_len);
    if (result != 0) return static_cast<int>(result);
    // The frame area holds six reports: an answer still incomplete then
    // (an announced length of 0, or one past 352) is refused, not read past it.
    if (received + report_size > sizeof frame) fail("Response too long");
    const int more = hidapi().read_timeout(device_handle, frame + received, report_size, static_cast<int>(timeout_ms));
    if (more < 0) fail("Unable to receive hidapi response. Error 0: " + safe_hid_error(device_handle));
    io_hid_log(1, frame + received, more);
    // Advances by a full report whatever the read returned, so that the next header is looked for
    // at a multiple of 64.
    received += report_size;
  }
}

}  // namespace io
}  // namespace hw
