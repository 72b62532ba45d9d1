#pragma once
// Where the node keeps data by default.

#include <string>

namespace platform {

// /var/lib for root; otherwise $XDG_DATA_HOME when it is absolute, else
// $HOME/.local/share. Empty when no home folder is known.
std::string common_app_data_dir();

}  // namespace platform
