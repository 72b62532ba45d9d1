#include "daemon/daemonizer.h"

#include <utility>

#include "common/command_line.h"
#include "common/platform/service_control.h"
#include "daemon/command_line_args.h"
#include "daemon/daemon.h"
#include "daemon/executor.h"
#include "daemon/service_operations.h"
#include "daemon/service_runner.h"
#include "daemon/version.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon"

namespace daemonizer {

void init_options(boost::program_options::options_description& hidden_options,
                  boost::program_options::options_description& normal_options) {
  command_line::add_arg(normal_options, arg_install_service);
  command_line::add_arg(normal_options, arg_uninstall_service);
  command_line::add_arg(normal_options, arg_start_service);
  command_line::add_arg(normal_options, arg_stop_service);
  command_line::add_arg(normal_options, arg_non_interactive);
  command_line::add_arg(hidden_options, arg_run_as_service);
}

std::string service_arguments(int argc, const char* const argv[]) {
  std::string arguments;
  for (int i = 1; i < argc; ++i) {
    arguments += ' ';
    // Quoted as the service's command line is split again, so that a blank
    // or quote in a value survives.
    arguments += platform::quote_command_argument(argv[i]);
  }
  return arguments;
}

run_mode select_run_mode(const boost::program_options::variables_map& vm) {
  if (command_line::get_arg(vm, arg_run_as_service)) return run_mode::run_as_service;
  if (command_line::get_arg(vm, arg_install_service)) return run_mode::install_service;
  if (command_line::get_arg(vm, arg_uninstall_service)) return run_mode::uninstall_service;
  if (command_line::get_arg(vm, arg_start_service)) return run_mode::start_service;
  if (command_line::get_arg(vm, arg_stop_service)) return run_mode::stop_service;
  if (command_line::get_arg(vm, arg_non_interactive)) return run_mode::non_interactive;
  return run_mode::interactive;
}

service_operations platform_service_operations() {
  service_operations ops;
  ops.ensure_admin = &windows::ensure_admin;
  ops.install_service = &windows::install_service;
  ops.uninstall_service = &windows::uninstall_service;
  ops.start_service = &windows::start_service;
  ops.stop_service = &windows::stop_service;
  ops.run_service = [](const std::string& name, daemonize::t_daemon&& daemon) {
    return windows::t_service_runner<daemonize::t_daemon>::run(name, std::move(daemon));
  };
  return ops;
}

bool daemonize(int argc, const char* argv[], daemonize::t_executor&& executor,
               const boost::program_options::variables_map& vm, const service_operations& services) {
  std::string arguments = service_arguments(argc, argv);
  switch (select_run_mode(vm)) {
    case run_mode::run_as_service:
      return services.run_service(executor.name(), executor.create_daemon(vm));
    case run_mode::install_service:
      if (!services.ensure_admin(arguments)) return false;
      arguments += " --run-as-service";
      return services.install_service(executor.name(), arguments);
    case run_mode::uninstall_service:
      return services.ensure_admin(arguments) && services.uninstall_service(executor.name());
    case run_mode::start_service:
      return services.ensure_admin(arguments) && services.start_service(executor.name());
    case run_mode::stop_service:
      return services.ensure_admin(arguments) && services.stop_service(executor.name());
    case run_mode::non_interactive:
      return executor.run_non_interactive(vm);
    case run_mode::interactive:
      break;
  }
  return executor.run_interactive(vm);
}

}  // namespace daemonizer

namespace daemonize {

void t_executor::init_options(boost::program_options::options_description& configurable_options) {
  t_daemon::init_options(configurable_options);
}

std::string const& t_executor::name() const {
  static const std::string service_name = NAME;
  return service_name;
}

t_daemon t_executor::create_daemon(const boost::program_options::variables_map& vm) {
  MWARNING("Vemora Coin Technology '" << TARVIK_RELEASE_NAME << "' (v" << TARVIK_VERSION_FULL << ") Daemonised");
  return t_daemon{vm, m_public_rpc_port, m_reads};
}

namespace {
// A run that stopped cleanly still fails when the store's last sync did.
bool run_and_release(t_daemon daemon, bool interactive) {
  const bool ran = daemon.run(interactive);
  return daemon.release() && ran;
}
}  // namespace

bool t_executor::run_non_interactive(const boost::program_options::variables_map& vm) {
  return run_and_release(t_daemon{vm, m_public_rpc_port, m_reads}, false);
}

bool t_executor::run_interactive(const boost::program_options::variables_map& vm) {
  return run_and_release(t_daemon{vm, m_public_rpc_port, m_reads}, true);
}

}  // namespace daemonize
