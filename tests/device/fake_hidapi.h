#pragma once
// A scripted, counting stand-in for hidapi, installed in the transport's
// function table for the life of one object. It takes the 65-byte reports the
// transport writes and hands out 64-byte reports: scripted ones, or the framed
// answers of an APDU peer that gets each command once its reports are complete.

#include <hidapi.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "device/device_io_hid.hpp"

namespace device_test {

using bytes = std::vector<unsigned char>;

class FakeHid {
 public:
  struct Interface {
    std::string path;
    unsigned short vid;
    unsigned short pid;
    int interface_number;
    unsigned short usage_page;
    bool openable = true;
  };
  // One read: the bytes delivered and the count returned (negative: an error;
  // no bytes and 0: a time-out).
  struct Read {
    bytes data;
    int result;
  };
  struct Counts {
    int init = 0, enumerate = 0, free_enumeration = 0, open_path = 0, close = 0, error = 0, write = 0, read = 0,
        read_timeout = 0;
    int total() const {
      return init + enumerate + free_enumeration + open_path + close + error + write + read + read_timeout;
    }
  };

  FakeHid() {
    current() = this;
    hw::io::hidapi() = {&fake_init,  &fake_enumerate, &fake_free, &fake_open,        &fake_close,
                        &fake_error, &fake_write,     &fake_read, &fake_read_timeout};
  }
  ~FakeHid() {
    hw::io::hidapi() = hw::io::real_hidapi();
    current() = nullptr;
  }
  FakeHid(const FakeHid&) = delete;
  FakeHid& operator=(const FakeHid&) = delete;

  // Frames an answer as the device does: first report with the length, then
  // continuations, the last one zero-filled.
  static std::vector<bytes> frame(const bytes& answer, unsigned short channel = 0x0101, unsigned char tag = 0x05) {
    std::vector<bytes> reports;
    std::size_t done = 0;
    unsigned int seq = 0;
    do {
      bytes r(64, 0);
      r[0] = channel >> 8;
      r[1] = channel & 0xff;
      r[2] = tag;
      r[3] = (seq >> 8) & 0xff;
      r[4] = seq & 0xff;
      std::size_t at = 5;
      if (seq == 0) {
        r[5] = (answer.size() >> 8) & 0xff;
        r[6] = answer.size() & 0xff;
        at = 7;
      }
      const std::size_t n = std::min(answer.size() - done, 64 - at);
      if (n != 0) std::memcpy(r.data() + at, answer.data() + done, n);
      done += n;
      reports.push_back(r);
      ++seq;
    } while (done < answer.size());
    return reports;
  }

  void queue_report(const bytes& report, int result = -100) {
    reads.push_back({report, result == -100 ? static_cast<int>(report.size()) : result});
  }
  void queue_answer(const bytes& answer) {
    for (const auto& r : frame(answer)) queue_report(r);
  }

  // Attached interfaces, in hidapi's order.
  std::vector<Interface> interfaces;
  int init_result = 0;
  std::wstring error_text = L"device error";
  bool error_is_null = false;
  // When set, what hid_write returns instead of the full length.
  int write_result = -100;
  std::deque<Read> reads;
  // Gets each complete command and returns its answer (data, then status word).
  std::function<bytes(const bytes&)> peer;

  Counts calls;
  std::vector<std::pair<unsigned short, unsigned short>> enumerated;
  std::vector<std::string> opened;
  std::vector<bytes> writes;    // as handed to hid_write
  std::vector<bytes> commands;  // reassembled from the writes, when a peer is set
  std::vector<int> timeouts;    // of each timed read
  int live_lists = 0;
  int open_handles = 0;

 private:
  static FakeHid*& current() {
    static FakeHid* fake = nullptr;
    return fake;
  }
  static hid_device* handle_of(std::size_t index) {
    static char handles[16];
    return reinterpret_cast<hid_device*>(&handles[index]);
  }

  static int fake_init() {
    ++current()->calls.init;
    return current()->init_result;
  }
  static hid_device_info* fake_enumerate(unsigned short vid, unsigned short pid) {
    FakeHid& f = *current();
    ++f.calls.enumerate;
    f.enumerated.emplace_back(vid, pid);
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    for (const auto& i : f.interfaces) {
      if ((vid != 0 && i.vid != vid) || (pid != 0 && i.pid != pid)) continue;
      auto* e = new hid_device_info{};
      e->path = strdup(i.path.c_str());
      e->vendor_id = i.vid;
      e->product_id = i.pid;
      e->interface_number = i.interface_number;
      e->usage_page = i.usage_page;
      *tail = e;
      tail = &e->next;
    }
    if (head) ++f.live_lists;
    return head;
  }
  static void fake_free(hid_device_info* list) {
    FakeHid& f = *current();
    ++f.calls.free_enumeration;
    if (list) --f.live_lists;
    while (list) {
      hid_device_info* next = list->next;
      free(list->path);
      delete list;
      list = next;
    }
  }
  static hid_device* fake_open(const char* path) {
    FakeHid& f = *current();
    ++f.calls.open_path;
    f.opened.push_back(path);
    for (std::size_t i = 0; i < f.interfaces.size(); ++i) {
      if (f.interfaces[i].path == path && f.interfaces[i].openable) {
        ++f.open_handles;
        return handle_of(i);
      }
    }
    return nullptr;
  }
  static void fake_close(hid_device*) {
    ++current()->calls.close;
    --current()->open_handles;
  }
  static const wchar_t* fake_error(hid_device*) {
    ++current()->calls.error;
    return current()->error_is_null ? nullptr : current()->error_text.c_str();
  }
  static int fake_write(hid_device*, const unsigned char* data, std::size_t length) {
    FakeHid& f = *current();
    ++f.calls.write;
    f.writes.emplace_back(data, data + length);
    if (f.peer) f.take_report(bytes(data + 1, data + length));
    return f.write_result == -100 ? static_cast<int>(length) : f.write_result;
  }
  static int deliver(unsigned char* data, std::size_t length) {
    FakeHid& f = *current();
    if (f.reads.empty()) return 0;
    Read r = f.reads.front();
    f.reads.pop_front();
    if (const std::size_t n = std::min(length, r.data.size())) std::memcpy(data, r.data.data(), n);
    return r.result;
  }
  static int fake_read(hid_device*, unsigned char* data, std::size_t length) {
    ++current()->calls.read;
    return deliver(data, length);
  }
  static int fake_read_timeout(hid_device*, unsigned char* data, std::size_t length, int ms) {
    ++current()->calls.read_timeout;
    current()->timeouts.push_back(ms);
    return deliver(data, length);
  }

  // Reassembles the command the transport frames; answers it once complete.
  void take_report(const bytes& report) {
    if (pending.empty()) {
      expected = (static_cast<std::size_t>(report[5]) << 8) | report[6];
      pending.assign(report.begin() + 7, report.begin() + 7 + std::min<std::size_t>(expected, 57));
    } else {
      const std::size_t n = std::min<std::size_t>(expected - pending.size(), 59);
      pending.insert(pending.end(), report.begin() + 5, report.begin() + 5 + n);
    }
    if (pending.size() < expected && !(expected == 0 && pending.empty())) return;
    bytes command;
    command.swap(pending);
    commands.push_back(command);
    queue_answer(peer(command));
  }
  bytes pending;
  std::size_t expected = 0;
};

}  // namespace device_test
