/*
 * Groups, for each ZMQ method, a name with a Request and a Response type; the outer classes hold
 * no data of their own. Both bodies derive from Message and override its `doToJson` and
 * `fromJson`, so code holding a Message can convert a body without knowing its type. A member
 * travels only if the `each` list names it, under the key given there. Because the reader requires
 * the listed keys, adding a member to a Request makes it mandatory for clients. Bodies with
 * members also need a ZMQ_MESSAGE_DEFINE line in the source file, while empty ones are complete
 * here.
 */
#pragma once
// The request and response bodies of the ZMQ methods. Each class lists its
// own members once, in wire order, in `each`; the writer and the reader of
// every body walk that list, so a key can never be written but not read.

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "rpc/message.h"
#include "rpc/message_data_structs.h"

// Declares the conversions and the member list `f("key", v.member); ...`.
#define ZMQ_MESSAGE_MEMBERS(...)                                             \
  void doToJson(rapidjson::Writer<tesso::byte_stream>& dest) const override; \
  void fromJson(const rapidjson::Value& val) override;                       \
  template <typename F, typename V>                                          \
  static void each(const F& f, V& v) {                                       \
    __VA_ARGS__                                                              \
  }

// A body without members of its own: it writes nothing after "rpc_version"
// and reads nothing, whatever "params" holds.
#define ZMQ_MESSAGE_EMPTY                                                 \
  void doToJson(rapidjson::Writer<tesso::byte_stream>&) const override {} \
  void fromJson(const rapidjson::Value&) override {}                      \
  template <typename F, typename V>                                       \
  static void each(const F&, V&) {}

namespace cryptonote {
namespace rpc {

class GetHeight {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    // The empty `each` lets templates that walk a body's member list accept this class too.
    ZMQ_MESSAGE_EMPTY
  };
  class Response : public Message {
   public:
    std::uint64_t height = 0;
    // `each` is a static template, so the visitor decides the direction: with `height` at 5, the
    // writing one emits the key "height" with 5, and the reading one looks "height" up and stores
    // into the same member.
    ZMQ_MESSAGE_MEMBERS(f("height", v.height);)
  };
};

class GetBlocksFast {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    // A std::list, unlike the vectors of the response, though both kinds are arrays in JSON.
    std::list<crypto::hash> block_ids;
    std::uint64_t start_height = 0;
    bool prune = false;
    ZMQ_MESSAGE_MEMBERS(f("block_ids", v.block_ids); f("start_height", v.start_height); f("prune", v.prune);)
  };
  class Response : public Message {
   public:
    std::vector<block_with_transactions> blocks;
    // Has the key of the request's `start_height` but is a separate member; nothing copies the one
    // into the other, so whoever fills the response must set it.
    std::uint64_t start_height = 0;
    std::uint64_t current_height = 0;
    // Per block, per transaction (miner transaction first), its outputs' global indices.
    std::vector<std::vector<std::vector<std::uint64_t>>> output_indices;
    // The nesting of `output_indices` is block, transaction, output. [[[7],[8,9]]] is one block
    // whose miner transaction has one output, with global index 7, and whose next transaction has
    // two, with 8 and 9.
    ZMQ_MESSAGE_MEMBERS(f("blocks", v.blocks); f("start_height", v.start_height); f("current_height", v.current_height);
                        f("output_indices", v.output_indices);)
  };
};

// Has the same two heights in its response as GetBlocksFast, but carries bare hashes in place of
// blocks, so there are no output indices and no `prune`.
class GetHashesFast {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    std::list<crypto::hash> known_hashes;
    std::uint64_t start_height = 0;
    ZMQ_MESSAGE_MEMBERS(f("known_hashes", v.known_hashes); f("start_height", v.start_height);)
  };
  class Response : public Message {
   public:
    std::vector<crypto::hash> hashes;
    std::uint64_t start_height = 0;
    std::uint64_t current_height = 0;
    ZMQ_MESSAGE_MEMBERS(f("hashes", v.hashes); f("start_height", v.start_height);
                        f("current_height", v.current_height);)
  };
};

class GetTransactions {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    std::vector<crypto::hash> tx_hashes;
    ZMQ_MESSAGE_MEMBERS(f("tx_hashes", v.tx_hashes);)
  };
  class Response : public Message {
   public:
    // Keyed by hash, so a hash asked for twice can appear just once, and iteration does not follow
    // the order of `tx_hashes`. Look entries up by hash, not by position.
    std::unordered_map<crypto::hash, transaction_info> txs;
    std::vector<crypto::hash> missed_hashes;
    ZMQ_MESSAGE_MEMBERS(f("txs", v.txs); f("missed_hashes", v.missed_hashes);)
  };
};

class KeyImagesSpent {
 public:
  static const char* const name;
  // The values are spelled out because statuses travel as plain numbers; renumbering them would
  // change what existing clients read.
  enum STATUS { UNSPENT = 0, SPENT_IN_BLOCKCHAIN = 1, SPENT_IN_POOL = 2 };
  class Request : public Message {
   public:
    std::vector<crypto::key_image> key_images;
    ZMQ_MESSAGE_MEMBERS(f("key_images", v.key_images);)
  };
  class Response : public Message {
   public:
    // Carries no key images, so an entry can be matched to its image only by position: for two
    // images, [0,2] reads as the first unspent and the second spent in the pool.
    std::vector<std::uint64_t> spent_status;
    ZMQ_MESSAGE_MEMBERS(f("spent_status", v.spent_status);)
  };
};

class GetTxGlobalOutputIndices {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    // The braces zero the hash, so a body that has not been filled yet still has a defined value.
    crypto::hash tx_hash{};
    ZMQ_MESSAGE_MEMBERS(f("tx_hash", v.tx_hash);)
  };
  class Response : public Message {
   public:
    std::vector<std::uint64_t> output_indices;
    ZMQ_MESSAGE_MEMBERS(f("output_indices", v.output_indices);)
  };
};

class SendRawTx {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    // Travels as a structured JSON object, key by key, where SendRawTxHex takes the whole
    // transaction as one string.
    cryptonote::transaction tx;
    // The default serves bodies built in C++. A JSON request that leaves `relay` out is refused,
    // not read as false.
    bool relay = false;
    ZMQ_MESSAGE_MEMBERS(f("tx", v.tx); f("relay", v.relay);)
  };
  class Response : public Message {
   public:
    bool relayed = false;
    ZMQ_MESSAGE_MEMBERS(f("relayed", v.relayed);)
  };
};

// Its Response is the very type SendRawTx uses, so the conversions exist once, and overloads
// cannot tell the two methods apart by their response.
class SendRawTxHex {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    // Kept as received; the handler decodes it.
    std::string tx_as_hex;
    bool relay = false;
    ZMQ_MESSAGE_MEMBERS(f("tx_as_hex", v.tx_as_hex); f("relay", v.relay);)
  };
  using Response = SendRawTx::Response;
};

class GetBlockHash {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    std::uint64_t height = 0;
    ZMQ_MESSAGE_MEMBERS(f("height", v.height);)
  };
  class Response : public Message {
   public:
    // Can be passed on as the `hash` of a GetBlockHeaderByHash request.
    crypto::hash hash{};
    ZMQ_MESSAGE_MEMBERS(f("hash", v.hash);)
  };
};

class GetLastBlockHeader {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    ZMQ_MESSAGE_EMPTY
  };
  class Response : public Message {
   public:
    // Nested under its own key, so a client finds the header's fields in "header" and not directly
    // in the result. The two single-header lookups below keep the same shape.
    BlockHeaderResponse header;
    ZMQ_MESSAGE_MEMBERS(f("header", v.header);)
  };
};

class GetBlockHeaderByHash {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    crypto::hash hash{};
    ZMQ_MESSAGE_MEMBERS(f("hash", v.hash);)
  };
  class Response : public Message {
   public:
    BlockHeaderResponse header;
    ZMQ_MESSAGE_MEMBERS(f("header", v.header);)
  };
};

class GetBlockHeaderByHeight {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    std::uint64_t height = 0;
    ZMQ_MESSAGE_MEMBERS(f("height", v.height);)
  };
  class Response : public Message {
   public:
    BlockHeaderResponse header;
    ZMQ_MESSAGE_MEMBERS(f("header", v.header);)
  };
};

class GetBlockHeadersByHeight {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    // An empty array is a valid list, but the key itself must be present.
    std::vector<std::uint64_t> heights;
    ZMQ_MESSAGE_MEMBERS(f("heights", v.heights);)
  };
  class Response : public Message {
   public:
    // Uses the element type of the single-header replies, so a change to BlockHeaderResponse
    // alters all four header methods.
    std::vector<BlockHeaderResponse> headers;
    ZMQ_MESSAGE_MEMBERS(f("headers", v.headers);)
  };
};

class GetOutputHistogram {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    std::vector<std::uint64_t> amounts;
    std::uint64_t min_count = 0;
    std::uint64_t max_count = 0;
    bool unlocked = false;
    std::uint64_t recent_cutoff = 0;
    // The list order fixes the order in which keys are written. Reading goes by key, so a client
    // may send them in another order.
    ZMQ_MESSAGE_MEMBERS(f("amounts", v.amounts); f("min_count", v.min_count); f("max_count", v.max_count);
                        f("unlocked", v.unlocked); f("recent_cutoff", v.recent_cutoff);)
  };
  class Response : public Message {
   public:
    std::vector<output_amount_count> histogram;
    ZMQ_MESSAGE_MEMBERS(f("histogram", v.histogram);)
  };
};

class GetOutputKeys {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    // Amount and index travel together in one element, so there are no parallel arrays to keep in
    // step.
    std::vector<output_amount_and_index> outputs;
    ZMQ_MESSAGE_MEMBERS(f("outputs", v.outputs);)
  };
  class Response : public Message {
   public:
    std::vector<output_key_mask_unlocked> keys;
    ZMQ_MESSAGE_MEMBERS(f("keys", v.keys);)
  };
};

class GetOutputDistribution {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    std::vector<std::uint64_t> amounts;
    std::uint64_t from_height = 0;
    std::uint64_t to_height = 0;
    bool cumulative = false;
    ZMQ_MESSAGE_MEMBERS(f("amounts", v.amounts); f("from_height", v.from_height); f("to_height", v.to_height);
                        f("cumulative", v.cumulative);)
  };
  // Since "status" is in the member list, `fromJson` requires that key too and stores it in the
  // inherited member.
  class Response : public Message {
   public:
    std::vector<output_distribution> distributions;
    // The inherited status travels inside "result" as well.
    ZMQ_MESSAGE_MEMBERS(f("status", v.status); f("distributions", v.distributions);)
  };
};

class StartMining {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    std::string miner_address;
    // Wider than a thread count needs; code that narrows it must check the range first.
    std::uint64_t threads_count = 0;
    bool do_background_mining = false;
    bool ignore_battery = false;
    ZMQ_MESSAGE_MEMBERS(f("miner_address", v.miner_address); f("threads_count", v.threads_count);
                        f("do_background_mining", v.do_background_mining); f("ignore_battery", v.ignore_battery);)
  };
  class Response : public Message {
   public:
    // With no members here, the outcome can travel only in what Message itself carries.
    ZMQ_MESSAGE_EMPTY
  };
};

// Both bodies are empty, so the method name is all that tells this call from SaveBC, which has the
// same shape.
class StopMining {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    ZMQ_MESSAGE_EMPTY
  };
  class Response : public Message {
   public:
    ZMQ_MESSAGE_EMPTY
  };
};

class MiningStatus {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    ZMQ_MESSAGE_EMPTY
  };
  class Response : public Message {
   public:
    bool active = false;
    std::uint64_t speed = 0;
    std::uint64_t threads_count = 0;
    std::string address;
    // The key differs from the `do_background_mining` of StartMining, so a client cannot reuse one
    // field name for both.
    bool is_background_mining_enabled = false;
    ZMQ_MESSAGE_MEMBERS(f("active", v.active); f("speed", v.speed); f("threads_count", v.threads_count);
                        f("address", v.address); f("is_background_mining_enabled", v.is_background_mining_enabled);)
  };
};

class GetInfo {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    ZMQ_MESSAGE_EMPTY
  };
  class Response : public Message {
   public:
    // One nested object under "info"; new fields belong in DaemonInfo and its JSON mapping, not in
    // the list below.
    DaemonInfo info;
    ZMQ_MESSAGE_MEMBERS(f("info", v.info);)
  };
};

class SaveBC {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    ZMQ_MESSAGE_EMPTY
  };
  class Response : public Message {
   public:
    ZMQ_MESSAGE_EMPTY
  };
};

class GetPeerList {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    ZMQ_MESSAGE_EMPTY
  };
  class Response : public Message {
   public:
    // The two lists stay separate on the wire, and a peer entry does not need to say which one it
    // came from.
    std::vector<peer> white_list;
    std::vector<peer> gray_list;
    ZMQ_MESSAGE_MEMBERS(f("white_list", v.white_list); f("gray_list", v.gray_list);)
  };
};

class GetTransactionPool {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    ZMQ_MESSAGE_EMPTY
  };
  class Response : public Message {
   public:
    std::vector<tx_in_pool> transactions;
    // For each key image spent in the pool, the pool transactions spending it.
    std::unordered_map<crypto::key_image, std::vector<crypto::hash>> key_images;
    // `key_images` becomes a JSON object keyed by key image. If pool transactions A and B both
    // spend image K, its entry is K with [A,B], so more than one hash marks competing spends.
    ZMQ_MESSAGE_MEMBERS(f("transactions", v.transactions); f("key_images", v.key_images);)
  };
};

class SetLogLevel {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    // Signed and one byte wide: -1 can be held, 200 cannot.
    std::int8_t level = 0;
    ZMQ_MESSAGE_MEMBERS(f("level", v.level);)
  };
  class Response : public Message {
   public:
    ZMQ_MESSAGE_EMPTY
  };
};

class HardForkInfo {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    // One byte, so versions run from 0 to 255.
    std::uint8_t version = 0;
    ZMQ_MESSAGE_MEMBERS(f("version", v.version);)
  };
  class Response : public Message {
   public:
    hard_fork_info info;
    ZMQ_MESSAGE_MEMBERS(f("info", v.info);)
  };
};

class GetRPCVersion {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    ZMQ_MESSAGE_EMPTY
  };
  class Response : public Message {
   public:
    // A member of this body, apart from the "rpc_version" that Message puts in front of a result.
    std::uint32_t version = 0;
    ZMQ_MESSAGE_MEMBERS(f("version", v.version);)
  };
};

class GetFeeEstimate {
 public:
  static const char* const name;
  class Request : public Message {
   public:
    std::uint64_t num_grace_blocks = 0;
    ZMQ_MESSAGE_MEMBERS(f("num_grace_blocks", v.num_grace_blocks);)
  };
  class Response : public Message {
   public:
    // An array beside the single `estimated_base_fee`; both keys are present in a reply, even when
    // the array is empty.
    std::vector<std::uint64_t> fees;
    std::uint64_t estimated_base_fee = 0;
    std::uint64_t fee_mask = 0;
    // This and the next member are narrower than the fees; widening either changes the type a
    // reader must accept.
    std::uint32_t size_scale = 0;
    std::uint8_t hard_fork_version = 0;
    ZMQ_MESSAGE_MEMBERS(f("fees", v.fees); f("estimated_base_fee", v.estimated_base_fee); f("fee_mask", v.fee_mask);
                        f("size_scale", v.size_scale); f("hard_fork_version", v.hard_fork_version);)
  };
};

}  // namespace rpc
}  // namespace cryptonote
