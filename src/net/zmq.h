#pragma once
// The thin layer through which the node calls libzmq: failures become error
// codes of one category carried by expect, interrupted calls are retried,
// multi-part messages are joined under a size limit and byte slices go out
// without a copy.

#include <zmq.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "tesso/byte_slice.h"
#include "common/expect.h"
#include "tesso/span.h"

namespace net {
namespace zmq {

// The sum of all parts of one received message may not exceed this.
constexpr std::size_t max_message_size = 10485760;

// "error::error_category()": libzmq's codes, EFSM and ETERM kept as their own
// conditions, every other code compared as a generic errno value.
const std::error_category& error_category() noexcept;

// The code of the failed libzmq call just made; errno 0 becomes the common
// "zero error value" code so that a failure is never reported as success.
std::error_code get_error_code() noexcept;

inline std::error_code make_error_code(int code) noexcept { return std::error_code{code, error_category()}; }

struct close {
  void operator()(void* socket) const noexcept {
    if (socket != nullptr) zmq_close(socket);
  }
};
using socket = std::unique_ptr<void, close>;

struct terminate {
  // Repeats zmq_term while a signal interrupts it; other failures are ignored.
  static void call(void* context) noexcept;
  void operator()(void* context) const noexcept {
    if (context != nullptr) call(context);
  }
};
using context = std::unique_ptr<void, terminate>;

// Calls `op` until it succeeds or fails with something other than EINTR.
template <typename F, typename... Args>
expect<void> retry_op(F op, Args&&... args) noexcept(noexcept(op(args...))) {
  for (;;) {
    if (0 <= op(args...)) return success();
    if (zmq_errno() != EINTR) return get_error_code();
  }
}

// One whole message, its parts joined in order; EMSGSIZE when they total
// more than max_message_size (the rest of the message is left unread).
expect<std::string> receive(void* socket, int flags);

// Copies the bytes into one message part.
expect<void> send(tesso::span<const std::uint8_t> payload, void* socket, int flags) noexcept;

// Hands the slice's storage to libzmq, which releases it once sent.
expect<void> send(tesso::byte_slice&& payload, void* socket, int flags) noexcept;

// Why the node does not publish on `endpoint`, empty when it does: every
// endpoint stays on this host, "ipc://<path>" or "tcp://127.0.0.1:<port>"
// ("*" asks for any free port). Judged by the text alone.
std::string pub_endpoint_refusal(const std::string& endpoint);

// Why binding the ipc:// `endpoint` would fail on its folder, empty when it
// would not (and for any other endpoint): the folder, relative to the
// working folder as the bind takes it, must be there and writable, and
// nothing but a socket no program listens on any more may stand at the
// path, which the bind replaces.
// `made_before` names a folder the caller makes, with those it lies in,
// before it binds; empty for none.
std::string ipc_folder_refusal(const std::string& endpoint, const std::string& made_before);

}  // namespace zmq
}  // namespace net
