#pragma once
// One block with its transactions as the sync protocol and the binary RPC
// carry it. With "pruned" set, "txs" is an array of sections holding each
// blob with its prunable hash; otherwise it is an array of the blobs alone.

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "tesso/serialization/keyvalue_serialization.h"

namespace cryptonote {

struct tx_blob_entry {
  std::string blob;
  crypto::hash prunable_hash{};
  KV_FIELDS(tx_blob_entry, KV(blob), KV_BLOB(prunable_hash))
};

struct block_complete_entry {
  bool pruned = false;
  std::string block;
  std::uint64_t block_weight = 0;
  std::vector<tx_blob_entry> txs;

  KV_FIELDS(block_complete_entry, KV_OPT(pruned, false), KV(block), KV_OPT(block_weight, 0),
            KV_CUSTOM([](const auto& s, auto& stg, auto h, auto cat) { return store_txs(s, stg, h, cat); },
                      [](auto& s, auto& stg, auto h, auto cat) { return load_txs(s, stg, h, cat); }))

  static constexpr tesso::serialization::kv_custom_key kv_custom_keys[] = {
      {"txs", "array of string", "when `pruned` is false: each transaction's blob; left out when empty"},
      {"txs", "array of objects", "when `pruned` is true; left out when empty"},
      {"txs[].blob", "string", "when `pruned` is true: the pruned transaction's blob"},
      {"txs[].prunable_hash", "blob of 32 bytes", "when `pruned` is true: the hash of the part pruned away"},
  };

  // "pruned" comes first in the map, so it is known here in both directions.
  template <class T, class t_storage, class Cat>
  static bool store_txs(const T& self, t_storage& stg, typename t_storage::hsection h, Cat) {
    namespace kv = tesso::serialization;
    if (self.pruned) return kv::serialize_stl_container_t_obj<Cat>(self.txs, stg, h, "txs");
    std::vector<std::string> blobs;
    blobs.reserve(self.txs.size());
    for (const tx_blob_entry& tx : self.txs) blobs.push_back(tx.blob);
    return kv::serialize_stl_container_t_val<Cat>(blobs, stg, h, "txs");
  }

  template <class T, class t_storage, class Cat>
  static bool load_txs(T& self, t_storage& stg, typename t_storage::hsection h, Cat) {
    namespace kv = tesso::serialization;
    if (self.pruned) return kv::unserialize_stl_container_t_obj<Cat>(self.txs, stg, h, "txs");
    self.txs.clear();
    std::vector<std::string> blobs;
    if (!kv::unserialize_stl_container_t_val<Cat>(blobs, stg, h, "txs")) return false;
    self.txs.reserve(blobs.size());
    for (std::string& b : blobs) self.txs.push_back(tx_blob_entry{std::move(b), crypto::hash{}});
    return true;
  }
};

}  // namespace cryptonote
