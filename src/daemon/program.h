#pragma once
// The node program: options, configuration file, start policy, logging, then
// a console command or the node itself. Returns the exit code.

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <string>

namespace daemonize {

// The node runs only on its own data directory, with native difficulty and
// every endpoint on 127.0.0.1 without IPv6.
bool meets_start_policy(const boost::program_options::variables_map& vm);
// The rule that fails, as the line the refusal prints after its fixed text;
// empty when the policy is met.
std::string start_policy_failure(const boost::program_options::variables_map& vm);

// Every option the command line takes: those --help shows, and the hidden ones.
const boost::program_options::options_description& every_option();

int run_program(int argc, char* argv[]);

}  // namespace daemonize
