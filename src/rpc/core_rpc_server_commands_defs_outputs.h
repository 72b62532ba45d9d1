#pragma once
// RPC commands about the chain's outputs and fees: outputs by amount and
// index, histograms, the per-block output distribution (three wire forms),
// coinbase sums and the fee estimate.

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "chain_types/rctTypes.h"
#include "rpc/output_distribution_data.h"
#include "rpc/rpc_message_base.h"

namespace cryptonote {

// Unsigned LEB128, value after value, nothing else: no count, no header.
std::string compress_integer_array(const std::vector<std::uint64_t>& values);
// Accepts only the shortest encoding of each value; anything else logs and
// throws std::runtime_error("Error decompressing data").
std::vector<std::uint64_t> decompress_integer_array(const std::string& bytes);

struct get_outputs_out {
  using kv_log_category = rpc_log_category;
  std::uint64_t amount = 0;
  std::uint64_t index = 0;
  KV_FIELDS(get_outputs_out, KV(amount), KV(index))
};

struct COMMAND_RPC_GET_OUTPUTS_BIN {
  struct request_t : rpc_access_request_base {
    std::vector<get_outputs_out> outputs;
    bool get_txid = false;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(outputs), KV_OPT(get_txid, true))
  };

  struct outkey {
    crypto::public_key key{};
    rct::key mask{};
    bool unlocked = false;
    std::uint64_t height = 0;
    crypto::hash txid{};
    KV_FIELDS(outkey, KV_BLOB(key), KV_BLOB(mask), KV(unlocked), KV(height), KV_BLOB(txid))
  };

  struct response_t : rpc_access_response_base {
    std::vector<outkey> outs;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(outs))
  };
};

struct COMMAND_RPC_GET_OUTPUTS {
  struct request_t : rpc_access_request_base {
    std::vector<get_outputs_out> outputs;
    bool get_txid = false;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(outputs), KV(get_txid))
  };

  // Keys, commitments and ids as lower-case hex text.
  struct outkey {
    std::string key;
    std::string mask;
    bool unlocked = false;
    std::uint64_t height = 0;
    std::string txid;
    KV_FIELDS(outkey, KV(key), KV(mask), KV(unlocked), KV(height), KV(txid))
  };

  struct response_t : rpc_access_response_base {
    std::vector<outkey> outs;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(outs))
  };
};

struct COMMAND_RPC_GET_OUTPUT_HISTOGRAM {
  struct request_t : rpc_access_request_base {
    std::vector<std::uint64_t> amounts;
    std::uint64_t min_count = 0;
    std::uint64_t max_count = 0;
    bool unlocked = false;
    std::uint64_t recent_cutoff = 0;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(amounts), KV(min_count), KV(max_count), KV(unlocked),
              KV(recent_cutoff))
  };

  // Zero-initialised like every record, so a key missing on load reads as 0.
  struct entry {
    std::uint64_t amount = 0;
    std::uint64_t total_instances = 0;
    std::uint64_t unlocked_instances = 0;
    std::uint64_t recent_instances = 0;
    KV_FIELDS(entry, KV(amount), KV(total_instances), KV(unlocked_instances), KV(recent_instances))
  };

  struct response_t : rpc_access_response_base {
    std::vector<entry> histogram;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(histogram))
  };
};

struct COMMAND_RPC_GET_OUTPUT_DISTRIBUTION {
  struct request_t : rpc_access_request_base {
    std::vector<std::uint64_t> amounts;
    std::uint64_t from_height = 0;
    std::uint64_t to_height = 0;  // 0: the current top block
    bool cumulative = false;
    bool binary = false;  // true through the map's default
    bool compress = false;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(amounts), KV_OPT(from_height, 0), KV_OPT(to_height, 0),
              KV_OPT(cumulative, false), KV_OPT(binary, true), KV_OPT(compress, false))
  };

  // The values travel in one of three forms, chosen by the record's own
  // "binary" and "compress": a number array, a blob of 8-byte little-endian
  // values, or the compressed string. "binary" and "compress" are read
  // before the values, so on load the same section decides the form.
  struct distribution {
    rpc::output_distribution_data data;
    std::uint64_t amount = 0;
    // The compressed form of data.distribution as last stored or loaded;
    // the store refreshes it, hence mutable.
    mutable std::string compressed_data;
    bool binary = false;
    bool compress = false;

    KV_FIELDS(distribution, KV(amount),
              KV_CUSTOM([](const auto& s, auto& stg, auto h, auto cat) { return start(s, stg, h, cat); },
                        [](auto& s, auto& stg, auto h, auto cat) { return start(s, stg, h, cat); }),
              KV(binary), KV(compress),
              KV_CUSTOM([](const auto& s, auto& stg, auto h, auto cat) { return store_values(s, stg, h, cat); },
                        [](auto& s, auto& stg, auto h, auto cat) { return load_values(s, stg, h, cat); }))

    static constexpr tesso::serialization::kv_custom_key kv_custom_keys[] = {
        {"start_height", "uint64", "always"},
        {"distribution", "array of uint64", "when `binary` is false; left out when empty"},
        {"distribution", "blobs of 8 bytes, packed",
         "when `binary` is true and `compress` false: little-endian uint64 values; left out when empty"},
        {"compressed_data", "string", "when `binary` and `compress` are true"},
        {"base", "uint64", "always"},
    };

    template <class T, class t_storage, class Cat>
    static bool start(T& self, t_storage& stg, typename t_storage::hsection h, Cat) {
      constexpr bool is_store = std::is_const<T>::value;
      return tesso::serialization::serialize_field<is_store, Cat>(self.data.start_height, stg, h, "start_height");
    }

    template <class T, class t_storage, class Cat>
    static bool store_values(const T& self, t_storage& stg, typename t_storage::hsection h, Cat) {
      namespace kv = tesso::serialization;
      if (!self.binary) {
        kv::serialize_stl_container_t_val<Cat>(self.data.distribution, stg, h, "distribution");
      } else if (self.compress) {
        self.compressed_data = compress_integer_array(self.data.distribution);
        kv::serialize_field<true, Cat>(self.compressed_data, stg, h, "compressed_data");
      } else {
        kv::serialize_stl_container_pod_val_as_blob<Cat>(self.data.distribution, stg, h, "distribution");
      }
      return kv::serialize_field<true, Cat>(self.data.base, stg, h, "base");
    }

    template <class T, class t_storage, class Cat>
    static bool load_values(T& self, t_storage& stg, typename t_storage::hsection h, Cat) {
      namespace kv = tesso::serialization;
      if (!self.binary) {
        kv::unserialize_stl_container_t_val<Cat>(self.data.distribution, stg, h, "distribution");
      } else if (self.compress) {
        if (!kv::serialize_field<false, Cat>(self.compressed_data, stg, h, "compressed_data"))
          self.compressed_data.clear();
        self.data.distribution = decompress_integer_array(self.compressed_data);
      } else {
        kv::unserialize_stl_container_pod_val_as_blob<Cat>(self.data.distribution, stg, h, "distribution");
      }
      return kv::serialize_field<false, Cat>(self.data.base, stg, h, "base");
    }
  };

  struct response_t : rpc_access_response_base {
    std::vector<distribution> distributions;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(distributions))
  };
};

struct COMMAND_RPC_GET_COINBASE_TX_SUM {
  struct request_t : rpc_access_request_base {
    std::uint64_t height = 0;
    std::uint64_t count = 0;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(height), KV(count))
  };

  // Each 128-bit sum as low 64 bits, "0x" text and high 64 bits.
  struct response_t : rpc_access_response_base {
    std::uint64_t emission_amount = 0;
    std::string wide_emission_amount;
    std::uint64_t emission_amount_top64 = 0;
    std::uint64_t fee_amount = 0;
    std::string wide_fee_amount;
    std::uint64_t fee_amount_top64 = 0;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(emission_amount), KV(wide_emission_amount),
              KV(emission_amount_top64), KV(fee_amount), KV(wide_fee_amount), KV(fee_amount_top64))
  };
};

struct COMMAND_RPC_GET_BASE_FEE_ESTIMATE {
  struct request_t : rpc_access_request_base {
    std::uint64_t grace_blocks = 0;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(grace_blocks))
  };

  struct response_t : rpc_access_response_base {
    std::uint64_t fee = 0;
    std::uint64_t quantization_mask = 0;  // 1 through the map's default
    std::vector<std::uint64_t> fees;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(fee), KV_OPT(quantization_mask, 1), KV(fees))
  };
};

}  // namespace cryptonote

// The walks of these messages compile once, in core_rpc_server_commands_walks_outputs.cpp;
// every other unit only calls them.
#define ZELD_RPC_WALKS_OUTPUTS(how)                                                  \
  TESSO_KV_WALKS(how, cryptonote::get_outputs_out)                                   \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_OUTPUTS_BIN::request_t)            \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_OUTPUTS_BIN::outkey)               \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_OUTPUTS_BIN::response_t)           \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_OUTPUTS::request_t)                \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_OUTPUTS::outkey)                   \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_OUTPUTS::response_t)               \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request_t)       \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::entry)           \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response_t)      \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t)    \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::distribution) \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t)   \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_COINBASE_TX_SUM::request_t)        \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_COINBASE_TX_SUM::response_t)       \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request_t)      \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response_t)
ZELD_RPC_WALKS_OUTPUTS(extern)
