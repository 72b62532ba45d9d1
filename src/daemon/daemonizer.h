#pragma once
// Chooses what the process does once the options are checked: run the node in
// the foreground, with or without console, or one of the service operations.

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <functional>
#include <string>

namespace daemonize {
class t_daemon;
class t_executor;
}  // namespace daemonize

namespace daemonizer {

// Adds the four service switches to `normal_options` and the run-mode
// switches to `hidden_options`.
void init_options(boost::program_options::options_description& hidden_options,
                  boost::program_options::options_description& normal_options);

// Every argument after the program path, each after one space; an argument
// with blanks, quotes or backslashes is quoted.
std::string service_arguments(int argc, const char* const argv[]);

// Tested in this order; the first switch set wins.
enum class run_mode {
  run_as_service,
  install_service,
  uninstall_service,
  start_service,
  stop_service,
  non_interactive,
  interactive
};
run_mode select_run_mode(const boost::program_options::variables_map& vm);

// The service manager's side of the service modes.
struct service_operations {
  // Starts the program again with administrator rights when it has none
  // (and then answers false); true when this process may go on.
  std::function<bool(const std::string& arguments)> ensure_admin;
  std::function<bool(const std::string& name, const std::string& arguments)> install_service;
  std::function<bool(const std::string& name)> uninstall_service;
  std::function<bool(const std::string& name)> start_service;
  std::function<bool(const std::string& name)> stop_service;
  // Hands the built daemon to the service runner; returns when it stopped,
  // false when it could not run.
  std::function<bool(const std::string& name, daemonize::t_daemon&& daemon)> run_service;
};

// The operations on the platform's service manager (common/platform/service_control.h).
service_operations platform_service_operations();

bool daemonize(int argc, const char* argv[], daemonize::t_executor&& executor,
               const boost::program_options::variables_map& vm,
               const service_operations& services = platform_service_operations());

}  // namespace daemonizer
