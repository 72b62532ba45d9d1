#pragma once
// What the ZMQ server asks of the code that answers its requests.

#include <string>

#include "byte_slice.h"

namespace cryptonote {
namespace rpc {

class RpcHandler {
 public:
  virtual ~RpcHandler() = default;

  // One whole request text in, the whole reply bytes out; called on the
  // server thread, one request at a time.
  virtual tesso::byte_slice handle(std::string&& request) = 0;
};

}  // namespace rpc
}  // namespace cryptonote
