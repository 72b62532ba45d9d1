#pragma once
// The node core's network switches and data folder, which other areas'
// options depend on; defined with the core's other options.

#include <string>

#include "common/command_line.h"

namespace cryptonote {

extern const command_line::arg_descriptor<bool> arg_testnet_on;
extern const command_line::arg_descriptor<bool> arg_stagenet_on;
extern const command_line::arg_descriptor<bool> arg_regtest_on;
// Resolved per network: "testnet", "stagenet" or "fake" is appended.
extern const command_line::arg_descriptor<std::string, false, true, 3> arg_data_dir;

}  // namespace cryptonote
