/*
 * Collects registrar functions sorted by rank and runs them to fill a map of devices by name. The
 * first lookup or registration builds the single heap-allocated registry, whose constructor calls
 * the collected registrars; a registrar installed later writes into that map directly. An exit
 * handler deletes the registry with its devices, and lookups after that throw.
 */
#include "device/device_registry.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "serialization"

namespace hw {

namespace {

void clear_device_registry();

// A function-local static, so the list exists on first use whichever static initializer runs
// first.
std::vector<std::pair<int, device_registrar>>& installed_registrars() {
  static std::vector<std::pair<int, device_registrar>> registrars;
  return registrars;
}

// The registry once built and until destroyed; registrars run at static
// initialization, before any other thread can look a device up.
device_registry* built_registry = nullptr;

device_registry* get_device_registry(bool clear = false) {
  // Initialized once: after a clear it stays null and is not rebuilt.
  static device_registry* registry = new device_registry();
  if (clear) {
    delete registry;
    registry = nullptr;
    built_registry = nullptr;
  }
  return registry;
}

void clear_device_registry() { get_device_registry(true); }

device_registry& live_registry() {
  device_registry* registry = get_device_registry();
  // Only reachable from exit handlers that run after the registry's own.
  if (!registry) throw std::runtime_error("device registry already destroyed");
  return *registry;
}

}  // namespace

void install_registrar(device_registrar registrar, int rank) {
  auto& registrars = installed_registrars();
  // upper_bound places equal ranks after the existing ones: with ranks 0, 0, 1 installed, another
  // 0 goes in at index 2.
  const auto at = std::upper_bound(registrars.begin(), registrars.end(), rank,
                                   [](int r, const std::pair<int, device_registrar>& e) { return r < e.first; });
  registrars.insert(at, {rank, registrar});
  if (built_registry) registrar(built_registry->devices);
}

device_registry::device_registry() {
  for (const auto& entry : installed_registrars()) entry.second(devices);
  built_registry = this;
  std::atexit(clear_device_registry);
}

bool device_registry::register_device(const std::string& device_name, device* hw_device) {
  auto it = devices.find(device_name);
  // Tested before the pointer is wrapped, so a refused device is not deleted here.
  if (it != devices.end()) return false;
  devices.emplace(device_name, std::unique_ptr<device>(hw_device));
  return true;
}

device& device_registry::get_device(const std::string& device_descriptor) {
  // "Ledger:x" looks up "Ledger"; without a colon the whole descriptor is the key.
  const std::string key = device_descriptor.substr(0, device_descriptor.find(':'));
  auto it = devices.find(key);
  if (it != devices.end()) return *it->second;

  MERROR("Device not found in registry: '" << device_descriptor << "'. Known devices: ");
  for (const auto& entry : devices) MERROR(" - " << entry.first);
  throw std::runtime_error("device not found: " + device_descriptor);
}

device& get_device(const std::string& device_descriptor) { return live_registry().get_device(device_descriptor); }

bool register_device(const std::string& device_name, device* hw_device) {
  return live_registry().register_device(device_name, hw_device);
}

}  // namespace hw
