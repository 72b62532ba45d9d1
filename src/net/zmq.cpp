#include "net/zmq.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <limits>
#include <string>
#include <system_error>

#include "common/command_line.h"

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

namespace {

constexpr char ipc_prefix[] = "ipc://";
constexpr char tcp_prefix[] = "tcp://";
constexpr char local_host[] = "127.0.0.1";

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Abstract names ("@name") and "*" (a name the library picks) have no folder of ours.
bool ipc_path_has_folder(const std::string& path) { return !path.empty() && path != "*" && path.front() != '@'; }

boost::filesystem::path normal_absolute(const boost::filesystem::path& path) {
  boost::filesystem::path out = boost::filesystem::absolute(path).lexically_normal();
  // "a/b/" and "a/b/." name the folder "a/b"
  while (out.filename() == "." && out.has_parent_path()) out = out.parent_path();
  return out;
}

// Empty when the socket at `path` may be replaced: nothing accepts a
// connection on it (a program that ended left it), else why not. The bind
// would unlink a live one under the program that listens on it.
std::string socket_in_use(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return {};  // the text rule refuses it
  path.copy(address.sun_path, path.size());
  const std::string shown = normal_absolute(path).string();
  const auto unchecked = [&shown](int code) {
    return "the socket " + shown + " cannot be checked: " + std::error_code(code, std::generic_category()).message();
  };
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return unchecked(errno);
  const int error = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno;
  ::close(fd);
  // A listener whose backlog is full is there all the same.
  if (error == 0 || error == EAGAIN || error == EINPROGRESS) return "another program listens on " + shown;
  if (error == ECONNREFUSED || error == ENOENT) return {};
  return unchecked(error);
}

}  // namespace

std::string pub_endpoint_refusal(const std::string& endpoint) {
  if (starts_with(endpoint, ipc_prefix)) {
    const std::string path = endpoint.substr(sizeof(ipc_prefix) - 1);
    if (path.empty()) return "an ipc:// endpoint needs a path";
    // The bind copies the path, with its final zero, into a Unix socket address.
    if (path != "*" && path.size() >= sizeof(sockaddr_un::sun_path))
      return "the ipc:// path is longer than " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes";
    return {};
  }
  const std::string host_rule = "only ipc:// and tcp://127.0.0.1 are allowed";
  if (!starts_with(endpoint, tcp_prefix)) return host_rule;
  const std::string address = endpoint.substr(sizeof(tcp_prefix) - 1);
  const std::size_t colon = address.rfind(':');
  if (address.substr(0, colon) != local_host) return host_rule;
  const std::string port = colon == std::string::npos ? std::string() : address.substr(colon + 1);
  if (port == "*" || (!port.empty() && command_line::is_port(port))) return {};
  return "a tcp:// endpoint needs a port 0 to 65535, or *";
}

std::string ipc_folder_refusal(const std::string& endpoint, const std::string& made_before) {
  if (!starts_with(endpoint, ipc_prefix)) return {};
  const std::string path = endpoint.substr(sizeof(ipc_prefix) - 1);
  if (!ipc_path_has_folder(path)) return {};
  const boost::filesystem::path folder = normal_absolute(boost::filesystem::path(path).parent_path());
  // The bind unlinks whatever stands at the path first: a file there (the store, say) would be lost.
  struct stat at_path {};
  if (::lstat(path.c_str(), &at_path) == 0) {
    if (!S_ISSOCK(at_path.st_mode)) return normal_absolute(path).string() + " exists and is not a socket";
    std::string in_use = socket_in_use(path);
    if (!in_use.empty()) return in_use;
  }
  if (!made_before.empty()) {
    for (boost::filesystem::path made = normal_absolute(made_before); !made.empty(); made = made.parent_path()) {
      if (made == folder) return {};
      if (!made.has_parent_path() || made.parent_path() == made) break;
    }
  }
  boost::system::error_code ec;
  const boost::filesystem::file_status status = boost::filesystem::status(folder, ec);
  if (status.type() == boost::filesystem::file_not_found) return "the folder " + folder.string() + " does not exist";
  if (ec) return "the folder " + folder.string() + " cannot be read: " + ec.message();
  if (status.type() != boost::filesystem::directory_file) return folder.string() + " is not a folder";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return "the folder " + folder.string() + " is not writable";
  return {};
}

}  // namespace zmq
}  // namespace net
