/*
 * Maps a network type to its record of address prefixes, ports, network id and genesis data. The
 * records are copied from the compile-time constants into one function-local static, and callers
 * get a const reference into it that stays valid until the program's static objects are destroyed.
 */
#include "cryptonote_basic/cryptonote_config.h"

#include <stdexcept>

namespace cryptonote {

namespace {
// The three records are built together on first use and read-only afterwards.
struct network_configs {
  // The values are matched by position, so their order has to follow the members of
  // network_config; two swapped values of the same type would still compile.
  network_config mainnet{config::CRYPTONOTE_PUBLIC_ADDRESS_BASE58_PREFIX,
                         config::CRYPTONOTE_PUBLIC_INTEGRATED_ADDRESS_BASE58_PREFIX,
                         config::CRYPTONOTE_PUBLIC_SUBADDRESS_BASE58_PREFIX,
                         config::P2P_DEFAULT_PORT,
                         config::RPC_DEFAULT_PORT,
                         config::ZMQ_RPC_DEFAULT_PORT,
                         config::NETWORK_ID,
                         config::GENESIS_TX,
                         config::GENESIS_NONCE};
  network_config testnet{config::testnet::CRYPTONOTE_PUBLIC_ADDRESS_BASE58_PREFIX,
                         config::testnet::CRYPTONOTE_PUBLIC_INTEGRATED_ADDRESS_BASE58_PREFIX,
                         config::testnet::CRYPTONOTE_PUBLIC_SUBADDRESS_BASE58_PREFIX,
                         config::testnet::P2P_DEFAULT_PORT,
                         config::testnet::RPC_DEFAULT_PORT,
                         config::testnet::ZMQ_RPC_DEFAULT_PORT,
                         config::testnet::NETWORK_ID,
                         config::testnet::GENESIS_TX,
                         config::testnet::GENESIS_NONCE};
  network_config stagenet{config::stagenet::CRYPTONOTE_PUBLIC_ADDRESS_BASE58_PREFIX,
                          config::stagenet::CRYPTONOTE_PUBLIC_INTEGRATED_ADDRESS_BASE58_PREFIX,
                          config::stagenet::CRYPTONOTE_PUBLIC_SUBADDRESS_BASE58_PREFIX,
                          config::stagenet::P2P_DEFAULT_PORT,
                          config::stagenet::RPC_DEFAULT_PORT,
                          config::stagenet::ZMQ_RPC_DEFAULT_PORT,
                          config::stagenet::NETWORK_ID,
                          config::stagenet::GENESIS_TX,
                          config::stagenet::GENESIS_NONCE};
};
}  // namespace

const network_config& get_config(network_type nettype) {
  // Initialization of a local static is thread-safe, so concurrent first calls build the records
  // once.
  static const network_configs configs;
  switch (nettype) {
    case MAINNET:
    // FAKECHAIN has no record of its own: it shares mainnet's prefixes, ports, network id and
    // genesis.
    case FAKECHAIN:
      return configs.mainnet;
    case TESTNET:
      return configs.testnet;
    case STAGENET:
      return configs.stagenet;
    // A value outside the four cases throws, so callers never get a fallback network.
    default:
      throw std::runtime_error("Invalid network type");
  }
}

}  // namespace cryptonote
