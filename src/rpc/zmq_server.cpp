#include "rpc/zmq_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/expect.h"
#include "tesso/misc_log_ex.h"
#include "rpc/message.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.zmq"

namespace cryptonote {
namespace rpc {
namespace {

std::string zmq_message() { return net::zmq::error_category().message(zmq_errno()); }

// The endpoint the socket bound last, as the system completed it (the port
// for "0" or "*"); the asked one when the library cannot tell.
std::string bound_endpoint(void* socket, const std::string& asked) {
  char bound[1024] = {};
  std::size_t size = sizeof(bound);
  if (zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, bound, &size) != 0 || bound[0] == '\0') return asked;
  return bound;
}

// `bound`, when given, gets what each endpoint bound.
net::zmq::socket init_socket(void* context, int type, tesso::span<const std::string> endpoints,
                             std::vector<std::string>* bound = nullptr) {
  if (context == nullptr) throw std::logic_error("NULL context provided");

  net::zmq::socket out{zmq_socket(context, type)};
  if (!out) {
    MERROR("Failed to create ZMQ socket: " << zmq_message());
    return nullptr;
  }
  const std::int64_t max_size = ZmqServer::max_frame_size;
  if (zmq_setsockopt(out.get(), ZMQ_MAXMSGSIZE, &max_size, sizeof(max_size)) != 0) {
    MERROR("Failed to set maximum incoming message size: " << zmq_message());
    return nullptr;
  }
  const int linger = ZmqServer::linger_value;
  if (zmq_setsockopt(out.get(), ZMQ_LINGER, &linger, sizeof(linger)) != 0) {
    MERROR("Failed to set linger timeout: " << zmq_message());
    return nullptr;
  }
  for (const std::string& endpoint : endpoints) {
    if (zmq_bind(out.get(), endpoint.c_str()) < 0) {
      // Closing the socket undoes the binds made before.
      MERROR("ZMQ bind failed: " << zmq_message());
      return nullptr;
    }
    const std::string at = bound_endpoint(out.get(), endpoint);
    MINFO("ZMQ now listening at " << at);
    if (bound != nullptr) bound->push_back(at);
  }
  return out;
}

bool is_code(const std::error_code& code, int value) { return code == net::zmq::make_error_code(value); }

// A REP socket owes every request an answer, also one it cannot serve.
tesso::byte_slice internal_error_reply() {
  Message fail;
  fail.status = Message::STATUS_FAILED;
  fail.error_text = "Internal error while serving the request";
  return FullMessage::getResponse(fail, rapidjson::Value{});
}

// The answer to a request that came once the stop began: it may change the
// chain or the pool, whose events could no longer be published.
tesso::byte_slice stopping_reply(std::string request) {
  Message refused;
  refused.status = Message::STATUS_FAILED;
  refused.error_text = "The node is stopping";
  try {
    const FullMessage envelope{std::move(request), true};
    return FullMessage::getResponse(refused, envelope.getIDOrNull());
  } catch (const std::exception&) {
    return FullMessage::getResponse(refused, rapidjson::Value{});
  }
}

// Reads and drops what is left of a message cut short by the size limit.
void drain(void* socket) {
  int more = 0;
  std::size_t size = sizeof(more);
  while (zmq_getsockopt(socket, ZMQ_RCVMORE, &more, &size) == 0 && more) {
    zmq_msg_t part;
    zmq_msg_init(&part);
    const expect<void> got = net::zmq::retry_op(zmq_msg_recv, &part, socket, 0);
    zmq_msg_close(&part);
    if (!got) return;
    size = sizeof(more);
  }
}
}  // namespace

ZmqServer::ZmqServer(RpcHandler& handler)
    : m_handler(handler),
      m_receive([](void* socket, int flags) { return net::zmq::receive(socket, flags); }),
      m_context(zmq_init(1)) {
  if (!m_context) detail::expect::throw_(net::zmq::get_error_code(), "Unable to create ZMQ context", nullptr, 0);
}

ZmqServer::~ZmqServer() {
  if (m_thread.joinable()) stop();
  m_publisher.reset();
  m_relay_socket.reset();
  m_pub_socket.reset();
  m_rpc_socket.reset();
}

std::string ZmqServer::rpc_endpoint(boost::string_ref address, boost::string_ref port) {
  std::string out = "tcp://";
  if (address.empty())
    out += '*';
  else
    out.append(address.data(), address.size());
  out += ':';
  if (port.empty())
    out += '*';
  else
    out.append(port.data(), port.size());
  return out;
}

void* ZmqServer::init_rpc(boost::string_ref address, boost::string_ref port) {
  if (!m_context) {
    MERROR("ZMQ RPC Server already shutdown");
    return nullptr;
  }
  const std::string endpoint = rpc_endpoint(address, port);
  m_rpc_socket.reset();
  m_rpc_socket = init_socket(m_context.get(), ZMQ_REP, {&endpoint, 1});
  return m_rpc_socket ? m_context.get() : nullptr;
}

bool ZmqServer::init_pub_with(const std::function<std::shared_ptr<publisher>(void*)>& make,
                              tesso::span<const std::string> endpoints) {
  try {
    m_publisher.reset();
    // The publisher connects to the relay before it is bound; inproc allows that.
    m_publisher = make(m_context.get());
    m_publisher_ref = m_publisher;

    for (const std::string& endpoint : endpoints) {
      std::string refusal = net::zmq::pub_endpoint_refusal(endpoint);
      if (refusal.empty()) refusal = net::zmq::ipc_folder_refusal(endpoint, {});
      if (!refusal.empty()) {
        MERROR("ZMQ/Pub endpoint refused, " << refusal << ": " << endpoint);
        throw std::runtime_error("Unable to initialize ZMQ_XPUB socket");
      }
    }
    m_pub_endpoints.clear();
    m_pub_socket = init_socket(m_context.get(), ZMQ_XPUB, endpoints, &m_pub_endpoints);
    if (!m_pub_socket) throw std::runtime_error("Unable to initialize ZMQ_XPUB socket");

    const std::string relay = relay_endpoint;
    m_relay_socket = init_socket(m_context.get(), ZMQ_PAIR, {&relay, 1});
    if (!m_relay_socket) throw std::runtime_error("Unable to initialize ZMQ_PAIR relay");
  } catch (const std::runtime_error& e) {
    m_publisher.reset();
    m_pub_socket.reset();
    m_relay_socket.reset();
    m_pub_endpoints.clear();
    MERROR("Failed to create ZMQ/Pub listener: " << e.what());
    return false;
  }
  return true;
}

void ZmqServer::run() {
  if (m_thread.joinable()) m_thread.detach();
  {
    tools::lock_guard lock{m_serve_mutex};
    m_serve_done = false;
  }
  m_thread = std::thread{[this] {
    serve();
    {
      tools::lock_guard lock{m_serve_mutex};
      m_serve_done = true;
    }
    m_serve_changed.notify_all();
  }};
}

void ZmqServer::stop() {
  if (!m_thread.joinable()) return;
  // Every event the publisher took (a block acknowledged to its sender
  // among them) reaches the XPUB socket before it closes: the request in
  // hand ends, later ones are refused, and the thread relays up to the end
  // mark and leaves. A thread that never gets there is ended by the
  // termination all the same.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(relay_drain_limit_ms);
  bool in_time = true;
  {
    tools::unique_lock<tools::mutex> lock{m_serve_mutex};
    m_stopping = true;
    if (m_in_handler) MINFO("ZMQ server stopping: the request in hand is answered first");
    while (m_in_handler)
      if (!m_serve_changed.wait_until(lock, deadline)) break;
    in_time = !m_in_handler;
  }
  bool marked = false;
  if (const std::shared_ptr<publisher> pub = m_publisher_ref.lock()) marked = pub->close_relay();
  if (marked && in_time) {
    tools::unique_lock<tools::mutex> lock{m_serve_mutex};
    while (!m_serve_done)
      if (!m_serve_changed.wait_until(lock, deadline)) break;
    in_time = m_serve_done;
  }
  if (!in_time) MERROR("The ZMQ server did not empty its relay within " << relay_drain_limit_ms << " ms");
  // Termination makes every blocking call of the server thread fail with
  // ETERM; it waits for the XPUB socket's linger to send what it holds.
  net::zmq::context context = std::move(m_context);
  context.reset();
  m_thread.join();
}

bool ZmqServer::wait_all_pending_for_tests(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  void* const sockets[] = {m_relay_socket.get(), m_pub_socket.get(), m_rpc_socket.get()};
  // Nothing reads the sockets meanwhile, so one that shows a message keeps it
  // and only the others are polled again.
  for (void* socket : sockets) {
    zmq_pollitem_t item{socket, 0, ZMQ_POLLIN, 0};
    while (!(item.revents & ZMQ_POLLIN)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (socket == nullptr || left.count() <= 0) return false;
      if (!net::zmq::retry_op(zmq_poll, &item, 1, static_cast<long>(left.count()))) return false;
    }
  }
  return true;
}

tesso::byte_slice ZmqServer::answer(std::string&& request) {
  {
    tools::lock_guard lock{m_serve_mutex};
    if (m_stopping) return stopping_reply(std::move(request));
    m_in_handler = true;
  }
  tesso::byte_slice reply;
  try {
    reply = m_handler.handle(std::move(request));
  } catch (const std::exception& e) {
    MERROR("ZMQ RPC Server Error: " << e.what());
    reply = internal_error_reply();
  } catch (...) {
    MERROR("Unknown error in ZMQ RPC server");
    reply = internal_error_reply();
  }
  {
    tools::lock_guard lock{m_serve_mutex};
    m_in_handler = false;
  }
  m_serve_changed.notify_all();
  return reply;
}

void ZmqServer::serve() {
  // Released in reverse order: publisher, relay, XPUB, REP.
  net::zmq::socket rpc = std::move(m_rpc_socket);
  net::zmq::socket pub = std::move(m_pub_socket);
  net::zmq::socket relay = std::move(m_relay_socket);
  std::shared_ptr<publisher> pub_handler = std::move(m_publisher);

  if (!rpc || bool(pub) != bool(relay) || bool(relay) != bool(pub_handler)) {
    MERROR("ZMQ RPC server socket is null");
    return;
  }
  MINFO("ZMQ Server started");

  zmq_pollitem_t items[3] = {
      {relay.get(), 0, ZMQ_POLLIN, 0}, {pub.get(), 0, ZMQ_POLLIN, 0}, {rpc.get(), 0, ZMQ_POLLIN, 0}};
  const int read_flags = pub ? ZMQ_DONTWAIT : 0;

  // One pass: what is ready on the relay and the XPUB socket, then one
  // request and its answer. Errors leave by exception. The relay's end mark
  // ends serving: no request is taken after it.
  bool relay_ended = false;
  const auto serve_once = [&] {
    if (pub) {
      const expect<void> polled = net::zmq::retry_op(zmq_poll, items, 3, -1L);
      if (!polled) detail::expect::throw_(polled.error(), nullptr, nullptr, 0);

      if (items[0].revents & ZMQ_POLLIN) {
        pub_handler->relay_to_pub(relay.get(), pub.get());
        if (pub_handler->relay_closed()) {
          relay_ended = true;
          return;
        }
      }
      if (items[1].revents & ZMQ_POLLIN) {
        expect<std::string> subscription = net::zmq::receive(pub.get(), ZMQ_DONTWAIT);
        if (!subscription) detail::expect::throw_(subscription.error(), nullptr, nullptr, 0);
        pub_handler->sub_request(*subscription);
      }
      if (!(items[2].revents & ZMQ_POLLIN)) return;
    }

    expect<std::string> request = m_receive(rpc.get(), read_flags);
    tesso::byte_slice reply;
    if (!request) {
      if (is_code(request.error(), EAGAIN)) return;
      if (!is_code(request.error(), EMSGSIZE))
        detail::expect::throw_(request.error(), "Read failure on ZMQ-RPC", nullptr, 0);
      // One oversized request must not take the interface down.
      drain(rpc.get());
      MWARNING("ZMQ RPC request larger than " << max_frame_size << " bytes refused");
      reply = BAD_JSON("Request larger than " + std::to_string(max_frame_size) + " bytes");
    } else {
      MDEBUG("Received RPC request: \"" << *request << "\"");
      reply = answer(std::move(*request));
      MDEBUG("Sending RPC reply: \"" << boost::string_ref(reinterpret_cast<const char*>(reply.data()), reply.size())
                                     << "\"");
    }

    const expect<void> sent = net::zmq::send(std::move(reply), rpc.get(), 0);
    if (!sent) {
      if (is_code(sent.error(), ETERM)) detail::expect::throw_(sent.error(), nullptr, nullptr, 0);
      MERROR("ZMQ RPC Server Error: " << sent.error().message());
    }
  };

  // Only the context's termination (the stop) ends the loop: any other error
  // is logged and, after a pause that grows while errors repeat, serving
  // goes on.
  int backoff_ms = 0;
  for (;;) {
    try {
      serve_once();
      if (relay_ended) {
        MDEBUG("ZMQ relay emptied for the stop");
        return;
      }
      backoff_ms = 0;
      continue;
    } catch (const std::system_error& e) {
      if (is_code(e.code(), ETERM)) return;
      MERROR("ZMQ RPC Server Error: " << e.what());
    } catch (const std::exception& e) {
      MERROR("ZMQ RPC Server Error: " << e.what());
    } catch (...) {
      MERROR("Unknown error in ZMQ RPC server");
    }
    backoff_ms = backoff_ms == 0 ? 10 : std::min(2 * backoff_ms, max_backoff_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(backoff_ms));
  }
}

}  // namespace rpc
}  // namespace cryptonote
