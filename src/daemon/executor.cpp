#include "daemon/executor.h"

#include "daemon/daemon.h"
#include "daemon/version.h"
#include "misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon"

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
  return t_daemon{vm, m_public_rpc_port};
}

bool t_executor::run_non_interactive(const boost::program_options::variables_map& vm) {
  return t_daemon{vm, m_public_rpc_port}.run(false);
}

bool t_executor::run_interactive(const boost::program_options::variables_map& vm) {
  return t_daemon{vm, m_public_rpc_port}.run(true);
}

}  // namespace daemonize
