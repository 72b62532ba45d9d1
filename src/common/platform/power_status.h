#pragma once
// Where the machine's power comes from, as the kernel's power-supply class
// under sysfs tells it.

#include <string>

namespace platform {

enum class power_source { mains, battery, unknown };

// A "Mains" supply that is online gives mains; a battery with no mains online
// gives battery; anything else (no supplies at all, nothing readable) unknown.
power_source power_status(const std::string& supply_folder = "/sys/class/power_supply");

}  // namespace platform
