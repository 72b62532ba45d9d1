/*
 * Gives callers a blocking TCP client, plain or TLS, built from asynchronous operations on an
 * io_context. A blocking call sets m_deadline, starts its operation and pumps the context until
 * the shared result changes. The standing wait of check_deadline closes the socket on expiry,
 * which makes the pending operation fail and so ends the pump. No thread is started here: handlers
 * run inside pump or the TLS handshake, so a time limit acts only then. connect gets its socket
 * from m_connector_fn, then does the handshake, and in autodetect mode may reconnect without TLS.
 */
#include "tesso/net/net_helper.h"
#include "tesso/misc_time.h"

#include <openssl/ssl.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net"

namespace tesso {
namespace net_utils {

using boost::asio::ip::tcp;
using clock_type = std::chrono::steady_clock;

namespace {

// One connect attempt; alive while either handler holds it. The socket goes
// before the promise.
struct new_connection {
  // The promise carries either the connected socket or the connect error to the caller's future.
  explicit new_connection(const boost::asio::any_io_executor& executor) : m_socket(executor) {}
  boost::promise<tcp::socket> m_result;
  tcp::socket m_socket;
};

boost::asio::ssl::context make_default_context() {
  boost::asio::ssl::context ctx{boost::asio::ssl::context::tls};
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_options(ctx.native_handle(), SSL_OP_NO_COMPRESSION);
  return ctx;
}

// The result of one read, write or TLS shutdown, shared with its handler.
struct op_result {
  // would_block stands for "not finished yet": the pump loops wait for it to change, so a handler
  // must store its final code here, success included.
  boost::system::error_code error = boost::asio::error::would_block;
  std::size_t bytes = 0;
};

}  // namespace

boost::unique_future<tcp::socket> direct_connect::operator()(const std::string& addr, const std::string& port,
                                                             boost::asio::steady_timer& timeout) const {
  // The lookup is synchronous. The deadline is already running, but it can act only once the
  // caller starts to pump.
  tcp::resolver resolver(timeout.get_executor());
  boost::system::error_code ignored;
  // IPv4 is tried first with its error dropped, so a host with only IPv6 addresses reaches the
  // second lookup, which throws on failure.
  tcp::resolver::results_type endpoints =
      resolver.resolve(tcp::v4(), addr, port, tcp::resolver::canonical_name, ignored);
  if (endpoints.empty()) {
    endpoints = resolver.resolve(tcp::v6(), addr, port, tcp::resolver::canonical_name);
    if (endpoints.empty()) throw boost::system::system_error(boost::asio::error::fault, "Failed to resolve " + addr);
  }

  const auto shared = std::make_shared<new_connection>(timeout.get_executor());
  timeout.async_wait([shared](const boost::system::error_code& error) {
    // After a successful connect the socket has been moved into the promise and is no longer open
    // here, so a late expiry does nothing.
    if (error == boost::system::errc::operation_canceled || !shared->m_socket.is_open()) return;
    // Shutting down a socket that is still connecting fails; closing it must
    // still happen, or the connect would run on past the deadline.
    boost::system::error_code not_connected;
    shared->m_socket.shutdown(tcp::socket::shutdown_both, not_connected);
    shared->m_socket.close();
  });
  // Only the first resolved endpoint is tried. If the timer closes the socket, this handler gets
  // an error and the future throws it from get().
  shared->m_socket.async_connect(endpoints.begin()->endpoint(), [shared](const boost::system::error_code& error) {
    if (error)
      shared->m_result.set_exception(boost::copy_exception(boost::system::system_error(error)));
    else
      shared->m_result.set_value(std::move(shared->m_socket));
  });
  return shared->m_result.get_future();
}

// ---------------------------------------------------------------------------

blocked_mode_client::blocked_mode_client()
    : m_io_context(),
      m_tls_context(make_default_context()),
      m_stream(std::make_shared<stream_type>(m_io_context, m_tls_context)),
      m_connector_fn(direct_connect{}),
      m_tls_options(ssl_support_t::autodetect),
      m_is_connected(false),
      m_plain_fallback(false),
      m_deadline(m_io_context, clock_type::time_point::max()),
      m_shutdown_done(0),
      m_sent_total(0),
      m_received_total(0) {
  // Starts the standing wait on m_deadline, which renews itself from here on. The initial expiry
  // of time_point::max() means no limit.
  check_deadline();
}

blocked_mode_client::~blocked_mode_client() {
  // shutdown can throw, for example while it starts the TLS shutdown, and an exception must not
  // leave a destructor.
  try {
    shutdown();
  } catch (...) {
  }
}

// The existing m_stream keeps the SSL object made from the earlier context, so the new context
// takes effect when connect builds the next stream.
void blocked_mode_client::set_ssl(ssl_options_t ssl_options) {
  if (ssl_options)
    m_tls_context = ssl_options.create_context(boost::asio::ssl::stream_base::client);
  else
    m_tls_context = make_default_context();
  m_tls_options = std::move(ssl_options);
}

template <typename Done>
void blocked_mode_client::pump(Done done) {
  while (!done()) {
    // A context that ran out of work stays stopped, and run_one would return at once until it is
    // restarted. The wait of check_deadline normally keeps work pending, so run_one sleeps instead
    // of spinning.
    m_io_context.restart();
    m_io_context.run_one();
  }
}

void blocked_mode_client::set_deadline(std::chrono::milliseconds timeout) {
  // Changing the expiry aborts the waits pending on the timer. check_deadline then runs, finds the
  // new expiry in the future and waits again.
  m_deadline.expires_at(tesso::misc_utils::steady_deadline_after(timeout));
}

void blocked_mode_client::clear_deadline() { m_deadline.expires_at(clock_type::time_point::max()); }

void blocked_mode_client::check_deadline() {
  // The handler's error code is ignored because the expiry itself tells a real timeout from a wait
  // aborted by a new deadline.
  if (m_deadline.expiry() <= clock_type::now()) {
    MTRACE("Timed out socket");
    m_is_connected = false;
    m_stream->next_layer().close();
    // Without this the expiry would stay in the past, and the wait below would complete at once,
    // over and over.
    clear_deadline();
  }
  m_deadline.async_wait([this](const boost::system::error_code&) { check_deadline(); });
}

bool blocked_mode_client::connect(const std::string& addr, const std::string& port, std::chrono::milliseconds timeout) {
  try {
    m_is_connected = false;
    m_plain_fallback = false;
    m_stream->next_layer().close();
    // An SSL object that has carried one session is not fit for a fresh handshake, so each connect
    // starts with a new stream.
    m_stream = std::make_shared<stream_type>(m_io_context, m_tls_context);

    const try_connect_result_t result = try_connect(addr, port, timeout);
    if (result == try_failed) return false;
    if (m_tls_options.m_support == ssl_support_t::autodetect && result == try_ssl_refused) {
      MERROR("SSL handshake failed on an autodetect connection, reconnecting without SSL");
      // Only this connection falls back; the next connect tries TLS again.
      m_plain_fallback = true;
      return try_connect(addr, port, timeout) == try_ok;
    }
    return true;
  } catch (const boost::system::system_error& e) {
    MDEBUG("Some problems at connect, message: " << e.what());
    return false;
  } catch (...) {
    MDEBUG("Some fatal problems.");
    return false;
  }
}

blocked_mode_client::try_connect_result_t blocked_mode_client::try_connect(const std::string& addr,
                                                                           const std::string& port,
                                                                           std::chrono::milliseconds timeout) {
  // Must come before the connector runs: setting the expiry later would abort the wait the
  // connector has placed on the same timer.
  set_deadline(timeout);
  boost::unique_future<tcp::socket> connection = m_connector_fn(addr, port, m_deadline);
  pump([&] { return connection.is_ready(); });
  // get() rethrows a failed or timed-out connect as a system_error, which connect turns into
  // false.
  m_stream->next_layer() = connection.get();
  // Releases the connector's wait, whose handler still holds the shared connection state.
  m_deadline.cancel();

  if (!m_stream->next_layer().is_open()) {
    MWARNING("Some problems at connect, expected open socket");
    return try_failed;
  }
  m_is_connected = true;
  // The handshake below has a timer of its own and gets the full timeout again, so the connect
  // deadline must not close the socket during it.
  clear_deadline();
  // A request goes out as head and body in two writes: under Nagle the body
  // would wait for the peer's delayed ACK of the head, some 40 ms a request.
  boost::system::error_code ignored_nodelay;
  m_stream->next_layer().set_option(tcp::no_delay(true), ignored_nodelay);

  if (!tls_in_use()) return try_ok;
  if (m_tls_options.handshake(m_io_context, *m_stream, boost::asio::ssl::stream_base::client, {}, addr, timeout))
    return try_ok;
  // The socket is closed here because the plain retry needs a new connection: the peer has already
  // received TLS bytes on this one.
  if (m_tls_options.m_support == ssl_support_t::autodetect) {
    boost::system::error_code ignored;
    m_stream->next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream->next_layer().close();
    m_is_connected = false;
    return try_ssl_refused;
  }
  MWARNING("Failed to establish SSL connection");
  m_is_connected = false;
  return try_failed;
}

bool blocked_mode_client::disconnect() {
  try {
    if (!m_is_connected) return true;
    // Cleared before anything can fail, so a second call returns true without repeating the
    // shutdown.
    m_is_connected = false;
    // The TLS close has to precede the TCP shutdown, as it still sends and reads on the socket.
    if (tls_in_use()) shutdown_ssl();
    m_stream->next_layer().shutdown(tcp::socket::shutdown_both);
  } catch (const std::exception& e) {
    MWARNING("Failed to disconnect: " << e.what());
    return false;
  } catch (...) {
    MWARNING("Failed to disconnect");
    return false;
  }
  return true;
}

bool blocked_mode_client::send(boost::string_ref buff, std::chrono::milliseconds timeout) {
  try {
    set_deadline(timeout);
    const auto result = std::make_shared<op_result>();
    auto handler = [result](const boost::system::error_code& error, std::size_t) { result->error = error; };
    // The buffer only refers to the caller's bytes, which must stay valid until the pump sees the
    // write complete.
    const auto data = boost::asio::buffer(buff.data(), buff.size());
    if (tls_in_use())
      boost::asio::async_write(*m_stream, data, handler);
    else
      boost::asio::async_write(m_stream->next_layer(), data, handler);
    pump([&] { return result->error != boost::asio::error::would_block; });

    if (result->error) {
      MTRACE("Problems at write: " << result->error.message());
      m_is_connected = false;
      return false;
    }
    clear_deadline();
    m_sent_total += buff.size();
    return true;
  } catch (const boost::system::system_error& e) {
    MERROR("Some problems at write, message: " << e.what());
    return false;
  } catch (...) {
    MERROR("Some fatal problems.");
    return false;
  }
}

bool blocked_mode_client::recv(std::string& buff, std::chrono::milliseconds timeout) {
  try {
    set_deadline(timeout);
    const auto result = std::make_shared<op_result>();
    buff.clear();
    // One call returns at most 16384 bytes, and transfer_at_least(1) lets it finish with fewer as
    // soon as some arrive. A longer reply takes several calls.
    buff.resize(16384);
    // After shutdown no read is started at all, so nothing can complete into
    // the caller's buffer later.
    if (!m_shutdown_done) {
      auto handler = [result](const boost::system::error_code& error, std::size_t bytes) {
        result->error = error;
        result->bytes = bytes;
      };
      const auto data = boost::asio::buffer(&buff[0], buff.size());
      if (tls_in_use())
        boost::asio::async_read(*m_stream, data, boost::asio::transfer_at_least(1), handler);
      else
        boost::asio::async_read(m_stream->next_layer(), data, boost::asio::transfer_at_least(1), handler);
      pump([&] { return result->error != boost::asio::error::would_block || m_shutdown_done; });
    }

    // When no read was started, the error is still would_block, so a call after shutdown ends here
    // with false.
    if (result->error) {
      MTRACE("READ ENDS: Connection err_code " << result->error.value());
      // An orderly end of stream is reported as true with an empty buffer, so callers must test
      // for emptiness. A TLS peer that drops the connection without a close message gives
      // stream_truncated instead, which counts as a failure.
      if (result->error == boost::asio::error::eof) {
        MTRACE("Connection err_code eof.");
        buff.clear();
        return true;
      }
      MDEBUG("Problems at read: " << result->error.message());
      m_is_connected = false;
      return false;
    }
    MTRACE("READ ENDS: Success. bytes_tr: " << result->bytes);
    clear_deadline();
    m_received_total += result->bytes;
    buff.resize(result->bytes);
    return true;
  } catch (const boost::system::system_error& e) {
    MERROR("Some problems at read, message: " << e.what());
    m_is_connected = false;
    return false;
  } catch (...) {
    MERROR("Some fatal problems at read.");
    return false;
  }
}

void blocked_mode_client::shutdown_ssl() {
  const auto result = std::make_shared<op_result>();
  // The TLS shutdown waits for the peer's answer. A silent peer costs two seconds at most, after
  // which check_deadline closes the socket.
  set_deadline(std::chrono::milliseconds(2000));
  m_stream->async_shutdown([result](const boost::system::error_code& error) { result->error = error; });
  pump([&] { return result->error != boost::asio::error::would_block; });
  if (result->error.category() == boost::asio::error::get_ssl_category() &&
      result->error != boost::asio::ssl::error::stream_truncated)
    MDEBUG("Problems at ssl shutdown: " << result->error.message());
}

void blocked_mode_client::shutdown() {
  m_deadline.cancel();
  if (tls_in_use()) shutdown_ssl();
  boost::system::error_code error;
  // The error_code overloads keep one failing step, such as shutting down an unconnected socket,
  // from skipping the close.
  m_stream->next_layer().cancel(error);
  if (error) MDEBUG("Problems at cancel: " << error.message());
  m_stream->next_layer().shutdown(tcp::socket::shutdown_both, error);
  if (error) MDEBUG("Problems at shutdown: " << error.message());
  m_stream->next_layer().close(error);
  if (error) MDEBUG("Problems at close: " << error.message());
  // Makes recv start no further reads and ends the wait of one that is still pumping.
  m_shutdown_done.exchange(1);
  m_is_connected = false;
}

bool blocked_mode_client::is_connected(bool* ssl) {
  // Reports local state only: a peer that has gone away shows up at the next send or recv. The ssl
  // flag is written only when the result is true.
  if (!m_is_connected || !m_stream->next_layer().is_open()) return false;
  if (ssl) *ssl = tls_in_use();
  return true;
}

}  // namespace net_utils
}  // namespace tesso
