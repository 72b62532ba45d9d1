/*
 * Defines the three network switches and the data folder option that depends on them. The folder's
 * default is worked out during static initialisation, and its resolver turns the folder and the
 * three switch values into a per-network path.
 */
#include "cryptonote_core/cryptonote_core_options.h"

#include <boost/filesystem/path.hpp>

#include "common/util.h"

namespace cryptonote {

const command_line::arg_descriptor<bool> arg_testnet_on = {
    "testnet", "Run on testnet. The wallet must be launched with --testnet flag.", false};
const command_line::arg_descriptor<bool> arg_stagenet_on = {
    "stagenet", "Run on stagenet. The wallet must be launched with --stagenet flag.", false};
const command_line::arg_descriptor<bool> arg_regtest_on = {"regtest", "Run in a regression testing mode.", false};

const command_line::arg_descriptor<std::string, false, true, 3> arg_data_dir = {
    "data-dir",
    "Specify data directory",
    tools::get_default_data_dir(),
    {{&arg_testnet_on, &arg_stagenet_on, &arg_regtest_on}},
    [](std::array<bool, 3> networks, bool, std::string value) -> std::string {
      // The indexes follow the order of the dependency list above, and the first one set wins:
      // "/d" with testnet and regtest both on gives "/d/testnet".
      if (networks[0]) return (boost::filesystem::path(value) / "testnet").string();
      if (networks[1]) return (boost::filesystem::path(value) / "stagenet").string();
      if (networks[2]) return (boost::filesystem::path(value) / "fake").string();
      return value;
    }};

}  // namespace cryptonote
