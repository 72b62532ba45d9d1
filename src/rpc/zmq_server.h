#pragma once
// The ZeroMQ JSON-RPC server: a REP socket whose requests go to an
// RpcHandler, and the XPUB and relay sockets of the publisher, all served by
// one thread of its own.

#include <boost/utility/string_ref.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"
#include "net/zmq.h"
#include "rpc/rpc_handler.h"
#include "tesso/span.h"

namespace cryptonote {
namespace rpc {

class ZmqServer {
 public:
  // What the server thread asks of the publisher that shares its context.
  // The publisher connects its own PAIR socket to relay_endpoint in its
  // constructor, which takes the context.
  class publisher {
   public:
    virtual ~publisher() = default;
    // Moves what the relay end holds onto the XPUB socket.
    virtual bool relay_to_pub(void* relay, void* pub) = 0;
    // Applies one subscription message read from the XPUB socket.
    virtual bool sub_request(boost::string_ref message) = 0;
    // Any thread: puts an end mark on the relay behind everything handed
    // over so far, after which nothing more is; false when none could go.
    virtual bool close_relay() { return false; }
    // Server thread: whether relay_to_pub has met the end mark, so that
    // every message before it is on the XPUB socket.
    virtual bool relay_closed() const { return false; }
  };

  static constexpr std::int64_t max_frame_size = 10485760;
  static constexpr int linger_value = 2000;  // ms
  static constexpr const char* relay_endpoint = "inproc://pub_relay";

  explicit ZmqServer(RpcHandler& handler);
  ZmqServer(const ZmqServer&) = delete;
  ZmqServer& operator=(const ZmqServer&) = delete;
  // Stops a running server first: its thread reaches the handler through this object.
  ~ZmqServer();

  // "tcp://" + address + ":" + port, "*" standing in for an empty part.
  static std::string rpc_endpoint(boost::string_ref address, boost::string_ref port);

  // Binds the REP socket; the context when bound, else null. The previous
  // REP socket goes either way.
  void* init_rpc(boost::string_ref address, boost::string_ref port);

  // Makes the publisher `Pub` (constructed from the context), the XPUB
  // socket bound to every endpoint and the relay socket. Only ipc:// and
  // tcp://127.0.0.1 endpoints are accepted. Empty on failure, leaving no
  // publisher, XPUB or relay socket (the REP socket is untouched).
  template <typename Pub>
  std::shared_ptr<Pub> init_pub(tesso::span<const std::string> endpoints) {
    std::shared_ptr<Pub> made;
    const bool ok = init_pub_with(
        [&made](void* context) -> std::shared_ptr<publisher> {
          made = std::make_shared<Pub>(context);
          return made;
        },
        endpoints);
    if (!ok) made.reset();
    return made;
  }

  // What the XPUB socket bound, in the order given, with the port or the
  // name the system chose for a "0", "*" or "ipc://*" endpoint; empty
  // without a publisher.
  const std::vector<std::string>& pub_endpoints() const { return m_pub_endpoints; }

  // Starts the server thread; init_rpc (and init_pub) come first.
  void run();
  // Lets the request in hand finish and refuses later ones, has the thread
  // move what the publisher handed over onto the XPUB socket (whose linger
  // then sends it), terminates the context and joins the thread; does
  // nothing unless running.
  void stop();
  // The longest stop() waits for the relay to empty before it terminates the context anyway.
  static constexpr int relay_drain_limit_ms = 10000;

  // Reads one request from the REP socket; tests put a failing one in place.
  using receiver = std::function<expect<std::string>(void* socket, int flags)>;
  void set_receiver(receiver r) { m_receive = std::move(r); }
  // Before run(): waits until the relay, XPUB and REP sockets each hold a
  // message, so that a test's first pass finds all three; false on time-out.
  bool wait_all_pending_for_tests(std::chrono::milliseconds timeout);
  // The longest pause after an unexpected socket error, before serving on.
  static constexpr int max_backoff_ms = 500;

 private:
  bool init_pub_with(const std::function<std::shared_ptr<publisher>(void*)>& make,
                     tesso::span<const std::string> endpoints);
  void serve();
  // The handler's reply, or the refusal once the stop began.
  tesso::byte_slice answer(std::string&& request) EXCLUDES(m_serve_mutex);

  RpcHandler& m_handler;
  receiver m_receive;
  net::zmq::context m_context;
  std::thread m_thread;
  net::zmq::socket m_rpc_socket;
  net::zmq::socket m_pub_socket;
  net::zmq::socket m_relay_socket;
  std::shared_ptr<publisher> m_publisher;
  // The publisher as the stop reaches it; the server thread owns it.
  std::weak_ptr<publisher> m_publisher_ref;
  std::vector<std::string> m_pub_endpoints;
  // The stop and the server thread meet here: no request is in the handler
  // once the stop marks the relay, so that every event a served request
  // made is before the mark.
  tools::mutex m_serve_mutex;
  tools::condition_variable m_serve_changed;
  bool m_serve_done GUARDED_BY(m_serve_mutex) = false;  // the server thread left
  bool m_stopping GUARDED_BY(m_serve_mutex) = false;    // requests are refused from now on
  bool m_in_handler GUARDED_BY(m_serve_mutex) = false;
};

}  // namespace rpc
}  // namespace cryptonote
