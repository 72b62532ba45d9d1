#pragma once
// The entries of the peer lists: a known peer and an anchor. In portable
// storage each entry is a section and its address is the section under "adr".

#include <cstdint>

#include "tesso/net/net_utils_base.h"
#include "tesso/serialization/keyvalue_serialization.h"

namespace nodetool {

using peerid_type = std::uint64_t;

template <typename AddressType>
struct peerlist_entry_base {
  AddressType adr;
  peerid_type id;
  std::int64_t last_seen;
  std::uint32_t pruning_seed;
  std::uint16_t rpc_port;
  std::uint32_t rpc_credits_per_hash;

  KV_FIELDS(peerlist_entry_base, KV(adr), KV(id), KV_OPT(last_seen, 0), KV_OPT(pruning_seed, 0), KV_OPT(rpc_port, 0),
            KV_OPT(rpc_credits_per_hash, 0))
};
using peerlist_entry = peerlist_entry_base<tesso::net_utils::network_address>;

template <typename AddressType>
struct anchor_peerlist_entry_base {
  AddressType adr;
  peerid_type id;
  std::int64_t first_seen;

  KV_FIELDS(anchor_peerlist_entry_base, KV(adr), KV(id), KV(first_seen))
};
using anchor_peerlist_entry = anchor_peerlist_entry_base<tesso::net_utils::network_address>;

}  // namespace nodetool
