#include "net/zmq.h"

#include <cerrno>
#include <limits>
#include <string>

#if defined(__SANITIZE_THREAD__)
#define ZELD_ZMQ_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELD_ZMQ_TSAN 1
#endif
#endif
#ifdef ZELD_ZMQ_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace net {
namespace zmq {
namespace {
class category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "error::error_category()"; }

  std::string message(int code) const override {
    const char* text = zmq_strerror(code);
    return text != nullptr ? text : "zmq_strerror failure";
  }

  std::error_condition default_error_condition(int code) const noexcept override {
    // libzmq's own codes have no generic meaning.
    switch (code) {
      case EFSM:
      case ETERM:
        return std::error_condition{code, *this};
      default:
        return std::error_condition{code, std::generic_category()};
    }
  }
};

struct message_guard {
  zmq_msg_t msg;
  bool open = false;
  ~message_guard() {
    if (open) zmq_msg_close(&msg);
  }
  void reset() {
    if (open) zmq_msg_close(&msg);
    open = false;
  }
};
}  // namespace

const std::error_category& error_category() noexcept {
  static const category instance{};
  return instance;
}

std::error_code get_error_code() noexcept {
  const int code = zmq_errno();
  if (code == 0) return make_error_code(common_code::zero_error_value);
  return make_error_code(code);
}

void terminate::call(void* context) noexcept {
  while (zmq_term(context) != 0 && zmq_errno() == EINTR) {
  }
}

expect<std::string> receive(void* socket, int flags) {
  std::string out;
  message_guard part;
  for (;;) {
    if (!part.open) {
      zmq_msg_init(&part.msg);
      part.open = true;
    }
    if (zmq_msg_recv(&part.msg, socket, flags) < 0) {
      const std::error_code code = get_error_code();
      part.reset();
      if (code == make_error_code(EINTR)) continue;
      return code;
    }
    const std::size_t size = zmq_msg_size(&part.msg);
    // Written so that neither side can overflow.
    if (max_message_size < out.size() || max_message_size - out.size() < size) {
      part.reset();
      return make_error_code(EMSGSIZE);
    }
#ifdef ZELD_ZMQ_TSAN
    __tsan_acquire(zmq_msg_data(&part.msg));  // the sender's hand-over, see send()
#endif
    out.append(static_cast<const char*>(zmq_msg_data(&part.msg)), size);
    if (!zmq_msg_more(&part.msg)) return out;
  }
}

expect<void> send(tesso::span<const std::uint8_t> payload, void* socket, int flags) noexcept {
  return retry_op(zmq_send, socket, static_cast<const void*>(payload.data()), payload.size(), flags);
}

expect<void> send(tesso::byte_slice&& payload, void* socket, int flags) noexcept {
  void* const data = const_cast<std::uint8_t*>(payload.data());
  const std::size_t size = payload.size();
  auto storage = payload.take_buffer();
  // Nothing to hand over (an empty slice): a copy costs nothing.
  if (storage == nullptr)
    return send(tesso::span<const std::uint8_t>{static_cast<const std::uint8_t*>(data), size}, socket, flags);

  zmq_msg_t msg;
#ifdef ZELD_ZMQ_TSAN
  // libzmq hands the message to the receiving thread (an inproc peer reads
  // these very bytes) and frees it on its own I/O thread, through lock-free
  // pipes that the thread sanitizer cannot see into: say so.
  __tsan_release(data);
  __tsan_release(storage.get());
  constexpr auto release = [](void* data, void* hint) noexcept {
    __tsan_acquire(hint);
    tesso::release_byte_slice::call(data, hint);
  };
#else
  constexpr auto release = tesso::release_byte_slice::call;
#endif
  if (zmq_msg_init_data(&msg, data, size, release, storage.get()) != 0) return get_error_code();
  storage.release();  // the message owns the reference now

  expect<void> sent = retry_op(zmq_msg_send, &msg, socket, flags);
  if (!sent) zmq_msg_close(&msg);  // runs the release callback
  return sent;
}

}  // namespace zmq
}  // namespace net
