#pragma once
// What the ZMQ server asks of the code that answers its requests.

#include <boost/optional/optional.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tesso/byte_slice.h"
#include "crypto/hash.h"
#include "rpc/output_distribution_data.h"

namespace cryptonote {
namespace rpc {

class RpcHandler {
 public:
  virtual ~RpcHandler() = default;

  // One whole request text in, the whole reply bytes out; called on the
  // server thread, one request at a time.
  virtual tesso::byte_slice handle(std::string&& request) = 0;

  // (amount, from, to, out start height, out cumulative counts, out base)
  using distribution_source = std::function<bool(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t&,
                                                 std::vector<std::uint64_t>&, std::uint64_t&)>;
  // The block id at a height; may throw when there is none.
  using hash_source = std::function<crypto::hash(std::uint64_t)>;

  // The distribution of `amount` over [from_height, to_height]. The last
  // amount-0 answer is kept process-wide and reused, extended or rolled back
  // by up to 10 blocks when the chain moved; none when the source refuses.
  static boost::optional<output_distribution_data> get_output_distribution(
      const distribution_source& f, std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
      const hash_source& get_hash, bool cumulative, std::uint64_t blockchain_height);
};

}  // namespace rpc
}  // namespace cryptonote
