#pragma once
// The reference's hook in the method tables, without the field walkers.

namespace cryptonote {
namespace rpc_doc {
struct message_doc;
using describe_fn = void (*)(message_doc&);
}  // namespace rpc_doc
}  // namespace cryptonote
