#pragma once
// A transport that carries one command to a key device and brings its answer
// back. The hardware device talks through it, so tests can put a transport of
// their own behind it.

namespace hw {
namespace io {

class device_io {
 public:
  virtual void init() = 0;
  virtual void release() = 0;
  virtual void connect(void* parameters) = 0;
  virtual void disconnect() = 0;
  virtual bool connected() const = 0;
  // Returns the length of the answer copied into response.
  virtual int exchange(const unsigned char* command, unsigned int cmd_len, unsigned char* response,
                       unsigned int max_resp_len, bool user_input) = 0;

 protected:
  // Owners hold transports by value; nothing deletes one through this interface.
  ~device_io() = default;
};

}  // namespace io
}  // namespace hw
