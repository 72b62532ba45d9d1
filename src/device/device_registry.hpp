#pragma once
// The process-wide table of key devices by name. It creates and owns every
// device; lookups take no lock, so further devices must be registered before
// other threads look devices up.

#include <map>
#include <memory>
#include <string>

#include "device/device.hpp"

namespace hw {

// Files the devices of one module in the registry's map.
using device_registrar = void (*)(std::map<std::string, std::unique_ptr<device>>& devices);

// Device modules link above this one, so each installs its registrar from a
// static initializer; the registry runs them by rank, then in installation
// order, whatever order the linker gave the initializers. A registrar
// installed after the registry was built registers at once.
void install_registrar(device_registrar registrar, int rank = 0);

class device_registry {
 public:
  device_registry();
  device_registry(const device_registry&) = delete;
  device_registry& operator=(const device_registry&) = delete;

  // False when the name is taken; the caller then keeps the device.
  bool register_device(const std::string& device_name, device* hw_device);
  device& get_device(const std::string& device_descriptor);

 private:
  friend void install_registrar(device_registrar registrar, int rank);
  std::map<std::string, std::unique_ptr<device>> devices;
};

}  // namespace hw
