#pragma once
// RPC commands of the payment scheme: the hashing job, nonce submission,
// paying, per-method statistics, the paying clients and one client's balance.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "rpc/rpc_message_base.h"

namespace cryptonote {

struct COMMAND_RPC_ACCESS_INFO {
  struct request_t : rpc_access_request_base {};

  struct response_t : rpc_access_response_base {
    std::string hashing_blob;
    std::uint64_t seed_height = 0;
    std::string seed_hash;
    std::string next_seed_hash;
    std::uint32_t cookie = 0;
    std::uint64_t diff = 0;
    std::uint64_t credits_per_hash_found = 0;
    std::uint64_t height = 0;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(hashing_blob), KV(seed_height), KV(seed_hash),
              KV(next_seed_hash), KV(cookie), KV(diff), KV(credits_per_hash_found), KV(height))
  };
};

struct COMMAND_RPC_ACCESS_SUBMIT_NONCE {
  struct request_t : rpc_access_request_base {
    std::uint32_t nonce = 0;
    std::uint32_t cookie = 0;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(nonce), KV(cookie))
  };

  struct response_t : rpc_access_response_base {};
};

struct COMMAND_RPC_ACCESS_PAY {
  struct request_t : rpc_access_request_base {
    std::string paying_for;
    std::uint64_t payment = 0;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(paying_for), KV(payment))
  };

  struct response_t : rpc_access_response_base {};
};

struct COMMAND_RPC_ACCESS_TRACKING {
  struct request_t {
    using kv_log_category = rpc_log_category;
    bool clear = false;
    KV_FIELDS(request_t, KV(clear))
  };

  struct entry {
    std::string rpc;
    std::uint64_t count = 0;
    std::uint64_t time = 0;  // nanoseconds
    std::uint64_t credits = 0;
    KV_FIELDS(entry, KV(rpc), KV(count), KV(time), KV(credits))
  };

  struct response_t : rpc_response_base {
    std::vector<entry> data;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(data))
  };
};

struct COMMAND_RPC_ACCESS_DATA {
  struct request_t : rpc_request_base {};

  struct entry {
    std::string client;
    std::uint64_t balance = 0;
    std::uint64_t last_update_time = 0;
    std::uint64_t credits_total = 0;
    std::uint64_t credits_used = 0;
    std::uint64_t nonces_good = 0;
    std::uint64_t nonces_stale = 0;
    std::uint64_t nonces_bad = 0;
    std::uint64_t nonces_dupe = 0;
    KV_FIELDS(entry, KV(client), KV(balance), KV(last_update_time), KV(credits_total), KV(credits_used),
              KV(nonces_good), KV(nonces_stale), KV(nonces_bad), KV(nonces_dupe))
  };

  struct response_t : rpc_response_base {
    std::list<entry> entries;
    std::uint32_t hashrate = 0;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(entries), KV(hashrate))
  };
};

struct COMMAND_RPC_ACCESS_ACCOUNT {
  struct request_t : rpc_access_request_base {
    std::int64_t delta_balance = 0;  // 0 only reads the balance
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV_OPT(delta_balance, 0))
  };

  struct response_t : rpc_response_base {
    std::uint64_t credits = 0;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(credits))
  };
};

}  // namespace cryptonote

// The walks of these messages compile once, in core_rpc_server_commands_walks_outputs.cpp;
// every other unit only calls them.
#define ZELD_RPC_WALKS_PAYMENT(how)                                           \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ACCESS_INFO::response_t)        \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ACCESS_SUBMIT_NONCE::request_t) \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ACCESS_PAY::request_t)          \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ACCESS_TRACKING::request_t)     \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ACCESS_TRACKING::entry)         \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ACCESS_TRACKING::response_t)    \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ACCESS_DATA::entry)             \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ACCESS_DATA::response_t)        \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ACCESS_ACCOUNT::request_t)      \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ACCESS_ACCOUNT::response_t)
ZELD_RPC_WALKS_PAYMENT(extern)
