#pragma once
// The RPC port a public node advertises to its peers.

#include <boost/program_options/variables_map.hpp>
#include <cstdint>

namespace daemonize {

// 0 when the node is not public; throws std::runtime_error when the options
// cannot make a public node.
std::uint16_t parse_public_rpc_port(const boost::program_options::variables_map& vm);

}  // namespace daemonize
