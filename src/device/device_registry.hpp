#pragma once
// The process-wide table of key devices by name. It creates and owns every
// device; lookups take no lock, so further devices must be registered before
// other threads look devices up.

#include <map>
#include <memory>
#include <string>

#include "device/device.hpp"

namespace hw {

class device_registry {
 public:
  device_registry();
  device_registry(const device_registry&) = delete;
  device_registry& operator=(const device_registry&) = delete;

  // False when the name is taken; the caller then keeps the device.
  bool register_device(const std::string& device_name, device* hw_device);
  device& get_device(const std::string& device_descriptor);

 private:
  std::map<std::string, std::unique_ptr<device>> devices;
};

}  // namespace hw
