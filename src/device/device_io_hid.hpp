#pragma once
// The USB HID transport: commands and answers cut into fixed-size reports
// with a channel, tag and sequence header, over hidapi.

#include <boost/optional/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/device_io.hpp"

struct hid_device_info;
typedef struct hid_device_ hid_device;

namespace hw {
namespace io {

// The hidapi functions the transport calls. The real library by default;
// tests install a fake of their own here.
struct hid_api {
  int (*init)();
  hid_device_info* (*enumerate)(unsigned short vendor_id, unsigned short product_id);
  void (*free_enumeration)(hid_device_info* devs);
  hid_device* (*open_path)(const char* path);
  void (*close)(hid_device* dev);
  const wchar_t* (*error)(hid_device* dev);
  int (*write)(hid_device* dev, const unsigned char* data, std::size_t length);
  int (*read)(hid_device* dev, unsigned char* data, std::size_t length);
  int (*read_timeout)(hid_device* dev, unsigned char* data, std::size_t length, int milliseconds);
};

// The table in use.
hid_api& hidapi();
// The table of the real library.
const hid_api& real_hidapi();

// hidapi's last error of the handle as narrow text: "NULL device" for no
// handle, "Unknown error" for no text, "Failed to convert wide char error".
std::string safe_hid_error(hid_device* hwdev);

struct hid_conn_params {
  unsigned int vid;
  unsigned int pid;
  int interface_number;
  unsigned short usage_page;
};

class device_io_hid : public device_io {
 public:
  device_io_hid(unsigned short channel, unsigned char tag, unsigned int packet_size, unsigned int timeout);
  device_io_hid();

  void init() override;
  void release() override;
  // One hid_conn_params record, with both filters.
  void connect(void* params) override;
  // Null when hidapi lists no interface for the ids.
  hid_device* connect(unsigned int vid, unsigned int pid, boost::optional<int> interface_number,
                      boost::optional<unsigned short> usage_page);
  // The first listed device present.
  void connect(const std::vector<hid_conn_params>& known_devices);
  void disconnect() override;
  bool connected() const override;
  int exchange(const unsigned char* command, unsigned int cmd_len, unsigned char* response, unsigned int max_resp_len,
               bool user_input) override;

  hid_device_info* find_device(hid_device_info* devices_list, boost::optional<int> interface_number,
                               boost::optional<unsigned short> usage_page);

  // Frames a command into whole reports; returns the framed length.
  unsigned int wrapCommand(const unsigned char* command, std::size_t command_len, unsigned char* out,
                           std::size_t out_len);
  // The answer's length once complete, 0 while it is not.
  unsigned int unwrapReponse(const unsigned char* data, std::size_t data_len, unsigned char* out, std::size_t out_len);

  void set_trace_frames(bool on) { trace_frames = on; }
  unsigned int vid() const { return device_vid; }
  unsigned int pid() const { return device_pid; }

 private:
  void io_hid_log(int read, const unsigned char* buffer, int block_len);

  std::uint16_t hid_channel;
  std::uint8_t hid_tag;
  unsigned int packet_size;
  unsigned int timeout_ms;
  unsigned int device_vid = 0;
  unsigned int device_pid = 0;
  hid_device* device_handle = nullptr;
  bool trace_frames = false;
};

}  // namespace io
}  // namespace hw
