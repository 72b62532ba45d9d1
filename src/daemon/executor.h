#pragma once
// Builds and runs the daemon for the chosen run mode.

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "daemon/daemon.h"

namespace daemonize {

class t_daemon;

class t_executor final {
 public:
  using t_daemon = daemonize::t_daemon;

  static constexpr const char NAME[] = "DRAV Daemon";

  static void init_options(boost::program_options::options_description& configurable_options);

  // `reads`: the files the start read, handed to their services as they are.
  explicit t_executor(std::uint16_t public_rpc_port = 0, start_reads reads = {})
      : m_public_rpc_port(public_rpc_port), m_reads(std::move(reads)) {}

  std::string const& name() const;
  std::uint16_t public_rpc_port() const noexcept { return m_public_rpc_port; }

  // Builds the daemon for a service run.
  t_daemon create_daemon(const boost::program_options::variables_map& vm);
  bool run_non_interactive(const boost::program_options::variables_map& vm);
  bool run_interactive(const boost::program_options::variables_map& vm);

 private:
  std::uint16_t m_public_rpc_port;
  start_reads m_reads;
};

}  // namespace daemonize
