/*
 * Keeps three parallel sets of constants, the main network's directly in config and the others in
 * nested namespaces under the same names, so code picks a network by the namespace it names.
 * network_config is the run-time counterpart: one record with a field for every kind of constant
 * above, which get_config hands out by reference for a network_type chosen while the program runs.
 */
#pragma once
// What distinguishes the main, test and stage networks at the level of chain data.

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <string>

#include "common/network_type.h"

namespace config {

// The nine address prefixes are all different: 66 to 68 here, 121 to 123 on the test network and
// 124 to 126 on the stage network. A prefix therefore tells both the network and the kind of
// address, and a new value must not repeat one of them.
inline constexpr std::uint64_t CRYPTONOTE_PUBLIC_ADDRESS_BASE58_PREFIX = 0x42;
inline constexpr std::uint64_t CRYPTONOTE_PUBLIC_INTEGRATED_ADDRESS_BASE58_PREFIX = 0x43;
inline constexpr std::uint64_t CRYPTONOTE_PUBLIC_SUBADDRESS_BASE58_PREFIX = 0x44;
inline constexpr std::uint16_t P2P_DEFAULT_PORT = 32880;
inline constexpr std::uint16_t RPC_DEFAULT_PORT = 32881;
inline constexpr std::uint16_t ZMQ_RPC_DEFAULT_PORT = 32882;
inline constexpr boost::uuids::uuid NETWORK_ID = {
    {0x2e, 0x16, 0xec, 0x53, 0xb6, 0xc3, 0x50, 0x47, 0x85, 0x6d, 0x0d, 0x8f, 0x20, 0xde, 0x1f, 0xf6}};
inline constexpr const char GENESIS_TX[] =
    "013c01ff0001808086bdbacdd21a02421af214ad6673342f9a8bdf58b57a471787d00cab2df0c24f6168f055ecaa212101bacbc93b6a8e"
    "e21b336c908a00a05a258523f84ef5a333e11e475382c08b7c30";
inline constexpr std::uint32_t GENESIS_NONCE = 328003;

namespace testnet {
// These names hide the outer ones inside this namespace. If one were removed, unqualified use here
// would silently fall back to the main network's value, while the name qualified with
// config::testnet would no longer compile.
inline constexpr std::uint64_t CRYPTONOTE_PUBLIC_ADDRESS_BASE58_PREFIX = 121;
inline constexpr std::uint64_t CRYPTONOTE_PUBLIC_INTEGRATED_ADDRESS_BASE58_PREFIX = 122;
inline constexpr std::uint64_t CRYPTONOTE_PUBLIC_SUBADDRESS_BASE58_PREFIX = 123;
inline constexpr std::uint16_t P2P_DEFAULT_PORT = 41780;
inline constexpr std::uint16_t RPC_DEFAULT_PORT = 41781;
inline constexpr std::uint16_t ZMQ_RPC_DEFAULT_PORT = 41782;
inline constexpr boost::uuids::uuid NETWORK_ID = {
    {0x6c, 0x85, 0xd9, 0xf7, 0x1b, 0x89, 0x29, 0x1f, 0xff, 0xad, 0x66, 0x48, 0x9f, 0x67, 0x17, 0xa0}};
inline constexpr const char GENESIS_TX[] =
    "013c01ff00018080a7b9df87d502024eb467fd997cbbcb1f7dbfcff1f12bbefe04d1f701740cb2d787ad0a9d9c3758210160be0acb2095"
    "37a1223b9af7c38446e7769411ac1c4f19c42131e1c56ce5f379";
inline constexpr std::uint32_t GENESIS_NONCE = 417001;
}  // namespace testnet

namespace stagenet {
inline constexpr std::uint64_t CRYPTONOTE_PUBLIC_ADDRESS_BASE58_PREFIX = 124;
inline constexpr std::uint64_t CRYPTONOTE_PUBLIC_INTEGRATED_ADDRESS_BASE58_PREFIX = 125;
inline constexpr std::uint64_t CRYPTONOTE_PUBLIC_SUBADDRESS_BASE58_PREFIX = 126;
inline constexpr std::uint16_t P2P_DEFAULT_PORT = 51780;
inline constexpr std::uint16_t RPC_DEFAULT_PORT = 51781;
inline constexpr std::uint16_t ZMQ_RPC_DEFAULT_PORT = 51782;
inline constexpr boost::uuids::uuid NETWORK_ID = {
    {0xe0, 0x71, 0x89, 0x75, 0xef, 0x43, 0x0f, 0x9e, 0xf6, 0x5d, 0x7b, 0x9a, 0x67, 0xfc, 0x5d, 0x58}};
// The test and stage networks share one genesis transaction.
inline constexpr const char (&GENESIS_TX)[sizeof testnet::GENESIS_TX] = testnet::GENESIS_TX;
// With the genesis transaction shared, the nonce is what differs from the test network's genesis
// values: 517001 here, 417001 there.
inline constexpr std::uint32_t GENESIS_NONCE = 517001;
}  // namespace stagenet

}  // namespace config

namespace cryptonote {

struct network_config {
  std::uint64_t address_prefix;
  std::uint64_t integrated_address_prefix;
  std::uint64_t subaddress_prefix;
  std::uint16_t p2p_port;
  std::uint16_t rpc_port;
  std::uint16_t zmq_rpc_port;
  boost::uuids::uuid network_id;
  std::string genesis_tx;
  std::uint32_t genesis_nonce;
};

// The fake chain runs on the main network's record; any other value throws
// std::runtime_error("Invalid network type").
const network_config& get_config(network_type nettype);

}  // namespace cryptonote
