#pragma once
// Installs, uninstalls, starts and stops the node as a service of the
// platform's service manager, and checks the rights that takes. Each
// operation reports on the console and answers whether it succeeded.

#include <chrono>
#include <string>

namespace windows {

// False when the question could not be answered; otherwise `is_admin` holds the answer.
bool check_admin(bool& is_admin);
// True when this process may manage services. Otherwise asks for the program
// to run again with the rights and the same arguments, and answers false.
bool ensure_admin(const std::string& arguments);

// `arguments` follow the quoted program path in the service's command line.
bool install_service(const std::string& service_name, const std::string& arguments);
bool uninstall_service(const std::string& service_name);
bool start_service(const std::string& service_name);
bool stop_service(const std::string& service_name);

// The pause after each success message; tests replace it. Returns the previous one.
using pause_function = void (*)(std::chrono::milliseconds);
pause_function set_pause_function(pause_function pause);

}  // namespace windows
