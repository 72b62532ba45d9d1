/*
 * Declares the request and response messages of the block, mining, round, mana and stake commands;
 * there is no handler logic here, only data and field maps. A request is loaded from JSON through
 * its KV_FIELDS map, a handler works on the plain members, and the response is stored back through
 * its own map. A member therefore reaches the wire only if its map names it, and KV_BASE adds the
 * fields of the base struct to the same object. Some types are shared between commands, such as
 * block_header_response and the import round's request, so a change to one alters several replies
 * or requests. The macro list at the end names the messages whose walks are compiled once
 * elsewhere, and has to be kept in step with the structs.
 */
#pragma once
// RPC commands that read blocks and headers, mine, and carry HTP rounds, mana receipts and drav
// stakes. Each command lists the JSON-RPC method names (or the JSON path) it is served under in
// `names`. Hashes travel as hex text here, never as blobs. Optional fields take their default
// through the map; the only member initialiser is the mana gate's fixed threshold.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "rpc/rpc_message_base.h"

namespace cryptonote {

// ---- block headers and blocks ----------------------------------------------

// One block header as RPC clients see it. Each 128-bit difficulty travels as its low 64 bits, its
// "0x" text and its high 64 bits (store_wide_value fills the three).
struct block_header_response {
  // One byte each, so a version fits only from 0 to 255.
  std::uint8_t major_version = 0;
  std::uint8_t minor_version = 0;
  std::uint64_t timestamp = 0;
  std::string prev_hash;
  std::uint32_t nonce = 0;
  bool orphan_status = false;
  std::uint64_t height = 0;
  std::uint64_t depth = 0;
  std::string hash;
  // Low 64 bits only, so this number alone is ambiguous once the value passes 2^64. For 2^64 + 5
  // it holds 5, difficulty_top64 holds 1 and wide_difficulty holds "0x10000000000000005". A reader
  // rebuilds the value as top64 * 2^64 + difficulty, or parses the text.
  std::uint64_t difficulty = 0;
  std::string wide_difficulty;
  std::uint64_t difficulty_top64 = 0;
  // Split the same way as difficulty above. The sum over a chain outgrows 64 bits sooner than a
  // single block's difficulty does, so compare chains on the wide text or on both halves, not on
  // this field alone.
  std::uint64_t cumulative_difficulty = 0;
  std::string wide_cumulative_difficulty;
  std::uint64_t cumulative_difficulty_top64 = 0;
  std::uint64_t reward = 0;
  std::uint64_t block_size = 0;
  std::uint64_t block_weight = 0;
  std::uint64_t num_txes = 0;
  std::string pow_hash;
  std::string htp_algorithm;
  std::uint64_t htp_proof_timestamp = 0;
  std::uint64_t long_term_weight = 0;
  std::string miner_tx_hash;

  // block_weight, htp_proof_timestamp and long_term_weight are optional: when the key is missing
  // on load they become 0, so a reader can't tell "absent" from a real 0. A new member has to be
  // added here as well as above, or it never travels.
  KV_FIELDS(block_header_response, KV(major_version), KV(minor_version), KV(timestamp), KV(prev_hash), KV(nonce),
            KV(orphan_status), KV(height), KV(depth), KV(hash), KV(difficulty), KV(wide_difficulty),
            KV(difficulty_top64), KV(cumulative_difficulty), KV(wide_cumulative_difficulty),
            KV(cumulative_difficulty_top64), KV(reward), KV(block_size), KV_OPT(block_weight, 0), KV(num_txes),
            KV(pow_hash), KV(htp_algorithm), KV_OPT(htp_proof_timestamp, 0), KV_OPT(long_term_weight, 0),
            KV(miner_tx_hash))
};

// Takes no height or hash, since the block is implied by the command. Like the other header
// commands it is served under two names, one with underscores and one without, and both have to
// stay for clients that use either.
struct COMMAND_RPC_GET_LAST_BLOCK_HEADER {
  static constexpr const char* names[] = {"get_last_block_header", "getlastblockheader"};

  // Built on the access bases, as are the other header and block reads and the stake query, while
  // the mining and round commands use the plain ones. Request and response go together: an access
  // request is answered by an access response.
  struct request_t : rpc_access_request_base {
    // A request without the key loads as false, the same as one that sends false, so older clients
    // need no change.
    bool fill_pow_hash = false;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV_OPT(fill_pow_hash, false))
  };

  struct response_t : rpc_access_response_base {
    // Nested as an object under its own key, whereas the KV_BASE fields lie beside it at the top
    // level of the reply.
    block_header_response block_header;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(block_header))
  };
};

// Serves a single lookup and a batch in one message. "hash" pairs with "block_header" and "hashes"
// with "block_headers", so a client reads the answer from the key that matches what it asked for.
struct COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH {
  static constexpr const char* names[] = {"get_block_header_by_hash", "getblockheaderbyhash"};

  struct request_t : rpc_access_request_base {
    // Neither this nor "hashes" is marked optional and both start empty, so the handler has to
    // cope with either one being empty.
    std::string hash;
    std::vector<std::string> hashes;
    bool fill_pow_hash = false;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(hash), KV(hashes), KV_OPT(fill_pow_hash, false))
  };

  struct response_t : rpc_access_response_base {
    block_header_response block_header;
    // The single header above is present in the reply even when only a batch was asked for; it
    // then holds nothing but the defaults, such as height 0 and an empty hash.
    std::vector<block_header_response> block_headers;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(block_header), KV(block_headers))
  };
};

struct COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT {
  static constexpr const char* names[] = {"get_block_header_by_height", "getblockheaderbyheight"};

  struct request_t : rpc_access_request_base {
    // Starts at 0, which is also a valid height: that of the first block. The value alone can't
    // show whether the client meant it.
    std::uint64_t height = 0;
    bool fill_pow_hash = false;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(height), KV_OPT(fill_pow_hash, false))
  };

  struct response_t : rpc_access_response_base {
    block_header_response block_header;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(block_header))
  };
};

struct COMMAND_RPC_GET_BLOCK_HEADERS_RANGE {
  static constexpr const char* names[] = {"get_block_headers_range", "getblockheadersrange"};

  struct request_t : rpc_access_request_base {
    // Both ends belong to the range: 10 to 12 covers three headers, and equal values cover one.
    // The count is end - start + 1, which in unsigned arithmetic wraps when end is below start, so
    // compare the two before subtracting.
    std::uint64_t start_height = 0;
    std::uint64_t end_height = 0;  // included
    bool fill_pow_hash = false;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(start_height), KV(end_height),
              KV_OPT(fill_pow_hash, false))
  };

  struct response_t : rpc_access_response_base {
    std::vector<block_header_response> headers;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(headers))
  };
};

// Returns the same block in several forms at once: the header record, the transaction hashes, the
// raw blob as hex and the JSON text.
struct COMMAND_RPC_GET_BLOCK {
  static constexpr const char* names[] = {"get_block", "getblock"};

  struct request_t : rpc_access_request_base {
    std::string hash;  // empty: "height" names the block
    // Read only when "hash" is empty. A request that leaves out both therefore names height 0.
    std::uint64_t height = 0;
    bool fill_pow_hash = false;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(hash), KV(height), KV_OPT(fill_pow_hash, false))
  };

  struct response_t : rpc_access_response_base {
    block_header_response block_header;
    // Also found inside block_header. The two keys describe the same block, so they have to be
    // filled with the same value.
    std::string miner_tx_hash;
    std::vector<std::string> tx_hashes;
    std::string blob;
    // A string that holds JSON, not a nested object: the client has to parse the reply first and
    // then parse this text again.
    std::string json;  // obj_to_json_str of the block
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(block_header), KV(miner_tx_hash), KV(tx_hashes),
              KV(blob), KV(json))
  };
};

// The request alias is a plain list without a field map, which is why only the response of this
// command appears in the walk list at the end.
struct COMMAND_RPC_GETBLOCKCOUNT {
  static constexpr const char* names[] = {"get_block_count", "getblockcount"};

  // The params are a bare list of strings, unused.
  using request = std::list<std::string>;

  struct response_t : rpc_response_base {
    std::uint64_t count = 0;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(count))
  };
};

struct COMMAND_RPC_GET_ALTERNATE_CHAINS {
  static constexpr const char* names[] = {"get_alternate_chains"};

  // Adds nothing to the base and so uses the base's field map. To give it a field, also give it a
  // KV_FIELDS with KV_BASE, and an entry in the walk list.
  struct request_t : rpc_request_base {};

  // Describes one side chain. It is a record inside the reply, not a reply itself, so it has no
  // base fields.
  struct chain_info {
    std::string block_hash;
    std::uint64_t height = 0;
    std::uint64_t length = 0;
    // Low half of a 128-bit value, split into three keys as in block_header_response.
    std::uint64_t difficulty = 0;
    std::string wide_difficulty;
    std::uint64_t difficulty_top64 = 0;
    // The order carries meaning: the first element is the tip of the side chain and the last is
    // its oldest block, the one nearest to main_chain_parent_block. Appending a newer block at the
    // back would break readers that walk it down to the fork.
    std::vector<std::string> block_hashes;  // newest first
    std::string main_chain_parent_block;
    KV_FIELDS(chain_info, KV(block_hash), KV(height), KV(length), KV(difficulty), KV(wide_difficulty),
              KV(difficulty_top64), KV(block_hashes), KV(main_chain_parent_block))
  };

  struct response_t : rpc_response_base {
    std::vector<chain_info> chains;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(chains))
  };
};

// ---- mining -------------------------------------------------------------------

struct COMMAND_RPC_GETBLOCKTEMPLATE {
  static constexpr const char* names[] = {"get_block_template", "getblocktemplate"};

  // The fields are all plain ones, with no default given in the map. Left unset they are 0 or
  // empty, so an empty prev_block or extra_nonce is how the handler sees that the client gave
  // none.
  struct request_t : rpc_request_base {
    std::uint64_t reserve_size = 0;
    std::string wallet_address;
    std::string prev_block;
    std::string extra_nonce;
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV(reserve_size), KV(wallet_address), KV(prev_block),
              KV(extra_nonce))
  };

  struct response_t : rpc_response_base {
    // Low 64 bits; a miner that compares against this key alone is wrong for difficulties of 2^64
    // and up, where difficulty_top64 is no longer 0.
    std::uint64_t difficulty = 0;
    std::string wide_difficulty;
    std::uint64_t difficulty_top64 = 0;
    std::uint64_t height = 0;
    std::uint64_t reserved_offset = 0;
    std::uint64_t expected_reward = 0;
    std::string prev_hash;
    std::uint64_t seed_height = 0;
    // Two hex texts with different uses: this one is the template as a whole, the next is the form
    // that gets hashed. They belong to the same template, so changing one without the other leaves
    // them out of step.
    std::string blocktemplate_blob;
    std::string blockhashing_blob;
    std::string seed_hash;
    std::string next_seed_hash;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(difficulty), KV(wide_difficulty), KV(difficulty_top64),
              KV(height), KV(reserved_offset), KV(expected_reward), KV(prev_hash), KV(seed_height),
              KV(blocktemplate_blob), KV(blockhashing_blob), KV(seed_hash), KV(next_seed_hash))
  };
};

// Has no request_t, because its params are a JSON array and not an object with keys. Code that
// handles commands by type has to use the name `request` here, as for the block count.
struct COMMAND_RPC_SUBMITBLOCK {
  static constexpr const char* names[] = {"submit_block", "submitblock"};

  // The params are a bare list: hex of one block, or of the two or three members of a round.
  using request = std::vector<std::string>;

  struct response_t : rpc_response_base {
    std::string block_id;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(block_id))
  };
};

// Unlike its neighbours it is served under one name only.
struct COMMAND_RPC_GENERATEBLOCKS {
  static constexpr const char* names[] = {"generateblocks"};

  struct request_t : rpc_request_base {
    std::uint64_t amount_of_blocks = 0;
    std::string wallet_address;
    std::string prev_block;
    std::uint32_t starting_nonce = 0;
    std::uint64_t htp_timestamp = 0;
    // Two defaults meet here. A request built in C++ starts at 0, while one loaded from JSON
    // without the key gets 7 from the map. Code that fills this struct directly has to set the
    // mask itself to get the same result as a client that omits it.
    std::uint32_t htp_lane_mask = 0;
    std::vector<std::string> htp_lane_addresses;
    // 7 is binary 111, the three lowest bits set. htp_lane_addresses is a plain field, so a
    // missing list and an empty one both arrive as empty.
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV(amount_of_blocks), KV(wallet_address), KV(prev_block),
              KV_OPT(starting_nonce, 0), KV_OPT(htp_timestamp, 0), KV_OPT(htp_lane_mask, 7), KV(htp_lane_addresses))
  };

  struct response_t : rpc_response_base {
    std::uint64_t height = 0;
    std::vector<std::string> blocks;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(height), KV(blocks))
  };
};

// Gives a miner the chain state and the waiting transactions in one reply, as separate values and
// not as a ready template.
struct COMMAND_RPC_GETMINERDATA {
  static constexpr const char* names[] = {"get_miner_data"};

  struct request_t : rpc_request_base {};

  struct response_t : rpc_response_base {
    // A record of its own, not the packed backlog entry of the pool messages.
    struct tx_backlog_entry {
      std::string id;
      std::uint64_t weight = 0;
      std::uint64_t fee = 0;
      KV_FIELDS(tx_backlog_entry, KV(id), KV(weight), KV(fee))
    };

    std::uint8_t major_version = 0;
    std::uint64_t height = 0;
    std::string prev_id;
    std::string seed_hash;
    // A single text holds the whole value here, without the low and high halves used elsewhere:
    // 256 is sent as "0x100". The mana gate below sends its difficulty in decimal, so the two
    // can't share a parser that assumes one base.
    std::string difficulty;  // "0x" text
    std::uint64_t median_weight = 0;
    std::uint64_t already_generated_coins = 0;
    std::vector<tx_backlog_entry> tx_backlog;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(major_version), KV(height), KV(prev_id), KV(seed_hash),
              KV(difficulty), KV(median_weight), KV(already_generated_coins), KV(tx_backlog))
  };
};

// The leading slash in the name marks a JSON path of its own instead of a JSON-RPC method. The
// same holds for the stop and status commands.
struct COMMAND_RPC_START_MINING {
  static constexpr const char* names[] = {"/start_mining"};

  struct request_t : rpc_request_base {
    std::string miner_address;
    std::uint64_t threads_count = 0;
    bool do_background_mining = false;
    bool ignore_battery = false;
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV(miner_address), KV(threads_count), KV(do_background_mining),
              KV(ignore_battery))
  };

  // Only the base fields go back, so success or failure has to be read from them.
  struct response_t : rpc_response_base {};
};

struct COMMAND_RPC_STOP_MINING {
  static constexpr const char* names[] = {"/stop_mining"};

  struct request_t : rpc_request_base {};
  struct response_t : rpc_response_base {};
};

// A snapshot of the miner. With active false the other values may be mere defaults, so read that
// flag first.
struct COMMAND_RPC_MINING_STATUS {
  static constexpr const char* names[] = {"/mining_status"};

  struct request_t : rpc_request_base {};

  struct response_t : rpc_response_base {
    bool active = false;
    std::uint64_t speed = 0;
    std::uint32_t threads_count = 0;
    std::string address;
    std::string pow_algorithm;
    bool is_background_mining_enabled = false;
    // This field, the next one and bg_target are single bytes: values above 255 do not fit and
    // have to be kept out before they are assigned.
    std::uint8_t bg_idle_threshold = 0;
    std::uint8_t bg_min_idle_seconds = 0;
    bool bg_ignore_battery = false;
    std::uint8_t bg_target = 0;
    std::uint32_t block_target = 0;
    std::uint64_t block_reward = 0;
    // The usual triple: low 64 bits here, then the "0x" text and the high 64 bits.
    std::uint64_t difficulty = 0;
    std::string wide_difficulty;
    std::uint64_t difficulty_top64 = 0;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(active), KV(speed), KV(threads_count), KV(address),
              KV(pow_algorithm), KV(is_background_mining_enabled), KV(bg_idle_threshold), KV(bg_min_idle_seconds),
              KV(bg_ignore_battery), KV(bg_target), KV(block_target), KV(block_reward), KV(difficulty),
              KV(wide_difficulty), KV(difficulty_top64))
  };
};

struct COMMAND_RPC_ADD_AUX_POW {
  static constexpr const char* names[] = {"add_aux_pow"};

  // Used in both directions, in the request's list and in the reply's copy of it, so a field added
  // here shows up in both messages.
  struct aux_pow_t {
    std::string id;
    std::string hash;
    KV_FIELDS(aux_pow_t, KV(id), KV(hash))
  };

  struct request_t : rpc_request_base {
    std::string blocktemplate_blob;
    std::vector<aux_pow_t> aux_pow;
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV(blocktemplate_blob), KV(aux_pow))
  };

  struct response_t : rpc_response_base {
    // Has the same name as the request's key but is the result, so a miner has to go on with this
    // blob and not with the one it sent.
    std::string blocktemplate_blob;
    std::string blockhashing_blob;
    std::string merkle_root;
    std::uint32_t merkle_tree_depth = 0;
    std::vector<aux_pow_t> aux_pow;  // the request's list, as it came
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(blocktemplate_blob), KV(blockhashing_blob), KV(merkle_root),
              KV(merkle_tree_depth), KV(aux_pow))
  };
};

// Here the result, not the params, is bare: the response is one string without "status" or other
// base fields, and so it has no entry in the walk list.
struct COMMAND_RPC_CALCPOW {
  static constexpr const char* names[] = {"calc_pow"};

  struct request_t : rpc_request_base {
    // A single byte sent as a number. It is a field beside the blob, so the message itself does
    // not tie it to any version held inside block_blob.
    std::uint8_t major_version = 0;
    std::uint64_t height = 0;
    std::string block_blob;
    std::string seed_hash;
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV(major_version), KV(height), KV(block_blob), KV(seed_hash))
  };

  // The result is a bare string: hex of the proof-of-work hash.
  using response = std::string;
};

// ---- HTP rounds, mana receipts and drav stakes ------------------------------

struct COMMAND_RPC_GET_ZELD_ROUND {
  // The reply's blocks and transactions have the same names and types as the request of
  // import_zeld_round, so the two lists can be copied across without conversion.
  static constexpr const char* names[] = {"get_zeld_round"};

  struct request_t : rpc_request_base {
    std::uint64_t start_height = 0;
    std::string previous_block;
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV(start_height), KV(previous_block))
  };

  // next_height and last_block match the request's start_height and previous_block in type: one
  // height and one hash as hex text.
  struct response_t : rpc_response_base {
    std::uint64_t next_height = 0;
    std::string last_block;
    std::vector<std::string> blocks;
    std::vector<std::string> transactions;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(next_height), KV(last_block), KV(blocks), KV(transactions))
  };
};

struct COMMAND_RPC_IMPORT_ZELD_ROUND {
  static constexpr const char* names[] = {"import_zeld_round"};

  // Also one element of a branch's "rounds".
  struct request_t : rpc_request_base {
    // Both lists are hex text like the other blobs here. They are plain fields, so a missing list
    // arrives as empty, and the handler has to decide whether an empty one is acceptable.
    std::vector<std::string> blocks;
    std::vector<std::string> transactions;
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV(blocks), KV(transactions))
  };

  struct response_t : rpc_response_base {
    std::uint64_t next_height = 0;
    std::string last_block;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(next_height), KV(last_block))
  };
};

// Carries a whole branch in one call, as a list of rounds, together with two tips: the one the
// caller expects and the one it proposes.
struct COMMAND_RPC_ADOPT_ZELD_BRANCH {
  static constexpr const char* names[] = {"adopt_zeld_branch"};

  struct request_t : rpc_request_base {
    std::string expected_tip;
    std::string candidate_tip;
    // Each element is a full import request, base fields included, so a change to that struct
    // changes this message too. It has to be declared before this command, as it is above.
    std::vector<COMMAND_RPC_IMPORT_ZELD_ROUND::request_t> rounds;
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV(expected_tip), KV(candidate_tip), KV(rounds))
  };

  using response_t = COMMAND_RPC_IMPORT_ZELD_ROUND::response_t;
};

// One lane's share of a mining job. It stands outside the command struct, and the job reply holds
// a list of these.
struct zeld_mining_member {
  std::uint32_t lane = 0;
  std::uint64_t height = 0;
  std::string template_blob;
  std::string commitment;
  // Most significant first means it reads like an ordinary number: a target of 1 is 63 zeros
  // followed by "1". Texts of this fixed length and the same letter case can be compared as
  // strings.
  std::string target;  // 64 hex digits, most significant first
  KV_FIELDS(zeld_mining_member, KV(lane), KV(height), KV(template_blob), KV(commitment), KV(target))
};

struct COMMAND_RPC_GET_ZELD_MINING_JOB {
  static constexpr const char* names[] = {"get_zeld_mining_job"};

  struct request_t : rpc_request_base {
    // A missing key loads as 7 through the map, while a request made in C++ starts at 0, just as
    // with htp_lane_mask in generateblocks.
    std::uint32_t lane_mask = 0;
    std::vector<std::string> addresses;
    std::vector<std::string> mana_receipts;
    // The default of mana_receipts is spelled out as an empty vector of the member's own type. A
    // client that knows nothing of receipts can leave the key out.
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV_OPT(lane_mask, 7), KV(addresses),
              KV_OPT(mana_receipts, std::vector<std::string>()))
  };

  struct response_t : rpc_response_base {
    std::string anchor;
    std::string seed_hash;
    std::uint64_t timestamp = 0;
    // Optional on load: a reply without this key reads as false, so a client can still take jobs
    // from a node that doesn't send it.
    bool independent_lane_timing = false;
    std::vector<zeld_mining_member> members;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(anchor), KV(seed_hash), KV(timestamp),
              KV_OPT(independent_lane_timing, false), KV(members))
  };
};

// Second half of the exchange begun by get_zeld_mining_job: the templates come back together with
// the proofs found for them.
struct COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND {
  static constexpr const char* names[] = {"submit_zeld_mining_round"};

  struct proof_t {
    std::uint32_t nonce = 0;
    // Eight bytes, lowest first, the opposite order to a member's "target". The value 1 is written
    // "0100000000000000", and 258 (0x0102) is "0201000000000000".
    std::string extra_nonce;  // 16 hex digits, little-endian
    KV_FIELDS(proof_t, KV(nonce), KV(extra_nonce))
  };

  struct request_t : rpc_request_base {
    // A client that left the mask out when it asked for the job still has to send it here, since a
    // missing key stays 0 and selects no lane.
    std::uint32_t lane_mask = 0;  // plain here: no default of 7
    // The message does not tie the lengths of templates and proofs to each other or to the mask;
    // any such match is for the handler to check.
    std::vector<std::string> templates;
    std::vector<proof_t> proofs;
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV(lane_mask), KV(templates), KV(proofs))
  };

  struct response_t : rpc_response_base {
    std::uint64_t height = 0;
    std::vector<std::string> blocks;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(height), KV(blocks))
  };
};

// One command with several actions that share a single set of fields. Which of them matter depends
// on "action", which is why that key is plain and the rest are optional.
struct COMMAND_RPC_ZELD_MANA {
  static constexpr const char* names[] = {"zeld_mana"};

  struct request_t : rpc_request_base {
    std::string action;  // "check", "bind" or "submit"
    std::string block_blob;
    std::string address;
    std::string receipt;
    // Optional with default 0, as is salt: the handler sees no difference between a missing key
    // and an explicit 0.
    std::uint64_t units = 0;
    std::uint64_t salt = 0;
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV(action), KV_OPT(block_blob, std::string()),
              KV_OPT(address, std::string()), KV_OPT(receipt, std::string()), KV_OPT(units, 0), KV_OPT(salt, 0))
  };

  struct response_t : rpc_response_base {
    // The same reply struct serves each action, so keys that an action doesn't fill go out as
    // empty text. A client should pick the keys by the action it sent.
    std::string state;
    std::string prefix;
    std::string digest;
    std::string block_blob;
    std::string portable_template;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(state), KV(prefix), KV(digest), KV(block_blob),
              KV(portable_template))
  };
};

struct COMMAND_RPC_GET_ZELD_MANA_GATE {
  static constexpr const char* names[] = {"get_zeld_mana_gate"};
  // Larger than 4294967295, the 32-bit limit, so the 64-bit type is needed here and in whatever
  // the value is compared with or copied to.
  static constexpr std::uint64_t receipt_threshold = 5000000000;

  // No request of its own: the params are opened and nothing is read.
  using request_t = rpc_request_base;

  struct response_t : rpc_response_base {
    std::string anchor;
    // Text in base 10 with no "0x" in front, so a value beyond 64 bits still fits in one key.
    std::string difficulty;  // decimal
    // Starts at the constant and not at 0, so the reply carries the right threshold even if the
    // handler never touches it.
    std::uint64_t threshold = receipt_threshold;
    std::uint64_t height = 0;
    std::uint64_t chain_time = 0;
    std::uint64_t last_round_chain_time = 0;
    std::uint32_t last_round_mask = 0;
    std::uint32_t last_round_reduction = 0;
    std::uint32_t next_round_reduction = 0;
    std::uint64_t month_used = 0;
    std::uint64_t cycle_used = 0;
    std::uint64_t released = 0;
    std::uint64_t cycle_month = 0;
    std::uint32_t samples = 0;
    bool open = false;
    // The four last_round and next_round keys are optional on load and fall back to 0; the others
    // are plain.
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(anchor), KV(difficulty), KV(threshold), KV(height),
              KV(chain_time), KV_OPT(last_round_chain_time, 0), KV_OPT(last_round_mask, 0),
              KV_OPT(last_round_reduction, 0), KV_OPT(next_round_reduction, 0), KV(month_used), KV(cycle_used),
              KV(released), KV(cycle_month), KV(samples), KV(open))
  };
};

// Looks up one stake by the transaction and the index of the output within it; both are needed, as
// a transaction can have several outputs.
struct COMMAND_RPC_GET_DRAV_STAKE {
  static constexpr const char* names[] = {"get_drav_stake"};

  struct request_t : rpc_access_request_base {
    std::string txid;
    // Starts at 0, which is a valid index too, so a request without the key asks about the first
    // output.
    std::uint64_t output_index = 0;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(txid), KV(output_index))
  };

  // Every key is written, also when no stake lock was found.
  struct response_t : rpc_access_response_base {
    std::string tip_hash;
    std::uint64_t height = 0;
    // Check this before the stake fields. When it is false, an opened_height or unlock_at of 0
    // means "no data" and not a real height or time.
    bool found = false;
    // The two amounts travel as text while heights and times are numbers, so a client has to
    // convert them before doing sums.
    std::string principal_atomic;
    std::string agreed_reward_atomic;
    std::uint64_t opened_height = 0;
    std::uint64_t opened_at = 0;
    std::uint64_t unlock_at = 0;
    std::uint32_t term_days = 0;
    std::uint64_t chain_time = 0;
    bool settled = false;
    bool reward_claimable = false;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(tip_hash), KV(height), KV(found), KV(principal_atomic),
              KV(agreed_reward_atomic), KV(opened_height), KV(opened_at), KV(unlock_at), KV(term_days), KV(chain_time),
              KV(settled), KV(reward_claimable))
  };
};

}  // namespace cryptonote

// The walks of these messages compile once, in core_rpc_server_commands_walks_blocks.cpp;
// every other unit only calls them.
#define ZELD_RPC_WALKS_BLOCKS(how)                                                    \
  TESSO_KV_WALKS(how, cryptonote::block_header_response)                              \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_LAST_BLOCK_HEADER::request_t)       \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_LAST_BLOCK_HEADER::response_t)      \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request_t)    \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response_t)   \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request_t)  \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response_t) \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request_t)     \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response_t)    \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BLOCK::request_t)                   \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BLOCK::response_t)                  \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GETBLOCKCOUNT::response_t)              \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_ALTERNATE_CHAINS::chain_info)       \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_ALTERNATE_CHAINS::response_t)       \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GETBLOCKTEMPLATE::request_t)            \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GETBLOCKTEMPLATE::response_t)           \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SUBMITBLOCK::response_t)                \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GENERATEBLOCKS::request_t)              \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GENERATEBLOCKS::response_t)             \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GETMINERDATA::response_t)               \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_START_MINING::request_t)                \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_MINING_STATUS::response_t)              \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ADD_AUX_POW::aux_pow_t)                 \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ADD_AUX_POW::request_t)                 \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ADD_AUX_POW::response_t)                \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_CALCPOW::request_t)                     \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_ZELD_ROUND::request_t)              \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_ZELD_ROUND::response_t)             \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_IMPORT_ZELD_ROUND::request_t)           \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_IMPORT_ZELD_ROUND::response_t)          \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ADOPT_ZELD_BRANCH::request_t)           \
  TESSO_KV_WALKS(how, cryptonote::zeld_mining_member)                                 \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_ZELD_MINING_JOB::request_t)         \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_ZELD_MINING_JOB::response_t)        \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::proof_t)      \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::request_t)    \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::response_t)   \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ZELD_MANA::request_t)                   \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_ZELD_MANA::response_t)                  \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_ZELD_MANA_GATE::response_t)         \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_DRAV_STAKE::request_t)              \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_DRAV_STAKE::response_t)
// Expanded with extern, the list only declares the walks, so a unit that includes this header
// doesn't compile them again. The unit that defines them expands the same list with another
// argument, which keeps both sides equal. A message missing from the list loses this. The branch
// command's response is an alias of the import response, so it is listed just once, under the
// import command; a second entry would define the same walks twice.
ZELD_RPC_WALKS_BLOCKS(extern)
